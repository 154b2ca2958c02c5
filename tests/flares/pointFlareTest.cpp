/*
 * Tests point-flare quad building and colour on the CPU. make_point_flare_quad takes a flare, the
 * current view and a time in milliseconds, fills four vertices and reports whether the flare is
 * drawn. Size, distance fade, angle fade, pulse and flicker all feed the vertex alpha through
 * point_flare_color. The crt_rand tests pin the per-thread random sequence that flicker draws
 * from.
 */
#include "flaresTestUtil.h"
#include <win32/ost_win32_crt.h>
#include <math.h>
#include <thread>

namespace
{
// Faces the camera along -z, grows from size 1 towards 3 at refDist 10, fades out by maxDist 20;
// both angle thresholds at -1 switch the angle test off.
PointFlare facing_flare(float z)
{
  PointFlare f = {};
  f.normal = Point3(0, 0, -1);
  f.pos = Point3(0, 0, z);
  f.sizeNear = 1;
  f.sizeFar = 3;
  f.refDist = 10;
  f.maxDist = 20;
  f.angleFadeStart = f.angleFadeEnd = -1;
  f.color = 0x123456;
  f.texId = BAD_TEXTUREID;
  return f;
}

void expect_point(const Point3 &p, float x, float y, float z)
{
  EXPECT_FLOAT_EQ(p.x, x);
  EXPECT_FLOAT_EQ(p.y, y);
  EXPECT_FLOAT_EQ(p.z, z);
}

TEST(CrtRand, FollowsTheOriginalRuntimesSequencePerThread)
{
  crt_srand(1);
  const int first[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358};
  for (int v : first)
    EXPECT_EQ(crt_rand(), v);
  crt_srand(12345);
  int a = crt_rand();
  // A new thread starts from seed 1, so its first draw matches the first value above, and the
  // calling thread's sequence is not disturbed.
  std::thread([] { EXPECT_EQ(crt_rand(), 41) << "a new thread starts from seed 1"; }).join();
  crt_srand(12345);
  EXPECT_EQ(crt_rand(), a);
  for (int i = 0; i < 1000; i++)
  {
    int r = crt_rand();
    ASSERT_GE(r, 0);
    ASSERT_LE(r, CRT_RAND_MAX);
  }
}

TEST(PointFlareQuad, SizeAndBrightnessFollowTheDistance)
{
  look_along_z();
  const struct
  {
    float z;
    bool drawn;
    float half;
    uint32_t alpha;
  } cases[] = {
    {0, false, 0, 0},       // at the camera
    {5, true, 2, 255},      // between the near and the reference distance
    {10, true, 3, 255},     // at refDist: sizeFar, full brightness
    {15, true, 4, 128},     // half way from refDist to maxDist
    {19.5f, true, 4.9f, 12}, // (20 - 19.5) / 10 = 0.05 -> 12.8
    {20, false, 0, 0},      // exactly at maxDist
    {25, false, 0, 0},
    {-15, true, 4, 128},    // behind the camera: the renderer leaves that to clipping
  };
  for (const auto &c : cases)
  {
    PointFlare f = facing_flare(c.z);
    FlareVertex v[4];
    ASSERT_EQ(make_point_flare_quad(f, current_view, 0, v), c.drawn) << c.z;
    if (!c.drawn)
      continue;
    SCOPED_TRACE(c.z);
    float s = c.half;
    expect_point(v[0].pos, -s, s, c.z);
    expect_point(v[1].pos, -s, -s, c.z);
    expect_point(v[2].pos, s, s, c.z);
    expect_point(v[3].pos, s, -s, c.z);
    // Strip order: top-left, bottom-left, top-right, bottom-right.
    const float uv[4][2] = {{0, 1}, {0, 0}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; i++)
    {
      EXPECT_EQ(v[i].u, uv[i][0]);
      EXPECT_EQ(v[i].v, uv[i][1]);
      // Every vertex carries the flare's RGB with the computed alpha.
      EXPECT_EQ(v[i].color, 0x123456 | c.alpha << 24);
    }
  }
}

TEST(PointFlareQuad, PullInMovesTheSpriteTowardsTheCamera)
{
  set_current_view(Point3(1, 2, 3), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  PointFlare f = facing_flare(0);
  f.pos = Point3(1, 2, 13); // refDist away
  // Size comes from the true distance of 10 (half size 3), while the sprite is drawn 2.5 nearer: z
  // 13 − 2.5 = 10.5.
  f.pullIn = 2.5f;
  FlareVertex v[4];
  ASSERT_TRUE(make_point_flare_quad(f, current_view, 0, v));
  expect_point(v[0].pos, 1 - 3, 2 + 3, 10.5f);
  expect_point(v[3].pos, 1 + 3, 2 - 3, 10.5f);
}

TEST(PointFlareQuad, AngleFadeHidesEdgeOnFlares)
{
  look_along_z();
  // c = -(normal . view direction); the view direction is +z.
  const struct
  {
    float start, end, c;
    bool drawn;
    uint32_t alpha;
  } cases[] = {
    {0.25f, 0.75f, 0.0f, false, 0},  // edge-on
    {0.25f, 0.75f, 0.25f, false, 0}, // at the start threshold
    {0.25f, 0.75f, 0.5f, true, 128},
    {0.25f, 0.75f, 0.75f, true, 255},
    {0.25f, 0.75f, 1.0f, true, 255},
    {0.25f, 0.75f, -1.0f, false, 0}, // seen from behind
    {-1, -1, 0.0f, true, 255},       // both -1: no angle test
    {-1, -1, -1.0f, true, 255},
    {-1, 0.5f, 0.125f, true, 192},   // one threshold above -1 switches the test on: 1.125 / 1.5
    {-1, 0.5f, -1.0f, false, 0},
  };
  for (const auto &c : cases)
  {
    PointFlare f = facing_flare(10);
    // The normal is unit length with z = -c, so -(normal . +z) equals c.
    f.normal = Point3(sqrtf(1 - c.c * c.c), 0, -c.c);
    f.angleFadeStart = c.start;
    f.angleFadeEnd = c.end;
    FlareVertex v[4];
    ASSERT_EQ(make_point_flare_quad(f, current_view, 0, v), c.drawn) << c.start << " " << c.end << " c=" << c.c;
    if (c.drawn)
    {
      EXPECT_EQ(v[0].color >> 24, c.alpha) << c.start << " " << c.end << " c=" << c.c;
    }
  }
}

TEST(PointFlareColor, AlphaIsZeroFullOrTheBrightnessTimes256RoundedDown)
{
  const struct
  {
    float b;
    uint32_t alpha;
  } cases[] = {{-0.5f, 0}, {0, 0}, {0.00390625f, 1}, {0.0039f, 0}, {0.25f, 64}, {0.5f, 128}, {0.999f, 255},
    {0.99999994f, 255}, {1, 255}, {7, 255}, {NAN, 0}};
  for (const auto &c : cases)
    EXPECT_EQ(point_flare_color(0xAB123456, c.b), 0x123456 | c.alpha << 24) << c.b;
}

TEST(PointFlareQuad, PulseFollowsTheEngineTime)
{
  look_along_z();
  PointFlare f = facing_flare(10);
  f.pulsePeriod = 2;
  f.pulseAmp = 0.5f;
  f.pulseBase = 0.5f;
  const struct
  {
    int msec;
    uint32_t alpha;
  } cases[] = {{0, 128}, {500, 255}, {1000, 128}, {1500, 0}, {2500, 255}};
  for (const auto &c : cases)
  {
    FlareVertex v[4];
    ASSERT_TRUE(make_point_flare_quad(f, current_view, c.msec, v));
    EXPECT_EQ(v[0].color >> 24, c.alpha) << c.msec;
  }
}

TEST(PointFlareQuad, FlickerTakesTheRandomNumberInsteadOfThePulse)
{
  look_along_z();
  PointFlare f = facing_flare(10);
  f.flicker = 1;
  f.pulsePeriod = 2;
  f.pulseAmp = 0.75f;
  f.pulseBase = 0.125f;
  // The same seed is set twice so that the six draws recorded first are the ones the quads
  // consume, one per call.
  crt_srand(99);
  std::vector<int> r;
  for (int i = 0; i < 6; i++)
    r.push_back(crt_rand());
  crt_srand(99);
  // The same times give other brightnesses: they come from the generator, not the clock.
  for (int i = 0; i < 6; i++)
  {
    FlareVertex v[4];
    ASSERT_TRUE(make_point_flare_quad(f, current_view, 500, v));
    // Flicker brightness is r x pulseAmp / 32767 + pulseBase.
    float b = r[i] * 0.75f / 32767 + 0.125f;
    EXPECT_EQ(v[0].color >> 24, point_flare_color(0, b) >> 24) << i << " r=" << r[i];
  }
  // A pulse at 500 ms of a 2 s period would be at its top: 0.75 + 0.125.
  FlareVertex v[4];
  f.flicker = 0;
  ASSERT_TRUE(make_point_flare_quad(f, current_view, 500, v));
  // 0.875 x 256 = 224.
  EXPECT_EQ(v[0].color >> 24, 224u);
}

TEST(PointFlareQuad, ZeroReferenceDistanceKeepsTheFarSize)
{
  look_along_z();
  PointFlare f = facing_flare(5);
  f.refDist = 0;
  FlareVertex v[4];
  ASSERT_TRUE(make_point_flare_quad(f, current_view, 0, v));
  // With refDist 0 the size stays at sizeFar 3 and the fade runs over the whole span 0 to maxDist
  // 20.
  expect_point(v[2].pos, 3, 3, 5);
  EXPECT_EQ(v[0].color >> 24, 192u); // (20 - 5) / 20
}
} // namespace
