/*
 * Checks the BloodPs and Blood2Ps drop-and-splash effects: parameter records are built with FxRec,
 * serialised against each class schema and loaded, then the effect is aimed through HUID_SPAWN_POS
 * and HUID_SPAWN_DIR and fed an amount through HUID_SPAWN. A drop counts as live while its
 * impactTime is above zero, and a splash while its life is. BloodPlaneTracer answers ray queries
 * against one plane and records them, so tests can check what was traced and where splashes land.
 * Several tests replay fx_rnd from a known seed to check how many random draws the effect used.
 */
#include "fxTestUtil.h"
#include <fx/ost_bloodPs.h>
#include <math.h>

namespace
{
// A plane through a point with a normal; records every query.
struct BloodPlaneTracer final : public IEffectRayTracer
{
  // The plane defaults to the y = 0 floor facing up; hits can be switched off through hits.
  Point3 point = Point3(0, 0, 0), normal = Point3(0, 1, 0);
  bool hits = true;
  struct Query
  {
    Point3 p, dir;
    float t;
  };
  std::vector<Query> queries;
  // Reports material id -1 when asked, then answers as a plain ray query.
  bool traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *pmid) override
  {
    if (pmid)
      *pmid = -1;
    return traceRay(p, dir, t, norm);
  }
  bool traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm) override
  {
    queries.push_back({p, dir, t});
    // dn is the ray direction against the normal; h is the start point's signed height above the
    // plane.
    float dn = dir.x * normal.x + dir.y * normal.y + dir.z * normal.z;
    float h = (p.x - point.x) * normal.x + (p.y - point.y) * normal.y + (p.z - point.z) * normal.z;
    // No hit when disabled, when the ray does not head into the front face (dn zero, positive or
    // NaN), when the start is behind the plane, or when the hit lies beyond the allowed length t.
    // For example, from (0,3,0) straight down the hit is at 3.
    if (!hits || !(dn < 0) || h < 0 || h / -dn > t)
      return false;
    t = h / -dn;
    if (norm)
      *norm = normal;
    return true;
  }
};

// Fills only the "params" record with the pool sizes, a fixed seed of 1234, one drop per unit, the
// drop motion (gravity, speed, fallHeight) and a one-second splash life.
FxRec blood_rec(int drops, int splashes, float gravity, float speed, float fall)
{
  FxRec r;
  FxRec &p = r.rec("params");
  p.set("maxDrops", drops).set("maxSplashes", splashes).set("seed", 1234).set("dropsPerUnit", 1);
  p.rec("drops").set("gravity", gravity).set("speed", speed).set("fallHeight", fall);
  p.rec("splash").set("life", 1);
  return r;
}

// Serialises the record against the named class schema and loads it without effect references.
template <class T>
bool load_blood(T &fx, const FxRec &r, const char *cls)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema(cls), r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}
bool load_blood2(Blood2PsEffect &fx, const FxRec &r) { return load_blood(fx, r, "Blood2Ps"); }
bool load_blood1(BloodPsEffect &fx, const FxRec &r) { return load_blood(fx, r, "BloodPs"); }

void blood_aim(BloodPsEffectBase &fx, Point3 pos, Point3 dir)
{
  fx.setParam(HUID_SPAWN_POS, &pos);
  fx.setParam(HUID_SPAWN_DIR, &dir);
}

void blood_spray(BloodPsEffectBase &fx, float amount) { fx.setParam(HUID_SPAWN, &amount); }

int blood_live_drops(const BloodPsEffectBase &fx)
{
  int n = 0;
  for (const BloodDrop &d : fx.drops)
    n += d.impactTime > 0;
  return n;
}
int blood_live_splashes(const BloodPsEffectBase &fx)
{
  int n = 0;
  for (const BloodSplashInstance &s : fx.splashes)
    n += s.life > 0;
  return n;
}

// Passed unchanged as the last argument of every buildParticles call.
const float BLOOD_M2[4] = {0, 0, 0, 1};

::testing::AssertionResult blood_same(const Point3 &a, const Point3 &b)
{
  if (a.x == b.x && a.y == b.y && a.z == b.z)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y
                                       << ", " << b.z << ")";
}
} // namespace

