/*
 * Test scaffolding for the game world: a neighbour-services double that counts its calls, an
 * entity and a controller that record what the scene does to them, a fatal-report check for death
 * tests, and a fixture that installs a fresh current scene per test. Recording entities append
 * "tag:event" strings to one shared log, which the fixture clears in SetUp and tests drain with
 * takeLog. The fixture's SetUp must run before any entity is made, so that new entities queue
 * themselves into its scene, and flush applies those queues.
 */
#pragma once
#include <gameWorld/ost_animCharLinked.h>
#include <gameWorld/ost_gameScene.h>
#include <debug/ost_fatal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>
#include <vector>

// Everything the recording entities and the neighbour double see, in order.
inline std::vector<std::string> &world_log()
{
  // A function-local static, so every entity and every test share one log that lives for the whole
  // program.
  static std::vector<std::string> log;
  return log;
}

// Neighbour services that record their calls.
class RecordingServices : public GameWorldServices
{
public:
  int navAcquired = 0, navReleased = 0, navResets = 0, sensorTurns = 0, pause = 0;
  // speedFactor starts at -1 so a test can tell that setGameSpeedFactor was never called.
  float guiDt = 0.f, speedFactor = -1.f;
  bool checker = false;
  std::vector<float> guiSteps;
  void navGraphAcquire() override { navAcquired++; }
  void navGraphRelease() override { navReleased++; }
  void navGraphReset() override { navResets++; }
  void obstacleSensorsAdvanceTurn() override { sensorTurns++; }
  void actGuiFxVisuals(float dt) override { guiSteps.push_back(dt); }
  int pausePhase() override { return pause; }
  void setGameSpeedFactor(float f) override { speedFactor = f; }
  bool hasVisibilityChecker() override { return checker; }
  // Answers visible for any sphere of radius zero or more, so a negative radius is how a test asks
  // for an object to be culled.
  bool isVisible(const BBox3 &, const BSphere3 &s, float, uint32_t &) override { return s.r >= 0.f; }
};

// An entity that logs what the scene does to it.
class RecEntity : public GameEntity
{
public:
  std::string tag;
  bool renderable = false;
  // Lets a test check that an addition queued while the scene is adding entities is still handled.
  RecEntity *spawnOnAdd = nullptr; // queued for addition from onAddedToScene
  explicit RecEntity(std::string t = "e") : tag(std::move(t)) {}
  void log(const char *what) { world_log().push_back(tag + ":" + what); }
  void onAddedToScene() override
  {
    // The base runs first, so the scene's own bookkeeping is done before the event is logged.
    GameEntity::onAddedToScene();
    log("added");
    // Only queued when a current scene exists; with none, the spawn is dropped.
    if (spawnOnAdd && BaseGameScene::currentScene)
      BaseGameScene::currentScene->queueAdd(spawnOnAdd);
  }
  void onRemovedFromScene() override
  {
    GameEntity::onRemovedFromScene();
    log("removed");
  }
  void act(float dt, int clock) override
  {
    GameEntity::act(dt, clock);
    log("act");
  }
  void beforeRender(int) override { log("before"); }
  void render() override { log("render"); }
  void renderTrans() override { log("trans"); }
  void renderDebug() override { log("debug"); }
  bool isRenderable() override { return renderable; }
};

// A controller that records its steps.
template <class Base>
class RecController : public Base
{
public:
  std::vector<float> steps;
  void update(float dt, int) override { steps.push_back(dt); }
};

// A child's fatal report, tagged on stderr.
inline void world_report_to_stderr(const char *, const char *report, const char *)
{
  // Wraps the report in tags so the death-test regex matches only the report text.
  fprintf(stderr, "<report>%s</report>\n", report);
}
// The hook is set inside the death-test body, so it takes effect in the child that dies; the child
// must exit with code 1 and its stderr must match msg_regex.
#define EXPECT_WORLD_FATAL(body, msg_regex)                                           \
  EXPECT_EXIT(                                                                        \
    {                                                                                 \
      fatal_message_hook = world_report_to_stderr;                                    \
      body;                                                                           \
    },                                                                                \
    ::testing::ExitedWithCode(1), ::testing::ContainsRegex(msg_regex))

// A level's scene, current while the test runs; the neighbours are the recording double.
class WorldTest : public ::testing::Test
{
protected:
  RecordingServices services;
  GameScene *scene = nullptr;

  void SetUp() override
  {
    // Threadsafe style re-runs the test in the child, so the fixture's state exists there too.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    world_log().clear();
    set_game_world_services(&services);
    reset_time_speed();
    scene = new GameScene;
    // The fixture holds one reference so the scene lives until TearDown.
    scene->addRef();
    BaseGameScene::currentScene = scene;
    currentGameScene = scene;
  }
  void TearDown() override
  {
    // The current-scene pointers are cleared before the last reference is dropped, so nothing
    // reaches a scene that is being destroyed.
    BaseGameScene::currentScene = nullptr;
    currentGameScene = nullptr;
    scene->delRef();
    set_game_world_services(nullptr);
    // Restores the view matrix, which a test may have changed, so the next test starts from
    // identity.
    cur_view_itm.identity();
  }
  int flush()
  {
    // Applies queued additions and removals; answers the entity count afterwards, so a test can
    // check both in one call.
    scene->addAndRemoveQueuedObjects();
    return scene->entityCount();
  }
  static std::vector<std::string> takeLog()
  {
    std::vector<std::string> l;
    // Swapping empties the shared log and hands its contents back without copying.
    l.swap(world_log());
    return l;
  }
};
