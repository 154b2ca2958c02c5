// Scene sensors: shapes, transform, the tests against a collision capsule, debug outline and the
// script class.
#include "sceneSensor.h"
#include "destructiblesInternal.h"
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <debug/ost_debug3d.h>
#include <gameWorld/ost_walker.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

// Widens lo and hi per axis to include p. Starting from the empty box, the first point sets both
// corners. fminf and fmaxf return the other argument when one is NaN, so a NaN coordinate leaves
// that axis unchanged.
static void grow_box(Point3 &lo, Point3 &hi, const Point3 &p)
{
  lo = Point3(fminf(lo.x, p.x), fminf(lo.y, p.y), fminf(lo.z, p.z));
  hi = Point3(fmaxf(hi.x, p.x), fmaxf(hi.y, p.y), fmaxf(hi.z, p.z));
}

void SceneSensor::addLine(const Point3 &start, const Point3 &vec)
{
  Line l;
  l.start = start;
  l.length = length(vec);
  // Below 2^-64 the vector is kept as it is rather than divided by a near-zero length.
  l.dir = l.length < 5.421011e-20f ? vec : mul(vec, 1.f / l.length); // 2^-64
  lines.push_back(l, 20);
  // Both endpoints enter the bounding box that testObject and shape_hits_geometry use for quick
  // rejection.
  grow_box(boxMin, boxMax, start);
  grow_box(boxMin, boxMax, add(start, vec));
}

void SceneSensor::addSphere(const Point3 &centre, float radius)
{
  // radiusSq is stored as given, also for negative radii.
  spheres.push_back(Sphere{centre, radius, radius * radius}, 20);
  if (radius >= 0.f)
  {
    grow_box(boxMin, boxMax, sub(centre, Point3(radius, radius, radius)));
    grow_box(boxMin, boxMax, add(centre, Point3(radius, radius, radius)));
  }
}

void SceneSensor::transformTo(const TMatrix &tm, SceneSensor &out) const
{
  // Shapes are appended to out, never replacing what it holds; reserve sizes both tables once for
  // the loops below.
  out.lines.reserve(out.lines.size() + lines.size());
  out.spheres.reserve(out.spheres.size() + spheres.size());
  for (const Line &l : lines)
    out.addLine(transform(tm, l.start), rotate(tm, mul(l.dir, l.length)));
  // Spheres can only scale uniformly, so s is the root mean square of the row lengths. Example:
  // rows of length 1, 1 and 4 give sqrt((1+1+16)/3) = sqrt(6) ≈ 2.45. s is never negative, so
  // negative radii stay negative.
  float s = sqrtf((length_sq(axis(tm, 0)) + length_sq(axis(tm, 1)) + length_sq(axis(tm, 2))) / 3.f);
  for (const Sphere &sp : spheres)
    out.addSphere(transform(tm, sp.centre), sp.radius * s);
}

static bool boxes_overlap(const Point3 &alo, const Point3 &ahi, const Point3 &blo, const Point3 &bhi)
{
  // Boxes whose faces only touch count as overlapping.
  return !(alo.x > bhi.x || alo.y > bhi.y || alo.z > bhi.z || ahi.x < blo.x || ahi.y < blo.y || ahi.z < blo.z);
}

bool sensor_sphere_hits_capsule(const SceneSensor::Sphere &s, const WalkerCapsule &c, Point3 &contact)
{
  if (s.radius < 0.f)
    return false;
  Point3 r3(s.radius, s.radius, s.radius);
  // A cheap box test runs before the exact distance is computed.
  if (!boxes_overlap(sub(s.centre, r3), add(s.centre, r3), c.boxMin, c.boxMax))
    return false;
  // Projects the centre onto the axis and clamps it to [0, len], with c.dir taken as unit length.
  // Example: a=(0,0,0), dir=(1,0,0), len 2, capsule radius 0.5, sphere (3,1,0) with radius 1. u=3
  // clamps to 2, so p=(2,0,0) and d=(1,1,0). dl ≈ 1.414 is within 1.5, and the contact is ≈
  // (2.354,0.354,0).
  float u = dot(sub(s.centre, c.a), c.dir);
  u = u < 0.f ? 0.f : (u > c.len ? c.len : u);
  Point3 p = add(c.a, mul(c.dir, u));
  Point3 d = sub(s.centre, p);
  float dl = length(d);
  if (dl > c.radius + s.radius)
    return false;
  if (dl > 0.f)
    contact = add(p, mul(d, c.radius / dl));
  else
  {
    // any direction across the axis
    Point3 n = cross(c.dir, Point3(0, 1, 0));
    // When the axis is nearly vertical, the cross product with y is near zero, so x is used
    // instead.
    if (length_sq(n) < 1e-6f)
      n = cross(c.dir, Point3(1, 0, 0));
    contact = add(p, mul(n, c.radius / length(n)));
  }
  return true;
}