TEST(Blood2Ps, BlobLayoutTruncationAndVersions)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("Blood2Ps"), blood_rec(4, 4, 10, 1, 2));
  // Each blob is a four-byte class version followed by the record; the two classes differ by eight
  // bytes for the same record.
  EXPECT_EQ(b.size(), 4u + 252);
  std::vector<uint8_t> b1 = write_fx_record(*find_fx_effect_schema("BloodPs"), blood_rec(4, 4, 10, 1, 2));
  EXPECT_EQ(b1.size(), 4u + 244);
  // Every prefix shorter than the full blob, including the empty one, must be refused.
  for (size_t n = 0; n < b.size(); n++)
  {
    Blood2PsEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  for (size_t n = 0; n < b1.size(); n++)
  {
    BloodPsEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b1.data(), int(n), &cb)) << n;
  }
  // Each case marks one nested record with version 7 and names the loader and the version it
  // expects; the two classes expect different params versions.
  const struct
  {
    bool blood2;
    const char *path[3];
    const char *loader;
    int expected;
  } cases[] = {
    {true, {"params"}, "Blood2PsParams::load", 1},
    {true, {"params", "splash", "color"}, "Blood2PsColor::load", 1},
    {true, {"params", "drops", "width"}, "Blood2PsSize::load", 1},
    {false, {"params"}, "BloodPsParams::load", 2},
    {false, {"params", "drops"}, "BloodPsRain::load", 1},
    {false, {"params", "splash"}, "BloodPsSplash::load", 1},
  };
  for (const auto &c : cases)
  {
    FxRec r = blood_rec(4, 4, 10, 1, 2);
    FxRec *at = &r;
    // Unused path entries are null and end the walk, so a one-name path marks "params" itself.
    for (const char *p : c.path)
      if (p)
        at = &at->rec(p);
    at->version = 7;
    std::string msg = "unsupported version 7 \\(expected " + std::to_string(c.expected) + "\\)\nin prog/commonFx/commonFxGame/BloodPs.cpp:[0-9]+, " + c.loader;
    if (c.blood2)
      EXPECT_FX_FATAL(
        {
          Blood2PsEffect f;
          load_blood2(f, r);
        },
        msg);
    else
      EXPECT_FX_FATAL(
        {
          BloodPsEffect f;
          load_blood1(f, r);
        },
        msg);
  }
  // A drop pool one past BloodPsParams::MAX_COUNT is refused like truncated data, not clamped.
  FxRec big = blood_rec(BloodPsParams::MAX_COUNT + 1, 4, 10, 1, 2);
  Blood2PsEffect fx;
  EXPECT_FALSE(load_blood2(fx, big)) << "a pool above the cap is malformed data";
}

// blood_fall_time gives the time to end h below the start. Example: g 10 and vy 10 rise for 1 s to
// 5 above the start, then fall 10 in sqrt(2) s, giving 1 + sqrt(2). A result of 0 means the drop
// never gets there.
TEST(Blood2Ps, ImpactTimeTable)
{
  const struct
  {
    float g, vy, h, expect;
  } cases[] = {
    {10, 0, 5, 1},              // from rest: sqrt(2h/g)
    {10, 10, 0, 2},             // thrown up, back at the start
    {10, 10, 5, 1 + sqrtf(2)},  // thrown up, then h below the start
    {10, -5, 10, 1},            // thrown down
    {0, -4, 8, 2},              // no gravity: distance over speed
    {0, 4, 8, 2},               // no gravity, upwards: the speed's size
    {0, 0, 8, 0},               // no gravity, no vertical speed: never
    {-10, 0, 5, 0},             // gravity upwards, from rest: never
  };
  for (const auto &c : cases)
    EXPECT_NEAR(blood_fall_time(c.g, c.vy, c.h), c.expect, 1e-5f) << c.g << " " << c.vy << " " << c.h;
}

