// The game-wide script functions in the level's own script machine: the level load registers them
// before the level script runs, and the level script reaches the natives through them.
#include "levelFrameFixture.h"
#include <qbldWriter.h>
#include <texWriters.h>
#include <gameApp/gameScriptApi.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <motionBackground.h>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> gsh_movies;

void gsh_record_movie(const char *video, const char *speech, const char *, bool loop, bool, const char *, float)
{
  gsh_movies.push_back(std::string(video) + "|" + speech + (loop ? "|loop" : ""));
}

bool gsh_put_file(const std::string &path, const std::string &body)
{
  std::vector<uint8_t> b(body.begin(), body.end());
  size_t slash = path.rfind('/');
  if (slash != std::string::npos)
    (void)!system(("mkdir -p " + path.substr(0, slash)).c_str());
  return save_bytes(path, b);
}

TEST(GameScriptHost, TheLevelScriptUsesTheGameFunctions)
{
  fatal_message_hook = report_to_stderr;
  TempGameFolder folder;
  QbldWriter w;
  w.end();
  ASSERT_TRUE(gsh_put_file("levels/api.bin", std::string(w.bytes.begin(), w.bytes.end())));
  ASSERT_TRUE(gsh_put_file("intro_sd.ogg", "x"));
  ASSERT_TRUE(gsh_put_file("scripts/levels/api.nut",
    "::ctrl <- GameWalkerController();\n"
    "::euro <- get_utf8_char(0x20AC);\n"
    "::text <- getLocText(\"no/such/key\");\n"
    "::p <- Point3(1, 2, 3);\n"
    "::projected <- project_to_screen(p);\n"
    "::behind <- project_to_screen(null);\n"
    "::bad <- \"\";\n"
    "try { set_hero_control(null, true); } catch (e) { ::bad = e; }\n"
    "play_movie_forced(\"intro.ogg\", false);\n"
    "play_movie_loop(\"intro.ogg\");\n"
    "::light <- add_dyn_light(1, Point3(0, 0, 0), Color3(1, 1, 1));\n"
    "destroy_dyn_light(light);\n"
    "::scene <- get_scene_name();\n"
    "game_pause_phase = 1;\n"));
  gsh_movies.clear();
  game_movie_player = gsh_record_movie;
  game_movie_flush = nullptr;
  current_scene_path = "levels/api.bin";
  load_level(current_scene_path.str());
  run_level_script();
  ASSERT_NE(SquirrelVM::getVMPtr(), nullptr);
  SquirrelRef root = SquirrelVM::getRootTable();
  EXPECT_EQ(game_pause_phase, 1) << "the script's assignment reached the native integer";
  EXPECT_STREQ(root.getString("euro"), "\xE2\x82\xAC");
  EXPECT_STREQ(root.getString("text"), "no/such/key");
  EXPECT_TRUE(root.getValue("projected").toBool());
  EXPECT_FALSE(root.getValue("behind").toBool());
  EXPECT_STREQ(root.getString("bad"), "Incorrect function argument");
  EXPECT_STREQ(root.getString("scene"), "api");
  EXPECT_EQ(gsh_movies, (std::vector<std::string>{"intro_sd.ogg|intro.english.audio.ogg",
                          "intro.ogg|intro.english.audio.ogg|loop"}));
  EXPECT_FALSE(root.getValue("ctrl").isNull());
  game_pause_phase = 0;
  unload_level();
  game_movie_player = nullptr;
  current_scene_path = "";
}
} // namespace
