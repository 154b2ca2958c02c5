// The Walker entity: creation from its description, facets, capsules, corpse handling.
#include <gameWorld/ost_walker.h>
#include <gameWorld/ost_walkerIK.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_resInstanceCache.h>
#include <physics/ost_physWorld.h>
#include <anim/ost_animCharacter2.h>
#include <debug/ost_fatal.h>
#include <fx/ost_effectObject.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

// Walker's parent is AnimCharLinked, so a Walker passes checks for AnimCharLinked, GameEntity and
// zruntime_object_class_desc.
const RuntimeClassDesc walker_class_desc = OST_CONCRETE_CLASS_DESC(Walker, &anim_char_linked_class_desc);
static RuntimeClassRegistrar walker_registrar(&walker_class_desc);

// One value shared by all walkers. Each new Walker reloads it from the graphics block's blood
// setting when game settings exist, keeping the current value as the default.
bool bloodEnabled = true;

const RuntimeClassDesc *Walker::classDesc() { return &walker_class_desc; }
const RuntimeClassDesc *Walker::getRuntimeClass() { return &walker_class_desc; }

// The counter behind uid: the first Walker gets 1, and each later Walker gets the next value.
static uint32_t walker_serial = 0;

// A new walker faces +Z with +Y up. params and nodes are owned by the walker and deleted in the
// destructor.
Walker::Walker() : uid(++walker_serial)
{
  cameraTm.identity();
  alignTm.identity();
  charState.dir = charState.lookDir = charState.moveDir = Point3(0, 0, 1);
  charState.up = Point3(0, 1, 0);
  lightCache.reuseRadiusSq = 0.04f;
  params = new WalkerParams;
  nodes = new WalkerNodes;
  if (const DataBlock *settings = game_world_services().gameSettings())
    if (const DataBlock *g = settings->getBlockByName("graphics"))
      bloodEnabled = g->getBool("blood", bloodEnabled);
}

// The destructor first cuts the links from objects that may outlive the walker: the tree listener
// is cleared, and the back pointers in both phys bodies and in the controller are nulled. Only
// then does it free what the walker owns.
Walker::~Walker() OST_ZOBJECT_DTOR_THROWS
{
  if (animChar)
    animChar->setTreeListener(nullptr);
  if (physBody)
    physBody->walker = nullptr;
  physBody.release();
  if (parkedPhysBody)
  {
    parkedPhysBody->walker = nullptr;
    parkedPhysBody->delRef();
    parkedPhysBody = nullptr;
  }
  delete bodyParts;
  bodyParts = nullptr;
  if (AnimCharController *c = animController.get())
  {
    c->owner = nullptr;
    c->releaseScript();
  }
  animController.release();
  controller.release();
  delete legs;
  legs = nullptr;
  delete params;
  params = nullptr;
  delete nodes;
  nodes = nullptr;
  // bleedFx is released as a game resource rather than deleted.
  if (EffectObject *fx = bleedFx)
  {
    bleedFx = nullptr;
    release_game_resource(reinterpret_cast<GameResource *>(fx));
  }
  scriptObject.reset();
}

// The phys body is queued into the current scene rather than added at once. Without a current
// scene it is not queued at all.
void Walker::onAddedToScene()
{
  inScene = true;
  if (physBody && BaseGameScene::currentScene)
    BaseGameScene::currentScene->queueAdd(physBody.get());
}

// Both the active and the parked phys bodies are queued for removal, then the script object is
// released.
void Walker::onRemovedFromScene()
{
  inScene = false;
  if (BaseGameScene::currentScene)
  {
    if (physBody)
      BaseGameScene::currentScene->queueRemove(physBody.get());
    if (parkedPhysBody)
      BaseGameScene::currentScene->queueRemove(parkedPhysBody);
  }
  releaseScriptObject();
}

void Walker::pushToScript(HSQUIRRELVM v) { sq_push_walker(v, this); }

void Walker::setMove(int type, const Point3 &dir)
{
  charState.moveDir = dir;
  charState.charMoveType = type;
}

void Walker::jump(float speed)
{
  if (physBody)
    physBody->addVelocity(Point3(0, speed, 0));
}

void Walker::addImpulse(const Point3 &point, const Point3 &impulse)
{
  if (physBody && physBody->physObject)
    physBody->physObject->addImpulseAtPoint(point, impulse);
}

void Walker::incVelocity(const Point3 &v)
{
  if (physBody)
    physBody->addVelocity(v);
}

