/*
 * Keeps animated entities in a parent-child tree: a parent holds reference-counted children in
 * slots, reusing empty ones, and each child records its parent, slot index and the skeleton node
 * it hangs from. While attached, act copies that node's world matrix into linkTm and
 * computeWorldTm combines it with a local matrix; otherwise the entity's own tm is used. LinkedRes
 * drives a model, LinkedFx an effect with optional velocity, and LinkedInstRes only a world
 * matrix. The first two expire when lifeTime reaches zero, which queues their removal from the
 * current scene. fx_param_kind tells which kind of value each effect parameter id carries.
 */
#include <gameWorld/ost_animCharLinked.h>
#include <gameWorld/ost_gameScene.h>
#include <anim/ost_animCharacter2.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <math/ost_tmatrixOps.h>
#include <string.h>

// ---- facets

IAnimCharacter2 *AnimCharLinked::RenderFacet::getPart(int index, bool &visible)
{
  // Index 0 is this entity's own character and is always visible. Index k is child slot k-1,
  // reported with the child's visible flag and the child's own part 0. Empty slots give null.
  if (index == 0)
  {
    visible = true;
    return owner->animChar;
  }
  int slot = index - 1;
  if (slot < 0 || slot >= owner->children.num || !owner->children[slot])
    return nullptr;
  AnimCharLinked *c = owner->children[slot];
  visible = c->visible;
  bool dummy;
  return c->getRenderFacet() ? c->getRenderFacet()->getPart(0, dummy) : nullptr;
}

// A null or empty child name means the owner itself.
GeomNodeTree::Node *AnimCharLinked::AnimCharFacet::findChildNode(const char *child_name, const char *node_name)
{
  GameEntity *c = findChild(child_name);
  if (!c)
    return nullptr;
  return c == owner ? owner->findNode(node_name) : static_cast<AnimCharLinked *>(c)->findNode(node_name);
}

int AnimCharLinked::AnimCharFacet::addChild(AnimCharLinked *child, GeomNodeTree::Node *node, const char *name)
{
  if (!child)
    return -1;
  AnimCharLinked *p = owner;
  p->childrenVersion++;
  child->active = false;
  // Reuses the highest empty slot, or else appends: with children [A, null, B, null] the child
  // takes slot 3. The parent holds one reference per slot until removeChild.
  int slot = -1;
  for (int i = p->children.num - 1; i >= 0; i--)
    if (!p->children[i])
    {
      slot = i;
      break;
    }
  if (slot < 0)
    slot = p->children.push_back(nullptr, 8);
  child->addRef();
  p->children[slot] = child;
  child->linkNode = node;
  child->setName(name ? name : "");
  child->attached = true;
  child->parent = p;
  child->linkIndex = slot;
  return slot;
}

void AnimCharLinked::AnimCharFacet::removeChild(int slot, bool queue_removal)
{
  AnimCharLinked *p = owner;
  if (slot < 0 || slot >= p->children.num || !p->children[slot])
    return;
  AnimCharLinked *child = p->children[slot];
  p->childrenVersion++;
  child->attached = false;
  child->linkIndex = -1;
  child->linkNode = nullptr;
  child->parent = nullptr;
  // Scene removal is queued only when the child is in a scene and a current scene exists.
  if (queue_removal)
  {
    if (child->inScene && BaseGameScene::currentScene)
      BaseGameScene::currentScene->queueRemove(child);
    child->active = false;
  }
  // The slot and the child's link fields are cleared before delRef, which is the last use of the
  // child here.
  p->children[slot] = nullptr;
  child->delRef();
}

GameEntity *AnimCharLinked::AnimCharFacet::findChild(const char *name)
{
  if (!name || !*name)
    return owner;
  for (AnimCharLinked *c : owner->children)
    if (c && strcmp(c->getName(), name) == 0)
      return c;
  return nullptr;
}

// ---- AnimCharLinked

