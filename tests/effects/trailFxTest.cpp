/*
 * Tests two trail effects: TrailFxEffect, whose fixed slots are reserved by id, fed points and
 * drawn as quad strips, and TrailFlowFxEffect, whose particles each carry a trail and drop points
 * as they move. Each effect is built by writing a params record through its schema and loading the
 * bytes with loadParamsData, so parsing and refusal are tested along with behaviour. Rendering
 * goes through TrailRecordingSink, which keeps each run's quad count and every vertex, so the
 * tests can check vertex layout and batching.
 */
#include "fxTestUtil.h"
#include <fx/ost_trailFx.h>
#include <math.h>

namespace
{
// Records the runs a trail effect reserves and the quads written into them.
struct TrailRecordingSink final : public TrailQuadSink
{
  // Quad count of each reserve call, in call order; tests compare it with the expected batch
  // sizes.
  std::vector<int> runs;
  // Vertices of every reserved run back to back, four per quad.
  std::vector<FxVertex> verts;
  int flushes = 0;
  // Grows verts by four vertices per quad and returns the new tail; the pointer is valid only
  // until the next reserve, because resize may move the buffer.
  FxVertex *reserve(int quads) override
  {
    runs.push_back(quads);
    size_t at = verts.size();
    verts.resize(at + size_t(quads) * 4);
    return verts.data() + at;
  }
  // Counted so tests can check how many flushes separate the runs.
  void flush() override { flushes++; }
};

// Wraps params as the params sub-record, serializes it with the TrailFx schema and loads it with
// FxNoRefs; returns null whenever loadParamsData refuses the bytes.
std::unique_ptr<TrailFxEffect> trail_fx_load(const FxRec &params)
{
  FxRec r;
  r.rec("params") = params;
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("TrailFx"), r);
  FxNoRefs cb;
  std::unique_ptr<TrailFxEffect> fx(new TrailFxEffect);
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    return nullptr;
  return fx;
}

std::unique_ptr<TrailFlowFxEffect> trail_flow_load(const FxRec &params)
{
  FxRec r;
  r.rec("params") = params;
  r.rec("emitter").set("radius", 0);
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("TrailFlowFx"), r);
  FxNoRefs cb;
  std::unique_ptr<TrailFlowFxEffect> fx(new TrailFlowFxEffect);
  if (!fx->loadParamsData((const char *)b.data(), int(b.size()), &cb))
    return nullptr;
  return fx;
}

// A particle counts as live only while its trail holds a point, so one whose trail has faded
// counts as dead.
int trail_flow_live(const TrailFlowFxEffect &fx)
{
  int n = 0;
  for (const TrailFlowParticle &p : fx.particles)
    n += p.trail.count > 0;
  return n;
}

// getParam must return the same pointer it was given, which shows the flag was written into the
// local.
bool trail_flow_empty(TrailFlowFxEffect &fx)
{
  bool empty = false;
  EXPECT_EQ(fx.getParam(HUID_IS_EMPTY, &empty), &empty);
  return empty;
}
} // namespace

TEST(TrailFx, BlobLoadsAndRefuses)
{
  // maxTrails 3 and segments 5 give three free slots whose trails hold 6 points each, one more
  // than the segment count.
  auto fx = trail_fx_load(FxRec().set("maxTrails", 3).set("segments", 5));
  ASSERT_TRUE(fx);
  ASSERT_EQ(fx->slots.size(), 3);
  for (const TrailSlot &s : fx->slots)
  {
    EXPECT_EQ(s.trail.capacity, 6);
    EXPECT_FALSE(s.inUse);
  }
  // Refused: a negative slot count, and 1 << 20 slots of 100 segments each.
  EXPECT_FALSE(trail_fx_load(FxRec().set("maxTrails", -1)));
  EXPECT_FALSE(trail_fx_load(FxRec().set("maxTrails", 1 << 20).set("segments", 100)));
  // A default record cut 4 bytes short must fail and leave no slots allocated.
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("TrailFx"), FxRec());
  TrailFxEffect cut;
  FxNoRefs cb;
  EXPECT_FALSE(cut.loadParamsData((const char *)b.data(), int(b.size()) - 4, &cb));
  EXPECT_EQ(cut.slots.size(), 0);
  // The class ids place a trail effect under the effect class but not under the particle effect
  // class.
  EXPECT_TRUE(cut.isSubOf(TRAIL_EFFECT_CLASS_ID));
  EXPECT_TRUE(cut.isSubOf(EFFECT_CLASS_ID));
  EXPECT_FALSE(cut.isSubOf(PARTICLE_EFFECT_CLASS_ID));
}

