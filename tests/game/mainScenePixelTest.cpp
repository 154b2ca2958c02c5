#include "levelFrameFixture.h"
#include <mainScene.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <stdlib.h>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string.h>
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
  EXPECT_TRUE(game_use_fog) << "the load takes the level's fog flag as the fog switch";
  game_use_fog = false; // "game/use_fog"
  std::vector<DWORD> clear = frame(); // the same frame without fog
  game_use_fog = true;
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
// The references are the ps 2.0 card's frames and the "ps20" dump's frames on the same card.
class ProfileParity : public LevelFrameFixture
{
protected:
  // Releases the level, the dump and the driver, so that another card can come up.
  void bringDown()
  {
    unload_level();
    reset_instancing_state();
    term_instancing();
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    shutdown_driver();
  }
  // The card of that profile with that dump: draw(case index) for each case.
  template <class Draw>
  std::vector<std::vector<DWORD>> cardFrames(const OstD3D9Profile &card, const char *dump, int cases, Draw draw)
  {
    std::vector<std::vector<DWORD>> frames;
    ost_d3d9_set_profile(card);
    bringUpGame(false, nullptr, dump);
    for (int i = 0; i < cases; i++)
      frames.push_back(draw(i));
    bringDown();
    ost_d3d9_restore_default_profile();
    return frames;
  }
  // The level of spec drawn without the main scene's passes: its static scene and then its blended
  // surfaces, from the parity camera, with setup() run just before (the states it sets stay).
  template <class Setup>
  std::vector<DWORD> staticSceneFrame(const TestLevelSpec &spec, Setup setup)
  {
    loadLevel(spec);
    game_main_scene.lookAt(Point3(0, 3, -8), Point3(0, 0.5f, 8));
    game_main_scene.beforeDraw(0, 0);
    EXPECT_TRUE(beginscene());
    EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF404040), 1.0f));
    setup();
    game_main_scene.staticScenePass();
    for (BinaryDumpScene *s : level_chunk_handler.scenes)
      s->renderTrans();
    restore_fixed_pipeline_states();
    set_fog_type(0);
    EXPECT_TRUE(endscene());
    EXPECT_TRUE(present_frame(true));
    std::vector<DWORD> px(size_t(W) * H);
    EXPECT_TRUE(ost_d3d9_read_window_pixels(drv.device, 0, 0, W, H, px.data()));
    for (DWORD &p : px)
      p |= 0xFF000000;
    unload_level();
    return px;
  }
};

TEST_F(ProfileParity, ShaderModel3FrameMatchesThePs20FrameUnderFog)
{
  struct Case
  {
    const char *name;
    bool fog, exp2;
    float density;
  } cases[] = {{"no fog", false, false, 0}, {"dense exp fog", true, false, 2}, {"dense exp2 fog", true, true, 2},
    {"thin exp fog", true, false, 0.02f}};
  const int count = int(std::size(cases));
  auto spec_of = [&](int i) {
    TestLevelSpec spec;
    spec.fog = cases[i].fog;
    spec.fogExp2 = cases[i].exp2;
    spec.fogDensity = cases[i].density;
    spec.withSky = true;
    return spec;
  };
  auto draw = [&](int i) {
    loadLevel(spec_of(i));
    game_main_scene.lookAt(Point3(0, 3, -8), Point3(0, 0.5f, 8));
    std::vector<DWORD> px = frame();
    unload_level();
    return px;
  };
  const auto ps20Card = cardFrames(ost_d3d9_ps20_profile(), "ps20", count, draw);
  const auto ps20Dump = cardFrames(ost_d3d9_sm3_profile(), "ps20", count, draw);
  const auto sm3 = cardFrames(ost_d3d9_sm3_profile(), "ps30", count, draw);
  for (int i = 0; i < count; i++)
    for (const auto *ref : {&ps20Card, &ps20Dump})
    {
      SCOPED_TRACE(std::string(cases[i].name) + (ref == &ps20Card ? ", the ps 2.0 card" : ", the ps20 dump"));
      auto [over, most] = frame_difference((*ref)[i], sm3[i], 3);
      EXPECT_LE(over, W * H / 200) << over << " pixels differ by more than 3, by up to " << most;
      // The particle lies over the fogged floor; it is drawn as the "ps20" frame draws it.
      const TestLevelSpec spec = spec_of(i);
      game_main_scene.lookAt(Point3(0, 3, -8), Point3(0, 0.5f, 8));
      auto [fx, fy] = level_frame_project(Point3(spec.flowPsPos[0], spec.flowPsPos[1], spec.flowPsPos[2]), W, H);
      ASSERT_TRUE(fx >= 0 && fx < W && fy >= 0 && fy < H);
      const size_t at = size_t(fy) * W + size_t(fx);
      EXPECT_TRUE(fog_near(sm3[i][at], fog_rgb_of((*ref)[i][at]), 3.f))
        << fog_text(fog_rgb_of(sm3[i][at])) << " want " << fog_text(fog_rgb_of((*ref)[i][at]));
    }
}

