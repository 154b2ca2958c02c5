// The option menus' settings functions on a Lua state of the script system: the flat view and its
// defaults, writing it back, the apply parts, the hotkey files; the settings profiles through the
// game script interface; the display gamma on a full-screen and a windowed device.
#include <drv3d/drvTestUtil.h>
#include <input/inertJoystick.h>
#include <gameWorld/worldScriptTestUtil.h>
#include <gameApp/gameApp.h>
#include <dynLights.h>
#include <gameGuiLua.h>
#include <gameHooks.h>
#include <gameSettings.h>
#include <gameSettingsLua.h>
#include <ioSys/ost_playerFiles.h>
#include <testMain/fileSaveTestUtil.h>
#include <gameStartup.h>
#include <musicPlayer.h>
#include <playerInputCtrl.h>
#include <postfx.h>
#include <sampleHero.h>
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_debug3d.h>
#include <gameWorld/ost_walker.h>
#include <gui/ost_shortcuts.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <shDumpAsm.h>
#include <sound/ost_soundSystem.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_workCycle.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The language every fixture writes into lang/localization.blk; the tests expect "Czech" wherever
// the voice and language keys are absent.
const char GSL_LOCALIZATION[] = "default_lang:t=\"Czech\"\n";

// Makes the parent folders first, so nested paths such as scripts/LuaSys/common.lua or
// save/config/hotkey.blk can be written into a fresh temp folder.
void gsl_write_file(const std::string &path, const std::string &text)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode writes the text byte for byte, including the 64 NUL bytes of the torn hotkey save.
  FILE *f = fopen(path.c_str(), "wb");
  // A fatal assertion here leaves only this helper; the calling test carries on and fails later on
  // the file it expected.
  ASSERT_NE(f, nullptr) << path;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

// Reads the whole file in 4096-byte chunks. A missing file gives an empty string, so comparisons
// with expected contents fail instead of crashing.
std::string gsl_read_file(const std::string &path)
{
  std::string text;
  if (FILE *f = fopen(path.c_str(), "rb"))
  {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      text.append(buf, n);
    fclose(f);
  }
  return text;
}

// A shader dump holding only global variables.
bool gsl_load_globals(std::vector<uint8_t> &bytes, const std::string &globals)
{
  // Compiles the globals text for "ps20", writes it as a dump and parses it. The bytes end up in
  // the caller's vector, which each fixture keeps in its dump member until TearDown releases the
  // dump.
  ShaderDumpSource src;
  std::string err;
  ShdDesc d;
  if (!src.addText("globals.shd", globals, err) || !src.build("ps20", d, err))
  {
    // Records a nonfatal failure with the build error and returns false, so the caller's
    // ASSERT_TRUE stops the setup.
    ADD_FAILURE() << err;
    return false;
  }
  bytes = write_shader_dump(d);
  return parse_shader_dump(bytes.data(), int(bytes.size()), false);
}

float gsl_global_real(const char *name)
{
  // Starts at -1, so a variable that cannot be read shows as -1 beside the failed expectation
  // naming it.
  float v = -1.f;
  EXPECT_TRUE(get_global_shader_real(find_shader_var_id(name), v)) << name;
  return v;
}

// An action id held by the test (one reference).
int gsl_action(const char *name)
{
  GlobalNameMap &map = event_class_name_map();
  // Reuses the id if the name is already known, otherwise adds it. Tests that call this end with
  // delRef on the id.
  int id = map.getNameId(name);
  return id >= 0 ? id : map.addNameId(name);
}

std::vector<int> gsl_bindings(int id)
{
  // Flattens every combination into devId, btnId pairs. One keyboard combination on button 30
  // gives {SHORTCUT_DEV_KEYBOARD, 30}; an action with no combination gives an empty vector.
  std::vector<int> out;
  for (int c = 0; c < shortcut_combination_count(id); c++)
  {
    // Room for three buttons per combination; only the n that shortcut_get_combination reports are
    // copied.
    ShortcutButton b[3];
    int n = shortcut_get_combination(id, c, b);
    for (int i = 0; i < n; i++)
    {
      out.push_back(b[i].devId);
      out.push_back(b[i].btnId);
    }
  }
  return out;
}

// A joystick driver with one inert pad. Index 0, any user id and the default all return that pad,
// and every other call does nothing. It is installed through player_pad_driver in
// ApplyAllReadsThePadOptionsAgain.
class GslPadDriver final : public JoystickClassDriver
{
public:
  InertJoystickDevice pad;
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() override { return 1; }
  void updateDevices() override {}
  JoystickDevice *getDevice(int i) override { return i == 0 ? &pad : nullptr; }
  JoystickDevice *getDeviceByUserId(unsigned short) override { return &pad; }
  bool isDeviceListChanged() override { return false; }
  void setClient(JoystickClient *) override {}
  JoystickDevice *getDefaultJoystick() override { return &pad; }
  void setDefaultJoystick(JoystickDevice *) override {}
  void enableAutoDefault(bool) override {}
  JoystickClassDriver *setSecondaryDriver(JoystickClassDriver *) override { return nullptr; }
};
// A namespace-scope instance, so the captureless lambda given to player_pad_driver can return its
// address.
GslPadDriver gsl_pad_driver;