TEST(TrailFx, BadVersionIsFatal)
{
  FxRec r;
  // A params record written with version 3 where 4 is expected ends in a fatal error naming the
  // params loader, not a false return.
  r.rec("params").version = 3;
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("TrailFx"), r);
  EXPECT_FX_FATAL(
    {
      TrailFxEffect fx;
      FxNoRefs cb;
      fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
    },
    "unsupported version 3 \\(expected 4\\)\nin prog/commonFx/commonFxGame/TrailFx_decl.cpp:[0-9]+, TrailFxParams::load\\(\\)");
}

// Slots: free → reserved → fed → fading → free.
TEST(TrailFx, SlotLifecycle)
{
  // segments 4 with frames 4: frame 1 of 4 spans 1/4 to 2/4 across the texture, as the across0 and
  // across1 checks show.
  auto fx = trail_fx_load(FxRec().set("maxTrails", 2).set("segments", 4).set("trailTime", 1).set("frames", 4));
  ASSERT_TRUE(fx);
  // Ids are handed out lowest free slot first; once both slots are reserved, the next call gets
  // -1.
  EXPECT_EQ(fx->getNewTrailId(Color4(1, 0.5f, 0, 1), 1), 0);
  EXPECT_EQ(fx->getNewTrailId(Color4(1, 1, 1, 1), 0), 1);
  EXPECT_EQ(fx->getNewTrailId(Color4(1, 1, 1, 1), 0), -1) << "every slot in use";
  EXPECT_FLOAT_EQ(fx->slots[0].across0, 0.25f);
  EXPECT_FLOAT_EQ(fx->slots[0].across1, 0.5f);

  // Out-of-range ids must be ignored without touching any slot.
  for (int bad : {-1, 2})
    fx->addTrailPoint(bad, Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 0));
  EXPECT_EQ(fx->slots[0].trail.count + fx->slots[1].trail.count, 0) << "ids -1 and maxTrails are ignored";

  // The point ages 0.5 s and then 1.1 s; past trailTime 1 it is dropped, and the emptied slot is
  // freed.
  fx->addTrailPoint(0, Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 1));
  fx->update(0.5f);
  EXPECT_TRUE(fx->slots[0].inUse);
  fx->update(0.6f); // the point is older than the trail time
  EXPECT_EQ(fx->slots[0].trail.count, 0);
  EXPECT_FALSE(fx->slots[0].inUse);
  EXPECT_TRUE(fx->slots[1].inUse) << "a reserved slot without points stays reserved";
  EXPECT_EQ(fx->getNewTrailId(Color4(1, 1, 1, 1), 0), 0) << "free again at the next call";
}

