// The game's level start: the level load's and the game world's services, the level restarter's
// services over the game's modules, and the level load on the calling thread.
#include "gameLevelLoad.h"
#include <mainScene.h>
#include <AI/navGraph.h>
#include <AI/obstacleSensor.h>
#include <commonScriptApi.h>
#include <enviLensFlares.h>
#include <gameHooks.h>
#include <scriptShortcuts.h>
#include <gameApp/gameApp.h>
#include <gameSceneFactory.h>
#include <gameFx.h>
#include <props.h>
#include <destructibles.h>
#include <sceneSensor.h>
#include <mistFx.h>
#include <waterBuoyancy.h>
#include <waterFx.h>
#include <motionBackground.h>
#include <mirokPostFx.h>
#include <postfx.h>
#include <worldRenderer.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResSystem.h>
#include <gameWorld/ost_cutscene.h>
#include <gameWorld/ost_gameEntity.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_gameSceneScript.h>
#include <gameWorld/ost_levelPhysics.h>
#include <gameWorld/ost_scriptedFx.h>
#include <gameWorld/ost_walker.h>
#include <characters/createObjs.h>
#include <characters/scriptedTrigger.h>
#include <characters/paragraphWalkerScript.h>
#include <characters/walkerAnimCtrl.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <localization/ost_localization.h>
#include <phys/ost_physMat.h>
#include <physics/ost_physSolver.h>
#include <physics/ost_physWorld.h>
#include <scene/ost_levelEffects.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <shaders/ost_shaderVars.h>
#include <sound/ost_soundScript.h>
#include <sound/ost_soundSystem.h>
#include <coreModule.h>
#include <dynLights.h>
#include <musicPlayer.h>
#include <startup/ost_startup.h>
#include <gui/ost_stdGuiRender.h>
#include <videoPlayer/ost_movie.h>
#include <workCycle/ost_mainWindow.h>
#include <gameSettings.h>
#include <gameStartup.h>
#include <loadingMonster.h>
#include <sqstdio.h>
#include <squirrel.h>
#include <playerInputCtrl.h>
#include <gameConsole.h>
#include <gameJoystick.h>
#include <AI/aiLevelQueries.h>
#include <3d/ost_texPacks.h>
#include <anim/ost_animData.h>
#include <anim/ost_animGraph.h>
#include <gameWorld/ost_cameraPaths.h>
#include <input/ost_input.h>
#include <scene/ost_legacyFlares.h>
#include <scene/ost_occluders.h>
#include <scene/ost_portalVis.h>
#include <scene/ost_treeWind.h>
#include <scene/ost_visibility.h>
#include <shaders/ost_renderElemCache.h>
#include <shaders/ost_shaderFuncs.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

// The three service objects used by the level flow: load_level and
// GameLevelRestartServices::registerLevelScriptApi install the first two with
// set_level_load_services and set_game_world_services, and start_game installs the third with
// set_level_restart_services.
GameLevelServices game_level_services;
GameSceneServices game_scene_services;
GameLevelRestartServices game_level_restart_services;

// True only while a post-effect chain exists; postfxInit does nothing without one.
bool GameLevelServices::hasPostfx() { return postfx != nullptr; }

void GameLevelServices::postfxInit(const DataBlock &blk)
{
  if (postfx)
    postfx->init(&blk, nullptr, nullptr);
}

// -1 when there is no chain, otherwise the chain's previous-frame texture id converted to int.
int GameLevelServices::postfxPrevFrameTex() { return postfx ? int(postfx->prevFrameTexId()) : -1; }

// The tracer is handed out through its IEffectRayTracer base, so the receiver must cast the void
// pointer back to IEffectRayTracer* and not to the tracer's own type.
void *GameLevelServices::effectRayTracer() { return static_cast<IEffectRayTracer *>(&game_ray_tracer); }

