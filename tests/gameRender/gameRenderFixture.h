#pragma once
#include "../game/levelFrameFixture.h"
#include <motionBackground.h>
#include <mirokPostFx.h>
#include <postfx.h>
#include <worldRenderer.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texCreators.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>
#include <map>
#include <mainScene.h>

// Device calls of the post passes by target: "draw:<target>" for a draw, "copy:<src>><dst>" for a
// stretch; targets by the names the test gives their surfaces ("back" for the back buffer).
class RoutingDevice final : public ForwardingDevice
{
public:
  using ForwardingDevice::ForwardingDevice;
  std::vector<std::string> log;
  std::map<IDirect3DSurface9 *, std::string> names;
  IDirect3DSurface9 *target = nullptr;
  bool recording = false;
  bool recordStates = false; // also "clear:<target>", "op:<blend op>" and "factor:<blend factor>"

  std::string name(IDirect3DSurface9 *s) const
  {
    auto it = names.find(s);
    return it == names.end() ? "?" : it->second;
  }
  HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9 *surface) override
  {
    if (index == 0)
      target = surface;
    return real->SetRenderTarget(index, surface);
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT start, UINT count) override
  {
    if (recording)
      log.push_back("draw:" + name(target));
    return real->DrawPrimitive(type, start, count);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT base, UINT minV, UINT numV, UINT startI, UINT count) override
  {
    if (recording)
      log.push_back("draw:" + name(target));
    return real->DrawIndexedPrimitive(type, base, minV, numV, startI, count);
  }
  HRESULT Clear(DWORD count, const D3DRECT *rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override
  {
    if (recording && recordStates && (flags & D3DCLEAR_TARGET))
      log.push_back("clear:" + name(target));
    return real->Clear(count, rects, flags, color, z, stencil);
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override
  {
    if (recording && recordStates && state == D3DRS_BLENDOP)
      log.push_back("op:" + std::to_string(value));
    if (recording && recordStates && state == D3DRS_BLENDFACTOR)
      log.push_back("factor:" + std::to_string(value & 0xFF));
    return real->SetRenderState(state, value);
  }
  HRESULT StretchRect(IDirect3DSurface9 *src, const RECT *sr, IDirect3DSurface9 *dst, const RECT *dr,
    D3DTEXTUREFILTERTYPE f) override
  {
    if (recording)
      log.push_back("copy:" + name(src) + ">" + name(dst));
    return real->StretchRect(src, sr, dst, dr, f);
  }
};

// The game's driver, dump and texture system with the level's files in a folder of their own; the
// world renderer made as the level start makes it, from the game parameters the test gives.
class GameRenderFixture : public LevelFrameFixture
{
protected:
  static RoutingDevice *router;

  void TearDown() override
  {
    motion_background_destroy();
    game_pause_phase = 0;
    postfx_mode.hdrMode = "none";
    create_hdr_post_effect = create_mirok_postfx;
    game_params_block_getter = nullptr;
    settings_block_getter = nullptr;
    LevelFrameFixture::TearDown();
    delete router;
    router = nullptr;
  }
  static IDirect3DDevice9 *wrap_router(IDirect3DDevice9 *d)
  {
    delete router;
    router = new RoutingDevice(d);
    return router;
  }
  // Brings the driver up (with the routing device when route is set) and the texture system.
  void bringUp(bool route = false)
  {
    bringUpGame(false, route ? wrap_router : nullptr);
    static bool textures = false;
    if (!textures)
      init_texture_system();
    textures = true;
  }
  // The level's files written with spec (its post-effect blocks the game parameters), the
  // parameters and settings installed as the game does, the world renderer made, the level loaded.
  void startLevel(const TestLevelSpec &spec, bool load = true, const std::string &more_settings = "")
  {
    ASSERT_TRUE(write_test_level(folder.dir, spec));
    if (!more_settings.empty())
    {
      FILE *f = fopen("settings.blk", "ab");
      ASSERT_NE(f, nullptr);
      fputs(more_settings.c_str(), f);
      fclose(f);
    }
    params.reset();
    ASSERT_TRUE(params.load("config/GameParams.blk"));
    userSettings.reset();
    ASSERT_TRUE(userSettings.load("settings.blk"));
    game_params_block_getter = [] { return (const DataBlock *)params_ptr; };
    settings_block_getter = [] { return (const DataBlock *)settings_ptr; };
    params_ptr = &params;
    settings_ptr = &userSettings;
    create_level_world_renderer();
    ASSERT_NE(world_renderer, nullptr);
    if (load)
    {
      current_scene_path = ("levels/" + spec.name + ".bin").c_str();
      load_level(current_scene_path.str());
    }
    game_main_scene.lookAt(Point3(0, 6, -8), Point3(0, 0.5f, 8));
  }
  IDirect3DDevice9 *realDevice() const override { return router ? router->real : LevelFrameFixture::realDevice(); }
  // Names the surfaces of the chain's textures for the routing log.
  void nameSurface(BaseTexture *t, const std::string &n)
  {
    if (!t)
      return;
    set_render_target(t, 0, false);
    router->names[router->target] = n;
  }
  void nameSurfaces()
  {
    auto name = [&](BaseTexture *t, const char *n) { nameSurface(t, n); };
    name(world_renderer->targetTex, "targ");
    name(postfx->tempTex, "temp");
    if (MotionBlurFx *b = postfx->motionBlur)
    {
      name(b->targ, "blurTarg");
      name(b->lowresA, "lowresA");
      name(b->lowresB, "lowresB");
    }
    set_backbuffer_target();
    router->names[router->target] = "back";
  }

  DataBlock params, userSettings;
  static inline DataBlock *params_ptr = nullptr, *settings_ptr = nullptr;
};
inline RoutingDevice *GameRenderFixture::router = nullptr;

// An HDR effect that records what the chain asks of it.
class FakeHdrEffect final : public PostfxHdrEffect
{
public:
  static inline std::vector<std::string> calls;
  static inline std::string settingsSeen;
  static inline TextureId prevFrame = BAD_TEXTUREID;
  void addTime(float dt) override { calls.push_back("time " + std::to_string(dt)); }
  void render(BaseTexture *src, TextureId) override { calls.push_back(src ? "render" : "render none"); }
  TextureId getPrevFrameTexId() const override { return prevFrame; }
  static PostfxHdrEffect *make(const DataBlock &, const DataBlock &settings, int, int)
  {
    settingsSeen = settings.getStr("tag", "");
    calls.push_back("create");
    return new FakeHdrEffect;
  }
};
