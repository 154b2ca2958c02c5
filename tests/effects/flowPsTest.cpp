/*
 * Tests FlowPsEffect loaded through fx_load_flowps. Coverage includes which ids setParam accepts
 * or ignores and what getParam writes, spawning through spawnRate, spawnAccumulator and burst
 * mode, and pool limits. It also covers clone seeding, fix-ups applied after loading, a golden
 * pool from a fixed seed, and the draw records buildQuads writes. FlowSnapshot captures every
 * field a stray setParam could alter, so an ignored id can be shown to change nothing.
 */
#include "fxTestUtil.h"
#include <gameRes/ost_gameResFactories.h>
#include <math/ost_mathBase.h>
#include <math.h>
#include <string>

namespace
{
// A flow effect from a point emitter (a box of no size at the origin).
FxRec flow_rec(int count, float life)
{
  FxRec r;
  r.rec("params").set("particleCount", count).set("life", life);
  r.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  return r;
}

// FlowSnapshot copies the fields listed below plus liveCount. A later comparison then shows
// whether any of them changed.
struct FlowSnapshot
{
  TMatrix tm;
  Color4 mult;
  float rate, phase, spread, life, scale;
  int seed;
  bool burstDone;
  EmitterObject *emitter;
  int live;
  explicit FlowSnapshot(FlowPsEffect &f) :
    tm(f.transform),
    mult(f.colorMult),
    rate(f.spawnRate),
    phase(f.startPhase),
    spread(f.par.phaseSpread),
    life(f.par.life),
    scale(f.transformScale),
    seed(f.par.seed),
    burstDone(f.burstDone),
    emitter(f.emitter),
    live(f.liveCount())
  {}
  // The matrix and colour are compared byte-wise with memcmp, so any bit change counts, including
  // ones that == would miss, such as NaN.
  bool operator==(const FlowSnapshot &o) const
  {
    return memcmp(&tm, &o.tm, sizeof(tm)) == 0 && memcmp(&mult, &o.mult, sizeof(mult)) == 0 && rate == o.rate &&
           phase == o.phase && spread == o.spread && life == o.life && scale == o.scale && seed == o.seed &&
           burstDone == o.burstDone && emitter == o.emitter && live == o.live;
  }
};
} // namespace

TEST(FlowPs, IdsTheClassDoesNotTakeAreIgnoredAndAnswerNullWritingNothing)
{
  auto fx = fx_load_flowps(flow_rec(4, 1));
  ASSERT_TRUE(fx);
  fx->update(0.5f);
  FlowSnapshot before(*fx);
  uint8_t junk[64];
  // Any id that read from this buffer would alter at least one snapshotted field.
  memset(junk, 0x7F, sizeof(junk));
  // Besides the listed ids, 0 and the all-ones id must also be ignored.
  for (uint32_t id : std::initializer_list<uint32_t>{HUID_POS, HUID_RAYTRACER, HUID_SPAWN_POS, HUID_SPAWN_DIR, HUID_SPAWN, HUID_UPDATE_VEL, HUID_BBOX,
         HUID_IS_EMPTY, HUID_FLARE_QUERY, HUID_WIND, HUID_CLOU, 0u, 0xFFFFFFFFu})
  {
    fx->setParam(id, junk);
    EXPECT_TRUE(FlowSnapshot(*fx) == before) << std::hex << id;
  }
  // Each id here must answer nullptr and leave the output buffer untouched. The fill pattern
  // exposes any write.
  for (uint32_t id : std::initializer_list<uint32_t>{HUID_POS, HUID_RAYTRACER, HUID_COLOR4_MULT, HUID_SPAWN_POS, HUID_SPAWN_DIR, HUID_SPAWN,
         HUID_UPDATE_VEL, HUID_SEED, HUID_STARTPHASE, HUID_RANDOMPHASE, HUID_SPAWN_RATE, HUID_BBOX, HUID_FLARE_QUERY,
         HUID_GUI_PARAM, HUID_WIND, HUID_CLOU, 0u})
  {
    uint8_t out[64];
    memset(out, 0x5A, sizeof(out));
    EXPECT_EQ(fx->getParam(id, out), nullptr) << std::hex << id;
    for (uint8_t c : out)
      ASSERT_EQ(c, 0x5A) << std::hex << id;
  }
}

