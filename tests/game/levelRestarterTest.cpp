// The level restarter over a recording double of its services: the step orders of a load, a
// restart and the load of another level, the job on its worker, the multithreaded counts after
// many restarts, tips, physics settling, the focus rule and the preload lists.
#include <levelRestarter.h>
#include <levelFlow.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_texMgr.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_point3.h>
#include <memory/ost_mem.h>
#include <startup/ost_startup.h>
#include <testMain/fatalReport.h>
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

// Declared here and not taken from an included header. SetUp turns it on and TearDown turns it
// off, so the test thread counts as the driver's main thread while the restarter runs.
void drv_set_main_thread(bool on);
// Compared before, during and after loads. In the middle of a load it must be exactly one above
// its starting value, and it must be back at that value once every load and unload is done.
int drv_mt_sync_count();

namespace
{
// Records every step by name, folding a repeat into "name*N"; the loading-screen steps that repeat
// with timing (act, draw) are counted, not recorded.
class RecordingRestartServices final : public LevelRestartServices
{
public:
  // Guards steps and the thread sets. Load and unload steps arrive from the worker while the main
  // thread records the selection and deselection steps.
  std::mutex lock;
  // Step names in call order. note folds consecutive repeats into "name*N".
  std::vector<std::string> steps;
  std::set<std::thread::id> loadThreads; // threads that ran load/unload steps since the last take
  // Filled by take() from loadThreads, so loadRanOnTheWorker judges exactly the steps that were
  // last taken.
  std::set<std::thread::id> lastLoadThreads;
  // Captured when the fixture constructs the double, which happens on the test thread that drives
  // the main loop.
  std::thread::id mainThread = std::this_thread::get_id();
  // The steps of the last load and unload ran on one thread, the worker.
  bool loadRanOnTheWorker() { return lastLoadThreads.size() == 1 && !lastLoadThreads.count(mainThread); }
  // drawn counts only the draws that had a character. charactersMade counts createLoadingCharacter
  // calls.
  int drawn = 0, charactersMade = 0;
  // physWorld and frozen answer hasPhysWorld and sceneFrozenOrPaused, which decide whether
  // settling runs. hero makes heroPos report a position. hdrChanges makes every
  // applyLevelGraphicsSettings bump hdr, so hdrMode reads differently afterwards.
  bool physWorld = true, frozen = false, hero = false, hdrChanges = false;
  int hdr = 0;
  // the loading screen's draw and the worker's state-block invalidation, watched for overlap
  bool probeOverlap = false;
  // drawing is true for 5 ms inside each probed draw. invalidatedWhileDrawing counts the
  // invalidation's 1 ms samples that found it true.
  std::atomic<bool> drawing{false};
  std::atomic<int> invalidatedWhileDrawing{0};
  // The worker's invalidation waits (half a second at most) for a frame that holds the driver lock,
  // then takes that lock as the state blocks' release does.
  bool meetFrameAtInvalidation = false;
  // Set by the fixture's drawFrame only while that frame holds the driver lock.
  std::atomic<bool> frameHoldsDriver{false};
  // Starts true and stays true only if pause_when_inactive was false at every resetTimeSpeed, that
  // is, during every load.
  bool pauseSeenWhileLoading = true;
  // Snapshots of the three multithreaded counters, taken at resetTimeSpeed in the middle of a
  // load.
  int mtUsersWhileLoading = 0, drvMtWhileLoading = 0, texMtWhileLoading = 0;
  // Names for which callScriptFunction reports that the script has the function.
  std::set<std::string> scriptFunctions;
  // Starts off the origin, so a recorded (0, 0, 0) shows that initMist really ran with the origin.
  Point3 mistAt = Point3(-1, -1, -1);
  // Text parsed into the GameParams block by readGameParams. When empty, the block is left as it
  // was given.
  std::string gameParams;

  // Folds a repeat of the last step by stripping what follows its last '*'. With "physStep" last,
  // note("physStep") gives "physStep*2", and the next call reads n = 2 from it and gives
  // "physStep*3".
  void note(const std::string &s)
  {
    std::lock_guard<std::mutex> g(lock);
    std::string last = steps.empty() ? "" : steps.back();
    size_t star = last.rfind('*');
    std::string base = star == std::string::npos ? last : last.substr(0, star);
    if (!steps.empty() && base == s)
    {
      int n = star == std::string::npos ? 1 : atoi(last.c_str() + star + 1);
      steps.back() = s + "*" + std::to_string(n + 1);
    }
    else
      steps.push_back(s);
  }
  // Records the calling thread before noting, so that only work steps (load and unload) count
  // towards loadRanOnTheWorker; note-only steps do not.
  void work(const std::string &s)
  {
    {
      std::lock_guard<std::mutex> g(lock);
      loadThreads.insert(std::this_thread::get_id());
    }
    note(s);
  }
  // Hands back the steps since the last take and moves the threads that ran them into
  // lastLoadThreads. Both collections start empty for the next phase.
  std::vector<std::string> take()
  {
    std::lock_guard<std::mutex> g(lock);
    std::vector<std::string> r;
    r.swap(steps);
    lastLoadThreads.swap(loadThreads);
    loadThreads.clear();
    return r;
  }

