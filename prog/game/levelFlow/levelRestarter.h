#pragma once
// The level restarter: the start-up module "level-restarter" (priority 100, mask 0x1020), the
// loading screen scene and the job that unloads the old level and loads the new one on job-manager
// worker N (processors - 1) while the main thread draws the loading screen; the ordered level load
// and unload (load_scene, unload_scene) and the preload lists of "config/preload_res.blk".
// What the load and the screen do to the rest of the game goes through LevelRestartServices.
#include <osApiWrappers/ost_jobManager.h>
#include <startup/ost_startup.h>
#include <util/ost_string.h>
#include <workCycle/ost_workCycle.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <stdint.h>

class DataBlock;
class Point3;

// The character turning on the loading screen. Made on first use (on either thread), drawn and
// destroyed on the main thread.
class LoadingCharacter
{
public:
  virtual ~LoadingCharacter() = default;
  // Renders into the character's own texture.
  virtual void render() = 0;
  // The managed texture it renders into (-1: none).
  virtual int textureId() { return -1; }
};

// The steps of the load, the unload and the loading screen that reach other parts of the game.
// The default does nothing and answers neutral values; the game installs its own, tests a
// recording double. Methods marked (worker) run on the loading worker, the rest on the main thread.
class LevelRestartServices
{
public:
  virtual ~LevelRestartServices() = default;

  // Loading screen (main).
  virtual void stopMusic() {}
  virtual void acquireLoadingPicture() {}
  virtual void releaseLoadingPicture() {}
  // The localised text of "tips/tip%d" (empty when missing).
  virtual String tipText(int n) { return String(); }
  virtual void stopRumble(bool all_pads) {}
  // The GUI monster renderer with "small_silver_bonus_char" (main or worker); null: none.
  virtual LoadingCharacter *createLoadingCharacter() { return nullptr; }
  virtual void drawLoadingScreen(LoadingCharacter *ch, const char *tip) {}
  // Under the driver lock: the world renderer's target cleared, back buffer, display gamma.
  virtual void restoreDeviceState() {}
  // The per-frame callbacks of a running level (the screenshot callback); cleared on unload.
  virtual void setFrameCallbacks() {}
  virtual void clearFrameCallbacks() {}
  // The level's renderer for the main loop (null: the plain one).
  virtual SceneRenderer *levelRenderer() { return nullptr; }
  // Calls the level script's root function when it defines it; false when it does not (worker
  // for onStartPreloadRes and finalize, main for the level start callback).
  virtual bool callScriptFunction(const char *name) { return false; }
  virtual void callLevelOnStart() {}
  virtual void flushInput() {}
  // One warm-up frame of the next scene: act, then draw between begin and end of scene.
  virtual void warmUpFrame(EngineScene *next) {}

  // The job (worker).
  virtual void enablePackLoading(bool on) {}
  virtual void clearDynLights() {}
  virtual void destroyWorldRenderer() {}
  virtual void releaseEnviLensFlares() {}
  virtual void setupLevelSound() {}
  virtual void invalidateShaderStateBlocks() {}
  virtual void applyLevelGraphicsSettings() {}
  virtual void createWorldRenderer() {}
  virtual void flushSceneQueues() {}

  // load_scene (worker).
  virtual void resetTimeSpeed() {}
  // "config/GameParams.blk" (an empty block when missing).
  virtual void readGameParams(DataBlock &blk) {}
  virtual void setupLeavesWind(const DataBlock &blk) {}
  virtual void resetShaderTime() {}
  virtual void registerConsoleProcessor() {}
  virtual void freeUnusedResources() {}
  virtual void loadPhysMats() {}
  virtual void registerLevelScriptApi() {}
  // The HDR mode as a comparable value.
  virtual int hdrMode() { return 0; }
  virtual void createMultiplyPass() {}
  virtual void resetVisibility(const DataBlock &params) {}
  virtual void clearPortalCaches() {}
  virtual void createWaterBuoyancy() {}
  virtual void createGameScene() {}
  virtual void loadingProgress() {}
  virtual void readLevelDump(const char *path) {}
  virtual void setupStaticScenes() {}
  virtual void updateTexPacks() {}
  virtual void setupFog() {}
  virtual void setupBulletFx() {}
  virtual void installAiRayTest() {}
  virtual void resetGameOver() {}
  virtual void onLevelStart() {}
  virtual void deletePendingLevelObject() {}
  virtual void runLevelScript() {}
  virtual bool hasPhysWorld() { return false; }
  virtual bool sceneFrozenOrPaused() { return false; }
  // Sets or clears the body flag 0x40000000 on every walker's physics body.
  virtual void holdWalkers(bool hold) {}
  virtual void physStep(float dt) {}
  // The hero walker's position; false without a hero.
  virtual bool heroPos(Point3 &pos) { return false; }
  virtual void initMist(const Point3 &pos) {}
  virtual void setWaterRefraction(bool on) {}

