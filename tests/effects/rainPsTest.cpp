/*
 * Tests the rain particle effect by writing a parameter record through the RainPs schema, loading
 * it into a RainPsEffect and checking its drops, splashes and quads. Each test either steps the
 * effect with update or calls birthDrop, birthSplash and buildQuads directly. rain_rec builds the
 * shared record shape, load_rain serialises and loads it, and place_emitter_at moves the emitter
 * through HUID_EMITTER_TM. RainFloorTracer is set with HUID_RAYTRACER to stand in for the level
 * geometry. Tests that index fx.drops or fx.splashes rely on a successful load having sized those
 * pools first.
 */
#include "fxTestUtil.h"
#include <fx/ost_rainPs.h>
#include <math.h>

namespace
{
// A floor at height y with the given normal; counts traces.
struct RainFloorTracer final : public IEffectRayTracer
{
  // Height of the horizontal plane that rays are tested against.
  float y = 0;
  // Reported on every hit whatever the plane's real orientation, so a test can check that the
  // tracer's normal reaches the drop or splash.
  Point3 normal = Point3(0, 1, 0);
  // Counts every traceRay call, including those routed through traceRayMat.
  int traces = 0;
  bool traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *pmid) override
  {
    // No material is reported for any hit.
    if (pmid)
      *pmid = -1;
    return traceRay(p, dir, t, norm);
  }
  bool traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm) override
  {
    traces++;
    // Only rays going down from on or above the floor can hit; a zero or NaN dir.y also fails this
    // test.
    if (!(dir.y < 0) || p.y < y)
      return false;
    // Ray parameter at which the floor is reached: from y 6 down to a floor at 1 with dir.y -2
    // gives 2.5.
    float d = (p.y - y) / -dir.y;
    // t comes in as the farthest distance to look; a hit beyond it is a miss and leaves t as it
    // was.
    if (d > t)
      return false;
    t = d;
    if (norm)
      *norm = normal;
    return true;
  }
};

FxRec rain_rec(int drops, float gravity, float vy, float fall)
{
  FxRec r;
  // drops sizes both the drop and the splash pool, and the fixed seed 77 makes every birth
  // repeatable.
  r.rec("params").set("dropCount", drops).set("splashCount", drops).set("seed", 77);
  r.rec("params").rec("rain").set("gravity", gravity).set("dropVelocityY", vy).set("fallHeight", fall);
  r.rec("params").rec("splash").set("splashLife", 1);
  // A 2 by 2 emitter with zero height.
  r.rec("emitter").set("geometry", 2).set("width", 2).set("height", 0).set("depth", 2);
  return r;
}

bool load_rain(RainPsEffect &fx, const FxRec &r)
{
  // Returns only whether loadParamsData accepted the blob; FxNoRefs supplies no referenced
  // resources.
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("RainPs"), r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

void place_emitter_at(RainPsEffect &fx, float y)
{
  TMatrix tm;
  tm.identity();
  // The fourth matrix row holds the translation, so this raises the emitter to height y.
  tm.m[3][1] = y;
  fx.setParam(HUID_EMITTER_TM, &tm);
}
} // namespace

TEST(RainPs, BlobLayoutVersionsAndTruncation)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("RainPs"), rain_rec(4, 10, 0, 5));
  // class version; params: version, 2 ints, rain 88, splash 112, 3 ints, shader record 20; emitter 28
  EXPECT_EQ(b.size(), 4u + 4 + 8 + 88 + 112 + 12 + 20 + 28);
  // Every strict prefix of the blob, the empty one included, must be refused.
  for (size_t n = 0; n < b.size(); n++)
  {
    // A fresh effect for each length, so that no partial load leaks into the next try.
    RainPsEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  const struct
  {
    const char *rec;
    const char *loader;
  } cases[] = {{"rain", "RainPsRain::load"}, {"splash", "RainPsSplash::load"}};
  for (const auto &c : cases)
  {
    FxRec r = rain_rec(4, 10, 0, 5);
    // Only the named sub-record gets version 9; the fatal message must name its own loader and the
    // expected version 1.
    r.rec("params").rec(c.rec).version = 9;
    // The expected text is a regular expression, so the parentheses are escaped and the source
    // line is matched as any digits.
    EXPECT_FX_FATAL(
      {
        RainPsEffect f;
        load_rain(f, r);
      },
      std::string("unsupported version 9 \\(expected 1\\)\nin prog/commonFx/commonFxGame/RainPs_decl.cpp:[0-9]+, ") +
        c.loader);
  }
}

