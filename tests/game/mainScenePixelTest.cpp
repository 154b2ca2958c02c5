#include "levelFrameFixture.h"
#include <mainScene.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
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

using MainSceneFogFrame = LevelFrameFixture;

// The generated level with exponential table fog and a sky: a far floor pixel is the lit floor
// mixed with the fog colour by exp(-density x depth), depth the depth-buffer value of its view
// distance; the sky fills only what no geometry covers, on the far plane (depth 1).
TEST_F(MainSceneFogFrame, FarPixelsMatchTheFogFormulaAndTheSkyFillsTheRest)
{
  bringUpGame();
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
} // namespace
