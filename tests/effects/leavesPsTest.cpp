/*
 * Tests for the falling-leaves particle effect. Each test builds a record with leaves_rec,
 * serialises it through the "LeavesPs" schema and loads the bytes through loadParamsData
 * (load_leaves). It then drives the effect with update, spawnLeaf and buildParticles and checks
 * each leaf's state in the leaves array. LeafFloorTracer is installed as the ray tracer so that a
 * landing can be forced at a chosen fraction of a segment. The checks cover blob length and
 * truncation, spawn rate, zig-zag segments, fades, landing, frame grid coordinates, reloads and
 * extreme rates.
 */
#include "fxTestUtil.h"
#include <fx/ost_leavesPs.h>
#include <math.h>

namespace
{
// A floor at height y; answers hits at a fixed fraction when set, and records queries.
struct LeafFloorTracer final : public IEffectRayTracer
{
  // Height of the horizontal floor plane, used only while no fraction is forced.
  float y = 0;
  // When zero or above, traceRay reports a hit at exactly this t, ignoring the geometry and the
  // caller's limit; the default -1 turns forcing off.
  float forcedFraction = -1;
  // Incremented by traceRay, so it also counts calls made through traceRayMat.
  int queries = 0;
  bool traceRayMat(const Point3 &p, const Point3 &dir, float &t, Point3 *norm, int *pmid) override
  {
    // No material is reported (-1); the hit itself comes from traceRay.
    if (pmid)
      *pmid = -1;
    return traceRay(p, dir, t, norm);
  }
  bool traceRay(const Point3 &p, const Point3 &dir, float &t, Point3 *norm) override
  {
    // On entry t is the farthest distance accepted; on a hit it is overwritten with the hit
    // distance.
    queries++;
    float f = forcedFraction;
    if (f < 0)
    {
      // Only a downward ray that starts at or above the floor can hit; level, upward or NaN
      // directions fail the dir.y < 0 test and miss.
      if (!(dir.y < 0) || p.y < y)
        return false;
      // Distance in units of dir's length, e.g. p.y 2, floor 0, dir.y -0.5 gives f = 4.
      f = (p.y - y) / -dir.y;
      // A hit beyond the caller's limit counts as a miss, so t acts as the segment's reach.
      if (f > t)
        return false;
    }
    t = f;
    if (norm)
      *norm = Point3(0, 1, 0);
    return true;
  }
};

FxRec leaves_rec(int count, float life)
{
  FxRec r;
  FxRec &p = r.rec("params");
  // With count and life given, swing time 0.5, swing distance 1 and swing drop 0.3 fix the segment
  // shape that later tests check.
  p.set("leafCount", count).set("life", life).set("seed", 4321).set("swingTime", 0.5).set("swingDist", 1).set(
    "swingDrop", 0.3);
  // Geometry 2 with zero width, height and depth, so every emitted point is the emitter's origin.
  r.rec("emitter").set("geometry", 2).set("width", 0).set("height", 0).set("depth", 0);
  return r;
}

bool load_leaves(LeavesPsEffect &fx, const FxRec &r)
{
  // The blob goes through the same schema writer the layout test measures, so these tests load
  // exactly what that test checks.
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("LeavesPs"), r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

int live_leaves(const LeavesPsEffect &fx)
{
  int n = 0;
  // A slot counts as live only while lifeLeft is above 0.
  for (const LeafInstance &l : fx.leaves)
    n += l.lifeLeft > 0;
  return n;
}

void place_leaves_at(LeavesPsEffect &fx, float y)
{
  TMatrix tm;
  tm.identity();
  // Only the translation's y row is set, so leaves spawn at (0, y, 0).
  tm.m[3][1] = y;
  fx.setParam(HUID_EMITTER_TM, &tm);
}

// Passed unchanged to every buildParticles call in this file.
const float LEAF_M2[4] = {0, 0, 0, 1};
} // namespace

TEST(LeavesPs, BlobLayoutTruncationAndVersions)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("LeavesPs"), leaves_rec(4, 2));
  // A 4-byte outer version, the 104-byte params section and the 28-byte emitter section.
  EXPECT_EQ(b.size(), 4u + 104 + 28);
  // Every prefix shorter than the full blob, including the empty one, must be refused.
  for (size_t n = 0; n < b.size(); n++)
  {
    LeavesPsEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  FxRec r = leaves_rec(4, 2);
  r.rec("params").version = 1;
  // A wrong params version is fatal, and the message names the loader and its source; the regex
  // escapes the parentheses.
  EXPECT_FX_FATAL(
    {
      LeavesPsEffect f;
      load_leaves(f, r);
    },
    "unsupported version 1 \\(expected 2\\)\nin prog/commonFx/commonFxGame/LeavesPs.cpp:[0-9]+, LeavesPsParams::load");
  FxRec big = leaves_rec(LeavesPsParams::MAX_COUNT + 1, 2);
  LeavesPsEffect fx;
  // One leaf more than MAX_COUNT is refused without a fatal error.
  EXPECT_FALSE(load_leaves(fx, big));
}

