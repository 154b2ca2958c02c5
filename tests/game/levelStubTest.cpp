/*
 * Tests the level start-up: choosing the start scene from settings or the command-line switch,
 * deriving script paths and scene names, loading level dumps (fatal when refused), and the light
 * map switch, navigation graph, script machine, cutscene hook and obstacle sensor ring that load,
 * act and unload drive. Each LevelStart test writes its files with put_file next to a
 * TempGameFolder member, and resets the level script and scene path globals in SetUp and TearDown.
 * The test-level generator is checked by parsing its dump's chunk list, settings and pack. A last
 * test checks the main scene's fixed camera for a scene box.
 */
#include "levelFrameFixture.h"
#include <grp1Writer.h>
#include <qbldWriter.h>
#include <AI/navGraph.h>
#include <AI/obstacleSensor.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_gameScene.h>
#include <rtDumpWriter.h>
#include <gameRes/ost_gameResSystem.h>
#include <ioSys/ost_dataBlock.h>
#include <debug/ost_fatal.h>
#include <workCycle/ost_mainWindow.h>
#include <math.h>
#include <memory>
#include <mainScene.h>

namespace
{
// Creates the parent folder with a shell "mkdir -p" on the part before the last slash, ignoring
// its result, then writes the bytes and returns whether saving succeeded. A path without a slash
// is written directly.
bool put_file(const std::string &path, const std::string &body)
{
  std::vector<uint8_t> b(body.begin(), body.end());
  size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    (void)!system(("mkdir -p " + path.substr(0, slash)).c_str());
  return save_bytes(path, b);
}

class LevelStart : public ::testing::Test
{
protected:
  // Sends fatal reports to stderr and clears the script name and scene path globals, so one test's
  // values never reach the next.
  void SetUp() override
  {
    fatal_message_hook = report_to_stderr;
    level_script_name = "";
    current_scene_path = "";
  }
  void TearDown() override
  {
    level_script_name = "";
    SquirrelVM::shutdown(); // a level script run without a level leaves its machine open
  }
  // Builds a settings block that gets a game_start scene only when one is given, and returns the
  // path choose_start_scene picks.
  std::string chosen(const char *scene)
  {
    DataBlock b;
    if (scene)
      b.addBlock("game_start")->setStr("scene", scene);
    String out;
    choose_start_scene(&b, out);
    return out.str();
  }
  TempGameFolder folder;
};

// A bare name maps to levels/<lower-case name>.bin, so "Temple_W" gives levels/temple_w.bin. Null
// settings fall back to the main menu, as an empty block does.
TEST_F(LevelStart, SceneNameRules)
{
  ASSERT_TRUE(put_file("levels/Temple_W.bin", "x"));
  ASSERT_TRUE(put_file("maps/Some.BIN", "x"));
  EXPECT_EQ(chosen(nullptr), "levels/mainmenu.bin") << "no scene: the main menu, file or not";
  EXPECT_EQ(chosen("Temple_W"), "levels/temple_w.bin");
  EXPECT_EQ(chosen("maps/Some.BIN"), "maps/some.bin") << "a file is taken as it is, lower-cased";
  String none;
  EXPECT_EQ((choose_start_scene(nullptr, none), std::string(none.str())), "levels/mainmenu.bin");
}

// Without a script name, the script is named after the level file. A level under levels/, even
// behind backslashes and deeper folders, gets scripts/levels/<name>.nut. A path elsewhere, such as
// c:/maps, keeps its folder and only swaps the extension. A set script name replaces the base name
// in both the path and the scene name.
TEST_F(LevelStart, ScriptAndSceneNamesFollowThePath)
{
  struct
  {
    const char *path, *script, *scriptPath, *name;
  } cases[] = {
    {"levels/temple_w.bin", "", "scripts/levels/temple_w.nut", "temple_w"},
    {"levels/temple_w.bin", "intro", "scripts/levels/intro.nut", "intro"},
    {"c:/maps/test.bin", "", "c:/maps/test.nut", "test"},
    {"levels\\deep\\cave.bin", "", "scripts/levels/cave.nut", "cave"},
  };
  for (const auto &c : cases)
  {
    current_scene_path = c.path;
    level_script_name = c.script;
    String p;
    get_level_script_path(c.path, p);
    EXPECT_STREQ(p.str(), c.scriptPath) << c.path;
    EXPECT_STREQ(get_scene_name().str(), c.name) << c.path;
  }
}

// A non-empty switch wins over the settings' scene and is matched without regard to case, so
// "Demo" gives levels/demo.bin. An unknown switch is fatal. Clearing it restores the main menu
// default.
TEST_F(LevelStart, TheCommandLineSceneTakesThePlaceOfTheSettings)
{
  ASSERT_TRUE(put_file("levels/demo.bin", "x"));
  start_scene_switch = "Demo";
  EXPECT_EQ(chosen("testlevel"), "levels/demo.bin");
  EXPECT_EQ(chosen(nullptr), "levels/demo.bin") << "no settings' scene: still the switch's";
  start_scene_switch = "nowhere";
  EXPECT_EXIT(chosen("testlevel"), ::testing::ExitedWithCode(1), fatal_report_starts("Invalid scene name 'nowhere'"));
  start_scene_switch = "";
  EXPECT_EQ(chosen(nullptr), "levels/mainmenu.bin");
}

TEST_F(LevelStart, AnUnknownSceneIsFatal)
{
  EXPECT_EXIT(chosen("Nowhere"), ::testing::ExitedWithCode(1), fatal_report_starts("Invalid scene name 'Nowhere'"));
}

TEST_F(LevelStart, ADumpThatFailsIsFatal)
{
  // The dump reader's completions come from read threads that a forked child would not have
  // when earlier tests of this process started them: the child starts the program afresh.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The header differs from the version the writer produces ("QBLD2112"), so the loader refuses it
  // with the same message as a missing file.
  ASSERT_TRUE(put_file("levels/broken.bin", "QBLD2113 and a wrong version"));
  EXPECT_EXIT(load_level("levels/broken.bin"), ::testing::ExitedWithCode(1),
    fatal_report_starts("can't load binary level dump: levels/broken.bin"));
  EXPECT_EXIT(load_level("levels/missing.bin"), ::testing::ExitedWithCode(1),
    fatal_report_starts("can't load binary level dump: levels/missing.bin"));
  // A ray tracer chunk that its loader refuses (an unknown RTdump version) fails the dump.
  RtDumpDesc rt;
  const float a[3] = {0, 0, 0}, b[3] = {1, 0, 0}, c[3] = {0, 0, 1};
  rt.addTriangle(a, b, c);
  rt.matNames = {"default"};
  QbldWriter w;
  w.chunk("\0FRT", write_rt_entry(write_rtdump(build_rtdump_image(rt), false, 1), {0}, {"default"}, true)).end();
  ASSERT_TRUE(save_bytes("levels/badrt.bin", w.bytes));
  EXPECT_EXIT(load_level("levels/badrt.bin"), ::testing::ExitedWithCode(1),
    fatal_report_starts("can't load binary level dump: levels/badrt.bin"));
}

// The level load takes the light map switch from the graphics settings and loads through the game
// world: a current game scene until the unload.
TEST_F(LevelStart, LoadTakesTheLightMapSwitchAndMakesTheGameScene)
{
  // A dump with only its end marker is enough for the load. The settings are static so that the
  // captureless lambda, which converts to the getter's function pointer, can return them. The
  // light map stays on unless useLtGrid is "no": the empty text and a missing getter both leave it
  // on. The saved getter is put back at the end.
  QbldWriter w;
  w.end();
  ASSERT_TRUE(put_file("levels/plain.bin", std::string(w.bytes.begin(), w.bytes.end())));
  static DataBlock settings;
  const DataBlock *(*saved)() = settings_block_getter;
  settings_block_getter = [] { return (const DataBlock *)&settings; };
  for (const char *text : {"graphics{ useLtGrid:b=no; }", "graphics{ useLtGrid:b=yes; }", "", "graphics{ useLtGrid:b=no; }"})
  {
    settings.reset();
    ASSERT_TRUE(settings.loadFromText(text, int(strlen(text))));
    load_level("levels/plain.bin");
    EXPECT_EQ(level_chunk_handler.loadLightMap, strstr(text, "=no") == nullptr) << text;
    EXPECT_NE(currentGameScene, nullptr);
    EXPECT_NE(level_dump_data, nullptr);
    unload_level();
    EXPECT_EQ(currentGameScene, nullptr);
    EXPECT_EQ(level_dump_data, nullptr);
  }
  settings_block_getter = nullptr;
  load_level("levels/plain.bin");
  EXPECT_TRUE(level_chunk_handler.loadLightMap) << "no settings: on";
  unload_level();
  settings_block_getter = saved;
}

// The level's "\0NAV" reaches the navigation graph; a refused one is logged and leaves it empty;
// the unload empties it.
TEST_F(LevelStart, NavigationChunkLoadsTheGraph)
{
  // Version 4 loads the 2 by 3 grid as 6 areas and lets a path be found. Version 5 is refused with
  // a bad-version result, leaving no areas and no path. The unload empties the graph either way.
  for (int version : {4, 5})
  {
    NavGraphRec g = make_nav_area_grid(2, 3, 4);
    g.version = version;
    QbldWriter w;
    w.chunk("\0NAV", write_nav_payload("nav", write_nav_graph(g))).end();
    ASSERT_TRUE(put_file("levels/nav.bin", std::string(w.bytes.begin(), w.bytes.end())));
    load_level("levels/nav.bin");
    EXPECT_EQ(nav_area_count(), version == 4 ? 6 : 0);
    EXPECT_EQ(level_chunk_handler.navLoadResult, version == 4 ? NAV_LOAD_OK : NAV_LOAD_BAD_VERSION);
    Tab<Point3> path;
    EXPECT_EQ(nav_find_path(path, {1, 0, 1}, {7, 0, 11}), version == 4);
    unload_level();
    EXPECT_EQ(nav_area_count(), 0);
  }
}

// The level script runs in the level's machine, which has the cutscene class and the game's effect
// functions; each act of the main scene calls its "script_update_cutscene" and views through the
// current camera controller; the unload closes the machine, and the cutscene gives the view back.
TEST_F(LevelStart, MainSceneActCallsTheLevelScriptsCutsceneHook)
{
  // The script counts calls and adds up dt, and starts the cutscene camera at (1,2,3) on the first
  // call. Two acts at 0.25 give 2 calls and 0.5 in total. act_dt is restored, and the camera is
  // reset afterwards so that later tests start from the identity.
  QbldWriter w;
  w.end();
  ASSERT_TRUE(put_file("levels/cut.bin", std::string(w.bytes.begin(), w.bytes.end())));
  ASSERT_TRUE(put_file("scripts/levels/cut.nut",
    "::acts <- 0; ::total <- 0.0; ::fx <- typeof spawn_blood_effect;\n"
    "::cs <- NativeCutsceneController();\n"
    "function script_update_cutscene(dt) {\n"
    "  ::acts++; ::total += dt;\n"
    "  if (::acts == 1) { ::cs.nativeStart(); ::cs.nativeSetCameraPos(Point3(1, 2, 3)); }\n"
    "}\n"));
  current_scene_path = "levels/cut.bin";
  load_level(current_scene_path.str());
  run_level_script();
  ASSERT_NE(SquirrelVM::getVMPtr(), nullptr);
  SquirrelRef root = SquirrelVM::getRootTable();
  EXPECT_STREQ(root.getString("fx"), "function");
  const float saved = act_dt;
  act_dt = 0.25f;
  game_main_scene.cameraTm.identity();
  game_main_scene.act();
  game_main_scene.act();
  act_dt = saved;
  EXPECT_EQ(root.getValue("acts").toInt(), 2);
  EXPECT_FLOAT_EQ(root.getValue("total").toFloat(), 0.5f);
  ASSERT_NE(currentCameraController, nullptr) << "the cutscene camera";
  Point3 p = game_main_scene.cameraTm.getcol(3);
  EXPECT_EQ(p.x, 1.f);
  EXPECT_EQ(p.y, 2.f);
  EXPECT_EQ(p.z, 3.f);
  unload_level();
  EXPECT_EQ(SquirrelVM::getVMPtr(), nullptr);
  EXPECT_EQ(currentCameraController, nullptr) << "the controller before the cutscene";
  game_main_scene.cameraTm.identity();
}

// Loading a level empties the obstacle sensors' ring and drops the turn; the scene's act passes it.
TEST_F(LevelStart, LevelLoadEmptiesTheSensorsRingAndActsPassTheTurn)
{
  // The ring entry recorded before the load is dropped: the write index returns to 0, slot 0 is
  // unused, and no sensor holds the turn. Of the two new sensors, b (the last constructed) holds
  // the turn, and each scene act passes it: b to a, then back to b.
  QbldWriter w;
  w.end();
  ASSERT_TRUE(put_file("levels/plain.bin", std::string(w.bytes.begin(), w.bytes.end())));
  auto old = std::make_unique<ObstacleSensor>();
  obstacle_ring_record(Point3(1, 2, 3));
  load_level("levels/plain.bin");
  EXPECT_EQ(obstacle_ring_write_index(), 0);
  EXPECT_EQ(obstacle_ring()[0].used, 0);
  EXPECT_EQ(obstacle_sensor_head(), nullptr);
  old.reset();
  ObstacleSensor a, b; // b holds the turn
  ASSERT_EQ(obstacle_sensor_head(), &b);
  currentGameScene->act(0.03f, 30);
  EXPECT_EQ(obstacle_sensor_head(), &a);
  currentGameScene->act(0.03f, 60);
  EXPECT_EQ(obstacle_sensor_head(), &b);
  unload_level();
}

// Both a missing script and one that fails to compile end in the same fatal "exception: 1". A good
// script runs and its print reaches stdout.
TEST_F(LevelStart, LevelScriptRunsAndAMissingOrFailingOneIsFatal)
{
  current_scene_path = "levels/quiet.bin";
  EXPECT_EXIT(run_level_script(), ::testing::ExitedWithCode(1), fatal_report_starts("exception: 1")) << "missing";
  ASSERT_TRUE(put_file("scripts/levels/good.nut", "::ran <- 1; print(\"level script ran\\n\");"));
  current_scene_path = "levels/good.bin";
  testing::internal::CaptureStdout();
  run_level_script();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "level script ran\n");
  ASSERT_TRUE(put_file("scripts/levels/bad.nut", "this is not squirrel {"));
  current_scene_path = "levels/bad.bin";
  EXPECT_EXIT(run_level_script(), ::testing::ExitedWithCode(1), fatal_report_starts("exception: 1"));
}