TEST(TrailFx, AlphaByteFollowsTheShaderKind)
{
  // Each case gives a shader kind, additiveAlpha, input alpha and expected byte. For kinds 0 to 2,
  // alpha is scaled by additiveAlpha / 4 and clamped: 1 · 2 / 4 gives 128, 1 · 8 / 4 clamps to
  // 255, and -1 clamps to 0. Kind 3 keeps alpha 1 as 255.
  struct Case
  {
    int shader;
    float additive, alpha;
    int expect;
  } cases[] = {
    {0, 4, 0.5f, 128}, {1, 4, 0.5f, 128}, {2, 2, 1, 128}, {1, 8, 1, 255}, {3, 2, 1, 255}, {0, 1, -1, 0},
  };
  for (const Case &c : cases)
  {
    FxRec p;
    p.set("maxTrails", 1).set("additiveAlpha", c.additive).rec("shader").set("shader", c.shader);
    auto fx = trail_fx_load(p);
    ASSERT_TRUE(fx);
    ASSERT_EQ(fx->getNewTrailId(Color4(1, 1, 1, c.alpha), 0), 0);
    EXPECT_EQ(fx->slots[0].alpha, c.expect) << c.shader << " " << c.additive;
  }
}

TEST(TrailFx, PointsMoveWithTheirVelocity)
{
  // Velocity (0, 1, 0) over four 0.25 s steps lifts y from 2 to 3, while x and z stay exact.
  auto fx = trail_fx_load(FxRec().set("maxTrails", 1).set("trailTime", 5));
  ASSERT_TRUE(fx);
  ASSERT_EQ(fx->getNewTrailId(Color4(1, 1, 1, 1), 0), 0);
  fx->addTrailPoint(0, Point3(1, 2, 3), Point3(0, 1, 0), Point3(0, 0, 1));
  for (int i = 0; i < 4; i++)
    fx->update(0.25f);
  const TrailPoint &p = fx->slots[0].trail.at(0);
  EXPECT_NEAR(p.pos.y, 3.f, 1e-5f) << "rises 1 unit per second";
  EXPECT_EQ(p.pos.x, 1.f);
  EXPECT_EQ(p.pos.z, 3.f);
}

// One point draws nothing; two draw one quad between their edge pairs, in the slot's colour.
TEST(TrailFx, TwoPointsDrawOneQuad)
{
  FxRec p;
  p.set("maxTrails", 1).set("segments", 2).set("trailTime", 2).set("texRepeat", 1); // no samples between
  auto fx = trail_fx_load(p);
  ASSERT_TRUE(fx);
  // A single point renders no run and counts as zero quads.
  ASSERT_EQ(fx->getNewTrailId(Color4(1, 0.5f, 0, 1), 0), 0);
  fx->addTrailPoint(0, Point3(0, 0, 0), Point3(0, 0, 0), Point3(0, 0, 1));
  TrailRecordingSink none;
  fx->renderTo(none);
  EXPECT_TRUE(none.runs.empty());
  EXPECT_EQ(fx->quadCount(), 0);

  fx->update(1);
  fx->addTrailPoint(0, Point3(2, 0, 0), Point3(0, 0, 0), Point3(0, 0, 1));
  TrailRecordingSink sink;
  fx->renderTo(sink);
  ASSERT_EQ(sink.runs, std::vector<int>{1});
  const FxVertex *v = sink.verts.data();
  // the newest pair (x 2), then the older pair's plus and minus edges
  EXPECT_EQ(v[0].pos.x, 2.f);
  // Each edge pair sits at the point ± the third addTrailPoint vector (0, 0, 1); the newest pair
  // lists its minus edge first and the older pair its plus edge first.
  EXPECT_EQ(v[0].pos.z, -1.f);
  EXPECT_EQ(v[1].pos.z, 1.f);
  EXPECT_EQ(v[2].pos.x, 0.f);
  EXPECT_EQ(v[2].pos.z, 1.f);
  EXPECT_EQ(v[3].pos.z, -1.f);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(v[i].color, 0xFFFF8000u);
  EXPECT_FLOAT_EQ(v[0].tc.x, 0.f) << "the newest point starts the texture";
  EXPECT_FLOAT_EQ(v[2].tc.x, 1.f) << "the oldest ends it (age over the span)";
  // tc.y is 1 on the minus edge and 0 on the plus edge.
  EXPECT_EQ(v[0].tc.y, 1.f);
  EXPECT_EQ(v[1].tc.y, 0.f);
}