TEST(LeavesPs, LifeZeroSpawnsNone)
{
  LeavesPsEffect fx;
  ASSERT_TRUE(load_leaves(fx, leaves_rec(8, 0)));
  // The rate is count / life (4 / 2 = 2 in the next test); with life 0 it is 0 rather than
  // infinite, so nothing ever spawns.
  EXPECT_EQ(fx.spawnRate, 0.f);
  for (int i = 0; i < 10; i++)
    fx.update(0.5f);
  EXPECT_EQ(live_leaves(fx), 0);
}

TEST(LeavesPs, SpawnsAtTheRateAndFallsInZigZags)
{
  LeavesPsEffect fx;
  FxRec r = leaves_rec(4, 2);
  r.rec("params").set("swingTime", 1);
  ASSERT_TRUE(load_leaves(fx, r));
  EXPECT_FLOAT_EQ(fx.spawnRate, 2);
  place_leaves_at(fx, 10);
  // At rate 2, a 0.5 s step accumulates exactly one spawn.
  fx.update(0.5f);
  ASSERT_EQ(live_leaves(fx), 1);
  LeafInstance &l = fx.leaves[0];
  EXPECT_NEAR(l.segStart.y, 10, 1e-5f);
  // segQuad is the swing drop 0.3, segChange.y is twice it, and the horizontal change has length
  // swingDist 1.
  EXPECT_NEAR(l.segQuad, 0.3f, 1e-5f) << "−Δy";
  EXPECT_NEAR(l.segChange.y, -0.6f, 1e-5f) << "2Δy";
  EXPECT_NEAR(l.segChange.x * l.segChange.x + l.segChange.z * l.segChange.z, 1, 1e-5f);
  // The expectations fit y = 10 − 0.6·s + 0.3·s²: at s = 1 that is 10 − 0.6 + 0.3 = 9.7, with
  // slope −0.6 + 0.6 = 0.
  EXPECT_NEAR(l.at(1).y, 9.7f, 1e-5f) << "the segment's drop, level at its end";
  Point3 firstDir(l.segChange.x, 0, l.segChange.z);
  // 0.6 s more carries the leaf past its 1 s segment, so a new one starts from the old end height
  // 9.7.
  for (int i = 0; i < 6; i++)
    fx.update(0.1f);
  EXPECT_LT(l.segTime, l.segDuration) << "a new segment";
  EXPECT_NEAR(l.segStart.y, 9.7f, 1e-4f);
  // A horizontal dot product of −1 with the first direction means the swing reversed.
  EXPECT_NEAR(l.segChange.x * firstDir.x + l.segChange.z * firstDir.z, -1, 1e-4f) << "swings back";
  // rocking: the start orientation of the new segment is the end of the old one
  float ql = l.q0[0] * l.q0[0] + l.q0[1] * l.q0[1] + l.q0[2] * l.q0[2] + l.q0[3] * l.q0[3];
  EXPECT_NEAR(ql, 1, 1e-4f);
}