// The game switches that applying settings writes, put back after each test.
struct GslSwitches
{
  // The defaults copy the globals when the object is built. As a fixture member that happens
  // before SetUp, so SetUp's windowed = true is undone by restore().
  PlayerControlSwitches controls = player_controls;
  bool dynLights = dyn_lights.enabled, blood = bloodEnabled, window = windowed;
  float music = music_player.musicVolume;
  const char *voice = voice_language;
  String language = game_language, voiceLanguage = game_voice_language;
  // Writes every captured switch back; the fixtures call it after resetting the settings block in
  // TearDown.
  void restore()
  {
    player_controls = controls;
    dyn_lights.enabled = dynLights;
    bloodEnabled = blood;
    windowed = window;
    music_player.musicVolume = music;
    voice_language = voice;
    game_language = language;
    game_voice_language = voiceLanguage;
  }
};

// Each test runs in a fresh game folder with a save folder searched first, as the game sets them;
// the settings start empty and the shader dump holds "global_parallax" and "gamma".
class GameSettingsLua : public ::testing::Test
{
protected:
  // dir is the temp game folder, oldCwd the folder to return to, saveDir the save folder searched
  // first.
  std::string dir, oldCwd, saveDir;
  std::vector<uint8_t> dump;
  GslSwitches saved;
  // Null until SetUp creates it; TearDown closes it only if it was made.
  lua_State *L = nullptr;

  void SetUp() override
  {
    // Fast death tests fork the current process, so the child sees this fixture's Lua state and
    // temp folder.
    GTEST_FLAG_SET(death_test_style, "fast");
    char cwd[4096];
    // Falls back to "/" when the current folder cannot be read, so TearDown still has somewhere to
    // return to.
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    char tmpl[] = "/tmp/gslXXXXXX";
    // mkdtemp fills in the X's. The chdir makes the temp folder the game folder for relative
    // paths.
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    saveDir = dir + "/save/";
    std::filesystem::create_directories(saveDir);
    // The search order is the save folder first, then "" (the current game folder). Files in the
    // save folder therefore shadow the game folder's copies, which the hotkey tests rely on.
    clear_base_paths();
    add_base_path(saveDir.c_str());
    add_base_path("");
    set_player_data_folder(saveDir.c_str());
    // Missing, bad or mistyped data files must not abort, since several tests read absent or
    // corrupt hotkey files.
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
    gsl_write_file(dir + "/scripts/LuaSys/common.lua", "");
    gsl_write_file(dir + "/lang/localization.blk", GSL_LOCALIZATION);
    install_settings_getters();
    // The settings block starts empty, so every read in a test comes from defaults unless the test
    // loads text.
    get_settings_block()->reset();
    // The dump declares global_parallax as 0 and gamma as 1. ApplyPartsChangeOnlyTheirSwitches
    // overwrites both with marks.
    ASSERT_TRUE(gsl_load_globals(dump, "global int global_parallax 0\nglobal real gamma 1\n"));
    // Windowed, so set_display_gamma also writes the gamma shader variable (see
    // WindowedGammaSetsTheShaderVariable).
    windowed = true;
    L = lua_script_init();
    ASSERT_NE(L, nullptr);
    // Registers the settings and hotkey functions the tests call from Lua.
    register_game_settings_lua(L);
  }
  void TearDown() override
  {
    if (L)
      lua_close(L);
    // Releases player input before the dump and the settings, then restores the switches. chdir
    // back comes before remove_all, so the deleted folder is not the current one.
    release_player_input();
    release_shader_dump();
    get_settings_block()->reset();
    saved.restore();
    (void)!chdir(oldCwd.c_str());
    clear_base_paths();
    std::error_code ec;
    // Uses the error_code overload, so a failed cleanup does not throw out of TearDown.
    std::filesystem::remove_all(dir, ec);
  }

  void settings(const char *text)
  {
    // Resets before loading, so keys from an earlier call cannot survive; settings("") leaves an
    // empty block.
    get_settings_block()->reset();
    ASSERT_TRUE(get_settings_block()->loadFromText(text, int(strlen(text))));
  }
  void run(const std::string &code)
  {
    // A syntax error fails here with Lua's message from the stack top. A runtime error inside the
    // call ends the process with code 1, as the death tests expect.
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "test"), 0) << lua_tostring(L, -1);
    lua_protected_call(L, 0, 0);
  }
  // tostring of the expression's value.
  std::string text(const std::string &expr)
  {
    run("__result = tostring(" + expr + ")");
    lua_getglobal(L, "__result");
    std::string v = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<none>";
    lua_pop(L, 1);
    return v;
  }
  // A settings value as text ("<missing>" when absent), the way the tests write expectations.
  static std::string stored(const char *block, const char *key)
  {
    // A null block name means the root. A missing block or key gives "<missing>".
    const DataBlock *b = block ? get_settings_block()->getBlockByName(block) : get_settings_block();
    int i = b ? b->findParam(key) : -1;
    if (i < 0)
      return "<missing>";
    char buf[64];
    switch (b->getParamType(i))
    {
      // %g prints 0.8f as "0.8" and 1.0 as "1", the forms used in GSL_READ_DEFAULTS. Ints and
      // other types give "<other>".
      case DataBlock::TYPE_REAL: snprintf(buf, sizeof(buf), "%g", b->getReal(i)); return buf;
      case DataBlock::TYPE_BOOL: return b->getBool(i) ? "true" : "false";
      case DataBlock::TYPE_STRING: return b->getStr(i);
      default: return "<other>";
    }
  }
};

struct GslKey
{
  // A null block names a root key such as voice or language.
  const char *block, *key, *value;
};

