#pragma once
// Stand-in for the game's level flow until the game application's main scene lands: the level
// start from "settings.blk" over the game world's level load, with the game's services to it, and
// the main scene drawing the level's scenes through the world renderer. Main thread only.
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_tmatrix.h>
#include <gameWorld/ost_gameWorldServices.h>
#include <levelFlow.h>
#include <gameWorld/ost_levelChunks.h>
#include <scene/ost_levelDump.h>
#include <util/ost_string.h>
#include <workCycle/ost_workCycle.h>
#include <worldRenderer.h>
#include <stdint.h>

class DataBlock;

// The level's static scenes for the water's refraction map: the background, then the scenes.
void render_scene_for_world_renderer();

// The main scene: camera, perspective from the level's planes, and the frame's passes.
class GameMainScene final : public EngineScene, public WorldRenderCallbacks
{
public:
  static constexpr uint32_t BACKGROUND_COLOR = 0x00404040; // red, green, blue 64, alpha 0

  TMatrix cameraTm;            // the camera's world transform
  float projectionFactor = 1.3f;
  WorldRenderCallbacks *callbacks = this; // what the level start hands the world renderer
  bool captureScene = false;   // copy the opaque world into the world renderer's scene texture
  int framesToClose = 0;       // > 0: post WM_CLOSE after that many frames
  int framesDrawn = 0;

  GameMainScene() { cameraTm.identity(); }
  // Camera at pos looking at target (y up).
  void lookAt(const Point3 &pos, const Point3 &target);
  // A fixed view of the box: from behind its near side (-z), above, at its centre.
  void viewBox(const BBox3 &box);

  // The game's act hook (the level script's "script_update_cutscene", the game scene's act and
  // the game time), the current camera controller's act and view, then the level's moving parts.
  void act() override;
  void draw() override;
  void beforeDraw(int real_usec, float game_sec) override;
  void selected(EngineScene *) override {}
  void deselected(EngineScene *) override {}

  void renderOpaque() override;
  void renderPostOpaque() override {}
  void renderTransparent() override;

  // The frame's preparation: the backdrop's smear, the effects' update and the post-effect chain's
  // update with the real time of the frame.
  void beforeRender(float real_sec);
  void backgroundPass();
  void opaquePass();
  void transparentPass();
  void reflectionPass();

private:
  Point3 resortPoint = Point3(0, 100000, 0);
};

extern GameMainScene game_main_scene;

// The level start and the level load (moved to the level flow).
#include <gameLevelLoad.h>