int GameLevelServices::navGraphLoad(IGenLoad &cb) { return nav_graph_load(cb); }
void GameLevelServices::obstacleSensorsResetShared() { obstacle_sensors_reset_shared(); }
bool GameLevelServices::destructiblesTake(RendInstMgr *set) { return destr_init_pool(set); }
void GameSceneServices::navGraphAcquire() { nav_graph_acquire(); }
void GameSceneServices::navGraphRelease() { nav_graph_release(); }
void GameSceneServices::navGraphReset() { nav_graph_reset(); }
void GameSceneServices::obstacleSensorsAdvanceTurn() { obstacle_sensors_advance_turn(); }
void GameSceneServices::createObjs(Walker *w, int kind, const TMatrix &tm, const char *blk, const char *res1,
  const char *res2, const char *res3)
{
  ::createObjs(w, kind, tm, blk, res1, res2, res3);
}

// The level's root functions and bound variables in the open machine's root table.
static void register_level_script_root()
{
  register_common_script_api();
  // the game's script interfaces: the entity and scene classes, the scripted effects, the game's
  // effect functions (after the scene's, whose spawn_blood_effect they replace), the game-wide
  // interface, the animation constants
  bind_scene_sensor();
  bind_game_entity();
  bind_game_scene();
  bind_scripted_trigger();
  bind_scripted_fx();
  register_game_fx_script_functions();
  register_game_script_api();
  install_anim_ctrl_classes();
  bind_anim_constants();
  register_sound_system_script_api();
  // the level's root functions and bound variables
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  // The root table is pushed only around the binder that takes the machine and popped right after,
  // so the stack ends at the height it started with.
  sq_pushroottable(vm);
  bind_motion_background_script_api(vm);
  sq_pop(vm, 1);
  bind_water_fx();
  sq_pushroottable(vm);
  bind_envi_lens_flares_script_api(vm);
  sq_pop(vm, 1);
  bind_mist_fx();
  // The root functions come after every binder, and the two scripts below run after all bindings,
  // so both scripts can call anything registered above.
  register_level_root_functions();
  // the game's scripts every level script builds on; a missing one is skipped
  run_script_file("scripts/_autorun_before_load.nut");
  run_script_file("scripts/AnimControl.nut");
}

// The level-flow reset runs even when no machine is open; in that case nothing is bound.
void GameLevelServices::registerLevelScriptApi()
{
  level_flow_reset_for_load();
  if (!SquirrelVM::getVMPtr())
    return;
  bind_cutscene_controller();
  register_level_script_root();
}

// The machine's print hook: it hands the format and its arguments to vprintf, so script output
// goes to stdout. The machine handle is not used.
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
  // A machine that is already open, for instance one a host set up, is kept as it is.
  // level_script_vm is not touched in that case, so close_level_script_machine will not shut a
  // machine this file did not open.
  if (SquirrelVM::getVMPtr())
    return;
  SquirrelVM::init();
  level_script_vm = SquirrelVM::getVMPtr();
  sq_setprintfunc(SquirrelVM::getVMPtr(), script_print);
  register_array_find();
  register_sq_math();
  register_sq_datablock();
  register_ostrel_table_misc();
}

static void close_level_script_machine()
{
  // Shuts down only the machine this file opened, and only while it is still the current one. The
  // handle is cleared either way, so a second close does nothing.
  if (level_script_vm && SquirrelVM::getVMPtr() == level_script_vm)
    SquirrelVM::shutdown(); // the script's objects go before the scene they refer to
  level_script_vm = nullptr;
}

static void take_graphics_light_grid()
{
  // With no getter, no settings or no "graphics" block, loadLightMap falls back to true.
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
  level_chunk_handler.loadLightMap = graphics ? graphics->getBool("useLtGrid", true) : true;
}

// A new game scene, counted, made the current one.
static void release_static_level()
{
  destr_release_all(); // their pools, and their bodies before the physics world
  clear_static_ray_tracers();
  level_chunk_handler.clearLevel();
}

static void release_water_rain_mist()
{
  // The rain release runs only when the water effect holds a droplets texture; the mist is
  // released last.
  water_fx_release();
  if (water_fx.dropletsTexture != BAD_TEXTUREID)
    rain_fx_release();
  mist_fx_release();
}

