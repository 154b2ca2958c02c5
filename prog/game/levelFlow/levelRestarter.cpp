// The level restarter: loading screen, loading job and the ordered level load and unload.
#include "levelRestarter.h"
#include "levelFlow.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_texMgr.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_point3.h>
#include <memory/ost_mem.h>
#include <osApiWrappers/ost_threads.h>
#include <chrono>
#include <thread>
#include <string.h>

// Unloads the running level and loads the next one on a job-manager worker while the main thread
// draws a loading screen, with every effect on the rest of the game sent through the installed
// LevelRestartServices (a neutral do-nothing instance when none is installed). Selecting the
// restarter scene saves the work-cycle hooks, switches on multithreaded memory, access and texture
// use, and queues the restarter as a job; doJob waits for the loading character's first drawn
// frame, then runs reloadLevel, which calls unload_scene and load_scene in their fixed orders. The
// two threads meet through characterDrawn, jobFinished, the two alertable sleeps and drawLock. act
// hands over to level_main_scene once the worker is idle, and deselected undoes the selection's
// changes and stops the worker. Preload lists read from a config block add and drop pack and
// resource references per level name.
String loaded_level_name;
EngineScene *level_main_scene = nullptr;
LevelRestarter level_restarter;

static LevelRestartServices neutral_restart_services;
// Never null: set_level_restart_services falls back to the neutral instance.
static LevelRestartServices *restart_services = &neutral_restart_services;

LevelRestartServices &level_restart_services() { return *restart_services; }

LevelRestartServices *set_level_restart_services(LevelRestartServices *s)
{
  // The neutral instance is answered as null, so passing the answer back restores it.
  LevelRestartServices *prev = restart_services == &neutral_restart_services ? nullptr : restart_services;
  restart_services = s ? s : &neutral_restart_services;
  return prev;
}

// Preload lists

static DataBlock preload_lists;
static bool preload_lists_read = false;

void reload_preload_lists()
{
  preload_lists.reset();
  if (file_exists("config/preload_res.blk"))
    preload_lists.load("config/preload_res.blk");
  preload_lists_read = true;
}

void clear_preload_lists()
{
  preload_lists.reset();
  preload_lists_read = false;
}

static const DataBlock *preload_list(const char *name)
{
  if (!preload_lists_read)
    reload_preload_lists();
  // A null or empty name gives no list, and every caller then does nothing.
  return name && *name ? preload_lists.getBlockByName(name) : nullptr;
}

// Calls fn(value) for every string parameter named key in the list.
template <typename F>
static void for_each_param(const DataBlock *list, const char *key, F fn)
{
  if (!list)
    return;
  int id = list->getNameId(key);
  if (id < 0)
    return;
  // Only string parameters count; every repeat of the key is visited in block order.
  for (int i = 0; i < list->paramCount(); i++)
    if (list->getParamNameId(i) == id && list->getParamType(i) == DataBlock::TYPE_STRING)
      fn(list->getStr(i));
}

// Packs first, then single resources; delta is 1 on acquire and -1 on release.
static void preload_list_ref(const char *name, int delta)
{
  LevelRestartServices &s = level_restart_services();
  const DataBlock *list = preload_list(name);
  for_each_param(list, "grp", [&](const char *pack) { s.packAddRef(pack, delta); });
  for_each_param(list, "res", [&](const char *res) { s.resourceRef(res, delta); });
}

void preload_list_acquire(const char *name) { preload_list_ref(name, 1); }
void preload_list_release(const char *name) { preload_list_ref(name, -1); }

void preload_list_load_packs(const char *name, bool async)
{
  const DataBlock *list = preload_list(name);
  // A list loads unless it sets preload to false, and only by the call whose async flag matches
  // its own: synchronous lists during load_scene, async ones in deselected.
  if (!list || !list->getBool("preload", true) || list->getBool("async", false) != async)
    return;
  LevelRestartServices &s = level_restart_services();
  for_each_param(list, "grp", [&](const char *pack) { s.loadPack(pack, async); });
}

static bool preload_list_is_async(const char *name)
{
  const DataBlock *list = preload_list(name);
  return list && list->getBool("async", false);
}

// The ordered load and unload

