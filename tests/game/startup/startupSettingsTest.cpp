// Settings blocks, render-target sizes, loading pictures, hotkey files and the graphics switches.
#include "startupTestUtil.h"
#include <gameSettings.h>
#include <gameStartup.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <ioSys/ost_dataBlock.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <3d/ost_drvTextures.h>
#include <gameWorld/ost_walker.h>
#include "../gameShaderDump.h"

namespace
{
// The player's data folder "home/" in a temporary folder, first on the search paths as the game's
// save folder is, the temporary folder next.
struct StartupHomeFolder : StartupTempFolder
{
  // Ends in '/', so files are addressed as home + "config/...".
  std::string home = path + "/home/";
  StartupHomeFolder()
  {
    mkdir(home.c_str(), 0755);
    // The home folder goes first on the search paths, so its files win over the temporary
    // folder's, which follows.
    clear_base_paths();
    add_base_path(home.c_str());
    add_base_path("");
    set_player_data_folder(home.c_str());
  }
  // Restores the single empty base path that the other tests here add for themselves.
  ~StartupHomeFolder()
  {
    clear_base_paths();
    add_base_path("");
  }
};

TEST(StartupSettings, SceneRenderTargetSize)
{
  const struct
  {
    int w, h;
    float scale;
    int rw, rh;
  } cases[] = {
    {800, 600, 0.1f, 256, 192}, // as 0.3: 240 and 180 raised to multiples of 32
    {800, 600, 0.3f, 256, 192},
    {800, 600, 1.0f, 800, 600},
    {800, 600, 2.5f, 800, 600},
    {1366, 768, 0.5f, 704, 384}, // 683 raised, 384 stays
    {1024, 768, 0.5f, 512, 384},
    {800, 600, -1.0f, 256, 192},
  };
  for (const auto &c : cases)
  {
    IPoint2 s = scene_rt_size(c.w, c.h, c.scale);
    EXPECT_EQ(s.x, c.rw) << c.w << "x" << c.h << " " << c.scale;
    EXPECT_EQ(s.y, c.rh) << c.w << "x" << c.h << " " << c.scale;
  }
  IPoint2 nan_scale = scene_rt_size(800, 600, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan_scale.x, 256);
  EXPECT_EQ(nan_scale.y, 192);
}

// Each stub reports support for one depth or texture format only (nonzero for it, 0 otherwise), to
// steer which shadow format the code picks.
int caps_nvd24(int flags) { return (flags & TEXFMT_MASK) == TEXFMT_D24S8 ? 2 : 0; }
int caps_r32f_only(int flags) { return (flags & TEXFMT_MASK) == TEXFMT_R32F ? 4 : 0; }
int caps_none(int) { return 0; }

TEST(StartupSettings, PreallocBlocks)
{
  // The first two appended blocks always come at the given size; only the first has msaa, tile and
  // count=1. A third, shadow block (2·size by size) comes with shader model 3.0 and shaderLevel 7
  // or more. Its format is NVD24 or R32F, when supported, or absent in the 0x4000 case.
  const struct
  {
    uint32_t psModels;
    int shaderLevel;
    uint32_t capsFlags;
    int (*formatCaps)(int);
    int blocks;
    const char *fmt; // of the third block, null for none
    int shadowSize;
  } cases[] = {
    {0x7F, 255, 0, caps_nvd24, 3, "NVD24", 1024},
    {0x7F, 7, 0, caps_r32f_only, 3, "R32F", 512},
    {0x7F, 7, 0x4000, caps_none, 3, nullptr, 1024},
    {0x3F, 255, 0, caps_nvd24, 2, nullptr, 0}, // no shader model 3.0
    {0x7F, 6, 0, caps_nvd24, 2, nullptr, 0},
  };
  for (const auto &c : cases)
  {
    DataBlock blk;
    // A block already in place stays first, so the appended ones sit at indices 1 to 3.
    blk.addNewBlock("rt")->setStr("fmt", "R16F");
    append_prealloc_rt_blocks(blk, IPoint2(256, 192), c.psModels, c.shaderLevel, c.capsFlags, c.formatCaps);
    ASSERT_EQ(blk.blockCount(), 1 + c.blocks);
    const DataBlock *a = blk.getBlock(1), *b = blk.getBlock(2);
    EXPECT_EQ(a->getIPoint2("size", IPoint2(0, 0)), IPoint2(256, 192));
    EXPECT_TRUE(a->getBool("msaa", false));
    EXPECT_TRUE(a->getBool("tile", false));
    EXPECT_EQ(a->getInt("count", 0), 1);
    EXPECT_EQ(b->getIPoint2("size", IPoint2(0, 0)), IPoint2(256, 192));
    EXPECT_FALSE(b->paramExists("msaa"));
    if (c.blocks < 3)
      continue;
    const DataBlock *s = blk.getBlock(3);
    // EXPECT_STREQ counts two null pointers as equal, which covers the cases with no fmt.
    EXPECT_STREQ(s->getStr("fmt", nullptr), c.fmt);
    EXPECT_EQ(s->getIPoint2("size", IPoint2(0, 0)), IPoint2(2 * c.shadowSize, c.shadowSize));
  }
}

TEST(StartupSettings, NoPreallocFileSkipsPreallocation)
{
  StartupTempFolder dir;
  add_base_path("");
  // With no config/prealloc_rt.blk on the search paths, nothing is preallocated and the call
  // returns false.
  EXPECT_FALSE(prealloc_game_render_targets());
  dir.write("config/prealloc_rt.blk", "rt{\n  size:ip2=64,64\n}\n");
  EXPECT_TRUE(prealloc_game_render_targets());
}

TEST(StartupSettings, HotkeysFallBackToTheDefaultFile)
{
  StartupTempFolder dir;
  add_base_path("");
  dir.write("config/hotkey.default.blk", "event{\n  name:t=\"default\"\n}\n");
  DataBlock blk;
  load_hotkey_block(blk);
  EXPECT_STREQ(blk.getBlockByNameEx("event")->getStr("name", ""), "default");
  dir.write("config/hotkey.blk", "event{\n  name:t=\"user\"\n}\n");
  DataBlock user;
  load_hotkey_block(user);
  EXPECT_STREQ(user.getBlockByNameEx("event")->getStr("name", ""), "user");
  // Unreadable: a folder of that name.
  remove((dir.path + "/config/hotkey.blk").c_str());
  // A folder under the bindings file's name cannot be read as a file, so the default file must be
  // used.
  mkdir((dir.path + "/config/hotkey.blk").c_str(), 0755);
  DataBlock unreadable;
  load_hotkey_block(unreadable);
  EXPECT_STREQ(unreadable.getBlockByNameEx("event")->getStr("name", ""), "default");
}

// The keys bound to an action in a bindings block, "dev:button" joined by ","; empty when unbound.
std::string bound_keys(const DataBlock &blk, const char *action)
{
  std::string keys;
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *ev = blk.getBlock(i);
    if (strcmp(ev->getBlockName(), "event") != 0 || strcmp(ev->getStr("name", ""), action) != 0)
      continue;
    for (int j = 0; j < ev->blockCount(); j++)
      for (int k = 0; k < ev->getBlock(j)->blockCount(); k++)
      {
        const DataBlock *b = ev->getBlock(j)->getBlock(k);
        keys += (keys.empty() ? "" : ",") + std::to_string(b->getInt("deviceId", 0)) + ":" +
                std::to_string(b->getInt("buttonId", -1));
      }
  }
  return keys;
}

