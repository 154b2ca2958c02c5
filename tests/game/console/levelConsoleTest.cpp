/*
 * Tests the level console processor through the ConsoleLevel fixture: its commands answer only
 * while a level is loaded, and the fixture checks the registered command list and what d3d, act,
 * pos, shaderVar, light, load, the cheats, the sound commands, call/runscript and slomo print and
 * change. Most tests call load() first and then drive one line at a time through exec(), which
 * returns the printed text and sets last to whether the line was taken. Other tests build a
 * null-terminated word array and call processCommand with argc not counting the terminator.
 * Several tests put back the globals they change (dyn_lights, reinit_request, current_scene_path,
 * the time speed) so later tests start from the defaults.
 */
#include "consoleLevelFixture.h"
#include <dynLights.h>
#include <fmod/fmod_event.h>
#include <fmod/fmod_test.h>
#include <levelFlow.h>
#include <math/ost_mathBase.h>
#include <shaders/ost_shaderVars.h>
#include <startup/ost_startup.h>

namespace
{
// A camera controller that keeps the transform it is given.
class KeepingCamera final : public ICameraController
{
public:
  // The last transform handed in. It starts as identity plus a translation, so a pos command that
  // rewrites only the translation can be told apart from one that rewrites the rotation too.
  TMatrix tm;
  // Counts setCameraTm calls.
  int sets = 0;
  KeepingCamera()
  {
    tm.identity();
    // Row 3 holds the translation. The values are non-zero so that any position pos writes differs
    // from the starting one.
    tm.m[3][0] = 7, tm.m[3][1] = 8, tm.m[3][2] = 9;
  }
  const char *getName() override { return "keeping"; }
  // Returning true reports the transform as available, so the command reads it before changing it.
  bool getCameraTm(TMatrix &out) override
  {
    out = tm;
    return true;
  }
  void setCameraTm(const TMatrix &m) override
  {
    tm = m;
    sets++;
  }
};

} // namespace

TEST_F(ConsoleLevel, CommandsExistOnlyWhileALevelIsLoaded)
{
  // A line for a listed command is still refused before any level is loaded.
  exec("load levels/other.bin");
  EXPECT_FALSE(last) << "no level: nobody handles it";
  EXPECT_FALSE(console_exec("d3d"));
  EXPECT_FALSE(console_exec("fov 90")) << "nor the debug commands";
  load();
  EXPECT_TRUE(console_exec("d3d"));
  EXPECT_TRUE(console_exec("fov 90"));
  unload_level();
  EXPECT_FALSE(console_exec("d3d"));
  EXPECT_FALSE(console_exec("freeze"));
  load(); // the fixture unloads it again
}

TEST_F(ConsoleLevel, CommandListAndUnhandledCommands)
{
  // Compared in registration order, so adding or reordering a command changes this list. Commands
  // taken while a level is loaded, such as fov, act, pos and shaderVar, are not in it.
  EXPECT_EQ(command_list(level_console_processor),
    (std::vector<std::string>{"debugwalkers", "drawskins", "load", "adrenalin", "slomo", "runscript", "call", "scenedebug",
      "drawfps", "bloom_mul", "ph", "d3d", "mute", "volume", "portalvis"}));
  load();
  // bloom_mul and drawskins are in the list, yet given alone they are refused, just like an empty
  // line and an unknown word.
  for (const char *line : {"bloom_mul", "drawskins", "", "no_such_command"})
  {
    exec(line);
    EXPECT_FALSE(last) << line;
  }
  // argc 0: only the terminating nullptr.
  const char *none[] = {nullptr};
  EXPECT_FALSE(level_console_processor.processCommand(none, 0)) << "an empty word list";
  const char *help[] = {"d3d", nullptr};
  // printHelp reports false even for a listed command.
  EXPECT_FALSE(level_console_processor.printHelp(help, 1));
}

