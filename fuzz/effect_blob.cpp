// An effect parameter blob of any registered effect class: the class name, a zero byte, then the
// blob. Loaded into a new object; when it loads, cloned, steered (arcs drawn between points for the
// arc effects, trails fed for the trail effects, blood sprayed and shells thrown at a floor),
// advanced and both destroyed. Baked effects' shader names resolve to fixed ids.
#include "fuzzCommon.h"
#include <fx/ost_effectObject.h>
#include <fx/ost_bakedScriptedFx.h>
#include <fx/ost_lightningFx.h>
#include <fx/ost_trailFx.h>
#include <gameRes/ost_gameResFactories.h>
#include <string.h>
#include <string>

namespace
{
struct NoRefs final : public EffectLoadCB
{
  GameResource *getReference(int) override { return nullptr; }
};

// The plane y = 0, hit from above within the distance.
struct FloorTracer final : public IEffectRayTracer
{
  bool traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *) override
  {
    return traceRay(p, dir, t, norm);
  }
  bool traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm) override
  {
    if (!(dir.y < 0) || !(p.y >= 0) || !(p.y / -dir.y <= t))
      return false;
    t = p.y / -dir.y;
    if (norm)
      *norm = Point3(0, 1, 0);
    return true;
  }
} floor_tracer;
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  fuzz_fatal_ends_input();
  register_common_fx_factories();
  BakedScriptedEffect::resolveShaderId = [](const char *name) { return name && *name ? 8 : -1; };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const uint8_t *zero = (const uint8_t *)memchr(data, 0, size < 64 ? size : 64);
  if (!zero || size > (1 << 20))
    return 0;
  std::string name((const char *)data, zero - data);
  EffectFactory *f = find_effect_factory(effect_factory_list(), name.c_str());
  if (!f)
    return 0;
  const char *blob = (const char *)zero + 1;
  int len = int(size - (zero + 1 - data));
  EffectObject *fx = f->create();
  if (!fx)
    return 0;
  fuzz_guard([&] {
    NoRefs cb;
    if (!fx->loadParamsData(blob, len, &cb))
      return;
    EffectObject *c = fx->clone();
    bool on = true;
    float rate = 3;
    int seed = 7;
    c->setParam(HUID_SEED, &seed);
    c->setParam(HUID_SPAWN_RATE, &rate);
    // the blood effects spray at the floor; the leaves land on it
    Point3 spawnPos(0, 1, 0), spawnDir(0.3f, -1, 0.2f);
    float amount = 4;
    c->setParam(HUID_RAYTRACER, static_cast<IEffectRayTracer *>(&floor_tracer));
    c->setParam(HUID_SPAWN_POS, &spawnPos);
    c->setParam(HUID_SPAWN_DIR, &spawnDir);
    c->setParam(HUID_SPAWN, &amount);
    if (c->isSubOf(ARC_LINE_EFFECT_CLASS_ID))
      for (int i = 0; i < 3; i++)
        static_cast<ArcLineEffectBase *>(c)->spawnArcLine(Point3(0, 0, 0), Point3(0, float(i), 1), Point3(float(i), 2, 9),
          1, Color4(1, 1, 1, 1), i);
    if (c->isSubOf(TRAIL_EFFECT_CLASS_ID))
    {
      TrailEffectBase *t = static_cast<TrailEffectBase *>(c);
      for (int i = 0; i < 3; i++)
      {
        int id = t->getNewTrailId(Color4(1, 1, 1, 1), i);
        for (int k = 0; k < 4; k++)
          t->addTrailPoint(id, Point3(float(k), 0, float(i)), Point3(0, 1, 0), Point3(0, 0, 0.1f));
        c->update(0.05f);
      }
    }
    for (int i = 0; i < 4; i++)
      c->update(0.05f);
    bool empty;
    c->getParam(HUID_IS_EMPTY, &empty);
    c->setParam(HUID_BURST, &on);
    c->update(0.05f);
    delete c;
  });
  delete fx;
  return 0;
}