int settle_level_physics(LevelRestartServices &s)
{
  s.holdWalkers(true);
  int steps = 0;
  // The sum is single precision, so rounding of 0.01 decides the step count rather than 2.0 / 0.01
  // exactly.
  for (float sum = 0.f; sum < 2.0f; sum += 0.01f)
  {
    s.physStep(0.01f);
    steps++;
  }
  s.holdWalkers(false);
  return steps;
}

static void load_scene_steps();

// A fatal error anywhere in the load (a broken chunk deep in a reader, the level script's stage)
// names the level.
void load_scene()
{
  String context(0, "lvl: %s", current_scene_path.str());
  push_fatal_context(context.str());
  load_scene_steps();
  pop_fatal_context();
}

static void load_scene_steps()
{
  LevelRestartServices &s = level_restart_services();
  s.resetTimeSpeed();
  DataBlock params;
  s.readGameParams(params);
  const DataBlock *wind = params.getBlockByName("leavesWind");
  DataBlock no_wind;
  s.setupLeavesWind(wind ? *wind : no_wind);
  s.resetShaderTime();
  s.registerConsoleProcessor();
  // The name is fixed here so that unload_scene releases the same list this load acquires.
  loaded_level_name = get_scene_name();
  preload_list_acquire(loaded_level_name.str());
  s.freeUnusedResources();
  s.loadPhysMats();
  s.registerLevelScriptApi();
  // The mode is sampled before the settings apply; the world renderer is rebuilt only when they
  // changed it.
  int hdr = s.hdrMode();
  s.applyLevelGraphicsSettings();
  s.createMultiplyPass();
  scene_mul_color = Color4(1.f, 1.f, 1.f, 1.f);
  if (s.hdrMode() != hdr)
  {
    s.destroyWorldRenderer();
    s.createWorldRenderer();
  }
  driver_lock();
  s.resetVisibility(params);
  driver_unlock();
  s.clearPortalCaches();
  s.createWaterBuoyancy();
  s.createGameScene();
  s.loadingProgress();
  // Reset before the dump and the level script run, so that either can turn the pre-pass off.
  use_scene_z_pass = true;
  s.readLevelDump(current_scene_path.str());
  s.setupStaticScenes();
  if (!preload_list_is_async(loaded_level_name.str()))
    preload_list_load_packs(loaded_level_name.str(), false);
  s.updateTexPacks();
  s.loadingProgress();
  s.setupFog();
  s.setupBulletFx();
  s.loadingProgress();
  s.installAiRayTest();
  s.loadingProgress();
  s.resetGameOver();
  s.onLevelStart();
  s.flushSceneQueues();
  s.deletePendingLevelObject();
  s.loadingProgress();
  s.flushSceneQueues();
  s.loadingProgress();
  s.runLevelScript();
  s.loadingProgress();
  // Settling is skipped without a physics world or while the scene is frozen or paused.
  if (s.hasPhysWorld() && !s.sceneFrozenOrPaused())
    settle_level_physics(s);
  s.loadingProgress();
  s.flushSceneQueues();
  Point3 mist(0, 0, 0);
  // Without a hero the mist starts at the origin.
  if (!s.heroPos(mist))
    mist = Point3(0, 0, 0);
  s.initMist(mist);
  s.loadingProgress();
  if (const DataBlock *water = params.getBlockByName("water"))
    s.setWaterRefraction(water->getBool("refractEnvi", true));
}

void unload_scene()
{
  LevelRestartServices &s = level_restart_services();
  s.clearDynLights();
  s.releaseWaterRainMist();
  s.deleteWaterBuoyancy();
  s.stopAllSounds();
  s.collectScriptGarbage();
  s.clearReverbRooms();
  s.releaseSceneCapture();
  s.clearLevelEffects();
  s.onLevelEnd();
  s.releaseAnimData();
  s.destroyGameScene();
  // garbage is collected a second time only when the script defines finalize.
  if (s.callScriptFunction("finalize"))
    s.collectScriptGarbage();
  s.deleteBulletFx();
  s.releasePhysMats();
  s.releaseFlares();
  s.releaseStaticLevel();
  s.clearCameraPaths();
  s.unregisterConsoleProcessor();
  s.releasePhysWorld();
  s.freeEntityNames();
  s.shutdownScriptMachine();
  driver_lock();
  s.closeVisibility();
  driver_unlock();
  s.releaseLevelDump();
  s.clearFrameCallbacks();
  // Matches the acquire in load_scene; clearing the name makes a second unload release nothing.
  if (!loaded_level_name.empty())
    preload_list_release(loaded_level_name.str());
  loaded_level_name = "";
}

