// Game ray queries: the static scene's tracers (flags bit value 2) and the physics bodies (every
// other flags bit is a collision mask), nearest hit of the two.
#include <gameWorld/ost_physCollision.h>
#include <gameWorld/ost_levelPhysics.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <debug/ost_fatal.h>
#include <math.h>

static float len_sq(const Point3 &v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// The physics part: a cast of the game's record up to dist; true with dist shortened on a hit.
static bool cast_bodies(const Point3 &dir, const Point3 &start, int flags, float &dist, Point3 *normal)
{
  PhysRayCast *rc = gameRayCast;
  if (!rc)
    return false;
  rc->setStart(start);
  float len = sqrtf(len_sq(dir));
  Point3 d = len > 0 ? Point3(dir.x / len, dir.y / len, dir.z / len) : Point3(0, 0, 0);
  if (!(sqrtf(len_sq(d)) > 0.99f))
    return false;
  rc->dir = d;
  rc->pending = 1;
  rc->maxDist = dist;
  rc->mask = flags;
  rc->cast();
  if (!rc->hit)
    return false;
  dist = rc->hitDist;
  if (normal)
    *normal = rc->hitNormal;
  return true;
}

bool phys_trace_ray(const Point3 &dir, const Point3 &start, int flags, float &dist)
{
  if (!(fabsf(len_sq(dir) - 1.f) < 0.005f))
    OST_FATAL("oops");
  if (!currentPhysWorld)
    return false;
  bool hit = false;
  if (flags & 2)
    hit = trace_ray_static_scene(start, dir, dist);
  flags &= ~2;
  if (!flags)
    return hit;
  return cast_bodies(dir, start, flags, dist, nullptr) || hit;
}

bool phys_trace_ray_normal(const Point3 &start, const Point3 &dir, int flags, float &dist, Point3 &normal)
{
  if (fabsf(len_sq(dir) - 1.f) > 0.005f)
    OST_FATAL("dir=%.3f,%.3f,%.3f", dir.x, dir.y, dir.z);
  if (!currentPhysWorld)
    return false;
  bool hit = false;
  if (flags & 2)
  {
    int pmid = -1;
    hit = trace_ray_static_scene_normal(start, dir, dist, pmid, normal);
  }
  flags &= ~2;
  if (!flags)
    return hit;
  return cast_bodies(dir, start, flags, dist, &normal) || hit;
}

bool phys_rayhit_static(const Point3 &vector, const Point3 &start, float scale)
{
  if (!currentPhysWorld)
    return false;
  float len = sqrtf(len_sq(vector));
  if (len < 1e-6f)
    return false;
  return rayhit_static_scene(start, Point3(vector.x / len, vector.y / len, vector.z / len), len * scale);
}