// The level's script interface ends with the game's two start-up scripts, in order, before the
// level script; a missing one is skipped, a broken one is fatal.
TEST_F(LevelStart, TheScriptInterfaceRunsTheAutorunThenTheAnimControlScript)
{
  // Both start-up scripts are removed before each case so that only that case's files exist. The
  // level script prints ::order, or "none" when neither start-up script set it. A broken
  // AnimControl.nut already fails inside load_level.
  QbldWriter w;
  w.end();
  ASSERT_TRUE(put_file("levels/plain.bin", std::string(w.bytes.begin(), w.bytes.end())));
  ASSERT_TRUE(put_file("scripts/levels/plain.nut",
    "print((\"order\" in getroottable() ? ::order : \"none\") + \" level\\n\")"));
  current_scene_path = "levels/plain.bin";
  struct Case
  {
    const char *autorun, *animControl, *printed;
  } cases[] = {
    {"::order <- \"autorun\"", "::order += \" anim\"", "autorun anim level\n"},
    {nullptr, "::order <- \"anim\"", "anim level\n"},
    {"::order <- \"autorun\"", nullptr, "autorun level\n"},
    {nullptr, nullptr, "none level\n"},
  };
  for (const Case &c : cases)
  {
    remove("scripts/_autorun_before_load.nut");
    remove("scripts/AnimControl.nut");
    if (c.autorun)
    {
      ASSERT_TRUE(put_file("scripts/_autorun_before_load.nut", c.autorun));
    }
    if (c.animControl)
    {
      ASSERT_TRUE(put_file("scripts/AnimControl.nut", c.animControl));
    }
    load_level("levels/plain.bin");
    testing::internal::CaptureStdout();
    run_level_script();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
    unload_level();
  }
  ASSERT_TRUE(put_file("scripts/AnimControl.nut", "this is not squirrel {"));
  EXPECT_EXIT(load_level("levels/plain.bin"), ::testing::ExitedWithCode(1), "exception");
}

