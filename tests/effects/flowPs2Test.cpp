/*
 * Tests FlowPs2Effect, a fixed pool of particle slots loaded from a FlowPs2 blob. update births
 * particles into free slots, moves them and advances a turbulence clock. buildQuads writes one
 * FxParticle per slot up to the last live one, each with a sort key. getParam and setParam expose
 * the box, emptiness, spawn rate, pool size, wind and burst. flow2_rec fixes the seed at 99 so
 * births repeat exactly. Tests check liveCount beside the per-slot alive flags, since a burst can
 * make the two disagree.
 */
#include "fxTestUtil.h"
#include <fx/ost_flowPs2.h>
#include <math.h>

namespace
{
// This is the largest finite float. An empty box has minima of +FLOW2_BIG and maxima of
// -FLOW2_BIG, and a hidden quad gets -FLOW2_BIG as its sort key.
const float FLOW2_BIG = 3.4028235e38f;

FxRec flow2_rec(int count, float life)
{
  FxRec r;
  r.rec("params").set("particleCount", count).set("life", life).set("seed", 99);
  r.rec("emitter").set("geometry", 2).set("width", 1).set("height", 1).set("depth", 1);
  return r;
}

bool load_flow2(FlowPs2Effect &fx, const FxRec &r)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("FlowPs2"), r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

// Counts the alive flags directly, so the result can be compared with liveCount.
int flow2_alive(const FlowPs2Effect &fx)
{
  int n = 0;
  for (const FlowParticle2 &p : fx.particles)
    n += p.alive;
  return n;
}

// HUID_BBOX writes mins into box[0..2] and maxes into box[3..5] and returns nullptr. With no live
// particle the box stays inverted at ±FLOW2_BIG.
void expect_empty_box(FlowPs2Effect &fx)
{
  float box[6] = {};
  EXPECT_EQ(fx.getParam(HUID_BBOX, box), nullptr);
  for (int k = 0; k < 3; k++)
  {
    EXPECT_EQ(box[k], FLOW2_BIG);
    EXPECT_EQ(box[k + 3], -FLOW2_BIG);
  }
}

// The sort key is the dot product of this row's first three entries with the position, plus the
// fourth. With {0, 0, 1, 0} the key is the z coordinate.
const float FLOW2_M2[4] = {0, 0, 1, 0};
} // namespace

TEST(FlowPs2, BlobLayoutVersionsAndTruncation)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("FlowPs2"), flow2_rec(4, 1));
  EXPECT_EQ(b.size(), 4u + 228u + 28u);
  for (size_t n = 0; n < b.size(); n++)
  {
    FlowPs2Effect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  const struct
  {
    const char *rec;
    int expected;
    const char *loader;
  } cases[] = {{"color", 3, "FlowPsColor2::load"}, {"size", 1, "FlowPsSize2::load"}};
  for (const auto &c : cases)
  {
    FxRec r = flow2_rec(4, 1);
    // Only the nested record's version is broken, so the outer params record still matches.
    r.rec("params").rec(c.rec).version = 7;
    EXPECT_FX_FATAL(
      {
        FlowPs2Effect f;
        load_flow2(f, r);
      },
      std::string("unsupported version 7 \\(expected ") + std::to_string(c.expected) +
        "\\)\nin prog/commonFx/commonFxGame/FlowPs2_decl.cpp:[0-9]+, " + c.loader);
  }
  FxRec r = flow2_rec(4, 1);
  // The params record expects version 4, and 3 must be fatal.
  r.rec("params").version = 3;
  EXPECT_FX_FATAL(
    {
      FlowPs2Effect f;
      load_flow2(f, r);
    },
    "unsupported version 3 \\(expected 4\\)\nin prog/commonFx/commonFxGame/FlowPs2_decl.cpp:[0-9]+, FlowPsParams2::load");
}

TEST(FlowPs2, WithNoLiveParticleTheBoxIsEmpty)
{
  FlowPs2Effect fx;
  // A freshly constructed effect, before any load, also reports the empty box.
  expect_empty_box(fx);
  ASSERT_TRUE(load_flow2(fx, flow2_rec(8, 0.25f)));
  fx.update(0.1f);
  float box[6];
  fx.getParam(HUID_BBOX, box);
  // After 0.1 s the box is non-inverted and lies within the unit emitter box centred on the
  // origin.
  EXPECT_LE(box[0], box[3]);
  EXPECT_GE(box[0], -0.5f);
  EXPECT_LE(box[3], 0.5f);
  // nothing more is born; every particle dies
  float zero = 0;
  // A spawn rate of 0 stops births. With a life of 0.25, ten steps of 0.1 s outlast every
  // particle.
  fx.setParam(HUID_SPAWN_RATE, &zero);
  for (int i = 0; i < 10; i++)
    fx.update(0.1f);
  EXPECT_EQ(flow2_alive(fx), 0);
  EXPECT_EQ(fx.liveCount, 0);
  expect_empty_box(fx);
  bool empty = false;
  EXPECT_EQ(fx.getParam(HUID_IS_EMPTY, &empty), &empty);
  EXPECT_TRUE(empty);
}