  // unload_scene (worker).
  virtual void releaseWaterRainMist() {}
  virtual void deleteWaterBuoyancy() {}
  virtual void stopAllSounds() {}
  virtual void collectScriptGarbage() {}
  virtual void clearReverbRooms() {}
  virtual void releaseSceneCapture() {}
  virtual void clearLevelEffects() {}
  virtual void onLevelEnd() {}
  virtual void releaseAnimData() {}
  virtual void destroyGameScene() {}
  virtual void deleteBulletFx() {}
  virtual void releasePhysMats() {}
  virtual void releaseFlares() {}
  virtual void releaseStaticLevel() {}
  virtual void clearCameraPaths() {}
  virtual void unregisterConsoleProcessor() {}
  virtual void releasePhysWorld() {}
  virtual void freeEntityNames() {}
  virtual void shutdownScriptMachine() {}
  virtual void closeVisibility() {}
  virtual void releaseLevelDump() {}

  // Preload lists: a pack reference (-1: the pack is not loaded, nothing happens), a resource
  // reference, loading a pack now or in the background.
  virtual bool packAddRef(const char *pack, int delta) { return false; }
  virtual void resourceRef(const char *res, int delta) {}
  virtual void loadPack(const char *pack, bool async) {}
};
LevelRestartServices &level_restart_services();
// Installs s (null: the neutral default); answers the previous one.
LevelRestartServices *set_level_restart_services(LevelRestartServices *s);

// The name of the level being loaded or running (get_scene_name at its load); empty between levels.
extern String loaded_level_name;
// The scene the restarter hands over to when the job is done (the game's main scene).
extern EngineScene *level_main_scene;

// The level load and unload in their orders (worker). load_scene loads current_scene_path.
void load_scene();
void unload_scene();
// Physics settling: 0.01 s steps summed in single precision until the sum reaches 2.0; answers
// the step count (201).
int settle_level_physics(LevelRestartServices &s);

// Preload lists from "config/preload_res.blk" (read on first use; reload_preload_lists reads again,
// clear_preload_lists empties them until the next use). A missing file gives empty lists.
void reload_preload_lists();
void clear_preload_lists();
void preload_list_acquire(const char *name);
void preload_list_release(const char *name);
void preload_list_load_packs(const char *name, bool async);

// The loading tip for a millisecond seed: ((seed * 1103515245 + 12345) >> 16 & 0x7FFF) mod 20.
int loading_tip_index(uint32_t seed_msec);

// An alertable sleep: at most the given time, ended early by the other thread's wake.
class AlertableSleep
{
public:
  void sleep(int msec);
  void wake();

private:
  std::mutex lock;
  std::condition_variable cv;
  bool woken = false;
};

class LevelRestarter final : public StartupModule, public EngineScene, public Job
{
public:
  LevelRestarter();

  // StartupModule
  const char *getName() override { return "level-restarter"; }
  void doInit() override;
  void doTerm() override {}
  // EngineScene
  void act() override;
  void draw() override;
  void beforeDraw(int, float) override {}
  void selected(EngineScene *prev) override;
  void deselected(EngineScene *next) override;
  // Job
  void doJob() override;
  void releaseJob() override {}

  int workerIndex = -1;
  int fontId = -1;
  int64_t loadStart = 0;
  WorkCycleHooks *savedHooks = nullptr;
  bool levelLoaded = false;
  int tipIndex = -1;
  String tip;
  // The music permission count (music may play while it is 1 or more).
  int musicPermission = 1;
  std::atomic<bool> characterDrawn{false}, jobFinished{false};
  std::atomic<LoadingCharacter *> character{nullptr};
  // The thread running the job while it runs.
  std::atomic<std::thread::id> jobThread{};
  // The main thread's waits for the job, and the job's waits for the character's first frame.
  AlertableSleep mainSleep, workerSleep;
  // Held by the loading screen's draw and by the job's state-block invalidation, which empties the
  // render-element queue the character's draw fills. Lock order: after the driver lock (both take
  // it first), before the texture manager's, the sound's and the animation handle table's.
  std::mutex drawLock;
  // The loading screen's first act waits for the whole load, so that the level starts at the same
  // frame and the same random state however long the load takes (a replay's fixed step).
  bool loadWaits = false;

  // What the job does between its waits: unloads the loaded level, then loads current_scene_path
  // (the world renderer, load_scene, the scene's queues). Also run directly on one thread.
  void reloadLevel();
  // Unloads the level on this thread (shutdown, tests); the restarter must not be loading.
  void unloadNow();
  // Waits until the worker no longer holds the job (main thread); the job no longer waits for the
  // loading screen's first frame.
  void waitForJob();
};
extern LevelRestarter level_restarter;