  // render does nothing. drawLoadingScreen only checks that a character was given.
  class Character final : public LoadingCharacter
  {
  public:
    void render() override {}
  };

  void stopMusic() override { note("stopMusic"); }
  void acquireLoadingPicture() override { note("acquireLoadingPicture"); }
  void releaseLoadingPicture() override { note("releaseLoadingPicture"); }
  // Not recorded, so tips never appear in the step lists.
  String tipText(int n) override { return String(0, "tip %d", n); }
  // Returns a fresh Character on every call. The double itself never deletes one.
  LoadingCharacter *createLoadingCharacter() override
  {
    note("createLoadingCharacter");
    charactersMade++;
    return new Character;
  }
  // Counts draws with a character. When probing overlap, it holds drawing true for 5 ms, so an
  // invalidation running at the same time has several samples in which to see it.
  void drawLoadingScreen(LoadingCharacter *ch, const char *) override
  {
    drawn += ch ? 1 : 0;
    if (!probeOverlap)
      return;
    drawing = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    drawing = false;
  }
  void restoreDeviceState() override { note("restoreDeviceState"); }
  void setFrameCallbacks() override { note("setFrameCallbacks"); }
  // Recorded through work because it is the last unload step and runs on the worker with the rest
  // of them.
  void clearFrameCallbacks() override { work("clearFrameCallbacks"); }
  bool callScriptFunction(const char *name) override
  {
    note(std::string("callScriptFunction:") + name);
    return scriptFunctions.count(name) > 0;
  }
  void callLevelOnStart() override { note("callLevelOnStart"); }
  void flushInput() override { note("flushInput"); }
  // Acts the next scene, which is why the target scene gets two acts per load (one for each
  // "warmUpFrame" folded into "warmUpFrame*2").
  void warmUpFrame(EngineScene *next) override
  {
    note("warmUpFrame");
    next->act();
  }

  void enablePackLoading(bool on) override { note(on ? "enablePackLoading" : "disablePackLoading"); }
  void clearDynLights() override { work("clearDynLights"); }
  void destroyWorldRenderer() override { work("destroyWorldRenderer"); }
  void releaseEnviLensFlares() override { work("releaseEnviLensFlares"); }
  void setupLevelSound() override { work("setupLevelSound"); }
  // With probeOverlap, samples drawing 40 times at 1 ms intervals. With meetFrameAtInvalidation,
  // waits up to about 500 ms for a frame that holds the driver lock, then takes and drops that
  // lock. That blocks until the frame lets go, so a frame that in turn waits for the worker would
  // never end.
  void invalidateShaderStateBlocks() override
  {
    work("invalidateShaderStateBlocks");
    for (int i = 0; probeOverlap && i < 40; i++)
    {
      invalidatedWhileDrawing += drawing.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!meetFrameAtInvalidation)
      return;
    for (int i = 0; i < 500 && !frameHoldsDriver; i++)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    driver_lock();
    driver_unlock();
  }
  // With hdrChanges, each call raises hdr, so hdrMode after the settings differs from before.
  // MistRefractionAndHdrChange expects that change to destroy and create the world renderer.
  void applyLevelGraphicsSettings() override
  {
    work("applyLevelGraphicsSettings");
    if (hdrChanges)
      hdr++;
  }
  void createWorldRenderer() override { work("createWorldRenderer"); }
  void flushSceneQueues() override { work("flushSceneQueues"); }

