// The level's list of tracer slots and the queries that walk it.
#include <scene/ost_staticSceneRayTracer.h>

Tab<StaticRayTracerSlot> static_ray_tracers;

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

void take_hit(const StaticRayTracerSlot &s, int face, int &pmid, Point3 &norm)
{
  pmid = face < s.faceMatCount ? s.faceMats[face] : 0;
  norm = s.tracer->getFaceInfo(face).n;
}
} // namespace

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
  for (StaticRayTracerSlot &s : static_ray_tracers)
    s.clear();
  static_ray_tracers.clear();
}

bool rayhit_static_scene(const Point3 &p0, const Point3 &dir, float mt)
{
  for (StaticRayTracerSlot &s : static_ray_tracers)
    if (s.tracer && s.tracer->rayHit(dir, p0, mt))
      return true;
  return false;
}

bool trace_ray_static_scene(const Point3 &p0, const Point3 &dir, float &mt)
{
  bool hit = false;
  for (StaticRayTracerSlot &s : static_ray_tracers)
    if (s.tracer && s.tracer->traceRay(dir, p0, mt) >= 0)
      hit = true;
  return hit;
}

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

bool collide_capsule_static_scene(Tab<StaticRayTracerSlot> &slots, const StaticSceneRayTracer::CapsuleQuery &c,
  const Point3 &side, Point3 &contact, Point3 &tri_point, float &best)
{
  bool hit = false;
  for (StaticRayTracerSlot &s : slots)
    if (s.tracer && s.tracer->collideCapsule(c, side, contact, tri_point, best) >= 0)
      hit = true;
  return hit;
}