void Walker::setVelocity(const Point3 &v)
{
  if (!physBody || !physBody->physObject)
    return;
  charState.vel = v;
  physBody->physObject->setVelocity(v);
}

// Turns lookDir about the vertical axis by angle radians and leaves y unchanged. The call is
// ignored while an alignment runs. Example: lookDir (0,0,1) turned by pi/2 becomes (-1,0,0).
void Walker::turnBy(float angle)
{
  if (alignMode != 0)
    return;
  float c = cosf(angle), s = sinf(angle);
  Point3 d = charState.lookDir;
  charState.lookDir = Point3(d.x * c - d.z * s, d.y, d.x * s + d.z * c);
}

// Without a phys body the mass is taken as 100.
float Walker::getMass() { return physBody ? physBody->mass : 100.f; }

float Walker::getInvMass()
{
  float m = getMass();
  // A mass below the threshold gives an inverse of 0 rather than a huge value.
  return m < 5.421011e-20f ? 0.f : 1.f / m;
}

bool Walker::isHitAnimating() { return animController && animController->checkClass(ANIM_CLASS_HIT); }

void Walker::setCorpseDelay(float delay, float fade, int limit)
{
  corpseDelay = delay;
  corpseFade = fade;
  corpseLimit = limit;
}

// The capsule runs between the positions of the two clip nodes. A clippable walker uses rad, and
// any other walker uses rad_death.
void Walker::computeClipCapsule(WalkerCapsule &out)
{
  out.set(axis(nodes->clipcap0->wtm, 3), axis(nodes->clipcap1->wtm, 3), params->clipcap_extrude,
    clippable ? params->rad : params->rad_death);
}

// Same as the clip capsule, except that a clippable walker uses rad_damage for the radius.
void Walker::computeDamageCapsule(WalkerCapsule &out)
{
  out.set(axis(nodes->clipcap0->wtm, 3), axis(nodes->clipcap1->wtm, 3), params->clipcap_extrude,
    clippable ? params->rad_damage : params->rad_death);
}

// Computed on first use and then cached until clipCapsuleValid is cleared, which onPlaced does.
const WalkerCapsule &Walker::getClipCapsule()
{
  if (!clipCapsuleValid)
  {
    computeClipCapsule(clipCapsule);
    clipCapsuleValid = true;
  }
  return clipCapsule;
}

const WalkerCapsule &Walker::getDamageCapsule()
{
  if (!damageCapsuleValid)
  {
    computeDamageCapsule(damageCapsule);
    damageCapsuleValid = true;
  }
  return damageCapsule;
}

// Ignored while an alignment runs. A nonzero skinManOffset, passed through rotate with m, is added
// to m's position. The start direction and start position come from this adjusted target.
void Walker::autoTarget(const TMatrix &m, int mode, float time)
{
  if (alignMode != 0)
    return;
  alignTm = m;
  Point3 k = params->skinManOffset;
  if (k.x != 0 || k.y != 0 || k.z != 0)
    set_axis(alignTm, 3, add(axis(m, 3), rotate(m, k)));
  alignMode = mode;
  alignTime = 0.f;
  alignDuration = time;
  alignStartDir = axis(alignTm, 2);
  alignStartPos = axis(alignTm, 3);
}

void Walker::notImplemented()
{
  set_fatal_location("gamecore_walker", 239);
  fatal("Not implemented");
}

Point3 Walker::getEyePos() { return nodes->eyesPos ? *nodes->eyesPos : charState.origin; }

// Only a walker whose controller plays a dead-class animation counts as a corpse. For any other
// walker, corpseTime resets to INT_MAX so that the next dead frame starts the clock again.
void Walker::updateCorpse(int now)
{
  if (!animController || !animController->checkClass(ANIM_CLASS_DEAD))
  {
    corpseTime = INT_MAX;
    opacity = baseOpacity;
    return;
  }
  if (now < corpseTime)
    corpseTime = now;
  // Example: with delay 5000, fade 1000 and elapsed 4500, fading began at 4000, so opacity is (1 -
  // 500/1000) * baseOpacity, which is half.
  float e = float(now - corpseTime);
  // Once the delay has passed, a walker with a corpse limit waits while it is in view and is then
  // handed to the scene's corpse list. A limit of 0 queues it for removal instead. A fade of 0.5
  // or less means no fading at all.
  if (e >= corpseDelay)
  {
    GameScene *scene = currentGameScene;
    if (corpseLimit != 0)
    {
      if (animChar && animChar->isInView())
        return;
      if (scene)
        scene->addCorpse(this, corpseLimit);
    }
    else if (BaseGameScene::currentScene)
      BaseGameScene::currentScene->queueRemove(this);
  }
  else if (corpseFade > 0.5f && e >= corpseDelay - corpseFade)
    opacity = (1.f - (e - (corpseDelay - corpseFade)) / corpseFade) * baseOpacity;
  else
    opacity = baseOpacity;
}

