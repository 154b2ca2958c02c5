/*
 * Tests for the lightning arc effect. lightning_rec builds a record with slot count, segment
 * limit, segment length and noise, plus a fixed life, width and seed, and load_lightning
 * serialises and loads it. spawnArcLine fills one free ArcSlot with a run of points in the shared
 * points array, along a curve from the start through a bend to the end. update ages and scrolls
 * the slots, while slotColor and buildStrip turn a slot into a colour and a camera-facing vertex
 * strip. The checks cover load clamps and refusals, counts, curve shape, tangents, fades, the
 * strip and freeing of slots.
 */
#include "fxTestUtil.h"
#include <fx/ost_lightningFx.h>
#include <math.h>

namespace
{
FxRec lightning_rec(int arcs, int segments, float segment_length = 1, float noise = 0)
{
  FxRec r;
  r.rec("params").set("maxArcs", arcs).set("maxSegments", segments).set("segmentLength", segment_length);
  r.rec("params").set("noise", noise).set("life", 2).set("width", 0.5).set("seed", 3);
  return r;
}

bool load_lightning(LightningFxEffect &fx, const FxRec &r)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("LightningFx"), r);
  FxNoRefs cb;
  return fx.loadParamsData((const char *)b.data(), int(b.size()), &cb);
}

int live_arcs(const LightningFxEffect &fx)
{
  int n = 0;
  // A slot is live while its point count is non-zero.
  for (const ArcSlot &s : fx.slots)
    n += s.live != 0;
  return n;
}

const Color4 WHITE(1, 1, 1, 1);
} // namespace

TEST(LightningFx, BlobLoadsClampsAndRefuses)
{
  std::vector<uint8_t> b = write_fx_record(*find_fx_effect_schema("LightningFx"), lightning_rec(2, 4));
  // A 4-byte outer version and 76 bytes of params; there is no emitter section.
  EXPECT_EQ(b.size(), 4u + 76u);
  // Every prefix, including the empty one, must be refused.
  for (size_t n = 0; n < b.size(); n++)
  {
    LightningFxEffect fx;
    FxNoRefs cb;
    EXPECT_FALSE(fx.loadParamsData((const char *)b.data(), int(n), &cb)) << n;
  }
  struct Case
  {
    int arcs, segments;
    float texLength;
    bool ok;
    int wantSegments;
    float wantTexLength;
  } cases[] = {
    {2, 0, 1, true, 1, 1},          // maxSegments 0 loads as 1
    {2, -7, 0, true, 1, 0.001f},    // and a texture length of 0 as 0.001
    {2, 4, 1e-21f, true, 4, 0.001f},
    {2, 4, -1, true, 4, -1},
    {-1, 4, 1, false, 0, 0},        // a negative slot count
    {1 << 20, 4, 1, false, 0, 0},   // more points than allowed
    {4, 1 << 30, 1, false, 0, 0},
  };
  // A loaded case allocates arcs slots and arcs × (maxSegments + 1) points, e.g. 2 × (4 + 1) = 10,
  // or 2 × 2 = 4 for the clamped {2, 0}.
  for (const Case &c : cases)
  {
    FxRec r = lightning_rec(c.arcs, c.segments);
    r.rec("params").set("texLength", c.texLength);
    LightningFxEffect fx;
    ASSERT_EQ(load_lightning(fx, r), c.ok) << c.arcs << " " << c.segments;
    if (!c.ok)
      continue;
    EXPECT_EQ(fx.par.maxSegments, c.wantSegments);
    EXPECT_EQ(fx.par.texLength, c.wantTexLength);
    EXPECT_EQ(fx.slots.size(), c.arcs);
    EXPECT_EQ(fx.points.size(), c.arcs * (c.wantSegments + 1));
  }
  // The effect must report the arc-line class and the base effect class, but not the particle
  // class.
  EXPECT_TRUE(LightningFxEffect().isSubOf(ARC_LINE_EFFECT_CLASS_ID));
  EXPECT_TRUE(LightningFxEffect().isSubOf(EFFECT_CLASS_ID));
  EXPECT_FALSE(LightningFxEffect().isSubOf(PARTICLE_EFFECT_CLASS_ID));
}