TEST_F(ConsoleLevel, D3dPrintsTheElevenSwitches)
{
  load();
  // By default shadows and lights are off and the other nine switches are on.
  EXPECT_EQ(exec("d3d"), "\nworld 1\nphys 1\nenvi 1\nfx 1\ncache 1\nshadows 0\nblood 1\ndecals 1\nflares 1\nlights 0\nwater 1\n");
  EXPECT_TRUE(last);
  // A value of 0 turns a switch off. With no value (lights) or with any non-zero value (shadows 7)
  // the switch ends up at 1 from 0.
  exec("d3d envi 0");
  exec("d3d lights");
  exec("d3d shadows 7");
  EXPECT_EQ(exec("d3d"), "\nworld 1\nphys 1\nenvi 0\nfx 1\ncache 1\nshadows 1\nblood 1\ndecals 1\nflares 1\nlights 1\nwater 1\n");
  // all: ten switches to the value, blood toggled
  exec("d3d all 0");
  EXPECT_EQ(exec("d3d"), "\nworld 0\nphys 0\nenvi 0\nfx 0\ncache 0\nshadows 0\nblood 0\ndecals 0\nflares 0\nlights 0\nwater 0\n");
  // bloodEnabled follows the blood switch.
  EXPECT_FALSE(bloodEnabled) << "the switch hits and bullet effects read";
  exec("d3d all");
  EXPECT_EQ(exec("d3d"), "\nworld 1\nphys 1\nenvi 1\nfx 1\ncache 1\nshadows 1\nblood 1\ndecals 1\nflares 1\nlights 1\nwater 1\n");
  // An unknown switch prints nothing, yet the line still counts as handled.
  EXPECT_EQ(exec("d3d no_such 0"), "");
  EXPECT_TRUE(last) << "an unknown switch is still the command's";
}

TEST_F(ConsoleLevel, D3dCachePassesInstancingOn)
{
  load();
  exec("d3d cache 0");
  EXPECT_FALSE(d3d_switches.cache);
  // With the cache switch off, enabling instancing reports false. Turning cache back on lets it
  // succeed.
  EXPECT_FALSE(set_instancing_enabled(true)) << "instancing was switched off";
  exec("d3d cache");
  EXPECT_TRUE(d3d_switches.cache);
  EXPECT_TRUE(set_instancing_enabled(true));
}

TEST_F(ConsoleLevel, D3dWorldRemovesStaticScenesAndBringsThemBack)
{
  load();
  // Counts the draw calls made by one static scene pass inside a begin/end scene pair.
  auto staticDraws = [] {
    EXPECT_TRUE(beginscene());
    int before = counter->draws;
    game_main_scene.staticScenePass();
    int n = counter->draws - before;
    EXPECT_TRUE(endscene());
    return n;
  };
  int on = staticDraws();
  // Asserted positive so that the zero below shows the scenes were removed, not that the scene was
  // empty.
  ASSERT_GT(on, 0);
  exec("d3d world 0");
  EXPECT_FALSE(d3d_switches.world);
  EXPECT_EQ(staticDraws(), 0);
  exec("d3d world");
  EXPECT_TRUE(d3d_switches.world);
  // The same count after switching back on: every static scene returns.
  EXPECT_EQ(staticDraws(), on);
}

TEST_F(ConsoleLevel, ActAllStopsAndRestartsTheAct)
{
  load();
  // act lists nine switches, all on by default.
  EXPECT_EQ(exec("act"), "\nph 1\nlights 1\nfx 1\ngameAct 1\ngameBr 1\nwind 1\nsound 1\nvis 1\npostFx 1\n");
  exec("act all 0");
  EXPECT_EQ(exec("act"), "\nph 0\nlights 0\nfx 0\ngameAct 0\ngameBr 0\nwind 0\nsound 0\nvis 0\npostFx 0\n");
  // the game act stands: game time does not advance
  int t = game_time_ms;
  // With gameAct off, a game act leaves game_time_ms where it was.
  game_main_scene.gameAct();
  EXPECT_EQ(game_time_ms, t);
  exec("act all 1");
  EXPECT_EQ(exec("act"), "\nph 1\nlights 1\nfx 1\ngameAct 1\ngameBr 1\nwind 1\nsound 1\nvis 1\npostFx 1\n");
  game_main_scene.gameAct();
  EXPECT_GT(game_time_ms, t) << "and runs again";
  // Starting from 1, act ph 1 gives 0: the value is ignored for ph.
  exec("act ph 1");
  EXPECT_FALSE(act_switches.ph) << "ph toggles whatever the value";
  // The ph command with an argument flips ph back.
  exec("ph p");
  EXPECT_TRUE(act_switches.ph);
  // wind 0 sets off. vis with no value goes from on to off.
  exec("act wind 0");
  exec("act vis");
  EXPECT_FALSE(act_switches.wind);
  EXPECT_FALSE(act_switches.vis);
  // act all with no value turns every switch on, ph included.
  exec("act all");
  EXPECT_TRUE(act_switches.wind && act_switches.vis && act_switches.ph);
}