TEST(TrailFx, QuadsGoInRunsOfAThousand)
{
  // spacing 1: one sample a second, 1001 points (1000 quads) held before they age out
  auto fx = trail_fx_load(FxRec().set("maxTrails", 3).set("segments", 1001).set("trailTime", 1000));
  ASSERT_TRUE(fx);
  // Slots are reserved in order 0, 1, 2. Slots 0 and 1 get 1001 points (1000 quads each), and slot
  // 2 gets 501 points from i = 500 on (500 quads), which makes 2500.
  for (int s = 0; s < 3; s++)
    ASSERT_EQ(fx->getNewTrailId(Color4(1, 1, 1, 1), 0), s);
  for (int i = 0; i <= 1000; i++)
  {
    fx->addTrailPoint(0, Point3(float(i), 0, 0), Point3(0, 0, 0), Point3(0, 0, 1));
    fx->addTrailPoint(1, Point3(float(i), 1, 0), Point3(0, 0, 0), Point3(0, 0, 1));
    if (i >= 500)
      fx->addTrailPoint(2, Point3(float(i), 2, 0), Point3(0, 0, 0), Point3(0, 0, 1));
    if (i < 1000)
      fx->update(1);
  }
  ASSERT_EQ(fx->quadCount(), 2500);
  TrailRecordingSink sink;
  fx->renderTo(sink);
  // The 2500 quads leave in runs of 1000, 1000 and 500, with two flushes between them.
  EXPECT_EQ(sink.runs, (std::vector<int>{1000, 1000, 500}));
  EXPECT_EQ(sink.flushes, 2);
}

TEST(TrailFx, CloneCopiesTheTrails)
{
  auto fx = trail_fx_load(FxRec().set("maxTrails", 1));
  ASSERT_TRUE(fx);
  fx->getNewTrailId(Color4(1, 1, 1, 1), 0);
  fx->addTrailPoint(0, Point3(1, 0, 0), Point3(0, 0, 0), Point3(0, 0, 1));
  // The clone must hold its own point buffer and keep updating after the source is destroyed.
  std::unique_ptr<EffectObject> c(fx->clone());
  TrailFxEffect &t = static_cast<TrailFxEffect &>(*c);
  ASSERT_EQ(t.slots[0].trail.count, 1);
  EXPECT_NE(t.slots[0].trail.points, fx->slots[0].trail.points);
  fx.reset();
  t.update(0.1f);
  EXPECT_EQ(t.slots[0].trail.at(0).pos.x, 1.f);
}

TEST(TrailFlowFx, EmissionStopsWhenEverySlotHoldsPoints)
{
  auto fx = trail_flow_load(FxRec().set("count", 2).set("life", 10).set("trailTime", 1));
  ASSERT_TRUE(fx);
  // With two particle slots, asking for 100 emissions only fills both, and the accumulator stays
  // at most 1 instead of banking the surplus.
  fx->emitParticles(fx->emitter, 100);
  EXPECT_EQ(trail_flow_live(*fx), 2);
  EXPECT_LE(fx->accumulator, 1.f);
  fx->emitParticles(fx->emitter, 5);
  EXPECT_LE(fx->accumulator, 1.f);
  // A null emitter or a negative amount must change nothing.
  fx->emitParticles(nullptr, 5);
  fx->emitParticles(fx->emitter, -1);
  EXPECT_EQ(trail_flow_live(*fx), 2);
}

TEST(TrailFlowFx, ZeroLifeEmitsOnlyThroughSpawns)
{
  // life 0 makes spawnRate 0, so update alone never emits; spawnParticles still starts a trail.
  auto fx = trail_flow_load(FxRec().set("count", 3).set("life", 0).set("trailTime", 1));
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->spawnRate, 0.f);
  for (int i = 0; i < 10; i++)
    fx->update(0.1f);
  EXPECT_EQ(trail_flow_live(*fx), 0);
  fx->spawnParticles(fx->emitter, 1);
  EXPECT_EQ(trail_flow_live(*fx), 1);
}