// Every key of the full view, in its order, with what a fresh start reads.
const GslKey GSL_READ_DEFAULTS[] = {
  {"sound", "music_volume", "0.8"},
  {"sound", "sound_volume", "1"},
  {"sound", "speech_volume", "1"},
  {"graphics", "gamma", "1"},
  {"graphics", "blood", "true"},
  {"graphics", "useHdr", "fake"},
  {"graphics", "texquality", "high"},
  {"graphics", "parallax", "true"},
  {"graphics", "dynlight", "true"},
  {"graphics", "hd_video", "true"},
  {"graphics", "shadows", "false"},
  {"controls", "mouseSensitivity", "1"},
  {"controls", "invertX", "false"},
  {"controls", "rumble", "true"},
  {"controls", "invertY", "false"},
  {"controls", "always_run", "true"},
  {nullptr, "voice", "Czech"},
  {nullptr, "language", "Czech"},
  {nullptr, "subtitles", "true"},
};
} // namespace

TEST_F(GameSettingsLua, FreshViewReadsTheDefaults)
{
  // The view is read once into s; each key of the defaults table is then checked by name.
  run("s = game_get_settings()");
  for (const GslKey &k : GSL_READ_DEFAULTS)
    EXPECT_EQ(text(std::string("s.") + k.key), k.value) << k.key;
  // Counting with pairs proves the view holds exactly the 19 listed keys and nothing more.
  run("n = 0 for k, v in pairs(s) do n = n + 1 end");
  EXPECT_EQ(text("n"), "19");
}

TEST_F(GameSettingsLua, FreshViewWrittenBackKeepsItsValues)
{
  // Part 3 applies no switches but still saves (see ApplyPartsChangeOnlyTheirSwitches), so this
  // checks the stored copy alone.
  run("game_set_settings(game_get_settings(), 3)");
  for (const GslKey &k : GSL_READ_DEFAULTS)
    EXPECT_EQ(stored(k.block, k.key), k.value) << k.key;
  EXPECT_EQ(stored(nullptr, "graphicsQuality"), "custom");

  DataBlock file;
  // Loading it back proves the save landed in saveDir, the player data folder set in SetUp.
  ASSERT_TRUE(file.load((saveDir + "settings.blk").c_str())) << "saved as text into the player's data folder";
  EXPECT_FLOAT_EQ(file.getBlockByNameEx("sound")->getReal("speech_volume", 0.f), 1.f);
  EXPECT_STREQ(file.getStr("graphicsQuality", ""), "custom");
}

// A data folder that refuses the settings (one that cannot be made: a file stands in its path, so
// that root is refused as well): the change answers false and is reported with the file's path,
// the game folder's settings file is kept byte for byte and nothing is written beside it.
TEST_F(GameSettingsLua, SettingsRefusedByTheDataFolderKeepTheGameFoldersFile)
{
  // The game folder's own settings file, which must survive the failed saves byte for byte.
  const std::string shipped = "video{\n  resolution:t=\"1280x720\"\n}\nsound{\n  music_volume:r=0.5\n}\n";
  gsl_write_file(dir + "/settings.blk", shipped);
  // A file named home makes dir/home/Varnok/ impossible to create, whoever runs the test.
  gsl_write_file(dir + "/home", "a file where the data home goes\n");
  const std::string folder = dir + "/home/Varnok/";
  set_player_data_folder(folder.c_str());
  // Both the full settings write and the resolution change go through the same save, so each must
  // answer false.
  for (const char *call : {"game_set_settings(game_get_settings(), 2)", "game_set_resolution(\"640x360\")"})
  {
    SCOPED_TRACE(call);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(text(call), "false");
    std::string said = ::testing::internal::GetCapturedStdout();
    // The report carries the target file's path and the system's "Not a directory" error.
    EXPECT_NE(said.find("varnok: \"" + folder + "settings.blk\" not saved: Not a directory"), std::string::npos) << said;
    EXPECT_EQ(gsl_read_file(dir + "/settings.blk"), shipped);
    // No leftover temporary file may sit in the game folder after the refused save.
    EXPECT_TRUE(write_temps_in(dir).empty());
  }
  // Back on a usable folder the same call succeeds and writes there, while the game folder's file
  // stays as shipped.
  set_player_data_folder(saveDir.c_str());
  EXPECT_EQ(text("game_set_settings(game_get_settings(), 2)"), "true");
  EXPECT_TRUE(std::filesystem::exists(saveDir + "settings.blk"));
  EXPECT_EQ(gsl_read_file(dir + "/settings.blk"), shipped);
}

TEST_F(GameSettingsLua, MissingFieldsTakeTheWriteDefaults)
{
  // Stored speech 0.3, useHdr "none" and language German all differ from the write defaults used
  // below.
  settings("sound{\n speech_volume:r=0.3\n}\ngraphics{\n useHdr:t=\"none\"\n}\nlanguage:t=\"German\"\n");
  // An empty table takes the write defaults, not the stored values. Speech becomes 0.8, not the
  // stored 0.3 nor the read default 1, and language becomes Czech instead of German.
  run("game_set_settings({}, 3)");
  const GslKey written[] = {
    {"sound", "music_volume", "0.8"},
    {"sound", "speech_volume", "0.8"},
    {"graphics", "useHdr", "fake"},
    {"graphics", "texquality", "high"},
    {"graphics", "hd_video", "true"},
    {"controls", "invertX", "false"},
    {"controls", "always_run", "true"},
    {nullptr, "voice", "Czech"},
    {nullptr, "language", "Czech"},
    {nullptr, "subtitles", "true"},
    {nullptr, "graphicsQuality", "custom"},
  };
  for (const GslKey &k : written)
    EXPECT_EQ(stored(k.block, k.key), k.value) << k.key;
}

