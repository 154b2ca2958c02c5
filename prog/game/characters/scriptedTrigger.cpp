// Scripted triggers: regions, the act, the use facet and the script class.
#include "scriptedTrigger.h"
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <debug/ost_debug3d.h>
#include <debug/ost_fatal.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

// The trigger is registered as a concrete subclass of the game entity class so is_object_of_class
// can recognise it.
const RuntimeClassDesc scripted_trigger_class_desc = OST_CONCRETE_CLASS_DESC(ScriptedTrigger, &game_entity_class_desc);
static RuntimeClassRegistrar scripted_trigger_registrar(&scripted_trigger_class_desc);

// --- regions -------------------------------------------------------------------------------

TriggerBoxRegion::TriggerBoxRegion(const TMatrix &m) : tm(m)
{
  // a flat box holds no point: its inverse takes every point far outside the cube
  if (!inverse_tm(m, itm))
  {
    // With the rotation rows zeroed, transform returns the translation (2, 2, 2) for every point,
    // and each coordinate lies beyond 0.5.
    memset(&itm, 0, sizeof(itm));
    set_axis(itm, 3, Point3(2, 2, 2));
  }
}

static bool in_unit_cube(const Point3 &q)
{
  // Strict bounds, so a point exactly on a face counts as outside.
  return q.x > -0.5f && q.x < 0.5f && q.y > -0.5f && q.y < 0.5f && q.z > -0.5f && q.z < 0.5f;
}

bool TriggerBoxRegion::testPoint(const Point3 &p) const { return in_unit_cube(transform(itm, p)); }

// Coordinate k of p in the box frame, as transform(itm, p) computes it.
static inline float box_coord(const TMatrix &itm, const Point3 &p, int k)
{
  return p.x * itm.m[0][k] + p.y * itm.m[1][k] + p.z * itm.m[2][k] + itm.m[3][k];
}

// Inline for the act's loop over every entity: most ends lie beyond one face on the first axis.
static inline bool box_capsule(const TMatrix &itm, const Point3 &a, const Point3 &b)
{
  // the box frame is affine: the midpoint of the taken ends is the taken midpoint, so both ends
  // beyond one face put all three points outside
  Point3 qa, qb;
  // Example: coordinate 0.7 at a and 0.9 at b on one axis are both beyond +0.5, so the test fails
  // without transforming the remaining axes.
  for (int k = 0; k < 3; k++)
  {
    const float ka = box_coord(itm, a, k), kb = box_coord(itm, b, k);
    if ((ka >= 0.5f && kb >= 0.5f) || (ka <= -0.5f && kb <= -0.5f))
      return false;
    (&qa.x)[k] = ka;
    (&qb.x)[k] = kb;
  }
  // Only the two ends and the midpoint are tested. Example: ends at box coordinates (-2, 0, 0) and
  // (2, 0, 0) pass through their midpoint (0, 0, 0).
  return in_unit_cube(qa) || in_unit_cube(qb) || in_unit_cube(mul(add(qa, qb), 0.5f));
}

bool TriggerBoxRegion::testCapsule(const Point3 &a, const Point3 &b, float) const { return box_capsule(itm, a, b); }

bool TriggerBoxRegion::testSegment(const Point3 &start, const Point3 &dir, float len) const
{
  // Slab clipping in box space: the segment becomes p0 + d·t with t from 0 to 1, and each axis
  // narrows [t0, t1] to where the segment lies between its two faces.
  Point3 p0 = transform(itm, start), d = rotate(itm, mul(dir, len));
  float t0 = 0.f, t1 = 1.f;
  for (int i = 0; i < 3; i++)
  {
    float o = (&p0.x)[i], v = (&d.x)[i];
    // A segment parallel to an axis stays inside that slab only if its start already is.
    if (v == 0.f)
    {
      if (o < -0.5f || o > 0.5f)
        return false;
      continue;
    }
    // Example: o = -1, v = 2 gives ta = 0.25 and tb = 0.75, so the segment is inside this slab for
    // t between 0.25 and 0.75.
    float ta = (-0.5f - o) / v, tb = (0.5f - o) / v;
    if (ta > tb)
    {
      float t = ta;
      ta = tb;
      tb = t;
    }
    t0 = fmaxf(t0, ta);
    t1 = fminf(t1, tb);
    if (t0 > t1)
      return false;
  }
  return true;
}