// With no gravity and no vertical speed the fall time is 0, so the spawned drops never become live
// and every particle built is expected to carry a negative sort key.
TEST(Blood2Ps, HorizontalThrowWithoutGravityNeverLives)
{
  Blood2PsEffect fx;
  ASSERT_TRUE(load_blood2(fx, blood_rec(4, 4, 0, 3, 2)));
  blood_aim(fx, Point3(0, 1, 0), Point3(1, 0, 0));
  blood_spray(fx, 2);
  EXPECT_EQ(blood_live_drops(fx), 0);
  EXPECT_EQ(fx.drops[0].impactTime, 0.f);
  fx.buildParticles(Point3(0, 0, -5), BLOOD_M2);
  for (const FxParticle &q : fx.particles)
    EXPECT_LT(q.sortKey, 0.f);
}

TEST(Blood2Ps, UpwardThrowRisesThenFallsToTheFallHeight)
{
  Blood2PsEffect fx;
  // Speed 10 straight up under gravity 10 from y 3 peaks after 1 s at y 8, then lands 5 below the
  // start, at y -2, after 1 + sqrt(2) s.
  ASSERT_TRUE(load_blood2(fx, blood_rec(1, 1, 10, 10, 5)));
  blood_aim(fx, Point3(2, 3, 4), Point3(0, 1, 0));
  blood_spray(fx, 1);
  const BloodDrop &d = fx.drops[0];
  ASSERT_NEAR(d.impactTime, 1 + sqrtf(2), 1e-5f);
  EXPECT_NEAR(d.at(1).y, 8, 1e-4f) << "the top of the arc";
  EXPECT_NEAR(d.at(d.impactTime).y, -2, 1e-4f) << "fall height below the start";
  float top = 3;
  // Steps of 0.1 s track the highest point reached while the drop is live; without a tracer
  // nothing is hit, so no splash follows.
  for (int i = 0; i < 30 && d.impactTime > 0; i++)
  {
    fx.update(0.1f);
    if (d.impactTime > 0)
      top = std::max(top, d.at(d.age).y);
  }
  EXPECT_NEAR(top, 8, 0.05f);
  EXPECT_EQ(blood_live_drops(fx), 0) << "freed at the impact time";
  EXPECT_EQ(blood_live_splashes(fx), 0) << "nothing was hit";
}

TEST(Blood2Ps, TracedDropIsFittedToTheHitAndSplashesThere)
{
  Blood2PsEffect fx;
  FxRec r = blood_rec(4, 4, 10, 2, 10);
  r.rec("params").rec("splash").set("offset", 0.01);
  r.rec("params").rec("splash").rec("size").set("scale", 0.5);
  ASSERT_TRUE(load_blood2(fx, r));
  BloodPlaneTracer floor;
  fx.setParam(HUID_RAYTRACER, &floor);
  EXPECT_EQ(fx.getParam(HUID_RAYTRACER, nullptr), &floor);
  blood_aim(fx, Point3(0, 3, 0), Point3(1, 0, 0));
  blood_spray(fx, 1);
  ASSERT_EQ(floor.queries.size(), 1u);
  const BloodPlaneTracer::Query &q = floor.queries[0];
  // The trace length is twice fallHeight (10), and the ray starts at the spawn point with a unit
  // direction.
  EXPECT_NEAR(q.t, 20, 1e-5f) << "twice the fall height";
  EXPECT_NEAR(sqrtf(q.dir.x * q.dir.x + q.dir.y * q.dir.y + q.dir.z * q.dir.z), 1, 1e-5f);
  EXPECT_TRUE(blood_same(q.p, Point3(0, 3, 0)));
  const BloodDrop &d = fx.drops[0];
  EXPECT_TRUE(blood_same(d.hitNormal, Point3(0, 1, 0)));
  Point3 end = d.at(d.impactTime);
  EXPECT_NEAR(end.y, 0, 1e-4f) << "the fitted arc ends on the floor";
  // s is the distance along the traced ray from height 3 to the floor, so the fitted arc must end
  // at the traced hit's x.
  float s = 3 / -q.dir.y;
  EXPECT_NEAR(end.x, q.dir.x * s, 1e-4f) << "at the traced point";
  for (int i = 0; i < 40 && !blood_live_splashes(fx); i++)
    fx.update(0.05f);
  ASSERT_EQ(blood_live_splashes(fx), 1);
  const BloodSplashInstance &sp = fx.splashes[0];
  // The splash sits offset above the hit along the normal, lies flat, and its axis length follows
  // the splash size scale of 0.5.
  EXPECT_NEAR(sp.pos.y, 0.01f, 1e-4f) << "on the floor plus the offset";
  EXPECT_NEAR(sp.pos.x, end.x, 1e-4f);
  EXPECT_NEAR(sp.axis1.y, 0, 1e-5f) << "lying flat";
  EXPECT_NEAR(sp.axis2.y, 0, 1e-5f);
  EXPECT_NEAR(sqrtf(sp.axis1.x * sp.axis1.x + sp.axis1.z * sp.axis1.z), 0.5f, 1e-5f);
}