TEST_F(GameSettingsLua, TableValuesReachTheirBlocks)
{
  // Known keys go to their sub-blocks or to the root; "unknown" is dropped.
  run("game_set_settings({ music_volume = 0.25, blood = false, useHdr = 'none', invertY = true, voice = 'German',"
      " subtitles = false, unknown = 5 }, 3)");
  EXPECT_EQ(stored("sound", "music_volume"), "0.25");
  EXPECT_EQ(stored("graphics", "blood"), "false");
  EXPECT_EQ(stored("graphics", "useHdr"), "none");
  EXPECT_EQ(stored("controls", "invertY"), "true");
  EXPECT_EQ(stored(nullptr, "voice"), "German");
  EXPECT_EQ(stored(nullptr, "subtitles"), "false");
  EXPECT_EQ(stored(nullptr, "unknown"), "<missing>");
  // are_subtitles_enabled reads the stored subtitles key. After settings("") empties the block it
  // reads true, the default.
  EXPECT_EQ(text("are_subtitles_enabled()"), "false");
  settings("");
  EXPECT_EQ(text("are_subtitles_enabled()"), "true");
}

// A call without a settings table is a script error, before anything is written or saved.
TEST_F(GameSettingsLua, SettingsThatAreNoTableAreAScriptError)
{
  // Echoes Lua debug output to stderr, where the death tests' HasSubstr matchers look for the
  // argument error.
  lua_debug_log_hook = [](const char *t) { fprintf(stderr, "%s\n", t); };
  EXPECT_EXIT(run("game_set_settings(5, 0)"), ::testing::ExitedWithCode(1),
    ::testing::HasSubstr("bad argument #1 to 'game_set_settings' (table expected, got number)"));
  // With no argument at all, the message reports "no value" instead of a type.
  EXPECT_EXIT(run("game_set_settings()"), ::testing::ExitedWithCode(1), ::testing::HasSubstr("table expected, got no value"));
  lua_debug_log_hook = nullptr;
}

TEST_F(GameSettingsLua, HdVideoIsAlwaysTrue)
{
  // A stored false still reads as true, and writing false stores true.
  settings("graphics{\n hd_video:b=no\n}\n");
  EXPECT_EQ(text("game_get_settings().hd_video"), "true");
  run("game_set_settings({ hd_video = false }, 3)");
  EXPECT_EQ(stored("graphics", "hd_video"), "true");
}

// What each part applies. Before each call the switches hold marks; the settings ask for other
// values (an inverted mouse among them).
TEST_F(GameSettingsLua, ApplyPartsChangeOnlyTheirSwitches)
{
  // gamma covers the display gamma and the depth shadows; volumes covers music; rest covers
  // lights, blood, mouse, running, parallax and voice.
  struct Case
  {
    const char *part;
    bool gamma, volumes, rest;
  } cases[] = {
    {"0", true, true, true},    {"1", true, false, false},   {"2", false, true, false},
    {"3", false, false, false}, {"-1", false, false, false}, {"'1'", true, false, false},
    {"1.9", true, false, false}, {"'x'", true, true, true},  {"nil", true, true, true},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.part);
    // The table sets no invertMouse, so the stored yes must survive the write and show as
    // mouseVertSign 1 when rest applies.
    settings("controls{\n invertMouse:b=yes\n}\n");
    // Every switch gets a mark different from what the table asks for, so each expectation shows
    // whether that part ran.
    set_global_shader_real(find_shader_var_id("gamma"), 0.5f);
    set_global_shader_int(find_shader_var_id("global_parallax"), 7);
    music_player.musicVolume = 0.1f;
    dyn_lights.enabled = false;
    bloodEnabled = false;
    player_controls.mouseVertSign = 0.f;
    player_controls.mouseTurnSensX = player_controls.mouseTurnSensY = 0.f;
    player_controls.alwaysRun = false;
    voice_language = "none";
    game_graphics.shadows = false;
    // Removing the file first lets file_exists prove that this call saved.
    remove((saveDir + "settings.blk").c_str());

    run(std::string("game_set_settings({ gamma = 2.5, music_volume = 0.3, dynlight = true, blood = true,"
                    " mouseSensitivity = 1.5, always_run = true, voice = 'German', shadows = true }, ") +
        c.part + ")");

    EXPECT_TRUE(file_exists((saveDir + "settings.blk").c_str())) << "every part saves";
    EXPECT_FLOAT_EQ(gsl_global_real("gamma"), c.gamma ? 2.5f : 0.5f);
    EXPECT_EQ(game_graphics.shadows, c.gamma) << "the depth shadows go with the display gamma";
    EXPECT_FLOAT_EQ(music_player.musicVolume, c.volumes ? 0.3f : 0.1f);
    EXPECT_EQ(dyn_lights.enabled, c.rest);
    EXPECT_EQ(bloodEnabled, c.rest);
    EXPECT_FLOAT_EQ(player_controls.mouseVertSign, c.rest ? 1.f : 0.f) << "invertMouse kept";
    EXPECT_FLOAT_EQ(player_controls.mouseTurnSensX, c.rest ? 1.5f : 0.f);
    EXPECT_FLOAT_EQ(player_controls.mouseTurnSensY, c.rest ? 1.5f : 0.f);
    EXPECT_EQ(player_controls.alwaysRun, c.rest);
    int parallax = -1;
    EXPECT_TRUE(get_global_shader_int(find_shader_var_id("global_parallax"), parallax));
    // The table has no parallax key; applied graphics settings turn the mark 7 into 1.
    EXPECT_EQ(parallax, c.rest ? 1 : 7) << "apply_graphics_settings";
    EXPECT_STREQ(voice_language, c.rest ? "German" : "none");
  }
}