  // work must come before the lock_guard. work locks the same std::mutex through note, and that
  // mutex is not recursive, so holding it first would hang the worker.
  void resetTimeSpeed() override
  {
    work("resetTimeSpeed");
    std::lock_guard<std::mutex> g(lock);
    pauseSeenWhileLoading = pauseSeenWhileLoading && !pause_when_inactive;
    mtUsersWhileLoading = get_multithreaded_memory_users();
    drvMtWhileLoading = drv_mt_sync_count();
    texMtWhileLoading = get_tex_mgr_mt_count();
  }
  // Parses gameParams into the block the restarter reads, so a test can supply a water block.
  void readGameParams(DataBlock &blk) override
  {
    work("readGameParams");
    if (!gameParams.empty())
      blk.loadFromText(gameParams.c_str(), int(gameParams.size()));
  }
  void setupLeavesWind(const DataBlock &) override { work("setupLeavesWind"); }
  void resetShaderTime() override { work("resetShaderTime"); }
  void registerConsoleProcessor() override { work("registerConsoleProcessor"); }
  void freeUnusedResources() override { work("freeUnusedResources"); }
  void loadPhysMats() override { work("loadPhysMats"); }
  void registerLevelScriptApi() override { work("registerLevelScriptApi"); }
  int hdrMode() override { return hdr; }
  void createMultiplyPass() override { work("createMultiplyPass"); }
  void resetVisibility(const DataBlock &) override { work("resetVisibility"); }
  void clearPortalCaches() override { work("clearPortalCaches"); }
  void createWaterBuoyancy() override { work("createWaterBuoyancy"); }
  void createGameScene() override { work("createGameScene"); }
  // Recorded as "progress", which is how load_steps names it.
  void loadingProgress() override { work("progress"); }
  void readLevelDump(const char *path) override { work(std::string("readLevelDump:") + path); }
  void setupStaticScenes() override { work("setupStaticScenes"); }
  void updateTexPacks() override { work("updateTexPacks"); }
  void setupFog() override { work("setupFog"); }
  void setupBulletFx() override { work("setupBulletFx"); }
  void installAiRayTest() override { work("installAiRayTest"); }
  void resetGameOver() override { work("resetGameOver"); }
  void onLevelStart() override { work("onLevelStart"); }
  void deletePendingLevelObject() override { work("deletePendingLevelObject"); }
  // Records the scene name current at that moment. For levels/first.bin the expected step is
  // "runLevelScript:first".
  void runLevelScript() override { work(std::string("runLevelScript:") + get_scene_name().str()); }
  bool hasPhysWorld() override { return physWorld; }
  bool sceneFrozenOrPaused() override { return frozen; }
  void holdWalkers(bool hold) override { work(hold ? "holdWalkers" : "freeWalkers"); }
  // Recorded as "physStep" only for a step of exactly 0.01f. Any other length gives "physStep?"
  // and breaks the expected "physStep*201".
  void physStep(float dt) override { work(dt == 0.01f ? "physStep" : "physStep?"); }
  // When hero is set, reports (1, 2, 3). MistRefractionAndHdrChange checks for that y of 2.
  bool heroPos(Point3 &pos) override
  {
    if (hero)
      pos = Point3(1, 2, 3);
    return hero;
  }
  void initMist(const Point3 &pos) override
  {
    work("initMist");
    mistAt = pos;
  }
  void setWaterRefraction(bool on) override { work(on ? "waterRefraction:on" : "waterRefraction:off"); }

  void releaseWaterRainMist() override { work("releaseWaterRainMist"); }
  void deleteWaterBuoyancy() override { work("deleteWaterBuoyancy"); }
  void stopAllSounds() override { work("stopAllSounds"); }
  void collectScriptGarbage() override { work("collectScriptGarbage"); }
  void clearReverbRooms() override { work("clearReverbRooms"); }
  void releaseSceneCapture() override { work("releaseSceneCapture"); }
  void clearLevelEffects() override { work("clearLevelEffects"); }
  void onLevelEnd() override { work("onLevelEnd"); }
  void releaseAnimData() override { work("releaseAnimData"); }
  void destroyGameScene() override { work("destroyGameScene"); }
  void deleteBulletFx() override { work("deleteBulletFx"); }
  void releasePhysMats() override { work("releasePhysMats"); }
  void releaseFlares() override { work("releaseFlares"); }
  void releaseStaticLevel() override { work("releaseStaticLevel"); }
  void clearCameraPaths() override { work("clearCameraPaths"); }
  void unregisterConsoleProcessor() override { work("unregisterConsoleProcessor"); }
  void releasePhysWorld() override { work("releasePhysWorld"); }
  void freeEntityNames() override { work("freeEntityNames"); }
  void shutdownScriptMachine() override { work("shutdownScriptMachine"); }
  void closeVisibility() override { work("closeVisibility"); }
  void releaseLevelDump() override { work("releaseLevelDump"); }

