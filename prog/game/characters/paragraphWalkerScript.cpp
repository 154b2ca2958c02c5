// The script class "ParagraphWalker" (extends "Walker"): constants, constructor, methods, members.
#include "paragraphWalkerScript.h"
#include "lineEmitter.h"
#include "scriptedTrigger.h"
#include <AI/aiBhv.h>
#include <AI/aiController.h>
#include <AI/aiStimulus.h>
#include <AI/team.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_scriptedFx.h>
#include <fx/ost_trailFx.h>
#include <gameWorld/ost_walkerIK.h>
#include <gameWorld/ost_walkerPhysBody.h>
#include <anim/ost_animCharacter2.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameRes/ost_gameResSystem.h>
#include <math/ost_tmatrixOps.h>
#include <phys/ost_fastPhys.h>
#include <physics/ost_physQuery.h>
#include <shaders/ost_shaderVars.h>
#include <float.h>
#include <math.h>

using namespace tmops;

// Both ids are filled by bind_paragraph_walker from the shader variables "is_frozen" and
// "bonus_color". A missing variable stops the game there with a fatal error.
extern int paragraph_walker_is_frozen_var, paragraph_walker_bonus_color_var;

// The trail operations of a scripted effect, reached through a weak reference (nothing once the
// effect object is gone).
class ScriptedFxTrailOps final : public IGhostTrailFx
{
public:
  // The reference is weak, so these ops may outlive the effect object. Once it is gone, they yield
  // no trails rather than touching a dead object.
  WeakRef fx;
  explicit ScriptedFxTrailOps(ScriptedFxObject *o) : fx(o) {}
  TrailEffectBase *trails()
  {
    ScriptedFxObject *o = static_cast<ScriptedFxObject *>(fx.get());
    return o ? o->trails : nullptr;
  }
  // Returns -1 when the effect object or its trail effect is gone. Callers therefore get an
  // invalid id instead of a trail.
  int getNewTrailId(const Color4 &color, int frame) override
  {
    TrailEffectBase *t = trails();
    return t ? t->getNewTrailId(color, frame) : -1;
  }
  // With no trail effect, the point is dropped without notice.
  void addTrailPoint(int id, const Point3 &pos, const Point3 &offset, const Point3 &bend) override
  {
    if (TrailEffectBase *t = trails())
      t->addTrailPoint(id, pos, offset, bend);
  }
};

// A "Walker" instance argument (derived classes count) or null.
struct SqWalkerArg
{
  // Null when the script passed null rather than a walker.
  GameEntity *e;
};
// A node handle: a user pointer or null.
struct SqNodeArg
{
  GeomNodeTree::Node *n;
};
// Accepts null or a walker instance; get maps null to a null entity.
template <>
struct sqdirect::Arg<SqWalkerArg>
{
  static bool test(HSQUIRRELVM v, int idx) { return sq_arg_type(v, idx) == OT_NULL || sq_is_walker(v, idx); }
  static SqWalkerArg get(HSQUIRRELVM v, int idx)
  {
    return SqWalkerArg{sq_arg_type(v, idx) == OT_NULL ? nullptr : sq_get_walker(v, idx)};
  }
};
template <>
struct sqdirect::Arg<SqNodeArg>
{
  // Admits only null or a user pointer. get turns null into a null node.
  static bool test(HSQUIRRELVM v, int idx)
  {
    SQObjectType t = sq_arg_type(v, idx);
    return t == OT_NULL || t == OT_USERPOINTER;
  }
  static SqNodeArg get(HSQUIRRELVM v, int idx)
  {
    SQUserPointer p = nullptr;
    if (sq_arg_type(v, idx) == OT_USERPOINTER)
      sq_getuserpointer(v, idx, &p);
    return SqNodeArg{(GeomNodeTree::Node *)p};
  }
};
// A null node goes back to the script as null, not as a user pointer, so scripts can test the
// result directly.
template <>
struct sqdirect::Result<SqNodeArg>
{
  static SQInteger push(HSQUIRRELVM v, const SqNodeArg &r)
  {
    if (r.n)
      sq_pushuserpointer(v, r.n);
    else
      sq_pushnull(v);
    return 1;
  }
};

