// Static-scene ray tracer entry (tagged or older form, plain or zlib image): loaded into a slot,
// then rays along each axis and a few diagonals, a box gather and a capsule over the whole box.
#include "fuzzCommon.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <math.h>

static volatile int sink;

static void query(StaticSceneRayTracer &rt)
{
  const StaticSceneRayTracer::Header &h = rt.header();
  Point3 c((h.bmin.x + h.bmax.x) * 0.5f, (h.bmin.y + h.bmax.y) * 0.5f, (h.bmin.z + h.bmax.z) * 0.5f);
  if (!isfinite(c.x) || !isfinite(c.y) || !isfinite(c.z))
    c = Point3(0, 0, 0);
  const float s = 0.57735027f;
  const Point3 dirs[] = {Point3(1, 0, 0), Point3(-1, 0, 0), Point3(0, 1, 0), Point3(0, -1, 0), Point3(0, 0, 1),
    Point3(0, 0, -1), Point3(s, s, s), Point3(-s, s, -s)};
  for (const Point3 &d : dirs)
  {
    float mt = 1000;
    sink = sink + rt.traceRay(d, c, mt);
    sink = sink + rt.rayHit(d, Point3(c.x - d.x * 500, c.y - d.y * 500, c.z - d.z * 500), 1000);
  }
  rt.forceSides = 3;
  float f = 1;
  sink = sink + rt.traceRayVec(Point3(100, 50, 25), Point3(c.x - 50, c.y - 25, c.z - 12), f);
  Tab<int> faces;
  Point3 lo(c.x - 50, c.y - 50, c.z - 50), hi(c.x + 50, c.y + 50, c.z + 50);
  sink = sink + rt.getFacesInBox(lo, hi, faces);
  StaticSceneRayTracer::CapsuleQuery q;
  q.set(Point3(c.x - 3, c.y, c.z), Point3(c.x + 3, c.y, c.z), 2);
  Point3 contact(0, 0, 0), tri(0, 0, 0);
  float best = 0;
  sink = sink + rt.collideCapsule(q, Point3(0, -1, 0), contact, tri, best);
  q.set(c, c, 5);
  sink = sink + rt.collideCapsule(q, Point3(0, 0, 0), contact, tri, best);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  StaticRayTracerSlot slot;
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, int(size));
    load_static_scene_ray_tracer(cb, slot);
    if (slot.tracer)
      query(*slot.tracer);
  });
  slot.clear();
  return 0;
}
