#pragma once
// Stand-in for the game's level flow until the game world's level loading and the game
// application's main scene land: the world renderer's callbacks, a level chunk handler keeping
// the scenes and the few chunks the frame needs, the main scene drawing them, and the level start
// from "settings.blk". Main thread only.
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_tmatrix.h>
#include <gameWorld/ost_levelChunks.h>
#include <scene/ost_levelDump.h>
#include <util/ost_string.h>
#include <workCycle/ost_workCycle.h>
#include <stdint.h>

class DataBlock;
class CompactDataBlock;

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

// The world renderer's order: opaque, post-opaque, transparent.
void render_world(WorldRenderCallbacks &cb);

// The level's chunk handler (level_chunk_handler), its dump data (level_dump_data) and
// load_level_dump come from the game world.
// Releases the current level: effects, ray tracers, scenes and textures.
void unload_level();

// Level names. current_scene_path is lower-cased.
extern String current_scene_path, level_script_name;
// The scene path that `scene` of the block game_start chooses: none gives "levels/mainmenu.bin";
// a name that is a file is taken as it is; otherwise "levels/<name>.bin" when that exists; else
// fatal "Invalid scene name '%s'". Lower-cased.
void choose_start_scene(const DataBlock *settings, String &out_path);
// The level's script name: level_script_name, else the file name of the path without folders
// and extension.
const char *get_scene_name();
// "scripts/levels/<name>.nut" (for a path with ":" the path's own folder).
void get_level_script_path(const char *scene_path, String &out);
// Runs the level script when it exists; fatal "exception: 1" when it fails.
void run_level_script();

// The main scene: camera, perspective from the level's planes, and the frame's passes.
class GameMainScene final : public EngineScene, public WorldRenderCallbacks
{
public:
  static constexpr uint32_t BACKGROUND_COLOR = 0x00404040; // red, green, blue 64, alpha 0

  TMatrix cameraTm;            // the camera's world transform
  float projectionFactor = 1.3f;
  WorldRenderCallbacks *callbacks = this; // the draw goes through these (tests record them)
  int framesToClose = 0;       // > 0: post WM_CLOSE after that many frames
  int framesDrawn = 0;

  GameMainScene() { cameraTm.identity(); }
  // Camera at pos looking at target (y up).
  void lookAt(const Point3 &pos, const Point3 &target);
  // A fixed view of the box: from behind its near side (-z), above, at its centre.
  void viewBox(const BBox3 &box);

  void act() override;
  void draw() override;
  void beforeDraw(int real_usec, float game_sec) override;
  void selected(EngineScene *) override {}
  void deselected(EngineScene *) override {}

  void renderOpaque() override;
  void renderPostOpaque() override {}
  void renderTransparent() override;

  void backgroundPass();
  void opaquePass();
  void transparentPass();

private:
  Point3 resortPoint = Point3(0, 100000, 0);
};

extern GameMainScene game_main_scene;

// The level start: chooses the scene from the settings, loads it on this thread, runs its
// script, views the scenes' box and makes the main scene current.
void start_game();