// --- natives -------------------------------------------------------------------------------

TMatrix linked_object_tm(const Point3 &pos, const Point3 &angles)
{
  // The angles are in degrees; this is pi/180.
  const float d = 0.017453292f;
  float cz = cosf(angles.z * d), sz = sinf(angles.z * d);
  float cx = cosf(angles.x * d), sx = sinf(angles.x * d);
  float cy = cosf(angles.y * d), sy = sinf(angles.y * d);
  // columns of Rz, Rx, Ry as axes (x, y, z)
  TMatrix rz, rx, ry;
  rz.identity(), rx.identity(), ry.identity();
  // Each pair of set_axis calls writes the two axes that one rotation turns, about z, x and y in
  // turn. The third axis keeps its identity value.
  set_axis(rz, 0, Point3(cz, sz, 0)), set_axis(rz, 1, Point3(-sz, cz, 0));
  set_axis(rx, 1, Point3(0, cx, sx)), set_axis(rx, 2, Point3(0, -sx, cx));
  set_axis(ry, 0, Point3(cy, 0, -sy)), set_axis(ry, 2, Point3(sy, 0, cy));
  TMatrix rxz, r;
  // The rotations combine as ry·(rx·rz).
  mul_tm(rx, rz, rxz);
  mul_tm(ry, rxz, r);
  // The translation is pos carried through the same rotation, not pos as given.
  set_axis(r, 3, rotate(r, pos));
  // Negating the z axis flips the matrix's handedness; its determinant becomes -1.
  set_axis(r, 2, mul(axis(r, 2), -1.f));
  return r;
}

// A missing resource is fatal. Only character resources are cloned into a model; any other class
// leaves the model null. Returns the child index that addChild gives.
static int add_linked_res(ParagraphWalker *w, const char *res_name, const char *node, const TMatrix &m, float scale,
  const char *link_name)
{
  GameResource *res = get_game_resource_by_name(res_name);
  if (!res)
    OST_FATAL("can't get resource [%s]!", res_name);
  IAnimCharacter2 *model = nullptr;
  if (get_game_resource_class_id_by_name(res_name) == CHARACTER_GAMERES_CLASSID)
    model = ((IAnimCharacter2 *)res)->clone(true);
  // The clone is taken while the resource is still held, so releasing it here does not reach the
  // model.
  release_game_resource_by_name(res_name);
  TMatrix lm = m;
  // Only the three rotation axes are scaled; the translation is left as it is. Example: scale 2
  // doubles each axis length.
  for (int i = 0; i < 3; i++)
    set_axis(lm, i, mul(axis(lm, i), scale));
  // the object stays until it is removed
  LinkedRes *r = new LinkedRes(model, lm, FLT_MAX);
  return w->getAnimCharFacet()->addChild(r, w->findNode(node), link_name);
}

