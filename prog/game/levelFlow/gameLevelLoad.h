#pragma once
// The game's level start: the services the level load and the game world ask of the game, the
// level restarter's services over the game's modules, start_game, and the level load on the
// calling thread that tools and tests use.
#include <gameWorld/ost_gameWorldServices.h>
#include <gameWorld/ost_levelChunks.h>
#include <levelFlow.h>
#include <levelRestarter.h>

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
  // The level's render-instance pools named in "config/destructible.blk" become destructibles.
  bool destructiblesTake(RendInstMgr *set) override;
  // In the level's script machine: the class "NativeCutsceneController", the game entity and
  // game scene interfaces, the level's root functions (the motion background, water, rain, lens
  // flares, game-over, restart, blood effect, multiply colour, background and mist functions),
  // the props (create_static_phys_box, MagneticBonuses, the destructibles' functions)
  // and the bound bools should_capture_scene and use_scene_z_pass, then runs
  // "scripts/_autorun_before_load.nut" and "scripts/AnimControl.nut" (each skipped when missing).
  // Resets the level-wide state a load resets first.
  void registerLevelScriptApi() override;
};
extern GameLevelServices game_level_services;

// What the game world asks of the game while a level runs: the navigation graph that each game
// scene holds from its construction to its destruction, and the obstacle sensors' probing turn;
// the pause and the game speed; the walkers' shadows and blood; the shader state around the scene
// passes and the main view's visibility test; the settings and the level's script name
// (gameSceneServices.cpp).
class GameSceneServices final : public GameWorldServices
{
public:
  void navGraphAcquire() override;
  void navGraphRelease() override;
  void navGraphReset() override;
  void obstacleSensorsAdvanceTurn() override;

  int pausePhase() override;
  void setGameSpeedFactor(float f) override;

  // draw_cb is the walker's WalkerShadowDraw; the shadows treat the hero like any caster.
  void shadowsAddCaster(const BSphere3 &sphere, const BBox3 &box, float ground, void *draw_cb, bool hero) override;
  void shadowsAddSphere(const Point3 &c, float r, float height, float intensity) override;
  void spawnBloodFx(const Point3 &pos, const Point3 &dir, float amount) override;

  void setWorldIdentity() override;
  void resetShaderStateCache() override;
  void restoreFixedStates() override;
  bool hasVisibilityChecker() override;
  bool isVisible(const BBox3 &box, const BSphere3 &sphere, float dist_factor, uint32_t &vis_cache) override;

  const DataBlock *gameSettings() override;
  void createObjs(Walker *w, int kind, const TMatrix &tm, const char *blk, const char *res1, const char *res2,
    const char *res3) override;
  const char *levelScriptName() override;

private:
  String scriptName; // what levelScriptName answers points into it
};
extern GameSceneServices game_scene_services;

// The level restarter's steps over the game's modules. The steps left to the base's empty defaults
// are listed with their reasons in game_seam_gaps (gameWiring.h).
class GameLevelRestartServices : public LevelRestartServices
{
public:
  void stopMusic() override;
  String tipText(int n) override;
  // The default gamepad's rumble, or every gamepad's.
  void stopRumble(bool all_pads) override;
  void flushInput() override;
  LoadingCharacter *createLoadingCharacter() override;
  void drawLoadingScreen(LoadingCharacter *ch, const char *tip) override;
  void acquireLoadingPicture() override;
  void releaseLoadingPicture() override;
  void restoreDeviceState() override;
  // The screenshot step after each frame.
  void setFrameCallbacks() override;
  void clearFrameCallbacks() override;
  SceneRenderer *levelRenderer() override;
  bool callScriptFunction(const char *name) override;
  void callLevelOnStart() override;
  void warmUpFrame(EngineScene *next) override;

  void enablePackLoading(bool on) override;
  void setupLevelSound() override;
  void invalidateShaderStateBlocks() override;
  void clearDynLights() override;
  void destroyWorldRenderer() override;
  void releaseEnviLensFlares() override;
  void applyLevelGraphicsSettings() override;
  void createWorldRenderer() override;
  void flushSceneQueues() override;