TEST_F(GameSettingsLua, ApplyAllReadsTheMouseAndTheLanguages)
{
  // invertMouse no must turn the mark 1 into -1. The empty language keys take Czech from the
  // localization file.
  settings("controls{\n invertMouse:b=no\n}\ngraphics{\n useHdr:t=\"fake\"\n}\n");
  player_controls.mouseVertSign = 1.f;
  apply_game_settings(0);
  EXPECT_FLOAT_EQ(player_controls.mouseVertSign, -1.f);
  EXPECT_STREQ(game_language.str(), "Czech") << "the current language without a language key";
  EXPECT_STREQ(voice_language, "Czech");
  EXPECT_STREQ(postfx_mode.hdrMode.str(), "fake");
  EXPECT_STREQ(game_graphics.hdrMode.str(), "fake");
  EXPECT_NE(find_player_input(), nullptr) << "the pad settings are read again";

  // With no useHdr key, applying sets postfx to "none", although the read view's default is
  // "fake".
  settings("language:t=\"German\"\nvoice:t=\"English\"\n");
  apply_game_settings(0);
  EXPECT_STREQ(game_language.str(), "German");
  EXPECT_STREQ(game_voice_language.str(), "English");
  EXPECT_STREQ(voice_language, "English");
  EXPECT_STREQ(postfx_mode.hdrMode.str(), "none");
}

TEST_F(GameSettingsLua, ApplyAllReadsThePadOptionsAgain)
{
  // Swaps the pad driver factory for the inert one and restores it at the end.
  JoystickClassDriver *(*saved_driver)() = player_pad_driver;
  player_pad_driver = [] { return (JoystickClassDriver *)&gsl_pad_driver; };
  run("game_set_settings({ invertX = true, invertY = true, rumble = false }, 0)");
  ASSERT_NE(find_player_input(), nullptr);
  EXPECT_TRUE(find_player_input()->invertX);
  EXPECT_TRUE(find_player_input()->invertY);
  EXPECT_FALSE(player_controls.rumble);
  // Part 2 does not reread the pad options, so invertX stays true from the part 0 call.
  run("game_set_settings({ invertX = false, invertY = true, rumble = true }, 2)");
  EXPECT_TRUE(find_player_input()->invertX) << "only part 0 reads them";
  run("game_set_settings({ invertX = false, invertY = false, rumble = true }, 0)");
  EXPECT_FALSE(find_player_input()->invertX);
  EXPECT_FALSE(find_player_input()->invertY);
  EXPECT_TRUE(player_controls.rumble);
  player_pad_driver = saved_driver;
}

TEST_F(GameSettingsLua, ProfileViewLeavesOutTheGraphicsQualityKeys)
{
  DataBlock flat;
  read_game_settings_view(flat, SETTINGS_VIEW_PROFILE);
  // 16 is the full view's 19 keys minus useHdr, texquality and shadows.
  EXPECT_EQ(flat.paramCount(), 16);
  EXPECT_FALSE(flat.paramExists("useHdr"));
  EXPECT_FALSE(flat.paramExists("texquality"));
  EXPECT_FALSE(flat.paramExists("shadows"));
  EXPECT_TRUE(flat.paramExists("hd_video"));

  settings("graphics{\n useHdr:t=\"none\"\n}\n");
  // These keys are set in the flat view but are outside the profile view, so the write must ignore
  // them.
  flat.setStr("useHdr", "fake");
  flat.setStr("texquality", "low");
  write_game_settings_view(flat, SETTINGS_VIEW_PROFILE);
  // The stored "none" survives, texquality is never written, and no quality mark is added.
  EXPECT_EQ(stored("graphics", "useHdr"), "none");
  EXPECT_EQ(stored("graphics", "texquality"), "<missing>");
  EXPECT_EQ(stored(nullptr, "graphicsQuality"), "<missing>");
  // Keys the profile omits or the test never set are written from the read view, so speech_volume
  // gets 1.
  EXPECT_EQ(stored("sound", "speech_volume"), "1") << "the read view's value";
}

