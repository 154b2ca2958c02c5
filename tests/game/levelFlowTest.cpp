// Level flow: restart requests, level names and script paths, the level-wide script state.
#include <levelFlow.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <startup/ost_startup.h>
#include <gtest/gtest.h>
#include <math.h>
#include <squirrel.h>
#include <string>

namespace
{
// Fixture for the level-flow globals; tests that use runText or rootFloat must call openMachine
// first, since only openMachine creates the Squirrel VM.
class LevelFlow : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // reinit_request is a bitmask that restarts OR into, and the tests compare it exactly, so each
    // test starts from zero with an empty path and script name.
    reinit_request = 0;
    current_scene_path = "";
    level_script_name = "";
  }
  void TearDown() override
  {
    reinit_request = 0;
    // Only tests that called openMachine have a VM, so shutdown runs only when one exists.
    if (SquirrelVM::getVMPtr())
      SquirrelVM::shutdown();
  }
  static void openMachine()
  {
    SquirrelVM::init();
    register_sq_math();
    register_level_root_functions();
  }
  // Runs the text; the error's text, or "" when it ran.
  static std::string runText(const char *text)
  {
    // The stack top is saved and restored at the end, so repeated calls leave nothing behind from
    // the compiled closure, the root table or the error value.
    HSQUIRRELVM v = SquirrelVM::getVMPtr();
    SQInteger top = sq_gettop(v);
    std::string err;
    // A compile failure gives "compile"; a runtime failure gives the VM's last error as text, or
    // "error" when that value is not a string.
    if (SQ_FAILED(sq_compilebuffer(v, text, SQInteger(strlen(text)), "t", SQFalse)))
      err = "compile";
    else
    {
      sq_pushroottable(v);
      // One parameter: the root table pushed just before, used as the closure's this.
      if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)))
      {
        sq_getlasterror(v);
        const SQChar *s = nullptr;
        err = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) && s ? s : "error";
      }
    }
    sq_settop(v, top);
    return err;
  }
  static float rootFloat(const char *expr)
  {
    // Prefixing "return " turns an expression into a script whose result can be read as a float.
    SquirrelRef r = SquirrelVM::runScript(SquirrelVM::compileBuffer((std::string("return ") + expr).c_str(), "e"));
    return r.toFloat();
  }
};

// Within one frame only the first request prints. Later requests still replace the path and script
// name, and both are stored lowercased ("Third.bin" becomes "third.bin").
TEST_F(LevelFlow, TwoRequestsInOneFrameMergeAndPrintOnce)
{
  current_scene_path = "levels/first.bin";
  testing::internal::CaptureStdout();
  restart_with_scene("levels/Second.BIN", nullptr);
  restart_with_scene("levels/Third.bin", "Intro");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "\nrestarting to load scene: levels/second.bin");
  EXPECT_EQ(reinit_request, REINIT_PENDING | LEVEL_RESTART_GROUP);
  EXPECT_STREQ(current_scene_path.str(), "levels/third.bin") << "the last request wins";
  EXPECT_STREQ(level_script_name.str(), "intro");
}

