// The game-wide script functions in the level's own script machine: the level load registers them
// before the level script runs, and the level script reaches the natives through them.
#include "levelFrameFixture.h"
#include <qbldWriter.h>
#include <texWriters.h>
#include <gameApp/gameScriptApi.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <debug/ost_fatal.h>
#include <motionBackground.h>
#include <dynLights.h>
#include <levelFlow.h>
#include <physics/ost_physWorld.h>
#include <string>
#include <vector>

namespace
{
// Shared by the recording double below; it lives at namespace scope, so it keeps entries across
// tests until it is cleared before the level loads.
std::vector<std::string> gsh_movies;

// Matches the game_movie_player signature and joins the video name, the speech name and "loop"
// with '|', ignoring the unnamed arguments; "intro.ogg", "intro.english.audio.ogg" with loop set
// gives "intro.ogg|intro.english.audio.ogg|loop".
void gsh_record_movie(const char *video, const char *speech, const char *, bool loop, bool, const char *, float)
{
  gsh_movies.push_back(std::string(video) + "|" + speech + (loop ? "|loop" : ""));
}

// Writes the body relative to the current folder and returns what save_bytes returns; a path with
// a '/' first has its parent folders made with mkdir -p, while a bare name such as "intro_sd.ogg"
// skips that.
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
  // Nothing is added before end(), so the level file holds only what end() writes.
  w.end();
  ASSERT_TRUE(gsh_put_file("levels/api.bin", std::string(w.bytes.begin(), w.bytes.end())));
  // intro_sd.ogg exists on disk; the first expected movie request below names it, where the script
  // asked for intro.ogg.
  ASSERT_TRUE(gsh_put_file("intro_sd.ogg", "x"));
  // Each native is called once, and each result goes to a root-table slot that is read back after
  // the run; set_hero_control(null, true) must throw, and its message is kept in ::bad.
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
  // Movie requests are recorded instead of played, and no flush function is set; both globals are
  // put back at the end.
  game_movie_player = gsh_record_movie;
  game_movie_flush = nullptr;
  current_scene_path = "levels/api.bin";
  load_level(current_scene_path.str());
  // The checks below read the script machine this run used, so it must still exist afterwards.
  run_level_script();
  ASSERT_NE(SquirrelVM::getVMPtr(), nullptr);
  SquirrelRef root = SquirrelVM::getRootTable();
  // Put back to 0 at the end, so a later test does not start paused.
  EXPECT_EQ(game_pause_phase, 1) << "the script's assignment reached the native integer";
  // The three-byte UTF-8 encoding of code point 0x20AC.
  EXPECT_STREQ(root.getString("euro"), "\xE2\x82\xAC");
  // A key with no text comes back as the key itself.
  EXPECT_STREQ(root.getString("text"), "no/such/key");
  EXPECT_TRUE(root.getValue("projected").toBool());
  // A point projects to true; null projects to false instead of raising an error.
  EXPECT_FALSE(root.getValue("behind").toBool());
  EXPECT_STREQ(root.getString("bad"), "Incorrect function argument");
  EXPECT_STREQ(root.getString("scene"), "api");
  // The forced request uses intro_sd.ogg; the looping one keeps intro.ogg and gets the loop flag;
  // both get the same speech file name.
  EXPECT_EQ(gsh_movies, (std::vector<std::string>{"intro_sd.ogg|intro.english.audio.ogg",
                          "intro.ogg|intro.english.audio.ogg|loop"}));
  EXPECT_FALSE(root.getValue("ctrl").isNull());
  game_pause_phase = 0;
  unload_level();
  game_movie_player = nullptr;
  current_scene_path = "";
}
// Every setter that takes a vector refuses a NaN, an infinity, 1e300 (infinite as a script float)
// and an absurd finite value with the argument error, and sets nothing: the gravity, the lights and
// the scene colour stay as they were.
TEST(GameScriptHost, VectorSettersRefuseNonFiniteAndAbsurdValues)
{
  fatal_message_hook = report_to_stderr;
  TempGameFolder folder;
  QbldWriter w;
  w.end();
  ASSERT_TRUE(gsh_put_file("levels/vec.bin", std::string(w.bytes.begin(), w.bytes.end())));
  // Valid values come first (a light at (1, 2, 3), a scene colour of 0.5, gravity (0, -9.81, 0)),
  // so the checks after the run can show that nothing was overwritten. Script floats are 32-bit,
  // so 1.0e300 is already infinite: 1.0e300 - 1.0e300 is inf - inf = NaN, and times 10 stays
  // infinite. Each bad value goes into the first component that its setter receives, and tm puts
  // it in the translation row of an identity matrix.
  ASSERT_TRUE(gsh_put_file("scripts/levels/vec.nut",
    "::light <- add_dyn_light(1, Point3(1, 2, 3), Color3(1, 1, 1))\n"
    "set_scene_mul_color(Color4(0.5, 0.5, 0.5, 1))\n"
    "set_phys_gravity(Point3(0, -9.81, 0))\n"
    "::bonuses <- MagneticBonuses(\"trail\", \"star\")\n"
    "local tm = function(v) { local m = TMatrix(); m[3] = Point3(v, 0, 0); return m }\n"
    "local setters = [\n"
    "  [\"set_phys_gravity\", function(v) { set_phys_gravity(Point3(v, -9.81, 0)) }],\n"
    "  [\"add_dyn_light place\", function(v) { add_dyn_light(1, Point3(0, v, 0), Color3(1, 1, 1)) }],\n"
    "  [\"add_dyn_light colour\", function(v) { add_dyn_light(1, Point3(0, 0, 0), Color3(v, 1, 1)) }],\n"
    "  [\"update_dyn_light_pos\", function(v) { update_dyn_light_pos(::light, Point3(0, 0, v)) }],\n"
    "  [\"update_dyn_light_color\", function(v) { update_dyn_light_color(::light, Color3(1, v, 1)) }],\n"
    "  [\"update_dyn_light\", function(v) { update_dyn_light(::light, Point3(v, 0, 0), Color3(1, 1, 1)) }],\n"
    "  [\"turn_camera_to_dir\", function(v) { turn_camera_to_dir(Point3(v, 0, 1)) }],\n"
    "  [\"set_shader_global_color4\", function(v) { set_shader_global_color4(\"no_such_var\", Color4(v, 0, 0, 1)) }],\n"
    "  [\"spawn_fx\", function(v) : (tm) { spawn_fx(\"no_such_fx\", tm(v), 1) }],\n"
    "  [\"create_static_phys_box\", function(v) : (tm) { create_static_phys_box(tm(v)) }],\n"
    "  [\"set_scene_mul_color\", function(v) { set_scene_mul_color(Color4(v, 1, 1, 1)) }],\n"
    "  [\"set_single_color_background_color\", function(v) { set_single_color_background_color(Color4(1, 1, v, 1)) }],\n"
    "  [\"spawnBonus place\", function(v) { ::bonuses.spawnBonus(Point3(v, 0, 0), Point3(0, 0, 0), false, print) }],\n"
    "  [\"spawnBonus speed\", function(v) { ::bonuses.spawnBonus(Point3(0, 0, 0), Point3(0, 0, v), true, print) }],\n"
    "  [\"play_sound\", function(v) { play_sound(\"no/such\", \"sound\", Point3(0, v, 0)) }],\n"
    "  [\"SoundEvent.set3DAttributes\", function(v) { SoundEvent().set3DAttributes(null, Point3(v, 0, 0)) }],\n"
    "  [\"BonusItem\", function(v) { BonusItem({}, \"no_such_res\", Point3(v, 0, 0), null, \"b\") }],\n"
    "  [\"BonusItem tm\", function(v) : (tm) { BonusItem({}, \"no_such_res\", tm(v), null, \"b\") }],\n"
    "  [\"SeagullEntity\", function(v) { SeagullEntity({}, \"no_such_res\", Point3(0, 0, v), 1, 0, 0, 1, 0, 1, Point3(0, 0, 0)) }],\n"
    "  [\"ReachPointStimulus\", function(v) { ReachPointStimulus(Point3(0, 0, 0), Point3(v, 0, 0)) }],\n"
    "  [\"HoldPositionStimulus\", function(v) { HoldPositionStimulus(Point3(v, 0, 0), 1) }],\n"
    "  [\"SetAreaStimulus\", function(v) : (tm) { SetAreaStimulus(tm(v)) }],\n"
    "]\n"
    "local values = [[\"NaN\", 1.0e300 - 1.0e300], [\"inf\", 1.0e300 * 10], [\"-inf\", -1.0e300 * 10],\n"
    "  [\"1e300\", 1.0e300], [\"2e9\", 2.0e9], [\"-3e38\", -3.0e38]]\n"
    "::wrong <- \"\"\n"
    "foreach (s in setters)\n"
    "  foreach (v in values)\n"
    "    try { s[1](v[1]); ::wrong += s[0] + \"(\" + v[0] + \"): taken\\n\" }\n"
    "    catch (e) { if (e != \"Incorrect function argument\") ::wrong += s[0] + \"(\" + v[0] + \"): \" + e + \"\\n\" }\n"));
  current_scene_path = "levels/vec.bin";
  load_level(current_scene_path.str());
  run_level_script();
  ASSERT_NE(SquirrelVM::getVMPtr(), nullptr);
  SquirrelRef root = SquirrelVM::getRootTable();
  // Empty only when every setter threw exactly the argument error for every value: a call that
  // returned is logged as "taken", and any other error is logged with its text.
  EXPECT_STREQ(root.getString("wrong"), "");
  // Every bad gravity went into x, so x must still be exactly 0 and y the first valid -9.81.
  EXPECT_NEAR(physModule.gravity.y, -9.81f, 1e-6f);
  EXPECT_EQ(physModule.gravity.x, 0.f);
  // The refused add_dyn_light calls added nothing; only the script's first light is in use.
  EXPECT_EQ(dyn_lights.used, 1);
  // The script keeps the light's key, not its slot; a negative slot would mean the key no longer
  // names a light.
  int slot = dyn_lights_slot(root.getValue("light").toInt());
  ASSERT_GE(slot, 0);
  // z is still 3 from the creation, although update_dyn_light_pos put each bad value in z; green
  // is still 1, although update_dyn_light_color put them in g.
  EXPECT_EQ(dyn_lights.lights[slot].pos.z, 3.f);
  EXPECT_EQ(dyn_lights.lights[slot].color.g, 1.f);
  // The refused set_scene_mul_color calls put each value in red, which keeps the 0.5 set first.
  EXPECT_EQ(scene_mul_color.r, 0.5f);
  unload_level();
  current_scene_path = "";
}
} // namespace