TEST(Blood2Ps, HitCloserThanAMillisecondKeepsTheThrownVelocity)
{
  Blood2PsEffect fx;
  ASSERT_TRUE(load_blood2(fx, blood_rec(1, 1, 10, 1, 2)));
  BloodPlaneTracer floor;
  fx.setParam(HUID_RAYTRACER, &floor);
  // Spawning 1e-5 above the floor and moving down at speed 1 hits in under a millisecond, where
  // the drop keeps its thrown velocity instead of a fitted one.
  blood_aim(fx, Point3(0, 1e-5f, 0), Point3(0, -1, 0));
  blood_spray(fx, 1);
  const BloodDrop &d = fx.drops[0];
  EXPECT_GT(d.impactTime, 0.f);
  EXPECT_LE(d.impactTime, 0.001f);
  EXPECT_TRUE(blood_same(d.velocity, Point3(0, -1, 0)));
  EXPECT_TRUE(blood_same(d.hitNormal, Point3(0, 1, 0)));
}

TEST(Blood2Ps, SplashLeadBeyondTheImpactGivesNoSplash)
{
  for (float lead : {0.12f, 0.37f, 5.f})
  {
    Blood2PsEffect fx;
    FxRec r = blood_rec(1, 1, 10, 0, 5);
    r.rec("params").set("splashLead", lead);
    ASSERT_TRUE(load_blood2(fx, r));
    BloodPlaneTracer floor;
    fx.setParam(HUID_RAYTRACER, &floor);
    blood_aim(fx, Point3(0, 5, 0), Point3(0, -1, 0));
    blood_spray(fx, 1);
    float impact = fx.drops[0].impactTime;
    // From height 5 at speed 0 and gravity 10 the drop lands after sqrt(2*5/10) = 1 s.
    ASSERT_NEAR(impact, 1, 1e-5f);
    int seenAt = -1;
    for (int i = 0; i < 30 && seenAt < 0; i++)
    {
      fx.update(0.05f);
      if (blood_live_splashes(fx))
        seenAt = i;
    }
    if (lead > impact)
      EXPECT_EQ(seenAt, -1) << lead;
    else
      EXPECT_NEAR((seenAt + 1) * 0.05f, impact - lead, 0.051f) << lead;
  }
}