TEST_F(ConsoleLevel, PosPlacesTheControllersCamera)
{
  load();
  KeepingCamera cam;
  // pos writes through the current controller. Passing nullptr later removes it, and pos then only
  // prints.
  switch_camera_controller(&cam);
  // Two numbers are x and z with y set to 0. Three numbers are x y z. One or four numbers print
  // Invalid arguments and keep the previous position (4,5,6). The cases run in order, so each one
  // starts from the one before.
  struct Case
  {
    const char *line;
    Point3 pos;
    const char *out;
  } cases[] = {
    {"pos 1 2", Point3(1, 0, 2), ""},
    {"pos 4 5 6", Point3(4, 5, 6), ""},
    {"pos 1", Point3(4, 5, 6), "\nInvalid arguments\n"},
    {"pos 1 2 3 4", Point3(4, 5, 6), "\nInvalid arguments\n"},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(exec(c.line), c.out) << c.line;
    EXPECT_TRUE(last);
    Point3 p = cam.tm.getcol(3);
    EXPECT_EQ(p.x, c.pos.x) << c.line;
    EXPECT_EQ(p.y, c.pos.y) << c.line;
    EXPECT_EQ(p.z, c.pos.z) << c.line;
  }
  EXPECT_EQ(cam.tm.getcol(0).x, 1.f) << "the rotation stays";
  switch_camera_controller(nullptr);
  main_camera_pos = Point3(1.5f, -2, 3.126f);
  // Without a controller, pos prints main_camera_pos with two decimals: 3.126 prints as 3.13.
  EXPECT_EQ(exec("pos"), "\n1.50, -2.00, 3.13\n");
  EXPECT_EQ(exec("pos 1 2"), "") << "without a controller nothing moves";
  EXPECT_TRUE(last);
}

TEST_F(ConsoleLevel, ShaderVarSetsByTheValuesForm)
{
  load();
  // One global each of the int, real and colour kinds.
  int intVar = find_shader_var_id("lightmap_type"), realVar = find_shader_var_id("sky_scale"),
      colorVar = find_shader_var_id("bonus_color");
  ASSERT_GE(intVar, 0);
  ASSERT_GE(realVar, 0);
  ASSERT_GE(colorVar, 0);
  int i = -1;
  float f = -1, c[4] = {};
  // The form of the value picks the setter: no decimal point means int, a point means real, four
  // numbers mean colour.
  exec("shaderVar lightmap_type 3");
  ASSERT_TRUE(get_global_shader_int(intVar, i));
  EXPECT_EQ(i, 3);
  exec("shaderVar sky_scale 3.0");
  ASSERT_TRUE(get_global_shader_real(realVar, f));
  EXPECT_EQ(f, 3.f);
  exec("shaderVar sky_scale 2.5");
  get_global_shader_real(realVar, f);
  EXPECT_EQ(f, 2.5f);
  // A form that does not match the variable's kind is dropped without a message.
  exec("shaderVar sky_scale 4");
  get_global_shader_real(realVar, f);
  EXPECT_EQ(f, 2.5f) << "a whole number without a point is an int: the real global is left alone";
  exec("shaderVar lightmap_type 1.0");
  get_global_shader_int(intVar, i);
  EXPECT_EQ(i, 3) << "with a point it is a real";
  exec("shaderVar bonus_color 1 0 0 1");
  ASSERT_TRUE(get_global_shader_color4(colorVar, c));
  EXPECT_EQ(c[0], 1.f);
  EXPECT_EQ(c[1], 0.f);
  EXPECT_EQ(c[2], 0.f);
  EXPECT_EQ(c[3], 1.f);
  // An unknown name and a missing value each print a message, yet the line is still handled.
  EXPECT_EQ(exec("shaderVar no_such_var 1"), "\n shaderVar <no_such_var> is undefined");
  EXPECT_EQ(exec("shaderVar sky_scale"), "\nusage: shaderVar <var_name> <var_value>");
  EXPECT_TRUE(last);
}