// Casts rays along dir from points across the capsule. Each ray spans only the current reach, so
// every hit can only shorten it. Reach is measured in multiples of dir; with a unit dir, dist 3,
// radius 0.5 and a wall 2 along the ray, reach goes 3.5 to 2 and the result is 1.5.
float trace_instant_movement(ParagraphWalker *w, const Point3 &dir, float dist)
{
  float r = w->params->rad, o = w->params->footUpOffset, h = w->params->capsuleHeight;
  Point3 p = w->charState.origin;
  float reach = dist + r;
  float hl = sqrtf(dir.x * dir.x + dir.z * dir.z);
  // A horizontal vector of length r at right angles to dir. Example: dir (1,0,0), r 0.5 gives
  // (0,0,0.5). A vertical dir gives zero, so the side columns collapse onto the centre one.
  Point3 s = hl > 0.f ? mul(Point3(-dir.z, 0, dir.x), r / hl) : Point3(0, 0, 0);
  // The top sphere centre, the bottom sphere centre and the capsule's middle height.
  float ys[3] = {p.y + o + h - r, p.y + o + r, p.y + o + h * 0.5f};
  // Nine points (three columns by three heights) plus the head and foot points.
  Point3 starts[11];
  int n = 0;
  for (int k = 0; k < 3; k++)
  {
    Point3 side = k == 0 ? Point3(0, 0, 0) : k == 1 ? s : mul(s, -1.f);
    for (float y : ys)
      starts[n++] = add(Point3(p.x, y, p.z), side);
  }
  starts[n++] = Point3(p.x, p.y + o + h, p.z);
  starts[n++] = Point3(p.x, p.y + o, p.z);
  float dl = length(dir);
  for (int i = 0; i < n; i++)
  {
    // Stops once almost no reach is left. A zero dir breaks at once, so the result is dist
    // unchanged.
    if (dl * reach < 0.0001f)
      break;
    Point3 hit, norm;
    PhysBody *body = nullptr;
    if (castPhysRay(add(starts[i], mul(dir, reach)), starts[i], 2, hit, norm, body))
      reach = dot(sub(hit, starts[i]), dir) / (dl * dl); // the hit's parameter along dir
  }
  // Subtracting the radius stops the capsule's edge, not its centre, at the nearest hit.
  return reach - r;
}

// Steps a capsule from the origin along dir by step up to dist, the last place clamped to dist.
// Example: dist 1, step 0.4 tests 0, 0.4, 0.8 and 1. Returns false only for a refused sweep. When
// dist <= -step it returns true without testing any place.
bool check_triggers_on_move(ParagraphWalker *w, const Point3 &dir, float dist, float step)
{
  if (dist <= -step)
    return true;
  // a sweep of more places than the cap (a step too small for its distance, where t + step would
  // stop advancing, or a distance that is not finite) is refused rather than run for ever
  if (!(dist <= 0.f || (step > 0.f && dist / step <= TRIGGER_SWEEP_MAX_STEPS)))
    return false;
  float r = w->params->rad, o = w->params->footUpOffset, h = w->params->capsuleHeight;
  Point3 p = w->charState.origin;
  for (float t = 0.f;; t += step)
  {
    if (t > dist)
      t = dist;
    Point3 c = add(p, mul(dir, t));
    WalkerCapsule cap;
    // The capsule spans the same bottom and top sphere centres that trace_instant_movement uses.
    cap.set(Point3(c.x, c.y + o + r, c.z), Point3(c.x, c.y + o + h - r, c.z), 1.f, r);
    if (GameScene *scene = get_game_scene())
      for (int i = scene->entities.size() - 1; i >= 0; i--)
        if (ScriptedTrigger *tr = scripted_trigger_or_null(scene->entities[i]))
          if (tr->acceptsSweep(cap))
            tr->callActivate(w);
    if (t >= dist)
      break;
  }
  return true;
}

// One segment is made per non-null array element, from its "from"/"to" node names.
// "fromObj"/"toObj" optionally name a linked child that holds the node. A missing node name makes
// that end null. A null array gives an empty emitter.
LineEmitter *make_line_emitter(ParagraphWalker *w, const SquirrelRef &arr)
{
  LineEmitter *e = new LineEmitter;
  int n = arr.isNull() ? 0 : arr.len();
  for (int i = 0; i < n; i++)
  {
    SquirrelRef el = arr.getValue(i);
    if (el.isNull())
      continue;
    auto end = [&](const char *obj_key, const char *node_key) -> GeomNodeTree::Node * {
      SquirrelRef node = el.getValue(node_key);
      const char *nn = node.toString();
      if (!nn)
        return nullptr;
      SquirrelRef obj = el.getValue(obj_key);
      const char *on = obj.toString();
      // With an object name, the node is searched in that linked child; without one, in the
      // character's own skeleton.
      if (on)
        return w->getAnimCharFacet()->findChildNode(on, nn);
      return w->findNode(nn);
    };
    e->addSegment(end("fromObj", "from"), end("toObj", "to"));
  }
  e->normalize();
  return e;
}