TEST(FlowPs2, BurstAfterBurstCountsAbovePoolAndVisitsWholePool)
{
  FxRec r = flow2_rec(6, 10);
  r.rec("params").set("burstMode", 1);
  FlowPs2Effect fx;
  ASSERT_TRUE(load_flow2(fx, r));
  // The first update bursts and fills all 6 slots.
  fx.update(0.01f);
  EXPECT_EQ(fx.liveCount, 6);
  bool on = true;
  fx.setParam(HUID_BURST, &on);
  // The burst switch clears every alive flag but leaves liveCount at 6.
  EXPECT_EQ(flow2_alive(fx), 0);
  EXPECT_EQ(fx.liveCount, 6);
  fx.update(0.01f);
  // The next burst adds 6 more, so liveCount reaches 12, twice the pool size. buildQuads still
  // returns only the 6 slots.
  EXPECT_EQ(fx.liveCount, 12);
  EXPECT_EQ(flow2_alive(fx), 6);
  EXPECT_EQ(fx.buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, -5), FLOW2_M2), 6);
  for (const FlowParticle2 &p : fx.particles)
    EXPECT_NEAR(p.life, 10 - 0.01f, 1e-4f); // every slot was updated
}

TEST(FlowPs2, OnlyTheLastSlotLiveIsDrawn)
{
  FlowPs2Effect fx;
  ASSERT_TRUE(load_flow2(fx, flow2_rec(5, 1)));
  // Only the last slot is made live, while liveCount says 1.
  FlowParticle2 &p = fx.particles[4];
  p.alive = true;
  p.life = p.totalLife = 1;
  p.color = Color4(1, 1, 1, 1);
  fx.liveCount = 1;
  int count = fx.buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, -5), FLOW2_M2);
  // buildQuads returns the count of slots through the last live one (5), not liveCount. Every free
  // slot before it gets the hiding key.
  EXPECT_EQ(count, 5);
  EXPECT_EQ(fx.quads[4].sortKey, 1.f);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(fx.quads[i].sortKey, -FLOW2_BIG);
}

TEST(FlowPs2, SortedRecordsPastTheLastLiveSlotAreHidden)
{
  FxRec r = flow2_rec(6, 10);
  // Sorted mode is on, and all six slots are made live by hand.
  r.rec("params").set("sorted", 1);
  FlowPs2Effect fx;
  ASSERT_TRUE(load_flow2(fx, r));
  for (int i = 0; i < 6; i++)
  {
    fx.particles[i].alive = true;
    fx.particles[i].life = fx.particles[i].totalLife = 1;
    fx.particles[i].color = Color4(1, 1, 1, 1);
  }
  fx.liveCount = 6;
  const float m2[4] = {0, 0, 1, 10};
  EXPECT_EQ(fx.buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, -5), m2), 6);
  for (int i = 0; i < 6; i++)
    EXPECT_GT(fx.quads[i].sortKey, 0.f);
  // the last four die: their stale records must not draw
  for (int i = 2; i < 6; i++)
    fx.particles[i].alive = false;
  fx.liveCount = 2;
  // With slots 2 to 5 dead, only two records are returned, and the later ones must carry the
  // hiding key.
  EXPECT_EQ(fx.buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, -5), m2), 2);
  for (int i = 2; i < 6; i++)
    EXPECT_EQ(fx.quads[i].sortKey, -FLOW2_BIG) << i;
}

TEST(FlowPs2, CloudFramesWeighAlphaByViewPitch)
{
  const struct
  {
    Point3 forward;
    uint32_t alphaEven, alphaOdd; // slot 0 uses frame 1, slot 1 frame 0
  } cases[] = {
    {Point3(0, -1, 0), 255, 0},
    {Point3(0, 0, 1), 0, 255},
  };
  for (const auto &c : cases)
  {
    FxRec r = flow2_rec(2, 1);
    // The alpha curve goes from 1 to 0 across the cloud frames, so each slot's alpha shows which
    // frame it used.
    r.rec("params").rec("color").set("alpha0", 1).set("alpha1", 0);
    FlowPs2Effect fx;
    ASSERT_TRUE(load_flow2(fx, r));
    bool on = true;
    // Cloud mode is switched on through HUID_CLOU.
    fx.setParam(HUID_CLOU, &on);
    for (int i = 0; i < 2; i++)
    {
      fx.particles[i].alive = true;
      fx.particles[i].life = fx.particles[i].totalLife = 1;
      fx.particles[i].color = Color4(1, 1, 1, 1);
    }
    fx.liveCount = 2;
    fx.buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), c.forward, Point3(0, 0, -5), FLOW2_M2);
    // Looking straight down, the even slot is fully opaque and the odd slot clear. Looking level,
    // the reverse holds.
    EXPECT_EQ(fx.quads[0].color >> 24, c.alphaEven) << c.forward.y;
    EXPECT_EQ(fx.quads[1].color >> 24, c.alphaOdd) << c.forward.y;
  }
}

