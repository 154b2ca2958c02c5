#pragma once
// The world renderer: draws one frame of a loaded level into its own target through the main
// scene's callbacks, with portal visibility and occlusion queries around them, and finishes it
// through the post-effect chain into the back buffer. Made at level load (loading thread, driver
// lock held) and installed as the work cycle's scene renderer; rendering runs on the main thread.
#include <3d/ost_texMgr.h>
#include <workCycle/ost_workCycle.h>

class BaseTexture;
class DataBlock;
struct PostfxMode;

// What the world renderer calls to draw the world, in this order.
class WorldRenderCallbacks
{
public:
  virtual void renderOpaque() = 0;
  virtual void renderPostOpaque() = 0;
  virtual void renderTransparent() = 0;

protected:
  ~WorldRenderCallbacks() = default;
};

// The scene target's size: the screen's when `sceneRtSizeScale` of the block graphics (default 1)
// is at least 1; otherwise each side times the scale (raised to 0.3), truncated and rounded up to
// a multiple of 32.
void scene_render_size(const DataBlock *settings, int screen_w, int screen_h, int &out_w, int &out_h);

// The environment lens flares' placement and drawing, null until they exist.
extern void (*update_envi_lens_flares_hook)();
extern void (*render_envi_lens_flares_hook)();
// Portal-visibility updates stand still while set (the console's "pv_pause").
extern bool portal_visibility_paused;

class WorldRenderer final : public SceneRenderer
{
public:
  BaseTexture *sceneTex = nullptr, *targetTex = nullptr;
  TextureId sceneTexId = BAD_TEXTUREID, targetTexId = BAD_TEXTUREID;
  WorldRenderCallbacks *callbacks = nullptr;
  int targetW = 0, targetH = 0;

  // Makes the targets, the motion background and the post-effect chain (from the game-parameters
  // block and the mode record).
  static WorldRenderer *create(WorldRenderCallbacks *cb, const PostfxMode &mode);
  // Releases everything create made, then the renderer itself.
  void destroy();
  void reinitPostfx(const PostfxMode &mode);
  void render(EngineScene *scene) override;
  // The frame without a scene argument.
  void renderFrame();

private:
  WorldRenderer() = default;
  ~WorldRenderer() = default;
};
// The level's renderer, null without a level.
extern WorldRenderer *world_renderer;