void load_level(const char *path)
{
  // The restarter's load steps on this thread, without the ones that need a fresh machine, the
  // level script and the physics settling.
  GameLevelRestartServices &s = game_level_restart_services;
  // The light-grid switch is read before the dump is loaded at readLevelDump, so loadLightMap is
  // in place when the level reads its light data.
  take_graphics_light_grid();
  set_level_load_services(&game_level_services);
  set_game_world_services(&game_scene_services);
  open_level_script_machine();
  s.createGameScene();
  // level_load_services() now returns game_level_services, installed above. This is therefore the
  // plain registration, not the restarter's, which would close and reopen the machine.
  level_load_services().registerLevelScriptApi();
  size_t n = strlen(path);
  // A path ending in ".bin" (any case, longer than four characters) is used as given; anything
  // else becomes "levels/<path>.bin". Example: "town" gives "levels/town.bin", "maps/town.BIN" is
  // kept as is, and ".bin" alone (n = 4) gives "levels/.bin.bin".
  String file = (n > 4 && strcasecmp(path + n - 4, ".bin") == 0) ? String(path) : String(0, "levels/%s.bin", path);
  s.readLevelDump(file.str());
  s.setupStaticScenes();
  s.setupFog();
  s.setupBulletFx();
  s.createWaterBuoyancy();
  s.registerConsoleProcessor();
  s.onLevelStart();
}

void level_after_script()
{
  // the hero's place when there is one; the stand-in has none
  mist_fx_init(Point3(0, 0, 0));
}

void unload_level()
{
  // the restarter's unload, as a restart runs it
  LevelRestartServices *prev = set_level_restart_services(&game_level_restart_services);
  game_level_restart_services.destroyWorldRenderer();
  game_level_restart_services.releaseEnviLensFlares();
  unload_scene();
  set_level_restart_services(prev);
}

void run_level_script_file()
{
  String path;
  get_level_script_path(current_scene_path.str(), path);
  // With no machine open, this opens one and binds the root functions only. It does not reset the
  // level flow or bind the cutscene controller the way GameLevelServices::registerLevelScriptApi
  // does.
  if (!SquirrelVM::getVMPtr())
  {
    open_level_script_machine();
    register_level_script_root();
  }
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  String name = get_level_script_base_name();
  set_current_level_name(name.str());
  // sqstd reads through the file layer: the packed image, then the search paths
  sq_pushroottable(vm);
  bool ok = SQ_SUCCEEDED(sqstd_dofile(vm, path.str(), SQFalse, SQTrue));
  sq_pop(vm, 1);
  if (!ok)
    OST_FATAL("exception: 1");
  // the level start read the shortcuts before the script could declare its own
  free_script_shortcuts();
  load_script_shortcuts();
}

void run_level_script()
{
  game_level_restart_services.runLevelScript();
  run_level_on_start();
}

static WorldRenderer *make_level_world_renderer()
{
  // The graphics settings default to no HDR, adaptation on and motion blur on when the block or a
  // key is missing.
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
  postfx_mode.hdrMode = graphics ? graphics->getStr("useHdr", "none") : "none";
  mirok_user_adaptation = graphics ? graphics->getBool("useAdaptation", true) : true;
  postfx_mode.motionBlur = graphics ? graphics->getBool("motionBlur", true) : true;
  // Any previous renderer is destroyed before the pointer is replaced by the new one.
  if (world_renderer)
    world_renderer->destroy();
  world_renderer = WorldRenderer::create(game_main_scene.callbacks, postfx_mode);
  return world_renderer;
}

void create_level_world_renderer()
{
  game_level_restart_services.createWorldRenderer();
  // The main loop draws through the same renderer the restarter just made.
  scene_renderer = world_renderer;
}

// GameLevelRestartServices

String GameLevelRestartServices::tipText(int n)
{
  // The key is built from the number: n = 3 looks up "tips/tip3". A missing entry or missing text
  // gives an empty string.
  String key(0, "tips/tip%d", n);
  const LocalizedTextEntry *e = get_localized_text_id(key.str());
  const char *text = e ? get_localized_text(e) : nullptr;
  return String(text ? text : "");
}

LoadingCharacter *GameLevelRestartServices::createLoadingCharacter()
{
  // A loading character made from a fixed resource name and a fixed parameter.
  return create_loading_monster("small_silver_bonus_char", 5.0f);
}