AnimCharLinked::AnimCharLinked()
{
  linkTm.identity();
  tm.identity();
}

AnimCharLinked::~AnimCharLinked() OST_ZOBJECT_DTOR_THROWS
{
  // Leaves the parent first without queuing removal, then queues every own child for removal.
  // animChar is cleared before destroy is called.
  if (attached)
    if (AnimCharLinked *p = getParent())
      p->removeChildEntity(this, false);
  for (int i = 0; i < children.num; i++)
    animCharFacet.removeChild(i, true);
  if (animChar)
  {
    IAnimCharacter2 *a = animChar;
    animChar = nullptr;
    a->destroy();
  }
  parent = nullptr;
  children.clearAndShrink();
}

void AnimCharLinked::act(float dt, int clock_ms)
{
  // The controller runs on local time: with localTimeScale 0.5, a 0.02 s frame becomes 0.01 s.
  if (controller)
    controller->update(dt * localTimeScale, clock_ms);
  // A parent that no longer resolves clears the link, so computeWorldTm falls back to the entity's
  // own tm.
  if (attached && !parent.get())
  {
    attached = false;
    linkNode = nullptr;
    linkIndex = -1;
  }
  if (linkNode)
    linkTm = linkNode->wtm;
}

GeomNodeTree::Node *AnimCharLinked::findNode(const char *node_name)
{
  return animChar && node_name ? animChar->findNode(node_name) : nullptr;
}

// Every slot holding child is removed.
void AnimCharLinked::removeChildEntity(AnimCharLinked *child, bool queue_removal)
{
  if (!child)
    return;
  for (int i = 0; i < children.num; i++)
    if (children[i] == child)
      animCharFacet.removeChild(i, queue_removal);
}

int AnimCharLinked::attachTo(AnimCharLinked *p, GeomNodeTree::Node *node, const char *link_name)
{
  if (!p || !node)
    return -1;
  return p->getAnimCharFacet()->addChild(this, node, link_name);
}

void AnimCharLinked::detach()
{
  if (AnimCharLinked *p = getParent())
    p->getAnimCharFacet()->removeChild(linkIndex, false);
}

void AnimCharLinked::setLighting(const SH9 &sample)
{
  if (animChar)
    animChar->setLighting(sample);
  for (AnimCharLinked *c : children)
    if (c)
      c->setLighting(sample);
}

// Hidden children are forced visible for beforeRender and then get their own flag back.
void AnimCharLinked::beforeRenderChildren(int ms)
{
  for (int i = 0; i < children.num; i++)
    if (AnimCharLinked *c = children[i])
    {
      bool was = c->visible;
      c->visible = true;
      c->beforeRender(ms);
      c->visible = was;
    }
}

void AnimCharLinked::renderChildren()
{
  IVisBounds *vb = getVisBounds();
  for (int i = 0; i < children.num; i++)
    if (AnimCharLinked *c = children[i])
    {
      if (vb && c->animChar)
      {
        // Each child's bounding box is overwritten with this entity's visible bounds, min corner
        // first and then max.
        BBox3 b = vb->getBoundingBox();
        float box[6] = {b.lim[0].x, b.lim[0].y, b.lim[0].z, b.lim[1].x, b.lim[1].y, b.lim[1].z};
        c->animChar->setBoundingBox(box);
      }
      c->render();
    }
}

void AnimCharLinked::computeWorldTm(TMatrix &world_tm, const TMatrix &local_tm)
{
  if (linkNode)
    linkTm = linkNode->wtm;
  // When attached, world_tm combines local_tm with linkTm. When detached, local_tm is ignored and
  // the entity's own tm is used.
  if (attached)
    tmops::mul_tm(local_tm, linkTm, world_tm);
  else
    world_tm = tm;
  transPos = tmops::axis(world_tm, 3);
}