TEST(FlowPs, AcceptedIdsSteerTheEffectAndItsEmitter)
{
  auto fx = fx_load_flowps(flow_rec(4, 2));
  ASSERT_TRUE(fx);
  TMatrix tm;
  tm.identity();
  tm.m[0][0] = 3;
  tm.m[3][2] = 7;
  fx->setParam(HUID_TM, &tm);
  // transformScale follows the first axis' length, here 3.
  EXPECT_FLOAT_EQ(fx->transformScale, 3);
  TMatrix out;
  EXPECT_EQ(fx->getParam(HUID_TM, &out), nullptr);
  EXPECT_EQ(out.m[3][2], 7.f);
  fx->setParam(HUID_EMITTER_TM, &tm);
  TMatrix etm;
  fx->getParam(HUID_EMITTER_TM, &etm);
  EXPECT_EQ(etm.m[0][0], 3.f);
  Point3 vel(1, 2, 3), gotVel;
  fx->setParam(HUID_VELOCITY, &vel);
  fx->getParam(HUID_VELOCITY, &gotVel);
  EXPECT_EQ(gotVel.y, 2.f);
  float c3[3] = {0.5f, 0.25f, 2}, c3out[3];
  fx->setParam(HUID_COLOR_MULT, c3);
  // The three-component colour multiplier sets RGB only and leaves alpha at 1.
  EXPECT_EQ(fx->colorMult.a, 1.f);
  // HUID_COLOR_MULT returns the out pointer and writes back the three components.
  EXPECT_EQ(fx->getParam(HUID_COLOR_MULT, c3out), c3out);
  EXPECT_EQ(c3out[2], 2.f);
  Color4 c4(1, 2, 3, 0.5f);
  fx->setParam(HUID_COLOR4_MULT, &c4);
  EXPECT_EQ(fx->colorMult.a, 0.5f);
  int seed = 77;
  fx->setParam(HUID_SEED, &seed);
  EXPECT_EQ(fx->par.seed, 77);
  float rate = 0.5f;
  fx->setParam(HUID_SPAWN_RATE, &rate);
  EXPECT_FLOAT_EQ(fx->spawnRate, 1) << "base rate 4 / 2, halved";
  float life = 8;
  fx->setParam(HUID_GUI_PARAM, &life);
  // HUID_GUI_PARAM takes a life: 4 slots over 8 s gives a rate of 0.5.
  EXPECT_FLOAT_EQ(fx->spawnRate, 0.5f);
  life = 0.5f;
  fx->setParam(HUID_GUI_PARAM, &life);
  EXPECT_FLOAT_EQ(fx->spawnRate, 2) << "never above the base rate";
  // HUID_BURST answers with a pointer to par.burstMode itself.
  EXPECT_EQ(fx->getParam(HUID_BURST, nullptr), &fx->par.burstMode);

  EmitterObject *mine = new StdEmitter;
  mine->addRef();
  // Setting an emitter takes a reference, raising the count to 2. Destroying the effect gives that
  // reference back.
  fx->setParam(HUID_EMITTER, mine);
  EXPECT_EQ(fx->getParam(HUID_EMITTER, nullptr), mine);
  EXPECT_EQ(mine->getRefCount(), 2);
  fx.reset();
  EXPECT_EQ(mine->getRefCount(), 1);
  mine->delRef();
}

TEST(FlowPs, LifeZeroNeverEmitsWhateverTheSpawnRate)
{
  auto fx = fx_load_flowps(flow_rec(8, 0));
  ASSERT_TRUE(fx);
  // A life of 0 gives a base rate of 0, and scaling it by 1000 still gives 0.
  EXPECT_EQ(fx->spawnRate, 0.f);
  float k = 1000;
  fx->setParam(HUID_SPAWN_RATE, &k);
  for (int i = 0; i < 10; i++)
    fx->update(0.1f);
  EXPECT_EQ(fx->liveCount(), 0);
}

TEST(FlowPs, BirthLivesBelowOrAtZeroLeaveTheSlotFree)
{
  // The rate is fixed at load from life 1, 2 a second. The life used at birth is then forced to -1
  // or 0.
  for (float life : {-1.f, 0.f})
  {
    FxRec r = flow_rec(2, 1);
    r.rec("params").set("lifeSpread", 0);
    auto fx = fx_load_flowps(r);
    ASSERT_TRUE(fx);
    fx->par.life = life; // the birth life; the rate stays that of life 1
    uint32_t seed = uint32_t(fx->par.seed);
    fx->update(0.75f); // 1.5 particles owed: one born and freed at once
    EXPECT_EQ(fx->liveCount(), 0) << life;
    EXPECT_NE(uint32_t(fx->par.seed), seed) << "its draws were taken";
    // Half a particle stays owed after the 1.5.
    EXPECT_FLOAT_EQ(fx->spawnAccumulator, 0.5f);
  }
}

