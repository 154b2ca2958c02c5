// Scene sensor (least form): lines and spheres tested against capsules.
#include "sceneSensor.h"
#include "destructiblesInternal.h"
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

static void grow(Point3 &lo, Point3 &hi, const Point3 &p, float r)
{
  lo = Point3(fminf(lo.x, p.x - r), fminf(lo.y, p.y - r), fminf(lo.z, p.z - r));
  hi = Point3(fmaxf(hi.x, p.x + r), fmaxf(hi.y, p.y + r), fmaxf(hi.z, p.z + r));
}

void SceneSensor::addLine(const Point3 &a, const Point3 &b)
{
  lines.push_back(Line{a, b});
  grow(boxMin, boxMax, a, 0);
  grow(boxMin, boxMax, b, 0);
}

void SceneSensor::addSphere(const Point3 &c, float r)
{
  r = r > 0.f ? r : 0.f;
  spheres.push_back(Sphere{c, r});
  grow(boxMin, boxMax, c, r);
}

void SceneSensor::clear()
{
  lines.clear();
  spheres.clear();
  boxMin = Point3(1e30f, 1e30f, 1e30f);
  boxMax = Point3(-1e30f, -1e30f, -1e30f);
}

bool shape_hits_geometry(const SceneSensor &s, const SensorCapsule &shape, Point3 &contact)
{
  Point3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f);
  grow(lo, hi, shape.a, shape.r);
  grow(lo, hi, shape.b, shape.r);
  if (lo.x > s.boxMax.x || lo.y > s.boxMax.y || lo.z > s.boxMax.z || hi.x < s.boxMin.x || hi.y < s.boxMin.y ||
      hi.z < s.boxMin.z)
    return false;
  for (const SceneSensor::Line &l : s.lines)
  {
    Point3 on;
    if (destr_segment_distance_sq(l.a, l.b, shape.a, shape.b, on) <= shape.r * shape.r)
    {
      contact = on;
      return true;
    }
  }
  for (const SceneSensor::Sphere &sp : s.spheres)
  {
    Point3 axis_pt = destr_closest_on_segment(shape.a, shape.b, sp.c);
    Point3 d = sub(axis_pt, sp.c);
    float reach = shape.r + sp.r, dl = length(d);
    if (dl <= reach)
    {
      // the sphere's point nearest the axis
      contact = dl > sp.r && dl > 0.f ? add(sp.c, mul(d, sp.r / dl)) : axis_pt;
      return true;
    }
  }
  return false;
}

void bind_scene_sensor()
{
  ScriptClassDef<SceneSensor> def("SceneSensor");
  bind_table_method(def.cls, "addLine", &SceneSensor::addLine);
  bind_table_method(def.cls, "addSphere", &SceneSensor::addSphere);
  bind_table_method(def.cls, "clear", &SceneSensor::clear);
}