void TriggerBoxRegion::drawDebug() const
{
  BBox3 cube;
  cube.lim[0] = Point3(-0.5f, -0.5f, -0.5f);
  cube.lim[1] = Point3(0.5f, 0.5f, 0.5f);
  draw_debug_bbox(tm, cube, Z3DCOLOR(TRIGGER_BOX_DEBUG_COLOR));
}

TMatrix TriggerBoxRegion::getTm() const { return tm; }

bool TriggerSphereRegion::testPoint(const Point3 &p) const
{
  // A negative radius never holds a point, even though its square is positive.
  return radius >= 0.f && length_sq(sub(p, centre)) <= radiusSq;
}

// The squared distance from p to the segment a + d·t, t in [0, len] (d a unit vector).
static float point_segment_distance_sq(const Point3 &p, const Point3 &a, const Point3 &d, float len)
{
  float t = dot(sub(p, a), d);
  t = t < 0.f ? 0.f : (t > len ? len : t);
  return length_sq(sub(p, add(a, mul(d, t))));
}

bool TriggerSphereRegion::testCapsule(const Point3 &a, const Point3 &b, float r) const
{
  // A box around the capsule and one around the sphere that do not overlap on some axis reject the
  // pair before any distance is computed.
  if (fminf(a.x, b.x) - r > centre.x + radius || fminf(a.y, b.y) - r > centre.y + radius ||
      fminf(a.z, b.z) - r > centre.z + radius || fmaxf(a.x, b.x) + r < centre.x - radius ||
      fmaxf(a.y, b.y) + r < centre.y - radius || fmaxf(a.z, b.z) + r < centre.z - radius)
    return false;
  float reach = radius + r;
  // The negated comparison also rejects a reach that is not a number.
  if (!(reach > 0.f))
    return false;
  Point3 ab = sub(b, a);
  // A capsule of zero length (a equal to b) is measured from a.
  float l2 = length_sq(ab), t = l2 > 0.f ? dot(sub(centre, a), ab) / l2 : 0.f;
  t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
  // Strict, unlike testPoint: a capsule that only touches the sphere's surface does not reach in.
  return length_sq(sub(centre, add(a, mul(ab, t)))) < reach * reach;
}

bool TriggerSphereRegion::testSegment(const Point3 &start, const Point3 &dir, float len) const
{
  // The distance helper clamps along dir by len, so dir has to be a unit vector.
  return radius >= 0.f && point_segment_distance_sq(centre, start, dir, len) <= radiusSq;
}

void TriggerSphereRegion::drawDebug() const { draw_debug_sphere(centre, radius, Z3DCOLOR(TRIGGER_SPHERE_DEBUG_COLOR)); }

TMatrix TriggerSphereRegion::getTm() const
{
  TMatrix m;
  m.identity();
  // The diagonal carries the radius and the translation carries the centre.
  for (int i = 0; i < 3; i++)
    m.m[i][i] = radius;
  set_axis(m, 3, centre);
  return m;
}

// --- the trigger ---------------------------------------------------------------------------

IUseTarget *entity_use_target(GameEntity *e) { return e ? (IUseTarget *)e->getSpareFacet1() : nullptr; }

ScriptedTrigger::ScriptedTrigger(const SquirrelRef &obj) : scriptObject(obj)
{
  tmBuf.identity();
  // With a null object both functions stay unbound, so act and callActivate call nothing.
  if (!obj.isNull())
  {
    onActivate = SquirrelFunction<>(obj, "onActivate");
    onUpdate = SquirrelFunction<>(obj, "onUpdate");
  }
}