TEST_F(ConsoleLevel, LightTakesItsColourFromThreeRandomDraws)
{
  load();
  dyn_lights = DynLights();
  main_camera_pos = Point3(2, 3, 4);
  // The global random state and the local x start from the same seed, so the local loop replays
  // the three draws the command makes.
  global_rnd_state = 12345;
  uint32_t x = 12345;
  float ch[3];
  for (float &v : ch)
  {
    // The same linear congruential step. Each channel is 1 plus 15 bits over 32768, so it lies in
    // [1, 2). For example, bits 16384 give 1.5.
    x = x * 1103515245u + 12345u;
    v = 1.f + float((x >> 16) & 0x7FFF) / 32768.f;
  }
  // After the reset the first light gets id 1. The priority comes from the argument and the
  // position from main_camera_pos.
  EXPECT_EQ(exec("light 2"), "\nid=1");
  const OmniLight &l = dyn_lights.lights[0];
  // The draws fill blue first, then green, then red.
  EXPECT_EQ(l.color.b, ch[0]) << "blue first";
  EXPECT_EQ(l.color.g, ch[1]);
  EXPECT_EQ(l.color.r, ch[2]);
  EXPECT_EQ(l.priority, 2);
  EXPECT_EQ(l.pos.x, 2.f);
  EXPECT_EQ(l.pos.z, 4.f);
  EXPECT_EQ(exec("light"), "\nid=2");
  EXPECT_EQ(dyn_lights.lights[1].priority, 1) << "priority 1 by default";
  // Cleared so that later tests do not see these lights.
  dyn_lights = DynLights();
}

TEST_F(ConsoleLevel, LoadRequestsTheLevelRestart)
{
  load();
  String path = current_scene_path;
  // With no path, load prints the usage and is still handled.
  EXPECT_EQ(exec("load"), "\nusage: load <scene.cfg>");
  EXPECT_TRUE(last);
  // Cleared so the check below sees only what load sets.
  reinit_request = 0;
  // Both the path and the script name are lower-cased before they are stored and printed.
  EXPECT_EQ(exec("load Levels/Other.BIN MyScript"), "\nrestarting to load scene: levels/other.bin");
  EXPECT_STREQ(current_scene_path.str(), "levels/other.bin");
  EXPECT_STREQ(level_script_name.str(), "myscript");
  EXPECT_EQ(reinit_request, REINIT_PENDING | LEVEL_RESTART_GROUP);
  // A load without a script name clears the previous one.
  exec("load levels/third.bin");
  EXPECT_STREQ(level_script_name.str(), "") << "no script name: none";
  // Undo the restart request and the path so the fixture's unload does not act on them.
  reinit_request = 0;
  current_scene_path = path;
}