TEST(FlowPs, BurstFillsThePoolOnceAndTheBurstSwitchRearmsOrKeeps)
{
  FxRec r = flow_rec(3, 10);
  r.rec("params").set("burstMode", 1).set("randomSpeed", 1);
  auto fx = fx_load_flowps(r);
  ASSERT_TRUE(fx);
  bool empty = false;
  // A fresh burst effect reports empty through the passed pointer.
  EXPECT_EQ(fx->getParam(HUID_IS_EMPTY, &empty), &empty);
  EXPECT_TRUE(empty) << "fresh";
  // A null out pointer answers nullptr.
  EXPECT_EQ(fx->getParam(HUID_IS_EMPTY, nullptr), nullptr);
  fx->update(0.1f);
  EXPECT_EQ(fx->liveCount(), 3);
  fx->getParam(HUID_IS_EMPTY, &empty);
  EXPECT_FALSE(empty);
  FlowParticle first = fx->particles[0];
  fx->update(0.1f);
  EXPECT_FLOAT_EQ(fx->particles[0].life, first.life - 0.1f) << "no second burst";

  bool off = false;
  // false keeps the live particles, but once they die no new burst follows.
  fx->setParam(HUID_BURST, &off);
  EXPECT_EQ(fx->liveCount(), 3) << "false keeps the live particles";
  for (FlowParticle &p : fx->particles)
    p.life = 0;
  fx->update(0.1f);
  EXPECT_EQ(fx->liveCount(), 0) << "and suppresses the burst";

  bool on = true;
  fx->update(0.1f);
  // true on an empty pool re-arms the burst, and the next update fills all three slots.
  fx->setParam(HUID_BURST, &on);
  EXPECT_EQ(fx->liveCount(), 0);
  fx->update(0.1f);
  EXPECT_EQ(fx->liveCount(), 3) << "re-armed";
  fx->setParam(HUID_BURST, &on);
  EXPECT_EQ(fx->liveCount(), 0) << "true frees every slot";
}

TEST(FlowPs, AFullPoolDropsParticlesAndAHugeRateStillEnds)
{
  auto fx = fx_load_flowps(flow_rec(4, 100));
  ASSERT_TRUE(fx);
  // Ten particles are asked of a pool of four. Four are born, the rest are dropped, and less than
  // one stays owed.
  fx->emitParticles(fx->emitter, 10);
  EXPECT_EQ(fx->liveCount(), 4);
  EXPECT_LT(fx->spawnAccumulator, 1.f);
  // A null emitter, a negative count and NaN are all taken without raising the debt to 1 or more.
  fx->emitParticles(nullptr, 10);
  fx->emitParticles(fx->emitter, -5);
  fx->emitParticles(fx->emitter, NAN);
  EXPECT_LT(fx->spawnAccumulator, 1.f);
  float huge = 1e30f;
  // An enormous rate must still end the update with the pool simply full.
  fx->setParam(HUID_SPAWN_RATE, &huge);
  fx->update(1);
  EXPECT_EQ(fx->liveCount(), 4);
  // A negative particle count loads as an empty pool. update and spawnParticles on it produce no
  // particles.
  auto none = fx_load_flowps(flow_rec(-3, 1));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->particles.size(), 0);
  none->update(1);
  none->spawnParticles(none->emitter, 5);
  EXPECT_EQ(none->liveCount(), 0);
}

TEST(FlowPs, CloneTakesAFreshSeedAndItsOwnEmitter)
{
  FxRec r = flow_rec(3, 5);
  r.rec("params").set("seed", 99).set("burstMode", 1);
  r.rec("emitter").set("radius", 4.5);
  auto fx = fx_load_flowps(r);
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->par.seed, 99);
  fx->update(0.1f);
  std::unique_ptr<FlowPsEffect> c((FlowPsEffect *)fx->clone());
  EXPECT_EQ(c->liveCount(), 3);
  ASSERT_NE(c->emitter, nullptr);
  // The clone gets its own emitter with a single reference, carrying the original's radius.
  EXPECT_NE(c->emitter, fx->emitter);
  EXPECT_EQ(c->emitter->getRefCount(), 1);
  EXPECT_EQ(((StdEmitter *)c->emitter)->par.radius, 4.5f);
  uint32_t g = global_rnd_state;
  // The clone's seed is the next step of the global state, g × 1103515245 + 12345, keeping bits 16
  // to 30.
  uint32_t expectSeed = g * 1103515245u + 12345u;
  std::unique_ptr<EffectObject> c2(fx->clone());
  EXPECT_EQ(((FlowPsEffect *)c2.get())->par.seed, int((expectSeed >> 16) & 0x7FFF));
}