ScriptedTrigger::~ScriptedTrigger() OST_ZOBJECT_DTOR_THROWS { delete region; }

const RuntimeClassDesc *ScriptedTrigger::classDesc() { return &scripted_trigger_class_desc; }
const RuntimeClassDesc *ScriptedTrigger::getRuntimeClass() { return &scripted_trigger_class_desc; }

void ScriptedTrigger::onRemovedFromScene()
{
  GameEntity::onRemovedFromScene();
  scriptObject.reset();
  onActivate.release();
  onUpdate.release();
}

void ScriptedTrigger::callActivate(GameEntity *e)
{
  if (onActivate.isBound())
    onActivate(e);
}

bool ScriptedTrigger::acceptsSweep(const WalkerCapsule &c) const
{
  // The cheap flags are checked first; the capsule test runs last.
  return lockTime <= 0.f && internalCheck && region && onActivate.isBound() && region->testCapsule(c.a, c.b, c.radius);
}

void ScriptedTrigger::act(float dt, int)
{
  // Example: lockTime 0.5 with dt 0.2 leaves 0.3 and returns. Once it falls to zero or below, this
  // same act goes on.
  if (lockTime > 0.f)
  {
    lockTime -= dt;
    if (lockTime > 0.f)
      return;
  }
  if (onUpdate.isBound())
    onUpdate(dt);
  if (!internalCheck || !region)
    return;
  GameScene *scene = get_game_scene();
  if (!scene)
    return;
  // the box test inline, without a virtual call per entity; a callback may replace the region
  auto box_of = [](const TriggerRegion *r) {
    return r->kind() == 1 ? static_cast<const TriggerBoxRegion *>(r) : nullptr;
  };
  const TriggerBoxRegion *box = box_of(region);
  // additions and removals wait for the scene's next flush, so the array holds still
  for (int i = scene->entities.size() - 1; i >= 0; i--)
  {
    GameEntity *e = scene->entities[i];
    auto *body = e ? (WalkerCollision *)e->getCollisionFacet() : nullptr;
    if (!body)
      continue;
    const WalkerCapsule &bc = body->getClipCapsule();
    float r = bc.radius;
    // The tested capsule runs from the higher end of the clip capsule down to the body origin
    // raised by the radius.
    Point3 top = bc.a.y > bc.b.y ? bc.a : bc.b;
    Point3 pos = body->getOrigin();
    pos.y += r;
    // The box path ignores the radius; the sphere path gets it.
    if ((box ? box_capsule(box->itm, top, pos) : region->testCapsule(top, pos, r)) && onActivate.isBound())
    {
      onActivate(e);
      // The callback may have deleted and replaced the region, so the box pointer is looked up
      // again before the next entity.
      box = box_of(region);
    }
    // A lock set during the callback ends this act's visit at once.
    if (lockTime > 0.f)
      break;
  }
}

void ScriptedTrigger::renderDebug()
{
  if (region)
    region->drawDebug();
}

const TMatrix &ScriptedTrigger::getTm()
{
  // The matrix is copied into tmBuf so a reference can be returned; it stays valid only until the
  // next call.
  if (region)
    tmBuf = region->getTm();
  else
    tmBuf.identity();
  return tmBuf;
}

void ScriptedTrigger::setSphereRegion(const Point3 &c, float r)
{
  // The old region is freed before it is replaced, so this must not run while a caller still holds
  // the old region pointer.
  delete region;
  region = new TriggerSphereRegion(c, r);
}

void ScriptedTrigger::setBoxRegion(const TMatrix &tm)
{
  delete region;
  region = new TriggerBoxRegion(tm);
}