// A player's bindings file binds the actions it names as it says; every action it does not name
// keeps its shipped binding. A file that names none (empty, NUL bytes as a torn write leaves,
// only a comment, cut before its first action) plays as the shipped bindings and says so; one cut
// short loses only what was cut; an action named with no key stays unbound.
TEST(StartupSettings, ABindingsFileChangesOnlyTheActionsItNames)
{
  StartupHomeFolder dir;
  const std::string &home = dir.home;
  dir.write("config/hotkey.default.blk",
    "event{ name:t=\"tps/fwd\"; shortcut{ button{ deviceId:i=2; buttonId:i=17; } } }\n"
    "event{ name:t=\"tps/bwd\"; shortcut{ button{ deviceId:i=2; buttonId:i=31; } } }\n"
    "event{ name:t=\"quick_load\"; shortcut{ button{ deviceId:i=2; buttonId:i=67; } } }\n");
  const std::string path = home + "config/hotkey.blk";
  // This exact line is printed only when the file names no action at all.
  const std::string none = "varnok: the bindings file \"" + path + "\" names no action; the game starts with the "
                           "default bindings\n";
  const struct
  {
    const char *name;
    std::string bytes;
    const char *fwd, *bwd, *load;
    bool namesNone;
  } cases[] = {
    {"empty", "", "2:17", "2:31", "2:67", true},
    {"NUL bytes", std::string(320, '\0'), "2:17", "2:31", "2:67", true},
    {"only a comment", "// my keys\n", "2:17", "2:31", "2:67", true},
    {"cut before its first action", "event{\n  ", "2:17", "2:31", "2:67", true},
    {"cut after its first action",
      "event{\n  name:t=\"tps/fwd\"\n  shortcut{ button{ deviceId:i=2; buttonId:i=200; } }\n}\n"
      "event{\n  name:t=\"tps/bwd\"\n  shortcut{\n  ",
      "2:200", "", "2:67", false},
    {"missing its last brace", "event{\n  name:t=\"tps/fwd\"\n  shortcut{ button{ deviceId:i=2; buttonId:i=200; } }\n",
      "2:200", "2:31", "2:67", false},
    {"one action with no key", "event{\n  name:t=\"tps/bwd\"\n}\n", "2:17", "", "2:67", false},
    {"the torn reproducer", "event{\n  name:t=\"tps/fwd\"\n  shortcut{\n  ", "", "2:31", "2:67", false},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // Each case rewrites the same file in the home folder; the loader never renames it, as the
    // checks below require.
    dir.write("home/config/hotkey.blk", c.bytes);
    ::testing::internal::CaptureStdout();
    DataBlock blk;
    load_hotkey_block(blk);
    std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(bound_keys(blk, "tps/fwd"), c.fwd);
    EXPECT_EQ(bound_keys(blk, "tps/bwd"), c.bwd);
    EXPECT_EQ(bound_keys(blk, "quick_load"), c.load);
    // Any other stdout output, such as a corruption report, fails this exact comparison.
    EXPECT_EQ(said, c.namesNone ? none : "");
    EXPECT_EQ(dir.read("home/config/hotkey.blk"), c.bytes) << "the player's file stays as it is";
    EXPECT_NE(access((path + ".bad").c_str(), F_OK), 0);
  }
}