// The restarter

int loading_tip_index(uint32_t seed_msec) { return int(((seed_msec * 1103515245u + 12345u) >> 16 & 0x7FFF) % 20); }

// The steady clock cannot step backwards, so load times measured from it stay non-negative.
static int64_t now_usec()
{
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
    .count();
}

void AlertableSleep::sleep(int msec)
{
  std::unique_lock<std::mutex> l(lock);
  cv.wait_for(l, std::chrono::milliseconds(msec), [this] { return woken; });
  // Clearing after the wait means a wake that came before the sleep ends the next sleep at once,
  // and each wake is used up once.
  woken = false;
}

void AlertableSleep::wake()
{
  {
    std::lock_guard<std::mutex> l(lock);
    woken = true;
  }
  cv.notify_all();
}

LevelRestarter::LevelRestarter() : StartupModule(100, LEVEL_RESTART_GROUP | 0x20) {}

void LevelRestarter::doInit()
{
  // A worker index of -1 means no load is running, so the restarter becomes the current scene only
  // then.
  if (workerIndex == -1)
    switch_current_scene(this);
}

void LevelRestarter::selected(EngineScene *)
{
  LevelRestartServices &s = level_restart_services();
  // The count drops from 1 to 0 on a first selection and music stops; deselected raises it again.
  if (--musicPermission < 1)
    s.stopMusic();
  pause_when_inactive = false;
  loadStart = now_usec();
  s.acquireLoadingPicture();
  tipIndex = loading_tip_index(uint32_t(now_usec() / 1000));
  tip = s.tipText(tipIndex);
  // Cleared while loading and restored in deselected.
  savedHooks = work_cycle_hooks;
  work_cycle_hooks = nullptr;
  scene_renderer = default_scene_renderer;
  s.stopRumble(false);
  // Multithreaded use is switched on before the worker starts and off again in deselected.
  enter_multithreaded_memory_use();
  enable_multithreaded_access();
  enable_tex_mgr_mt(true, 2048);
  job_manager_init();
  workerIndex = job_manager_get_processor_count() - 1;
  if (!job_manager_start_worker(workerIndex))
    OST_FATAL("cannot start job manager on Core #%d", workerIndex);
  // A worker still busy from an earlier load cannot run doJob soon, so the character is made here
  // instead.
  if (job_manager_is_worker_busy(workerIndex) && !character.load())
    character = s.createLoadingCharacter();
  characterDrawn = false;
  jobFinished = false;
  // A worker told to stop after the previous load may still be ending: start it again once it has.
  for (int waited = 0; !job_manager_add_job(this, workerIndex); waited++)
  {
    if (waited >= 10000 || !job_manager_start_worker(workerIndex))
      OST_FATAL("cannot start job manager on Core #%d", workerIndex);
    // No sleep while the worker is not yet started; the next pass tries adding the job again.
    if (!job_manager_is_worker_started(workerIndex))
      continue;
    sleep_msec(1);
  }
  reset_work_time();
}

void LevelRestarter::doJob()
{
  jobThread = std::this_thread::get_id();
  LevelRestartServices &s = level_restart_services();
  s.enablePackLoading(true);
  if (!character.load())
    character = s.createLoadingCharacter();
  // The main thread's wait ends, so that the loading screen draws the character now.
  if (character.load() && !characterDrawn)
    mainSleep.wake();
  // Waits in 30 ms slices until draw or waitForJob marks the character drawn and wakes this sleep.
  while (character.load() && !characterDrawn)
    workerSleep.sleep(30);
  reloadLevel();
  s.callScriptFunction("onStartPreloadRes");
  jobThread = std::thread::id();
  // Set after jobThread is cleared; act's yield loop waits on it.
  jobFinished = true;
  mainSleep.wake();
}