TEST(Blood2Ps, FloorAndWallSplashFramesTable)
{
  const struct
  {
    Point3 n;
    int floorFrames, wallFrames;
    bool floor;
  } cases[] = {
    {Point3(0, 1, 0), 3, 2, true},  {Point3(0, -1, 0), 5, 1, true}, {Point3(1, 0, 0), 3, 2, false},
    {Point3(0.6f, 0.8f, 0), 2, 4, true}, // 36.9 degrees off up: inside a 45-degree floor angle
    {Point3(0.8f, 0.6f, 0), 2, 4, false}, {Point3(0, 0, -1), 1, 7, false},
  };
  for (const auto &c : cases)
    for (int seed : {1, 99, 31337})
    {
      Blood2PsEffect fx;
      FxRec r = blood_rec(1, 1, 10, 1, 2);
      r.rec("params").set("floorFrames", c.floorFrames).set("wallFrames", c.wallFrames).set("framesAcross", 4).set(
        "framesDown", 4);
      ASSERT_TRUE(load_blood2(fx, r));
      fx.par.seed = seed;
      uint32_t s = uint32_t(seed);
      // Replays the draws spawnSplash should make: the life, a turn about the normal only on
      // floors, then the frame.
      fx_rnd(s); // the life
      if (c.floor)
        fx_rnd(s); // the turn about the normal
      int expect = c.floor ? 1 + fx_rnd(s) % c.floorFrames : 1 + c.floorFrames + fx_rnd(s) % c.wallFrames;
      fx.spawnSplash(Point3(0, 0, 0), c.n);
      ASSERT_EQ(blood_live_splashes(fx), 1);
      EXPECT_EQ(fx.splashes[0].frame, expect) << c.n.x << " " << c.n.y << " " << seed;
      EXPECT_EQ(uint32_t(fx.par.seed), s) << "draws taken";
      fx.buildParticles(Point3(0, 0, -5), BLOOD_M2);
      // Particle 1 is the splash, after the one drop slot; on a 4 by 4 grid frame 6 starts at
      // (0.5, 0.25).
      const FxParticle &q = fx.particles[1];
      EXPECT_FLOAT_EQ(q.uv0.x, float(expect % 4) / 4);
      EXPECT_FLOAT_EQ(q.uv0.y, float(expect / 4) / 4);
      EXPECT_FLOAT_EQ(q.uvRight.x, 0.25f);
      // the axes lie in the surface
      const BloodSplashInstance &sp = fx.splashes[0];
      // Both splash axes must be perpendicular to the hit normal, whatever the surface.
      float d1 = sp.axis1.x * c.n.x + sp.axis1.y * c.n.y + sp.axis1.z * c.n.z;
      float d2 = sp.axis2.x * c.n.x + sp.axis2.y * c.n.y + sp.axis2.z * c.n.z;
      EXPECT_NEAR(d1, 0, 1e-5f);
      EXPECT_NEAR(d2, 0, 1e-5f);
    }
}

TEST(Blood2Ps, BurstStopsAtTheFreeSlotsAndSmallAmountsSpawnNone)
{
  Blood2PsEffect fx;
  FxRec r = blood_rec(5, 2, 10, 1, 2);
  r.rec("params").set("dropsPerUnit", 2);
  ASSERT_TRUE(load_blood2(fx, r));
  blood_aim(fx, Point3(0, 1, 0), Point3(0, 1, 0));
  // With two drops per unit, 0.4 asks for 0.8 drops and spawns none, and 1.2 asks for 2.4 and
  // spawns two, so fractions are dropped.
  blood_spray(fx, 0.4f);
  EXPECT_EQ(blood_live_drops(fx), 0) << "0.8 drops is none";
  blood_spray(fx, 1.2f);
  EXPECT_EQ(blood_live_drops(fx), 2);
  uint32_t before = uint32_t(fx.par.seed);
  // The huge amount fills only the three free slots; the seed check shows four draws per spawned
  // drop and none once the pool is full.
  blood_spray(fx, 1e30f);
  EXPECT_EQ(blood_live_drops(fx), 5);
  uint32_t s = before;
  for (int i = 0; i < 3 * 4; i++)
    fx_rnd(s);
  EXPECT_EQ(uint32_t(fx.par.seed), s) << "four draws per spawned drop, none for the rest";
  float nan = NAN;
  // A NaN amount spawns nothing.
  fx.setParam(HUID_SPAWN, &nan);
  EXPECT_EQ(blood_live_drops(fx), 5);
}

