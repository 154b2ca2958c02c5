// Game ray queries. Least form until the level physics lands: the static scene only.
#include <gameWorld/ost_physCollision.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <debug/ost_fatal.h>
#include <math.h>

static float len_sq(const Point3 &v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

bool phys_trace_ray(const Point3 &dir, const Point3 &start, int flags, float &dist)
{
  if (!(fabsf(len_sq(dir) - 1.f) < 0.005f))
    OST_FATAL("oops");
  return (flags & 2) ? trace_ray_static_scene(start, dir, dist) : false;
}

bool phys_trace_ray_normal(const Point3 &start, const Point3 &dir, int flags, float &dist, Point3 &normal)
{
  if (fabsf(len_sq(dir) - 1.f) > 0.005f)
    OST_FATAL("dir=%.3f,%.3f,%.3f", dir.x, dir.y, dir.z);
  int pmid = -1;
  return (flags & 2) ? trace_ray_static_scene_normal(start, dir, dist, pmid, normal) : false;
}

bool phys_rayhit_static(const Point3 &vector, const Point3 &start, float scale)
{
  float len = sqrtf(len_sq(vector));
  if (len < 1e-6f)
    return false;
  return rayhit_static_scene(start, Point3(vector.x / len, vector.y / len, vector.z / len), len * scale);
}