// A player's bindings file that does not parse (bytes that are no blk, a hand edit gone wrong, a
// folder of that name) is kept aside as ".bad" with one line, and the game starts with the shipped
// bindings; a broken copy in the game folder is said and left where it is.
TEST(StartupSettings, ACorruptBindingsFileStartsWithTheShippedBindings)
{
  StartupHomeFolder dir;
  const std::string &home = dir.home;
  dir.write("config/hotkey.default.blk", "event{\n  name:t=\"default\"\n}\n");
  const struct
  {
    const char *name;
    std::string bytes;
    bool inGameFolder;
  } cases[] = {
    {"garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0", 10) + std::string(30, '\xff'), false},
    {"not a blk", "<hotkeys><key name=\"tps/fwd\">W</key></hotkeys>\n", false},
    {"a hand edit", "event{\n  name:t=\"tps/fwd\n  shortcut{ button{ deviceId:i=2; buttonId:i=17 }\n}\n", false},
    {"garbage in the game folder", "event{\n  name:t=\"tps/fwd\"\n  \x01\x02\n", true},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    // The home file needs no removal: a corrupt one is moved to ".bad", as the final check
    // confirms. Only the ".bad" copy and the game folder's file from the previous case are
    // cleared.
    remove((home + "config/hotkey.blk.bad").c_str());
    remove("config/hotkey.blk");
    dir.write(c.inGameFolder ? "config/hotkey.blk" : "home/config/hotkey.blk", c.bytes);
    ::testing::internal::CaptureStdout();
    DataBlock blk;
    load_hotkey_block(blk);
    std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(blk.getBlockByNameEx("event")->getStr("name", ""), "default");
    if (c.inGameFolder)
    {
      const std::string path = dir.path + "/config/hotkey.blk";
      // A game-folder file is reported without ".bad", because it is left where it is.
      EXPECT_EQ(said, "varnok: the bindings file \"" + path + "\" is corrupt; the game starts with the default bindings\n");
      EXPECT_EQ(dir.read("config/hotkey.blk"), c.bytes) << "the game folder's file stays";
      continue;
    }
    const std::string path = home + "config/hotkey.blk";
    EXPECT_EQ(said, "varnok: the bindings file \"" + path + "\" is corrupt: kept as \"" + path +
                      ".bad\"; the game starts with the default bindings\n");
    EXPECT_EQ(dir.read("home/config/hotkey.blk.bad"), c.bytes);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
}

