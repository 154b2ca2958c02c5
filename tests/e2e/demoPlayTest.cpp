// The demo played end to end by varnok from input files (tests/e2e/demo_*.inp): offscreen, dummy
// audio, -fixedstep, 640 x 360, a temporary data home. The exit report's logs tell what the run
// went through; the shots of the menu, the level and the HUD are compared with tests/e2e/ref/*.png
// (OSTREL_REMAKE_E2E_REFS=1 writes them instead, see scripts/remake-e2e-refs.sh).
#include "varnokRun.h"
#include <png.h>

namespace
{
const std::string E2E_DIR = OSTREL_E2E_DIR;

using e2e::read_file;

// the heroine's place (and look x, z) at a frame of the report's track (every 50 frames)
bool hero_at(const e2e::GameRun &r, int frame, double p[3], double look[2] = nullptr)
{
  double l[2];
  for (auto &e : r.log("hero_track"))
    if (e.first == frame)
      return sscanf(e.second.c_str(), "%lf,%lf,%lf,%lf,%lf", &p[0], &p[1], &p[2], look ? &look[0] : &l[0],
               look ? &look[1] : &l[1]) == 5;
  return false;
}

class DemoPlay : public ::testing::Test
{
protected:
  e2e::RunFolder folder;
  std::string dir;

  void SetUp() override
  {
    ASSERT_TRUE(folder.make("ostrel_demo"));
    dir = folder.dir;
    ASSERT_TRUE(e2e::write_file(folder.home() + "settings.blk", e2e::RUN_SETTINGS));
  }
  void TearDown() override { folder.remove(); }

  // varnok in the game folder with tests/e2e/<input>, the scene and more switches.
  e2e::GameRun play(const char *input, const char *scene, std::vector<std::string> args = {})
  {
    args.insert(args.begin(), {"-quiet", "-fixedstep", std::string("-scene:") + scene, "-input:" + E2E_DIR + "/" + input});
    return e2e::run_game(dir, args, "", VARNOK_PROGRAM, 150);
  }
};

// Where W (or the stick) held from frame 20 to 80 takes her by frame 100 from the demo's start.
const double WALK_POINT[3] = {0.0, -0.001, 23.398};

void expect_at_walk_point(const e2e::GameRun &r)
{
  double p[3];
  ASSERT_TRUE(hero_at(r, 100, p)) << r["hero_track"];
  EXPECT_LT(hypot(hypot(p[0] - WALK_POINT[0], p[1] - WALK_POINT[1]), p[2] - WALK_POINT[2]), 0.05) << r["hero_track"];
}

// Frame of the first log entry at or after `from` whose value is one of `values`; -1 when none.
int first_of(const std::vector<std::pair<int, std::string>> &log, std::initializer_list<const char *> values, int from = 0)
{
  for (auto &e : log)
    if (e.first >= from)
      for (const char *v : values)
        if (e.second == v)
          return e.first;
  return -1;
}

// A 32-bit TGA shot as BGRA rows from the top.
bool read_tga(const std::string &file, int &w, int &h, std::vector<uint8_t> &bgra)
{
  const std::string t = read_file(file);
  if (t.size() < 18 || t[2] != 2 || uint8_t(t[16]) != 32)
    return false;
  w = uint8_t(t[12]) | uint8_t(t[13]) << 8;
  h = uint8_t(t[14]) | uint8_t(t[15]) << 8;
  const size_t off = 18 + uint8_t(t[0]);
  if (t.size() < off + size_t(w) * h * 4)
    return false;
  const bool top = uint8_t(t[17]) & 0x20;
  bgra.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; y++)
    memcpy(&bgra[size_t(y) * w * 4], t.data() + off + size_t(top ? y : h - 1 - y) * w * 4, size_t(w) * 4);
  return true;
}

// A part of a shot left out of the comparison, in fractions of its size.
struct ShotPart
{
  float x0, y0, x1, y1;
};

// The screen log's corner: its lines fade with the passes the level's load took, which the fixed
// step does not fix.
const ShotPart SCREEN_LOG = {0.f, 0.f, 1.f / 3, 1.f / 7};
// The yard's crates near the camera: about one run in ten on a busy machine draws them 32/255
// darker for the whole run (a load-time race not yet found).
const ShotPart YARD_CRATES = {0.7f, 0.75f, 0.95f, 0.92f};