void LevelRestarter::reloadLevel()
{
  LevelRestartServices &s = level_restart_services();
  unloadNow();
  s.setupLevelSound();
  // The frame draws the loading screen inside the driver lock: take it before drawLock, as the
  // frame does, so that the state-block release's own driver lock never waits with drawLock held.
  driver_lock();
  {
    std::lock_guard<std::mutex> guard(drawLock);
    s.invalidateShaderStateBlocks();
  }
  driver_unlock();
  // The settings are applied before the world renderer is rebuilt so that the new one uses them.
  s.applyLevelGraphicsSettings();
  s.destroyWorldRenderer();
  s.createWorldRenderer();
  load_scene();
  s.flushSceneQueues();
  // Lets unloadNow find a level to unload next time.
  levelLoaded = true;
}

void LevelRestarter::act()
{
  LevelRestartServices &s = level_restart_services();
  s.stopRumble(true);
  if (loadWaits)
    waitForJob();
  // While the worker is busy, act returns after at most about 15 ms so that the loading screen
  // keeps drawing.
  if (workerIndex >= 0 && job_manager_is_worker_busy(workerIndex))
  {
    mainSleep.sleep(15); // ends early when the job returns
    // once the job has returned, only the job manager's bookkeeping is left
    for (int i = 0; jobFinished && i < 10000 && job_manager_is_worker_busy(workerIndex); i++)
      std::this_thread::yield();
    if (job_manager_is_worker_busy(workerIndex))
      return;
  }
  s.releaseLoadingPicture();
  // The worker is idle here, so no other thread can still use the character.
  delete character.exchange(nullptr);
  switch_current_scene(level_main_scene);
}

void LevelRestarter::draw()
{
  LoadingCharacter *ch = character.load();
  // The work cycle already holds the driver lock here; taking it again keeps the order for any caller.
  driver_lock();
  {
    std::lock_guard<std::mutex> guard(drawLock);
    if (ch)
      ch->render();
    level_restart_services().drawLoadingScreen(ch, tip.str());
  }
  driver_unlock();
  // The exchange makes only the first frame with a character wake the job.
  if (ch && !characterDrawn.exchange(true))
    workerSleep.wake();
}

void LevelRestarter::deselected(EngineScene *next)
{
  LevelRestartServices &s = level_restart_services();
  leave_multithreaded_memory_use();
  disable_multithreaded_access();
  enable_tex_mgr_mt(false, 0);
  s.enablePackLoading(false);
  driver_lock();
  s.restoreDeviceState();
  driver_unlock();
  s.setFrameCallbacks();
  work_cycle_hooks = savedHooks;
  savedHooks = nullptr;
  SceneRenderer *r = s.levelRenderer();
  scene_renderer = r ? r : default_scene_renderer;
  // The frame period the load resets; the main loop's settings change on the main thread only.
  frame_period_usec = 16666;
  pause_when_inactive = true;
  if (preload_list_is_async(loaded_level_name.str()))
    preload_list_load_packs(loaded_level_name.str(), true);
  s.callLevelOnStart();
  reset_work_time();
  job_manager_release_done_jobs();
  // The worker is stopped only when idle; an index of -1 afterwards marks that no load runs.
  if (workerIndex >= 0 && !job_manager_is_worker_busy(workerIndex))
    job_manager_stop_worker(workerIndex, true);
  s.flushInput();
  if (next)
    for (int i = 0; i < 2; i++)
    {
      // The fixed 100 Hz step and speed 1 are set again before each of the two warm-up frames.
      act_period_usec = 10000;
      act_rate = 100;
      act_dt = 0.01f;
      time_speed = 1.f;
      s.warmUpFrame(next);
    }
  // With the decrement in selected this nets to no change in the count.
  if (++musicPermission < 1)
    s.stopMusic();
  workerIndex = -1;
}

void LevelRestarter::unloadNow()
{
  // Does nothing when no level is loaded.
  if (!levelLoaded)
    return;
  // The main loop has had the plain renderer since the screen was selected.
  LevelRestartServices &s = level_restart_services();
  s.clearDynLights();
  levelLoaded = false;
  s.destroyWorldRenderer();
  s.releaseEnviLensFlares();
  unload_scene();
}

void LevelRestarter::waitForJob()
{
  while (workerIndex >= 0 && job_manager_is_worker_busy(workerIndex))
  {
    // no frame of the loading screen comes while this thread waits: the job need not wait for one
    if (!characterDrawn.exchange(true))
      workerSleep.wake();
    // Polls every 1 ms once the job has returned, as only the job manager's bookkeeping remains;
    // otherwise every 15 ms.
    mainSleep.sleep(jobFinished ? 1 : 15);
  }
}