TEST(RainPs, FallTimeTable)
{
  const struct
  {
    float g, vy, x, expect;
  } cases[] = {
    {10, 0, 5, 1},      // from rest: sqrt(2x/g)
    {10, -5, 10, 1},    // thrown down
    {0, -4, 8, 2},      // no gravity: distance over speed
    {0, 4, 8, 2},       // the speed's size only
    {0, 0, 8, 0},       // never falls
    {-10, 0, 5, 0},     // upward gravity from rest: never falls that far
  };
  for (const auto &c : cases)
  {
    RainPsEffect fx;
    // The fields are set directly without a load; the cases vary only gravity and the vertical
    // drop speed. Thrown down at 5 under gravity 10, 5t + 5t² = 10 gives t = 1.
    fx.par.rain.gravity = c.g;
    fx.par.rain.dropVelocity.y = c.vy;
    EXPECT_NEAR(fx.fallTime(c.x), c.expect, 1e-5f) << c.g << " " << c.vy << " " << c.x;
  }
}

TEST(RainPs, NoGravityAndNoVerticalSpeedGiveNoDrop)
{
  RainPsEffect fx;
  ASSERT_TRUE(load_rain(fx, rain_rec(8, 0, 0, 5)));
  // With a fall time of 0 the load leaves the spawn rate at 0.
  EXPECT_EQ(fx.spawnRate, 0.f);
  for (int i = 0; i < 20; i++)
    fx.update(0.1f);
  // Twenty updates later no slot has ever been given a positive life.
  for (const RainDrop &d : fx.drops)
    EXPECT_LE(d.life, 0.f);
}

TEST(RainPs, AFullPoolIsBornAndLandsInOneUpdateEach)
{
  RainPsEffect fx;
  ASSERT_TRUE(load_rain(fx, rain_rec(RainPsParams::MAX_COUNT, 10, 0, 5)));
  float fall = fx.fallTime(5);
  // Half the fall time gives birth to half the pool, so the whole pool is born over one fall time.
  fx.update(fall * 0.5f);
  int flying = 0;
  for (const RainDrop &d : fx.drops)
    flying += d.life > 0;
  EXPECT_EQ(flying, RainPsParams::MAX_COUNT / 2);
  // The last counted slot is alive, so births filled slots from index 0 upward.
  EXPECT_GT(fx.drops[flying - 1].life, 0.f) << "the lowest slots first";
  fx.update(fall * 0.5f); // the first half lands, the second half is born
  int splashes = 0;
  for (const RainSplash &s : fx.splashes)
    splashes += s.life > 0;
  // The half born first has reached the end of its fall, and each of those drops became a splash.
  EXPECT_EQ(splashes, RainPsParams::MAX_COUNT / 2);
  EXPECT_GT(fx.splashes[splashes - 1].life, 0.f);
}

TEST(RainPs, TracedDropsLandOnTheFloorAndSplashThereAtTheOffset)
{
  RainPsEffect fx;
  // Gravity 10, thrown down at 1, an untraced fall of 20; the emitter at 6 over a floor at 1 means
  // the tracer cuts each fall to 5.
  FxRec r = rain_rec(16, 10, -1, 20);
  r.rec("params").rec("rain").set("dropVelocitySpreadX", 0.5).set("dropVelocitySpreadZ", 0.5);
  r.rec("params").rec("splash").set("splashOffset", 0.02);
  ASSERT_TRUE(load_rain(fx, r));
  RainFloorTracer floor;
  floor.y = 1;
  fx.setParam(HUID_RAYTRACER, &floor);
  // getParam hands back the same tracer pointer that setParam was given.
  EXPECT_EQ(fx.getParam(HUID_RAYTRACER, nullptr), &floor);
  place_emitter_at(fx, 6);
  int splashes = 0;
  for (int step = 0; step < 60; step++)
  {
    fx.update(0.05f);
    for (const RainDrop &d : fx.drops)
      if (d.life > 0)
      {
        EXPECT_NEAR(fx.impactPoint(d).y, 1.f, 1e-3f);
        EXPECT_EQ(d.hitNormal.y, 1.f);
      }
    for (const RainSplash &s : fx.splashes)
      if (s.life > 0)
      {
        // The floor at 1 plus the splashOffset of 0.02 along the normal.
        EXPECT_NEAR(s.position.y, 1.02f, 1e-3f);
        // lying flat on the floor: both half-axes horizontal
        EXPECT_NEAR(s.axisX.y, 0.f, 1e-5f);
        EXPECT_NEAR(s.axisY.y, 0.f, 1e-5f);
        splashes++;
      }
  }
  // Splashes are counted once per update while alive, so a single splash adds to this on many
  // steps.
  EXPECT_GT(splashes, 20);
  EXPECT_GT(floor.traces, 5);
}