void GameLevelRestartServices::acquireLoadingPicture()
{
  const char *name = get_loading_picture_name();
  // With no name, an empty name or a missing file, loadingPicture stays unchanged (-1 unless it
  // was set earlier).
  if (!name || !*name || !file_exists(name))
    return;
  loadingPicture = int(add_managed_texture(name));
  // The texture is acquired only when adding it gave a valid id; releaseLoadingPicture undoes
  // exactly this acquire.
  if (loadingPicture >= 0)
    acquire_managed_texture(TextureId(loadingPicture));
}

void GameLevelRestartServices::releaseLoadingPicture()
{
  if (loadingPicture >= 0)
    release_managed_texture(TextureId(loadingPicture));
  // Reset to -1 so a repeated release does nothing.
  loadingPicture = -1;
}

void GameLevelRestartServices::drawLoadingScreen(LoadingCharacter *ch, const char *tip)
{
  // Without a device nothing is drawn. With one, the screen is cleared even when the GUI cannot
  // draw.
  if (!is_driver_created())
    return;
  clearview(1 | 2 | 4, Z3DCOLOR(0, 0, 64, 0), 1.0f);
  // The picture and the tip need the GUI renderer with its fonts (the game's GUI start-up).
  if (StdGuiRender::get_font_count() <= 0 || StdGuiRender::render_started)
    return;
  StdGuiRender::start_render();
  float w = 0, h = 0;
  StdGuiRender::get_logical_size(w, h);
  StdGuiRender::set_color(Z3DCOLOR(255, 255, 255, 255));
  if (loadingPicture >= 0)
  {
    StdGuiRender::set_texture(TextureId(loadingPicture));
    // The picture is stretched over the whole logical screen.
    StdGuiRender::render_rect_uv(0, 0, 1, 1, 0, 0, w, h);
    StdGuiRender::set_texture(BAD_TEXTUREID);
  }
  if (int tex = ch ? ch->textureId() : -1; tex >= 0)
  {
    StdGuiRender::set_texture(TextureId(tex));
    // The character is a 300 by 300 square, centred horizontally, with its top at one sixth of the
    // height. Example: 1280 by 720 gives the rectangle x 490 to 790, y 120 to 420.
    float x0 = (w - 300.f) * 0.5f, y0 = h / 6.f;
    StdGuiRender::render_rect_uv(0, 0, 1, 1, x0, y0, x0 + 300.f, y0 + 300.f);
    StdGuiRender::set_texture(BAD_TEXTUREID);
  }
  if (tip && *tip)
  {
    // Uses the restarter's font, or font 0 when none was set.
    StdGuiRender::set_font(level_restarter.fontId >= 0 ? level_restarter.fontId : 0, 0);
    StdGuiRender::set_color(Z3DCOLOR(255, 255, 255, 255));
    StdGuiRender::set_font_fx(2, 56, 0, 0, Z3DCOLOR(0, 0, 0, 255));
    draw_subtitle_text(tip, 0.95f);
    StdGuiRender::reset_font_fx();
  }
  StdGuiRender::end_render();
}

void GameLevelRestartServices::restoreDeviceState()
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
  // Gamma is applied only when a hook is installed; it defaults to 1 when the setting is missing.
  if (game_hook_services.setDisplayGamma)
    game_hook_services.setDisplayGamma(graphics ? graphics->getReal("gamma", 1.f) : 1.f);
}

SceneRenderer *GameLevelRestartServices::levelRenderer() { return world_renderer; }

bool GameLevelRestartServices::callScriptFunction(const char *name)
{
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  if (!vm)
    return false;
  SQInteger top = sq_gettop(vm);
  sq_pushroottable(vm);
  sq_pushstring(vm, name, -1);
  // Only a script closure counts as found. A native function or any other value under that name is
  // left uncalled.
  bool found = SQ_SUCCEEDED(sq_get(vm, -2)) && sq_gettype(vm, -1) == OT_CLOSURE;
  if (found)
  {
    sq_pushroottable(vm);
    // Called with the root table as this, one parameter, no return value kept, and errors printed.
    sq_call(vm, 1, SQFalse, SQTrue);
  }
  // The stack returns to its earlier height whatever the lookup left on it. The result says
  // whether the function was found, not whether the call succeeded.
  sq_settop(vm, top);
  return found;
}