// A shared empty block used for absent sub-blocks, so every read from it returns its default.
static const DataBlock &empty_walker_block()
{
  static DataBlock b;
  return b;
}

// Builds the walker in this order: character, parameters, body parts, nodes, phys body,
// controller, then leg IK. The controller's init and the IK both use the character made first. A
// missing character or controller goes to OST_FATAL; otherwise the method returns true.
bool Walker::loadFromBlk(const DataBlock &blk, const char *res_name, const char *tex_from, const char *tex_to,
  const TMatrix &m)
{
  const DataBlock *wbp = blk.getBlockByName("walker");
  const DataBlock &wb = wbp ? *wbp : empty_walker_block();
  // An explicit res_name takes precedence over the block's resource key.
  if (!res_name)
    res_name = blk.getStr("resource", nullptr);
  if (animChar)
  {
    animChar->destroy();
    animChar = nullptr;
  }
  if (res_name && *res_name)
  {
    GameResource *res = get_game_resource_by_name(res_name);
    if (res && get_game_resource_class_id_by_name(res_name) == CHARACTER_GAMERES_CLASSID)
    {
      IAnimCharacter2 *src = (IAnimCharacter2 *)res;
      // Only when both texture names are given and differ ignoring case does the clone get the
      // cached retextured scene resource.
      if (tex_from && tex_to && stricmp_ci(tex_from, tex_to) != 0)
      {
        animChar = src->clone(false);
        if (animChar)
          animChar->setSceneResource(
            get_res_instance_cached(animChar->getSceneResource(), tex_from, tex_to), true);
      }
      else
        animChar = src->clone(true);
    }
    // The reference taken by the lookup is dropped once cloning has finished.
    if (res)
      release_game_resource_by_name(res_name);
  }
  if (!animChar)
    OST_FATAL("walker resource <%s> not found", res_name ? res_name : "");

  animChar->setLodDistances(1000000.f, 1000000.f);
  animChar->setTm(m);
  tm = m;
  charState.origin = axis(m, 3);
  transPos = axis(m, 3);
  animChar->setVelocityOutputs(&charState.linVel, &charState.angVel);
  animChar->act(0.f);
  animChar->updateTree();
  animChar->resetAnimatedFlag();

  controllerName = blk.getStr("controllerName", "Walker");
  lightingOffset = blk.getPoint3("lightingoffset", Point3(0, 0, 0));
  const DataBlock *clip = wb.getBlockByName("clip");
  loadWalkerParams(*params, clip ? *clip : empty_walker_block(), scale);
  delete bodyParts;
  bodyParts = nullptr;
  if (const DataBlock *parts = wb.getBlockByName("parts"))
    bodyParts = new BodyParts(animChar, *parts);
  const DataBlock *nb = wb.getBlockByName("nodes");
  lookupWalkerNodes(animChar, nb ? *nb : empty_walker_block(), scale, *nodes);
  updateNodes();
  // Copies the global waterParams as they are at load time; later changes to the globals do not
  // reach this walker.
  waterParamA = waterParams[0];
  waterParamB = waterParams[1];

  // A phys body is made only when a level phys world exists. The old body's back pointer is
  // cleared before the new body replaces it.
  if (currentPhysWorld)
  {
    if (physBody)
      physBody->walker = nullptr;
    physBody = new WalkerPhysBody(this, blk);
    physBody->collisionMask = 9;
    if (PhysBody *b = physBody->body())
      b->collisionMask = 9;
  }

  // The controller from the level script's "create_anim_controller" (controllerName).
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  if (!v)
    sq_function_call_failed(1);
  // The stack top is saved so that every exit path below restores it.
  SQInteger top = sq_gettop(v);
  SquirrelRef root = SquirrelVM::getRootTable();
  root.getValue("create_anim_controller").push();
  root.push();
  sq_pushstring(v, controllerName.str(), -1);
  // Calls create_anim_controller with the root table as this and controllerName as the argument,
  // keeping the return value on the stack.
  if (SQ_FAILED(sq_call(v, 2, SQTrue, SQTrue)))
  {
    sq_settop(v, top);
    sq_function_call_failed(1);
  }
  AnimCharController *c = (AnimCharController *)sq_get_instance_typed(v, -1, SqClassTag<AnimCharController>::tag());
  if (!c)
  {
    sq_settop(v, top);
    OST_FATAL("create_anim_controller(%s) gave no AnimCharController", controllerName.str());
  }
  // The controller is stored before the stack is reset, then initialised with this walker and its
  // character.
  animController = c;
  sq_settop(v, top);
  c->init(this, animChar, controllerName.str());

  // Leg IK is set up only when a legs block and a node tree both exist. The listener is cleared
  // before the old legs object is deleted, so the character holds no pointer to it.
  if (const DataBlock *lb = wb.getBlockByName("legs"))
    if (GeomNodeTree *tree = animChar->getNodeTree())
    {
      animChar->setTreeListener(nullptr);
      delete legs;
      legs = new WalkerIKPostCtrl;
      legs->initFromBlk(*tree, *lb);
      animChar->setTreeListener(legs);
    }
  return true;
}