TEST(Blood2Ps, AHugeBurstOfDropsThatNeverFlyTriesEachSlotOnce)
{
  // A drop that ends where it starts keeps its slot free: the burst is bounded by the pool.
  const struct
  {
    const char *name;
    float gravity, speed;
    Point3 pos, dir;
    bool floor;
  } cases[] = {
    {"no gravity, no speed", 0, 0, Point3(0, 1, 0), Point3(1, 0, 0), false},
    {"thrown down on the floor", 10, 2, Point3(0, 0, 0), Point3(0, -1, 0), true},
  };
  for (const auto &c : cases)
    for (bool blood2 : {true, false})
    {
      Blood2PsEffect fx2;
      BloodPsEffect fx1;
      BloodPsEffectBase &fx = blood2 ? static_cast<BloodPsEffectBase &>(fx2) : fx1;
      FxRec r = blood_rec(64, 4, c.gravity, c.speed, 2);
      ASSERT_TRUE(blood2 ? load_blood2(fx2, r) : load_blood1(fx1, r)) << c.name;
      BloodPlaneTracer floor;
      if (c.floor)
        fx.setParam(HUID_RAYTRACER, &floor);
      blood_aim(fx, c.pos, c.dir);
      // Every slot is tried once and each try takes four draws, so 64 slots advance the seed by
      // 256 draws, and on the floor case each try also traces once.
      uint32_t s = uint32_t(fx.par.seed);
      blood_spray(fx, 1e9f);
      EXPECT_EQ(blood_live_drops(fx), 0) << c.name;
      for (int i = 0; i < 64 * 4; i++)
        fx_rnd(s);
      EXPECT_EQ(uint32_t(fx.par.seed), s) << c.name << ": four draws for each slot of the pool";
      EXPECT_EQ(floor.queries.size(), c.floor ? 64u : 0u) << c.name;
    }
}

TEST(Blood2Ps, BurstsAndSplashesFillTheLowestFreeSlots)
{
  Blood2PsEffect fx;
  ASSERT_TRUE(load_blood2(fx, blood_rec(6, 6, 10, 1, 2)));
  BloodPlaneTracer floor;
  fx.setParam(HUID_RAYTRACER, &floor);
  blood_aim(fx, Point3(0, 1, 0), Point3(0, 1, 0));
  blood_spray(fx, 3);
  // Freeing slot 1 by hand makes the next burst of two fill slots 1 and 3, the lowest free ones.
  fx.drops[1].impactTime = -1;
  blood_spray(fx, 2);
  for (int i = 0; i < 6; i++)
    EXPECT_EQ(fx.drops[i].impactTime > 0, i < 4) << i;
  // Splash slots 0 and 2 are marked taken, so the four landing drops are expected to fill slots 1,
  // 3, 4 and 5.
  fx.splashes[0].life = 1;
  fx.splashes[2].life = 1;
  for (int i = 0; i < 40 && blood_live_drops(fx); i++)
    fx.update(0.05f);
  EXPECT_EQ(blood_live_splashes(fx), 6) << "the four splashes of one update around the two taken slots";
}

TEST(Blood2Ps, ReloadWithTheSameMaximaKeepsDropsAndSplashes)
{
  Blood2PsEffect fx;
  ASSERT_TRUE(load_blood2(fx, blood_rec(4, 4, 10, 1, 5)));
  BloodPlaneTracer floor;
  fx.setParam(HUID_RAYTRACER, &floor);
  blood_aim(fx, Point3(0, 0.5f, 0), Point3(0, -1, 0));
  blood_spray(fx, 2);
  fx.update(0.5f);
  ASSERT_EQ(blood_live_splashes(fx), 2);
  blood_spray(fx, 1);
  ASSERT_EQ(blood_live_drops(fx), 1);
  FxRec same = blood_rec(4, 4, 10, 3, 5);
  // A framesAcross of 0 is stored as 1.
  same.rec("params").set("framesAcross", 0);
  ASSERT_TRUE(load_blood2(fx, same));
  EXPECT_EQ(fx.par.framesAcross, 1) << "raised to 1";
  EXPECT_EQ(blood_live_drops(fx), 1);
  EXPECT_EQ(blood_live_splashes(fx), 2);
  // Raising the splash maximum to 5 resets both pools; the particle list then holds 4 drop and 5
  // splash entries.
  ASSERT_TRUE(load_blood2(fx, blood_rec(4, 5, 10, 1, 5)));
  EXPECT_EQ(blood_live_drops(fx), 0);
  EXPECT_EQ(blood_live_splashes(fx), 0);
  EXPECT_EQ(fx.particles.size(), 9);
}