// saveHotkeys writes the file resetHotkeys reads: into the save folder, the game folder's copy
// untouched.
TEST_F(GameSettingsLua, SavedHotkeysComeBackOnReset)
{
  // The game folder's copy, which saveHotkeys must not touch. The default file binds gsl/fire
  // only.
  const char *game_copy = "event{\n  name:t=\"gsl/fire\"\n}\n";
  gsl_write_file(dir + "/config/hotkey.blk", game_copy);
  gsl_write_file(dir + "/config/hotkey.default.blk",
    "event{\n name:t=\"gsl/fire\"\n shortcut{\n  button{\n   deviceId:i=2\n   buttonId:i=57\n  }\n }\n}\n");
  int ids[2] = {gsl_action("gsl/fire"), gsl_action("gsl/jump")};
  // Registers both actions with one keyboard and one mouse binding to save.
  ShortcutGroup *g = register_shortcut_group("gsl", ids, 2);
  ShortcutButton fire = {SHORTCUT_DEV_KEYBOARD, 30}, jump = {SHORTCUT_DEV_MOUSE, 1};
  shortcut_add_combination(ids[0], 1, &fire);
  shortcut_add_combination(ids[1], 1, &jump);

  // An earlier save that saveHotkeys replaces in place, leaving no temporary file in the config
  // folder.
  gsl_write_file(saveDir + "config/hotkey.blk", "an earlier save\n");
  run("saveHotkeys()");
  EXPECT_TRUE(file_exists((saveDir + "config/hotkey.blk").c_str()));
  EXPECT_TRUE(write_temps_in(saveDir + "config").empty());
  EXPECT_EQ(gsl_read_file(dir + "/config/hotkey.blk"), game_copy);

  // Changes both bindings, so resetHotkeys must bring back exactly what was saved.
  shortcut_clear_combinations(ids[0]);
  ShortcutButton other = {SHORTCUT_DEV_KEYBOARD, 44};
  shortcut_add_combination(ids[0], 1, &other);
  shortcut_clear_combinations(ids[1]);
  run("resetHotkeys()");
  EXPECT_EQ(gsl_bindings(ids[0]), (std::vector<int>{SHORTCUT_DEV_KEYBOARD, 30}));
  EXPECT_EQ(gsl_bindings(ids[1]), (std::vector<int>{SHORTCUT_DEV_MOUSE, 1}));

  // The default file lists only gsl/fire, so jump ends with no binding and fire gets button 57.
  run("defaultHotkeys()");
  EXPECT_EQ(gsl_bindings(ids[0]), (std::vector<int>{SHORTCUT_DEV_KEYBOARD, 57}));
  EXPECT_EQ(gsl_bindings(ids[1]), std::vector<int>{});

  // With neither folder holding hotkey.blk, resetHotkeys leaves the default bindings in place.
  remove((saveDir + "config/hotkey.blk").c_str());
  remove((dir + "/config/hotkey.blk").c_str());
  run("resetHotkeys()");
  EXPECT_EQ(gsl_bindings(ids[0]), (std::vector<int>{SHORTCUT_DEV_KEYBOARD, 57})) << "no file: nothing changes";

  // A save that names no action (NUL bytes, as a torn write leaves) gives the shipped bindings; a
  // save cut short inside an action loses that action's keys; neither is kept aside.
  shortcut_clear_combinations(ids[0]);
  // 64 NUL bytes parse as a file naming no action. The message names the path, and the shipped
  // defaults return.
  gsl_write_file(saveDir + "config/hotkey.blk", std::string(64, '\0'));
  ::testing::internal::CaptureStdout();
  run("resetHotkeys()");
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("config/hotkey.blk\" names no action; the game starts with the default bindings\n"),
    std::string::npos)
    << said;
  EXPECT_EQ(gsl_bindings(ids[0]), (std::vector<int>{SHORTCUT_DEV_KEYBOARD, 57}));
  // Cut short inside the shortcut block: fire loses its keys, nothing is printed and no .bad copy
  // is made.
  const std::string torn = "event{\n  name:t=\"gsl/fire\"\n  shortcut{\n  ";
  gsl_write_file(saveDir + "config/hotkey.blk", torn);
  ::testing::internal::CaptureStdout();
  run("resetHotkeys()");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(gsl_bindings(ids[0]), std::vector<int>{});
  EXPECT_FALSE(file_exists((saveDir + "config/hotkey.blk.bad").c_str()));
  // A save that does not parse is kept aside and changes nothing.
  shortcut_add_combination(ids[0], 1, &fire);
  // Control bytes make the text unparsable. The file is copied to hotkey.blk.bad, and the fire
  // binding re-added just above stays unchanged.
  gsl_write_file(saveDir + "config/hotkey.blk", "event{\n  \x01\x02\n");
  ::testing::internal::CaptureStdout();
  run("resetHotkeys()");
  const std::string corrupt = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(corrupt.find("config/hotkey.blk\" is corrupt: kept as \""), std::string::npos) << corrupt;
  EXPECT_EQ(gsl_read_file(saveDir + "config/hotkey.blk.bad"), "event{\n  \x01\x02\n");
  EXPECT_EQ(gsl_bindings(ids[0]), (std::vector<int>{SHORTCUT_DEV_KEYBOARD, 30}));

  // Unregisters the group, drops the test's name references and shuts shortcuts down, so later
  // tests start with no bindings.
  unregister_shortcut_group(g);
  event_class_name_map().delRef(ids[0]);
  event_class_name_map().delRef(ids[1]);
  shortcuts_shutdown();
}

// defaultHotkeyNames lists the default file's events in its order, each once; without the file, none.
TEST_F(GameSettingsLua, DefaultHotkeyNamesListTheDefaultFilesEventsOnce)
{
  // No default file yet, so the list is empty.
  EXPECT_EQ(text("#defaultHotkeyNames()"), "0");
  // Holds a duplicate tps/jump, a non-event block and an event without a name; only the first two
  // distinct event names are listed.
  gsl_write_file(dir + "/config/hotkey.default.blk",
    "event{\n name:t=\"tps/jump\"\n}\nevent{\n name:t=\"script/attack\"\n}\nother{\n name:t=\"not/an_event\"\n}\n"
    "event{\n name:t=\"tps/jump\"\n}\nevent{\n}\n");
  run("local n = defaultHotkeyNames() names = table.concat(n, \",\")");
  EXPECT_EQ(text("names"), "tps/jump,script/attack");
}

