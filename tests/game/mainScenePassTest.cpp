#include "levelFrameFixture.h"
#include <mainScene.h>
#include <levelFlow.h>
#include <occlWriter.h>
#include <console/ost_console.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_occluders.h>
#include <gameWorld/ost_cutscene.h>
#include <gameWorld/ost_levelPhysics.h>
#include <scene/ost_binaryDumpScene.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <string>
#include <vector>

namespace
{
// Every draw with the colour write mask and depth function it ran under; clears with their flags
// and colour; viewports' depth ranges; view transforms.
class PassStateRecorder final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;
  struct Draw
  {
    DWORD colorWrite, zFunc;
  };
  std::vector<Draw> draws;
  std::vector<std::pair<DWORD, D3DCOLOR>> clears;
  std::vector<std::pair<float, float>> depthRanges;
  std::vector<D3DMATRIX> views;
  DWORD colorWrite = 15, zFunc = D3DCMP_LESSEQUAL;

  void clearLog()
  {
    draws.clear();
    clears.clear();
    depthRanges.clear();
    views.clear();
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
  {
    if (state == D3DRS_COLORWRITEENABLE)
      colorWrite = value;
    if (state == D3DRS_ZFUNC)
      zFunc = value;
    return real->SetRenderState(state, value);
  }
  HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
  {
    clears.push_back({flags, color});
    return real->Clear(count, rects, flags, color, z, stencil);
  }
  HRESULT SetViewport(const D3DVIEWPORT9 *vp) override
  {
    depthRanges.push_back({vp->MinZ, vp->MaxZ});
    return real->SetViewport(vp);
  }
  HRESULT SetTransform(D3DTRANSFORMSTATETYPE state, const D3DMATRIX *m) override
  {
    if (state == D3DTS_VIEW)
      views.push_back(*m);
    return real->SetTransform(state, m);
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
  {
    draws.push_back({colorWrite, zFunc});
    return real->DrawPrimitive(type, start, count);
  }
  HRESULT DrawPrimitiveUP(D3DPRIMITIVETYPE type, UINT count, const void *data, UINT stride) override
  {
    draws.push_back({colorWrite, zFunc});
    return real->DrawPrimitiveUP(type, count, data, stride);
  }
  HRESULT DrawIndexedPrimitiveUP(D3DPRIMITIVETYPE type, UINT minV, UINT numV, UINT count, const void *indices,
    D3DFORMAT format, const void *data, UINT stride) override
  {
    draws.push_back({colorWrite, zFunc});
    return real->DrawIndexedPrimitiveUP(type, minV, numV, count, indices, format, data, stride);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minV, UINT numV, UINT startI, UINT count) override
  {
    draws.push_back({colorWrite, zFunc});
    return real->DrawIndexedPrimitive(type, base, minV, numV, startI, count);
  }
};

class MainScenePasses : public LevelFrameFixture
{
protected:
  static PassStateRecorder *rec;
  void SetUp() override
  {
    LevelFrameFixture::SetUp();
    bringUpGame(false, [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
      delete rec;
      return rec = new PassStateRecorder(d);
    });
  }
  void TearDown() override
  {
    d3d_switches = RenderSwitches();
    use_scene_z_pass = true;
    scene_mul_color = Color4(1, 1, 1, 1);
    LevelFrameFixture::TearDown();
    delete rec;
    rec = nullptr;
  }
  IDirect3DDevice9 *realDevice() const override { return rec ? rec->real : drv.device; }
  void load(bool sky = false)
  {
    TestLevelSpec spec;
    spec.withSky = sky;
    spec.withFlowPs = false;
    loadLevel(spec);
    game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
    game_main_scene.beforeDraw(0, 0);
  }
  // Draws of one pass inside a scene.
  template <typename F>
  size_t drawsOf(F pass)
  {
    EXPECT_TRUE(beginscene());
    rec->clearLog();
    pass();
    size_t n = rec->draws.size();
    EXPECT_TRUE(endscene());
    return n;
  }
};
PassStateRecorder *MainScenePasses::rec = nullptr;

// The depth pre-pass draws the static scenes twice: colour writes off, then depth-equal with
// colour on; without it once.
TEST_F(MainScenePasses, ScenePrePassDrawsTheStaticScenesTwice)
{
  load();
  size_t once = drawsOf([] { game_main_scene.staticScenePass(); });
  ASSERT_GT(once, 0u);
  use_scene_z_pass = false;
  size_t plain = drawsOf([] { game_main_scene.opaquePass(); });
  use_scene_z_pass = true;
  size_t pre = drawsOf([] { game_main_scene.opaquePass(); });
  EXPECT_EQ(pre - plain, once);
  ASSERT_GE(rec->draws.size(), 2 * once);
  for (size_t i = 0; i < once; i++)
  {
    EXPECT_EQ(rec->draws[i].colorWrite, 0u) << i;
    EXPECT_EQ(rec->draws[once + i].colorWrite, 15u) << i;
    EXPECT_EQ(rec->draws[once + i].zFunc, DWORD(D3DCMP_EQUAL)) << i;
  }
  EXPECT_EQ(rec->zFunc, DWORD(D3DCMP_LESSEQUAL)) << "depth test back to normal";
  int zPass = -1;
  EXPECT_TRUE(get_global_shader_int(find_shader_var_id("z_pass"), zPass));
  EXPECT_EQ(zPass, 2);
}

// Exactly white costs no pass; any other colour one full-screen draw.
TEST_F(MainScenePasses, MultiplyColourPassOnlyForNonWhite)
{
  load();
  EXPECT_EQ(drawsOf([] { game_main_scene.sceneMultiplyPass(); }), 0u);
  scene_mul_color = Color4(1, 1, 1, 0.999f);
  EXPECT_EQ(drawsOf([] { game_main_scene.sceneMultiplyPass(); }), 1u);
  scene_mul_color = Color4(0.5f, 0.25f, 1, 1);
  EXPECT_EQ(drawsOf([] { game_main_scene.sceneMultiplyPass(); }), 1u);
}

// The static scenes resort when the camera has moved more than 10 units since the last sort.
TEST_F(MainScenePasses, StaticScenesResortAfterTenUnits)
{
  load();
  auto passAt = [&](float z) {
    game_main_scene.lookAt(Point3(0, 6, z), Point3(0, 0.5f, z + 16));
    game_main_scene.beforeDraw(0, 0);
    drawsOf([] { game_main_scene.staticScenePass(); });
    return game_main_scene.resortPoint.z;
  };
  EXPECT_EQ(passAt(-8), -8.f) << "first pass: sorted from the start point";
  EXPECT_EQ(passAt(1), -8.f) << "9 units: no resort";
  EXPECT_EQ(passAt(-8 + 11), 3.f) << "11 units: resorted";
}

// The selector is every static object's draw hook, and sets "shader_lod" to level - 1.
TEST_F(MainScenePasses, LodSelectorIsInstalledAndSetsTheShaderVariable)
{
  load();
  ASSERT_GT(level_chunk_handler.scenes.size(), 0u);
  for (BinaryDumpScene *s : level_chunk_handler.scenes)
    for (int i = 0; i < s->objectCount; i++)
      EXPECT_EQ(s->objects[i].drawHook, &shader_lod_selector);
  int id = find_shader_var_id("shader_lod"), v = -1;
  shader_lod_selector.apply(3);
  EXPECT_TRUE(get_global_shader_int(id, v));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(shader_lod_selector.counter, 2);
  shader_lod_selector.reset();
  EXPECT_TRUE(get_global_shader_int(id, v));
  EXPECT_EQ(v, 0);
}

// "d3d" world 0: no static scene in any pass; envi 0: no sky, a grey clear.
TEST_F(MainScenePasses, RenderSwitchesRemoveWorldAndSky)
{
  load(true);
  size_t once = drawsOf([] { game_main_scene.staticScenePass(); });
  size_t opaque = drawsOf([] { game_main_scene.opaquePass(); });
  size_t trans = drawsOf([] { game_main_scene.transparentPass(); });
  size_t refl = drawsOf([] { game_main_scene.reflectionPass(); });
  size_t sky = drawsOf([] { game_main_scene.skyPass(); });
  ASSERT_GT(once, 0u);
  ASSERT_GT(sky, 0u);
  d3d_switches.world = false;
  EXPECT_EQ(drawsOf([] { game_main_scene.staticScenePass(); }), 0u);
  EXPECT_EQ(drawsOf([] { game_main_scene.opaquePass(); }), opaque - 2 * once) << "both scene passes gone";
  EXPECT_EQ(drawsOf([] { game_main_scene.reflectionPass(); }), refl - once);
  EXPECT_EQ(drawsOf([] { game_main_scene.reflectionPass(); }), sky) << "only the sky is left";
  EXPECT_LT(drawsOf([] { game_main_scene.transparentPass(); }), trans) << "no blended quad";
  d3d_switches.world = true;
  // the sky's clear leaves the colour; envi 0 clears it to grey and draws no sky
  drawsOf([] { game_main_scene.backgroundPass(); });
  ASSERT_EQ(rec->clears.size(), 1u);
  EXPECT_EQ(rec->clears[0].first & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), DWORD(D3DCLEAR_ZBUFFER)) << "depth only";
  d3d_switches.envi = false;
  drawsOf([] { game_main_scene.backgroundPass(); });
  ASSERT_EQ(rec->clears.size(), 1u);
  EXPECT_EQ(rec->clears[0].first & (D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER), DWORD(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER));
  EXPECT_EQ(rec->clears[0].second & 0xFFFFFF, D3DCOLOR(0x404040));
  EXPECT_EQ(drawsOf([] { game_main_scene.skyPass(); }), 0u);
  EXPECT_EQ(drawsOf([] { game_main_scene.opaquePass(); }), opaque - sky);
}

// The sky draws on the far plane (depth range 1, 1) with the view's rotation only, turned for a
// tilted up vector; the viewport and view come back.
TEST_F(MainScenePasses, SkyDrawsAtTheFarPlaneWithoutTranslation)
{
  load(true);
  drawsOf([] { game_main_scene.skyPass(); });
  ASSERT_GE(rec->depthRanges.size(), 2u);
  EXPECT_EQ(rec->depthRanges[0], std::make_pair(1.f, 1.f));
  EXPECT_EQ(rec->depthRanges.back(), std::make_pair(0.f, 1.f));
  ASSERT_GE(rec->views.size(), 2u);
  const D3DMATRIX &sky = rec->views[0];
  EXPECT_EQ(sky._41, 0.f);
  EXPECT_EQ(sky._42, 0.f);
  EXPECT_EQ(sky._43, 0.f);
  EXPECT_NEAR(rec->views.back()._42, main_view_tm.m[3][1], 1e-5f) << "the camera's view back";
  // tilted: the sky's vertical axis goes to the up vector before the view
  const Point3 savedUp = worldUp;
  const bool savedTilt = worldUpTilted;
  worldUp = Point3(0.6f, 0.8f, 0);
  worldUpTilted = true;
  drawsOf([] { game_main_scene.skyPass(); });
  worldUp = savedUp;
  worldUpTilted = savedTilt;
  ASSERT_GE(rec->views.size(), 1u);
  TMatrix expect;
  sky_view_tm(main_view_tm, Point3(0.6f, 0.8f, 0), true, level_chunk_handler.envRotation, expect);
  const D3DMATRIX &t = rec->views[0];
  EXPECT_NEAR(t._21, expect.m[1][0], 1e-5f);
  EXPECT_NEAR(t._22, expect.m[1][1], 1e-5f);
  EXPECT_NEAR(t._23, expect.m[1][2], 1e-5f);
  TMatrix plain;
  sky_view_tm(main_view_tm, Point3(0, 1, 0), false, level_chunk_handler.envRotation, plain);
  EXPECT_GT(fabsf(expect.m[1][0] - plain.m[1][0]) + fabsf(expect.m[1][1] - plain.m[1][1]), 0.1f);
}

// The camera path: nothing without one; with one, its line strip and a sphere per key point.
TEST_F(MainScenePasses, CameraPathDebugDrawsTheBuiltPath)
{
  load();
  size_t none = drawsOf([] { draw_camera_path_debug(); });
  EXPECT_EQ(none, 0u);
  {
    NativeCutsceneController cut;
    for (const Point3 &p : {Point3(0, 2, 0), Point3(4, 2, 4), Point3(0, 2, 8)})
      cut.addSplinePoint("path", p);
    cut.buildSpline("path", false);
    ASSERT_NE(lastBuiltSpline, nullptr);
    EXPECT_GE(drawsOf([] { draw_camera_path_debug(); }), 4u) << "the lines and three spheres";
  }
  EXPECT_EQ(drawsOf([] { draw_camera_path_debug(); }), 0u) << "the path went with its controller";
}
} // namespace

// The console's "draw_occluders" ends the transparent pass with the occluders' debug view: their
// boxes as lines, only while it is on and the level has occluders.
TEST_F(MainScenePasses, DrawOccludersEndsTheTransparentPassWithTheOccluders)
{
  load();
  const float box_tm[4][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 1, 8}};
  const std::vector<uint8_t> chunk = write_occl_chunk({occl_box_occluder(box_tm, 100)});
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginTaggedBlock();
  cb.readInt(); // the version
  load_occluders(cb);
  cb.endBlock();
  ASSERT_NE(occluder_set, nullptr);
  const size_t plain = drawsOf([] { game_main_scene.transparentPass(); });
  ASSERT_TRUE(console_exec("draw_occluders on"));
  EXPECT_GT(drawsOf([] { game_main_scene.transparentPass(); }), plain);
  ASSERT_TRUE(console_exec("draw_occluders off"));
  EXPECT_EQ(drawsOf([] { game_main_scene.transparentPass(); }), plain);
}
