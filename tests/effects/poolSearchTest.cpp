#include "fxTestUtil.h"
#include <fx/ost_flowPs2.h>
#include <fx/ost_lightningFx.h>
#include <fx/ost_trailFx.h>
#include <gameRes/ost_gameResFactories.h>
#include <string>

namespace
{
// A pooled class with every pool of POOL slots, its particles living long enough to keep the
// pool full (Leaves: so short that every update refills it).
struct PooledClass
{
  const char *name;
  std::vector<const char *> pools; // count fields of the parameter record
  FxRec params;
  bool spawnAmount = false; // fed by HUID_SPAWN instead of a rate
};

constexpr int POOL = 2000;

std::vector<PooledClass> pooled_classes()
{
  std::vector<PooledClass> v;
  auto add = [&](const char *n, std::vector<const char *> pools, FxRec p = FxRec(), bool amount = false) {
    v.push_back({n, pools, p, amount});
  };
  add("FlowPs", {"particleCount"}, FxRec().set("life", 100));
  add("FlowPs2", {"particleCount"}, FxRec().set("life", 100));
  add("EmitterFlowPs", {"emitterCount"}, FxRec().set("life", 100).set("subEffect", 0));
  FxRec rain;
  rain.rec("rain").set("fallHeight", 1000);
  add("RainPs", {"dropCount", "splashCount"}, rain);
  add("LeavesPs", {"leafCount"}, FxRec().set("life", 1e-30));
  add("TrailFlowFx", {"count"}, FxRec().set("life", 100).set("segments", 2));
  FxRec blood;
  blood.rec("drops").set("fallHeight", 1000);
  add("BloodPs", {"maxDrops", "maxSplashes"}, blood, true);
  add("Blood2Ps", {"maxDrops", "maxSplashes"}, blood, true);
  return v;
}
} // namespace

// Each birth resumes the free-slot search where the last one stopped: an update under a huge
// rate looks at each slot of its pools about once, however many particles it owes.
TEST(EffectPools, AHugeSpawnRateLooksAtEachSlotOncePerUpdate)
{
  register_common_fx_factories();
  // the element effect EmitterFlowPs carries (reference 0)
  FxRec subRec;
  subRec.rec("params").set("particleCount", 2).set("life", 0.3);
  std::vector<uint8_t> subBlob = write_fx_record(*find_fx_effect_schema("FlowPs2"), subRec);
  FlowPs2Effect sub;
  FxNoRefs none;
  ASSERT_TRUE(sub.loadParamsData((const char *)subBlob.data(), int(subBlob.size()), &none));
  for (const PooledClass &c : pooled_classes())
  {
    SCOPED_TRACE(c.name);
    FxRec r;
    r.rec("params") = c.params;
    for (const char *f : c.pools)
      r.rec("params").set(f, POOL);
    r.rec("emitter").set("radius", 1);
    std::vector<uint8_t> blob = write_fx_record(*find_fx_effect_schema(c.name), r);
    EffectFactory *f = find_effect_factory(effect_factory_list(), c.name);
    ASSERT_NE(f, nullptr);
    std::unique_ptr<EffectObject> fx(f->create());
    FxCountingRefs cb;
    cb.protos = {&sub};
    ASSERT_TRUE(fx->loadParamsData((const char *)blob.data(), int(blob.size()), &cb));
    const int slots = POOL * int(c.pools.size());
    float huge = 1e30f;
    fx->setParam(HUID_SPAWN_RATE, &huge);
    for (int step = 0; step < 3; step++)
    {
      uint64_t before = fx_pool_slots_visited;
      if (c.spawnAmount)
        fx->setParam(HUID_SPAWN, &huge);
      fx->update(0.05f);
      uint64_t visited = fx_pool_slots_visited - before;
      if (step == 0)
      {
        EXPECT_GE(visited, uint64_t(POOL)) << "the first update fills a pool through the search";
      }
      EXPECT_LE(visited, uint64_t(2 * slots + 8)) << "step " << step;
    }
  }
}

// The trail and arc effects take one birth a call: the calls between two updates resume the
// search too, and an update lets them start over at the slots it frees.
TEST(EffectPools, RequestsBetweenUpdatesLookAtEachSlotOnce)
{
  FxNoRefs cb;
  FxRec trailRec;
  trailRec.rec("params").set("maxTrails", POOL);
  std::vector<uint8_t> trailBlob = write_fx_record(*find_fx_effect_schema("TrailFx"), trailRec);
  TrailFxEffect trails;
  ASSERT_TRUE(trails.loadParamsData((const char *)trailBlob.data(), int(trailBlob.size()), &cb));
  FxRec arcRec;
  arcRec.rec("params").set("maxArcs", POOL).set("life", 0.5);
  std::vector<uint8_t> arcBlob = write_fx_record(*find_fx_effect_schema("LightningFx"), arcRec);
  LightningFxEffect arcs;
  ASSERT_TRUE(arcs.loadParamsData((const char *)arcBlob.data(), int(arcBlob.size()), &cb));
  // each birth looks at its slot, and the next search at it again on the way on
  auto expect_one_pass = [](uint64_t visited) {
    EXPECT_GE(visited, uint64_t(POOL));
    EXPECT_LE(visited, uint64_t(2 * POOL + 10));
  };
  for (int round = 0; round < 2; round++)
  {
    SCOPED_TRACE(round);
    uint64_t before = fx_pool_slots_visited;
    for (int i = 0; i < POOL + 10; i++)
    {
      int id = trails.getNewTrailId(Color4(1, 1, 1, 1), 0);
      EXPECT_EQ(id, i < POOL ? i : -1);
      if (id >= 0)
        trails.addTrailPoint(id, Point3(0, 0, 0), Point3(0, 0, 0), Point3(1, 0, 0));
    }
    expect_one_pass(fx_pool_slots_visited - before);
    before = fx_pool_slots_visited;
    for (int i = 0; i < POOL + 10; i++)
      arcs.spawnArcLine(Point3(0, 0, 0), Point3(0, 1, 1), Point3(0, 0, 2), 1, Color4(1, 1, 1, 1), 0);
    expect_one_pass(fx_pool_slots_visited - before);
    EXPECT_NE(arcs.slots[POOL - 1].live, 0);
    // every trail and arc runs out: the pools are free again
    trails.update(10);
    arcs.update(10);
    EXPECT_EQ(arcs.slots[0].live, 0);
  }
}
