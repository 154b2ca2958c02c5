#pragma once
#include "../drv3d/drvTestUtil.h"
#include "../drv3d/forwardingDevice.h"
#include "gameShaderDump.h"
#include <gameLevelLoad.h>
#include <testLevelWriter.h>
#include <scene/ost_levelEffects.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>
#include <mainScene.h>

// A folder of its own as the current folder (and the only base path) for the test's files.
class TempGameFolder
{
public:
  TempGameFolder()
  {
    char tmpl[] = "/tmp/levelStubXXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "";
    char cwd[4096];
    old = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    if (!dir.empty() && chdir(dir.c_str()) == 0)
    {
      clear_base_paths();
      add_base_path("");
    }
  }
  ~TempGameFolder()
  {
    clear_base_paths();
    if (chdir(old.c_str()) == 0 && !dir.empty())
      (void)!system(("rm -rf " + dir).c_str());
  }
  std::string dir, old;
};

// The pixel a world point falls on, with the main scene's camera and perspective.
inline std::pair<int, int> level_frame_project(const Point3 &p, int w, int h)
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

// What the device is asked to do, in order: "clear" (colour cleared), "opaque" and
// "transparent" draws (by the blend state); repeats folded into one entry.
class PassRecordingDevice final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;
  std::vector<std::string> passes;
  bool blend = false;

  void note(const char *what)
  {
    if (passes.empty() || passes.back() != what)
      passes.push_back(what);
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
  {
    if (state == D3DRS_ALPHABLENDENABLE)
      blend = value != 0;
    return real->SetRenderState(state, value);
  }
  HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
  {
    if (flags & D3DCLEAR_TARGET)
      note("clear");
    return real->Clear(count, rects, flags, color, z, stencil);
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
  {
    note(blend ? "transparent" : "opaque");
    return real->DrawPrimitive(type, start, count);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minV, UINT numV, UINT startI, UINT count) override
  {
    note(blend ? "transparent" : "opaque");
    return real->DrawIndexedPrimitive(type, base, minV, numV, startI, count);
  }
};

// The headless driver at the level's size with the game's shader dump, the level written into
// a folder of its own and loaded through the stand-in, and frames drawn by the main scene.
class LevelFrameFixture : public DriverTest
{
protected:
  static constexpr int W = 1280, H = 720;
  static PassRecordingDevice *recorder;

  void SetUp() override
  {
    DriverTest::SetUp();
    useSettings("video{ resolution:t=\"1280x720\"; }");
  }
  // Brings the driver up full-screen (recording the device calls with record, or through wrap) and
  // loads the dump of that model.
  void bringUpGame(bool record = false, IDirect3DDevice9 *(*wrap)(IDirect3DDevice9 *) = nullptr,
    const char *model = "ps20")
  {
    drv_device_wrapper = wrap;
    if (record)
      drv_device_wrapper = [](IDirect3DDevice9 *d) -> IDirect3DDevice9 * {
        delete recorder;
        recorder = new PassRecordingDevice(d);
        return recorder;
      };
    windowed = false; // the display mode of the level's size (a window is held to the desktop's)
    ASSERT_TRUE(init_driver());
    ASSERT_TRUE(init_driver_window(nullptr, "OstrelLevelTest", SW_SHOW, &hwnd, nullptr, "level test", callbacks, nullptr));
    std::string err;
    ASSERT_TRUE(load_game_shader_dump(dump, err, {}, model)) << err;
    shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
    shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
    init_instancing(16);
  }
  // Drops the level and the dump, and loads the dump of another model (the level is to be loaded
  // again).
  void reloadDump(const char *model)
  {
    unload_level();
    reset_instancing_state();
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    std::string err;
    ASSERT_TRUE(load_game_shader_dump(dump, err, {}, model)) << err;
    shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
    shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
  }
  void TearDown() override
  {
    unload_level();
    scene_renderer = default_scene_renderer;
    game_main_scene.callbacks = &game_main_scene;
    reset_instancing_state();
    term_instancing();
    shvar_instancing_const_begin = shvar_instancing_const_end = -1;
    release_vdecl_cache();
    release_dump_shaders();
    release_shader_dump();
    DriverTest::TearDown();
    delete recorder;
    recorder = nullptr;
  }
  void loadLevel(const TestLevelSpec &spec)
  {
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    current_scene_path = ("levels/" + spec.name + ".bin").c_str();
    load_level(current_scene_path.str());
  }
  // One frame as the main loop draws it; the window's pixels (alpha forced to 255).
  std::vector<DWORD> frame()
  {
    game_main_scene.beforeDraw(0, 0);
    EXPECT_TRUE(beginscene());
    scene_renderer->render(&game_main_scene);
    EXPECT_TRUE(endscene());
    EXPECT_TRUE(present_frame(true));
    std::vector<DWORD> px(size_t(W) * H);
    EXPECT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, W, H, px.data()));
    for (DWORD &p : px)
      p |= 0xFF000000;
    return px;
  }
  virtual IDirect3DDevice9 *realDevice() const { return recorder ? recorder->real : drv.device; }

  TempGameFolder folder;
  std::vector<uint8_t> dump;
};
inline PassRecordingDevice *LevelFrameFixture::recorder = nullptr;