TEST(Blood2Ps, DropStreakColourAndWholeTexture)
{
  Blood2PsEffect fx;
  FxRec r = blood_rec(1, 1, 10, 2, 5);
  // Channels read as alpha, red, green, blue; with the multiplier (0.5, 2, 1) red 0xFF becomes
  // 0x80 and green 0xC0 doubles past 0xFF and is clamped.
  r.rec("params").rec("drops").set("dropColor", double(0x80FFC000u));
  r.rec("params").rec("drops").rec("length").set("scale", 0.5);
  r.rec("params").rec("drops").rec("width").set("scale", 0.1).set("c0", 1).set("c1", 0);
  r.rec("params").rec("shader").set("useColorMult", 1);
  ASSERT_TRUE(load_blood2(fx, r));
  float mult[3] = {0.5f, 2, 1};
  fx.setParam(HUID_COLOR_MULT, mult);
  float back[3] = {};
  EXPECT_EQ(fx.getParam(HUID_COLOR_MULT, back), back);
  EXPECT_EQ(back[1], 2.f);
  EXPECT_EQ(fx.getParam(HUID_COLOR_MULT, nullptr), nullptr);
  blood_aim(fx, Point3(0, 5, 0), Point3(1, 0, 0));
  blood_spray(fx, 1);
  fx.update(0.5f);
  fx.buildParticles(Point3(0, 5, -10), BLOOD_M2);
  const FxParticle &q = fx.particles[0];
  const BloodDrop &d = fx.drops[0];
  Point3 x = d.at(0.5f);
  // At age 0.5 the velocity is (2, -5, 0): horizontal speed 2 and 0.5 s of gravity 10.
  Point3 w(2, -5, 0);
  // u is the drop's share of its flight so far, which the length curve scales the streak by.
  float u = 0.5f / d.impactTime;
  EXPECT_NEAR(q.up.x, w.x * 0.5f * u, 1e-5f) << "along the velocity, by the length curve";
  EXPECT_NEAR(q.up.y, w.y * 0.5f * u, 1e-5f);
  EXPECT_NEAR(q.pos.x, x.x + q.up.x, 1e-5f) << "the streak runs ahead";
  EXPECT_NEAR(q.pos.y, x.y + q.up.y, 1e-5f);
  EXPECT_NEAR(sqrtf(q.right.x * q.right.x + q.right.y * q.right.y + q.right.z * q.right.z), 0.1f, 1e-5f);
  EXPECT_EQ(q.color, 0x8080FF00u) << "red halved, green clamped";
  // Drops use the whole texture: origin (0,0) and unit steps right and up.
  EXPECT_EQ(q.uvRight, Point2(1, 0));
  EXPECT_EQ(q.uvUp, Point2(0, 1));
  EXPECT_EQ(q.uv0, Point2(0, 0));
  EXPECT_EQ(q.sortKey, 1.f);
}

TEST(Blood2Ps, CloneCopiesTheStateWithANewSeed)
{
  Blood2PsEffect fx;
  ASSERT_TRUE(load_blood2(fx, blood_rec(3, 3, 10, 1, 5)));
  BloodPlaneTracer floor;
  fx.setParam(HUID_RAYTRACER, &floor);
  blood_aim(fx, Point3(0, 2, 0), Point3(0, -1, 0));
  blood_spray(fx, 2);
  std::unique_ptr<EffectObject> c(fx.clone());
  Blood2PsEffect *b = dynamic_cast<Blood2PsEffect *>(c.get());
  ASSERT_NE(b, nullptr);
  // The clone keeps the same ray tracer, both live drops and the spawn position.
  EXPECT_EQ(b->getParam(HUID_RAYTRACER, nullptr), &floor);
  EXPECT_EQ(blood_live_drops(*b), 2);
  EXPECT_TRUE(blood_same(b->spawnPos, Point3(0, 2, 0)));
  std::unique_ptr<EffectObject> c1(BloodPsEffect().clone());
  EXPECT_NE(dynamic_cast<BloodPsEffect *>(c1.get()), nullptr);
}

