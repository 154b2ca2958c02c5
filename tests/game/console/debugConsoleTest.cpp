/*
 * These tests run the debug console's commands through the console level fixture. They cover the
 * command list and input the processor declines, freeze and how it works with the pause phase,
 * field of view, the debug switches with what they print, the post effect colours parsed from
 * bytes, and screenshot requests.
 */
#include "consoleLevelFixture.h"
#include <playerInputCtrl.h>


TEST_F(ConsoleLevel, DebugCommandListAndUnhandled)
{
  EXPECT_EQ(command_list(debug_console_processor), (std::vector<std::string>{"debug_ai", "debug_nav", "postfx_gray_color",
                                    "postfx_saturation", "postfx_contrast", "draw_occluders", "screenshot", "pscreenshot",
                                    "debug_splines"}));
  const char *none[] = {nullptr};
  // With no arguments at all, and with a name the processor does not know, the command is
  // declined.
  EXPECT_FALSE(debug_console_processor.processCommand(none, 0));
  const char *unknown[] = {"bloom_mul", nullptr};
  EXPECT_FALSE(debug_console_processor.processCommand(unknown, 1));
  for (const char *accepted : {"sv", "CL", "draw_occluders"})
  {
    const char *argv[] = {accepted, "x", nullptr};
    EXPECT_TRUE(debug_console_processor.processCommand(argv, 2)) << accepted;
  }
}

TEST_F(ConsoleLevel, FreezeTogglesAndAPausePhaseUnfreezes)
{
  load();
  GameScene *scene = currentGameScene;
  ASSERT_NE(scene, nullptr);
  // Freeze prints nothing and reports success.
  EXPECT_EQ(exec("freeze"), "");
  EXPECT_TRUE(last);
  EXPECT_TRUE(scene->frozen);
  exec("freeze");
  EXPECT_FALSE(scene->frozen);
  // While a pause phase is set, a bare freeze only unfreezes: the scene was already unfrozen and
  // stays that way.
  game_pause_phase = 2;
  exec("freeze");
  EXPECT_FALSE(scene->frozen) << "paused: freeze unfreezes";
  // An argument sets the state outright: "on" and "yes" freeze the scene, "0" unfreezes it.
  exec("freeze on");
  EXPECT_TRUE(scene->frozen) << "an argument sets it";
  exec("freeze");
  EXPECT_FALSE(scene->frozen);
  game_pause_phase = 0;
  exec("freeze yes");
  EXPECT_TRUE(scene->frozen);
  exec("freeze 0");
  EXPECT_FALSE(scene->frozen);
}

TEST_F(ConsoleLevel, FovSetsAndPrintsThePlayersFieldOfView)
{
  load();
  EXPECT_EQ(exec("fov 90"), "\nFoV = 90\n");
  EXPECT_NEAR(get_player_input()->projectionFactor, 1.f, 1e-6f);
  // The command name is matched without regard to case.
  EXPECT_EQ(exec("FOV"), "\nFoV = 90\n") << "without an argument it only prints";
  EXPECT_EQ(exec("fov 60"), "\nFoV = 60\n");
  EXPECT_NEAR(get_player_fov(), 60.f, 1e-3f);
  // The player input the command created is released here, because the fixture's teardown does not
  // release it.
  release_player_input();
}

TEST_F(ConsoleLevel, DebugSwitchesPrintTheirState)
{
  load();
  struct Case
  {
    const char *line, *out;
    bool *sw;
    // The cases run in order against shared state: "debug_mp off" follows the line that turned it
    // on, and ai_enable turns AI off from its default of on.
    bool after;
  } cases[] = {
    {"debug_ai", "\nAI debug is on\n", &ai_debug_enabled, true},
    {"ai_enable", "\nAI is off\n", &ai_enabled, false},
    {"camouflage", "\nInvisibility is on\n", &ai_camouflage_enabled, true},
    {"debug_nav", "\nNavigation debug is on\n", &nav_debug_enabled, true},
    {"debug_pathwalker", "\nPathwalker debug is on\n", &path_walker_debug_enabled, true},
    {"debug_mp", "\nMultiplayer debug is on\n", &multiplayer_debug_enabled, true},
    {"debug_mp off", "\nMultiplayer debug is off\n", &multiplayer_debug_enabled, false},
    {"psh", "", &main_scene_shadows_off, true},
    {"debug_splines", "", &game_splines_debug, true},
    {"watermap 1", "\nargs not specified\n", nullptr, false},
    {"watermap 1 2", "", nullptr, false},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(exec(c.line), c.out) << c.line;
    EXPECT_TRUE(last) << c.line;
    if (c.sw)
    {
      EXPECT_EQ(*c.sw, c.after) << c.line;
    }
  }
}

TEST_F(ConsoleLevel, PostFxTuningTakesColourBytes)
{
  load();
  DebugConsoleProcessor &p = debug_console_processor;
  exec("postfx_contrast 255 128 0 64");
  EXPECT_TRUE(last);
  EXPECT_NEAR(p.contrastColor.r, 1.f, 1e-5f);
  // Each byte is divided by 255: 128 / 255 = 0.50196, and the fourth value, 64, gives the pivot 64
  // / 255 = 0.25098.
  EXPECT_NEAR(p.contrastColor.g, 0.50196f, 1e-5f);
  EXPECT_NEAR(p.contrastColor.b, 0.f, 1e-5f);
  EXPECT_NEAR(p.contrastPivot, 0.25098f, 1e-5f);
  exec("postfx_gray_color 10 20");
  // With two values the command is accepted but the colour keeps its default of 1.
  EXPECT_TRUE(last) << "accepted";
  EXPECT_EQ(p.grayColor.r, 1.f) << "and nothing changes";
  EXPECT_EQ(p.grayColor.g, 1.f);
  EXPECT_EQ(p.grayColor.b, 1.f);
  exec("postfx_gray_color 51 0 255");
  // 51 / 255 = 0.2.
  EXPECT_NEAR(p.grayColor.r, 0.2f, 1e-6f);
  EXPECT_EQ(p.grayColor.b, 1.f);
  exec("postfx_saturation 0 255 0");
  EXPECT_EQ(p.saturationColor.g, 1.f);
  EXPECT_EQ(p.saturationColor.r, 0.f);
  exec("postfx_contrast 1 2 3");
  // With three values the contrast is not applied, so the pivot keeps the earlier 0.25098.
  EXPECT_NEAR(p.contrastPivot, 0.25098f, 1e-5f) << "four values or nothing";
}

TEST_F(ConsoleLevel, PscreenshotWithAFactorOnlySetsTheFactor)
{
  load();
  exec("pscreenshot 4");
  EXPECT_EQ(poster_screenshot_factor, 4);
  // With a numeric argument only the factor changes, and no screenshot is requested.
  EXPECT_FALSE(screenshot_requested(true));
  EXPECT_FALSE(screenshot_requested(false));
  exec("pscreenshot");
  // Plain pscreenshot requests the poster shot (true) and keeps the factor. screenshot requests
  // the normal shot (false).
  EXPECT_TRUE(screenshot_requested(true));
  EXPECT_EQ(poster_screenshot_factor, 4);
  exec("screenshot");
  EXPECT_TRUE(screenshot_requested(false));
  exec("pscreenshot many");
  // An argument that is not a number sets the factor to 0.
  EXPECT_EQ(poster_screenshot_factor, 0) << "not a number: 0";
}
