// The level's list of tracer slots and the queries that walk it.
#include <scene/ost_staticSceneRayTracer.h>
#include <math/ost_intersect.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

// A slot whose tracer is null, after a failed load or a clear, is skipped by every query and
// reused by the next add.
Tab<StaticRayTracerSlot> static_ray_tracers;

// Indexed by scene kind; trace_ray_static_scene_for_kind swaps a kind's pair into each tracer for
// one trace.
const uint8_t static_scene_kind_include_mask[STATIC_SCENE_KIND_COUNT] = {3, 32, 16, 4, 64, 128};
const uint8_t static_scene_kind_exclude_mask[STATIC_SCENE_KIND_COUNT] = {8, 0, 0, 0, 0, 0};

namespace
{
// Frees the list's storage at exit.
struct TracerListOwner
{
  ~TracerListOwner()
  {
    clear_static_ray_tracers();
    static_ray_tracers.clearAndShrink();
  }
} tracer_list_owner;

// A triangle beyond the material array gets material 0.
void take_hit(const StaticRayTracerSlot &s, int face, int &pmid, Point3 &norm)
{
  pmid = face < s.faceMatCount ? s.faceMats[face] : 0;
  norm = s.tracer->getFaceInfo(face).n;
}
} // namespace

// Reuses the first slot without a tracer, else appends one. Returns the slot index, or -1 when the
// append fails or the load leaves the slot empty.
int add_static_ray_tracer(IGenLoad &cb)
{
  int idx = 0;
  while (idx < static_ray_tracers.size() && static_ray_tracers[idx].tracer)
    idx++;
  if (idx == static_ray_tracers.size())
    idx = static_ray_tracers.push_back(StaticRayTracerSlot(), 8);
  if (idx < 0)
    return -1;
  load_static_scene_ray_tracer(cb, static_ray_tracers[idx]);
  return static_ray_tracers[idx].tracer ? idx : -1;
}

void clear_static_ray_tracers()
{
  // Each slot is cleared before the list is emptied, so every tracer and material array is freed.
  for (StaticRayTracerSlot &s : static_ray_tracers)
    s.clear();
  static_ray_tracers.clear();
}

// Stops at the first tracer that reports any hit within mt.
bool rayhit_static_scene(const Point3 &p0, const Point3 &dir, float mt)
{
  for (StaticRayTracerSlot &s : static_ray_tracers)
    if (s.tracer && s.tracer->rayHit(dir, p0, mt))
      return true;
  return false;
}

// mt passes through every tracer, and each one only accepts hits nearer than the best so far, so
// mt ends as the nearest hit distance.
bool trace_ray_static_scene(const Point3 &p0, const Point3 &dir, float &mt)
{
  bool hit = false;
  for (StaticRayTracerSlot &s : static_ray_tracers)
    if (s.tracer && s.tracer->traceRay(dir, p0, mt) >= 0)
      hit = true;
  return hit;
}

// pmid and norm are overwritten on each nearer hit, so they end describing the nearest one.
bool trace_ray_static_scene_normal(const Point3 &p0, const Point3 &dir, float &mt, int &pmid, Point3 &norm)
{
  bool hit = false;
  for (StaticRayTracerSlot &s : static_ray_tracers)
  {
    if (!s.tracer)
      continue;
    int face = s.tracer->traceRay(dir, p0, mt);
    if (face >= 0)
    {
      take_hit(s, face, pmid, norm);
      hit = true;
    }
  }
  return hit;
}

bool trace_ray_static_scene_for_kind(int kind, const Point3 &p0, const Point3 &vec, float &frac, int &pmid,
  Point3 &norm)
{
  if (kind < 0 || kind >= STATIC_SCENE_KIND_COUNT)
    return false;
  bool hit = false;
  for (StaticRayTracerSlot &s : static_ray_tracers)
  {
    if (!s.tracer)
      continue;
    StaticSceneRayTracer &rt = *s.tracer;
    // The kind's masks apply to this trace only; afterwards the tracer is left with kind 0's
    // masks.
    rt.includeMask = static_scene_kind_include_mask[kind];
    rt.excludeMask = static_scene_kind_exclude_mask[kind];
    int face = rt.traceRayVec(vec, p0, frac);
    rt.includeMask = static_scene_kind_include_mask[0];
    rt.excludeMask = static_scene_kind_exclude_mask[0];
    if (face >= 0)
    {
      take_hit(s, face, pmid, norm);
      hit = true;
    }
  }
  return hit;
}