TEST(StartupSettings, ThreadSafeIsForcedOn)
{
  StartupTempFolder dir;
  add_base_path("");
  dir.write("settings.blk", "directx{\n  threadSafe:b=no\n}\ngraphics{\n  parallax:b=no\n}\n");
  // threadSafe is forced on even though the file turns it off, while other keys, such as parallax,
  // load as written.
  load_settings_blk();
  EXPECT_TRUE(get_settings_block()->getBlockByNameEx("directx")->getBool("threadSafe", false));
  EXPECT_FALSE(get_settings_block()->getBlockByNameEx("graphics")->getBool("parallax", true));
  dir.write("settings.blk", "");
  remove("settings.blk");
  load_settings_blk(); // missing: empty but for the forced key
  EXPECT_EQ(get_settings_block()->getBlockByNameEx("graphics")->paramCount(), 0);
  EXPECT_TRUE(get_settings_block()->getBlockByNameEx("directx")->getBool("threadSafe", false));
  install_settings_getters();
  // The installed getters must hand out the same blocks the direct accessors return.
  EXPECT_EQ(settings_block_getter(), get_settings_block());
  EXPECT_EQ(game_params_block_getter(), get_game_params_block());
}

// A user's settings file that does not load is kept aside as ".bad" and the game starts with the
// shipped settings, or with the defaults when those do not load either; the report names the
// file's full path. A broken shipped file is reported and left where it is.
TEST(StartupSettings, ACorruptSettingsFileStartsWithTheDefaults)
{
  StartupHomeFolder dir;
  const std::string &home = dir.home;
  const std::string corrupt = std::string("graphics{\n  parallax:b=no\n  \x01\x02") + std::string(20, '\0');
  const std::string shipped = "graphics{\n  shadows:b=yes\n}\n", broken = "graphics{\n  shadows:b=yes\n  \x01\x02\n";
  const struct
  {
    bool userFile;
    const char *gameFolderFile; // null: none
    bool shadows;
    const char *said;
  } cases[] = {
    {true, shipped.c_str(), true, "\"HOME/settings.blk\" is corrupt: kept as \"HOME/settings.blk.bad\"; the game starts with the default settings"},
    {true, nullptr, false, "\"HOME/settings.blk\" is corrupt: kept as \"HOME/settings.blk.bad\"; the game starts with the default settings"},
    {true, broken.c_str(), false, "\"GAME/settings.blk\" is corrupt; the game starts with the default settings"},
    {false, broken.c_str(), false, "\"GAME/settings.blk\" is corrupt; the game starts with the default settings"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.said);
    remove((home + "settings.blk.bad").c_str());
    remove("settings.blk");
    if (c.userFile)
      dir.write("home/settings.blk", corrupt);
    if (c.gameFolderFile)
      dir.write("settings.blk", c.gameFolderFile);
    ::testing::internal::CaptureStdout();
    load_settings_blk();
    std::string said = ::testing::internal::GetCapturedStdout();
    std::string want = c.said;
    // The table writes HOME/ and GAME/ for readability; each occurrence is replaced with the real
    // folder before the search.
    for (auto [from, to] : {std::pair<std::string, std::string>{"HOME/", home}, {"GAME/", dir.path + "/"}})
      for (size_t at; (at = want.find(from)) != std::string::npos;)
        want.replace(at, from.size(), to);
    // find rather than equality, because the case with both files broken also reports the user's
    // file.
    EXPECT_NE(said.find("varnok: the settings file " + want), std::string::npos) << said;
    EXPECT_EQ(get_settings_block()->getBlockByNameEx("graphics")->getBool("shadows", false), c.shadows);
    // Parallax staying on shows that nothing from the corrupt user file, which sets it off, was
    // partly applied.
    EXPECT_TRUE(get_settings_block()->getBlockByNameEx("graphics")->getBool("parallax", true));
    EXPECT_TRUE(get_settings_block()->getBlockByNameEx("directx")->getBool("threadSafe", false));
    if (c.userFile)
    {
      EXPECT_EQ(dir.read("home/settings.blk.bad"), corrupt);
      EXPECT_NE(access((home + "settings.blk").c_str(), F_OK), 0);
    }
    if (c.gameFolderFile)
    {
      EXPECT_EQ(dir.read("settings.blk"), c.gameFolderFile) << "the game folder's file stays";
    }
  }
}

