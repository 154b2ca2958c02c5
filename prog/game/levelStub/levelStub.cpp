// Level stand-in: the level start over the game world's level load, its names, the main scene with
// its camera, perspective and passes.
#include "levelStub.h"
#include <mainScene.h>
#include <AI/navGraph.h>
#include <AI/obstacleSensor.h>
#include <enviLensFlares.h>
#include <gameHooks.h>
#include <gameFx.h>
#include <props.h>
#include <mistFx.h>
#include <waterBuoyancy.h>
#include <waterFx.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <physics/ost_physWorld.h>
#include <motionBackground.h>
#include <dynLights.h>
#include <mirokPostFx.h>
#include <postfx.h>
#include <shadows.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_renderTarget.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_binaryDumpScene.h>
#include <scene/ost_currentView.h>
#include <scene/ost_levelEffects.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderVars.h>
#include <startup/ost_startup.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32.h>
#include <workCycle/ost_mainWindow.h>
#include <gameSound.h>
#include <gameSettings.h>
#include <gameStartup.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_cutscene.h>
#include <gameWorld/ost_gameEntity.h>
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_scriptedFx.h>
#include <characters/paragraphWalkerScript.h>
#include <sound/ost_soundSystem.h>
#include <sqstdio.h>
#include <squirrel.h>
#include <ctype.h>
#include <float.h>
#include <math.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

GameLevelServices game_level_services;
GameSceneServices game_scene_services;

bool GameLevelServices::hasPostfx() { return postfx != nullptr; }

void GameLevelServices::postfxInit(const DataBlock &blk)
{
  if (postfx)
    postfx->init(&blk, nullptr, nullptr);
}

int GameLevelServices::postfxPrevFrameTex() { return postfx ? int(postfx->prevFrameTexId()) : -1; }

void *GameLevelServices::effectRayTracer() { return static_cast<IEffectRayTracer *>(&game_ray_tracer); }

int GameLevelServices::navGraphLoad(IGenLoad &cb) { return nav_graph_load(cb); }
void GameLevelServices::obstacleSensorsResetShared() { obstacle_sensors_reset_shared(); }
void GameSceneServices::navGraphAcquire() { nav_graph_acquire(); }
void GameSceneServices::navGraphRelease() { nav_graph_release(); }
void GameSceneServices::navGraphReset() { nav_graph_reset(); }
void GameSceneServices::obstacleSensorsAdvanceTurn() { obstacle_sensors_advance_turn(); }

// The level's root functions and bound variables in the open machine's root table.
static void register_level_script_root()
{
  // the game's script interfaces: the entity and scene classes, the scripted effects, the game's
  // effect functions (after the scene's, whose spawn_blood_effect they replace), the animation
  // constants and the humanoid (whose shading switches the game's shaders declare)
  bind_game_entity();
  bind_game_scene();
  bind_scripted_fx();
  register_game_fx_script_functions();
  bind_anim_constants();
  if (find_shader_var_id("is_frozen") >= 0 && find_shader_var_id("bonus_color") >= 0)
    bind_paragraph_walker();
  // the level's root functions and bound variables
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  sq_pushroottable(vm);
  bind_motion_background_script_api(vm);
  sq_pop(vm, 1);
  bind_water_fx();
  bind_phys_gravity_script_api();
  sq_pushroottable(vm);
  bind_envi_lens_flares_script_api(vm);
  sq_pop(vm, 1);
  bind_mist_fx();
  register_level_root_functions();
  register_main_scene_script_api();
  register_props_script_api();
  // the characters' cheats
  register_character_console();
}

void GameLevelServices::registerLevelScriptApi()
{
  level_flow_reset_for_load();
  if (!SquirrelVM::getVMPtr())
    return;
  bind_cutscene_controller();
  register_level_script_root();
}

static void script_print(HSQUIRRELVM, const SQChar *fmt, ...)
{
  va_list va;
  va_start(va, fmt);
  vprintf(fmt, va);
  va_end(va);
}

// The machine the level opened (its unload closes it while it is the open one).
static HSQUIRRELVM level_script_vm = nullptr;

