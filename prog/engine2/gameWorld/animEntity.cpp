// Animated entities: character loading, act with the script object's methods, lighting, drawing,
// the level factory and the script class.
#include <gameWorld/ost_animEntity.h>
#include <gameWorld/ost_gameScene.h>
#include <anim/ost_animCharacter2.h>
#include <anim/ost_animPdl.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <string.h>

extern const RuntimeClassDesc anim_char_linked_class_desc;
// Chains AnimEntity's runtime class to the linked-character class, so the is_object_of_class check
// in resolve_anim_entity can tell an AnimEntity from other game entities.
const RuntimeClassDesc anim_entity_class_desc = OST_CONCRETE_CLASS_DESC(AnimEntity, &anim_char_linked_class_desc);

const RuntimeClassDesc *AnimEntity::classDesc() { return &anim_entity_class_desc; }
const RuntimeClassDesc *AnimEntity::getRuntimeClass() { return &anim_entity_class_desc; }

AnimEntity::AnimEntity() { lightCache.reuseRadiusSq = 0.04f; }

AnimEntity::~AnimEntity()
{
  // The helper is built around animChar in loadAnim, so it is deleted before the character is
  // destroyed.
  delete charHelper;
  charHelper = nullptr;
  if (animChar)
    animChar->destroy();
  animChar = nullptr;
  // Script references go after the character; scriptObject is reset last, after the two functions
  // that were looked up on it.
  postinitFunc = SquirrelFunction<>();
  updateFunc = SquirrelFunction<>();
  scriptObject.reset();
}

void AnimEntity::setScriptObject(const SquirrelRef &obj)
{
  scriptObject = obj;
  // Either method may be missing from the object, which leaves that function null; act checks each
  // one before calling it.
  SquirrelFunction<> upd(obj, "update"), post(obj, "postinit");
  updateFunc = upd;
  postinitFunc = post;
}

void AnimEntity::loadAnim(const char *name)
{
  // The old character and helper are dropped first, so a name that fails both lookups leaves the
  // entity with neither.
  if (animChar)
  {
    animChar->destroy();
    animChar = nullptr;
  }
  delete charHelper;
  charHelper = nullptr;
  if (name && *name)
  {
    // A "Character" resource's handle is its character; each entity gets its own copy.
    if (GameResource *res = get_game_resource_by_name(name))
      if (get_game_resource_class_id_by_name(name) == CHARACTER_GAMERES_CLASSID)
        animChar = ((IAnimCharacter2 *)res)->clone(true);
    // The entity keeps its own clone, so the reference taken by the lookup is released whatever
    // class the resource turned out to be.
    release_game_resource_by_name(name);
  }
  // The name of a character description; a missing file leaves the entity without a character.
  if (!animChar && name && *name && file_exists(name))
  {
    IAnimCharacter2 *ch = AnimV20::create_anim_char();
    // On a failed load the new character is destroyed and animChar stays null.
    if (ch && ch->loadFromBlk(name, nullptr, true, nullptr, nullptr))
      animChar = ch;
    else if (ch)
      ch->destroy();
  }
  // A helper is created only when a character exists; otherwise charHelper stays null.
  if (animChar)
    charHelper = new AnimCharHelper(animChar);
}

void AnimEntity::setAnim(const char *state_name)
{
  AnimV20::StateDirector *d = animChar ? animChar->getStateDirector() : nullptr;
  // A null state name is looked up as the empty string.
  if (d)
    d->gotoState(d->getStateId(state_name ? state_name : ""));
}

void AnimEntity::setTm(const TMatrix &m)
{
  tm = m;
  if (IAnimCharacter2 *ch = getAnimChar())
    ch->setTm(m);
}

TMatrix AnimEntity::getTm()
{
  // The pose is read back from the character, which may have moved it, and the cached tm is
  // refreshed. Without a character the result is identity, not the last matrix given to setTm.
  TMatrix m;
  if (animChar)
    animChar->getTm(m);
  else
    m.identity();
  tm = m;
  return m;
}

void AnimEntity::forceLighting(const Color3 &c)
{
  if (!animChar)
    return;
  // Only the first, constant spherical-harmonic term gets the colour, so the character is lit
  // evenly. Setting lightingForced stops beforeRender from resampling. Without a character the
  // call does nothing and the flag stays clear.
  SH9 sh{};
  sh.coef[0] = Point3(c.r, c.g, c.b);
  animChar->setLighting(sh);
  lightingForced = true;
}