TEST(TrailFlowFx, SpawnRateFromCountTrailTimeAndLife)
{
  auto fx = trail_flow_load(FxRec().set("count", 6).set("life", 2).set("trailTime", 1));
  ASSERT_TRUE(fx);
  // The rate is count / (trailTime + life): 6 / (1 + 2) = 2, and with life 5 it is 6 / 6 = 1.
  EXPECT_FLOAT_EQ(fx->spawnRate, 2.f);
  float life = 5;
  fx->setParam(HUID_GUI_PARAM, &life);
  EXPECT_FLOAT_EQ(fx->spawnRate, 1.f);
  life = 0.5f; // 6 / 1.5 = 4, held at the maximum rate 2
  fx->setParam(HUID_GUI_PARAM, &life);
  EXPECT_FLOAT_EQ(fx->spawnRate, 2.f);
  float k = 0.25f;
  // HUID_SPAWN_RATE scales the capped rate: 2 · 0.25 = 0.5, not 4 · 0.25.
  fx->setParam(HUID_SPAWN_RATE, &k);
  EXPECT_FLOAT_EQ(fx->spawnRate, 0.5f);
  life = 0;
  fx->setParam(HUID_GUI_PARAM, &life);
  EXPECT_EQ(fx->spawnRate, 0.f);
}

TEST(TrailFlowFx, BurstSpawnsEverySlotOnceUntilRearmed)
{
  FxRec p;
  // A burst with life 0: the first update spawns every slot once, and each drops a single point
  // that fades after trailTime 0.5.
  p.set("count", 3).set("life", 0).set("trailTime", 0.5).set("burst", 1);
  auto fx = trail_flow_load(p);
  ASSERT_TRUE(fx);
  fx->update(0.01f);
  EXPECT_EQ(trail_flow_live(*fx), 3);
  for (int i = 0; i < 100; i++)
    fx->update(0.01f);
  EXPECT_EQ(trail_flow_live(*fx), 0) << "no second burst";
  // The flag still reads true, yet only setting HUID_BURST again re-arms a second burst.
  EXPECT_EQ(*(bool *)fx->getParam(HUID_BURST, nullptr), true);
  bool on = true;
  fx->setParam(HUID_BURST, &on);
  fx->update(0.01f);
  EXPECT_EQ(trail_flow_live(*fx), 3);
}

TEST(TrailFlowFx, EmptyOnlyWhenEveryTrailHasFaded)
{
  // Particles of life 0.2 stop dropping points early, but the effect reports empty only once every
  // point is older than trailTime 1.
  auto fx = trail_flow_load(FxRec().set("count", 2).set("life", 0.2).set("trailTime", 1));
  ASSERT_TRUE(fx);
  EXPECT_TRUE(trail_flow_empty(*fx));
  float zero = 0;
  fx->spawnParticles(fx->emitter, 2);
  // A zero rate keeps new particles from refilling the slots while the trails fade.
  fx->setParam(HUID_SPAWN_RATE, &zero);
  EXPECT_FALSE(trail_flow_empty(*fx));
  for (int i = 0; i < 5; i++)
    fx->update(0.1f);
  EXPECT_LE(fx->particles[0].life, 0.f) << "the particles stopped dropping points";
  EXPECT_FALSE(trail_flow_empty(*fx)) << "their trails still show";
  for (int i = 0; i < 12; i++)
    fx->update(0.1f);
  EXPECT_TRUE(trail_flow_empty(*fx));
}