TEST(LeavesPs, FadesOfZeroKeepLeavesOpaqueAndFadesFollowTheSmoothStep)
{
  const struct
  {
    float fadeIn, fadeOut, lifeLeft;
    uint32_t alpha;
  } cases[] = {
    {0, 0, 4, 255}, {0, 0, 0.01f, 255}, {1, 1, 3.5f, 128}, {1, 1, 0.5f, 128}, {1, 1, 2, 255}, {2, 0, 3.75f, 11},
  };
  for (const auto &c : cases)
  {
    LeavesPsEffect fx;
    FxRec r = leaves_rec(1, 4);
    r.rec("params").set("fadeIn", c.fadeIn).set("fadeOut", c.fadeOut);
    ASSERT_TRUE(load_leaves(fx, r));
    fx.spawnLeaf(Point3(0, 0, 0));
    // lifeLeft is overwritten after spawning so that each case sets the leaf's age directly.
    fx.leaves[0].lifeLeft = c.lifeLeft;
    fx.buildParticles(LEAF_M2);
    EXPECT_EQ(fx.particles[0].color >> 24, c.alpha) << c.fadeIn << " " << c.fadeOut << " " << c.lifeLeft;
    // Fading touches only alpha; RGB stays white.
    EXPECT_EQ(fx.particles[0].color & 0xFFFFFF, 0xFFFFFFu);
  }
}

TEST(LeavesPs, HitAtTheStartLastsTheLandingFraction)
{
  const struct
  {
    float fraction, landing, expect;
  } cases[] = {{0, 0.25f, 0.125f}, {0.5f, 0.25f, 0.25f}, {0.1f, 0.5f, 0.25f}, {0, 0, 0}};
  for (const auto &c : cases)
  {
    LeavesPsEffect fx;
    FxRec r = leaves_rec(1, 4);
    r.rec("params").set("landingFraction", c.landing).set("restOffset", 0.05);
    ASSERT_TRUE(load_leaves(fx, r));
    LeafFloorTracer floor;
    floor.forcedFraction = c.fraction;
    fx.setParam(HUID_RAYTRACER, &floor);
    EXPECT_EQ(fx.getParam(HUID_RAYTRACER, nullptr), &floor);
    // The first segment is traced when the leaf spawns, so the forced hit lands it at once.
    fx.spawnLeaf(Point3(0, 2, 0));
    const LeafInstance &l = fx.leaves[0];
    EXPECT_TRUE(l.landed);
    EXPECT_FLOAT_EQ(l.segDuration, c.expect) << c.fraction << " " << c.landing;
    // The hit point is the start height minus drop 0.3 × fraction; the rest offset 0.05 lifts it,
    // e.g. 2 − 0.15 + 0.05 = 1.9 for fraction 0.5.
    EXPECT_NEAR(l.at(1).y, 2 - 0.3f * c.fraction + 0.05f, 1e-5f) << "the hit plus the rest offset";
    // a landed leaf stays; a segment of no duration ends at once
    for (int i = 0; i < 5; i++)
      fx.update(0.2f);
    EXPECT_EQ(l.segTime, l.segDuration);
    EXPECT_EQ(l.progress(), 1.f);
    fx.buildParticles(LEAF_M2);
    // Covers the zero-duration case, where progress must not become NaN.
    EXPECT_TRUE(isfinite(fx.particles[0].pos.y));
    EXPECT_NEAR(fx.particles[0].pos.y, 2 - 0.3f * c.fraction + 0.05f, 1e-5f);
    // the landed leaf lies flat on the floor (a hit at the start leaves a vertical path: no turn)
    if (c.fraction > 0)
    {
      EXPECT_NEAR(fx.particles[0].right.y, 0, 1e-4f);
      EXPECT_NEAR(fx.particles[0].up.y, 0, 1e-4f);
    }
  }
}