// --- facets -------------------------------------------------------------------------------

void WalkerMotion::teleportTo(const Point3 &p)
{
  // Moving the origin alone is not enough: onPlaced invalidates the capsules and syncs the
  // character and the phys body.
  w->charState.origin = p;
  onPlaced();
}
// Ignored while an alignment runs, as turnBy is.
void WalkerMotion::setLookDir(const Point3 &d)
{
  if (w->alignMode == 0)
    w->charState.lookDir = d;
}
Point3 WalkerMotion::getEyePos() { return w->getEyePos(); }
Point3 WalkerMotion::getDir() { return w->charState.dir; }
bool WalkerMotion::isMoving()
{
  int t = w->charState.charMoveType;
  return t == CMT_WALK || t == CMT_RUN || t == CMT_ROLL;
}
Point3 WalkerMotion::getVel() { return w->charState.vel; }
float WalkerMotion::getMass() { return w->getMass(); }
float WalkerMotion::getInAirTime() { return w->charState.inAirTime; }
// Clears both capsule caches, then moves the character to the walker's transform, restarts its
// fast physics and syncs the phys body.
void WalkerMotion::onPlaced()
{
  w->clipCapsuleValid = w->damageCapsuleValid = false;
  if (IAnimCharacter2 *ch = w->animChar)
  {
    w->updateAnimCharTm();
    ch->resetAnimatedFlag();
    ch->restartFastPhys();
    if (w->physBody)
      w->physBody->syncToWalker(true);
    ch->updateVisibility(true);
  }
}

// A walker cannot be hit by itself, and a walker with life of 0 or less takes no hits.
bool WalkerHitReceiver::canBeHitBy(GameEntity *attacker) { return attacker != w && w->life > 0.f; }

void WalkerCollision::setClippable(bool on) { w->clippable = on; }
bool WalkerCollision::isClippable() { return w->clippable; }
const WalkerCapsule &WalkerCollision::getClipCapsule() { return w->getClipCapsule(); }
Point3 WalkerCollision::getOrigin() { return w->charState.origin; }

// t is measured in lengths of dir. The ray is normalised, the limit becomes t*l in distance, and
// the hit distance is converted back. Example: a dir of length 2 with t 5 searches 10 units, and a
// hit at 6 returns t 3. When body parts exist and a multiplier is asked for, the body parts must
// also be hit.
bool WalkerCollision::traceRay(const Point3 &start, const Point3 &dir, float &t, float *multiplier, float *decay)
{
  float l = length(dir);
  if (!(l > 0.f))
    return false;
  Point3 n = mul(dir, 1.f / l);
  float m = t * l, lt;
  if (!w->getDamageCapsule().closestApproach(start, n, m, lt))
    return false;
  t = lt / l;
  if (w->bodyParts && multiplier)
  {
    float md = m;
    if (!w->bodyParts->traceRay(dir, start, md, multiplier, decay))
      return false;
  }
  return true;
}

// True when the clip capsule is hit within the segment from start to start + dir*t. A zero-length
// dir never hits.
bool WalkerCollision::testSegment(const Point3 &start, const Point3 &dir, float t)
{
  float l = length(dir);
  if (!(l > 0.f))
    return false;
  float lt;
  return w->getClipCapsule().closestApproach(start, mul(dir, 1.f / l), l * t, lt);
}