void GameLevelRestartServices::callLevelOnStart()
{
  // the hero control the level script set on the loading job starts here, before the first frame
  activate_deferred_hero_control();
  // a fixed view of the level for a level without a camera controller (one set by the script
  // takes over at the first frame)
  game_main_scene.viewBox(level_chunk_handler.scenesBox());
  // The motion blur is reset to the fixed view's camera, so the first frame does not blur from an
  // old camera.
  postfx_motion_reset(game_main_scene.cameraTm);
  run_level_on_start();
}

void GameLevelRestartServices::warmUpFrame(EngineScene *next)
{
  // The scene always acts. Rendering needs a device and a successful beginscene, and the driver
  // lock is released in every case.
  next->act();
  if (!is_driver_created())
    return;
  driver_lock();
  if (beginscene())
  {
    scene_renderer->render(next);
    endscene();
  }
  driver_unlock();
}

void GameLevelRestartServices::stopRumble(bool all_pads)
{
  if (all_pads)
    stop_all_rumble();
  else if (JoystickDevice *d = get_game_joystick_device())
    d->setRumble(0, 0);
}

void GameLevelRestartServices::flushInput() { flush_game_input(); }
void GameLevelRestartServices::enablePackLoading(bool on) { enable_game_resource_loading(on); }
void GameLevelRestartServices::invalidateShaderStateBlocks() { invalidate_material_state_blocks(); }
void GameLevelRestartServices::setupLevelSound() { setup_level_sound(); }
void GameLevelRestartServices::stopMusic() { music_player.stop(); }

void GameLevelRestartServices::clearDynLights() { dyn_lights_clear(); }

void GameLevelRestartServices::destroyWorldRenderer()
{
  if (world_renderer)
    world_renderer->destroy();
}

void GameLevelRestartServices::releaseEnviLensFlares() { release_envi_lens_flares(); }
void GameLevelRestartServices::applyLevelGraphicsSettings() { apply_level_graphics_settings(get_scene_name().str()); }
void GameLevelRestartServices::createWorldRenderer() { make_level_world_renderer(); }

void GameLevelRestartServices::flushSceneQueues()
{
  // With no current game scene there are no queues to flush.
  if (currentGameScene)
    currentGameScene->addAndRemoveQueuedObjects();
}

void GameLevelRestartServices::resetTimeSpeed() { reset_time_speed(); }

void GameLevelRestartServices::readGameParams(DataBlock &blk)
{
  // A missing file leaves blk as the caller passed it.
  if (file_exists("config/GameParams.blk"))
    blk.load("config/GameParams.blk");
}

void GameLevelRestartServices::setupLeavesWind(const DataBlock &blk) { init_tree_wind(&blk); }
void GameLevelRestartServices::resetShaderTime() { shader_time = 0; }
void GameLevelRestartServices::freeUnusedResources() { free_unused_game_resources(); }

void GameLevelRestartServices::loadPhysMats() { load_phys_mats("config/physmat.blk"); }

void GameLevelRestartServices::registerLevelScriptApi()
{
  take_graphics_light_grid();
  set_level_load_services(&game_level_services);
  set_game_world_services(&game_scene_services);
  // Each restart gets a fresh machine when this file opened the last one. A host's machine is not
  // closed, so the open below keeps it.
  close_level_script_machine();
  open_level_script_machine();
  game_level_services.registerLevelScriptApi();
}

int GameLevelRestartServices::hdrMode()
{
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *graphics = settings ? settings->getBlockByName("graphics") : nullptr;
  const char *mode = graphics ? graphics->getStr("useHdr", "none") : "none";
  // "none" gives 0, "fp" gives 2 and any other string gives 1. A missing setting counts as "none".
  return strcmp(mode, "none") == 0 ? 0 : strcmp(mode, "fp") == 0 ? 2 : 1;
}

void GameLevelRestartServices::createMultiplyPass()
{
  create_scene_multiply_pass();
  // "z_pass" and "shader_lod" may be missing; the passes look them up where they set them
}

static void close_level_visibility()
{
  // With no checker, only the occluder set is destroyed.
  if (visibility_checker)
    visibility_checker->close();
  delete visibility_checker;
  visibility_checker = nullptr;
  destroy_occluder_set();
}