TEST_F(LevelFlow, APendingRequestOfAnotherGroupStillPrints)
{
  // Bit 0x20 stands for another group. Because LEVEL_RESTART_GROUP is not set yet, the restart
  // still prints, and its bit is ORed next to the existing ones.
  reinit_request = REINIT_PENDING | 0x20;
  current_scene_path = "levels/a.bin";
  testing::internal::CaptureStdout();
  restart_with_scene(nullptr, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nrestarting to load scene: levels/a.bin");
  EXPECT_EQ(reinit_request, REINIT_PENDING | 0x20 | LEVEL_RESTART_GROUP);
}

TEST_F(LevelFlow, RestartKeepsThePathAndClearsLights)
{
  // The counter is static so that a lambda with no captures can increment it.
  static int cleared;
  cleared = 0;
  level_restart_clear_lights = [] { cleared++; };
  current_scene_path = "levels/keep.bin";
  level_script_name = "old";
  testing::internal::CaptureStdout();
  restart_with_scene("", nullptr);
  testing::internal::GetCapturedStdout();
  // The hook is cleared before the checks so that no later test calls this lambda.
  level_restart_clear_lights = nullptr;
  EXPECT_STREQ(current_scene_path.str(), "levels/keep.bin") << "an empty path keeps the current one";
  EXPECT_STREQ(level_script_name.str(), "") << "a restart always sets the script name";
  EXPECT_EQ(cleared, 1);
}

TEST_F(LevelFlow, RestartGameReloadsTheSameLevelAndScript)
{
  current_scene_path = "levels/temple_w.bin";
  level_script_name = "intro";
  testing::internal::CaptureStdout();
  restart_game();
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(current_scene_path.str(), "levels/temple_w.bin");
  EXPECT_STREQ(level_script_name.str(), "intro");
  EXPECT_TRUE(reinit_request & LEVEL_RESTART_GROUP);
}

TEST_F(LevelFlow, NamesAndScriptPaths)
{
  // Each case gives a scene path and script name, then the expected script path, scene name and
  // base name. Backslash paths fall back to scripts/levels, and a path shorter than ".bin" yields
  // an empty base.
  struct
  {
    const char *path, *script, *scriptPath, *name, *base;
  } cases[] = {
    {"levels/Temple_W.bin", nullptr, "scripts/levels/temple_w.nut", "temple_w", "temple_w"},
    {"levels/temple_w.bin", "intro", "scripts/levels/intro.nut", "intro", "intro"},
    {"C:/maps/test.bin", nullptr, "c:/maps/test.nut", "test", "test"},
    {"/maps/Test.bin", nullptr, "/maps/test.nut", "test", "test"},
    {"levels\\deep\\cave.bin", nullptr, "scripts/levels/cave.nut", "cave", "cave"},
    {"x.b", nullptr, "scripts/levels/.nut", "x", ""}, // shorter than ".bin": no base name
  };
  for (const auto &c : cases)
  {
    testing::internal::CaptureStdout();
    restart_with_scene(c.path, c.script);
    testing::internal::GetCapturedStdout();
    // Clearing the request makes each case behave as the first request of a frame.
    reinit_request = 0;
    String p;
    get_level_script_path(current_scene_path.str(), p);
    EXPECT_STREQ(p.str(), c.scriptPath) << c.path;
    EXPECT_STREQ(get_scene_name().str(), c.name) << c.path;
    EXPECT_STREQ(get_level_script_base_name().str(), c.base) << c.path;
  }
}

TEST_F(LevelFlow, LongPathsAreNotCut)
{
  // With a 400-character directory and a 300-character name, the scene name and script path must
  // come back whole, with no fixed-size truncation.
  std::string dir(400, 'd');
  current_scene_path = String(("levels/" + dir + "/" + std::string(300, 'n') + ".bin").c_str());
  EXPECT_EQ(std::string(get_scene_name().str()), std::string(300, 'n'));
  String p;
  get_level_script_path(current_scene_path.str(), p);
  EXPECT_EQ(std::string(p.str()), "scripts/levels/" + std::string(300, 'n') + ".nut");
}

TEST_F(LevelFlow, BackgroundColourPacking)
{
  // The packed layout is ARGB. Each channel is scaled by 256 and clamped to 0..255: 0.75 gives
  // 0xC0 (192, where 255 would give 191), 2.0 and 0.999 give 0xFF, -1 gives 0, and NaN gives 0.
  struct
  {
    Color4 c;
    uint32_t packed;
  } cases[] = {
    {Color4(1.f, 0.5f, 0.f, 1.f), 0xFFFF8000u},
    {Color4(2.f, -1.f, 0.999f, 0.f), 0x00FF00FFu},
    {Color4(0.25f, 0.75f, 1.f / 256.f, 0.5f), 0x8040C001u},
    {Color4(NAN, NAN, NAN, NAN), 0u},
  };
  for (const auto &c : cases)
    EXPECT_EQ(pack_background_color(c.c), c.packed) << std::hex << c.packed;
  // Unpacking divides by 255, so a channel of 0.5 packs to 128 and comes back as 128/255, not 0.5.
  Color4 u = unpack_background_color(0xFFFF8000u);
  EXPECT_FLOAT_EQ(u.r, 1.f);
  EXPECT_FLOAT_EQ(u.g, 128.f / 255.f);
  EXPECT_FLOAT_EQ(u.b, 0.f);
  EXPECT_FLOAT_EQ(u.a, 1.f);
}

// Script setters write the C++ globals directly. get_scene_mul_color returns a copy, and
// level_flow_reset_for_load restores a white multiplier and turns the depth pre-pass back on.
TEST_F(LevelFlow, ScriptSetsTheLevelWideState)
{
  openMachine();
  single_color_background = single_color_background_clear = false;
  ASSERT_EQ(runText("set_single_color_background_color(Color4(1.0, 0.5, 0.0, 1.0))"), "");
  EXPECT_EQ(single_color_background_color, 0xFFFF8000u);
  EXPECT_NEAR(rootFloat("get_single_color_background_color().g"), 128.f / 255.f, 1e-6f);
  ASSERT_EQ(runText("set_single_color_background(true, false)"), "");
  EXPECT_TRUE(single_color_background);
  EXPECT_FALSE(single_color_background_clear);
  ASSERT_EQ(runText("setWaitTimeOnGameOver(2.5)"), "");
  EXPECT_FLOAT_EQ(game_over_wait_time, 2.5f);
  game_over = true;
  EXPECT_EQ(runText("if (!is_game_over()) throw \"no\""), "");
  game_over = false;

  ASSERT_EQ(runText("set_scene_mul_color(Color4(0.5, 0.25, 1.0, 1.0))"), "");
  EXPECT_FLOAT_EQ(scene_mul_color.g, 0.25f);
  EXPECT_FLOAT_EQ(rootFloat("get_scene_mul_color().r"), 0.5f);
  // Changing the returned copy must leave scene_mul_color unchanged.
  ASSERT_EQ(runText("local c = get_scene_mul_color(); c.r = 0.0"), "");
  EXPECT_FLOAT_EQ(scene_mul_color.r, 0.5f) << "the result is a copy";
  use_scene_z_pass = false;
  level_flow_reset_for_load();
  EXPECT_FLOAT_EQ(scene_mul_color.r, 1.f) << "a load makes it white";
  EXPECT_FLOAT_EQ(scene_mul_color.g, 1.f);
  EXPECT_TRUE(use_scene_z_pass) << "a load turns the depth pre-pass on";
}

// The bound bools stay linked in both directions: a script write changes the C++ value, and a
// later C++ write is what the script reads.
TEST_F(LevelFlow, BoundBoolsReadAndWriteTheGamesOnes)
{
  openMachine();
  should_capture_scene = false;
  ASSERT_EQ(runText("should_capture_scene = true; use_scene_z_pass = false"), "");
  EXPECT_TRUE(should_capture_scene);
  EXPECT_FALSE(use_scene_z_pass);
  use_scene_z_pass = true;
  EXPECT_EQ(runText("if (!use_scene_z_pass) throw \"stale\""), "");
  should_capture_scene = false;
}

// A call with a wrongly typed argument fails with the VM's argument error and leaves the global
// untouched. The VM stays usable afterwards.
TEST_F(LevelFlow, WrongArgumentTypesFailTheCallOnly)
{
  openMachine();
  single_color_background_color = 0x12345678u;
  const char *calls[] = {
    "set_single_color_background_color(1)",
    "set_scene_mul_color(\"white\")",
    "set_single_color_background(\"yes\", true)",
    "setWaitTimeOnGameOver(\"soon\")",
  };
  for (const char *c : calls)
    EXPECT_EQ(runText(c), "Incorrect function argument") << c;
  EXPECT_EQ(single_color_background_color, 0x12345678u);
  EXPECT_EQ(runText("set_single_color_background_color(Color4(0, 0, 0, 0))"), "") << "the machine goes on";
}

// Calling restart_game from script behaves like the C++ call: it prints the current path and sets
// the restart bits.
TEST_F(LevelFlow, ScriptRestartGameRequestsTheSameLevel)
{
  openMachine();
  current_scene_path = "levels/mine.bin";
  testing::internal::CaptureStdout();
  ASSERT_EQ(runText("restart_game()"), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nrestarting to load scene: levels/mine.bin");
  EXPECT_EQ(reinit_request, REINIT_PENDING | LEVEL_RESTART_GROUP);
}
} // namespace
