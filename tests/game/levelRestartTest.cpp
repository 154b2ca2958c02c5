// The level restarter: the first load from the settings, restart requests, a new script machine
// for every load and the level-wide state a load resets.
#include "levelFrameFixture.h"
#include <bindSquirrel/ost_squirrelVM.h>
#include <dynLights.h>
#include <gameHooks.h>
#include <gameRes/ost_gameResFactories.h>
#include <gameWorld/ost_gameScene.h>
#include <texWriters.h>
#include <ioSys/ost_dataBlock.h>
#include <startup/ost_startup.h>
#include <string>
#include <mainScene.h>

namespace
{
DataBlock restart_settings;
const DataBlock *restart_settings_getter() { return &restart_settings; }

bool put_restart_file(const std::string &path, const std::string &body)
{
  std::vector<uint8_t> b(body.begin(), body.end());
  return save_bytes(path, b);
}

class LevelRestart : public LevelFrameFixture
{
protected:
  void TearDown() override
  {
    stop_level_restarter();
    reinit_request = 0;
    settings_block_getter = nullptr;
    LevelFrameFixture::TearDown();
  }
  static std::string rootString(const char *expr)
  {
    SquirrelRef r = SquirrelVM::runScript(SquirrelVM::compileBuffer((std::string("return ") + expr).c_str(), "e"));
    return r.toString() ? r.toString() : "";
  }
  // What the main loop does with a pending request: the restarter's loading screen acts and draws
  // until the job on its worker has loaded the level.
  static void mainLoopTakesTheRequest()
  {
    uint32_t groups = reinit_request & STARTUP_ALL_GROUPS;
    reinit_request = 0;
    term_startup_modules(groups);
    init_startup_modules(groups);
    pumpLoadingScreen();
  }
  static void pumpLoadingScreen()
  {
    for (int pass = 0; current_scene == &level_restarter && pass < 100000; pass++)
    {
      current_scene->act();
      if (current_scene != &level_restarter)
        break;
      driver_lock();
      ASSERT_TRUE(beginscene());
      current_scene->draw();
      ASSERT_TRUE(endscene());
      driver_unlock();
    }
  }
};

TEST_F(LevelRestart, StartLoadsFromTheSettingsAndRestartsLoadTheLastRequest)
{
  bringUpGame();
  TestLevelSpec first, second;
  second.name = "other";
  ASSERT_TRUE(write_test_level(folder.dir, first));
  ASSERT_TRUE(write_test_level(folder.dir, second));
  const char *starter = "::level <- current_level_name; ::started <- 0; function onStart() { ::started++ }";
  ASSERT_TRUE(put_restart_file("scripts/levels/testlevel.nut", starter));
  ASSERT_TRUE(put_restart_file("scripts/levels/other.nut", starter));
  ASSERT_TRUE(put_restart_file("scripts/levels/intro.nut", "::level <- \"intro:\" + current_level_name"));
  restart_settings.reset();
  restart_settings.addBlock("game_start")->setStr("scene", "TestLevel");
  settings_block_getter = restart_settings_getter;

  load_res_packs_list(); // the game registers its packs before the start-up pass
  start_game();
  EXPECT_EQ(currentGameScene, nullptr) << "the first load waits for the start-up pass";
  init_startup_modules(STARTUP_ALL_GROUPS);
  EXPECT_EQ(current_scene, &level_restarter) << "the loading screen";
  pumpLoadingScreen();
  ASSERT_NE(currentGameScene, nullptr);
  EXPECT_STREQ(current_scene_path.str(), "levels/testlevel.bin");
  EXPECT_EQ(rootString("::level"), "testlevel");
  EXPECT_EQ(rootString("::started.tostring()"), "1") << "the level's onStart ran";
  EXPECT_EQ(current_scene, &game_main_scene);

  scene_mul_color = Color4(0.5f, 0.5f, 0.5f, 1.f);
  game_over = true;
  SquirrelVM::runScript(SquirrelVM::compileBuffer("::leftover <- 1", "l"));
  testing::internal::CaptureStdout();
  restart_with_scene("levels/TestLevel.bin", nullptr);
  restart_with_scene("levels/Other.bin", nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nrestarting to load scene: levels/testlevel.bin");
  mainLoopTakesTheRequest();
  EXPECT_EQ(rootString("::level"), "other") << "only the last request loads";
  EXPECT_EQ(rootString("(\"leftover\" in getroottable()).tostring()"), "false") << "a new script machine";
  EXPECT_EQ(scene_mul_color.r, 1.f) << "the load makes the multiply colour white";
  EXPECT_FALSE(game_over);

  testing::internal::CaptureStdout();
  restart_with_scene(nullptr, "Intro");
  testing::internal::GetCapturedStdout();
  mainLoopTakesTheRequest();
  EXPECT_EQ(rootString("::level"), "intro:intro");
  EXPECT_STREQ(get_scene_name().str(), "intro");
  EXPECT_STREQ(current_scene_path.str(), "levels/other.bin");
}

// A level's lights go with it: a script that adds a light of priority 0 and then four of priority
// 200 gets a handle for the first one on every load, restarts included (the old level's lights
// would fill the table and outrank it).
TEST_F(LevelRestart, TheLevelsLightsGoWithEveryRestart)
{
  bringUpGame();
  TestLevelSpec spec;
  ASSERT_TRUE(write_test_level(folder.dir, spec));
  ASSERT_TRUE(put_restart_file("scripts/levels/testlevel.nut",
    "::low <- add_dyn_light(0, Point3(0, 1, 0), Color3(1, 1, 1))\n"
    "for (local i = 0; i < 4; i++) add_dyn_light(200, Point3(i, 1, 0), Color3(1, 0.5, 0.5))\n"));
  restart_settings.reset();
  restart_settings.addBlock("game_start")->setStr("scene", "testlevel");
  settings_block_getter = restart_settings_getter;
  load_res_packs_list(); // the game registers its packs before the start-up pass
  start_game();
  init_startup_modules(STARTUP_ALL_GROUPS);
  pumpLoadingScreen();
  ASSERT_EQ(current_scene, &game_main_scene);
  EXPECT_NE(rootString("::low.tostring()"), "-1") << "the first load";
  EXPECT_EQ(dyn_lights.used, 4);
  for (int restart = 0; restart < 2; restart++)
  {
    testing::internal::CaptureStdout();
    SquirrelVM::runScript(SquirrelVM::compileBuffer("restart_game()", "r"));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(dyn_lights.used, 0) << "the restart request clears the table";
    mainLoopTakesTheRequest();
    EXPECT_NE(rootString("::low.tostring()"), "-1") << "after restart " << restart;
    EXPECT_EQ(dyn_lights.used, 4);
  }
}

} // namespace

// A fatal error on the loading thread whose shutdown stops the restarter: the stop does not wait
// for the load it is called from, so the report comes and the process ends.
TEST_F(LevelRestart, AFatalErrorOfTheLoadEndsTheProcessThroughTheRestartersStop)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bringUpGame();
  TestLevelSpec spec;
  ASSERT_TRUE(write_test_level(folder.dir, spec));
  ASSERT_TRUE(put_restart_file("scripts/levels/testlevel.nut", "this is not squirrel {"));
  restart_settings.reset();
  restart_settings.addBlock("game_start")->setStr("scene", "testlevel");
  settings_block_getter = restart_settings_getter;
  EXPECT_EXIT(
    {
      fatal_message_hook = report_to_stderr;
      fatal_shutdown_hook = stop_level_restarter;
      load_res_packs_list(); // the game registers its packs before the start-up pass
  start_game();
      init_startup_modules(STARTUP_ALL_GROUPS);
      pumpLoadingScreen();
    },
    ::testing::ExitedWithCode(1), fatal_report_starts("exception: 1"));
}