// A burst particle of life 0 drops one point with velocity offset; drag 1 over dt 2 stops it
// before gravity pulls (velocity 0, then -gravity·dt), after it moved with its old velocity.
TEST(TrailFlowFx, DragStopsBeforeGravity)
{
  FxRec p;
  p.set("count", 1).set("life", 0).set("trailTime", 5).set("burst", 1).set("drag", 1).set("gravity", 10).set(
    "offset.y", 5);
  auto fx = trail_flow_load(p);
  ASSERT_TRUE(fx);
  // Over dt 2, offset.y 5 moves the point 5 · 2 = 10 up; drag 1 · 2 then zeroes the velocity, and
  // gravity 10 · 2 leaves vec1.y at -20.
  fx->update(2);
  const TrailFlowParticle &q = fx->particles[0];
  ASSERT_EQ(q.trail.count, 1);
  Point3 pos, n, e;
  fx->emitter->getEmitPoint(pos, n, e, q.u, q.v, q.w);
  const TrailPoint &pt = q.trail.at(0);
  EXPECT_NEAR(pt.pos.y, pos.y + 10, 1e-5f);
  EXPECT_EQ(pt.vec1.x, 0.f);
  EXPECT_FLOAT_EQ(pt.vec1.y, -20.f);

  p.set("drag", 0).set("gravity", 10).set("offset.y", 10);
  auto drifting = trail_flow_load(p);
  ASSERT_TRUE(drifting);
  drifting->update(0.5f); // spawn, then y += 10·0.5, v = 10 − 5
  drifting->update(0.5f); // y += 5·0.5, v = 0
  const TrailFlowParticle &f = drifting->particles[0];
  drifting->emitter->getEmitPoint(pos, n, e, f.u, f.v, f.w);
  EXPECT_NEAR(f.trail.at(0).pos.y, pos.y + 7.5f, 1e-5f);
  EXPECT_NEAR(f.trail.at(0).vec1.y, 0.f, 1e-5f);
}

TEST(TrailFlowFx, OnePointDrawsNothingTwoDrawAStrip)
{
  // Flow trails draw like TrailFx: one point gives no run, and two give a single one-quad run.
  auto fx = trail_flow_load(FxRec().set("count", 1).set("life", 0).set("trailTime", 2).set("burst", 1));
  ASSERT_TRUE(fx);
  fx->update(0.01f);
  ASSERT_EQ(fx->particles[0].trail.count, 1);
  TrailRecordingSink one;
  fx->renderTo(one, Point3(0, 0, -10));
  EXPECT_TRUE(one.runs.empty());
  fx->particles[0].life = 1; // keeps dropping points
  fx->update(0.5f);
  ASSERT_EQ(fx->particles[0].trail.count, 2);
  TrailRecordingSink two;
  fx->renderTo(two, Point3(0, 0, -10));
  EXPECT_EQ(two.runs, std::vector<int>{1});
}

// Colour channels: curve × byte / 255 clamped, brightness on red, green and blue, alpha scaled by
// a quarter of the additive alpha for the additive kinds.
TEST(TrailFlowFx, SampleColour)
{
  struct Case
  {
    // Each case gives a shader kind, brightness, additiveAlpha, input colour and expected colour.
    // Brightness 2 turns red 0x40 and green 0x20 into 0x80 and 0x40, and additive 4 keeps alpha
    // 0x80. Kind 1 with additive 2 halves alpha 0xFF to 0x80.
    int shader;
    float brightness, additive;
    uint32_t color, expect;
  } cases[] = {
    {0, 1, 4, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {0, 0.5f, 4, 0xFFFFFFFFu, 0xFF808080u},
    {1, 1, 2, 0xFF804000u, 0x80804000u},
    {2, 2, 4, 0x80402000u, 0x80804000u},
  };
  for (const Case &c : cases)
  {
    FxRec p;
    p.set("count", 1);
    p.rec("color").set("color", c.color).set("brightness", c.brightness).set("additiveAlpha", c.additive);
    p.rec("shader").set("shader", c.shader);
    auto fx = trail_flow_load(p);
    ASSERT_TRUE(fx);
    // Samples the colour at curve position 1 for the first particle.
    EXPECT_EQ(fx->sampleColor(fx->particles[0], 1.f), c.expect) << std::hex << c.color;
  }
}