// The level's machine, unless one is open already (a host that set one up keeps it).
static void open_level_script_machine()
{
  if (SquirrelVM::getVMPtr())
    return;
  SquirrelVM::init();
  level_script_vm = SquirrelVM::getVMPtr();
  sq_setprintfunc(SquirrelVM::getVMPtr(), script_print);
  register_sq_math();
}

void load_level(const char *path)
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
  level_chunk_handler.loadLightMap = graphics ? graphics->getBool("useLtGrid", true) : true;
  set_level_load_services(&game_level_services);
  set_game_world_services(&game_scene_services);
  open_level_script_machine();
  load_scene(path);
  bullet_fx_init();
  water_buoyancy_destroy(water_buoyancy);
  water_buoyancy = water_buoyancy_create();
  water_fx_scene_render = render_scene_for_world_renderer;
  attach_shader_lod_selector();
  on_level_start();
}

void level_after_script()
{
  // the hero's place when there is one; the stand-in has none
  mist_fx_init(Point3(0, 0, 0));
}

void unload_level()
{
  on_level_end();
  sound_system_stop_all();
  water_fx_release();
  if (water_fx.dropletsTexture != BAD_TEXTUREID)
    rain_fx_release();
  mist_fx_release();
  water_buoyancy_destroy(water_buoyancy);
  bullet_fx_level_unload();
  if (world_renderer)
    world_renderer->destroy();
  release_envi_lens_flares();
  if (level_script_vm && SquirrelVM::getVMPtr() == level_script_vm)
    SquirrelVM::shutdown(); // the script's objects go before the scene they refer to
  level_script_vm = nullptr;
  unload_scene();
}

void run_level_script()
{
  String path;
  get_level_script_path(current_scene_path.str(), path);
  if (!SquirrelVM::getVMPtr())
  {
    open_level_script_machine();
    register_level_script_root();
  }
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  String name = get_level_script_base_name();
  sq_pushroottable(vm);
  sq_pushstring(vm, "current_level_name", -1);
  sq_pushstring(vm, name.str(), name.length());
  sq_newslot(vm, -3, SQFalse);
  bool ok = file_exists(path.str()) && SQ_SUCCEEDED(sqstd_dofile(vm, path.str(), SQFalse, SQTrue));
  sq_pop(vm, 1);
  if (!ok)
    OST_FATAL("exception: 1");
  run_level_on_start();
}

void create_level_world_renderer()
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
  postfx_mode.hdrMode = graphics ? graphics->getStr("useHdr", "none") : "none";
  mirok_user_adaptation = graphics ? graphics->getBool("useAdaptation", true) : true;
  if (world_renderer)
    world_renderer->destroy();
  world_renderer = WorldRenderer::create(game_main_scene.callbacks, postfx_mode);
  scene_renderer = world_renderer;
}

// Loads the level that current_scene_path names, unloading the one before; on this thread until
// the background loading lands. The main loop re-initialises it for every restart request.
class LevelRestarter final : public StartupModule
{
public:
  bool levelLoaded = false;
  LevelRestarter() : StartupModule(100, LEVEL_RESTART_GROUP | 0x20) {}
  const char *getName() override { return "level-restarter"; }
  void doInit() override
  {
    if (levelLoaded)
    {
      levelLoaded = false;
      unload_level();
    }
    apply_level_graphics_settings(get_scene_name().str());
    create_level_world_renderer();
    load_level(current_scene_path.str());
    levelLoaded = true;
    game_over = false;
    game_time_ms = 0;
    run_level_script();
    level_after_script();
    game_main_scene.viewBox(level_chunk_handler.scenesBox());
    postfx_motion_reset(game_main_scene.cameraTm);
    switch_current_scene(&game_main_scene);
  }
  void doTerm() override {}
};

static LevelRestarter level_restarter;

void start_game()
{
  choose_start_scene(settings_block_getter ? settings_block_getter() : nullptr, current_scene_path);
  level_script_name = "";
  register_startup_module(&level_restarter);
}

void stop_level_restarter()
{
  if (!unregister_startup_module(&level_restarter))
    return;
  level_restarter.state = StartupModule::STATE_OFF;
  if (level_restarter.levelLoaded)
  {
    level_restarter.levelLoaded = false;
    unload_level();
  }
  if (current_scene == &game_main_scene)
    switch_current_scene(nullptr);
}