TEST(RainPs, AHitCloserThanAMillisecondKeepsTheUntracedVelocity)
{
  RainPsEffect fx;
  // No gravity, a speed of 100 downward and a fall of 50, so the untraced life is 0.5 s.
  ASSERT_TRUE(load_rain(fx, rain_rec(2, 0, -100, 50)));
  RainFloorTracer floor;
  floor.y = -0.05f; // 0.05 below at 100 per second: half a millisecond
  floor.normal = Point3(0, 0, 1);
  fx.setParam(HUID_RAYTRACER, &floor);
  fx.birthDrop(Point3(0, 0, 0));
  const RainDrop &d = fx.drops[0];
  // The life comes from the traced distance, 0.05 / 100.
  EXPECT_NEAR(d.life, 0.0005f, 1e-6f);
  EXPECT_EQ(d.velocity.y, -100.f);
  EXPECT_EQ(d.hitNormal.z, 1.f);
  // no tracer: the full fall and the up normal
  fx.setParam(HUID_RAYTRACER, nullptr);
  fx.birthDrop(Point3(0, 0, 0));
  // With no tracer the life is the full fall, 50 / 100.
  EXPECT_NEAR(fx.drops[1].life, 0.5f, 1e-6f);
  EXPECT_EQ(fx.drops[1].hitNormal.y, 1.f);
  // the pool is full: a third drop is lost
  fx.birthDrop(Point3(5, 5, 5));
  // The third birth, at x 5, changed neither slot.
  EXPECT_EQ(fx.drops[0].position.x, 0.f);
  EXPECT_EQ(fx.drops[1].position.x, 0.f);
}

TEST(RainPs, StreaksAreCutAtTheImpactHeightUnlessNearlyHorizontal)
{
  RainPsEffect fx;
  // No gravity and a speed of 1 downward, so a drop born at height 2 hits 0 after 2 s.
  FxRec r = rain_rec(2, 0, -1, 2);
  r.rec("params").rec("rain").rec("streakLength").set("sizeScale", 10);
  ASSERT_TRUE(load_rain(fx, r));
  fx.birthDrop(Point3(0, 2, 0));
  fx.drops[0].age = 1.5f; // at y 0.5, impact at 0: the streak of 20 ends at the impact
  RainDrop flat;
  flat.position = Point3(0, 0, 0);
  // The tiny upward speed makes the drop almost horizontal, so its streak is not cut and keeps the
  // full half-axis of 5 in x.
  flat.velocity = Point3(1, 1e-21f, 0);
  flat.life = 1;
  flat.age = 0.5f;
  fx.drops[1] = flat;
  const float m2[4] = {0, 0, 1, 0};
  fx.buildQuads(Point3(0, 0, -10), m2);
  const FxParticle &q = fx.quads[0];
  // centre halfway between the drop and the impact, half-axis down to it
  EXPECT_NEAR(q.pos.y, 0.25f, 1e-5f);
  EXPECT_NEAR(q.right.y, -0.25f, 1e-5f);
  const FxParticle &h = fx.quads[1];
  EXPECT_NEAR(h.right.x, 5.f, 1e-4f);
  // free splash slots are hidden
  EXPECT_EQ(fx.quads[2].sortKey, -3.4028235e38f);
}