// Linear table fog (which no level chunk names, but the fixed-function states and the shader
// variables carry): the level's surfaces, opaque and blended, drawn with fog from depth 0.93 to
// 0.985 (the floor from about 7 to 30 units away) match on both cards, and a far floor pixel is the lit floor
// mixed with the fog colour by (end - depth) / (end - start).
TEST_F(ProfileParity, LinearTableFogMatchesOnBothCards)
{
  // The floor pixels checked below lie left of the first box and the level's blended quad.
  const float start = 0.93f, end = 0.985f;
  const uint32_t fogColour = 0xFF8098B0;
  TestLevelSpec spec;
  spec.withFlowPs = false;
  auto draw = [&](int) {
    return staticSceneFrame(spec, [&] {
      EXPECT_TRUE(set_fog_type(2));
      EXPECT_TRUE(set_fog_color(Z3DCOLOR(fogColour)));
      EXPECT_TRUE(set_fog_curve(D3DFOG_LINEAR));
      DWORD bits[2];
      memcpy(&bits[0], &start, 4);
      memcpy(&bits[1], &end, 4);
      EXPECT_EQ(drv.device->SetRenderState(D3DRS_FOGSTART, bits[0]), D3D_OK);
      EXPECT_EQ(drv.device->SetRenderState(D3DRS_FOGEND, bits[1]), D3D_OK);
      set_global_shader_color4(find_shader_var_id("scene_fog_params"), float(D3DFOG_LINEAR), start, end, 0);
      set_global_shader_color4(find_shader_var_id("scene_fog_color"), float((fogColour >> 16) & 255) / 255.f,
        float((fogColour >> 8) & 255) / 255.f, float(fogColour & 255) / 255.f, 1);
    });
  };
  const std::vector<DWORD> ps20 = cardFrames(ost_d3d9_ps20_profile(), "ps20", 1, draw)[0];
  const std::vector<DWORD> sm3 = cardFrames(ost_d3d9_sm3_profile(), "ps30", 1, draw)[0];
  auto [over, most] = frame_difference(ps20, sm3, 3);
  EXPECT_LE(over, W * H / 200) << over << " pixels differ by more than 3, by up to " << most;

  game_main_scene.lookAt(Point3(0, 3, -8), Point3(0, 0.5f, 8));
  TMatrix view;
  ASSERT_TRUE(tmops::inverse_tm(game_main_scene.cameraTm, view));
  const float q = spec.zFar / (spec.zFar - spec.zNear);
  float lit[3];
  test_level_lit_colour(spec.floorDiffuse, spec.floorLightmap, spec.tint, lit);
  int fogged = 0;
  for (float z : {2.f, 12.f, 15.5f})
    for (float x : {-7.5f, -6.5f})
    {
      Point3 p(x, 0, z);
      auto [sx, sy] = level_frame_project(p, W, H);
      ASSERT_TRUE(sx >= 0 && sx < W && sy >= 0 && sy < H) << x << " " << z;
      float vz = tmops::transform(view, p).z;
      float depth = q - spec.zNear * q / vz;
      float f = std::clamp((end - depth) / (end - start), 0.f, 1.f);
      FogRgb want = fog_mix(fog_rgb_of(fogColour), FogRgb{lit[0], lit[1], lit[2]}, f);
      for (const auto *frame : {&ps20, &sm3})
        EXPECT_TRUE(fog_near((*frame)[size_t(sy) * W + size_t(sx)], want, 2.f))
          << (frame == &ps20 ? "ps20" : "sm3") << " floor at " << x << ", " << z << ": "
          << fog_text(fog_rgb_of((*frame)[size_t(sy) * W + size_t(sx)])) << " want " << fog_text(want);
      fogged += f < 0.9f;
    }
  EXPECT_GE(fogged, 2) << "the far pixels lie in the fog";
}