TEST(BloodPs, WallsGetNoSplashUnlessTheFloorAngleIsARightAngle)
{
  const struct
  {
    float angle;
    Point3 n;
    bool splash;
  } cases[] = {
    {45, Point3(0, 1, 0), true}, {45, Point3(1, 0, 0), false}, {45, Point3(0, 0, 1), false},
    {45, Point3(0.8f, 0.6f, 0), false}, {90, Point3(1, 0, 0), true}, {90, Point3(0, 0, 1), true},
  };
  for (const auto &c : cases)
  {
    BloodPsEffect fx;
    FxRec r = blood_rec(2, 2, 10, 1, 5);
    r.rec("params").set("floorAngle", c.angle);
    ASSERT_TRUE(load_blood1(fx, r));
    BloodPlaneTracer wall;
    wall.normal = c.n;
    // The plane is put one unit away against its normal and the drop is aimed straight at it, so
    // the hit normal is c.n.
    wall.point = Point3(-c.n.x, -c.n.y, -c.n.z);
    fx.setParam(HUID_RAYTRACER, &wall);
    blood_aim(fx, Point3(0, 0, 0), Point3(-c.n.x, -c.n.y, -c.n.z));
    blood_spray(fx, 1);
    ASSERT_TRUE(blood_same(fx.drops[0].hitNormal, c.n));
    int seen = 0;
    for (int i = 0; i < 20; i++)
    {
      fx.update(0.1f);
      seen = std::max(seen, blood_live_splashes(fx));
    }
    // Over 2 s the splash shows only where the floor angle accepts the normal; at 90 degrees walls
    // splash too.
    EXPECT_EQ(seen, c.splash ? 1 : 0) << c.angle << " " << c.n.x << " " << c.n.y;
  }
}

TEST(BloodPs, TwoByTwoGridDropsFrameZeroSplashFramesOneToThree)
{
  BloodPsEffect fx;
  FxRec r = blood_rec(1, 1, 10, 1, 5);
  r.rec("params").set("framesAcross", 2).set("framesDown", 2);
  r.rec("params").rec("splash").set("life", 3);
  ASSERT_TRUE(load_blood1(fx, r));
  blood_aim(fx, Point3(0, 5, 0), Point3(0, 1, 0));
  blood_spray(fx, 1);
  // The drop and the splash share the particle list, with the drop first; its age is set to 0 on
  // each pass.
  fx.spawnSplash(Point3(0, 0, 0), Point3(0, 1, 0));
  const Point2 origins[] = {Point2(0.5f, 0), Point2(0, 0.5f), Point2(0.5f, 0.5f)};
  const float ages[] = {0.1f, 0.9f, 1.1f, 1.9f, 2.1f, 2.9f};
  for (int i = 0; i < 6; i++)
  {
    fx.splashes[0].age = ages[i];
    fx.drops[0].age = 0;
    fx.buildParticles(Point3(0, 0, -5), BLOOD_M2);
    EXPECT_EQ(fx.particles[0].uv0, Point2(0, 0)) << "drops: frame 0";
    EXPECT_EQ(fx.particles[0].uvRight, Point2(0.5f, 0));
    // With a life of 3 the splash moves through frames 1, 2 and 3, one per second of age, so each
    // pair of ages picks one origin.
    EXPECT_EQ(fx.particles[1].uv0, origins[i / 2]) << ages[i];
    EXPECT_EQ(fx.particles[1].uvUp, Point2(0, 0.5f));
  }
}

TEST(BloodFactories, TheThreeClassesAreListedInTheirPlaces)
{
  EXPECT_STREQ(get_blood_ps_factory()->getName(), "BloodPs");
  EXPECT_STREQ(get_blood2_ps_factory()->getName(), "Blood2Ps");
  std::unique_ptr<EffectObject> a(get_blood2_ps_factory()->create());
  EXPECT_NE(dynamic_cast<Blood2PsEffect *>(a.get()), nullptr);
  std::unique_ptr<EffectObject> b(get_blood_ps_factory()->create());
  EXPECT_NE(dynamic_cast<BloodPsEffect *>(b.get()), nullptr);
}
