#pragma once
// The game's main scene: the engine scene current while a level runs. Its act advances the game
// world and applies the game-over rule and the gamepad hot-plug; its beforeDraw sets the camera,
// the perspective and everything the frame needs; its draw and the world renderer's callbacks
// run the render passes. Main thread only.
#include <math/ost_bbox.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <scene/ost_objectDrawHook.h>
#include <workCycle/ost_workCycle.h>
#include <worldRenderer.h>
#include <stdint.h>

// Switches of the console command "act" (all on at start).
struct ActSwitches
{
  bool ph = true, lights = true, fx = true, gameAct = true, gameBr = true, wind = true, sound = true, vis = true,
       postFx = true;
};
extern ActSwitches act_switches;

// Render switches of the console command "d3d" (all on at start except lights).
struct RenderSwitches
{
  bool world = true, phys = true, envi = true, fx = true, cache = true, shadows = true, decals = true, flares = true,
       lights = false, water = true;
};
extern RenderSwitches d3d_switches;
// The shadow switch of the debug command "psh": no shadow maps while set.
extern bool main_scene_shadows_off;
// The console's "draw_occluders": the transparent pass ends with the occluders' debug view.
extern bool draw_occluders_enabled;
// The fog switch the passes test (the GUI start-up's, flipped by the shortcut "game/use_fog"); every
// level load sets it to the level's fog flag.
extern bool game_use_fog;

// The frame's camera: its world transform, the view matrix (its inverse) and its position.
// All zero until the first beforeDraw.
extern TMatrix main_camera_tm, main_view_tm;
extern Point3 main_camera_pos;
// The frame's view-projection matrix (row vectors), identity until the first beforeDraw.
extern TMatrix4 main_view_proj_tm;

// Shader state blocks of the passes (ids filled by the game core; -1 for none). In use while
// the frame block exists.
struct MainSceneBlocks
{
  int frame = -1, staticScene = -1, dynScene = -1, dynShadowScene = -1;
  bool inUse() const { return frame >= 0; }
};
extern MainSceneBlocks main_scene_blocks;

class GameMainScene final : public EngineScene, public WorldRenderCallbacks
{
public:
  static constexpr uint32_t BACKGROUND_COLOR = 0x00404040; // red, green, blue 64, alpha 0

  // The camera's world transform: the camera controller's; without one, the fixed view that
  // lookAt or viewBox set (identity at start).
  TMatrix cameraTm;
  float projectionFactor = 1.3f;
  WorldRenderCallbacks *callbacks = this; // what the level start hands the world renderer
  int framesToClose = 0;                  // > 0: post WM_CLOSE after that many frames
  int framesDrawn = 0;

  GameMainScene() { cameraTm.identity(); }
  // Camera at pos looking at target (y up).
  void lookAt(const Point3 &pos, const Point3 &target);
  // A fixed view of the box: from behind its near side (-z), above, at its centre.
  void viewBox(const BBox3 &box);

  // Game act, camera, game-over rule, gamepad hot-plug.
  void act() override;
  void draw() override;
  void beforeDraw(int real_usec, float game_sec) override;
  void selected(EngineScene *) override {}
  void deselected(EngineScene *) override {}

  void renderOpaque() override;
  void renderPostOpaque() override {}
  void renderTransparent() override;
  // The water maps' reflection callback.
  void renderReflection();

  // The world's act: jobs, float traps, time speed, physics, game hooks, wind, effects.
  void gameAct();
  // The frame's preparation with real and game seconds.
  void beforeRender(float real_sec, float game_sec);
  // The perspective of the projection factor on a w x h screen (scales out as wk, hk).
  void perspectiveScales(int w, int h, float &wk, float &hk) const;

  void backgroundPass();
  void opaquePass();
  void transparentPass();
  void reflectionPass();
  void staticScenePass();
  void skyPass();
  void sceneMultiplyPass();
  void setFog();

  // Squared distance beyond which the static scenes are resorted; where they were sorted.
  Point3 resortPoint = Point3(0, 100000, 0);
};

extern GameMainScene game_main_scene;

// The background pass (unless the single-colour background is on), then the reflection pass.
void render_scene_for_world_renderer();

// The sky's view transform: the view's rotation without its translation, after the turn of the
// vertical axis to up (while tilted) and the turn by angle (radians) about the vertical.
void sky_view_tm(const TMatrix &view, const Point3 &up, bool tilted, float angle, TMatrix &out);

// The current cutscene camera path (the one built last) as 100 white segments from 0 to 0.99 of
// its length, depth-tested, and a white sphere of radius 0.2 on each key point; nothing without
// one. The game's transparent hook calls it while the splines debug display is on.
void draw_camera_path_debug();

// The level's "multiply_post_fx" pass that the scene's multiply colour draws with: made by the
// level load (fatal "Shader variable '%s' not found." without "color"), freed by the unload.
void create_scene_multiply_pass();
void release_scene_multiply_pass();

// Sets the main loop's act step to 0.01 s and runs the main scene's act ten times.
void prepare_game_level();
// Pumps window messages, polls the gamepads, resets the GUI input queue, stops every rumble.
void flush_game_input();
// Stops the rumble of every gamepad the joystick driver has.
void stop_all_rumble();

// The shader level-of-detail selector of the static scenes: the levels 1 to 3 by the distance
// from the camera relative to the object's radius; its beginDraw sets "shader_lod" to level - 1.
class ShaderLodSelector final : public ObjectDrawHook
{
public:
  float nearDist = 8.f, farDist = 20.f;
  bool sizeLimitOn = false; // hide objects whose box's largest side exceeds sizeLimit
  float sizeLimit = 0.f;
  bool alwaysFar = false;
  int counter = 0; // level - 1 of the last level applied

  int select(const BSphere3 &sphere, const BBox3 &box) const;
  void apply(int level);
  // Counter to 0 and "shader_lod" to 0 (marking the shader globals changed).
  void reset();

  int classify(const BSphere3 &sphere, const BBox3 &box) override { return select(sphere, box); }
  void beginDraw(int level, bool) override { apply(level); }
  void endDraw(int, bool) override {}
  void release() override {}
};
extern ShaderLodSelector shader_lod_selector;
// Installs the selector as the draw hook of every object of every static scene of the level and
// resets it.
void attach_shader_lod_selector();
