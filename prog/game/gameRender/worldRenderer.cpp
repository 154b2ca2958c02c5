// The world renderer: targets, frame order, pause capture and release.
#include "worldRenderer.h"
#include "motionBackground.h"
#include "postfx.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_portalVis.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <math.h>

// Builds the level's render targets and post-effect chain and draws each frame through them.
// create sizes the world target from the screen and the graphics scale, writes that size into the
// game parameters block under "postfx_rt", makes a 256 by 256 scene texture bound as "scene_tex",
// and only then constructs the Postfx from that block. renderFrame draws the callbacks into the
// world target, hands it to the chain (or copies it straight out) and finishes on the back buffer.
// The global game_pause_phase switches renderFrame between a live frame, a one-time blurred
// capture into the motion background, and replaying that capture.
WorldRenderer *world_renderer = nullptr;
void (*update_envi_lens_flares_hook)() = nullptr;
void (*render_envi_lens_flares_hook)() = nullptr;
bool portal_visibility_paused = false;

// A null settings block or a missing "graphics" block gives scale 1, so the screen size. For
// 1920x1080 at scale 0.5 the result is 960x544. A scale of 0.2 is raised to 0.3, giving 576x352.
void scene_render_size(const DataBlock *settings, int sw, int sh, int &w, int &h)
{
  const DataBlock *g = settings ? settings->getBlockByName("graphics") : nullptr;
  float scale = g ? g->getReal("sceneRtSizeScale", 1.f) : 1.f;
  w = sw, h = sh;
  if (scale >= 1.f)
    return;
  if (scale < 0.3f)
    scale = 0.3f;
  // Adding 31 before the integer divide rounds up to a multiple of 32: 540 becomes 571 / 32 = 17,
  // and 17 times 32 is 544.
  w = (int(float(sw) * scale) + 31) / 32 * 32;
  h = (int(float(sh) * scale) + 31) / 32 * 32;
}

[[noreturn]] static void driver_fatal() { OST_FATAL("Driver3d error:\n%s", get_last_error_text()); }

// Adds TEXCF_NONPOW2 to the flags only when the driver reports non-power-of-two support, then
// leaves the creation to create_postfx_target.
static BaseTexture *make_target(int w, int h, int flags, const char *name, TextureId &id)
{
  if (get_driver_caps().capsFlags2 & DRVCAP2_NONPOW2)
    flags |= TEXCF_NONPOW2;
  return create_postfx_target(w, h, flags, name, id);
}

// The game's parameters block, where the chain reads its settings back; an empty one of our own
// when the game has none.
static DataBlock *game_params_block()
{
  // The fallback block is static, so what create writes into it is still there when the chain
  // reads it back later.
  static DataBlock own;
  const DataBlock *gp = game_params_block_getter ? game_params_block_getter() : nullptr;
  return gp ? const_cast<DataBlock *>(gp) : &own;
}

WorldRenderer *WorldRenderer::create(WorldRenderCallbacks *cb, const PostfxMode &mode)
{
  WorldRenderer *wr = new WorldRenderer;
  wr->callbacks = cb;
  int sw = 0, sh = 0, w = 0, h = 0;
  get_screen_size(sw, sh);
  scene_render_size(settings_block_getter ? settings_block_getter() : nullptr, sw, sh, w, h);
  DataBlock *gp = game_params_block();
  // The target size is stored before the chain is constructed below, since the chain takes its
  // settings from this same block.
  DataBlock *rt = gp->getBlockByName("postfx_rt");
  if (!rt)
    rt = gp->addBlock("postfx_rt");
  rt->setInt("use_w", w);
  rt->setInt("use_h", h);

  wr->targetTex = make_target(w, h, 0x210F6, "WorldRenderer@targtex", wr->targetTexId);
  TextureInfo info;
  // targetW and targetH come from the texture's reported size and stay 0 if getinfo fails.
  if (static_cast<Texture *>(wr->targetTex)->getinfo(info, 0))
    wr->targetW = info.w, wr->targetH = info.h;
  wr->sceneTex = make_target(256, 256, 0xF6, "WorldRenderer@sceneTex", wr->sceneTexId);
  set_global_shader_texture(get_required_shader_var_id("scene_tex"), wr->sceneTexId);

  motion_background_create();

  // "prev_frame_tex" is cleared first and rebound only when the new chain runs in HDR.
  set_global_shader_texture(get_required_shader_var_id("prev_frame_tex"), BAD_TEXTUREID);
  postfx = new Postfx(gp, gp, &mode);
  if (postfx->hdr)
    bind_prev_frame_tex(true);
  return wr;
}

