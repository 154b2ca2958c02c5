// The game-wide script functions: the argument checks of every function, the texts, projection,
// movies through a recording player, rumble, dynamic lights, shader globals, hero control and
// game_pause_phase.
#include "../input/inertJoystick.h"
#include <gameApp/gameApp.h>
#include <gameApp/gameScriptApi.h>
#include <gameGuiLua.h>
#include <gameGuiState.h>
#include <startup/ost_startup.h>
#include <gameWorld/worldScriptTestUtil.h>
#include <dynLights.h>
#include <gameWorld/ost_levelPhysics.h>
#include <physics/ost_physWorld.h>
#include <mainScene.h>
#include <playerInputCtrl.h>
#include <sampleHero.h>
#include <motionBackground.h>
#include <gameWorld/ost_gameCharController.h>
#include <gui/ost_cameraController.h>
#include <gui/ost_shortcuts.h>
#include <sound/ost_soundSystem.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <string>
#include <vector>

namespace
{
// One record per call of the movie player hook; the std::string fields copy the C strings, so the
// record outlives the call that passed them.
struct GsaMovieCall
{
  std::string video, speech, base, lang;
  bool loop, subtitles;
  float volume;
};
// Filled in call order by gsa_record_movie and emptied in SetUp, so an index in a test is the
// position of that play call within the test.
std::vector<GsaMovieCall> gsa_movies;
// Counted by the flush hook that SetUp installs;
// MoviesPreferTheStandardDefinitionAndTheVoiceLanguage expects one flush per movie.
int gsa_flushes = 0;

// Matches the game_movie_player signature, where subs comes before lang, while GsaMovieCall keeps
// lang before loop and subtitles.
void gsa_record_movie(const char *video, const char *speech, const char *base, bool loop, bool subs, const char *lang,
  float volume)
{
  // The braced list follows the field order, not the parameter order: lang goes fourth, then loop
  // and subs.
  gsa_movies.push_back({video, speech, base, lang, loop, subs, volume});
}


// Pad double: button 2 is named "PadX" for get_shortcut_text, and setRumble stores the last pair
// it receives.
class GsaPad final : public InertJoystickDevice
{
public:
  // -1 is never passed by the rumble calls here, so a -1 left in place shows that setRumble never
  // ran on this pad.
  float rumble[2] = {-1, -1};
  const char *getButtonName(int i) override { return i == 2 ? "PadX" : nullptr; }
  void setRumble(float l, float r) override { rumble[0] = l, rumble[1] = r; }
};

// Keyboard double whose raw bit state the tests write directly; only keys 29 and 30 have names,
// which get_shortcut_text joins as "LCtrl+A".
class GsaKeyboard final : public KeyboardDevice
{
public:
  // Zeroed, so no key reads as held until a test sets a bit in bitKeys.
  KeyboardRawState raw = {};
  const char *getName() override { return "gsa keyboard"; }
  const KeyboardRawState &getRawState() override { return raw; }
  void setClient(KeyboardClient *) override {}
  KeyboardClient *getClient() override { return nullptr; }
  int getKeyCount() override { return 256; }
  const char *getKeyName(int k) override { return k == 29 ? "LCtrl" : k == 30 ? "A" : nullptr; }
};

// Keyboard driver with exactly one device at index 0; enabling, acquiring and updating do nothing,
// so the device state changes only when a test writes it.
class GsaKeyboardDriver final : public KeyboardClassDriver
{
public:
  GsaKeyboard device;
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() override { return 1; }
  void updateDevices() override {}
  // Any index other than 0 gives null, which matches the count of 1.
  KeyboardDevice *getDevice(int i) override { return i == 0 ? &device : nullptr; }
  void setClient(KeyboardClient *) override {}
};

using GsaPadDriver = PadArrayDriver<GsaPad, 2>;

// Fixture on top of WorldScriptTest: SetUp points the movie hooks at the recorders and registers
// the game API; TearDown undoes the globals the tests change, so no state carries over between
// tests.
class GameScriptApi : public WorldScriptTest
{
protected:
  // Tests assign string literals to voice_language, so the pointer seen in SetUp is kept and put
  // back in TearDown.
  const char *savedVoice = nullptr;
  void SetUp() override
  {
    WorldScriptTest::SetUp();
    gsa_movies.clear();
    gsa_flushes = 0;
    game_movie_player = gsa_record_movie;
    // A captureless lambda, so it converts to the plain function type of the hook and reaches only
    // the file-scope counter.
    game_movie_flush = [] { gsa_flushes++; };
    savedVoice = voice_language;
    register_game_script_api();
  }
  void TearDown() override
  {
    voice_language = savedVoice;
    game_movie_player = nullptr;
    game_movie_flush = nullptr;
    // Closes any GUI script a test left open and then runs the main-thread actions still queued,
    // so none of them runs during a later test.
    close_gui_script(true);
    run_main_thread_actions();
    game_pause_phase = 0;
    // ProjectionToTheScreen writes this matrix; resetting it to identity gives later tests the
    // same projection as before the first frame.
    main_view_proj_tm.identity();
    WorldScriptTest::TearDown();
  }
};

// Every function with arguments of a wrong kind, and with an argument missing (extra arguments are
// not checked, as for every bound native).
struct GsaBadCall
{
  // Squirrel source passed to err, which returns the error text of the call.
  const char *call;
};
// Each entry passes a value of the wrong kind or leaves out a required argument; every entry is
// expected to fail with the same message.
const GsaBadCall GSA_BAD_CALLS[] = {
  {"set_hero_control(null, true)"},
  {"set_hero_control(1, true)"},
  {"start_gui_script(1)"},
  {"start_gui_script()"},
  {"close_gui_script(\"x\")"},
  {"close_gui_script([])"},
  {"play_movie(1)"},
  {"play_movie(null)"},
  {"play_movie_forced(\"m.ogg\", \"no\")"},
  {"play_movie_forced(\"m.ogg\")"},
  {"play_movie_loop([])"},
  {"spawn_fx(\"fx\", Point3(0, 0, 0), 1)"},
  {"spawn_fx(\"fx\", TMatrix(), \"1\")"},
  {"set_phys_gravity(1)"},
  {"set_phys_gravity()"},
  {"project_to_screen(1)"},
  {"project_to_screen(TMatrix())"},
  {"project_to_screen()"},
  {"project_to_screen(Color3(1, 2, 3))"},
  {"getLocText(1)"},
  {"set_shader_global_int(1, 1)"},
  {"set_shader_global_int(\"v\", \"1\")"},
  {"set_shader_global_real(\"v\", null)"},
  {"set_shader_global_color4(\"v\", Color3(1, 1, 1))"},
  {"set_shader_global_texture(\"v\", 1)"},
  {"add_dyn_light(\"1\", Point3(0, 0, 0), Color3(1, 1, 1))"},
  {"add_dyn_light(1, Color3(1, 1, 1), Point3(0, 0, 0))"},
  {"update_dyn_light_pos(1, Color3(1, 1, 1))"},
  {"update_dyn_light_color(1, Point3(1, 1, 1))"},
  {"update_dyn_light(1, Point3(0, 0, 0))"},
  {"destroy_dyn_light(\"1\")"},
  {"set_rumble(1)"},
  {"set_rumble(1, \"2\")"},
  {"set_rumble_forced(null, 1)"},
  {"game_save_settings_profile(1)"},
  {"game_load_settings_profile(\"blk\")"},
  {"turn_camera_to_dir(1)"},
  {"precache_blk_file(1)"},
  {"get_utf8_char(\"A\")"},
  {"get_utf8_char()"},
  {"get_shortcut_text(1)"},
  {"set_phys_time_step(\"0.01\")"},
  {"ostrel_set_game_act_rate(null)"},
};

// Every bad call must fail before it acts: afterwards there is no movie, flush, GUI script,
// dynamic light or rumble, and the camera controller has not become the player input.
TEST_F(GameScriptApi, WrongArgumentKindsFailAndCallNothing)
{
  // A fresh DynLights sets used back to zero, so any light that a failed add_dyn_light created
  // would show up in the count.
  dyn_lights = DynLights();
  GsaPadDriver pads;
  JoystickClassDriver *saved = joystick_class_driver;
  // With a pad driver installed, a set_rumble that went past its argument checks would reach pad 0
  // and overwrite its -1.
  joystick_class_driver = &pads;
  for (const GsaBadCall &c : GSA_BAD_CALLS)
    EXPECT_EQ(err(c.call), "Incorrect function argument") << c.call;
  // The saved driver goes back before the checks, so a failing EXPECT cannot leave the local
  // driver installed after it is destroyed.
  joystick_class_driver = saved;
  EXPECT_TRUE(gsa_movies.empty());
  EXPECT_EQ(gsa_flushes, 0);
  EXPECT_EQ(game_gui_script_count(), 0);
  EXPECT_FALSE(game_gui_has_state());
  EXPECT_EQ(dyn_lights.used, 0);
  EXPECT_EQ(pads.pads[0].rumble[0], -1.f);
  EXPECT_NE(currentCameraController, (ICameraController *)get_player_input());
}

// set_phys_gravity sets the physics gravity and the world's up vector (tilted off the vertical).
TEST_F(GameScriptApi, SetPhysGravitySetsGravityAndTheWorldUp)
{
  // Gravity (0, 0, -2) gives an up vector of (0, 0, 1), the reverse of gravity scaled to length
  // one; the worldUpTilted flag is set because the vector is not along y.
  EXPECT_EQ(err("set_phys_gravity(Point3(0, 0, -2))"), "");
  EXPECT_EQ(physModule.gravity.z, -2);
  EXPECT_NEAR(worldUp.z, 1, 1e-6f);
  EXPECT_TRUE(worldUpTilted);
  // Gravity straight down y gives up (0, 1, 0) and clears the tilted flag.
  EXPECT_EQ(err("set_phys_gravity(Point3(0, -9.81, 0))"), "");
  EXPECT_NEAR(worldUp.y, 1, 1e-6f);
  EXPECT_FALSE(worldUpTilted);
  EXPECT_NEAR(physModule.gravity.y, -9.81f, 1e-6f);
  // A string fails the argument check, and the gravity from the previous call stays.
  EXPECT_EQ(err("set_phys_gravity(\"down\")"), "Incorrect function argument");
  EXPECT_NEAR(physModule.gravity.y, -9.81f, 1e-6f);
}

// b evaluates a boolean Squirrel expression; each name is looked up with "in" in the root table.
TEST_F(GameScriptApi, EveryFunctionIsInTheRootTable)
{
  for (const char *name :
    {"GameWalkerController", "set_hero_control", "is_hero_control_mode", "set_fly_mode", "start_gui_script",
      "close_gui_script", "play_movie", "play_movie_forced", "play_movie_loop", "spawn_fx", "set_phys_gravity",
      "project_to_screen", "get_scene_name", "getLocText", "isDynamicLightEnabled", "reset_work_time",
      "set_shader_global_int", "set_shader_global_real", "set_shader_global_color4", "set_shader_global_texture",
      "add_dyn_light", "update_dyn_light_pos", "update_dyn_light_color", "update_dyn_light", "destroy_dyn_light",
      "set_rumble", "set_rumble_forced", "game_save_settings_profile", "game_load_settings_profile",
      "turn_camera_to_dir", "precache_blk_file", "getDefaultLang", "getVoiceLang", "get_selected_language",
      "get_utf8_char", "get_shortcut_text", "set_phys_time_step", "ostrel_set_game_act_rate", "create_static_phys_box",
      "MagneticBonuses", "AIScriptBhv", "saveload", "x_get_global_save", "call_gui_lua", "call_gui_lua_safe"})
    EXPECT_TRUE(b(std::string("\"") + name + "\" in getroottable()")) << name;
  EXPECT_EQ(i("ACHIEVEMENT_EASYWALK"), 6) << "the platform-service constants come last";
  EXPECT_EQ(i("game_pause_phase"), 0);
}

// The GUI screen's module stays listed after a close that does not unregister it.
static bool gsa_gui_module_listed()
{
  // Compares pointers with the GUI startup module over the whole startup list.
  for (int i = 0; i < get_startup_module_count(); i++)
    if (get_startup_module(i) == game_gui_startup_module())
      return true;
  return false;
}

TEST_F(GameScriptApi, BoolArgumentsTakeNumbersAndNull)
{
  writeFile("scripts/LuaSys/common.lua", "-- nothing shared\n");
  writeFile("scripts/luasys/gui.lua", "-- the GUI library is not needed here\n");
  // The GUI file calls back into Squirrel's t_mark with 'menu', so each time the script runs,
  // "menu" is appended to ::t_marks.
  writeFile("menu.gui", "call_squirrel('t_mark', false, 'menu')\n");
  run("::t_marks <- \"\"; function t_mark(s) { ::t_marks += s }");
  struct
  {
    const char *flag;
    bool unregisters;
  } flags[] = {{"true", true}, {"1", true}, {"0", false}, {"0.5", true}, {"0.0", false}, {"null", false}, {"false", false}};
  for (auto &f : flags)
  {
    EXPECT_EQ(err("start_gui_script(\"menu.gui\")"), "") << f.flag;
    // Queued main-thread actions run before the script count is checked.
    run_main_thread_actions();
    ASSERT_EQ(game_gui_script_count(), 1) << f.flag;
    EXPECT_STREQ(game_gui_script_name(0), "menu.gui");
    EXPECT_EQ(err(std::string("close_gui_script(") + f.flag + ")"), "") << f.flag;
    EXPECT_EQ(game_gui_script_count(), 0) << f.flag;
    // After a close that does not unregister, the module stays listed into the next loop pass,
    // which starts the same script again.
    EXPECT_EQ(gsa_gui_module_listed(), !f.unregisters) << f.flag;
  }
  // Seven flags, each starting the script once, give seven copies of "menu" and no more.
  EXPECT_EQ(s("::t_marks"), "menumenumenumenumenumenumenu") << "one run per start";
  // Both null and a DataBlock pass the argument check of game_save_settings_profile.
  EXPECT_EQ(err("game_save_settings_profile(null); game_save_settings_profile(DataBlock())"), "");
}

// Code points up to 0xFFFF become one to three UTF-8 bytes, for example 0x20AC gives E2 82 AC;
// 0x10000, -1 and 0 give an empty string.
TEST_F(GameScriptApi, Utf8Characters)
{
  struct
  {
    int code;
    const char *bytes;
  } cases[] = {{65, "A"}, {0x20AC, "\xE2\x82\xAC"}, {127, "\x7F"}, {128, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
    {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"}, {0x10000, ""}, {-1, ""}, {0, ""}};
  for (auto &c : cases)
    EXPECT_EQ(s("get_utf8_char(" + std::to_string(c.code) + ")"), c.bytes) << c.code;
  // 65.7 is cut to 65 before encoding.
  EXPECT_EQ(s("get_utf8_char(65.7)"), "A") << "a float counts as its integer";
}

TEST_F(GameScriptApi, LocalizedTextOfAMissingKeyIsTheKey)
{
  // A key that is not found comes back unchanged; the empty key gives an empty string.
  EXPECT_EQ(s("getLocText(\"menu/no_such_key\")"), "menu/no_such_key");
  EXPECT_EQ(s("getLocText(\"\")"), "");
}

TEST_F(GameScriptApi, ProjectionToTheScreen)
{
  // a perspective-like matrix: w = z
  TMatrix4 &m = main_view_proj_tm;
  m.identity();
  // With row vectors this puts z into w and sets the w row to zero, so (2, 4, 2) gets w = 2 and
  // becomes (1, 2, 1) after the divide, written back into the same Point3.
  m.m[2][3] = 1.f;
  m.m[3][3] = 0.f;
  run("::t_p <- Point3(2, 4, 2);");
  EXPECT_TRUE(b("project_to_screen(t_p)"));
  EXPECT_FLOAT_EQ(f("t_p.x"), 1.f);
  EXPECT_FLOAT_EQ(f("t_p.y"), 2.f);
  EXPECT_FLOAT_EQ(f("t_p.z"), 1.f);
  run("::t_q <- Point3(1, 2, -3);");
  // A z of -3 gives w = -3; the call returns false and leaves the point as it was.
  EXPECT_FALSE(b("project_to_screen(t_q)")) << "behind the camera";
  EXPECT_EQ(f("t_q.x"), 1.f);
  EXPECT_EQ(f("t_q.y"), 2.f);
  EXPECT_EQ(f("t_q.z"), -3.f);
  run("::t_q <- Point3(1, 2, 0);");
  // w = 0 is also rejected before any divide, and the point stays unchanged.
  EXPECT_FALSE(b("project_to_screen(t_q)")) << "w of zero";
  EXPECT_EQ(f("t_q.x"), 1.f);
  EXPECT_FALSE(b("project_to_screen(null)"));
  main_view_proj_tm.identity();
  // With the identity matrix, w is 1 for every point, so every projection succeeds.
  EXPECT_TRUE(b("project_to_screen(Point3(3, 4, 5))")) << "identity until the first frame";
}

TEST_F(GameScriptApi, ShortcutTexts)
{
  GsaKeyboardDriver kbd;
  KeyboardClassDriver *savedKbd = keyboard_class_driver;
  JoystickClassDriver *savedJoy = joystick_class_driver;
  keyboard_class_driver = &kbd;
  GsaPadDriver pads;
  joystick_class_driver = &pads;
  // The three event names are added to the global map and released with delRef at the end, so the
  // map returns to its earlier state.
  GlobalNameMap &names = event_class_name_map();
  int padThenKey = names.addNameId("gsa/fire");
  int padOnly = names.addNameId("gsa/pad_only");
  int unbound = names.addNameId("gsa/unbound");
  int ids[] = {unbound, padOnly, padThenKey};
  // Lookups split "group/event", so "gsa/fire" finds the padThenKey id in this group.
  ShortcutGroup *group = register_shortcut_group("gsa", ids, 3);
  // Keyboard codes 29 and 30 are the two keys GsaKeyboard names.
  ShortcutButton pad[] = {{SHORTCUT_DEV_JOYSTICK, 2}}, key[] = {{SHORTCUT_DEV_KEYBOARD, 29}, {SHORTCUT_DEV_KEYBOARD, 30}};
  shortcut_add_combination(padThenKey, 1, pad);
  shortcut_add_combination(padThenKey, 2, key);
  // SHORTCUT_DEV_JOYSTICK plus n selects joystick number n; padOnly gets joystick 1's button 2
  // first, then joystick 5's button 7.
  ShortcutButton pad1[] = {{SHORTCUT_DEV_JOYSTICK + 1, 2}}, pad5[] = {{SHORTCUT_DEV_JOYSTICK + 5, 7}};
  shortcut_add_combination(padOnly, 1, pad1);
  shortcut_add_combination(padOnly, 1, pad5);

  // Although the pad combination was added first, the text comes from the keyboard combination.
  EXPECT_EQ(s("get_shortcut_text(\"gsa/fire\")"), "LCtrl+A") << "the key combination, not the pad's";
  EXPECT_EQ(s("get_shortcut_text(\"gsa/FIRE\")"), "LCtrl+A") << "event names compare without case";
  EXPECT_EQ(s("get_shortcut_text(\"gsa/pad_only\")"), "PadX") << "joystick number 1's button";
  EXPECT_EQ(s("get_shortcut_text(\"gsa/unbound\")"), "");
  EXPECT_EQ(s("get_shortcut_text(\"nogroup/fire\")"), "");
  EXPECT_EQ(s("get_shortcut_text(\"gsa\")"), "");
  joystick_class_driver = nullptr;
  // With no joystick driver the button cannot be named, and "?dev" is returned in its place.
  EXPECT_EQ(s("get_shortcut_text(\"gsa/pad_only\")"), "?dev") << "a joystick button without a driver";
  keyboard_class_driver = nullptr;
  // With no keyboard driver each key becomes "?", joined with "+".
  EXPECT_EQ(s("get_shortcut_text(\"gsa/fire\")"), "?+?") << "keys without names";

  keyboard_class_driver = savedKbd;
  joystick_class_driver = savedJoy;
  unregister_shortcut_group(group);
  for (int id : ids)
  {
    // Combinations are cleared before the name references are dropped, so no shortcut outlives its
    // id.
    shortcut_clear_combinations(id);
    names.delRef(id);
  }
}

TEST_F(GameScriptApi, MoviesPreferTheStandardDefinitionAndTheVoiceLanguage)
{
  // A file named like the video with "_sd" before ".ogg" is taken in place of the video unless the
  // forced flag is true.
  writeFile("m.ogg", "x");
  writeFile("m_sd.ogg", "x");
  writeFile("m.english.audio.ogg", "x");
  writeFile("movies/intro.ogg", "x");
  writeFile("movies/intro.german.audio.ogg", "x");
  voice_language = "English";
  // Four calls, recorded in order: forced false, forced true, play_movie and play_movie_loop.
  run("play_movie_forced(\"m.ogg\", false); play_movie_forced(\"m.ogg\", true); play_movie(\"m.ogg\");"
      "play_movie_loop(\"m.ogg\")");
  ASSERT_EQ(gsa_movies.size(), 4u);
  EXPECT_EQ(gsa_movies[0].video, "m_sd.ogg");
  EXPECT_EQ(gsa_movies[1].video, "m.ogg");
  EXPECT_EQ(gsa_movies[2].video, "m.ogg");
  for (auto &m : gsa_movies)
  {
    // The speech file is the base name plus the lowercased language and ".audio.ogg", so "English"
    // finds m.english.audio.ogg, while lang keeps the case it was given in.
    EXPECT_EQ(m.speech, "m.english.audio.ogg") << m.video;
    EXPECT_EQ(m.base, "m") << m.video;
    EXPECT_EQ(m.lang, "English");
    EXPECT_TRUE(m.subtitles);
    EXPECT_EQ(m.volume, 1.f);
  }
  EXPECT_FALSE(gsa_movies[0].loop);
  EXPECT_TRUE(gsa_movies[3].loop);
  // The flush hook runs once after each of the four movies.
  EXPECT_EQ(gsa_flushes, 4) << "input flushed after every movie";

  gsa_movies.clear();
  voice_language = "german";
  run("play_movie_forced(\"m.ogg\", false); play_movie(\"movies/intro.ogg\"); play_movie_forced(\"movies/intro.ogg\", 0)");
  ASSERT_EQ(gsa_movies.size(), 3u);
  // There is no m.german.audio.ogg, so English speech is used and lang is reported as "english".
  EXPECT_EQ(gsa_movies[0].speech, "m.english.audio.ogg") << "no German speech: English speech and subtitles";
  EXPECT_EQ(gsa_movies[0].lang, "english");
  EXPECT_EQ(gsa_movies[1].speech, "movies/intro.german.audio.ogg");
  EXPECT_EQ(gsa_movies[1].lang, "german");
  // 0 reads as false, but movies/intro_sd.ogg does not exist, so the plain name is kept.
  EXPECT_EQ(gsa_movies[2].video, "movies/intro.ogg") << "no _sd file: the name stays";
  EXPECT_EQ(gsa_movies[2].base, "movies/intro");
}

// A key and a pad button held through a movie act as held after it, though their clients heard
// nothing meanwhile; the pad's press that stopped the movie is the movie's, as Escape is.
TEST_F(GameScriptApi, InputHeldThroughAMovieActsAsHeld)
{
  // W is key 0x11, so it sits in word 0x11 >> 5 = 0 of bitKeys at bit 17; LB and A are bits 8 and
  // 12 of the pad buttons.
  constexpr int KEY_W = 0x11, PAD_LB = 8, PAD_A = 12;
  GsaKeyboardDriver kbd;
  GsaPadDriver pads;
  KeyboardClassDriver *savedKbd = keyboard_class_driver;
  JoystickClassDriver *savedJoy = joystick_class_driver;
  keyboard_class_driver = &kbd;
  joystick_class_driver = &pads;
  // Static, so the captureless movie hook below can reach the local driver.
  static GsaPadDriver *gsa_pads;
  gsa_pads = &pads;
  pads.pads[0].raw.buttons = 1u << PAD_LB;
  // LB is already down when the shortcut input is reset, so it is part of the state before the
  // movie.
  reset_shortcut_input();
  // The hook presses A during the movie; the press must count as the movie's and not as a shortcut
  // press.
  game_movie_player = [](const char *, const char *, const char *, bool, bool, const char *, float) {
    gsa_pads->pads[0].raw.buttons |= 1u << PAD_A;
  };
  kbd.device.raw.bitKeys[KEY_W >> 5] = 1u << (KEY_W & 31);
  run("play_movie(\"m.ogg\")");
  EXPECT_EQ(gsa_flushes, 1);
  EXPECT_EQ(shortcut_keyboard_state()[KEY_W >> 5], 1u << (KEY_W & 31)) << "W held through the movie";
  EXPECT_EQ(shortcut_joystick_state(), 1u << PAD_LB) << "LB held through it, not A that stopped it";
  EXPECT_EQ(shortcut_history_size(), 0) << "no press recorded";
  // Shortcut state is cleared again, so the held W and LB do not carry into later tests.
  reset_shortcut_input();
  keyboard_class_driver = savedKbd;
  joystick_class_driver = savedJoy;
}

TEST_F(GameScriptApi, MovieNamesOfAnyLength)
{
  voice_language = "English";
  // The path is 300 + 1 + 400 + 4 = 705 characters; base drops only the final ".ogg", and the
  // speech name is built on top of that base.
  std::string folder(300, 'd'), name = folder + "/" + std::string(400, 'n') + ".ogg";
  run("play_movie_forced(\"" + name + "\", false)");
  ASSERT_EQ(gsa_movies.size(), 1u);
  EXPECT_EQ(gsa_movies[0].video, name);
  EXPECT_EQ(gsa_movies[0].base, name.substr(0, name.size() - 4));
  EXPECT_EQ(gsa_movies[0].speech, gsa_movies[0].base + ".english.audio.ogg");
  gsa_movies.clear();
  run("play_movie(\"\"); play_movie(\"dir.x/noext\")");
  ASSERT_EQ(gsa_movies.size(), 2u);
  EXPECT_EQ(gsa_movies[0].base, "") << "an empty name keeps its base";
  // Only a dot after the last slash counts as an extension, so "dir.x/noext" stays whole.
  EXPECT_EQ(gsa_movies[1].base, "dir.x/noext") << "a dot only in the folder";
}

TEST_F(GameScriptApi, MovieSettings)
{
  DataBlock settings;
  settings.addBlock("sound")->setReal("speech_volume", 0.25f);
  settings.setBool("subtitles", false);
  // Static, so the captureless getter lambda can return it.
  static DataBlock *gsa_settings;
  gsa_settings = &settings;
  auto saved = settings_block_getter;
  settings_block_getter = [] { return (const DataBlock *)gsa_settings; };
  run("play_movie(\"m.ogg\")");
  // The getter is restored right after the call, before any assertion can end the test early.
  settings_block_getter = saved;
  ASSERT_EQ(gsa_movies.size(), 1u);
  EXPECT_EQ(gsa_movies[0].volume, 0.25f);
  EXPECT_FALSE(gsa_movies[0].subtitles);
}

TEST_F(GameScriptApi, Rumble)
{
  GsaPadDriver pads;
  JoystickClassDriver *saved = joystick_class_driver;
  joystick_class_driver = &pads;
  static JoystickDevice *gsa_current;
  gsa_current = &pads.pads[0];
  auto savedCurrent = game_joystick_current_device;
  // The current-device hook is pointed at pad 0 through a static, so only pad 0 counts as current.
  game_joystick_current_device = [] { return gsa_current; };
  bool savedActive = app_active;
  app_active = true;
  player_controls.rumble = false;
  run("set_rumble(0.5, 0.25)");
  // With the player's rumble setting off, set_rumble leaves the pad untouched, while
  // set_rumble_forced still reaches it.
  EXPECT_EQ(pads.pads[0].rumble[0], -1.f) << "the rumble setting is off";
  run("set_rumble_forced(0.5, 0.25)");
  EXPECT_EQ(pads.pads[0].rumble[0], 0.5f);
  EXPECT_EQ(pads.pads[0].rumble[1], 0.25f);
  player_controls.rumble = true;
  run("set_rumble(1, 0.75)");
  EXPECT_EQ(pads.pads[0].rumble[1], 0.75f);
  EXPECT_EQ(pads.pads[1].rumble[0], -1.f) << "only the current device";
  app_active = false;
  run("set_rumble(1, 1)");
  // While the app is inactive, every pad's rumble is set to 0 whatever the arguments were.
  EXPECT_EQ(pads.pads[0].rumble[0], 0.f) << "inactive: every device stops";
  EXPECT_EQ(pads.pads[1].rumble[0], 0.f);
  joystick_class_driver = nullptr;
  gsa_current = nullptr;
  app_active = true;
  // With no current device, or no joystick driver at all, the call still succeeds and does
  // nothing.
  EXPECT_EQ(err("set_rumble(1, 1)"), "") << "no current device: nothing";
  app_active = false;
  EXPECT_EQ(err("set_rumble(1, 1)"), "") << "no joystick: nothing";
  game_joystick_current_device = savedCurrent;
  app_active = savedActive;
  joystick_class_driver = saved;
}

TEST_F(GameScriptApi, DynamicLights)
{
  dyn_lights = DynLights();
  // The handle is positive, and dyn_lights_slot maps it to the array slot that the checks read.
  int h = i("add_dyn_light(1, Point3(1, 2, 3), Color3(1, 0, 0))");
  ASSERT_GT(h, 0);
  EXPECT_EQ(dyn_lights.used, 1);
  run("update_dyn_light_pos(" + std::to_string(h) + ", Point3(4, 5, 6))");
  int slot = dyn_lights_slot(h);
  ASSERT_GE(slot, 0);
  EXPECT_EQ(dyn_lights.lights[slot].pos.x, 4.f);
  EXPECT_EQ(dyn_lights.lights[slot].color.r, 1.f) << "the colour stays";
  run("update_dyn_light_color(" + std::to_string(h) + ", Color3(0, 1, 0))");
  EXPECT_EQ(dyn_lights.lights[slot].color.g, 1.f);
  EXPECT_EQ(dyn_lights.lights[slot].pos.x, 4.f) << "the place stays";
  run("update_dyn_light(" + std::to_string(h) + ", Point3(7, 7, 7), Color3(0, 0, 1))");
  EXPECT_EQ(dyn_lights.lights[slot].pos.x, 7.f);
  EXPECT_EQ(dyn_lights.lights[slot].color.b, 1.f);
  // A copy of the table, kept so that keys can be compared byte for byte after the calls with
  // handles add_dyn_light never returned.
  DynLights before = dyn_lights;
  // None of these handles came from add_dyn_light, so destroy and update must leave the count,
  // keys and position as they are.
  for (int unknown : {0, h + 1, -1, h + 0x10000})
  {
    run("destroy_dyn_light(" + std::to_string(unknown) + "); update_dyn_light_pos(" + std::to_string(unknown) +
      ", Point3(9, 9, 9))");
    EXPECT_EQ(dyn_lights.used, 1) << unknown;
    EXPECT_EQ(memcmp(dyn_lights.keys, before.keys, sizeof(before.keys)), 0) << unknown;
    EXPECT_EQ(dyn_lights.lights[slot].pos.x, 7.f) << unknown;
  }
  run("destroy_dyn_light(" + std::to_string(h) + ")");
  EXPECT_EQ(dyn_lights.used, 0);
  // Destroying the same handle twice changes nothing the second time.
  run("destroy_dyn_light(" + std::to_string(h) + ")");
  EXPECT_EQ(dyn_lights.used, 0) << "a second destroy changes nothing";
  dyn_lights = DynLights();
}

TEST_F(GameScriptApi, UnknownShaderGlobalsAreFatal)
{
  // Each setter stops the script with a fatal error that names the variable.
  for (const char *call : {"set_shader_global_int(\"no_var\", 1)", "set_shader_global_real(\"no_var\", 1.5)",
         "set_shader_global_color4(\"no_var\", Color4(1, 1, 1, 1))", "set_shader_global_texture(\"no_var\", \"t\")"})
    EXPECT_SQ_FATAL_MSG(run(call), "Shader variable 'no_var' not found.") << call;
}

TEST_F(GameScriptApi, PausePhaseIsBoundByAddress)
{
  game_pause_phase = 0;
  // The script variable is bound to the C++ int's address, so writes in either language are seen
  // by the other.
  run("game_pause_phase = 1");
  EXPECT_EQ(game_pause_phase, 1);
  game_pause_phase = 2;
  EXPECT_EQ(i("game_pause_phase"), 2);
  run("game_pause_phase = game_pause_phase - 2;");
  EXPECT_EQ(game_pause_phase, 0);
  game_pause_phase = 2;
  run("game_pause_phase = \"paused\"");
  // A string is stored as 0, and 1.75 is cut to 1.
  EXPECT_EQ(game_pause_phase, 0) << "a bound integer takes 0 for what is no number";
  run("game_pause_phase = 1.75");
  EXPECT_EQ(game_pause_phase, 1);
  game_pause_phase = 0;
  // Binding this one name does not make unknown names resolve.
  EXPECT_NE(err("local x = no_such_name;"), "") << "other names stay unknown";
  run("::t_other <- 5;");
  EXPECT_EQ(i("t_other"), 5);
}

TEST_F(GameScriptApi, HeroControlAndFlyMode)
{
  EXPECT_FALSE(b("is_hero_control_mode()"));
  EXPECT_EQ(err("set_hero_control(null, false)"), "Incorrect function argument");
  // set_fly_mode makes the fly controller current without entering hero control.
  run("set_fly_mode()");
  EXPECT_EQ(currentCameraController, (ICameraController *)get_fly_mode_controller());
  EXPECT_FALSE(b("is_hero_control_mode()"));
  EXPECT_EQ(err("turn_camera_to_dir(Point3(1, 0, 0))"), "") << "no third-person camera: nothing";
  // The camera controller is cleared, so the fly controller does not stay current in later tests.
  switch_camera_controller(nullptr);
}

TEST_F(GameScriptApi, WalkerControllerClass)
{
  run("::t_c <- GameWalkerController();");
  // native returns the C++ object held by the Squirrel instance; setting t_c to null afterwards
  // releases the script's reference.
  GameWalkerController *c = native<GameWalkerController>("t_c");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(is_object_of_class(c, &game_walker_controller_class_desc));
  run("::t_c <- null;");
}

TEST_F(GameScriptApi, PhysicsStepAndLanguages)
{
  voice_language = "German";
  EXPECT_EQ(s("getVoiceLang()"), "German");
  // getDefaultLang reads default_lang from this file, and with no settings get_selected_language
  // falls back to that default.
  writeFile("lang/localization.blk", "default_lang:t=\"Klingon\"\n");
  EXPECT_EQ(s("getDefaultLang()"), "Klingon");
  EXPECT_EQ(s("get_selected_language()"), "Klingon") << "no settings";
  EXPECT_FALSE(b("isDynamicLightEnabled()"));
  EXPECT_EQ(err("set_phys_time_step(0.02); ostrel_set_game_act_rate(1)"), "");
}
} // namespace
