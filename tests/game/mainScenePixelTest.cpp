#include "levelFrameFixture.h"
#include <mainScene.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <stdlib.h>
#include <algorithm>
#include <string>

namespace
{
struct FogRgb
{
  float r, g, b;
};
FogRgb fog_rgb_of(uint32_t p) { return {float((p >> 16) & 255), float((p >> 8) & 255), float(p & 255)}; }
FogRgb fog_mix(FogRgb fog, FogRgb c, float f)
{
  return {fog.r + (c.r - fog.r) * f, fog.g + (c.g - fog.g) * f, fog.b + (c.b - fog.b) * f};
}
std::string fog_text(FogRgb c)
{
  char b[64];
  snprintf(b, sizeof(b), "(%.1f, %.1f, %.1f)", c.r, c.g, c.b);
  return b;
}
bool fog_near(uint32_t p, FogRgb c, float tol)
{
  FogRgb q = fog_rgb_of(p);
  return fabsf(q.r - c.r) <= tol && fabsf(q.g - c.g) <= tol && fabsf(q.b - c.b) <= tol;
}

// Run with each of the game's dumps: "ps20" gets the fixed-function table fog, "ps30" fogs in its
// level classes.
class MainSceneFogFrame : public LevelFrameFixture, public ::testing::WithParamInterface<const char *>
{
};

// The generated level with exponential table fog and a sky: a far floor pixel is the lit floor
// mixed with the fog colour by exp(-density x depth), depth the depth-buffer value of its view
// distance; the sky fills only what no geometry covers, on the far plane (depth 1).
TEST_P(MainSceneFogFrame, FarPixelsMatchTheFogFormulaAndTheSkyFillsTheRest)
{
  bringUpGame(false, nullptr, GetParam());
  TestLevelSpec spec;
  spec.fog = true;
  spec.fogDensity = 2.f;
  spec.withSky = true;
  spec.withFlowPs = false;
  loadLevel(spec);
  game_main_scene.lookAt(Point3(0, 3, -8), Point3(0, 0.5f, 8));
  std::vector<DWORD> px = frame();
  level_chunk_handler.fogEnabled = false;
  std::vector<DWORD> clear = frame(); // the same frame without fog
  level_chunk_handler.fogEnabled = true;
  TMatrix view;
  ASSERT_TRUE(tmops::inverse_tm(game_main_scene.cameraTm, view));
  const float q = spec.zFar / (spec.zFar - spec.zNear);
  const FogRgb fog = fog_rgb_of(spec.fogColour);
  float lit[3];
  test_level_lit_colour(spec.floorDiffuse, spec.floorLightmap, spec.tint, lit);
  int checked = 0;
  for (float z : {12.f, 14.f, 15.5f})
    for (float x : {-7.5f, -7.f, -6.5f}) // left of the first box and the blended quad
    {
      Point3 p(x, 0, z);
      auto [sx, sy] = level_frame_project(p, W, H);
      ASSERT_TRUE(sx >= 0 && sx < W && sy >= 0 && sy < H) << x << " " << z;
      float vz = tmops::transform(view, p).z;
      float depth = q - spec.zNear * q / vz;
      DWORD got = px[size_t(sy) * W + size_t(sx)], plain = clear[size_t(sy) * W + size_t(sx)];
      EXPECT_TRUE(fog_near(plain, FogRgb{lit[0], lit[1], lit[2]}, 2.f)) << fog_text(fog_rgb_of(plain));
      FogRgb want = fog_mix(fog, fog_rgb_of(plain), expf(-spec.fogDensity * depth));
      EXPECT_TRUE(fog_near(got, want, 2.f)) << "floor at " << x << ", " << z << ": "
                                           << fog_text(fog_rgb_of(got)) << " want " << fog_text(want);
      checked++;
    }
  EXPECT_EQ(checked, 9);
  // Above the horizon nothing but the sky, fogged as the far plane.
  FogRgb sky = fog_mix(fog, fog_rgb_of(spec.skyColour), expf(-spec.fogDensity));
  int skyPixels = 0, greyPixels = 0;
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < W; x += 7)
    {
      DWORD p = px[size_t(y) * W + size_t(x)];
      skyPixels += fog_near(p, sky, 2.f);
      greyPixels += fog_near(p, FogRgb{64, 64, 64}, 1.f);
    }
  EXPECT_EQ(greyPixels, 0) << "the sky covers the background";
  EXPECT_EQ(skyPixels, 40 * ((W + 6) / 7)) << fog_text(fog_rgb_of(px[size_t(10) * W + 640])) << " want " << fog_text(sky);
  // The sky does not show through the boxes or the floor: the near floor is the fogged floor.
  auto [nx, ny] = level_frame_project(Point3(0, 0, 1), W, H);
  EXPECT_FALSE(fog_near(px[size_t(ny) * W + size_t(nx)], sky, 8.f));
}
INSTANTIATE_TEST_SUITE_P(BothDumps, MainSceneFogFrame, ::testing::Values("ps20", "ps30"));

// Pixels whose channels differ by more than tol between two frames, and the largest difference.
std::pair<int, int> frame_difference(const std::vector<DWORD> &a, const std::vector<DWORD> &b, int tol)
{
  int over = 0, most = 0;
  for (size_t i = 0; i < a.size(); i++)
  {
    int d = 0;
    for (int sh : {0, 8, 16})
      d = std::max(d, abs(int((a[i] >> sh) & 255) - int((b[i] >> sh) & 255)));
    over += d > tol;
    most = std::max(most, d);
  }
  return {over, most};
}

// The shader model 3.0 card runs the "ps30" dump, whose level classes get no fixed-function
// state: with shadows and dynamic lights off its frame is the "ps20" frame, under dense fog of
// both curves and with the level's additive particle and blended quad drawn over the fogged level.
using ProfileParity = LevelFrameFixture;
TEST_F(ProfileParity, ShaderModel3FrameMatchesThePs20FrameUnderFog)
{
  struct Case
  {
    const char *name;
    bool fog, exp2;
    float density;
  } cases[] = {{"no fog", false, false, 0}, {"dense exp fog", true, false, 2}, {"dense exp2 fog", true, true, 2},
    {"thin exp fog", true, false, 0.02f}};
  bringUpGame(false, nullptr, "ps20");
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.name);
    TestLevelSpec spec;
    spec.fog = c.fog;
    spec.fogExp2 = c.exp2;
    spec.fogDensity = c.density;
    spec.withSky = true;
    std::vector<DWORD> frames[2];
    for (int m = 0; m < 2; m++)
    {
      reloadDump(m == 0 ? "ps20" : "ps30");
      loadLevel(spec);
      game_main_scene.lookAt(Point3(0, 3, -8), Point3(0, 0.5f, 8));
      frames[m] = frame();
    }
    auto [over, most] = frame_difference(frames[0], frames[1], 3);
    EXPECT_LE(over, W * H / 200) << over << " pixels differ by more than 3, by up to " << most;
    // The particle lies over the fogged floor; it is drawn as the "ps20" frame draws it.
    auto [fx, fy] = level_frame_project(Point3(spec.flowPsPos[0], spec.flowPsPos[1], spec.flowPsPos[2]), W, H);
    ASSERT_TRUE(fx >= 0 && fx < W && fy >= 0 && fy < H);
    const size_t at = size_t(fy) * W + size_t(fx);
    EXPECT_TRUE(fog_near(frames[1][at], fog_rgb_of(frames[0][at]), 3.f))
      << fog_text(fog_rgb_of(frames[1][at])) << " want " << fog_text(fog_rgb_of(frames[0][at]));
  }
}
} // namespace