TEST(RainPs, AtlasFramesAndColours)
{
  const struct
  {
    int cols, rows;
    float t;
    Point2 uv0, step;
  } cases[] = {
    {1, 1, 0.5f, {0, 0}, {1, 1}},          // F = 1: the whole texture for both
    {2, 2, 0.f, {0.5f, 0}, {0.5f, 0.5f}},  // splash frames 1..3
    {2, 2, 0.5f, {0, 0.5f}, {0.5f, 0.5f}}, // 1 + rint(1.5 - 0.5) = 2
    {2, 2, 0.99f, {0.5f, 0.5f}, {0.5f, 0.5f}},
  };
  for (const auto &c : cases)
  {
    RainPsEffect fx;
    FxRec r = rain_rec(1, 10, 0, 5);
    r.rec("params").set("frameColumns", c.cols).set("frameRows", c.rows);
    // The colour is stored in the record as a double; the test's own checks read its green and
    // alpha bytes as 64/255 and 128/255.
    r.rec("params").rec("splash").rec("splashColor").set("baseColor", double(0x80FF4000u));
    ASSERT_TRUE(load_rain(fx, r));
    fx.birthDrop(Point3(0, 0, 0));
    fx.birthSplash(Point3(0, 0, 0), Point3(0, 1, 0));
    // Sets the splash's age to the fraction t of its life.
    fx.splashes[0].age = c.t * fx.splashes[0].life;
    const float m2[4] = {0, 0, 1, 0};
    fx.buildQuads(Point3(0, 0, -10), m2);
    const FxParticle &drop = fx.quads[0], &splash = fx.quads[1];
    EXPECT_EQ(drop.uv0.x, 0.f);
    EXPECT_EQ(drop.uv0.y, 0.f);
    EXPECT_EQ(drop.uvRight.x, c.step.x);
    EXPECT_EQ(drop.uvUp.y, c.step.y);
    EXPECT_EQ(splash.uv0.x, c.uv0.x) << c.cols << " " << c.t;
    EXPECT_EQ(splash.uv0.y, c.uv0.y) << c.cols << " " << c.t;
    EXPECT_EQ(splash.uvRight.x, c.step.x);
    // curve (0, 1, 0, 0) times the colour bytes
    uint32_t a = splash.color >> 24, red = (splash.color >> 16) & 255, g = (splash.color >> 8) & 255;
    // At t 0.5 the red channel is floor(0.5 * 256) = 128; from t 1 upward it saturates at 255.
    EXPECT_EQ(red, c.t * 1.f >= 1 ? 255u : uint32_t(floorf(c.t * 256)));
    EXPECT_NEAR(float(g), floorf(c.t * 0.25098f * 256), 1.f);
    EXPECT_NEAR(float(a), floorf(c.t * 0.50196f * 256), 1.f);
  }
}

TEST(RainPs, ASplashFacingStraightDownStillGetsFiniteAxes)
{
  RainPsEffect fx;
  ASSERT_TRUE(load_rain(fx, rain_rec(1, 10, 0, 5)));
  // The splash normal is (0, 0, -1).
  fx.birthSplash(Point3(0, 0, 0), Point3(0, 0, -1));
  const RainSplash &s = fx.splashes[0];
  for (int k = 0; k < 3; k++)
  {
    EXPECT_TRUE(std::isfinite(s.axisX[k]));
    EXPECT_TRUE(std::isfinite(s.axisY[k]));
  }
  // axisX must come out as a unit vector lying in the xy plane.
  EXPECT_NEAR(s.axisX.z, 0.f, 1e-6f);
  EXPECT_NEAR(sqrtf(s.axisX.x * s.axisX.x + s.axisX.y * s.axisX.y), 1.f, 1e-5f);
}

TEST(RainPs, CloneTakesItsOwnEmitterAndSeed)
{
  RainPsEffect fx;
  ASSERT_TRUE(load_rain(fx, rain_rec(3, 10, 0, 5)));
  std::unique_ptr<EffectObject> c(fx.clone());
  auto *rc = static_cast<RainPsEffect *>(c.get());
  // The clone gets its own emitter object and a seed that differs from the source's.
  EXPECT_NE(rc->emitter, fx.emitter);
  EXPECT_NE(rc->par.seed, fx.par.seed);
  EXPECT_EQ(rc->drops.size(), 3);
  EXPECT_EQ(rc->spawnRate, fx.spawnRate);
}

TEST(RainPs, GoldenDropFromAFixedSeed)
{
  // Seed 77 with these spreads fixes every random draw, so any change to the order of draws alters
  // the expected values below.
  FxRec r = rain_rec(4, 10, -1, 5);
  r.rec("params").rec("rain").set("dropVelocitySpreadX", 0.5).set("dropVelocitySpreadY", 0.25).set(
    "dropVelocitySpreadZ", 0.5);
  RainPsEffect fx;
  ASSERT_TRUE(load_rain(fx, r));
  fx.update(0.5f);
  // The drop in slot 0 has age 0.5, the full first update.
  const RainDrop &d = fx.drops[0];
  const float expect[] = {0.200500488f, 0.f, 0.135070801f, 0.464019775f, -0.823532104f, 0.362091064f, 0.904987514f,
    0.5f};
  const float got[] = {d.position.x, d.position.y, d.position.z, d.velocity.x, d.velocity.y, d.velocity.z, d.life,
    d.age};
  for (int i = 0; i < 8; i++)
    EXPECT_FLOAT_EQ(got[i], expect[i]) << i;
  // With no tracer the drop's life is the whole untraced fall time.
  EXPECT_FLOAT_EQ(d.life, fx.fallTime(5)) << "no tracer: the whole fall";
}