void AnimEntity::act(float dt, int clock_ms)
{
  AnimCharLinked::act(dt, clock_ms);
  // The character and the script update both get dt scaled by localTimeScale; the base class's act
  // gets the raw dt.
  float s = dt * localTimeScale;
  // postinit runs once, on the first act and before the character's first act. forceAnimate then
  // makes the character pick up whatever postinit set.
  if (postinitPending)
  {
    if (!postinitFunc.func.isNull())
      postinitFunc();
    postinitPending = false;
    if (animChar)
      animChar->forceAnimate();
  }
  if (animChar)
    animChar->act(s);
  if (!updateFunc.func.isNull())
    updateFunc(s);
}

void AnimEntity::beforeRender(int ms)
{
  if (!animChar || !visible)
    return;
  Point3 p;
  // An attached entity follows linkTm, which is refreshed from the link node's world matrix when a
  // node is set; only this case calls updateTree.
  if (attached)
  {
    if (linkNode)
      linkTm = linkNode->wtm;
    animChar->setTm(linkTm);
    animChar->updateTree();
    p = tmops::axis(linkTm, 3);
  }
  else
  {
    animChar->setTm(tm);
    p = tmops::axis(tm, 3);
  }
  // transPos takes the translation row of whichever matrix was applied.
  transPos = p;
  if (!lightingForced)
  {
    bool copied = false;
    // An attached child borrows the lighting of the top of its attachment chain. The walk climbs
    // while the ancestor is itself attached and has a parent, so for a weapon on a hand on a free
    // body it stops at the body.
    if (attached && getParent())
    {
      AnimCharLinked *top = getParent();
      while (top->attached && top->getParent())
        top = top->getParent();
      if (IAnimCharacter2 *tc = top->getAnimChar())
      {
        SH9 sh;
        tc->getLighting(sh);
        animChar->setLighting(sh);
        copied = true;
      }
    }
    // Otherwise lighting is sampled at the character's own position through lightCache, and level
    // lights are added on top.
    if (!copied)
    {
      Point3 q;
      animChar->getPos(q, false);
      SH9 sh;
      get_light_sample_cached(&lightCache, q, sh);
      addLevelLightsToSH(q, sh, 0);
      animChar->setLighting(sh);
    }
  }
  animChar->updateVisibility(false);
  (void)ms;
}

void AnimEntity::render()
{
  if (!animChar || !visible)
    return;
  // The visibility bounds are flattened as min x, y, z followed by max x, y, z.
  if (IVisBounds *b = getVisBounds())
  {
    BBox3 box = b->getBoundingBox();
    const float f[6] = {box.lim[0].x, box.lim[0].y, box.lim[0].z, box.lim[1].x, box.lim[1].y, box.lim[1].z};
    animChar->setBoundingBox(f);
  }
  animChar->render(opacity);
}

void AnimEntity::renderTrans()
{
  if (animChar && visible)
    animChar->renderTrans(opacity);
}

IAnimCharacter2 *AnimEntity::AnimEntityRenderFacet::getPart(int, bool &vis)
{
  // The part index is ignored; vis is written only when there is a character.
  IAnimCharacter2 *ch = owner->animChar;
  if (ch)
    vis = owner->visible && ch->isInView();
  return ch;
}

// --- factory and script class -------------------------------------------------------------

SQInteger post_construct_game_entity(HSQUIRRELVM v, SQUserPointer tag, GameEntity *e);
void *resolve_game_entity_handle(void *handle);

