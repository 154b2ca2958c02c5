#include "hdrFixture.h"
#include <math.h>

namespace
{
using HdrPixels = HdrFixture;

int hdr_channel(DWORD p, int c) { return int((p >> (16 - 8 * c)) & 0xFF); }

// The largest channel difference between a and f(b), and where.
template <class F>
int hdr_worst(const std::vector<DWORD> &a, const std::vector<DWORD> &b, F f, size_t &where)
{
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++)
    for (int c = 0; c < 3; c++)
    {
      int d = abs(hdr_channel(a[i], c) - f(hdr_channel(b[i], c)));
      if (d > worst)
        worst = d, where = i;
    }
  return worst;
}

// A full "fake" frame of the generated level without glow, fog or adaptation is the main scene's
// own frame; brightness 50 halves every pixel. Each pass samples texel centres as closely as
// llvmpipe interpolates: 2/255.
TEST_F(HdrPixels, FakeFrameWithoutGlowFogOrAdaptationIsTheSceneAndBrightnessHalves)
{
  MirokPostFx *fx = startHdr("glowPower:r=0; volfogMul:r=0;", "useAdaptation:b=no;");
  ASSERT_NE(fx, nullptr);
  ASSERT_FALSE(fx->simpleMode);
  ASSERT_FALSE(fx->useAdaptation);
  std::vector<DWORD> through = frame();
  through = frame(); // the second frame has a previous one (its blend stays off at factor -1)
  scene_renderer = default_scene_renderer;
  std::vector<DWORD> plain = frame();
  size_t where = 0;
  auto same = [](int v) { return v; };
  EXPECT_LE(hdr_worst(through, plain, same, where), 2)
    << "pixel " << where % W << "," << where / W << ": " << std::hex << through[where] << " for " << plain[where];
  EXPECT_NE(std::count(plain.begin(), plain.end(), plain[0]), ptrdiff_t(plain.size()));

  scene_renderer = world_renderer;
  MirokPostFxSettingsRecord rec = fx->getSettings();
  rec.brightness = 50;
  fx->applySettings(rec);
  std::vector<DWORD> half = frame();
  auto halved = [](int v) { return int(lroundf(v * 0.5f)); };
  EXPECT_LE(hdr_worst(half, plain, halved, where), 2)
    << "pixel " << where % W << "," << where / W << ": " << std::hex << half[where] << " for " << plain[where];
}

// Eye adaptation through the one-channel float targets: the level is darker than the target
// brightness, so with full steps the exposure rises and the frame brightens, bounded by
// adaptMax; the first adapted frames still show the cleared exposure 1.
TEST_F(HdrPixels, AdaptationBrightensADarkFrame)
{
  MirokPostFx *fx =
    startHdr("glowPower:r=0; volfogMul:r=0;", "adaptationMultiplier:r=0.9; fake{ adaptationMax:r=1.5; }");
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->useAdaptation);
  scene_renderer = default_scene_renderer;
  std::vector<DWORD> plain = frame();
  scene_renderer = world_renderer;
  auto adapted_frame = [&] {
    fx->time = 100; // a full adaptation step
    return frame();
  };
  std::vector<DWORD> first = adapted_frame();
  size_t where = 0;
  EXPECT_LE(hdr_worst(first, plain, [](int v) { return v; }, where), 2) << "exposure 1 at first";
  adapted_frame();
  std::vector<DWORD> later = adapted_frame();
  double sumPlain = 0, sumLater = 0;
  int darker = 0;
  for (size_t i = 0; i < plain.size(); i++)
    for (int c = 0; c < 3; c++)
    {
      sumPlain += hdr_channel(plain[i], c);
      sumLater += hdr_channel(later[i], c);
      darker += hdr_channel(later[i], c) + 2 < hdr_channel(plain[i], c);
    }
  EXPECT_EQ(darker, 0);
  EXPECT_GT(sumLater, sumPlain * 1.2) << "brighter";
  EXPECT_LE(sumLater, sumPlain * 1.5 + plain.size() * 3.0) << "at most adaptMax";
}

// The simple mode's frame (previous-frame blend and colour matrix only) at the identity is the
// scene; the colour matrix reaches it too.
TEST_F(HdrPixels, SimpleModeFrameIsTheSceneThroughItsColourMatrix)
{
  MirokPostFx *fx = startHdr("", "", "none");
  ASSERT_NE(fx, nullptr);
  ASSERT_TRUE(fx->simpleMode);
  std::vector<DWORD> through = frame();
  scene_renderer = default_scene_renderer;
  std::vector<DWORD> plain = frame();
  size_t where = 0;
  EXPECT_LE(hdr_worst(through, plain, [](int v) { return v; }, where), 2);
  scene_renderer = world_renderer;
  fx->postColorMatrix.m[0][0] = 0; // red from nothing
  std::vector<DWORD> noRed = frame();
  int worstRed = 0, worstOther = 0;
  for (size_t i = 0; i < plain.size(); i++)
  {
    worstRed = std::max(worstRed, hdr_channel(noRed[i], 0));
    for (int c = 1; c < 3; c++)
      worstOther = std::max(worstOther, abs(hdr_channel(noRed[i], c) - hdr_channel(plain[i], c)));
  }
  EXPECT_EQ(worstRed, 0);
  EXPECT_LE(worstOther, 2);
}
} // namespace