void GameLevelRestartServices::resetVisibility(const DataBlock &params)
{
  close_level_visibility();
  VisibilityChecker *vc = init_scene_visibility(new VisibilityChecker, &params);
  // These fixed values override whatever init_scene_visibility read from params.
  vc->minScreenRatio = -1.f;
  vc->screenCullLimit = 0.f;
  vc->rangeScale = 100.f;
  visibility_checker = vc;
}

void GameLevelRestartServices::closeVisibility()
{
  close_level_visibility();
  release_portal_visibility();
}

// The engine calls no loading-progress hook here, and the game installs none.
void GameLevelRestartServices::loadingProgress() {}

void GameLevelRestartServices::updateTexPacks() { update_texture_packs(); }
void GameLevelRestartServices::setupFog() { game_use_fog = level_chunk_handler.fogEnabled; }
// The AI's default level queries are the physics ray test; a host's own queries make way for it.
void GameLevelRestartServices::installAiRayTest() { set_ai_level_queries(nullptr); }
void GameLevelRestartServices::setWaterRefraction(bool on) { water_refract_envi = on; }
void GameLevelRestartServices::releaseSceneCapture() { release_scene_multiply_pass(); }

void GameLevelRestartServices::releaseAnimData()
{
  clear_anim_data_cache();
  AnimV20::clear_anim_graph_cache();
}

void GameLevelRestartServices::releaseFlares()
{
  release_point_flares();
  release_level_flares();
}

void GameLevelRestartServices::clearCameraPaths()
{
  // Cleared to null after the delete so a repeated call deletes nothing twice.
  delete level_chunk_handler.cameraPaths;
  level_chunk_handler.cameraPaths = nullptr;
}

void GameLevelRestartServices::createWaterBuoyancy()
{
  // The previous buoyancy is destroyed before a new one is made, so repeated loads do not keep old
  // ones.
  water_buoyancy_destroy(water_buoyancy);
  water_buoyancy = water_buoyancy_create();
  // The water effect draws its scene through the world renderer's scene callback.
  water_fx_scene_render = render_scene_for_world_renderer;
}

void GameLevelRestartServices::createGameScene() { game_scene_factory().createScene(); }

void GameLevelRestartServices::setupStaticScenes() { attach_shader_lod_selector(); }
void GameLevelRestartServices::readLevelDump(const char *path) { load_level_dump(level_chunk_handler, path); }
void GameLevelRestartServices::setupBulletFx() { bullet_fx_init(); }

void GameLevelRestartServices::resetGameOver()
{
  // The game-over flag and both parts of the game clock start from zero.
  game_over = false;
  game_time_ms = 0;
  game_time_frac = 0.f;
}

void GameLevelRestartServices::onLevelStart() { on_level_start(); }
void GameLevelRestartServices::runLevelScript() { run_level_script_file(); }
bool GameLevelRestartServices::hasPhysWorld() { return currentPhysWorld != nullptr; }

bool GameLevelRestartServices::sceneFrozenOrPaused()
{
  // True when the scene is frozen or any pause phase other than 0 is active.
  return (currentGameScene && currentGameScene->frozen) || game_pause_phase != 0;
}

void GameLevelRestartServices::holdWalkers(bool hold)
{
  if (!currentGameScene)
    return;
  // Only walkers with a physics body that has dynamics are changed. Holding sets PHYS_NO_GRAVITY,
  // releasing clears it, and every other state bit is kept.
  for (GameEntity *e : currentGameScene->entities)
    if (Walker *w = walker_or_null(e))
      if (w->physBody)
        if (PhysBodyDynamics *dyn = w->physBody->dynamics())
          dyn->state = hold ? (dyn->state | PHYS_NO_GRAVITY) : (dyn->state & ~PHYS_NO_GRAVITY);
}

void GameLevelRestartServices::physStep(float dt) { updatePhysWorld(dt); }

bool GameLevelRestartServices::heroPos(Point3 &pos)
{
  Walker *hero = walker_or_null(currentGameScene ? currentGameScene->getHero() : nullptr);
  if (!hero)
    return false;
  // The position is the hero matrix's translation column. pos is left untouched when there is no
  // hero.
  pos = hero->tm.getcol(3);
  return true;
}