// Without a camera target node this returns the character's transform, or tm when there is no
// character. Otherwise it returns the node's world matrix with its three axes normalised to remove
// scale, cached while cameraTmValid is set.
TMatrix WalkerCameraTarget::getCameraTargetTm()
{
  if (!w->nodes->cameraTarget)
  {
    TMatrix m;
    if (w->animChar)
      w->animChar->getTm(m);
    else
      m = w->tm;
    return m;
  }
  if (!w->cameraTmValid)
  {
    TMatrix m = w->nodes->cameraTarget->wtm;
    for (int r = 0; r < 3; r++)
    {
      Point3 a = axis(m, r);
      float l = length(a);
      if (l > 0.f)
        set_axis(m, r, mul(a, 1.f / l));
    }
    w->cameraTm = m;
    w->cameraTmValid = true;
  }
  return w->cameraTm;
}
void WalkerCameraTarget::getCameraTargetTm(TMatrix &tm, bool anim_char_tm)
{
  if (!anim_char_tm)
    tm = getCameraTargetTm();
  else if (w->animChar)
    w->animChar->getTm(tm);
  else
    tm = w->tm;
}
// False when either clip node is missing, since the capsule needs both.
bool WalkerCameraTarget::getCameraTargetBody(Point3 &a, Point3 &b, float &radius)
{
  if (!w->nodes || !w->nodes->clipcap0 || !w->nodes->clipcap1)
    return false;
  const WalkerCapsule &c = w->getClipCapsule();
  a = c.a, b = c.b, radius = c.radius;
  return true;
}
Point3 WalkerCameraTarget::getCameraTargetPos()
{
  return w->nodes->cameraTarget ? axis(w->nodes->cameraTarget->wtm, 3) : w->charState.origin;
}

// The union of the clip capsule's box and the box around the character's bounding sphere. A
// negative sphere radius means there is no sphere to add.
BBox3 WalkerBounds::getBoundingBox()
{
  const WalkerCapsule &c = w->getClipCapsule();
  BBox3 b;
  b.lim[0] = c.boxMin;
  b.lim[1] = c.boxMax;
  if (w->animChar)
  {
    BSphere3 s;
    w->animChar->getBoundingSphere(s);
    if (s.r >= 0.f)
      for (int i = 0; i < 3; i++)
      {
        (&b.lim[0].x)[i] = fminf((&b.lim[0].x)[i], (&s.c.x)[i] - s.r);
        (&b.lim[1].x)[i] = fmaxf((&b.lim[1].x)[i], (&s.c.x)[i] + s.r);
      }
  }
  return b;
}

// The capsule box gives a sphere of half its diagonal plus 1%, and an inverted box gives radius
// -1. It is merged with the character's sphere: if one sphere contains the other, the larger is
// returned. Otherwise the result spans both along the line between centres. Example: r 1 at the
// origin and r 1 at (3,0,0) give centre (1.5,0,0) and r 2.5*1.01 = 2.525.
BSphere3 WalkerBounds::getBoundingSphere()
{
  const WalkerCapsule &c = w->getClipCapsule();
  BSphere3 out;
  if (c.boxMin.x > c.boxMax.x)
    out.r = out.r2 = -1.f;
  else
  {
    out.c = mul(add(c.boxMin, c.boxMax), 0.5f);
    out.r = length(sub(c.boxMax, c.boxMin)) * 0.505f;
    out.r2 = out.r * out.r;
  }
  if (!w->animChar)
    return out;
  BSphere3 s;
  w->animChar->getBoundingSphere(s);
  if (s.r < 0.f)
    return out;
  if (out.r < 0.f)
    return s;
  float d = length(sub(s.c, out.c));
  if (out.r >= d + s.r)
    return out;
  if (s.r > out.r + d)
    return s;
  Point3 u = mul(sub(s.c, out.c), 1.f / d);
  Point3 p1 = sub(out.c, mul(u, out.r)), p2 = add(s.c, mul(u, s.r));
  out.c = mul(add(p1, p2), 0.5f);
  out.r2 = length_sq(sub(p1, p2)) * 0.25f;
  out.r = sqrtf(out.r2) * 1.01f;
  return out;
}

Point3 WalkerInfo::getEyePos() { return w->getEyePos(); }
// The midpoint of the clip capsule's two end points.
Point3 WalkerInfo::getDamagePoint()
{
  const WalkerCapsule &c = w->getClipCapsule();
  return mul(add(c.b, c.a), 0.5f);
}
Point3 WalkerInfo::getLookDir() { return w->charState.lookDir; }
IAnimCharacter2 *WalkerInfo::getAnimChar() { return w->animChar; }
Point3 WalkerInfo::getPos() { return w->charState.origin; }
// Dead means life of 0 or less, the same test canBeHitBy uses.
bool WalkerInfo::isDead() { return w->life <= 0.f; }
int WalkerInfo::getTeamId() { return w->team; }