namespace
{
// The instance at stack index 1 (the script's this), or null when it is not a ParagraphWalker.
ParagraphWalker *self_pw(HSQUIRRELVM v) { return (ParagraphWalker *)sq_get_instance_typed(v, 1, SqClassTag<ParagraphWalker>::tag()); }

// Also registered as load_constructor. An absent or null second argument leaves all callbacks
// unbound.
SQInteger pw_ctor(HSQUIRRELVM v)
{
  ParagraphWalker *w = new ParagraphWalker;
  if (sq_gettop(v) >= 2 && sq_gettype(v, 2) != OT_NULL)
  {
    SquirrelRef obj;
    obj.setFromStack(2);
    w->bindCallbacks(obj);
  }
  return post_construct_game_entity(v, SqClassTag<ParagraphWalker>::tag(), w);
}

// Only script or native closures are accepted. The instance itself is stored with the function, so
// the handler runs with it as this.
SQInteger pw_set_die_handler(HSQUIRRELVM v)
{
  ParagraphWalker *w = self_pw(v);
  if (!w)
    return sq_throwerror(v, "the object is not a class instance");
  SQObjectType t = sq_gettype(v, 2);
  if (t != OT_CLOSURE && t != OT_NATIVECLOSURE)
    return sq_throwerror(v, "Incorrect function argument");
  SquirrelRef self, fn;
  self.setFromStack(1);
  fn.setFromStack(2);
  w->onDieFn = SquirrelFunction<>(self, fn);
  return 0;
}

// A null stimulus is ignored. Any other non-stimulus value raises an argument error.
void pw_handle_stimulus(ParagraphWalker *w, SquirrelRef s)
{
  if (s.isNull())
    return;
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  // The value is pushed so sq_get_stimulus can read it at the stack top, then popped to keep the
  // stack balanced.
  s.push();
  BaseStimulus *st = sq_get_stimulus(v, -1);
  sq_pop(v, 1);
  if (!st)
  {
    sq_arg_error();
    return;
  }
  w->handleStimulus(st);
}

// Pushes the controller only when it is an AI controller. Any other controller, or none, gives
// null.
SQInteger pw_get_ai_controller(HSQUIRRELVM v)
{
  ParagraphWalker *w = self_pw(v);
  if (!w)
    return sq_throwerror(v, "the object is not a class instance");
  GameCharacterController *c = w->controller.get();
  if (c && is_object_of_class(c, &ai_controller_class_desc))
    sq_push_ai_controller(v, static_cast<AIController *>(c));
  else
    sq_pushnull(v);
  return 1;
}

void pw_set_fall_damage_params(ParagraphWalker *w, float a, float b, float c)
{
  w->minFallHeight = a;
  w->maxFallHeight = b;
  w->maxFallDamage = c;
}
void pw_set_team(ParagraphWalker *w, const char *name) { w->team = get_team_index(name); }
// Pushes the same object again, as a plain game entity.
SQInteger pw_cast_to_game_entity(HSQUIRRELVM v)
{
  ParagraphWalker *w = self_pw(v);
  if (!w)
    return sq_throwerror(v, "the object is not a class instance");
  push_entity_to_script(v, w);
  return 1;
}
void pw_init_burn(ParagraphWalker *w) { w->initBurnEffect(); }
void pw_spawn_burn(ParagraphWalker *w, float t, float a, float b) { w->spawnBurn(t, a, b); }
// The angles are in degrees (see linked_object_tm), and the link name is always "LinkRes".
int pw_add_linked_object(ParagraphWalker *w, const char *res, const char *node, const Point3 &pos, const Point3 &ang, float scale)
{
  return add_linked_res(w, res, node, linked_object_tm(pos, ang), scale, "LinkRes");
}
int pw_add_named_linked_object(ParagraphWalker *w, const char *res, const char *node, const TMatrix &m, float scale,
  const char *link)
{
  return add_linked_res(w, res, node, m, scale, link);
}
int pw_add_linked_fx(ParagraphWalker *w, const char *fx, const char *node, const char *link, const TMatrix &m, float life,
  bool send_vel, bool axes)
{
  LinkedFx *e = new LinkedFx(fx, m, life, send_vel, axes);
  return w->getAnimCharFacet()->addChild(e, w->findNode(node), link);
}
void pw_remove_linked_object(ParagraphWalker *w, int i) { w->getAnimCharFacet()->removeChild(i, true); }
// An out-of-range index or an empty slot is ignored.
void pw_set_linked_object_name(ParagraphWalker *w, int i, const char *name)
{
  if (i < 0 || i >= w->children.size() || !w->children[i])
    return;
  w->children[i]->setName(name);
}
SQInteger pw_create_line_emitter(HSQUIRRELVM v)
{
  ParagraphWalker *w = self_pw(v);
  if (!w)
    return sq_throwerror(v, "the object is not a class instance");
  // Anything but an array is refused before an emitter is built.
  if (sq_gettype(v, 2) != OT_ARRAY)
    return sq_throwerror(v, "Incorrect function argument");
  SquirrelRef arr;
  arr.setFromStack(2);
  // the script's handle holds the one reference
  sq_push_particle_emitter(v, make_line_emitter(w, arr));
  return 1;
}
int pw_get_relation(ParagraphWalker *w, SqWalkerArg o) { return w->getRelation(o.e); }
// True only for REL_ENEMY; a null other gives neutral and so false.
bool pw_is_enemy(ParagraphWalker *w, SqWalkerArg o) { return w->getRelation(o.e) == REL_ENEMY; }
SqNodeArg pw_get_character_node(ParagraphWalker *w, const char *name) { return SqNodeArg{w->findNode(name)}; }
SqNodeArg pw_get_object_node(ParagraphWalker *w, const char *obj, const char *node)
{
  return SqNodeArg{w->getAnimCharFacet()->findChildNode(obj, node)};
}
// For a null node, out is left untouched and false is returned.
bool pw_get_geom_node_wtm(ParagraphWalker *, SqNodeArg n, TMatrix *out)
{
  if (!n.n)
    return false;
  *out = n.n->wtm;
  return true;
}
const char *pw_get_net_player_name(ParagraphWalker *w) { return w->getName(); }
// Ignored when the walker has no physics body.
void pw_set_need_vertical_align(ParagraphWalker *w, bool on)
{
  if (w->physBody)
    w->physBody->needVerticalAlign = on;
}
// Null without an animated character or its fast physics. The three wind setters then do nothing.
FastPhysSystem *pw_fast_phys(ParagraphWalker *w) { return w->animChar ? w->animChar->getFastPhys() : nullptr; }
void pw_set_fp_wind(ParagraphWalker *w, float freq, float turb)
{
  if (FastPhysSystem *fp = pw_fast_phys(w))
  {
    fp->windFreq = freq;
    fp->windTurb = turb;
  }
}
void pw_set_fp_wind_vel(ParagraphWalker *w, const Point3 &vel)
{
  if (FastPhysSystem *fp = pw_fast_phys(w))
    fp->windVel = vel;
}
void pw_set_fp_wind_scale(ParagraphWalker *w, float s)
{
  if (FastPhysSystem *fp = pw_fast_phys(w))
    fp->windStrength = s;
}
// The fourth argument is accepted and ignored.
float pw_trace_instant_movement(ParagraphWalker *w, const Point3 &dir, float dist, float) { return trace_instant_movement(w, dir, dist); }
// A refused sweep reaches the script as an argument error.
void pw_check_triggers_on_move(ParagraphWalker *w, const Point3 &dir, float dist, float step)
{
  if (!check_triggers_on_move(w, dir, dist, step))
    sq_arg_error();
}
// A null name is stored as empty. getFlagged reports the requested name, not the effect currently
// shown.
void pw_set_flagged(ParagraphWalker *w, const char *name) { w->requestedFlagged = name ? name : ""; }
bool pw_get_flagged(ParagraphWalker *w) { return !w->requestedFlagged.empty(); }
// This and the next two setters do nothing when the walker has no legs controller.
void pw_set_look_target(ParagraphWalker *w, const Point3 &p)
{
  if (w->legs)
    w->legs->setLookTarget(p);
}
void pw_set_look_control_factor(ParagraphWalker *w, float f)
{
  if (w->legs)
    w->legs->setLookControlFactor(f);
}
void pw_set_use_legs_ik(ParagraphWalker *w, bool on)
{
  if (w->legs)
    w->legs->setUseLegsIK(on);
}
void pw_set_fixed_camera_target(ParagraphWalker *, bool, const Point3 &)
{
  // the player's camera controller comes with the hero controller; nothing to steer before it
}
// Old trails are removed first, so a null argument, or an effect object without an effect, leaves
// the walker with none. A value of another type throws.
SQInteger pw_init_ghost_trails(HSQUIRRELVM v)
{
  ParagraphWalker *w = self_pw(v);
  if (!w)
    return sq_throwerror(v, "the object is not a class instance");
  ScriptedFxObject *fx = nullptr;
  if (sq_gettype(v, 2) != OT_NULL)
  {
    fx = (ScriptedFxObject *)sq_get_instance_typed(v, 2, SqClassTag<ScriptedFxObject>::tag());
    if (!fx)
      return sq_throwerror(v, "Incorrect function argument");
  }
  w->setGhostTrails(nullptr);
  if (fx && fx->effect)
    w->setGhostTrails(new GhostTrails(new ScriptedFxTrailOps(fx), w, true));
  return 0;
}

// Resolves a script handle to the walker, or null when it names another entity class.
void *resolve_paragraph_walker(void *handle) { return paragraph_walker_or_null((GameEntity *)resolve_game_entity_handle(handle)); }
} // namespace

