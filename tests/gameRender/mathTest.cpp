/*
 * Tests the standalone helpers of the game renderer: the scene render size from the graphics
 * settings, the blur kernel builder, the motion-background tap matrices, the texsz constants of a
 * source, and that the motion-background script calls do nothing while no level exists.
 */
#include <motionBackground.h>
#include <postfx.h>
#include <worldRenderer.h>
#include <ioSys/ost_dataBlock.h>
#include <gtest/gtest.h>
#include <vector>

namespace
{
struct SizeCase
{
  const char *scale; // null: no graphics block
  int sw, sh, w, h;
};

TEST(SceneRenderSize, ScaleBelowOneRoundsEachSideUpToAMultipleOf32)
{
  // Each side is scaled and then rounded up to a multiple of 32. For 0.5 on 1280x720, 640 stays
  // and 360 becomes 384. Scales under 0.3 clamp to 0.3, so 720 × 0.3 = 216 becomes 224. Scales of
  // 1 and above keep the screen size.
  const SizeCase cases[] = {
    {"0.5", 1280, 720, 640, 384},
    {"0.1", 1280, 720, 384, 224}, // 0.1 counts as 0.3
    {"0.3", 1280, 720, 384, 224},
    {"0.1", 800, 600, 256, 192},
    {"0.75", 1280, 720, 960, 544},
    {"1", 1280, 720, 1280, 720},
    {"2", 1280, 720, 1280, 720},
    {nullptr, 1024, 768, 1024, 768},
  };
  for (const SizeCase &c : cases)
  {
    DataBlock s;
    if (c.scale)
      s.addBlock("graphics")->setReal("sceneRtSizeScale", strtof(c.scale, nullptr));
    int w = 0, h = 0;
    scene_render_size(&s, c.sw, c.sh, w, h);
    EXPECT_EQ(w, c.w) << (c.scale ? c.scale : "none") << " on " << c.sw;
    EXPECT_EQ(h, c.h) << (c.scale ? c.scale : "none") << " on " << c.sh;
  }
  int w = 0, h = 0;
  // Null settings keep the screen size.
  scene_render_size(nullptr, 640, 480, w, h);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

struct KernelCase
{
  int n;
  float range, radius;
  Point2 dir;
  std::vector<float> offsets; // along dir
  std::vector<float> weights;
};

TEST(BlurKernel, TapsAndNormalisedWeights)
{
  // In every case the weights sum to 1. For the default kernel, each side's 0.0782 + 0.4218 = 0.5.
  const KernelCase cases[] = {
    // The default horizontal kernel: 4 taps, range 2, radius 2 / 100.
    {4, 2, 0.02f, Point2(1, 0), {-0.024f, -0.008f, 0.008f, 0.024f}, {0.0782f, 0.4218f, 0.4218f, 0.0782f}},
    // The default vertical one: the radius times 4 / 3.
    {4, 2, 0.02f * 1.3333334f, Point2(0, 1), {-0.032f, -0.010667f, 0.010667f, 0.032f},
      {0.0782f, 0.4218f, 0.4218f, 0.0782f}},
    {1, 2, 0.02f, Point2(1, 0), {0}, {1}},
    {0, 2, 0.02f, Point2(1, 0), {0}, {1}},  // below 1 counts as 1
    {-3, 2, 0.02f, Point2(1, 0), {0}, {1}},
    {3, 1, 0.1f, Point2(1, 0), {-0.05f, 0, 0.05f}, {0.2694f, 0.4612f, 0.2694f}},
  };
  for (const KernelCase &c : cases)
  {
    Tab<Point2> off;
    Tab<Color4> w;
    // A count below 1 yields a single centre tap of weight 1.
    build_blur_kernel(c.n, c.range, c.radius, c.dir, off, w);
    ASSERT_EQ(off.size(), int(c.offsets.size())) << c.n;
    ASSERT_EQ(w.size(), int(c.weights.size())) << c.n;
    for (int i = 0; i < off.size(); i++)
    {
      EXPECT_NEAR(off[i].x, c.dir.x * c.offsets[i], 1e-5f) << c.n << " tap " << i;
      EXPECT_NEAR(off[i].y, c.dir.y * c.offsets[i], 1e-5f) << c.n << " tap " << i;
      EXPECT_NEAR(w[i].r, c.weights[i], 1e-4f) << c.n << " tap " << i;
      // Each scalar weight is replicated into all four channels.
      EXPECT_EQ(w[i].r, w[i].g);
      EXPECT_EQ(w[i].r, w[i].b);
      EXPECT_EQ(w[i].r, w[i].a);
    }
  }
}

TEST(MotionBackgroundTaps, ZoomScalesAndShiftsAboutTheCentre)
{
  for (int i = 0; i < 8; i++)
  {
    float t[4];
    // t[0] and t[1] scale and t[2] and t[3] offset. With a zoom of 0.1, tap 7 scales by 1 - 0.1 ×
    // 7/8 = 0.9125. The offset 0.5 - 0.5 × scale keeps the centre fixed: tap 4 scales 0.95 and
    // offsets 0.025.
    motion_background_tap(i, 0, 0, 0.1f, t);
    EXPECT_NEAR(t[0], 1.f - 0.0125f * float(i), 1e-6f) << i;
    EXPECT_EQ(t[0], t[1]);
    EXPECT_NEAR(t[2], 0.5f - 0.5f * t[0], 1e-6f) << "scaled about the centre";
    EXPECT_NEAR(t[3], t[2], 1e-6f);
    // A horizontal shift of 0.01: taps from -0.005 to +0.005.
    motion_background_tap(i, 0.01f, 0, 0, t);
    EXPECT_EQ(t[0], 1.f);
    // With a shift of 0.01, tap 0 offsets by -3.5/7 × 0.01 = -0.005 and tap 7 by +0.005.
    EXPECT_NEAR(t[2], (float(i) - 3.5f) / 7.f * 0.01f, 1e-7f) << i;
    EXPECT_EQ(t[3], 0.f);
  }
}

TEST(MotionBackgroundScript, WithoutALevelStartAndStopDoNothing)
{
  // This requires that no backdrop exists, so every call below runs its no-level path.
  ASSERT_EQ(motion_background, nullptr);
  start_motion_background(1, 0, 1, 1);
  stop_motion_background();
  motion_background_capture();
  motion_background_act(0.5f);
  motion_background_update();
  motion_background_draw();
  EXPECT_FALSE(motion_background_standing());
}

TEST(PostfxConsts, TexszConstsOfASource)
{
  // For 640x384 the constants are 0.5, -0.5, 0.5 + 0.5/640 = 0.50078 and 0.5 + 0.5/384.
  Color4 c = postfx_texsz_consts(640, 384);
  EXPECT_EQ(c.r, 0.5f);
  EXPECT_EQ(c.g, -0.5f);
  EXPECT_FLOAT_EQ(c.b, 0.5f + 0.5f / 640);
  EXPECT_FLOAT_EQ(c.a, 0.5f + 0.5f / 384);
}
} // namespace