TEST_F(ConsoleLevel, CheatsAndDebugToggles)
{
  load();
  // adrenalin with no argument toggles. "on" sets it and "no" clears it. Command names match
  // without regard to case ("HyperPower"). The cases depend on the state the previous case left.
  struct Case
  {
    const char *line, *out;
    bool adrenalin, hyperpower;
  } cases[] = {
    {"adrenalin", "\nInvulnerability is on\n", true, false},
    {"adrenalin", "\nInvulnerability is off\n", false, false},
    {"adrenalin on", "\nInvulnerability is on\n", true, false},
    {"adrenalin no", "\nInvulnerability is off\n", false, false},
    {"hyperpower 1", "\nHyper power mode is on\n", false, true},
    {"HyperPower", "\nHyper power mode is off\n", false, false},
  };
  for (const Case &c : cases)
  {
    EXPECT_EQ(exec(c.line), c.out) << c.line;
    EXPECT_EQ(character_cheats.adrenalin, c.adrenalin) << c.line;
    EXPECT_EQ(character_cheats.hyperpower, c.hyperpower) << c.line;
  }
  // With no argument, draw_occluders goes from false to true and update_portals from true to
  // false. "off" and "yes" set the value.
  EXPECT_EQ(exec("draw_occluders"), "\ndraw_occluders: true");
  EXPECT_EQ(exec("draw_occluders off"), "\ndraw_occluders: false");
  EXPECT_EQ(exec("update_portals"), "\nUpdate_portals: false");
  EXPECT_EQ(exec("update_portals yes"), "\nUpdate_portals: true");
  // debugwalkers with no argument sets the current scene's flag and "0" clears it. scenedebug and
  // drawfps on set their globals.
  exec("debugwalkers");
  EXPECT_TRUE(currentGameScene->debugWalkers);
  exec("debugwalkers 0");
  EXPECT_FALSE(currentGameScene->debugWalkers);
  exec("scenedebug");
  EXPECT_TRUE(game_scene_debug);
  exec("drawfps on");
  EXPECT_TRUE(show_fps);
}

TEST_F(ConsoleLevel, SoundCommandsWithoutTheEventSystem)
{
  load();
  // Precondition: no event system. Both commands then print the message without a leading newline
  // and still count as handled.
  ASSERT_EQ(fmod_event_system, nullptr);
  EXPECT_EQ(exec("mute"), "fmod_eventsys == NULL");
  EXPECT_TRUE(last);
  EXPECT_EQ(exec("volume 0.5"), "fmod_eventsys == NULL");
}

TEST_F(ConsoleLevel, CallRunsSquirrelAndPrintsItsError)
{
  load();
  // The words after call run as one Squirrel statement, which stores 42 in the root table's
  // console_probe slot.
  exec("call ::console_probe <- 6 * 7");
  SquirrelRef v = SquirrelVM::getRootTable().getValue("console_probe");
  EXPECT_EQ(v.toInt(), 42);
  // A script that fails to compile is still handled. The error text is printed, ending in a
  // newline.
  std::string out = exec("call this is not squirrel");
  EXPECT_TRUE(last);
  EXPECT_FALSE(out.empty()) << "the error text";
  EXPECT_EQ(out.back(), '\n');
  // runscript reads the file from the current folder and runs it, replacing 42 with 5.
  writeFileText("probe.nut", "::console_probe <- 5;");
  exec("runscript probe.nut");
  EXPECT_EQ(SquirrelVM::getRootTable().getValue("console_probe").toInt(), 5);
}

TEST_F(ConsoleLevel, MuteAndVolumeOfTheMasterCategory)
{
  fmod_test_hold_device(true);
  FMOD::EventSystem *es = nullptr;
  ASSERT_EQ(FMOD::EventSystem_Create(&es), FMOD_OK);
  ASSERT_EQ(es->init(32, 0, nullptr), FMOD_OK);
  // The commands read this global. It is cleared before release so no command sees a freed system.
  fmod_event_system = es;
  FMOD::EventCategory *master = nullptr;
  ASSERT_EQ(es->getCategory("master", &master), FMOD_OK);
  // Clears the output, appends the nullptr terminator with argc not counting it, and returns what
  // the command printed.
  auto run = [this](std::vector<const char *> words) {
    console.out.clear();
    int argc = int(words.size());
    words.push_back(nullptr);
    EXPECT_TRUE(level_console_processor.processCommand(words.data(), argc));
    return console.out;
  };
  bool muted = true;
  // mute flips the master category and prints the new state without a leading newline. MUTE flips
  // it back, so case does not matter.
  EXPECT_EQ(run({"mute"}), "mute 1");
  master->getMute(&muted);
  EXPECT_TRUE(muted);
  EXPECT_EQ(run({"MUTE"}), "mute 0");
  master->getMute(&muted);
  EXPECT_FALSE(muted);
  // With a value, volume sets the master volume silently. Without one it prints the volume with
  // six decimals.
  EXPECT_EQ(run({"volume", "0.25"}), "");
  EXPECT_EQ(run({"volume"}), "Volume = 0.250000\n");
  fmod_event_system = nullptr;
  es->release();
  fmod_test_hold_device(false);
}