// The other fixed-function states that Direct3D 9 applies around the pixel shader: the specular add
// acts on the fixed-function stages only and the texture transforms on the fixed-function vertex
// path only, so neither the "ps20" nor the "ps30" level classes (vertex and pixel shaders both)
// change under them: nothing for the shader model 3.0 classes to carry. The element code of the
// level classes sets no projected texture stage (TCPROJ) either.
TEST_F(ProfileParity, SpecularAddAndTextureTransformsLeaveTheLevelClassesAlone)
{
  TestLevelSpec spec;
  spec.withFlowPs = false;
  auto plain = [&] {};
  auto fixedFunction = [&] {
    EXPECT_EQ(drv.device->SetRenderState(D3DRS_SPECULARENABLE, TRUE), D3D_OK);
    D3DMATRIX scale = {};
    scale.m[0][0] = 3, scale.m[1][1] = -2, scale.m[2][2] = 1, scale.m[3][3] = 1, scale.m[2][0] = 0.5f;
    for (DWORD stage = 0; stage < 8; stage++)
    {
      EXPECT_EQ(drv.device->SetTransform(D3DTRANSFORMSTATETYPE(D3DTS_TEXTURE0 + stage), &scale), D3D_OK);
      EXPECT_EQ(drv.device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2 | D3DTTFF_PROJECTED),
        D3D_OK);
    }
  };
  auto draw = [&](int i) {
    std::vector<DWORD> px = i == 0 ? staticSceneFrame(spec, plain) : staticSceneFrame(spec, fixedFunction);
    EXPECT_EQ(drv.device->SetRenderState(D3DRS_SPECULARENABLE, FALSE), D3D_OK);
    for (DWORD stage = 0; stage < 8; stage++)
      EXPECT_EQ(drv.device->SetTextureStageState(stage, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE), D3D_OK);
    return px;
  };
  struct Card
  {
    const char *name, *dump;
    OstD3D9Profile profile;
  } cards[] = {{"ps 2.0 card", "ps20", ost_d3d9_ps20_profile()}, {"shader model 3.0 card", "ps30", ost_d3d9_sm3_profile()}};
  for (const Card &c : cards)
  {
    SCOPED_TRACE(c.name);
    const auto frames = cardFrames(c.profile, c.dump, 2, draw);
    auto [over, most] = frame_difference(frames[0], frames[1], 0);
    EXPECT_EQ(over, 0) << "pixels changed by up to " << most;
  }
  // No level class asks for a projected stage in its element code.
  for (const char *source : {"level_lightmap.shd", "level_alpha.shd", "common.inc"})
  {
    std::ifstream in(std::string(OSTREL_GAME_SHADERS) + "/" + source);
    ASSERT_TRUE(in) << source;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("TCPROJ"), std::string::npos) << source;
  }
}
} // namespace