void AnimCharLinked::expire(bool whole_entity)
{
  // whole_entity removes every slot holding this entity; otherwise only the slot at linkIndex is
  // removed. The parent then queues the scene removal.
  if (AnimCharLinked *p = getParent())
  {
    if (whole_entity)
      p->removeChildEntity(this, true);
    else
      p->getAnimCharFacet()->removeChild(linkIndex, true);
    return;
  }
  // Never attached, or the parent is gone: leave the scene on our own.
  if (inScene && BaseGameScene::currentScene)
    BaseGameScene::currentScene->queueRemove(this);
  active = false;
}

// ---- LinkedRes

LinkedRes::LinkedRes()
{
  worldTm.identity();
  localTm.identity();
}

LinkedRes::LinkedRes(IAnimCharacter2 *model, const TMatrix &local_tm, float life_time) : LinkedRes()
{
  localTm = local_tm;
  animChar = model;
  lifeTime = life_time;
}

void LinkedRes::act(float dt, int clock_ms)
{
  AnimCharLinked::act(dt, clock_ms);
  lifeTime -= dt;
  // At zero lifetime only this slot is removed, unlike LinkedFx, which removes every slot holding
  // it.
  if (lifeTime <= 0.f)
    expire(false);
}

void LinkedRes::beforeRender(int)
{
  computeWorldTm(worldTm, localTm);
  if (animChar)
  {
    animChar->setTm(worldTm);
    animChar->updateTree();
  }
}

void LinkedRes::render()
{
  if (animChar)
    animChar->render(1.0f);
}
void LinkedRes::renderTrans()
{
  if (animChar)
    animChar->renderTrans(1.0f);
}
// When a lighting target is set, it takes the sample instead of the character, and children are
// not visited.
void LinkedRes::setLighting(const SH9 &sample)
{
  if (lighting)
    *lighting = sample;
  else if (animChar)
    animChar->setLighting(sample);
}

// ---- LinkedFx

// |x| >= 2^-63: the float's exponent field is above 63.
static bool dt_above_2_pow_minus_63(float x) { uint32_t u;
  memcpy(&u, &x, 4);
  return ((u >> 23) & 0xFF) > 63; }

// Counts live LinkedFx objects.
int LinkedFx::liveCount = 0;

LinkedFx::LinkedFx()
{
  worldTm.identity();
  localTm.identity();
  liveCount++;
}

void LinkedFx::init(const TMatrix &local_tm, float life_time, bool send_velocity, bool axes_tm)
{
  localTm = local_tm;
  lifeTime = life_time;
  sendVelocity = send_velocity;
  axesTm = axes_tm;
  firstFrame = true;
  prevPos = tmops::axis(tm, 3);
}

LinkedFx::LinkedFx(const char *res_name, const TMatrix &local_tm, float life_time, bool send_velocity, bool axes_tm) :
  LinkedFx()
{
  resName = res_name ? res_name : "";
  effect = clone_effect_resource(res_name);
  // A missing effect resource is fatal.
  if (!effect)
    OST_FATAL("Can't create LinkedFx - resource %s not found", resName.str());
  init(local_tm, life_time, send_velocity, axes_tm);
}

// The destructor deletes effect, so this object takes ownership of fx.
LinkedFx::LinkedFx(EffectObject *fx, const TMatrix &local_tm, float life_time, bool send_velocity, bool axes_tm) :
  LinkedFx()
{
  effect = fx;
  init(local_tm, life_time, send_velocity, axes_tm);
}

LinkedFx::~LinkedFx() OST_ZOBJECT_DTOR_THROWS
{
  delete effect;
  effect = nullptr;
  liveCount--;
  resName.clearAndShrink();
}