  // The sign of delta picks the recorded name. Every pack reference reports success.
  bool packAddRef(const char *pack, int delta) override
  {
    note(std::string(delta > 0 ? "packAddRef:" : "packRelease:") + pack);
    return true;
  }
  void resourceRef(const char *res, int delta) override
  {
    note(std::string(delta > 0 ? "resourceRef:" : "resourceRelease:") + res);
  }
  void loadPack(const char *pack, bool async) override
  {
    note(std::string(async ? "loadPackAsync:" : "loadPack:") + pack);
  }
};

// The main scene the restarter hands over to.
class RestartTargetScene final : public EngineScene
{
public:
  // acts counts act calls, including those made through warmUpFrame. selections counts the times
  // this scene was selected.
  int acts = 0, selections = 0;
  void act() override { acts++; }
  void draw() override {}
  void beforeDraw(int, float) override {}
  void selected(EngineScene *) override { selections++; }
  void deselected(EngineScene *) override {}
};

// The steps the restarter takes when it is selected as the current scene.
const std::vector<std::string> selected_steps = {"stopMusic", "acquireLoadingPicture"};
// The job's load steps. The first two run before any unload. "@dump" and "@script" are markers
// that expected_load replaces with the level's path and script name.
const std::vector<std::string> load_steps = {"enablePackLoading", "createLoadingCharacter", "setupLevelSound",
  "invalidateShaderStateBlocks", "applyLevelGraphicsSettings", "destroyWorldRenderer", "createWorldRenderer",
  // load_scene
  "resetTimeSpeed", "readGameParams", "setupLeavesWind", "resetShaderTime", "registerConsoleProcessor",
  "freeUnusedResources", "loadPhysMats", "registerLevelScriptApi", "applyLevelGraphicsSettings", "createMultiplyPass",
  "resetVisibility", "clearPortalCaches", "createWaterBuoyancy", "createGameScene", "progress", "@dump",
  "setupStaticScenes", "updateTexPacks", "progress", "setupFog", "setupBulletFx", "progress", "installAiRayTest",
  "progress", "resetGameOver", "onLevelStart", "flushSceneQueues", "deletePendingLevelObject", "progress",
  "flushSceneQueues", "progress", "@script", "progress", "holdWalkers", "physStep*201", "freeWalkers", "progress",
  "flushSceneQueues", "initMist", "progress",
  // the job again
  "flushSceneQueues", "callScriptFunction:onStartPreloadRes"};
// The unload steps, which run on the worker between createLoadingCharacter and the rest of the
// load. clearDynLights appears twice, once before and once inside unload_scene.
const std::vector<std::string> unload_steps = {"clearDynLights", "destroyWorldRenderer", "releaseEnviLensFlares",
  // unload_scene
  "clearDynLights", "releaseWaterRainMist", "deleteWaterBuoyancy", "stopAllSounds", "collectScriptGarbage",
  "clearReverbRooms", "releaseSceneCapture", "clearLevelEffects", "onLevelEnd", "releaseAnimData", "destroyGameScene",
  "callScriptFunction:finalize", "deleteBulletFx", "releasePhysMats", "releaseFlares", "releaseStaticLevel",
  "clearCameraPaths", "unregisterConsoleProcessor", "releasePhysWorld", "freeEntityNames", "shutdownScriptMachine",
  "closeVisibility", "releaseLevelDump", "clearFrameCallbacks"};
// The steps when the loading screen hands over. They end with the two warm-up frames that act the
// target scene.
const std::vector<std::string> deselected_steps = {"releaseLoadingPicture", "disablePackLoading", "restoreDeviceState",
  "setFrameCallbacks", "callLevelOnStart", "flushInput", "warmUpFrame*2"};

// selected, the job (with the unload first when unload), the act's hand-over and deselected.
std::vector<std::string> expected_load(bool unload, const char *dump, const char *script)
{
  // Pushes the first two load steps by hand so the unload can go between them and the rest; the
  // copy loop then starts at index 2. For a load without unload the result is the 2 selection
  // steps, then all of load_steps with its markers replaced, then the 7 deselection steps.
  std::vector<std::string> r = selected_steps;
  r.push_back("enablePackLoading");
  r.push_back("createLoadingCharacter");
  if (unload)
    r.insert(r.end(), unload_steps.begin(), unload_steps.end());
  for (size_t i = 2; i < load_steps.size(); i++)
    r.push_back(load_steps[i] == "@dump"     ? std::string("readLevelDump:") + dump
                : load_steps[i] == "@script" ? std::string("runLevelScript:") + script
                                             : load_steps[i]);
  r.insert(r.end(), deselected_steps.begin(), deselected_steps.end());
  return r;
}

// Ends every step with a newline. An EXPECT_EQ failure then prints one step per line, and find can
// match a run of whole steps such as "a\nb\n".
std::string joined(const std::vector<std::string> &v)
{
  std::string s;
  for (const std::string &e : v)
    s += e + "\n";
  return s;
}

// Each case gets its own temporary folder as the only base path, the recording double as the
// restarter's services, and a target scene to hand over to.
class LevelRestarterJob : public testing::Test
{
protected:
  RecordingRestartServices rec;
  RestartTargetScene target;
  // The temporary folder, and the folder to return to in TearDown.
  std::string dir, old;
  // Frames draw inside the driver lock, as the work cycle draws them.
  bool framesHoldDriver = false;