TEST(LightningFx, SlotsLifeAndSegmentCounts)
{
  LightningFxEffect fx;
  ASSERT_TRUE(load_lightning(fx, lightning_rec(2, 4)));
  fx.spawnArcLine(Point3(0, 0, 0), Point3(0, 0, 0), Point3(10, 0, 0), 1, WHITE, 0);
  EXPECT_EQ(fx.slots[0].live, 5) << "10 segments wanted, 4 allowed: 5 points";
  // Start and end coincide, so both points sit at the start.
  fx.spawnArcLine(Point3(1, 1, 1), Point3(0, 0, 0), Point3(1, 1, 1), 1, WHITE, 0);
  EXPECT_EQ(fx.slots[1].live, 2) << "from = to: one segment, two points";
  const ArcPoint *p = fx.points.data + fx.slots[1].first;
  EXPECT_EQ(p[0].pos.x, 1.f);
  EXPECT_EQ(p[1].pos.x, 1.f);
  // The seed is snapshotted to show that a spawn refused for lack of a slot does not advance it.
  uint32_t seed = uint32_t(fx.par.seed);
  fx.spawnArcLine(Point3(0, 0, 0), Point3(0, 0, 0), Point3(1, 0, 0), 1, WHITE, 0);
  EXPECT_EQ(live_arcs(fx), 2) << "every slot live: nothing spawns";
  EXPECT_EQ(uint32_t(fx.par.seed), seed);
  // a drawn life at or below 0 creates nothing
  for (float life : {0.f, -1.f})
  {
    FxRec r = lightning_rec(1, 4);
    r.rec("params").set("life", life);
    LightningFxEffect f2;
    ASSERT_TRUE(load_lightning(f2, r));
    f2.spawnArcLine(Point3(0, 0, 0), Point3(0, 0, 0), Point3(1, 0, 0), 1, WHITE, 0);
    EXPECT_EQ(live_arcs(f2), 0) << life;
  }
}

TEST(LightningFx, NoiseZeroLiesOnTheCurveAndTangentsFollowIt)
{
  LightningFxEffect fx;
  ASSERT_TRUE(load_lightning(fx, lightning_rec(1, 64, 0.5f, 0)));
  Point3 from(1, 0, 0), bend(0, 4, 0), to(5, 0, 2);
  fx.spawnArcLine(from, bend, to, 1, WHITE, 0);
  const ArcSlot &s = fx.slots[0];
  // The straight distance from start to end: sqrt(4² + 2²) ≈ 4.47, giving n = ceil(8.94) = 9
  // segments and 10 points.
  float D = sqrtf(16 + 4);
  int n = int(ceilf(D / 0.5f));
  ASSERT_EQ(s.live, n + 1);
  const ArcPoint *p = fx.points.data + s.first;
  for (int i = 0; i <= n; i++)
  {
    float q = float(i) / float(n);
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(p[i].pos[k], from[k] + bend[k] * q + (to[k] - from[k] - bend[k]) * q * q, 1e-5f) << i;
    EXPECT_NEAR(p[i].along, q * D, 1e-4f);
  }
  EXPECT_EQ(p[n].pos.z, 2.f) << "the last point is exactly the end";
  for (int k = 0; k < 3; k++)
  {
    // The first point uses a forward difference, inner points the central difference (p[4] − p[2]
    // at p[3]), and the last a backward difference.
    EXPECT_FLOAT_EQ(p[0].tangent[k], p[1].pos[k] - p[0].pos[k]);
    EXPECT_FLOAT_EQ(p[3].tangent[k], p[4].pos[k] - p[2].pos[k]);
    EXPECT_FLOAT_EQ(p[n].tangent[k], p[n].pos[k] - p[n - 1].pos[k]);
  }
  // with noise the inner points leave the curve, the ends stay
  LightningFxEffect noisy;
  ASSERT_TRUE(load_lightning(noisy, lightning_rec(1, 64, 0.5f, 1)));
  noisy.spawnArcLine(from, bend, to, 1, WHITE, 0);
  const ArcPoint *np = noisy.points.data + noisy.slots[0].first;
  EXPECT_EQ(np[0].pos.x, 1.f);
  EXPECT_EQ(np[n].pos.x, 5.f);
  float off = 0;
  // The summed y deviation from the noiseless run shows the noise moved the inner points.
  for (int i = 1; i < n; i++)
    off += fabsf(np[i].pos.y - p[i].pos.y);
  EXPECT_GT(off, 0.01f);
}