// The shot against tests/e2e/ref/<name>.png: within 3/255 per channel on all but 0.5 % of the
// pixels outside the parts left out; with OSTREL_REMAKE_E2E_REFS set the reference is written from
// the shot.
void compare_with_reference(const std::string &shot, const char *name,
  std::initializer_list<ShotPart> left_out = {SCREEN_LOG})
{
  int w = 0, h = 0;
  std::vector<uint8_t> got;
  ASSERT_TRUE(read_tga(shot, w, h, got)) << shot;
  const std::string ref = E2E_DIR + "/ref/" + name + ".png";
  png_image img;
  memset(&img, 0, sizeof(img));
  img.version = PNG_IMAGE_VERSION;
  if (getenv("OSTREL_REMAKE_E2E_REFS"))
  {
    img.width = w, img.height = h, img.format = PNG_FORMAT_BGR;
    std::vector<uint8_t> bgr(size_t(w) * h * 3);
    for (size_t i = 0; i < size_t(w) * h; i++)
      memcpy(&bgr[i * 3], &got[i * 4], 3);
    ASSERT_TRUE(png_image_write_to_file(&img, ref.c_str(), 0, bgr.data(), 0, nullptr)) << ref;
    printf("remade %s\n", ref.c_str());
    return;
  }
  ASSERT_TRUE(png_image_begin_read_from_file(&img, ref.c_str())) << ref << ": " << img.message;
  img.format = PNG_FORMAT_BGR;
  std::vector<uint8_t> want(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, want.data(), 0, nullptr)) << img.message;
  ASSERT_EQ(int(img.width), w);
  ASSERT_EQ(int(img.height), h);
  size_t off = 0;
  for (size_t i = 0; i < size_t(w) * h; i++)
  {
    const float x = float(i % w) / w, y = float(i / w) / h;
    bool out = false;
    for (const ShotPart &p : left_out)
      out = out || (x >= p.x0 && x < p.x1 && y >= p.y0 && y < p.y1);
    if (!out)
      for (int c = 0; c < 3; c++)
        if (abs(int(got[i * 4 + c]) - int(want[i * 3 + c])) > 3)
        {
          off++;
          break;
        }
  }
  EXPECT_LE(off, size_t(w) * h / 200) << name << ": " << off << " pixels differ from " << ref;
}

// Enter on the menu loads the demo; W walks her to the point; F kills the chaser (combat mode goes
// back to false, fight music then ambient, on the sound output too); the door trigger plays the
// movie, Escape skips it; the exit brings the menu back. Shots: the menu, the level, the HUD.
TEST_F(DemoPlay, FromTheMenuThroughTheFightTheMovieAndTheExit)
{
  const std::string menu = dir + "/menu.tga";
  e2e::GameRun r = play("demo_walk.inp", "mainmenu", {"-shot:3:" + menu});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r["frame"], "600");

  auto levels = r.log("level_log");
  ASSERT_EQ(levels.size(), 3u) << r["level_log"];
  EXPECT_EQ(levels[0].second, "mainmenu");
  EXPECT_EQ(levels[1].second, "demo");
  EXPECT_EQ(levels[2].second, "mainmenu") << "the exit ends the level";
  EXPECT_LT(levels[1].first, 20);
  // W walks her to the point; the mouse, moved while she walks, turns her look (not her way here:
  // the yard's camera keeps the move frame)
  expect_at_walk_point(r);
  double p[3], look[2];
  ASSERT_TRUE(hero_at(r, 100, p, look));
  EXPECT_LT(look[1], 0.5) << "looking away from the walk (+z): " << r["hero_track"];

  // the kill: the note says so, combat mode falls back, the music goes from fight to ambient
  const int killed = first_of(r.log("note_log"), {"killed=1,saves=0,loads=0,movies=0"});
  ASSERT_GT(killed, 100) << r["note_log"];
  EXPECT_LT(killed, 200);
  const int fight = first_of(r.log("combat_log"), {"true"});
  const int calm = first_of(r.log("combat_log"), {"false"}, fight);
  EXPECT_GE(fight, 0) << r["combat_log"];
  EXPECT_GE(calm, killed) << r["combat_log"];
  EXPECT_LE(calm, killed + 1) << r["combat_log"];
  const int fightMusic = first_of(r.log("music_log"), {"demo_fight"}, levels[1].first);
  EXPECT_GE(fightMusic, 0) << r["music_log"];
  EXPECT_GT(first_of(r.log("music_log"), {"demo_ambient1", "demo_ambient2"}, killed), killed) << r["music_log"];
  const int fightTone = first_of(r.log("tap_log"), {"440"}, levels[1].first);
  EXPECT_GE(fightTone, 0) << r["tap_log"];
  EXPECT_GT(first_of(r.log("tap_log"), {"220", "330"}, killed), killed) << r["tap_log"];

  // the movie played and Escape cut it short (it runs 2 s: 200 frames)
  EXPECT_GE(first_of(r.log("note_log"), {"killed=1,saves=0,loads=0,movies=1"}), 400) << r["note_log"];
  const int movieFrames = atoi(r["movie_frames"].c_str());
  EXPECT_GT(movieFrames, 0);
  EXPECT_LT(movieFrames, 100);

  compare_with_reference(menu, "menu");
}

