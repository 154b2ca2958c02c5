#include "gameRenderFixture.h"
#include <algorithm>
#include <math.h>

namespace
{
using PostfxPixels = GameRenderFixture;

int channel(DWORD p, int c) { return int((p >> (16 - 8 * c)) & 0xFF); }

// The colour curve's pass computed on the CPU from its material values.
DWORD cpu_color_curve(DWORD src)
{
  const ColorCurveMode &m = color_curve.current;
  auto clamp01 = [](float v) { return std::min(std::max(v, 0.f), 1.f); };
  float gray[3] = {clamp01(m.gray.r), clamp01(m.gray.g), clamp01(m.gray.b)};
  float sat[3] = {2 * clamp01(0.5f * m.saturation.r), 2 * clamp01(0.5f * m.saturation.g),
    2 * clamp01(0.5f * m.saturation.b)};
  float con[3] = {2 * clamp01(0.5f * m.contrast.r), 2 * clamp01(0.5f * m.contrast.g),
    2 * clamp01(0.5f * m.contrast.b)};
  float c[3];
  for (int i = 0; i < 3; i++)
    c[i] = float(channel(src, i)) / 255.f * gray[i];
  float l = c[0] * 0.299f + c[1] * 0.587f + c[2] * 0.114f;
  DWORD out = 0xFF000000;
  for (int i = 0; i < 3; i++)
  {
    float v = l + (c[i] - l) * sat[i];
    v = clamp01((v - m.centre) * con[i] + m.centre);
    out |= DWORD(lroundf(v * 255.f)) << (16 - 8 * i);
  }
  return out;
}

int worst_difference(const std::vector<DWORD> &a, const std::vector<DWORD> &b, size_t &where)
{
  int worst = 0;
  for (size_t i = 0; i < a.size(); i++)
    for (int c = 0; c < 3; c++)
    {
      int d = abs(channel(a[i], c) - channel(b[i], c));
      if (d > worst)
        worst = d, where = i;
    }
  return worst;
}

// The generated level's frame through the world renderer and the colour curve: at normal it is
// the main scene's own frame; with dead set at once every pixel is the CPU form of the pass.
TEST_F(PostfxPixels, ColourCurveNormalIsTheSceneAndDeadIsItsCpuForm)
{
  bringUp();
  TestLevelSpec spec;
  spec.gameParamsPostfx = "postfx{ enabled:b=yes; dead{ gray_color:p3=220, 200, 180; saturation:p3=40, 40, 40;"
                          " contrast:p3=320, 320, 320; contrast_center:r=110; } }\n";
  startLevel(spec);
  ASSERT_NE(postfx->colorCurve, nullptr);
  std::vector<DWORD> through = frame();
  scene_renderer = default_scene_renderer;
  std::vector<DWORD> plain = frame();
  size_t where = 0;
  EXPECT_LE(worst_difference(through, plain, where), 1)
    << "pixel " << where % W << "," << where / W << ": " << std::hex << through[where] << " for " << plain[where];
  // The frame is not one colour: the level is in it.
  EXPECT_NE(std::count(plain.begin(), plain.end(), plain[0]), ptrdiff_t(plain.size()));

  scene_renderer = world_renderer;
  color_curve_set_mode(true, COLOR_CURVE_DEAD);
  std::vector<DWORD> dead = frame();
  std::vector<DWORD> want(plain.size());
  std::transform(plain.begin(), plain.end(), want.begin(), cpu_color_curve);
  EXPECT_LE(worst_difference(dead, want, where), 2)
    << "pixel " << where % W << "," << where / W << ": " << std::hex << dead[where] << " for " << plain[where];
  EXPECT_GT(worst_difference(dead, plain, where), 20) << "dead changes the picture";
}

// The demo's chain (motion blur in place, colour curve at normal, old TV idle) with the camera
// standing still keeps the scene's frame. Each full-screen pass samples at texel centres as closely
// as llvmpipe interpolates, which can move a pixel on a sharp edge by 1/255: two passes, 2/255.
TEST_F(PostfxPixels, DemoChainStandingStillKeepsTheFrame)
{
  bringUp();
  TestLevelSpec spec;
  startLevel(spec);
  ASSERT_NE(postfx->motionBlur, nullptr);
  ASSERT_NE(postfx->colorCurve, nullptr);
  ASSERT_NE(postfx->oldTv, nullptr);
  std::vector<DWORD> through = frame();
  scene_renderer = default_scene_renderer;
  std::vector<DWORD> plain = frame();
  size_t where = 0;
  EXPECT_LE(worst_difference(through, plain, where), 2)
    << "pixel " << where % W << "," << where / W << ": " << std::hex << through[where] << " for " << plain[where];
}

// The old TV's film look changes the picture; with its scales back at 0 the frame is the
// scene's again.
TEST_F(PostfxPixels, OldTvScalesTurnTheLookOnAndOff)
{
  bringUp();
  TestLevelSpec spec;
  spec.gameParamsPostfx = "oldTv{ enabled:b=yes; filmScale:r=1; }\n";
  startLevel(spec);
  std::vector<DWORD> film = frame();
  if (const char *dump = getenv("GAMEFX_DUMP_PPM"))
    if (FILE *f = fopen(dump, "wb"))
    {
      fprintf(f, "P6 %d %d 255\n", W, H);
      for (DWORD p : film)
      {
        unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
        fwrite(rgb, 1, 3, f);
      }
      fclose(f);
    }
  scene_renderer = default_scene_renderer;
  std::vector<DWORD> plain = frame();
  size_t where = 0;
  EXPECT_GT(worst_difference(film, plain, where), 20);
  scene_renderer = world_renderer;
  postfx->oldTv->filmScale = 0;
  std::vector<DWORD> off = frame();
  EXPECT_LE(worst_difference(off, plain, where), 1);
}
} // namespace