TEST(FlowPs2, TurbulenceTouchesOneFiftiethPerUpdateAndZeroLeavesNoiseAlone)
{
  for (float turb : {0.f, 2.f})
  {
    FxRec r = flow2_rec(100, 100);
    // Burst mode with 100 slots in a 10-unit box. Turbulence is either 0 or 2.
    r.rec("params").set("turbulence", turb).set("noiseSpeed", 1).set("noiseScale", 0.37).set("burstMode", 1);
    r.rec("emitter").set("width", 10).set("height", 10).set("depth", 10);
    FlowPs2Effect fx;
    ASSERT_TRUE(load_flow2(fx, r));
    fx.update(0.f); // the burst fills the pool; nothing moves
    std::vector<FlowParticle2> before(fx.particles.data, fx.particles.data + 100);
    // Records the slice before the update, so the test can tell which pair of particles the noise
    // should touch.
    int slice = fx.noiseSlice;
    fx.update(0.1f);
    if (turb == 0)
    {
      // Zero turbulence leaves both the clock and the slice untouched.
      EXPECT_EQ(fx.noiseTime, 0.f);
      EXPECT_EQ(fx.noiseSlice, 0);
      continue;
    }
    // The clock advances by noiseSpeed × dt, here 1 × 0.1.
    EXPECT_FLOAT_EQ(fx.noiseTime, 0.1f);
    EXPECT_EQ(fx.noiseSlice, slice + 1);
    for (int i = 0; i < 100; i++)
    {
      Point3 v = before[i].velocity; // no drag or gravity: only the noise changes velocity
      bool changed = fx.particles[i].velocity.x != v.x || fx.particles[i].velocity.y != v.y ||
                     fx.particles[i].velocity.z != v.z;
      // Each slice covers particles 2·slice and 2·slice+1. So 100 particles take 50 updates to
      // visit, one fiftieth per update.
      if (i / 2 == slice)
      {
        EXPECT_TRUE(changed) << i;
      }
      else
        EXPECT_FALSE(changed) << i;
    }
  }
}

TEST(FlowPs2, PoolSizeKeepsTheSpawnRate)
{
  FlowPs2Effect fx;
  // Ten slots living 2 s give a spawn rate of 10 / 2 = 5 a second.
  ASSERT_TRUE(load_flow2(fx, flow2_rec(10, 2)));
  fx.update(0.5f);
  EXPECT_GT(fx.liveCount, 0);
  int n = 40;
  // Resizing to 40 resizes particles and quads, resets liveCount and keeps the rate at 5, not 40 /
  // 2.
  fx.setParam(HUID_POOL_SIZE, &n);
  EXPECT_EQ(fx.particles.size(), 40);
  EXPECT_EQ(fx.quads.size(), 40);
  EXPECT_EQ(fx.liveCount, 0);
  EXPECT_EQ(fx.spawnRate, 5.f);
  float rate = 0;
  EXPECT_EQ(fx.getParam(HUID_SPAWN_RATE, &rate), &rate);
  EXPECT_EQ(rate, 5.f);
  // A null out pointer answers nullptr.
  EXPECT_EQ(fx.getParam(HUID_SPAWN_RATE, nullptr), nullptr);
  n = -3;
  // A negative size empties the pool.
  fx.setParam(HUID_POOL_SIZE, &n);
  EXPECT_EQ(fx.particles.size(), 0);
}