// A save folder that refuses the hotkeys (a full disk, or the config folder's name taken by a
// file, since permission bits do not stop root) keeps its file, and nothing is
// written into the game folder, whose copy resetHotkeys would not read while the save folder
// holds one.
TEST_F(GameSettingsLua, HotkeysRefusedByTheSaveFolderAreNotWrittenElsewhere)
{
  const char *game_copy = "event{\n  name:t=\"gsl/fire\"\n}\n";
  gsl_write_file(dir + "/config/hotkey.blk", game_copy);
  int ids[1] = {gsl_action("gsl/fire")};
  ShortcutGroup *g = register_shortcut_group("gsl", ids, 1);
  ShortcutButton fire = {SHORTCUT_DEV_KEYBOARD, 30};
  shortcut_add_combination(ids[0], 1, &fire);

  gsl_write_file(saveDir + "config/hotkey.blk", "an earlier save\n");
  {
    // While full is in scope, writes come up short. save_hotkeys answers false, both directly and
    // through Lua saveHotkeys.
    ShortWritesOnly full;
    EXPECT_FALSE(save_hotkeys());
    run("saveHotkeys()");
  }
  // The earlier save keeps its content and neither config folder gains a temporary file.
  EXPECT_EQ(gsl_read_file(saveDir + "config/hotkey.blk"), "an earlier save\n");
  EXPECT_EQ(gsl_read_file(dir + "/config/hotkey.blk"), game_copy);
  EXPECT_TRUE(write_temps_in(saveDir + "config").empty());
  EXPECT_TRUE(write_temps_in(dir + "/config").empty());
  std::filesystem::remove_all(saveDir + "config");

  // A file stands where the config folder goes, so the save fails without falling back to the game
  // folder.
  gsl_write_file(saveDir + "config", "a file where the folder goes\n");
  EXPECT_FALSE(save_hotkeys());
  EXPECT_EQ(gsl_read_file(dir + "/config/hotkey.blk"), game_copy);
  std::filesystem::remove(saveDir + "config");

  // With the blocking file gone, the save creates saveDir/config itself.
  EXPECT_TRUE(save_hotkeys()) << "the config folder is made in the save folder";
  EXPECT_TRUE(std::filesystem::exists(saveDir + "config/hotkey.blk"));
  EXPECT_EQ(gsl_read_file(dir + "/config/hotkey.blk"), game_copy);

  unregister_shortcut_group(g);
  event_class_name_map().delRef(ids[0]);
  shortcuts_shutdown();
}

TEST_F(GameSettingsLua, WindowedGammaSetsTheShaderVariable)
{
  windowed = false;
  // Full screen: only the ramp is set, so the shader mark 0.5 stays.
  set_global_shader_real(find_shader_var_id("gamma"), 0.5f);
  set_display_gamma(1.8f);
  EXPECT_FLOAT_EQ(gsl_global_real("gamma"), 0.5f) << "full screen: the ramp alone";
  windowed = true;
  set_display_gamma(1.8f);
  EXPECT_FLOAT_EQ(gsl_global_real("gamma"), 1.8f);

  // The hook service points at set_display_gamma; it is cleared again so later tests do not
  // inherit it.
  install_game_settings_hooks();
  EXPECT_EQ(game_hook_services.setDisplayGamma, set_display_gamma);
  game_hook_services.setDisplayGamma = nullptr;
}

TEST_F(GameSettingsLua, WindowedGammaWithoutTheVariableIsFatal)
{
  // Reloads a dump without gamma. Full screen needs no variable, but the windowed apply of part 1
  // ends the process with the lookup message.
  release_shader_dump();
  ASSERT_TRUE(gsl_load_globals(dump, "global int global_parallax 1\n"));
  windowed = false;
  set_display_gamma(2.f);
  windowed = true;
  EXPECT_EXIT(run("game_set_settings({ gamma = 2 }, 1)"), ::testing::ExitedWithCode(1),
    ::testing::HasSubstr("Shader variable 'gamma' not found."));
}

// The display gamma on a device: the ramp in both modes, the shader variable only in a window.
class GameSettingsGamma : public DriverTest
{
protected:
  std::vector<uint8_t> dump;
  // Captured when the fixture is built, before a test changes windowed, and restored in TearDown
  // after the device is gone.
  bool savedWindowed = windowed;
  void TearDown() override
  {
    // The dump is released before the driver tears down.
    release_shader_dump();
    DriverTest::TearDown();
    windowed = savedWindowed;
  }
  void expectRamp(float gamma)
  {
    // Builds the expected 256-entry ramp with the same make_gamma_ramp and compares all three
    // channels. The first mismatch stops the check and prints its index.
    uint16_t want[256];
    make_gamma_ramp(gamma, want);
    D3DGAMMARAMP ramp;
    realDevice()->GetGammaRamp(0, &ramp);
    for (int i = 0; i < 256; i++)
    {
      ASSERT_EQ(ramp.red[i], want[i]) << i;
      ASSERT_EQ(ramp.green[i], want[i]) << i;
      ASSERT_EQ(ramp.blue[i], want[i]) << i;
    }
  }
};

TEST_F(GameSettingsGamma, FullScreenTakesTheRamp)
{
  windowed = false;
  // The device must come up in the requested mode, or the ramp and variable checks would test the
  // other path.
  ASSERT_TRUE(bringUp());
  ASSERT_FALSE(windowed);
  // Loaded after bringUp with a gamma of 0.25, so an untouched variable is easy to tell apart.
  ASSERT_TRUE(gsl_load_globals(dump, "global real gamma 0.25\n"));
  set_display_gamma(2.2f);
  expectRamp(2.2f);
  EXPECT_FLOAT_EQ(gsl_global_real("gamma"), 0.25f);
}

TEST_F(GameSettingsGamma, WindowedAlsoSetsTheVariable)
{
  windowed = true;
  ASSERT_TRUE(bringUp());
  ASSERT_TRUE(windowed);
  ASSERT_TRUE(gsl_load_globals(dump, "global real gamma 0.25\n"));
  set_display_gamma(1.6f);
  expectRamp(1.6f);
  EXPECT_FLOAT_EQ(gsl_global_real("gamma"), 1.6f);
}