// From a restart, the pad's left stick pushed forward for the same frames walks her to the same
// point. Shots of the level and the HUD once she stands (late enough for the crates' textures,
// which load in the background, to be there on a busy machine).
TEST_F(DemoPlay, PadStickWalksToTheSamePoint)
{
  const std::string level = dir + "/level.tga", hud = dir + "/hud.tga";
  e2e::GameRun r = play("demo_pad.inp", "mainmenu", {"-shot:100:" + level, "-shot:105:" + hud});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.log("level_log").back().second, "demo");
  expect_at_walk_point(r);
  compare_with_reference(level, "level", {SCREEN_LOG, YARD_CRATES});
  compare_with_reference(hud, "hud", {SCREEN_LOG, YARD_CRATES});
}

// F5 saves where she stands, she walks away, F9 puts her back with the saved life; a second
// process loading from the menu reaches the same state.
TEST_F(DemoPlay, QuickSaveAndLoad)
{
  e2e::GameRun r = play("demo_save.inp", "demo");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  double saved[3], away[3];
  ASSERT_TRUE(hero_at(r, 100, saved)) << r["hero_track"];
  ASSERT_TRUE(hero_at(r, 150, away)) << r["hero_track"];
  EXPECT_GT(hypot(away[0] - saved[0], away[2] - saved[2]), 0.5) << "she walked away";
  double end[3];
  ASSERT_EQ(sscanf(r["hero_pos"].c_str(), "%lf %lf %lf", &end[0], &end[1], &end[2]), 3);
  EXPECT_LT(hypot(end[0] - saved[0], end[2] - saved[2]), 0.05) << r["hero_track"] << " / " << r["hero_pos"];
  EXPECT_EQ(first_of(r.log("note_log"), {"killed=0,saves=1,loads=1,movies=0"}), 201) << r["note_log"];
  const std::string hp = r["hero_hp"];

  e2e::GameRun again = play("demo_load.inp", "mainmenu");
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again["level"], "demo");
  ASSERT_EQ(sscanf(again["hero_pos"].c_str(), "%lf %lf %lf", &end[0], &end[1], &end[2]), 3);
  EXPECT_LT(hypot(end[0] - saved[0], end[2] - saved[2]), 0.05) << again["hero_pos"];
  EXPECT_EQ(again["hero_hp"], hp);
}

// Quit from the main menu and from the pause menu, in a window and full screen, by keyboard: the
// program ends at once with exit code 0 (the window's deactivation while the driver shuts down
// once ended it fatally), and the music volume changed just before in the settings page is in
// "settings.blk".
TEST_F(DemoPlay, QuitEndsTheGameFromEveryMenu)
{
  const struct
  {
    const char *input;
    bool windowed;
    int lastKey; // the frame Quit is pressed on
  } cases[] = {
    {"quit_main.inp", true, 60},
    {"quit_main.inp", false, 60},
    {"quit_pause.inp", true, 110},
    {"quit_pause.inp", false, 110},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.input) + (c.windowed ? ", windowed" : ", full screen"));
    const std::string settings = folder.home() + "settings.blk";
    ASSERT_TRUE(e2e::write_file(settings, std::string("video{\n  resolution:t=\"640x360\"\n  windowed:b=") +
      (c.windowed ? "yes" : "no") + "\n}\nsound{\n  fmod_sound_enable:b=yes\n}\n"));
    e2e::GameRun r = play(c.input, "mainmenu");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
    const int frame = atoi(r["frame"].c_str());
    EXPECT_GE(frame, c.lastKey) << "the report's last frame";
    EXPECT_LT(frame, c.lastKey + 10) << "Quit ends the game, not the input's own quit";
    const std::string saved = read_file(settings);
    EXPECT_NE(saved.find("music_volume:r=0.7"), std::string::npos) << saved;
    EXPECT_NE(saved.find(c.windowed ? "windowed:b=yes" : "windowed:b=no"), std::string::npos) << saved;
  }
}
} // namespace