AnimEntity *make_anim_entity(const char *script_class, const char *name, const char *anim_file)
{
  AnimEntity *e = nullptr;
  // With a script class, the entity is made in script by the root function
  // create_anim_entity(class, name), called with the root table as this. The 3 passed to sq_call
  // counts that this plus the two strings.
  if (script_class && *script_class)
  {
    HSQUIRRELVM v = SquirrelVM::getVMPtr();
    SQInteger top = v ? sq_gettop(v) : 0;
    if (!v)
      sq_function_call_failed(2);
    SquirrelRef root = SquirrelVM::getRootTable();
    SquirrelRef fn = root.getValue("create_anim_entity");
    fn.push();
    root.push();
    sq_pushstring(v, script_class, -1);
    sq_pushstring(v, name ? name : "", -1);
    if (SQ_FAILED(sq_call(v, 3, SQTrue, SQTrue)))
    {
      sq_settop(v, top);
      sq_function_call_failed(2);
    }
    // A null return means the script makes no entity for this object; any other value that is not
    // an AnimEntity instance is fatal. The stack is reset to top on every way out.
    if (sq_gettype(v, -1) != OT_NULL)
    {
      e = (AnimEntity *)sq_get_instance_typed(v, -1, SqClassTag<AnimEntity>::tag());
      if (!e)
      {
        sq_settop(v, top);
        OST_FATAL("exception: SquirrelError(_T(\"%s\"))", "create_anim_entity must answer an AnimEntity");
      }
    }
    sq_settop(v, top);
    if (!e)
      return nullptr; // no entity for this level object
  }
  else
    e = new AnimEntity;
  // Both branches end in the same setup: the name is set, named is cleared, the animation is
  // loaded and, when a scene is current, the entity is queued for adding.
  e->setName(name);
  e->named = false;
  e->loadAnim(anim_file);
  if (BaseGameScene::currentScene)
    BaseGameScene::currentScene->queueAdd(e);
  return e;
}

namespace
{
SQInteger anim_entity_ctor(HSQUIRRELVM v)
{
  SQInteger n = sq_gettop(v);
  // Squirrel counts the instance as argument 1, so the only accepted call passes one value, the
  // script object, which sits at index 2.
  if (n != 2)
    OST_FATAL("Invalid param count %d", int(n));
  auto *e = new AnimEntity;
  SquirrelRef obj;
  obj.setFromStack(2);
  e->setScriptObject(obj);
  return post_construct_game_entity(v, SqClassTag<AnimEntity>::tag(), e);
}

void *resolve_anim_entity(void *handle)
{
  auto *g = (GameEntity *)resolve_game_entity_handle(handle);
  // A handle that resolves to some other kind of game entity gives null rather than a wrong cast.
  return g && is_object_of_class(g, AnimEntity::classDesc()) ? static_cast<AnimEntity *>(g) : nullptr;
}

SQInteger anim_entity_get_helper(HSQUIRRELVM v)
{
  auto *e = (AnimEntity *)sq_get_instance_typed(v, 1, SqClassTag<AnimEntity>::tag());
  if (!e)
    return sq_throwerror(v, "the object is not a class instance");
  push_anim_char_helper(v, e->getAnimCharHelper());
  return 1;
}

void ae_set_anim(AnimEntity *e, const char *s) { e->setAnim(s); }
void ae_set_tm(AnimEntity *e, const TMatrix &m) { e->setTm(m); }
TMatrix ae_get_tm(AnimEntity *e) { return e->getTm(); }
void ae_load_anim(AnimEntity *e, const char *s) { e->loadAnim(s); }
void ae_force_lighting(AnimEntity *e, const Color3 &c) { e->forceLighting(c); }

} // namespace

void bind_anim_entity()
{
  sq_register_checked_tag(SqClassTag<AnimEntity>::tag(), resolve_anim_entity);
  ScriptClassDefBase def("AnimEntity", "AnimCharLinked", SqClassTag<AnimEntity>::tag(), SQ_NATIVE(anim_entity_ctor));
  const SquirrelRef &c = def.cls;
  // The constructor counts its own arguments.
  register_table_function(c, SQ_NATIVE(anim_entity_ctor), "constructor", "*");
  bind_table_method(c, "setAnim", ae_set_anim);
  bind_table_method(c, "setTm", ae_set_tm);
  bind_table_method(c, "getTm", ae_get_tm);
  register_table_function(c, SQ_NATIVE(anim_entity_get_helper), "getAnimCharHelper", "*");
  bind_table_method(c, "loadAnim", ae_load_anim);
  bind_table_method(c, "forceLighting", ae_force_lighting);
  AnimEntity *probe = nullptr;
  // Script field "transparent" reads and writes opacity, the value that render and renderTrans
  // pass to the character.
  sq_register_member_float(c, SqClassTag<AnimEntity>::tag(), int((char *)&probe->opacity - (char *)probe), "transparent");
}