// best carries across the slots, so contact and tri_point end with the smallest gap found in any
// tracer.
bool collide_capsule_static_scene(Tab<StaticRayTracerSlot> &slots, const StaticSceneRayTracer::CapsuleQuery &c,
  const Point3 &side, Point3 &contact, Point3 &tri_point, float &best)
{
  bool hit = false;
  for (StaticRayTracerSlot &s : slots)
    if (s.tracer && s.tracer->collideCapsule(c, side, contact, tri_point, best) >= 0)
      hit = true;
  return hit;
}

namespace
{
// First contact of the sphere (centre c, radius r) moving along m with one triangle, by conservative
// advancement (the distance to a convex set changes at most |m| per unit of t). t is the limit in and
// the contact out; an overlap at the start gives minus the depth (per unit of |m|, when it moves).
bool sweep_sphere_triangle(const Point3 &c, float r, const Point3 &m, const Point3 &a, const Point3 &b,
  const Point3 &tc, float &t, Point3 &norm)
{
  using namespace tmops;
  float mlen = length(m);
  Point3 q = closest_point_on_triangle(c, a, b, tc);
  Point3 d = sub(c, q);
  float dist = length(d);
  if (dist < r)
  {
    float depth = r - dist;
    // Example: depth 0.2 with |m| 2 gives t = -0.1.
    float tt = -(mlen > 1e-12f ? depth / mlen : depth);
    if (tt >= t)
      return false;
    t = tt;
    norm = dist > 0.f ? mul(d, 1.f / dist) : Point3(0, 0, 0);
    return true;
  }
  // A sphere that does not move and does not overlap never hits.
  if (!(mlen > 1e-12f))
    return false;
  float limit = t < 1.f ? t : 1.f;
  float cur = 0.f;
  // Each step advances by the gap divided by |m|, which cannot pass the first contact. The loop is
  // bounded at 64 steps, and hitting the limit before contact counts as no hit.
  for (int it = 0; it < 64; it++)
  {
    float gap = dist - r;
    // Stops once the gap is within 1e-5 times r, or 1e-5 when r is below 1.
    if (gap <= 1e-5f * (r > 1.f ? r : 1.f))
      break;
    cur += gap / mlen;
    if (cur > limit)
      return false;
    q = closest_point_on_triangle(add(c, mul(m, cur)), a, b, tc);
    d = sub(add(c, mul(m, cur)), q);
    dist = length(d);
  }
  if (cur >= t)
    return false;
  t = cur;
  norm = dist > 0.f ? mul(d, 1.f / dist) : Point3(0, 0, 0);
  return true;
}
} // namespace

// Gathers candidate triangles from the box swept by the sphere over [0, min(t, 1)], then sweeps
// each one. t and norm keep the earliest contact across all slots.
bool sweep_sphere_static_scene(Tab<StaticRayTracerSlot> &slots, const Point3 &c, float r, const Point3 &motion, float &t,
  Point3 &norm)
{
  using namespace tmops;
  // A negative, NaN or infinite radius gives no hit.
  if (!(r >= 0.f) || !isfinite(r))
    return false;
  float reach = t < 1.f ? t : 1.f;
  if (reach < 0.f)
    reach = 0.f;
  Point3 e = add(c, mul(motion, reach));
  Point3 bmin(fminf(c.x, e.x) - r, fminf(c.y, e.y) - r, fminf(c.z, e.z) - r);
  Point3 bmax(fmaxf(c.x, e.x) + r, fmaxf(c.y, e.y) + r, fmaxf(c.z, e.z) + r);
  bool hit = false;
  Tab<int> faces;
  for (StaticRayTracerSlot &s : slots)
  {
    if (!s.tracer)
      continue;
    faces.clear();
    s.tracer->getFacesInBox(bmin, bmax, faces);
    for (int f : faces)
    {
      const StaticSceneRayTracer::Face &fc = s.tracer->getFace(f);
      if (sweep_sphere_triangle(c, r, motion, s.tracer->getVert(fc.v[0]), s.tracer->getVert(fc.v[1]),
            s.tracer->getVert(fc.v[2]), t, norm))
        hit = true;
    }
  }
  return hit;
}