// The generated files: the dump's chunks in order, the settings naming the level, a pack the
// resource system reads.
TEST_F(LevelStart, WriterMakesTheGameFolderFiles)
{
  // The file names listed are those the generator produces for a default spec.
  TestLevelSpec spec;
  auto files = build_test_level_files(spec);
  std::vector<std::string> names;
  for (const auto &f : files)
    names.push_back(f.first);
  EXPECT_THAT(names, testing::ElementsAre("config/GameParams.blk", "config/hotkey.default.blk", "config/shdef.blk",
                       "fx/dirt.dds", "fx/distortion.dds", "fx/interference.dds", "lang/localization.blk", "lang/varnok.csv",
                       "levels/testlevel.bin", "res/level.grp", "res/resPacks.blk",
                       "scripts/levels/testlevel.nut",
                       "settings.blk", "tex/blurmask.dds"));
  const std::vector<uint8_t> &d = files["levels/testlevel.bin"];
  ASSERT_GT(d.size(), 12u);
  // The dump starts with an 8-byte magic, and its chunks begin at offset 12. Each chunk holds a
  // 4-byte length, then a 4-byte tag, with the length covering the tag and payload, so the next
  // chunk starts at 4 + length. The check that the length is at least 4 keeps the walk moving. A
  // tag whose first byte is zero is shown as "\0" followed by the rest.
  EXPECT_EQ(std::string((const char *)d.data(), 8), "QBLD2112");
  std::vector<std::string> tags;
  for (size_t at = 12; at + 8 <= d.size();)
  {
    int32_t len;
    memcpy(&len, &d[at], 4);
    std::string tag((const char *)&d[at + 4], 4);
    tags.push_back(tag[0] ? tag : "\\0" + tag.substr(1));
    ASSERT_GE(len, 4);
    at += 4 + size_t(len);
  }
  EXPECT_THAT(tags, testing::ElementsAre("\\0TEX", "\\0TEX", "\\0TEX", "\\0TEX", "ShGV", "ENVP", "\\0SCN", "\\0FRT", "\\0NAV",
                      "aCAM", "SObj", "REpr", "\\0END"));
  DataBlock s;
  const std::vector<uint8_t> &st = files["settings.blk"];
  ASSERT_TRUE(s.loadFromText((const char *)st.data(), int(st.size())));
  EXPECT_STREQ(s.getBlockByNameEx("game_start")->getStr("scene", ""), "testlevel");
  EXPECT_STREQ(s.getBlockByNameEx("video")->getStr("resolution", ""), "1280x720");
  const std::vector<uint8_t> &grp = files["res/level.grp"];
  GameResPackDir dir;
  EXPECT_TRUE(parse_game_res_pack_dir(grp.data(), int(grp.size()), false, dir, nullptr));
}
} // namespace