TEST(FlowPs, AtlasAxesAndSpinAreFixedAfterLoading)
{
  FxRec r = flow_rec(1, 1);
  r.rec("params").set("frameColumns", 0).set("frameRows", -2).set("spinSpeed", 0.5);
  auto fx = fx_load_flowps(r);
  ASSERT_TRUE(fx);
  EXPECT_EQ(fx->par.frameColumns, 1);
  EXPECT_EQ(fx->par.frameRows, 1);
  // Atlas sizes of 0 and -2 are raised to 1, and spinSpeed 0.5 is stored as π.
  EXPECT_FLOAT_EQ(fx->par.spinSpeed, 3.1415927f);
}

// Seed 1000, four slots, continuous (4 a second): the pool after five steps of 0.125 s, two born.
TEST(FlowPs, AFixedSeedGivesTheGoldenPool)
{
  FxRec r;
  r.rec("params")
    .set("particleCount", 4)
    .set("life", 1)
    .set("lifeSpread", 0.25)
    .set("randomSpeed", 2)
    .set("normalSpeed", 1)
    .set("startVelocityY", 1)
    .set("gravity", 10)
    .set("drag", 0.5)
    .set("rotationRange", 1)
    .set("spinSpeed", 0.25)
    .set("spinDamping", 1)
    .set("phaseSpread", 0.5)
    .set("seed", 1000);
  r.rec("emitter").set("radius", 1);
  auto fx = fx_load_flowps(r);
  ASSERT_TRUE(fx);
  for (int i = 0; i < 5; i++)
    fx->update(0.125f);
  struct Golden
  {
    float pos[3], vel[3], life, total, angle, spin, phase;
  };
  const Golden golden[4] = {
    {{1.073212, 1.341876, 0.3397396}, {0.9085895, -1.689936, -0.2978528}, 0.2772369, 0.7772369, 1.096212, 0.1736844, 0.0609436},
    {{-0.1478775, -0.3167184, -0.6300507}, {0.4573212, -0.8237073, 0.5276646}, 0.9291992, 1.179199, 2.569172, 0.4160503, 0.2028503},
    {{0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, 0},
    {{0, 0, 0}, {0, 0, 0}, 0, 0, 0, 0, 0},
  };
  for (int i = 0; i < 4; i++)
  {
    const FlowParticle &p = fx->particles[i];
    const Golden &g = golden[i];
    for (int k = 0; k < 3; k++)
    {
      EXPECT_NEAR(p.position[k], g.pos[k], 1e-4f) << i;
      EXPECT_NEAR(p.velocity[k], g.vel[k], 1e-4f) << i;
    }
    EXPECT_NEAR(p.life, g.life, 1e-5f) << i;
    EXPECT_NEAR(p.totalLife, g.total, 1e-5f) << i;
    EXPECT_NEAR(p.angle, g.angle, 1e-5f) << i;
    EXPECT_NEAR(p.spin, g.spin, 1e-5f) << i;
    EXPECT_NEAR(p.phase, g.phase, 1e-5f) << i;
  }
  // Setting FLOWPS_GOLDEN_PRINT prints the pool in the same layout as the golden table above.
  if (getenv("FLOWPS_GOLDEN_PRINT"))
    for (const FlowParticle &p : fx->particles)
      printf("{{%.7g, %.7g, %.7g}, {%.7g, %.7g, %.7g}, %.7g, %.7g, %.7g, %.7g, %.7g},\n", p.position.x, p.position.y,
        p.position.z, p.velocity.x, p.velocity.y, p.velocity.z, p.life, p.totalLife, p.angle, p.spin, p.phase);
}

// One live particle drawn from a camera at the origin looking along +z.
TEST(FlowPs, DrawRecordsColourSizeAtlasAndSortKeys)
{
  struct Case
  {
    const char *what;
    uint32_t base;
    float brightness, alphaScale;
    int shaderMode;
    bool useMult, sorted;
    float frameSpeed, phase;
    int cols, rows;
    uint32_t colour;
    float u0, v0, key;
  };
  // Among the colour cases, brightness 2 doubles each channel and clamps at FF. An alphaScale of 2
  // with shaderMode 1 turns alpha 80 into 40. The multiplier applies only when useColorMult is
  // set. In sorted mode the key is z + 0.5 = 5.5, and the other cases expect 1.
  const Case cases[] = {
    {"as stored", 0x80402010, 1, 1, 0, false, false, 0, 0, 1, 1, 0x80402010, 0, 0, 1},
    {"bright, clamped", 0xFF804020, 2, 1, 3, false, false, 0, 0, 1, 1, 0xFFFF8040, 0, 0, 1},
    {"additive alpha", 0x80FFFFFF, 1, 2, 1, false, false, 0, 0, 1, 1, 0x40FFFFFF, 0, 0, 1},
    {"multiplied", 0xFFFFFFFF, 1, 1, 0, true, false, 0, 0, 1, 1, 0x80800040, 0, 0, 1},
    {"frame 5 of 2x3", 0xFFFFFFFF, 1, 1, 0, false, false, 0, 5.6f / 6, 2, 3, 0xFFFFFFFF, 0.5f, 2.f / 3, 1},
    {"frame wraps below 0", 0xFFFFFFFF, 1, 1, 0, false, false, 0, -0.25f, 2, 2, 0xFFFFFFFF, 0, 1.f / 2, 1},
    {"frame ties to even", 0xFFFFFFFF, 1, 1, 0, false, false, 0, 0.75f, 2, 2, 0xFFFFFFFF, 0, 1.f / 2, 1},
    {"sorted key", 0xFFFFFFFF, 1, 1, 0, false, true, 0, 0, 1, 1, 0xFFFFFFFF, 0, 0, 5.5f},
  };
  for (const Case &c : cases)
  {
    auto fx = fx_load_flowps(flow_rec(2, 4));
    ASSERT_TRUE(fx);
    FlowPsParams &p = fx->par;
    p.color.baseColor = c.base;
    p.color.brightness = c.brightness;
    p.color.additiveAlphaScale = c.alphaScale;
    p.shaderMode = c.shaderMode;
    p.useColorMult = c.useMult;
    p.sorted = c.sorted;
    p.frameSpeed = c.frameSpeed;
    p.frameColumns = c.cols;
    p.frameRows = c.rows;
    for (CubicCurve *cv : {&p.color.red, &p.color.green, &p.color.blue, &p.color.alpha, &p.size.sizeCurve})
      *cv = CubicCurve{{1, 0, 0, 0}};
    p.size.sizeScale = 0.5f;
    Color4 mult(0.5f, 0, 0.25f, 0.5f);
    // The multiplier is set in every case, but only the "multiplied" case sets useColorMult.
    fx->setParam(HUID_COLOR4_MULT, &mult);
    FlowParticle &s = fx->particles[1];
    s.position = Point3(1, 2, 5);
    s.life = s.totalLife = 1;
    s.phase = c.phase;
    const float m2[4] = {0, 0, 1, 0.5f}; // key = z + 0.5
    fx->buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 0), m2);
    const FxParticle &q = fx->quads[1];
    // Slot 0 is left free, so it must get a negative sort key.
    EXPECT_LT(fx->quads[0].sortKey, 0.f) << c.what << ": a free slot is never drawn";
    EXPECT_EQ(q.color, c.colour) << c.what;
    EXPECT_FLOAT_EQ(q.sortKey, c.key) << c.what;
    EXPECT_NEAR(q.uv0.x, c.u0, 1e-6f) << c.what;
    EXPECT_NEAR(q.uv0.y, c.v0, 1e-6f) << c.what;
    EXPECT_FLOAT_EQ(q.uvRight.x, 1.f / c.cols) << c.what;
    EXPECT_FLOAT_EQ(q.uvUp.y, 1.f / c.rows) << c.what;
    EXPECT_FLOAT_EQ(q.pos.z, 5) << c.what;
    EXPECT_FLOAT_EQ(q.right.x, 0.5f) << c.what << ": angle 0, A = right · size";
    EXPECT_FLOAT_EQ(q.up.y, -0.5f) << c.what;
  }
}

TEST(FlowPs, StretchLengthensTheAxisAlongTheScreenVelocity)
{
  auto fx = fx_load_flowps(flow_rec(1, 4));
  ASSERT_TRUE(fx);
  FlowPsParams &p = fx->par;
  p.size.sizeCurve = CubicCurve{{1, 0, 0, 0}};
  p.size.sizeScale = 1;
  // stretch 1 adds the screen-plane speed to the quad's size along that direction.
  p.size.stretch = 1;
  FlowParticle &s = fx->particles[0];
  s.position = Point3(0, 0, 10);
  s.life = s.totalLife = 1;
  s.velocity = Point3(3, 0, 5); // the part along the view is dropped: w = (3, 0, 0)
  const float m2[4] = {0, 0, 1, 0};
  fx->buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 0), m2);
  EXPECT_FLOAT_EQ(fx->quads[0].right.x, 4) << "1 + |w|";
  // The other axis keeps its unit length.
  EXPECT_FLOAT_EQ(fx->quads[0].up.y, -1);
}