void ScriptedTrigger::setRegionByObjName(const char *name)
{
  GameScene *scene = get_game_scene();
  const ScriptObject *o = scene ? find_script_object(scene->scriptObjects, name) : nullptr;
  if (!o)
    OST_FATAL("No object '%s' in scene", name);
  // The sphere radius is half the length of the object's first axis. Example: an axis of length 4
  // gives a radius of 2.
  if (o->type == ScriptObject::SPHERE)
    setSphereRegion(axis(o->tm, 3), 0.5f * length(axis(o->tm, 0)));
  else
    setBoxRegion(o->tm);
}

bool ScriptedTrigger::UseFacet::traceRay(const Point3 &start, const Point3 &dir, float len)
{
  // The use ray only reaches a trigger that is marked usable, is not locked and has a region.
  return t->usable && !(t->lockTime > 0.f) && t->region && t->region->testSegment(start, dir, len);
}

void ScriptedTrigger::UseFacet::activate(GameEntity *user)
{
  if (!(t->lockTime > 0.f))
    t->callActivate(user);
}

// --- script class --------------------------------------------------------------------------

namespace
{
void *resolve_trigger(void *handle)
{
  // Handles that resolve to an entity of another class yield null, so the binding rejects them.
  auto *g = (GameEntity *)resolve_game_entity_handle(handle);
  return g && is_object_of_class(g, ScriptedTrigger::classDesc()) ? static_cast<ScriptedTrigger *>(g) : nullptr;
}

SQInteger trigger_ctor(HSQUIRRELVM v)
{
  SquirrelRef obj;
  // Index 1 is the instance, so an optional script object comes second.
  if (sq_gettop(v) >= 2)
    obj.setFromStack(2);
  auto *t = new ScriptedTrigger(obj);
  return post_construct_game_entity(v, SqClassTag<ScriptedTrigger>::tag(), t);
}

void st_on_activate(ScriptedTrigger *t, SqOrNull<GameEntity> e) { t->callActivate(e); }
void st_set_sphere(ScriptedTrigger *t, const Point3 &c, float r) { t->setSphereRegion(c, r); }
void st_set_box(ScriptedTrigger *t, const TMatrix &tm) { t->setBoxRegion(tm); }
void st_set_by_name(ScriptedTrigger *t, const char *name) { t->setRegionByObjName(name); }
void st_lock(ScriptedTrigger *t, float s) { t->lock(s); }
SqPushed st_get_tm(ScriptedTrigger *t)
{
  if (!sq_push_tmatrix_copy(SquirrelVM::getVMPtr(), t->getTm()))
    OST_FATAL("exception: SquirrelError(_T(\"Push(): could not create INSTANCE copy of \" \"TMatrix\"))");
  return SqPushed{1};
}
} // namespace

void bind_scripted_trigger()
{
  sq_register_checked_tag(SqClassTag<ScriptedTrigger>::tag(), resolve_trigger);
  ScriptClassDefBase def("ScriptedTrigger", "GameEntity", SqClassTag<ScriptedTrigger>::tag(), SQ_NATIVE(trigger_ctor));
  const SquirrelRef &c = def.cls;
  register_table_function(c, SQ_NATIVE(trigger_ctor), "constructor", "*");
  bind_table_method(c, "onActivate", st_on_activate);
  bind_table_method(c, "setSphereRegion", st_set_sphere);
  bind_table_method(c, "setBoxRegion", st_set_box);
  bind_table_method(c, "setRegionByObjName", st_set_by_name);
  bind_table_method(c, "lock", st_lock);
  bind_table_method(c, "getTm", st_get_tm);
  // The byte offsets of usable and internalCheck within the object let the script read and write
  // these two bools as members.
  ScriptedTrigger *probe = nullptr;
  sq_register_member_bool(c, SqClassTag<ScriptedTrigger>::tag(), int((char *)&probe->usable - (char *)probe), "usable");
  sq_register_member_bool(c, SqClassTag<ScriptedTrigger>::tag(), int((char *)&probe->internalCheck - (char *)probe),
    "internalCheck");
}