  // SetUp must have services and the main scene in place before it registers the restarter, so
  // that initialising the start-up modules later finds both.
  void SetUp() override
  {
    char tmpl[] = "/tmp/levelRestarterXXXXXX";
    dir = mkdtemp(tmpl) ? tmpl : "";
    char cwd[4096];
    old = getcwd(cwd, sizeof(cwd)) ? cwd : ".";
    // A failed chdir stops the setup, so no case ever writes into the previous folder.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
    // Reread after the chdir, so the preload lists come from this case's own folder, which has no
    // config folder until a case creates one.
    reload_preload_lists();
    drv_set_main_thread(true);
    set_level_restart_services(&rec);
    level_main_scene = &target;
    register_startup_module(&level_restarter);
    // The first load reads "levels/first.bin" and runs the level script named "first".
    current_scene_path = "levels/first.bin";
    level_script_name = "";
  }
  // Unloads first, while the double is still installed, since the unload calls into the services.
  // Only then are the module, scene, services and worker taken down.
  void TearDown() override
  {
    level_restarter.unloadNow();
    unregister_startup_module(&level_restarter);
    level_restarter.state = StartupModule::STATE_OFF;
    switch_current_scene(nullptr);
    set_level_restart_services(nullptr);
    level_main_scene = nullptr;
    job_manager_term();
    drv_set_main_thread(false);
    // Reset because a load sets the frame period to 16666.
    frame_period_usec = 0;
    reinit_request = 0;
    clear_base_paths();
    // The folder is removed only after the process has left it.
    if (chdir(old.c_str()) == 0 && !dir.empty())
      (void)!system(("rm -rf " + dir).c_str());
  }
  // The main loop: takes a pending request, then acts and draws the loading screen until the
  // restarter hands over.
  void runMainLoopUntilLoaded()
  {
    // Clears the request before it terminates and initialises the groups, so a request made during
    // the reload is not lost by a later clear.
    uint32_t groups = reinit_request & STARTUP_ALL_GROUPS;
    reinit_request = 0;
    term_startup_modules(groups);
    init_startup_modules(groups);
    // The 100000-pass cap turns a load that never hands over into a failed ASSERT instead of a
    // hang.
    for (int pass = 0; current_scene == &level_restarter && pass < 100000; pass++)
    {
      current_scene->act();
      // act may already have switched to the target scene, and that scene must not be drawn as the
      // loading screen.
      if (current_scene == &level_restarter)
        drawFrame();
    }
    ASSERT_EQ(current_scene, &target);
  }
  void drawFrame()
  {
    if (!framesHoldDriver)
    {
      current_scene->draw();
      return;
    }
    driver_lock();
    // Set after the lock is taken and cleared before it is released, so the worker only sees true
    // while the frame really holds the lock.
    rec.frameHoldsDriver = true;
    current_scene->draw();
    rec.frameHoldsDriver = false;
    driver_unlock();
  }
  // Captures stdout to swallow the restart message, then runs the main loop until the level is in.
  void restart(const char *path, const char *script)
  {
    testing::internal::CaptureStdout();
    restart_with_scene(path, script);
    testing::internal::GetCapturedStdout();
    runMainLoopUntilLoaded();
  }
};

TEST_F(LevelRestarterJob, LoadRestartAndAnotherLevelFollowTheStepOrdersOnTheWorker)
{
  // Zero, so the load's reset of the frame period to 16666 can be observed.
  frame_period_usec = 0;
  init_startup_modules(STARTUP_ALL_GROUPS);
  ASSERT_EQ(current_scene, &level_restarter) << "init makes the loading screen current";
  runMainLoopUntilLoaded();
  EXPECT_EQ(joined(rec.take()), joined(expected_load(false, "levels/first.bin", "first")));
  EXPECT_TRUE(rec.loadRanOnTheWorker());
  EXPECT_STREQ(loaded_level_name.str(), "first");
  EXPECT_GE(rec.drawn, 1) << "the character was drawn before the load went on";
  EXPECT_EQ(frame_period_usec, 16666) << "the load resets the main loop's frame period";

  restart("levels/first.bin", nullptr);
  EXPECT_EQ(joined(rec.take()), joined(expected_load(true, "levels/first.bin", "first")))
    << "a restart unloads the level completely (the script machine too) before loading it again";
  EXPECT_TRUE(rec.loadRanOnTheWorker());

  // The restarter lowers the name's case, so "levels/Second.bin" is expected as
  // "levels/second.bin" with script "second".
  restart("levels/Second.bin", nullptr);
  EXPECT_EQ(joined(rec.take()), joined(expected_load(true, "levels/second.bin", "second")));
  EXPECT_TRUE(rec.loadRanOnTheWorker());
  EXPECT_STREQ(loaded_level_name.str(), "second");
  // Three loads: three selections of the target, and 3 × 2 = 6 warm-up acts.
  EXPECT_EQ(target.selections, 3);
  EXPECT_EQ(target.acts, 6) << "two warm-up frames per load";

  // The worker sits on the last processor, and after the load it is idle and released (workerIndex
  // back to -1).
  int worker = job_manager_get_processor_count() - 1;
  EXPECT_FALSE(job_manager_is_worker_busy(worker));
  EXPECT_EQ(level_restarter.workerIndex, -1);
}

// The worker resets the render-element cache's queue while it invalidates the state blocks; the
// loading screen draws its character through that queue on the main thread: never both at once.
TEST_F(LevelRestarterJob, TheWorkersStateBlockInvalidationNeverMeetsTheLoadingScreensDraw)
{
  // With probing on, every draw and every invalidation spend time sampling, so an overlap across
  // one load and three restarts would be seen.
  rec.probeOverlap = true;
  init_startup_modules(STARTUP_ALL_GROUPS);
  runMainLoopUntilLoaded();
  for (int i = 0; i < 3; i++)
    restart("levels/first.bin", nullptr);
  EXPECT_GE(rec.drawn, 4);
  EXPECT_EQ(rec.invalidatedWhileDrawing.load(), 0);
}

// A frame holding the driver lock draws the loading screen while the worker invalidates the state
// blocks, whose release takes the driver lock: both end. The child runs the case below and is killed
// when it has not ended in 30 s.
TEST_F(LevelRestarterJob, TheFrameHoldingTheDriverLockAndTheWorkersInvalidationBothEnd)
{
  // The case that could deadlock runs in a child process so it can be killed. The child runs
  // itself with the run-disabled flag and only that case.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    execl("/proc/self/exe", "level_restarter_test",
      "--gtest_filter=LevelRestarterJob.DISABLED_FramesUnderTheDriverLockMeetTheWorkersInvalidation",
      "--gtest_also_run_disabled_tests", (char *)nullptr);
    // Exit code 4 tells a failed exec apart from a failing case.
    _exit(4);
  }
  int status = 0;
  pid_t ended = 0;
  // At most 3000 polls 10 ms apart, that is about 30 s, before the child is killed.
  for (int i = 0; i < 3000 && ended == 0; i++)
  {
    ended = waitpid(pid, &status, WNOHANG);
    if (ended == 0)
      usleep(10000);
  }
  if (ended == 0)
  {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    FAIL() << "the frame (driver lock held, in the loading screen's draw) and the worker (in the state-block "
              "invalidation) did not both end: the child was killed after 30 s";
  }
  ASSERT_EQ(ended, pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(LevelRestarterJob, DISABLED_FramesUnderTheDriverLockMeetTheWorkersInvalidation)
{
  // The worker's invalidation waits for a frame that holds the driver lock, and then wants that
  // lock itself.
  rec.meetFrameAtInvalidation = true;
  framesHoldDriver = true;
  init_startup_modules(STARTUP_ALL_GROUPS);
  runMainLoopUntilLoaded();
  restart("levels/first.bin", nullptr);
  EXPECT_TRUE(level_restarter.levelLoaded);
  EXPECT_GE(rec.drawn, 2);
}

// The worker index is processors - 1 and the worker runs alone on the last processor the process
// may use.
TEST_F(LevelRestarterJob, JobRunsOnTheLastProcessorsWorker)
{
  // Records the processor set of the worker thread that runs it. On Linux, sched_getaffinity with
  // pid 0 reports the calling thread.
  struct AffinityProbe final : public Job
  {
    cpu_set_t set;
    void doJob() override { sched_getaffinity(0, sizeof(set), &set); }
    void releaseJob() override {}
  } probe;
  init_startup_modules(STARTUP_ALL_GROUPS);
  int n = level_restarter.workerIndex;
  EXPECT_EQ(n, job_manager_get_processor_count() - 1);
  // Queued on the restarter's worker index before the load, so the probe runs on the same worker.
  ASSERT_TRUE(job_manager_add_job(&probe, n));
  runMainLoopUntilLoaded();
  while (job_manager_is_worker_busy(n))
    usleep(1000);
  cpu_set_t allowed;
  ASSERT_EQ(sched_getaffinity(0, sizeof(allowed), &allowed), 0);
  int last = -1;
  // Only the first 32 processors are scanned for the last allowed one.
  for (int i = 0; i < 32; i++)
    if (CPU_ISSET(i, &allowed))
      last = i;
  EXPECT_EQ(CPU_COUNT(&probe.set), 1);
  EXPECT_TRUE(CPU_ISSET(last, &probe.set)) << "processor " << last;
  job_manager_release_done_jobs();
}

// The same under a restricted processor set (as "taskset -c 2-7" or a container's cpuset leaves
// it): the test above in a child process whose affinity leaves out the first two processors.
TEST_F(LevelRestarterJob, JobRunsOnTheLastAllowedProcessorUnderARestrictedSet)
{
  cpu_set_t set;
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  // Drops up to the first two allowed processors, but always leaves at least one.
  for (int dropped = 0, i = 0; i < CPU_SETSIZE && dropped < 2 && CPU_COUNT(&set) > 1; i++)
    if (CPU_ISSET(i, &set))
    {
      CPU_CLR(i, &set);
      dropped++;
    }
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0)
  {
    // Exit codes 3 and 4 tell a failed affinity call and a failed exec apart from a failing case.
    if (sched_setaffinity(0, sizeof(set), &set) != 0)
      _exit(3);
    execl("/proc/self/exe", "level_restarter_test",
      "--gtest_filter=LevelRestarterJob.JobRunsOnTheLastProcessorsWorker", (char *)nullptr);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

TEST_F(LevelRestarterJob, TwentyRestartsLeaveTheMultithreadedCountsAtTheirStart)
{
  // Baselines taken before any load. After 21 loads and 20 unloads all three must be back at them.
  const int mem = get_multithreaded_memory_users(), drv = drv_mt_sync_count(), tex = get_tex_mgr_mt_count();
  init_startup_modules(STARTUP_ALL_GROUPS);
  runMainLoopUntilLoaded();
  EXPECT_GT(rec.mtUsersWhileLoading, mem);
  EXPECT_EQ(rec.drvMtWhileLoading, drv + 1);
  EXPECT_EQ(rec.texMtWhileLoading, tex + 1);
  for (int i = 0; i < 20; i++)
    restart(i % 2 ? "levels/a.bin" : "levels/b.bin", nullptr);
  EXPECT_EQ(get_multithreaded_memory_users(), mem);
  EXPECT_EQ(drv_mt_sync_count(), drv);
  EXPECT_EQ(get_tex_mgr_mt_count(), tex);
  EXPECT_TRUE(rec.pauseSeenWhileLoading) << "focus loss does not pause a load";
  EXPECT_TRUE(pause_when_inactive) << "after the load the game pauses while inactive again";
  // After every load and restart, music permission is left at 1.
  EXPECT_EQ(level_restarter.musicPermission, 1);
}

// Shutdown during a load: the load finishes without waiting for a frame of the loading screen, the
// screen gives its modes back when it goes, and the level is unloaded on the main thread.
TEST_F(LevelRestarterJob, ShutdownDuringALoadWaitsForItAndGivesTheModesBack)
{
  const int mem = get_multithreaded_memory_users(), drv = drv_mt_sync_count(), tex = get_tex_mgr_mt_count();
  init_startup_modules(STARTUP_ALL_GROUPS);
  ASSERT_EQ(current_scene, &level_restarter);
  // Waits for the job without drawing, so the load must not depend on the loading screen's frames.
  level_restarter.waitForJob(); // no frame is drawn meanwhile

  EXPECT_TRUE(level_restarter.levelLoaded);
  // The loading screen is switched away before the unload, and the unload then runs on the main
  // thread.
  switch_current_scene(nullptr);
  level_restarter.unloadNow();
  EXPECT_FALSE(level_restarter.levelLoaded);
  EXPECT_EQ(get_multithreaded_memory_users(), mem);
  EXPECT_EQ(drv_mt_sync_count(), drv);
  EXPECT_EQ(get_tex_mgr_mt_count(), tex);
  std::string steps = joined(rec.take());
  EXPECT_NE(steps.find("releaseLevelDump"), std::string::npos) << steps;
  EXPECT_EQ(level_restarter.workerIndex, -1);
}

TEST_F(LevelRestarterJob, SwitchingTheScreenOffTheMainThreadIsFatal)
{
  // Selecting the loading screen from a thread other than the main one must end the process
  // through the fatal report.
  EXPECT_EXIT(
    {
      std::thread t([this] { level_restarter.selected(nullptr); });
      t.join();
    },
    ::testing::ExitedWithCode(1),
    fatal_report_starts("multithreaded access bust be enabled/disabled from main thread!"));
}

// Seed 0 gives 12345 >> 16 = 0, so tip 0. Seed 1 gives 1103527590 >> 16 = 16838, and 16838 mod 20
// = 18.
TEST(LevelRestarterTips, TipIndexStaysInZeroToNineteen)
{
  // ((seed * 1103515245 + 12345) >> 16 & 0x7FFF) mod 20, in 32-bit unsigned arithmetic
  const struct
  {
    uint32_t seed;
    int tip;
  } cases[] = {{0, 0}, {1, 18}, {2, 8}, {12345, 8}, {0xFFFFFFFFu, 9}};
  for (const auto &c : cases)
    EXPECT_EQ(loading_tip_index(c.seed), c.tip) << c.seed;
  // Multiplying by 2654435761 spreads the seeds over the whole 32-bit range before the range
  // check.
  for (uint32_t s = 0; s < 100000; s += 7)
  {
    int t = loading_tip_index(s * 2654435761u);
    ASSERT_GE(t, 0);
    ASSERT_LE(t, 19);
  }
}

TEST(LevelRestarterSettle, SettlingRuns201StepsAndIsSkippedWhenFrozenOrWithoutPhysics)
{
  RecordingRestartServices rec;
  // settle_level_physics reports the number of steps it took: 201, between holding and freeing the
  // walkers.
  EXPECT_EQ(settle_level_physics(rec), 201);
  EXPECT_EQ(joined(rec.take()), "holdWalkers\nphysStep*201\nfreeWalkers\n");

  // Returns the services in place before, which are restored at the end.
  LevelRestartServices *prev = set_level_restart_services(&rec);
  current_scene_path = "levels/x.bin";
  level_script_name = "";
  rec.frozen = true;
  // load_scene is called directly on this thread, with no worker and no loading screen.
  load_scene();
  std::string frozen = joined(rec.take());
  EXPECT_EQ(frozen.find("physStep"), std::string::npos) << frozen;
  rec.frozen = false;
  rec.physWorld = false;
  load_scene();
  std::string none = joined(rec.take());
  EXPECT_EQ(none.find("physStep"), std::string::npos) << none;
  // Unloads what the second load_scene left, so the next case starts without a level.
  unload_scene();
  rec.take();
  set_level_restart_services(prev);
}

// The mist starts at the hero or at the origin; the water's refraction follows GameParams; a
// changed HDR mode makes the world renderer again.
TEST(LevelRestarterLoad, MistRefractionAndHdrChange)
{
  RecordingRestartServices rec;
  LevelRestartServices *prev = set_level_restart_services(&rec);
  current_scene_path = "levels/x.bin";
  load_scene();
  // No hero, so the mist starts at the origin.
  EXPECT_EQ(rec.mistAt.x, 0.f);
  EXPECT_EQ(rec.mistAt.y, 0.f);
  std::string plain = joined(rec.take());
  EXPECT_EQ(plain.find("waterRefraction"), std::string::npos) << "no water block: the switch keeps its value";
  EXPECT_EQ(plain.find("createWorldRenderer"), std::string::npos);

  rec.hero = true;
  rec.hdrChanges = true;
  // refractEnvi set to no should turn the water's refraction off.
  rec.gameParams = "water{ refractEnvi:b=no; }";
  load_scene();
  EXPECT_EQ(rec.mistAt.y, 2.f);
  std::string s = joined(rec.take());
  // A changed HDR mode makes the world renderer again right after the multiply pass.
  EXPECT_NE(s.find("applyLevelGraphicsSettings\ncreateMultiplyPass\ndestroyWorldRenderer\ncreateWorldRenderer\n"),
    std::string::npos)
    << s;
  EXPECT_NE(s.find("waterRefraction:off"), std::string::npos);
  rec.gameParams = "water{}";
  load_scene();
  EXPECT_NE(joined(rec.take()).find("waterRefraction:on"), std::string::npos) << "refractEnvi defaults to true";
  unload_scene();
  set_level_restart_services(prev);
}

TEST_F(LevelRestarterJob, PreloadListsTakeReferencesAndLoadPacksNowOrAfterTheLoad)
{
  ASSERT_EQ(mkdir("config", 0755), 0);
  // Lists keyed by level name. first references packA, resource r1 and packB; second loads packC
  // asynchronously; third has preloading off.
  const char *text = "first{ grp:t=\"packA\"; res:t=\"r1\"; grp:t=\"packB\"; }\n"
                     "second{ async:b=yes; grp:t=\"packC\"; }\n"
                     "third{ preload:b=no; grp:t=\"packD\"; }\n";
  DataBlock lists;
  ASSERT_TRUE(lists.loadFromText(text, int(strlen(text))));
  ASSERT_TRUE(lists.saveToTextFile("config/preload_res.blk"));
  reload_preload_lists();
  // finalize exists, so the unload calls it before collecting script garbage.
  rec.scriptFunctions = {"finalize"};

  init_startup_modules(STARTUP_ALL_GROUPS);
  runMainLoopUntilLoaded();
  std::string first = joined(rec.take());
  EXPECT_NE(first.find("freeUnusedResources"), std::string::npos);
  // Pack references come in list order before resource references, and all of them come before
  // freeUnusedResources.
  EXPECT_NE(first.find("packAddRef:packA\npackAddRef:packB\nresourceRef:r1\nfreeUnusedResources\n"), std::string::npos)
    << first;
  // The first level's packs load on the worker between setupStaticScenes and updateTexPacks.
  EXPECT_NE(first.find("setupStaticScenes\nloadPack:packA\nloadPack:packB\nupdateTexPacks\n"), std::string::npos)
    << first;

  restart("levels/second.bin", nullptr);
  std::string second = joined(rec.take());
  EXPECT_NE(second.find("callScriptFunction:finalize\ncollectScriptGarbage\n"), std::string::npos) << second;
  // The previous level's references are dropped only after its unload has finished.
  EXPECT_NE(second.find("clearFrameCallbacks\npackRelease:packA\npackRelease:packB\nresourceRelease:r1\n"),
    std::string::npos)
    << second;
  EXPECT_EQ(second.find("loadPack:packC"), std::string::npos) << "an async list does not load on the worker";
  // The async list loads on the main thread at hand-over, after the frame callbacks are set.
  EXPECT_NE(second.find("setFrameCallbacks\nloadPackAsync:packC\ncallLevelOnStart\n"), std::string::npos) << second;

  restart("levels/third.bin", nullptr);
  std::string third = joined(rec.take());
  EXPECT_NE(third.find("packAddRef:packD"), std::string::npos);
  EXPECT_EQ(third.find("loadPack:packD"), std::string::npos) << "preload:b=no loads nothing ahead";
}

} // namespace