// Each settings file that does not load is kept under a name of its own: a second one never
// replaces the first one's bytes.
TEST(StartupSettings, CorruptSettingsFilesInARowAreAllKept)
{
  StartupHomeFolder dir;
  const std::string &home = dir.home;
  const std::string files[] = {"graphics{\n  \x01 first\n}\n", "graphics{\n  \x02 second\n}\n",
    "\x01\x02 third\n"};
  // Each failed load moves the file aside under the next free name, so the second and third never
  // overwrite ".bad".
  const char *kept[] = {"settings.blk.bad", "settings.blk.bad.1", "settings.blk.bad.2"};
  for (int i = 0; i < 3; i++)
  {
    // The same user file is written again each round, because the previous load moved it away.
    dir.write("home/settings.blk", files[i]);
    ::testing::internal::CaptureStdout();
    load_settings_blk();
    std::string said = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "varnok: the settings file \"" + home + "settings.blk\" is corrupt: kept as \"" + home + kept[i] +
                      "\"; the game starts with the default settings\n");
  }
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(dir.read((std::string("home/") + kept[i]).c_str()), files[i]) << kept[i];
}

// The end of the text closes the blocks left open: a hand-edited settings file whose last block
// lacks its "}" loads as written.
TEST(StartupSettings, ASettingsFileMissingItsLastBraceLoadsItsResolution)
{
  StartupHomeFolder dir;
  dir.write("settings.blk", "video{\n  resolution:t=\"1280x720\"\n}\n");
  const std::string edited = "graphics{\n  parallax:b=no\n}\nvideo{\n  resolution:t=\"640x360\"\n";
  dir.write("home/settings.blk", edited);
  ::testing::internal::CaptureStdout();
  load_settings_blk();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // The user's 640x360 wins over the shipped 1280x720, though its video block is never closed.
  EXPECT_STREQ(get_settings_block()->getBlockByNameEx("video")->getStr("resolution", ""), "640x360");
  EXPECT_FALSE(get_settings_block()->getBlockByNameEx("graphics")->getBool("parallax", true));
  EXPECT_EQ(dir.read("home/settings.blk"), edited);
  EXPECT_NE(access((dir.home + "settings.blk.bad").c_str(), F_OK), 0);
}

