#include "levelFrameFixture.h"
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <map>
#include <mainScene.h>

namespace
{
struct Rgb
{
  float r, g, b;
};
Rgb rgb_of(DWORD p) { return {float((p >> 16) & 255), float((p >> 8) & 255), float(p & 255)}; }
bool near(DWORD p, Rgb c, float tol = 2.f)
{
  Rgb q = rgb_of(p);
  return fabsf(q.r - c.r) <= tol && fabsf(q.g - c.g) <= tol && fabsf(q.b - c.b) <= tol;
}
std::string text(Rgb c)
{
  char b[64];
  snprintf(b, sizeof(b), "(%.1f, %.1f, %.1f)", c.r, c.g, c.b);
  return b;
}
Rgb lit(uint32_t diffuse, uint32_t lightmap, const float tint[4])
{
  float v[3];
  test_level_lit_colour(diffuse, lightmap, tint, v);
  return {v[0], v[1], v[2]};
}
// The quad's colour (its class: texture times tint, blended by the texture's alpha) over c.
Rgb blend(uint32_t quad, const float tint[4], Rgb c)
{
  float a = float(quad >> 24) / 255.f;
  Rgb q = rgb_of(quad);
  return {q.r * tint[0] * a + c.r * (1 - a), q.g * tint[1] * a + c.g * (1 - a), q.b * tint[2] * a + c.b * (1 - a)};
}

// The pixel a world point falls on, with the main scene's camera and perspective.
std::pair<int, int> project(const Point3 &p, int w, int h)
{
  TMatrix view;
  EXPECT_TRUE(tmops::inverse_tm(game_main_scene.cameraTm, view));
  float v[3];
  for (int c = 0; c < 3; c++)
    v[c] = p.x * view.m[0][c] + p.y * view.m[1][c] + p.z * view.m[2][c] + view.m[3][c];
  float hk = game_main_scene.projectionFactor * 1.3333334f, wk = hk * float(h) / float(w);
  float x = v[0] * wk / v[2], y = v[1] * hk / v[2];
  return {int((x * 0.5f + 0.5f) * float(w)), int((0.5f - y * 0.5f) * float(h))};
}

using LevelFrame = LevelFrameFixture;

// A whole frame: every pixel is the background, a lit surface (diffuse x lightmap x tint) or
// the quad blended over one of them; chosen points show the surface they lie on.
TEST_F(LevelFrame, FramePixelsAreDiffuseTimesLightmapAndTheQuadBlendsOverThem)
{
  bringUpGame();
  TestLevelSpec spec;
  spec.tint[0] = 0.9f; // "ShGV" wins over config/shdef.blk's 0.5
  loadLevel(spec);
  ASSERT_EQ(level_chunk_handler.scenes.size(), 1);
  game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
  std::vector<DWORD> px = frame();

  const Rgb bg{64, 64, 64};
  const Rgb floor = lit(spec.floorDiffuse, spec.floorLightmap, spec.tint);
  const Rgb boxA = lit(spec.boxes[0].diffuse, spec.boxes[0].lightmap, spec.tint);
  const Rgb boxB = lit(spec.boxes[1].diffuse, spec.boxes[1].lightmap, spec.tint);
  const std::vector<std::pair<const char *, Rgb>> colours = {{"background", bg}, {"floor", floor}, {"box A", boxA},
    {"box B", boxB}, {"quad over background", blend(spec.quadColour, spec.tint, bg)},
    {"quad over floor", blend(spec.quadColour, spec.tint, floor)},
    {"quad over box A", blend(spec.quadColour, spec.tint, boxA)},
    {"quad over box B", blend(spec.quadColour, spec.tint, boxB)}};

  std::map<std::string, int> counts;
  int stray = 0;
  for (int i = 0; i < W * H; i++)
  {
    const char *found = nullptr;
    for (const auto &c : colours)
      if (near(px[i], c.second))
      {
        found = c.first;
        break;
      }
    if (found)
      counts[found]++;
    else if (stray++ < 5)
      ADD_FAILURE() << "pixel " << i % W << "," << i / W << " is " << text(rgb_of(px[i]));
  }
  EXPECT_EQ(stray, 0);
  for (const char *name : {"background", "floor", "box A", "box B", "quad over floor", "quad over box B"})
    EXPECT_GT(counts[name], 1000) << name;

  struct Probe
  {
    Point3 at;
    const char *what;
  } probes[] = {
    {Point3(-6, 0, 3), "floor"},          // left of the quad, in front of it
    {Point3(-3, 1, 7), "box A"},          // box A's front face, left of the quad
    {Point3(3, 3, 10), "box B"},          // box B's top, above the quad's line of sight
    {Point3(3, 1.5f, 8.5f), "quad over box B"},
    {Point3(0, 1, 5), "quad over floor"}, // behind it the floor at z 7.6
    {Point3(0, 10, 60), "background"},
  };
  for (const Probe &p : probes)
  {
    std::pair<int, int> xy = project(p.at, W, H);
    ASSERT_TRUE(xy.first >= 0 && xy.first < W && xy.second >= 0 && xy.second < H) << p.what;
    DWORD got = px[size_t(xy.second) * W + xy.first];
    Rgb want{};
    for (const auto &c : colours)
      if (!strcmp(c.first, p.what))
        want = c.second;
    EXPECT_TRUE(near(got, want)) << p.what << " at " << xy.first << "," << xy.second << ": " << text(rgb_of(got))
                                 << " instead of " << text(want);
  }
}

TEST_F(LevelFrame, PassesRunClearThenOpaqueThenTransparent)
{
  bringUpGame(true);
  TestLevelSpec spec;
  loadLevel(spec);
  game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
  recorder->passes.clear();
  frame();
  EXPECT_THAT(recorder->passes, testing::ElementsAre("clear", "opaque", "transparent"));
}

TEST_F(LevelFrame, ALevelWithoutScenesDrawsOnlyTheClear)
{
  bringUpGame(true);
  TestLevelSpec spec;
  spec.withScenes = false;
  loadLevel(spec);
  EXPECT_EQ(level_chunk_handler.scenes.size(), 0);
  recorder->passes.clear();
  std::vector<DWORD> px = frame();
  EXPECT_THAT(recorder->passes, testing::ElementsAre("clear"));
  EXPECT_TRUE(near(px[0], {64, 64, 64}, 0));
  EXPECT_TRUE(near(px[size_t(H / 2) * W + W / 2], {64, 64, 64}, 0));
}

// The level's "ENVP" planes reach the perspective and "\0FRT" the ray tracer.
TEST_F(LevelFrame, EnvironmentPlanesAndRayTracerComeFromTheDump)
{
  bringUpGame();
  TestLevelSpec spec;
  spec.zNear = 0.25f;
  spec.zFar = 321;
  loadLevel(spec);
  EXPECT_EQ(level_chunk_handler.zNear, 0.25f);
  EXPECT_EQ(level_chunk_handler.zFar, 321.f);
  game_main_scene.beforeDraw(0, 0);
  float wk, hk, zn, zf;
  ASSERT_TRUE(drv_get_perspective(wk, hk, zn, zf));
  EXPECT_FLOAT_EQ(hk, 1.3f * 1.3333334f);
  EXPECT_FLOAT_EQ(wk, hk * 720 / 1280);
  EXPECT_EQ(zn, 0.25f);
  EXPECT_EQ(zf, 321.f);
  float t = 100;
  EXPECT_TRUE(trace_ray_static_scene(Point3(-3, 10, 8), Point3(0, -1, 0), t)) << "box A's top";
  EXPECT_NEAR(t, 8, 1e-3f);
  float sky = 0;
  EXPECT_TRUE(get_global_shader_real(find_shader_var_id("sky_scale"), sky));
}
} // namespace
