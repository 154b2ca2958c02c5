// Whole frames of the generated level: with the water surface, with the rain, against the same
// level without them.
#include "waterFixture.h"
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <stdlib.h>
#include <mainScene.h>

namespace
{
using WaterPixels = WaterLevel;

int channel(DWORD c, int i) { return int((c >> (16 - 8 * i)) & 0xFF); }

// Where the pixel's ray meets the plane y = level (false: it does not, ahead of the camera).
bool water_hit(int px, int py, int w, int h, float level, float &x, float &z)
{
  const TMatrix &cam = game_main_scene.cameraTm;
  float hk = game_main_scene.projectionFactor * 1.3333334f, wk = hk * float(h) / float(w);
  float nx = (float(px) + 0.5f) / float(w) * 2 - 1, ny = 1 - (float(py) + 0.5f) / float(h) * 2;
  float dv[3] = {nx / wk, ny / hk, 1};
  Point3 d(0, 0, 0);
  for (int r = 0; r < 3; r++)
    d = Point3(d.x + dv[r] * cam.m[r][0], d.y + dv[r] * cam.m[r][1], d.z + dv[r] * cam.m[r][2]);
  Point3 o = cam.getcol(3);
  if (fabsf(d.y) < 1e-6f)
    return false;
  float t = (level - o.y) / d.y;
  if (t <= 0)
    return false;
  x = o.x + t * d.x, z = o.z + t * d.z;
  return true;
}

class WaterFrames : public WaterPixels
{
protected:
  std::vector<DWORD> levelFrame(const TestLevelSpec &spec)
  {
    bringUpGame();
    loadWaterLevel(spec);
    std::vector<DWORD> px = frame();
    return px;
  }
  void restart()
  {
    WaterPixels::TearDown();
    WaterPixels::SetUp();
  }
};

TEST_F(WaterFrames, TheSurfaceCoversItsRectangleAndNothingElse)
{
  TestLevelSpec plain;
  std::vector<DWORD> base = levelFrame(plain);
  restart();
  TestLevelSpec wet = waterSpec();
  wet.waterRain = false, wet.waterMist = false;
  std::vector<DWORD> water = levelFrame(wet);
  int outside = 0, inside = 0, insideChanged = 0, worst = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
    {
      float hx = 0, hz = 0;
      bool hit = water_hit(x, y, W, H, wet.waterLevel, hx, hz);
      const float *r = wet.waterRect;
      // a margin that covers a pixel or two at the hit's distance
      float m = hit ? 0.02f + 0.01f * (fabsf(hz - game_main_scene.cameraTm.m[3][2]) + 1) : 0;
      bool in = hit && hx > r[0] + m && hx < r[2] - m && hz > r[1] + m && hz < r[3] - m;
      bool out = !hit || hx < r[0] - m || hx > r[2] + m || hz < r[1] - m || hz > r[3] + m;
      size_t i = size_t(y) * W + x;
      int diff = 0;
      for (int c = 0; c < 3; c++)
        diff = std::max(diff, abs(channel(base[i], c) - channel(water[i], c)));
      if (out)
      {
        outside++;
        worst = std::max(worst, diff);
        if (diff > 2)
          ADD_FAILURE() << "pixel " << x << ", " << y << " outside the water changed by " << diff;
        if (diff > 2 && worst > 100)
          return;
      }
      else if (in)
      {
        inside++;
        insideChanged += diff > 2;
      }
    }
  EXPECT_GT(outside, W * H / 4);
  EXPECT_GT(inside, W * H / 20);
  EXPECT_GT(insideChanged, inside / 2);
}

// Rain pixels are the plain frame with grey 200 at alpha 16 blended over it by the number of
// rain quads in front of the pixel (0 to 12); the water itself lies out of view.
TEST_F(WaterFrames, RainBlendsGreyAtAlphaSixteen)
{
  TestLevelSpec plain;
  std::vector<DWORD> base = levelFrame(plain);
  restart();
  TestLevelSpec wet = waterSpec();
  wet.waterRect[0] = 500, wet.waterRect[1] = 500, wet.waterRect[2] = 501, wet.waterRect[3] = 501;
  wet.waterMist = false;
  std::vector<DWORD> rain = levelFrame(wet);
  const float a = 16.f / 255.f;
  int rained = 0, bad = 0;
  for (size_t i = 0; i < base.size(); i++)
  {
    float e[3];
    for (int c = 0; c < 3; c++)
      e[c] = float(channel(base[i], c));
    bool matched = false;
    for (int k = 0; k <= 12 && !matched; k++)
    {
      float tol = 2 + 0.5f * float(k > 1 ? k - 1 : 0);
      bool ok = true;
      for (int c = 0; c < 3; c++)
        ok = ok && fabsf(e[c] - float(channel(rain[i], c))) <= tol;
      if (ok)
      {
        matched = true;
        rained += k > 0;
      }
      for (int c = 0; c < 3; c++)
        e[c] = e[c] * (1 - a) + 200 * a;
    }
    if (!matched && ++bad < 10)
      ADD_FAILURE() << "pixel " << i % W << ", " << i / W << ": " << std::hex << base[i] << " -> " << rain[i];
  }
  EXPECT_EQ(bad, 0);
  // the floor and the boxes are seen through several rain quads
  EXPECT_GT(rained, W * H / 10);
}
// The level's surfaces read the mist texture: white (no mist named) adds nothing; a named mist
// only adds light.
TEST_F(WaterFrames, TheLevelShowsTheMistOnlyWhenOneIsNamed)
{
  TestLevelSpec plain;
  std::vector<DWORD> base = levelFrame(plain);
  restart();
  TestLevelSpec dry = waterSpec();
  dry.waterRect[0] = 500, dry.waterRect[1] = 500, dry.waterRect[2] = 501, dry.waterRect[3] = 501;
  dry.waterRain = false, dry.waterMist = false;
  std::vector<DWORD> white = levelFrame(dry);
  restart();
  dry.waterMist = true;
  std::vector<DWORD> misty = levelFrame(dry);
  int same = 0, brighter = 0, darker = 0;
  for (size_t i = 0; i < base.size(); i++)
  {
    int d = 0, up = 0, down = 0;
    for (int c = 0; c < 3; c++)
    {
      d = std::max(d, abs(channel(base[i], c) - channel(white[i], c)));
      up = std::max(up, channel(misty[i], c) - channel(white[i], c));
      down = std::max(down, channel(white[i], c) - channel(misty[i], c));
    }
    same += d <= 2;
    brighter += up > 2;
    darker += down > 2;
  }
  EXPECT_EQ(same, W * H);
  EXPECT_GT(brighter, W * H / 50);
  EXPECT_EQ(darker, 0);
}
} // namespace