bool shape_hits_geometry(const WalkerCapsule &c, const SceneSensor &sensor, Point3 &out)
{
  // out is written only by a hit.
  if (sensor.boxEmpty() || !sensor.boxOverlaps(c.boxMin, c.boxMax))
    return false;
  Point3 axis_end = add(c.a, mul(c.dir, c.len));
  for (const SceneSensor::Line &l : sensor.lines)
  {
    Point3 on;
    // Squared distances are compared, so no square root is needed. Lines are tested before
    // spheres, and the first hit returns.
    if (destr_segment_distance_sq(l.start, add(l.start, mul(l.dir, l.length)), c.a, axis_end, on) <= c.radius * c.radius)
    {
      out = on;
      return true;
    }
  }
  for (const SceneSensor::Sphere &s : sensor.spheres)
    if (sensor_sphere_hits_capsule(s, c, out))
      return true;
  return false;
}

bool SceneSensor::testObject(GameEntity *e, Point3 &hit) const
{
  // A null entity, or one without a collision facet, gives false and leaves hit untouched.
  auto *body = e ? (WalkerCollision *)e->getCollisionFacet() : nullptr;
  if (!body)
    return false;
  const WalkerCapsule &c = body->getClipCapsule();
  // The same box rejection as in shape_hits_geometry, against the clip capsule's box.
  if (boxEmpty() || !boxOverlaps(c.boxMin, c.boxMax))
    return false;
  for (const Line &l : lines)
  {
    // t enters as the full line length; the hit point is built from t as it stands after traceRay.
    float t = l.length;
    if (body->traceRay(l.start, l.dir, t, nullptr, nullptr))
    {
      hit = add(l.start, mul(l.dir, t));
      return true;
    }
  }
  for (const Sphere &s : spheres)
    if (sensor_sphere_hits_capsule(s, c, hit))
      return true;
  return false;
}

void SceneSensor::drawDebug() const
{
  const Z3DCOLOR col(SCENE_SENSOR_DEBUG_COLOR);
  for (const Line &l : lines)
    add_fading_debug_line(l.start, add(l.start, mul(l.dir, l.length)), col);
  // The sphere is drawn as circles in the xy, yz and zx planes: circle k pairs axis k with axis
  // (k+1) mod 3.
  const Point3 ax[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  for (const Sphere &s : spheres)
  {
    for (int plane = 0; plane < 3; plane++)
    {
      const Point3 &u = ax[plane], &v = ax[(plane + 1) % 3];
      Point3 prev = add(s.centre, mul(u, s.radius));
      // Sixteen steps of pi/8. prev starts at angle 0, and i = 16 closes the circle at 2 pi.
      for (int i = 1; i <= 16; i++)
      {
        float a = float(i) * float(M_PI / 8.0);
        Point3 p = add(s.centre, add(mul(u, s.radius * cosf(a)), mul(v, s.radius * sinf(a))));
        add_fading_debug_line(prev, p, col);
        prev = p;
      }
    }
    for (const Point3 &a : ax)
      add_fading_debug_line(sub(s.centre, mul(a, s.radius)), add(s.centre, mul(a, s.radius)), col);
  }
}

// Script class.

namespace
{
void ss_add_line(SceneSensor *s, const Point3 &start, const Point3 &vec) { s->addLine(start, vec); }
void ss_add_sphere(SceneSensor *s, const Point3 &centre, float radius) { s->addSphere(centre, radius); }
bool ss_test_object(SceneSensor *s, SqOrNull<GameEntity> e, Point3 *hit) { return s->testObject(e, *hit); }
void ss_draw_debug(SceneSensor *s) { s->drawDebug(); }

SqPushed ss_transform(SceneSensor *s, const TMatrix &tm)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  // Memory for the sensor comes from object_allocator, and sq_release_object frees it when the
  // instance cannot be created.
  auto *out = new (object_allocator->alloc(sizeof(SceneSensor))) SceneSensor();
  s->transformTo(tm, *out);
  if (!create_native_class_instance(v, SqClassTag<SceneSensor>::tag(), out))
  {
    sq_release_object<SceneSensor>(out, 0);
    sq_push_failed("SceneSensor", __FILE__, __LINE__);
  }
  // The release hook hands the sensor to the script instance, so the VM frees it when the instance
  // goes.
  sq_setreleasehook(v, -1, sq_release_object<SceneSensor>);
  return SqPushed{1};
}
} // namespace

void bind_scene_sensor()
{
  ScriptClassDef<SceneSensor> def("SceneSensor");
  bind_table_method(def.cls, "addLine", ss_add_line);
  bind_table_method(def.cls, "addSphere", ss_add_sphere);
  bind_table_method(def.cls, "transform", ss_transform);
  bind_table_method(def.cls, "testObject", ss_test_object);
  bind_table_method(def.cls, "drawDebug", ss_draw_debug);
}