  void resetTimeSpeed() override;
  void readGameParams(DataBlock &blk) override;
  void setupLeavesWind(const DataBlock &blk) override;
  void resetShaderTime() override;
  void freeUnusedResources() override;
  void loadPhysMats() override; // "config/physmat.blk"
  void registerLevelScriptApi() override;
  int hdrMode() override;
  // The scene's multiply pass for the level (its "color" variable must exist).
  void createMultiplyPass() override;
  // Closes the previous level's checker and occluders; a new checker from the game parameters.
  void resetVisibility(const DataBlock &params) override;
  void createWaterBuoyancy() override;
  void createGameScene() override;
  void loadingProgress() override;
  void readLevelDump(const char *path) override;
  void setupStaticScenes() override; // the shader level-of-detail selector on every object
  void updateTexPacks() override;
  // The level's fog flag becomes the fog switch the passes test (the shortcut "game/use_fog").
  void setupFog() override;
  void setupBulletFx() override;
  void installAiRayTest() override;
  void resetGameOver() override;
  void onLevelStart() override;
  void runLevelScript() override;
  bool hasPhysWorld() override;
  bool sceneFrozenOrPaused() override;
  void holdWalkers(bool hold) override;
  void physStep(float dt) override;
  bool heroPos(Point3 &pos) override;
  void initMist(const Point3 &pos) override;
  void setWaterRefraction(bool on) override;

  void releaseWaterRainMist() override;
  void deleteWaterBuoyancy() override;
  void stopAllSounds() override;
  void collectScriptGarbage() override;
  // The multiply pass (the scene capture copies into the world renderer's texture, which goes
  // with the renderer).
  void releaseSceneCapture() override;
  void clearLevelEffects() override;
  void onLevelEnd() override;
  // The animation data and graph caches (characters keep their own references).
  void releaseAnimData() override;
  void destroyGameScene() override;
  void deleteBulletFx() override;
  void releasePhysMats() override;
  // The point (legacy) flares and the level's lens flares.
  void releaseFlares() override;
  void releaseStaticLevel() override;
  void clearCameraPaths() override;
  void releasePhysWorld() override;
  void shutdownScriptMachine() override;
  // The checker, the occluder set and the portal visibility.
  void closeVisibility() override;
  void releaseLevelDump() override;
  // The level console.
  void registerConsoleProcessor() override;
  void unregisterConsoleProcessor() override;

  bool packAddRef(const char *pack, int delta) override;
  void resourceRef(const char *res, int delta) override;
  void loadPack(const char *pack, bool async) override;

  int loadingPicture = -1;
};
extern GameLevelRestartServices game_level_restart_services;

// The level at path loaded on the calling thread without its script (tools and tests): takes
// `useLtGrid` of the settings' block graphics (default true) as the handler's loadLightMap,
// installs the game's level and scene services, opens the level's script machine (with the math
// classes) unless one is open, then runs the restarter's load steps that need no fresh machine: a
// new current game scene, the level's script interface, the dump (fatal "can't load binary level
// dump: %s" when it cannot be read), the shader level-of-detail selector, the fog switch, the
// blood effect, the water buoyancy, the level console and on_level_start.
// unload_level is the restarter's unload (unload_scene, after the world renderer and the
// environment lens flares), as a restart runs it.
void load_level(const char *path);
void unload_level();

// Runs the level script in the level's script machine (opened as load_level does when none is
// open) with current_level_name set; fatal "exception: 1" when the script is missing or fails.
void run_level_script_file();
// The restarter's script step (run_level_script_file), then the level's "onStart" (a level loaded
// by load_level).
void run_level_script();
// What the level load makes after the level script: the mist.
void level_after_script();

// The level start: chooses the scene from the settings, installs the restarter's game services
// and the debug console's hooks, and registers the start-up module "level-restarter", which the next initialisation pass and
// every restart request run.
void start_game();
// Takes the level restarter out of the start-up modules and unloads its level.
void stop_level_restarter();
// The restarter's world renderer (the post-effect mode from `useHdr` of the block graphics, drawing
// through game_main_scene.callbacks), made the main loop's renderer.
void create_level_world_renderer();