TEST_F(ConsoleLevel, SlomoSetsTheTargetTimeSpeed)
{
  auto run = [](std::vector<const char *> words) {
    int argc = int(words.size());
    words.push_back(nullptr);
    EXPECT_TRUE(level_console_processor.processCommand(words.data(), argc));
  };
  // Starts from speed 1 with no blend running.
  reset_time_speed();
  // Target speed 0.25 with a 0.1 s blend. Twenty steps of 0.01 s are 0.2 s, well past the blend.
  run({"slomo", "0.25", "0.1"});
  for (int i = 0; i < 20; i++)
    update_time_speed(0.01f);
  EXPECT_NEAR(get_time_speed(), 0.25f, 1e-5f);
  // With no arguments, slomo returns to 1. After 10 steps (0.1 s) the speed is part of the way
  // there, and after 20 more it has arrived.
  run({"slomo"});
  for (int i = 0; i < 10; i++)
    update_time_speed(0.01f);
  EXPECT_GT(get_time_speed(), 0.25f) << "on its way back to 1 over 0.2 s";
  EXPECT_LT(get_time_speed(), 1.f);
  for (int i = 0; i < 20; i++)
    update_time_speed(0.01f);
  EXPECT_NEAR(get_time_speed(), 1.f, 1e-5f);
  reset_time_speed();
}

TEST_F(ConsoleLevel, SlomoRefusesSpeedsAndBlendsThatAreNoTime)
{
  // What "slomo <args>" prints, after "slomo 0.5 0".
  auto slomo = [this](const char *a, const char *b) {
    // Speed 0.5 with blend 0 takes effect at once, so a refused line can be seen leaving exactly
    // 0.5.
    const char *start[] = {"slomo", "0.5", "0", nullptr};
    EXPECT_TRUE(level_console_processor.processCommand(start, 3));
    const char *words[] = {"slomo", a, b, nullptr};
    console.out.clear();
    // argc is 3 when a blend is given, otherwise 2.
    EXPECT_TRUE(level_console_processor.processCommand(words, b ? 3 : 2));
    // Five steps of 0.1 s give 0.5 s for any blend to finish.
    for (int i = 0; i < 5; i++)
      update_time_speed(0.1f);
    return console.out;
  };
  // Refused: a NaN or infinite speed, speeds above 100 (1e30, 100.5) or below 0, and a NaN,
  // infinite or 1e39 blend. Each prints the usage and keeps 0.5.
  const char *refused[][2] = {{"nan", nullptr}, {"inf", nullptr}, {"-inf", nullptr}, {"1e30", nullptr},
    {"100.5", nullptr}, {"-0.5", nullptr}, {"0.5", "nan"}, {"0.5", "inf"}, {"0.5", "-inf"}, {"0.5", "1e39"}};
  for (auto &c : refused)
  {
    reset_time_speed();
    EXPECT_EQ(slomo(c[0], c[1]), "\nusage: slomo [speed 0..100 [blend seconds]]") << c[0] << " " << (c[1] ? c[1] : "");
    EXPECT_EQ(get_time_speed(), 0.5f) << c[0] << " " << (c[1] ? c[1] : "");
  }
  const struct
  {
    const char *speed, *blend;
    float want;
  } taken[] = {{"0", nullptr, 0.f}, {"100", nullptr, 100.f}, {"2", "-1", 2.f}, {"3", "1e30", 0.5f}, {"x", nullptr, 0.f}};
  for (const auto &c : taken)
  {
    reset_time_speed();
    EXPECT_EQ(slomo(c.speed, c.blend), "") << c.speed;
    EXPECT_NEAR(get_time_speed(), c.want, 1e-3f) << c.speed;
  }
  reset_time_speed();
}