TEST(FlowPs2, BirthColourMixesTheTwoBaseColours)
{
  FxRec r = flow2_rec(32, 10);
  // Read as ARGB, the first colour is opaque black and the second transparent with red FF and
  // green 80. Each channel is therefore a mix by colorMix, for example g = u × 128 / 255.
  r.rec("params").rec("color").set("baseColor", double(0xFF000000u)).set("baseColor2", double(0x00FF8000u));
  FlowPs2Effect fx;
  ASSERT_TRUE(load_flow2(fx, r));
  fx.update(1.f);
  int n = 0;
  for (const FlowParticle2 &p : fx.particles)
    if (p.alive)
    {
      float u = p.colorMix;
      EXPECT_NEAR(p.color.r, u, 1e-6f);
      EXPECT_NEAR(p.color.g, u * 128 / 255.f, 1e-6f);
      EXPECT_EQ(p.color.b, 0.f);
      EXPECT_NEAR(p.color.a, 1 - u, 1e-6f);
      n++;
    }
  // 32 slots over 10 s is 3.2 births a second, so a 1 s update gives 3 births.
  EXPECT_EQ(n, 3);
}

TEST(FlowPs2, WindIsExpressedInTheTransformAtTheTimeOfTheCall)
{
  FxRec r = flow2_rec(4, 10);
  r.rec("params").set("windScale", 0.5).set("burstMode", 1);
  r.rec("emitter").set("width", 0).set("height", 0).set("depth", 0);
  FlowPs2Effect fx;
  ASSERT_TRUE(load_flow2(fx, r));
  TMatrix tm;
  tm.identity();
  // Local x has twice the world length, so a world wind of 4 along x is 2 in local units.
  tm.m[0][0] = 2; // local x is twice as long
  fx.setParam(HUID_TM, &tm);
  Point3 wind(4, 0, 0);
  fx.setParam(HUID_WIND, &wind);
  EXPECT_FLOAT_EQ(fx.windLocal.x, 2.f);
  tm.identity();
  fx.setParam(HUID_TM, &tm);
  // Changing the transform afterwards does not redo the conversion; windLocal keeps the value
  // taken when the wind was set.
  EXPECT_FLOAT_EQ(fx.windLocal.x, 2.f);
  fx.update(1.f);
  for (const FlowParticle2 &p : fx.particles)
    EXPECT_FLOAT_EQ(p.position.x, 1.f); // wind · windScale · dt
}

TEST(FlowPs2, GoldenBirthFromAFixedSeed)
{
  FxRec r = flow2_rec(4, 2);
  r.rec("params").set("randomSpeed", 3).set("lifeSpread", 0.5).set("rotationRange", 1).set("spinSpeed", 1);
  r.rec("params").rec("color").set("baseColor", double(0xFF0000FFu)).set("baseColor2", double(0x00FF0000u));
  FlowPs2Effect fx;
  ASSERT_TRUE(load_flow2(fx, r));
  // Four slots living 2 s give 2 births a second, so 0.5 s gives one birth.
  fx.update(0.5f); // one birth
  ASSERT_EQ(fx.liveCount, 1);
  const FlowParticle2 &p = fx.particles[0];
  // These values come from seed 99. Any change in the order or number of random draws at birth
  // changes them.
  const float expect[] = {-0.365658343f, -0.97288841f, 1.59867024f, -1.10070145f, -1.33231246f, 2.4522233f,
    1.53356934f, 2.89318371f, 4.56781149f, 0.f, 0.636108398f};
  const float got[] = {p.position.x, p.position.y, p.position.z, p.velocity.x, p.velocity.y, p.velocity.z, p.life,
    p.angle, p.spin, p.phase, p.colorMix};
  for (int i = 0; i < 11; i++)
    EXPECT_FLOAT_EQ(got[i], expect[i]) << i;
  // the birth colour is the same mix of the two base colours
  EXPECT_FLOAT_EQ(p.color.b, 1 - p.colorMix);
  EXPECT_FLOAT_EQ(p.color.r, p.colorMix);
  EXPECT_FLOAT_EQ(p.color.a, 1 - p.colorMix);
}

// The turbulence clock stays in (0, 1000] in one step, whatever the speed: a value so large that
// subtracting 1000 no longer changes it, and infinity, must not hang the update.
TEST(FlowPs2, TurbulenceClockWrapsForAnySpeed)
{
  const struct
  {
    float speed, dt, clock;
  } cases[] = {{1, 0.1f, 0.1f}, {10000, 0.25f, 500}, {10000, 0.5f, 1000}, {1e30f, 1, -1}, {INFINITY, 1, 0}};
  for (const auto &c : cases)
  {
    FxRec r = flow2_rec(10, 10);
    r.rec("params").set("turbulence", 1).set("noiseSpeed", c.speed).set("noiseScale", 0.37);
    FlowPs2Effect fx;
    ASSERT_TRUE(load_flow2(fx, r));
    fx.update(c.dt);
    EXPECT_TRUE(fx.noiseTime >= 0 && fx.noiseTime <= 1000) << c.speed;
    if (c.clock >= 0)
    {
      EXPECT_FLOAT_EQ(fx.noiseTime, c.clock) << c.speed;
    }
  }
}