TEST(LeavesPs, ZeroSwingTimeEndsSegmentsAtOnce)
{
  LeavesPsEffect fx;
  FxRec r = leaves_rec(1, 4);
  r.rec("params").set("swingTime", 0);
  ASSERT_TRUE(load_leaves(fx, r));
  fx.spawnLeaf(Point3(0, 5, 0));
  // With swingTime 0 a new segment is already complete at spawn.
  EXPECT_EQ(fx.leaves[0].progress(), 1.f);
  for (int i = 0; i < 4; i++)
  {
    fx.update(0.1f);
    fx.buildParticles(LEAF_M2);
    const FxParticle &q = fx.particles[0];
    EXPECT_TRUE(isfinite(q.pos.x) && isfinite(q.pos.y) && isfinite(q.right.x) && isfinite(q.up.y)) << i;
  }
  // Four updates give four segments of drop 0.3 each: 5 − 1.2 = 3.8.
  EXPECT_NEAR(fx.leaves[0].segStart.y, 5 - 4 * 0.3f, 1e-4f) << "one segment per update";
}

TEST(LeavesPs, FrameGridTable)
{
  const struct
  {
    int across, down;
  } cases[] = {{1, 1}, {0, 0}, {4, 2}, {3, 3}};
  for (const auto &c : cases)
  {
    LeavesPsEffect fx;
    FxRec r = leaves_rec(6, 4);
    r.rec("params").set("framesAcross", c.across).set("framesDown", c.down);
    ASSERT_TRUE(load_leaves(fx, r));
    // Counts below 1 are treated as 1, mirroring what the effect is expected to do, so {0, 0}
    // behaves like {1, 1}.
    int a = c.across < 1 ? 1 : c.across, d = c.down < 1 ? 1 : c.down;
    for (int i = 0; i < 6; i++)
      fx.spawnLeaf(Point3(0, 0, 0));
    fx.buildParticles(LEAF_M2);
    for (int i = 0; i < 6; i++)
    {
      int f = fx.leaves[i].frame;
      EXPECT_LT(f, a * d);
      const FxParticle &q = fx.particles[i];
      EXPECT_EQ(q.uvRight, Point2(1.f / a, 0));
      EXPECT_EQ(q.uvUp, Point2(0, 1.f / d));
      // Frames are laid out row by row, e.g. a = 4, d = 2, f = 5 gives column 1, row 1, uv0 (0.25,
      // 0.5).
      EXPECT_EQ(q.uv0, Point2(float(f % a) / a, float(f / a) / d));
      if (a * d == 1)
      {
        EXPECT_EQ(q.uv0, Point2(0, 0)) << "the whole texture";
      }
    }
  }
}

TEST(LeavesPs, ReloadWithTheSameCountAndLifeKeepsFallingLeaves)
{
  LeavesPsEffect fx;
  ASSERT_TRUE(load_leaves(fx, leaves_rec(4, 2)));
  // Rate 2 over 1 s spawns two of the four leaves.
  fx.update(1.0f);
  ASSERT_EQ(live_leaves(fx), 2);
  FxRec same = leaves_rec(4, 2);
  same.rec("params").set("size", 3);
  // A reload that changes only size keeps the existing leaves falling.
  ASSERT_TRUE(load_leaves(fx, same));
  EXPECT_EQ(live_leaves(fx), 2);
  // Changing life with the same count resets the pool and the spawn accumulator.
  ASSERT_TRUE(load_leaves(fx, leaves_rec(4, 3)));
  EXPECT_EQ(live_leaves(fx), 0) << "a new life reallocates";
  EXPECT_EQ(fx.spawnAccumulator, 0.f);
}

TEST(LeavesPs, HugeRatesDoNotHangAndCloneCopies)
{
  LeavesPsEffect fx;
  ASSERT_TRUE(load_leaves(fx, leaves_rec(3, 5)));
  // An infinite rate must still return, capped by the pool of 3.
  fx.spawnRate = INFINITY;
  fx.update(0.01f);
  EXPECT_EQ(live_leaves(fx), 3);
  fx.spawnRate = 3e38f;
  // A huge rate times a huge step overflows to infinity and must still return.
  fx.update(3e38f);
  std::unique_ptr<EffectObject> c(fx.clone());
  LeavesPsEffect *l = dynamic_cast<LeavesPsEffect *>(c.get());
  ASSERT_NE(l, nullptr);
  EXPECT_EQ(l->leaves.size(), 3);
  // The clone copies the leaves but gets its own non-null emitter object.
  EXPECT_NE(l->emitter, fx.emitter);
  EXPECT_NE(l->emitter, nullptr);
}