void GameLevelRestartServices::initMist(const Point3 &pos) { mist_fx_init(pos); }
void GameLevelRestartServices::releaseWaterRainMist() { release_water_rain_mist(); }
void GameLevelRestartServices::deleteWaterBuoyancy() { water_buoyancy_destroy(water_buoyancy); }
void GameLevelRestartServices::stopAllSounds() { sound_system_stop_all(); }

void GameLevelRestartServices::collectScriptGarbage()
{
  if (HSQUIRRELVM vm = SquirrelVM::getVMPtr())
    sq_collectgarbage(vm);
}

void GameLevelRestartServices::clearLevelEffects() { clear_level_effects(); }
void GameLevelRestartServices::onLevelEnd() { on_level_end(); }
void GameLevelRestartServices::destroyGameScene() { game_scene_factory().destroyScene(); }
void GameLevelRestartServices::deleteBulletFx() { bullet_fx_level_unload(); }
void GameLevelRestartServices::releasePhysMats() { release_phys_mats(); }
void GameLevelRestartServices::releaseStaticLevel() { release_static_level(); }
void GameLevelRestartServices::releasePhysWorld() { releasePhysWorldForLevel(); }
void GameLevelRestartServices::shutdownScriptMachine() { close_level_script_machine(); }
void GameLevelRestartServices::releaseLevelDump() { game_scene_factory().releaseLevelDump(); }
void GameLevelRestartServices::registerConsoleProcessor() { register_level_console(); }
void GameLevelRestartServices::unregisterConsoleProcessor() { unregister_level_console(); }
void GameLevelRestartServices::setFrameCallbacks() { set_screenshot_frame_callback(true); }
void GameLevelRestartServices::clearFrameCallbacks() { set_screenshot_frame_callback(false); }

bool GameLevelRestartServices::packAddRef(const char *pack, int delta)
{
  int idx = find_game_resource_pack(pack);
  // False when the pack is unknown or not loaded; otherwise its lock count changes by delta.
  if (idx < 0 || !is_game_res_pack_loaded(idx))
    return false;
  change_game_res_pack_lock_count(idx, delta);
  return true;
}

void GameLevelRestartServices::resourceRef(const char *res, int delta)
{
  // Only the sign of delta counts: a delta of 3 takes one reference, and zero or any negative
  // value releases one.
  if (delta > 0)
    get_game_resource_by_name(res);
  else
    release_game_resource_by_name(res);
}

// The async flag is ignored; the pack is preloaded either way.
void GameLevelRestartServices::loadPack(const char *pack, bool) { preload_game_resource_pack(pack); }

// The level start

static bool on_level_loading_job() { return level_restarter.jobThread.load() == std::this_thread::get_id(); }

void start_game()
{
  // Player input defers its switch only while it is called on the restarter's loading thread.
  player_input_defers_switch = on_level_loading_job;
  set_game_window_title();
  choose_start_scene(settings_block_getter ? settings_block_getter() : nullptr, current_scene_path);
  level_script_name = "";
  // The restart services and hooks are installed before the module is registered, so the module's
  // first pass finds them.
  set_level_restart_services(&game_level_restart_services);
  level_restart_clear_lights = dyn_lights_clear;
  level_main_scene = &game_main_scene;
  // the loading screen's music permission is the player's enable count
  music_player.enableCount = [] { return level_restarter.musicPermission; };
  install_music_hooks();
  install_debug_console_hooks();
  register_tps_core_module();
  register_startup_module(&level_restarter);
}

void stop_level_restarter()
{
  // Does nothing when the module was not registered.
  if (!unregister_startup_module(&level_restarter))
    return;
  level_restarter.state = StartupModule::STATE_OFF;
  // called from the load itself (a fatal error on the loading thread): it never finishes, and
  // its half-made level goes with the process
  if (level_restarter.jobThread.load() == std::this_thread::get_id())
    return;
  // a load in progress finishes first; the loading screen hands its modes back when it goes
  level_restarter.waitForJob();
  // The current scene is switched away from the restarter or the main scene before the level they
  // show is unloaded.
  if (current_scene == &level_restarter || current_scene == &game_main_scene)
    switch_current_scene(nullptr);
  level_restarter.unloadNow();
}
