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

// What the level load asks of the game: the post-effect chain that "POFX" re-initialises and the
// effects' ray tracer.
class GameLevelServices final : public LevelLoadServices
{
public:
  bool hasPostfx() override;
  void postfxInit(const DataBlock &blk) override;
  int postfxPrevFrameTex() override;
  void *effectRayTracer() override;
  int navGraphLoad(IGenLoad &cb) override;
  void obstacleSensorsResetShared() override;
  // In the level's script machine: the class "NativeCutsceneController", the game entity and
  // game scene interfaces, the level's root functions (the motion background, water, rain, lens
  // flares, game-over, restart, blood effect, multiply colour, background and mist functions),
  // the props (create_static_phys_box, MagneticBonuses)
  // and the bound bools should_capture_scene and use_scene_z_pass. Resets the level-wide state
  // a load resets first.
  void registerLevelScriptApi() override;
};
extern GameLevelServices game_level_services;

// What the game world asks of the game while a level runs: the navigation graph that each game
// scene holds from its construction to its destruction, and the obstacle sensors' probing turn.
class GameSceneServices final : public GameWorldServices
{
public:
  void navGraphAcquire() override;
  void navGraphRelease() override;
  void navGraphReset() override;
  void obstacleSensorsAdvanceTurn() override;
};
extern GameSceneServices game_scene_services;

// Takes `useLtGrid` of the settings' block graphics (default true) as the handler's loadLightMap,
// installs the game's level and scene services, opens the level's script machine (the one
// SquirrelVM machine, with the math classes) unless one is open, loads the level at path through
// the game world (a new current game scene, the level's script interface registered, the dump read
// by level_chunk_handler; fatal "can't load binary level dump: %s" when it cannot be read), then
// reads the impact effect names, makes the blood effect and the water buoyancy, and points the
// water's refraction at render_scene_for_world_renderer. unload_level closes the machine it opened.
void load_level(const char *path);
// Releases the current level: the water, the rain, the mist and the buoyancy, the blood effect,
// the world renderer's targets, the environment lens flares, then the game world's unload (scene,
// effects, ray tracers, physics, scenes and textures).
void unload_level();

// Runs the level script in the level's script machine (opened as load_level does when none is
// open) with current_level_name set, then the level's "onStart"; fatal "exception: 1" when the
// script is missing or fails.
void run_level_script();
// What the level load makes after the level script: the mist.
void level_after_script();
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

// The level start: chooses the scene from the settings and registers the game core module and the
// start-up module "level-restarter" (priority 100, mask 0x1020), which the next initialisation pass
// and every restart request run: it unloads the level before, sets up the level's sound, makes the
// world renderer (the post-effect
// mode from `useHdr` of the block graphics) as the scene renderer, loads the level on this thread,
// runs its script, views the scenes' box and makes the main scene current.
void start_game();
// Takes the level restarter out of the start-up modules and unloads its level.
void stop_level_restarter();
// The world renderer of the level start, drawing through game_main_scene.callbacks.
void create_level_world_renderer();