// The settings profiles as game scripts use them, through the game script interface.
class GameSettingsProfile : public WorldScriptTest
{
protected:
  std::vector<uint8_t> dump;
  GslSwitches saved;
  void SetUp() override
  {
    // The world script fixture provides dir and the script runner; the game script API,
    // localization and settings are set up on top of it.
    WorldScriptTest::SetUp();
    register_game_script_api();
    gsl_write_file(dir + "/lang/localization.blk", GSL_LOCALIZATION);
    install_settings_getters();
    get_settings_block()->reset();
    // Unlike the Lua fixture, global_parallax starts at 1 here.
    ASSERT_TRUE(gsl_load_globals(dump, "global int global_parallax 1\nglobal real gamma 1\n"));
    windowed = true;
  }
  void TearDown() override
  {
    release_player_input();
    release_shader_dump();
    get_settings_block()->reset();
    saved.restore();
    // Shortcuts are shut down on every teardown, since each profile test registers its own group.
    shortcuts_shutdown();
    WorldScriptTest::TearDown();
  }
  static void settings(const char *text)
  {
    get_settings_block()->reset();
    ASSERT_TRUE(get_settings_block()->loadFromText(text, int(strlen(text))));
  }
};

TEST_F(GameSettingsProfile, SaveEmptiesTheBlockAndFillsGeneralAndHotkeys)
{
  settings("sound{\n music_volume:r=0.5\n}\ngraphics{\n useHdr:t=\"none\"\n texquality:t=\"low\"\n}\n");
  int id = gsl_action("gsl/profile");
  ShortcutGroup *g = register_shortcut_group("gsl_profile", &id, 1);
  ShortcutButton key = {SHORTCUT_DEV_KEYBOARD, 31};
  shortcut_add_combination(id, 1, &key);

  // The block starts with a junk param and an old sub-block. Saving empties it, leaving just the
  // general and hotkeys blocks.
  run("::t_b <- DataBlock(); t_b.setInt(\"junk\", 1); t_b.addBlock(\"old\"); game_save_settings_profile(t_b);");
  EXPECT_FALSE(b("t_b.paramExists(\"junk\")"));
  EXPECT_EQ(i("t_b.blockCount()"), 2);
  // general holds the 16-key profile view, with stored values such as music 0.5 and the Czech
  // default language.
  EXPECT_EQ(i("t_b.getBlockByName(\"general\").paramCount()"), 16);
  EXPECT_FALSE(b("t_b.getBlockByName(\"general\").paramExists(\"useHdr\")"));
  EXPECT_FALSE(b("t_b.getBlockByName(\"general\").paramExists(\"texquality\")"));
  EXPECT_FLOAT_EQ(f("t_b.getBlockByName(\"general\").getReal(\"music_volume\", 0)"), 0.5f);
  EXPECT_EQ(s("t_b.getBlockByName(\"general\").getStr(\"language\", \"\")"), "Czech");
  EXPECT_EQ(s("t_b.getBlockByName(\"hotkeys\").getBlock(0).getStr(\"name\", \"\")"), "gsl/profile");

  unregister_shortcut_group(g);
  event_class_name_map().delRef(id);
}

TEST_F(GameSettingsProfile, LoadWritesTheProfileAppliesAllAndDoesNotSave)
{
  settings("graphics{\n useHdr:t=\"none\"\n}\ncontrols{\n invertMouse:b=yes\n}\n");
  int id = gsl_action("gsl/load");
  ShortcutGroup *g = register_shortcut_group("gsl_load", &id, 1);
  player_controls.mouseVertSign = 0.f;

  // The profile sets mouse sensitivity 2.5, useHdr "fake" (outside the profile view), always_run
  // false and a binding to button 45 for gsl/load.
  run("::t_b <- DataBlock(); local gen = t_b.addBlock(\"general\"); gen.setReal(\"mouseSensitivity\", 2.5);"
      " gen.setStr(\"useHdr\", \"fake\"); gen.setBool(\"always_run\", false);"
      " local e = t_b.addBlock(\"hotkeys\").addNewBlock(\"event\"); e.setStr(\"name\", \"gsl/load\");"
      " local btn = e.addNewBlock(\"shortcut\").addNewBlock(\"button\");"
      " btn.setInt(\"deviceId\", 2); btn.setInt(\"buttonId\", 45);"
      " game_load_settings_profile(t_b);");
  EXPECT_FLOAT_EQ(get_settings_block()->getBlockByName("controls")->getReal("mouseSensitivity", 0.f), 2.5f);
  EXPECT_STREQ(get_settings_block()->getBlockByName("graphics")->getStr("useHdr", ""), "none")
    << "the profile view leaves useHdr out";
  EXPECT_EQ(get_settings_block()->findParam("graphicsQuality"), -1);
  // Loading a profile writes the settings block and applies part 0 without saving settings.blk.
  EXPECT_FALSE(file_exists("settings.blk"));
  EXPECT_FLOAT_EQ(player_controls.mouseTurnSensX, 2.5f) << "part 0 applied";
  // The stored invertMouse yes survives the load and sets the mouse sign to 1.
  EXPECT_FLOAT_EQ(player_controls.mouseVertSign, 1.f);
  EXPECT_FALSE(player_controls.alwaysRun);
  EXPECT_EQ(gsl_bindings(id), (std::vector<int>{SHORTCUT_DEV_KEYBOARD, 45}));

  // Without the sub-blocks only the apply step runs.
  player_controls.mouseTurnSensX = 0.f;
  // An empty block and null change no settings or bindings. The apply step still runs, putting the
  // stored 2.5 back.
  run("game_load_settings_profile(DataBlock()); game_load_settings_profile(null); game_save_settings_profile(null);");
  EXPECT_FLOAT_EQ(player_controls.mouseTurnSensX, 2.5f);
  EXPECT_EQ(gsl_bindings(id), (std::vector<int>{SHORTCUT_DEV_KEYBOARD, 45}));

  unregister_shortcut_group(g);
  event_class_name_map().delRef(id);
}