namespace
{
// The fixed view of varnok: above and in front of the box, looking at its centre.
TEST(WorldRenderCallbacks, TheMainSceneViewsTheScenesBox)
{
  // An empty box leaves the identity camera: position x 0 and forward along +z. For the box
  // (-8,0,0)-(8,3,16), the camera sits behind it (z below 0) and above its top (y above 3), its
  // forward axis is the unit vector toward the centre (0,1.5,8), and its right axis stays level at
  // y 0.
  GameMainScene s;
  BBox3 box;
  box.setEmpty();
  s.viewBox(box);
  EXPECT_EQ(s.cameraTm.getcol(3).x, 0.f) << "no box: the identity";
  EXPECT_EQ(s.cameraTm.getcol(2).z, 1.f);
  box.lim[0] = Point3(-8, 0, 0);
  box.lim[1] = Point3(8, 3, 16);
  s.viewBox(box);
  Point3 pos = s.cameraTm.getcol(3), fwd = s.cameraTm.getcol(2), right = s.cameraTm.getcol(0);
  EXPECT_LT(pos.z, 0.f);
  EXPECT_GT(pos.y, 3.f);
  // The forward axis points at the centre (0, 1.5, 8).
  Point3 to(0 - pos.x, 1.5f - pos.y, 8 - pos.z);
  float len = sqrtf(to.x * to.x + to.y * to.y + to.z * to.z);
  EXPECT_NEAR(fwd.x, to.x / len, 1e-5f);
  EXPECT_NEAR(fwd.y, to.y / len, 1e-5f);
  EXPECT_NEAR(fwd.z, to.z / len, 1e-5f);
  EXPECT_NEAR(right.y, 0.f, 1e-6f) << "level horizon";
}
} // namespace
