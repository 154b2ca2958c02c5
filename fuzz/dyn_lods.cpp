// Dynamic model lods stream (class "mat" of the fixed dump): an accepted model is cloned, an
// instance of the clone chooses levels, measures its bounds and traces a few rays.
#include "fuzzCommon.h"
#include "fuzzSceneDump.h"
#include <ioSys/ost_memIo.h>
#include <scene/ost_dynamicScene.h>

static volatile float sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16 || !fuzz_scene_dump_ready())
    return 0;
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, int(size));
    DynamicRenderableSceneLodsResource *r = DynamicRenderableSceneLodsResource::load(cb, 0);
    r->addRef();
    DynamicRenderableSceneLodsResource *c = r->clone();
    c->addRef();
    r->delRef();
    {
      DynamicRenderableSceneInstance inst(c);
      for (size_t i = 0; i < inst.nodes.size(); i++)
        inst.nodes[i].wtm.m[3][0] = float(i);
      inst.lodCenterNode = 0;
      inst.chooseLod();
      BSphere3 s;
      inst.getBoundingSphere(s);
      BBox3 b;
      inst.getWorldBox(b);
      sink = sink + s.r + b.lim[0].x;
      for (auto &lod : c->lods)
      {
        float t = 1000;
        Point3 n;
        Point2 uv;
        bool trans;
        lod.scene->traceRay(inst, Point3(0, 0, 10), Point3(0, 0, -1), t, &n, &trans, &uv);
        sink = sink + t;
      }
    }
    c->delRef();
  });
  return 0;
}