TEST(StartupSettings, LoadingPictures)
{
  const struct
  {
    int w, h;
    const char *name;
  } cases[] = {
    {1366, 768, "ui/loading-1920x1080.ddsx"}, // R 177
    {800, 600, "ui/loading-1024x768.ddsx"},   // R 133
    {1440, 900, "ui/loading-1680x1050.ddsx"}, // R 160
    {1024, 768, "ui/loading-1024x768.ddsx"},
    {1280, 720, "ui/loading-1280x720.ddsx"},
    {1280, 1024, "ui/loading-1280x1024.ddsx"},
    {1600, 1200, "ui/loading-1600x1200.ddsx"},
    {1680, 1050, "ui/loading-1680x1050.ddsx"},
    {1920, 1080, "ui/loading-1920x1080.ddsx"},
    {1920, 1200, "ui/loading-1920x1200.ddsx"},
    {2560, 1600, "ui/loading-2560x1600.ddsx"},
    {1210, 1000, "ui/loading-1280x1024.ddsx"}, // R 121
    {1290, 1000, "ui/loading-1280x1024.ddsx"}, // R 129
    {1300, 1000, "ui/loading-1024x768.ddsx"},  // R 130
    {1690, 1000, "ui/loading-1680x1050.ddsx"}, // R 169
    {1700, 1000, "ui/loading-1024x768.ddsx"},  // R 170
    {1790, 1000, "ui/loading-1920x1080.ddsx"}, // R 179
    {2000, 1000, "ui/loading-1024x768.ddsx"},
    {640, 0, "ui/loading-1024x768.ddsx"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(get_loading_picture_name(c.w, c.h), c.name) << c.w << "x" << c.h;
}

// Graphics switches over a settings text.
class StartupGraphics : public ::testing::Test
{
protected:
  // Filled by load_game_shader_dump and held by the fixture for the length of each test.
  std::vector<uint8_t> dumpBytes;
  void SetUp() override
  {
    install_settings_getters();
    get_settings_block()->reset();
  }
  // The script VM, settings block and shader dump are process-wide, so each is torn down for the
  // next test.
  void TearDown() override
  {
    SquirrelVM::shutdown();
    get_settings_block()->reset();
    release_shader_dump();
  }
  // A failing ASSERT here ends only this helper, not the calling test.
  void settings(const char *text) { ASSERT_TRUE(get_settings_block()->loadFromText(text, int(strlen(text)))); }
  void loadDump()
  {
    std::string err;
    ASSERT_TRUE(load_game_shader_dump(dumpBytes, err, {"isl_simple.shd"})) << err;
  }
  void script(const char *text)
  {
    // init runs on every call, so a test that runs a second script shuts the VM down first.
    SquirrelVM::init();
    SquirrelVM::runScript(SquirrelVM::compileBuffer(text, "test"));
  }
};

TEST_F(StartupGraphics, AppliesTheFourKeys)
{
  loadDump();
  int var = find_shader_var_id("global_parallax");
  ASSERT_GE(var, 0);
  // Each key is set against its default, so all four outputs flip; the empty block afterwards must
  // restore every one.
  settings("graphics{\n parallax:b=no\n bump:b=no\n safeArea:b=yes\n useAdaptation:b=no\n}\n");
  apply_graphics_settings();
  int v = -1;
  EXPECT_TRUE(get_global_shader_int(var, v));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(use_static_bump);
  EXPECT_TRUE(show_safe_area);
  EXPECT_TRUE(game_graphics.eyeAdaptationOff);
  get_settings_block()->reset();
  apply_graphics_settings();
  EXPECT_TRUE(get_global_shader_int(var, v));
  EXPECT_EQ(v, 1);
  EXPECT_TRUE(use_static_bump);
  EXPECT_FALSE(show_safe_area);
  EXPECT_FALSE(game_graphics.eyeAdaptationOff);
}

TEST_F(StartupGraphics, LevelSwitchesAndTheIslRule)
{
  loadDump();
  settings("graphics{\n shadows:b=yes\n blood:b=no\n useLtGrid:b=no\n useDynamicLighting:b=yes\n useHdr:t=\"real\"\n}\n");
  apply_level_graphics_settings("town");
  EXPECT_TRUE(game_graphics.shadows);
  EXPECT_FALSE(bloodEnabled);
  // bloodEnabled is a global that outlives this test, so it is set back right after the check.
  bloodEnabled = true;
  EXPECT_FALSE(game_graphics.lightGrid);
  EXPECT_TRUE(game_graphics.dynamicLighting) << "no machine: the rule does not apply";
  EXPECT_STREQ(game_graphics.hdrMode.str(), "real");

  // When the script's isIsl returns true for the level name, dynamic lighting is off despite the
  // setting, and it comes back for a level that is not one.
  script("function isIsl(name) { return name == \"isl_cave\"; }");
  apply_level_graphics_settings("isl_cave");
  EXPECT_FALSE(game_graphics.dynamicLighting);
  apply_level_graphics_settings("town");
  EXPECT_TRUE(game_graphics.dynamicLighting);
  SquirrelVM::shutdown();

  // isIsl now holds a number, so the rule is skipped and the setting applies.
  script("isIsl <- 5;");
  apply_level_graphics_settings("isl_cave");
  EXPECT_TRUE(game_graphics.dynamicLighting) << "not a function: the rule does not apply";
}

TEST_F(StartupGraphics, MissingParallaxVariableIsFatal)
{
  // No shader dump is loaded in this test, so global_parallax cannot be found and the call must
  // end the process with code 1.
  settings("graphics{\n}\n");
  EXPECT_EXIT(apply_graphics_settings(), ::testing::ExitedWithCode(1),
    ::testing::HasSubstr("Shader variable 'global_parallax' not found."));
}

TEST_F(StartupGraphics, FailingIslCallIsFatal)
{
  settings("graphics{\n useDynamicLighting:b=yes\n}\n");
  // The exception thrown by isIsl must reach the fatal report and exit with code 1.
  script("function isIsl(name) { throw \"no\"; }");
  EXPECT_EXIT(apply_level_graphics_settings("town"), ::testing::ExitedWithCode(1),
    ::testing::HasSubstr("exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))"));
}
} // namespace