void ParagraphWalker::pushToScript(HSQUIRRELVM v)
{
  push_entity_handle(v, this, SqClassTag<ParagraphWalker>::tag(), "ParagraphWalker", "characters/paragraphWalker.cpp", __LINE__);
}

// Reads the two shader variable ids (fatal if missing), binds the relation constants, then
// registers the class, its methods and its members. If the class object cannot be made, nothing
// after it is registered.
void bind_paragraph_walker()
{
  for (const char *name : {"is_frozen", "bonus_color"})
  {
    int id = find_shader_var_id(name);
    if (id < 0)
      OST_FATAL("Shader variable '%s' not found.", name);
    (name[0] == 'i' ? paragraph_walker_is_frozen_var : paragraph_walker_bonus_color_var) = id;
  }
  bind_int_constant(REL_FRIEND, "REL_FRIEND");
  bind_int_constant(REL_NEUTRAL, "REL_NEUTRAL");
  bind_int_constant(REL_ENEMY, "REL_ENEMY");

  SQUserPointer tag = SqClassTag<ParagraphWalker>::tag();
  sq_register_checked_tag(tag, resolve_paragraph_walker);
  ScriptClassDefBase def("ParagraphWalker", "Walker", tag, SQ_NATIVE(pw_ctor));
  const SquirrelRef &c = def.cls;
  if (c.isNull())
    return;
  // The same native builds both fresh and loaded instances.
  register_table_function(c, SQ_NATIVE(pw_ctor), "constructor", "*");
  register_table_function(c, SQ_NATIVE(pw_ctor), "load_constructor", "*");
  register_table_function(c, SQ_NATIVE(pw_set_die_handler), "setDieHandler", "*");
  bind_table_method(c, "handleStimulus", pw_handle_stimulus);
  register_table_function(c, SQ_NATIVE(pw_get_ai_controller), "getAIController", "*");
  bind_table_method(c, "setFallDamageParams", pw_set_fall_damage_params);
  bind_table_method(c, "setTeam", pw_set_team);
  register_table_function(c, SQ_NATIVE(pw_cast_to_game_entity), "castToGameEntity", "*");
  bind_table_method(c, "initBurnEffect", pw_init_burn);
  bind_table_method(c, "spawnBurn", pw_spawn_burn);
  bind_table_method(c, "addLinkedObject", pw_add_linked_object);
  bind_table_method(c, "addNamedLinkedObject", pw_add_named_linked_object);
  bind_table_method(c, "addLinkedFx", pw_add_linked_fx);
  bind_table_method(c, "removeLinkedObject", pw_remove_linked_object);
  bind_table_method(c, "setLinkedObjectName", pw_set_linked_object_name);
  register_table_function(c, SQ_NATIVE(pw_create_line_emitter), "createLineEmitter", "*");
  bind_table_method(c, "getRelation", pw_get_relation);
  bind_table_method(c, "isEnemy", pw_is_enemy);
  bind_table_method(c, "getCharacterNode", pw_get_character_node);
  bind_table_method(c, "getObjectNode", pw_get_object_node);
  bind_table_method(c, "getGeomNodeWtm", pw_get_geom_node_wtm);
  bind_table_method(c, "getNetPlayerName", pw_get_net_player_name);
  bind_table_method(c, "setNeedVerticalAlign", pw_set_need_vertical_align);
  bind_table_method(c, "setFPWind", pw_set_fp_wind);
  bind_table_method(c, "setFPWindVel", pw_set_fp_wind_vel);
  bind_table_method(c, "setFPWindScale", pw_set_fp_wind_scale);
  bind_table_method(c, "traceInstantMovement", pw_trace_instant_movement);
  bind_table_method(c, "checkTriggersOnMove", pw_check_triggers_on_move);
  bind_table_method(c, "setFlagged", pw_set_flagged);
  bind_table_method(c, "getFlagged", pw_get_flagged);
  bind_table_method(c, "setLookTarget", pw_set_look_target);
  bind_table_method(c, "setLookControlFactor", pw_set_look_control_factor);
  bind_table_method(c, "setUseLegsIK", pw_set_use_legs_ik);
  bind_table_method(c, "setFixedCameraTarget", pw_set_fixed_camera_target);
  register_table_function(c, SQ_NATIVE(pw_init_ghost_trails), "initGhostTrailsFx", "*");

  // member offsets from a real object (kept out of every scene)
  BaseGameScene *cur = BaseGameScene::currentScene;
  // With no current scene, the probe is kept out of any scene. The scene pointer is restored right
  // after construction.
  BaseGameScene::currentScene = nullptr;
  ParagraphWalker *probe = new ParagraphWalker;
  BaseGameScene::currentScene = cur;
  // The byte offset of a field within the probe, which the member bindings use for every instance.
  auto off = [&](const void *field) { return int((const char *)field - (const char *)probe); };
  sq_register_member_float(c, tag, off(&probe->localTimeScale), "localTimeScale");
  sq_register_member_point3(c, tag, off(&probe->addPitch), "addPitch");
  sq_register_member_bool(c, tag, off(&probe->isCollidable), "isCollidable");
  sq_register_member_bool(c, tag, off(&probe->isFrozen), "isFrozen");
  sq_register_member_bool(c, tag, off(&probe->useFrozenShading), "useFrozenShading");
  sq_register_member_color4(c, tag, off(&probe->bonusColor), "bonusColor");
  sq_register_member_bool(c, tag, off(&probe->inCutSceneMode), "inCutSceneMode");
  sq_register_member_bool(c, tag, off(&probe->jumpAttackDone), "jumpAttackDone");
  // Scripts write the team index directly here, with no name lookup as in setTeam.
  sq_register_member_int(c, tag, off(&probe->team), "teamId");
  // The probe is needed only for the offsets, so it is deleted once they are registered.
  delete probe;
}