void LinkedFx::placeEffect()
{
  computeWorldTm(worldTm, localTm);
  if (effect)
  {
    // The effect frame is X = world Z, Y = negated world Y and Z = world X, at the same position.
    if (axesTm)
    {
      TMatrix m;
      tmops::set_axis(m, 0, tmops::axis(worldTm, 2));
      tmops::set_axis(m, 1, tmops::mul(tmops::axis(worldTm, 1), -1.f));
      tmops::set_axis(m, 2, tmops::axis(worldTm, 0));
      tmops::set_axis(m, 3, tmops::axis(worldTm, 3));
      effect->setParam(HUID_TM, &m);
    }
    else
      effect->setParam(HUID_EMITTER_TM, &worldTm);
  }
  // On the first frame prevPos moves to the placed position, so the first velocity sent is zero.
  if (firstFrame)
    prevPos = tmops::axis(worldTm, 3);
}

void LinkedFx::act(float dt, int clock_ms)
{
  AnimCharLinked::act(dt, clock_ms);
  placeEffect();
  Point3 pos = tmops::axis(worldTm, 3);
  // Velocity is displacement over dt: moving 1 unit along Z in 0.5 s sends (0,0,2). prevPos
  // advances only when a velocity is sent.
  if (sendVelocity && dt_above_2_pow_minus_63(dt))
  {
    Point3 vel = tmops::mul(tmops::sub(pos, prevPos), 1.f / dt);
    if (effect)
      effect->setParam(HUID_VELOCITY, &vel);
    prevPos = pos;
  }
  firstFrame = false;
  if (effect)
    effect->update(dt);
  lifeTime -= dt;
  if (lifeTime <= 0.f)
    expire(true);
}

void LinkedFx::beforeRender(int)
{
  placeEffect();
}

// render passes 0 to the effect, and renderTrans passes 1.
void LinkedFx::render()
{
  if (effect)
    effect->render(0);
}
void LinkedFx::renderTrans()
{
  if (effect)
    effect->render(1);
}

// ---- LinkedInstRes

LinkedInstRes::LinkedInstRes()
{
  worldTm.identity();
  localTm.identity();
}

void LinkedInstRes::act(float dt, int clock_ms)
{
  AnimCharLinked::act(dt, clock_ms);
  computeWorldTm(worldTm, localTm);
  // Exchanges the Y and Z axes of the placed matrix.
  if (swapYZ)
  {
    Point3 y = tmops::axis(worldTm, 1);
    tmops::set_axis(worldTm, 1, tmops::axis(worldTm, 2));
    tmops::set_axis(worldTm, 2, y);
  }
}

// ---- effect parameter kinds

FxParamKind fx_param_kind(uint32_t id)
{
  switch (id)
  {
    case HUID_POS: return FxParamKind::POINT3;
    case HUID_TM: return FxParamKind::TMATRIX;
    case HUID_EMITTER: return FxParamKind::POINTER;
    case HUID_EMITTER_TM: return FxParamKind::TMATRIX;
    case HUID_RAYTRACER: return FxParamKind::POINTER;
    case HUID_COLOR_MULT: return FxParamKind::COLOR3;
    case HUID_COLOR4_MULT: return FxParamKind::COLOR4;
    case HUID_VELOCITY: return FxParamKind::POINT3;
    case HUID_SPAWN_POS: return FxParamKind::POINT3;
    case HUID_SPAWN_DIR: return FxParamKind::POINT3;
    case HUID_SPAWN: return FxParamKind::FLOAT; // the amount
    case HUID_SEED: return FxParamKind::INT;
    case HUID_BURST: return FxParamKind::BOOL;
    case HUID_STARTPHASE: return FxParamKind::FLOAT;
    case HUID_RANDOMPHASE: return FxParamKind::FLOAT;
    case HUID_SPAWN_RATE: return FxParamKind::FLOAT;
    case HUID_GUI_PARAM: return FxParamKind::FLOAT;
    case HUID_WIND: return FxParamKind::POINT3;
    case HUID_CLOU: return FxParamKind::BOOL;
    default: return FxParamKind::NONE;            // unknown and get-only ids
  }
}