void WorldRenderer::destroy()
{
  motion_background_destroy();
  set_global_shader_texture(get_required_shader_var_id("scene_tex"), BAD_TEXTUREID);
  // The chain goes before the targets, so that no material of it still holds the scene target.
  if (postfx && postfx->hdr)
    bind_prev_frame_tex(false);
  delete postfx;
  postfx = nullptr;
  release_postfx_target(sceneTex, sceneTexId);
  release_postfx_target(targetTex, targetTexId);
  // Each global is reset only when it still names this renderer; scene_renderer falls back to
  // default_scene_renderer.
  if (world_renderer == this)
    world_renderer = nullptr;
  if (scene_renderer == this)
    scene_renderer = default_scene_renderer;
  // The destructor is private, so destroy is the only way to free a renderer, and no member may be
  // touched after this line.
  delete this;
}

void WorldRenderer::reinitPostfx(const PostfxMode &mode)
{
  set_global_shader_texture(get_required_shader_var_id("prev_frame_tex"), BAD_TEXTUREID);
  // Without a chain, only the "prev_frame_tex" binding is cleared.
  if (!postfx)
    return;
  postfx->init(nullptr, nullptr, &mode);
  if (postfx->hdr)
    bind_prev_frame_tex(true);
}

static void flush_instanced_draws()
{
  // Runs after the transparent pass and again at the end of every frame, including the
  // pause-replay path.
  if (!is_instancing_enabled())
    return;
  flush_instancing();
  reset_instancing_state();
}

void WorldRenderer::render(EngineScene *) { renderFrame(); }

void WorldRenderer::renderFrame()
{
  RenderTargetDesc saved;
  get_render_target_desc(saved);
  MotionBackground *mb = motion_background;
  // Phase 2 replays the blurred capture instead of drawing the level, so no callbacks run while
  // paused.
  if (game_pause_phase == 2)
  {
    if (mb)
      stretch_rect(mb->tex1, nullptr);
  }
  else
  {
    float wk, hk, zn, zf;
    // Missing perspective data only records an error; the frame is still drawn, but portal
    // visibility is not updated.
    if (!drv_get_perspective(wk, hk, zn, zf))
      set_last_error("No perspective data available");
    else if (!portal_visibility_paused)
    {
      TMatrix view, cam;
      // A missing view matrix falls back to identity; the camera position passed on is column 3 of
      // the inverse view.
      if (!gettm(TM_VIEW, &view))
        view.identity();
      if (!tmops::inverse_tm(view, cam))
        cam.identity();
      update_portal_visibility(view, cam.getcol(3), wk, hk, zn);
    }
    if (!set_render_target(targetTex, 0, true))
      driver_fatal();
    if (callbacks)
      callbacks->renderOpaque();
    render_occlusion_boxes();
    if (callbacks)
    {
      callbacks->renderPostOpaque();
      callbacks->renderTransparent();
    }
    flush_instanced_draws();
    if (update_envi_lens_flares_hook)
      update_envi_lens_flares_hook();
    // With no chain, the world target is copied out directly, and a failed copy is fatal.
    if (postfx)
      postfx->render(targetTex, targetTexId);
    else if (!stretch_rect(targetTex, nullptr))
      driver_fatal();
    set_backbuffer_target();
    clearview(0, Z3DCOLOR(0), 1.f);
    if (render_envi_lens_flares_hook)
      render_envi_lens_flares_hook();
    draw_portals_debug();
    // Phase 1 copies the finished frame into tex1, blurs it in three passes and moves to phase 2,
    // so the capture is made once.
    if (game_pause_phase == 1 && mb)
    {
      stretch_rect(nullptr, mb->tex1);
      motion_background_blur_pass(1.0f, 0.01f, 0, 0);
      motion_background_blur_pass(1.0f, 0, 0.01f, 0);
      motion_background_blur_pass(0.8f, 0, 0, 0.1f);
      game_pause_phase = 2;
    }
  }
  flush_instanced_draws();
  // Restores the target description saved at entry, so the caller's render target is unchanged
  // after the frame.
  set_render_target_desc(saved);
}
