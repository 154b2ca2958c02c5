#pragma once
// Stand-in for the game's level flow until the game world's level loading and the game
// application's main scene land: the world renderer's callbacks, a level chunk handler keeping
// the scenes and the few chunks the frame needs, the main scene drawing them, and the level start
// from "settings.blk". Main thread only.
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_tmatrix.h>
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

// Environment values of the "ENVP" chunk; they survive a level without one.
struct LevelEnvironment
{
  bool fogEnabled = false, fogExp2 = false;
  uint32_t fogColor = 0;
  float fogDensity = 0;
  float zNear = 1.0f, zFar = 1000.0f;
  float envRotation = 0;
  uint32_t layeredFogColor = 0;
  float layeredFogDensity = 0, layeredFogLevel = 0;
};

// The level's chunk handler: keeps the "\0SCN" and "ENVI" scenes, applies "ShGV" (after
// "config/shdef.blk") and "ENVP", loads the "\0FRT" ray tracer and keeps "REpr" for the level
// effects made after the dump; every other tag is skipped.
class StubLevelHandler final : public LevelDumpHandler
{
public:
  BinaryDumpScene *envScene = nullptr;
  Tab<BinaryDumpScene *> scenes;
  LevelEnvironment env;
  CompactDataBlock *levelEntities = nullptr;

  bool useSceneVariantH() override { return false; }
  int onLoadBegin() override { return 1; }
  void onLoadEnd(const BBox3 &) override {}
  bool wantChunk(int, uint32_t) override { return true; }
  void onTexNamesChunk(int, Tab<TextureId> &) override {}
  void onEnvironmentScene(int, BinaryDumpScene *scene) override { envScene = scene; }
  void onScene(int, BinaryDumpScene *scene) override { scenes.push_back(scene); }
  bool onChunk(int ctx, uint32_t tag, IGenLoad &stream, Tab<TextureId> &table) override;
  const char *getTexPackFolder() override { return nullptr; }

  // The post-load step: the level effects of "REpr", then its image is freed.
  void afterLoad();
  // Forgets the level's scenes (owned by the dump data) and entities; the environment stays.
  void clearLevel();
  // The box of every static scene's objects (empty without objects).
  BBox3 scenesBox() const;
};

// "ENVP" body: fog, planes, then optional "sky_scale", three ignored words, the rotation and the
// layered fog. Fatal "Shader variable '%s' not found." when "sky_scale" is given but missing.
void read_level_environment(IGenLoad &stream, LevelEnvironment &env);

extern StubLevelHandler level_handler;
extern LevelDumpData *current_level_data;

// Reads the dump with the handler and runs the post-load step; fatal "can't load binary level
// dump: %s" when the dump cannot be read.
void load_level_dump(StubLevelHandler &handler, const char *file_name);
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