TEST(LightningFx, FadeColourAndStrip)
{
  FxRec r = lightning_rec(1, 4);
  r.rec("params").set("frames", 4).set("texScroll", 2);
  LightningFxEffect fx;
  ASSERT_TRUE(load_lightning(fx, r));
  fx.spawnArcLine(Point3(0, 0, 5), Point3(0, 0, 0), Point3(4, 0, 5), 2, Color4(1, 0.5f, 0, 0.8f), 1);
  ArcSlot &s = fx.slots[0];
  // With 4 frames and a last spawn argument of 1, the arc uses the band 0.25–0.5 across the
  // texture.
  EXPECT_FLOAT_EQ(s.across0, 0.25f);
  EXPECT_FLOAT_EQ(s.across1, 0.5f);
  // 1 / life 2.
  EXPECT_FLOAT_EQ(s.fadeRate, 0.5f);
  // remaining 0.5: smoothstep 0.5, alpha × 0.5, the colour unfaded for the alpha-blended kind
  float scroll = s.scroll;
  fx.update(1);
  EXPECT_FLOAT_EQ(s.remaining, 0.5f);
  // The scroll advances by texScroll × dt = 2.
  EXPECT_FLOAT_EQ(s.scroll, scroll + 2);
  // floor(0.8 × 0.5 × 256) = 102 in the alpha byte; the colour (1, 0.5, 0) stays 0xFF8000.
  EXPECT_EQ(fx.slotColor(s), uint32_t(floorf(0.8f * 0.5f * 256)) << 24 | 0xFF8000u);
  fx.par.shaderParams.shader = 1; // additive kinds fade the colour too
  // Additive shaders scale the RGB by the same 0.5: 0x804000.
  EXPECT_EQ(fx.slotColor(s) & 0xFFFFFF, 0x804000u);
  fx.par.shaderParams.shader = 0;
  // the strip across the arc, facing a camera above it
  FxVertex v[10];
  fx.buildStrip(s, 0, s.live, Point3(2, 10, 5), v);
  for (int i = 0; i < s.live; i++)
  {
    const ArcPoint &pt = fx.points[s.first + i];
    // Each point gives two vertices offset along z, since the arc runs along x and the camera is
    // above it; the offset is half-width 0.5 × width scale 2 = 1 on each side.
    EXPECT_NEAR(fabsf(v[2 * i].pos.z - pt.pos.z), 0.5f * 2, 1e-5f) << "half-width × width scale";
    EXPECT_NEAR(v[2 * i].pos.z + v[2 * i + 1].pos.z, 2 * pt.pos.z, 1e-5f);
    // U runs with the arc length minus the scroll, and V takes the two band edges.
    EXPECT_FLOAT_EQ(v[2 * i].tc.x, pt.along - s.scroll);
    EXPECT_EQ(v[2 * i].tc.y, 0.5f);
    EXPECT_EQ(v[2 * i + 1].tc.y, 0.25f);
  }
  // after 1 / fade rate × 0.5 more seconds the slot is free
  fx.update(0.999f);
  EXPECT_EQ(s.live, 5);
  fx.update(0.002f);
  EXPECT_EQ(s.live, 0);
  std::unique_ptr<EffectObject> c(fx.clone());
  EXPECT_NE(static_cast<LightningFxEffect *>(c.get())->par.seed, fx.par.seed);
  // The effect answers no HUID_TM query and returns null.
  EXPECT_EQ(c->getParam(HUID_TM, v), nullptr);
}
