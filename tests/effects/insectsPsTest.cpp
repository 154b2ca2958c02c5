/*
 * Tests the InsectsPs particle effect. Each insect flies along a segment from a start point and
 * velocity to a target point and velocity; retarget sets the segment's square and cube terms and
 * its duration, and position and velocity evaluate the segment at a given time. The tests cover
 * rejecting bad blobs, segment end conditions, targets without an emitter, reloads, the draw
 * colour's alpha and the camera-facing quads built from the swarm.
 */
#include "fxTestUtil.h"
#include <fx/ost_insectsPs.h>
#include <math.h>

namespace
{
FxRec insects_rec(int count, float speed = 1)
{
  FxRec r;
  // The fixed seed makes every run produce the same swarm.
  r.rec("params").set("insectCount", count).set("speed", speed).set("seed", 1234).set("size", 0.5);
  // A box emitter 4 on each side.
  r.rec("emitter").set("geometry", 2).set("width", 4).set("height", 4).set("depth", 4);
  return r;
}

bool load_insects(InsectsPsEffect &fx, const FxRec &r)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("InsectsPs"), r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

float dist3(const Point3 &a, const Point3 &b)
{
  return sqrtf((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}
} // namespace

TEST(InsectsPs, BlobLayoutVersionsAndTruncation)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("InsectsPs"), insects_rec(3));
  EXPECT_EQ(b.size(), 4u + 48u + 28u);
  // Every shorter prefix of the blob, from empty up to one byte short, must fail to load.
  for (size_t n = 0; n < b.size(); n++)
  {
    InsectsPsEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  FxRec big = insects_rec(InsectsPsParams::MAX_INSECTS + 1);
  InsectsPsEffect fx;
  // Too many insects is rejected by returning false, not by a fatal error.
  EXPECT_FALSE(load_insects(fx, big));
  FxRec bad = insects_rec(3);
  // A bad parameter version is fatal; the regex escapes the parentheses in the report.
  bad.rec("params").version = 2;
  EXPECT_FX_FATAL(
    {
      InsectsPsEffect f;
      load_insects(f, bad);
    },
    "unsupported version 2 \\(expected 3\\)\nin prog/commonFx/commonFxGame/InsectsPs_decl.cpp:[0-9]+, InsectsPsParams::load\\(\\)");
  FxRec badFx = insects_rec(3);
  badFx.version = 4;
  EXPECT_FX_FATAL(
    {
      InsectsPsEffect f;
      load_insects(f, badFx);
    },
    "unsupported version 4 \\(expected 1\\)\nin prog/commonFx/commonFxGame/InsectsPs.cpp:[0-9]+, InsectsPsEffect::loadParamsData\\(\\)");
}

TEST(InsectsPs, SegmentsJoinSmoothlyAndEndOnTheirTargets)
{
  struct Case
  {
    Point3 p, v, t, w;
  } cases[] = {
    {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
    {{1, 2, 3}, {-1, 0, 2}, {-4, 0.5f, 2}, {3, 3, -1}},
    {{0, 0, 0}, {5, 0, 0}, {0, 0, 1}, {0, 0, 0}}, // speed 0 at the target: timed at 0.001
  };
  for (const Case &c : cases)
  {
    Insect in;
    in.segmentStart = c.p;
    in.segmentVelocity = c.v;
    InsectsPsEffect::retarget(in, c.t, c.w);
    // At time 0 the segment starts at the start point with the start velocity; at its duration it
    // ends on the target with the target velocity, within tolerances that grow with the distance
    // covered.
    EXPECT_LT(dist3(in.position(0), c.p), 1e-5f);
    EXPECT_LT(dist3(in.velocity(0), c.v), 1e-5f);
    float D = in.segmentDuration;
    EXPECT_LT(dist3(in.position(D), c.t), 1e-3f * (1 + dist3(c.p, c.t)));
    EXPECT_LT(dist3(in.velocity(D), c.w), 1e-2f * (1 + dist3(c.v, c.w)));
  }
}

TEST(InsectsPs, ASegmentToWhereItAlreadyIsLastsAtLeastAMillisecond)
{
  Insect in;
  in.segmentStart = Point3(1, 1, 1);
  InsectsPsEffect::retarget(in, Point3(1, 1, 1), Point3(0, 0, 0));
  // Zero distance still gives the minimum duration, so the terms divided by it stay finite.
  EXPECT_EQ(in.segmentDuration, InsectsPsEffect::MIN_SEGMENT);
  for (int k = 0; k < 3; k++)
  {
    EXPECT_TRUE(std::isfinite(in.squareTerm[k]));
    EXPECT_TRUE(std::isfinite(in.cubeTerm[k]));
  }
  // a swarm of speed 0 with targets that coincide keeps finite positions
  InsectsPsEffect fx;
  FxRec r = insects_rec(4, 0);
  // Speed 0 and a zero-size emitter make every target coincide.
  r.rec("emitter").set("width", 0).set("height", 0).set("depth", 0);
  ASSERT_TRUE(load_insects(fx, r));
  for (int i = 0; i < 10; i++)
    fx.update(0.01f);
  for (const Insect &in2 : fx.insects)
  {
    EXPECT_GT(in2.segmentDuration, 0.f);
    Point3 p = in2.position(in2.segmentTime);
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
  }
}

TEST(InsectsPs, WithoutAnEmitterEveryTargetLiesInTheUnitCube)
{
  InsectsPsEffect fx;
  ASSERT_TRUE(load_insects(fx, insects_rec(16, 3)));
  // A null emitter is stored as null, and targets then come from the cube [-1, 1] on each axis.
  fx.setParam(HUID_EMITTER, nullptr);
  EXPECT_EQ(fx.emitter, nullptr);
  int segments = 0;
  for (int step = 0; step < 400; step++)
  {
    for (const Insect &in : fx.insects)
      if (in.segmentTime == 0 && step > 0)
      {
        // a segment just started: its end is a new target
        Point3 end = in.position(in.segmentDuration);
        for (int k = 0; k < 3; k++)
          EXPECT_LE(fabsf(end[k]), 1.0001f);
        segments++;
      }
    fx.update(0.05f);
  }
  // More than 16 segments across 16 insects shows that retargeting happens again and again.
  EXPECT_GT(segments, 16);
}

TEST(InsectsPs, ReloadWithTheSameCountKeepsTheSwarmAndAnotherCountRestartsIt)
{
  InsectsPsEffect fx;
  ASSERT_TRUE(load_insects(fx, insects_rec(5)));
  fx.update(0.3f);
  std::vector<Insect> before(fx.insects.data, fx.insects.data + fx.insects.size());
  // The same count with another speed keeps every insect byte for byte.
  ASSERT_TRUE(load_insects(fx, insects_rec(5, 7)));
  ASSERT_EQ(fx.insects.size(), 5);
  EXPECT_EQ(memcmp(before.data(), fx.insects.data, sizeof(Insect) * 5), 0);
  // A new count restarts every insect at segment time 0.
  ASSERT_TRUE(load_insects(fx, insects_rec(6)));
  ASSERT_EQ(fx.insects.size(), 6);
  for (const Insect &in : fx.insects)
    EXPECT_EQ(in.segmentTime, 0.f);
}

TEST(InsectsPs, DrawColourAlphaInAdditiveModes)
{
  struct Case
  {
    int mode;
    float scale;
    uint32_t expect;
  } cases[] = {{0, 0.5f, 0x80112233}, {1, 1.f, 0x40112233}, {2, 4.f, 0xFF112233}, {1, -1.f, 0x00112233},
    {2, 2.f, 0x80112233}, {3, 4.f, 0x80112233}};
  for (const Case &c : cases)
  {
    FxRec r = insects_rec(1);
    // The colour is passed as a double, like the other record values.
    r.rec("params").set("color", double(0x80112233u)).set("shaderMode", c.mode).set("additiveAlphaScale", c.scale);
    InsectsPsEffect fx;
    ASSERT_TRUE(load_insects(fx, r));
    EXPECT_EQ(fx.drawColor, c.expect) << c.mode << " " << c.scale;
  }
}

TEST(InsectsPs, QuadsFaceTheCameraScaledByTheTransform)
{
  InsectsPsEffect fx;
  ASSERT_TRUE(load_insects(fx, insects_rec(2)));
  TMatrix tm;
  tm.identity();
  for (int k = 0; k < 3; k++)
    tm.m[k][k] = 2;
  tm.m[3][0] = 10;
  fx.setParam(HUID_TM, &tm);
  const float m2[4] = {0, 0, 1, 0};
  fx.buildQuads(Point3(1, 0, 0), Point3(0, 1, 0), m2);
  for (int i = 0; i < 2; i++)
  {
    const Insect &in = fx.insects[i];
    const FxParticle &q = fx.quads[i];
    Point3 lp = in.position(in.segmentTime);
    // Each quad's position is the insect's local position times 2 plus 10, its right side is the
    // size times 2, and its up side is the same length but negative along y.
    EXPECT_FLOAT_EQ(q.pos.x, lp.x * 2 + 10);
    EXPECT_FLOAT_EQ(q.right.x, in.size * 2);
    EXPECT_FLOAT_EQ(q.up.y, -in.size * 2);
    EXPECT_EQ(q.color, fx.drawColor);
    EXPECT_EQ(q.sortKey, 1.f);
    EXPECT_EQ(q.uvRight.x, 1.f);
    EXPECT_EQ(q.uvUp.y, 1.f);
  }
  // A clone gets its own emitter and a different seed, but keeps the insect count.
  std::unique_ptr<EffectObject> c(fx.clone());
  auto *ci = static_cast<InsectsPsEffect *>(c.get());
  EXPECT_NE(ci->emitter, fx.emitter);
  EXPECT_NE(ci->par.seed, fx.par.seed);
  EXPECT_EQ(ci->insects.size(), 2);
}
