// The demo level played by varnok (offscreen, dummy audio, -fixedstep, 640 x 360): a guard behind a
// wall finds the heroine round it and hurts her; the route from the start to the exit is long; the
// gallery door's movie shows its subtitles.
#include "varnokRun.h"

// (a named namespace: the test program is built as one unit with the other demo tests)
namespace demo_level
{
const std::string E2E_DIR = OSTREL_E2E_DIR;

class DemoLevel : public ::testing::Test
{
protected:
  e2e::RunFolder folder;

  void SetUp() override
  {
    ASSERT_TRUE(folder.make("ostrel_demo_level"));
    ASSERT_TRUE(e2e::write_file(folder.home() + "settings.blk", e2e::RUN_SETTINGS));
  }
  void TearDown() override { folder.remove(); }

  // A quick save (what F9 loads) that puts her at (x, 0, z) of the demo level.
  void quickSaveAt(float x, float z)
  {
    char b[160];
    snprintf(b, sizeof(b), "quicksave{\n  level:t=\"demo\"\n  pos:p3=%g, 0, %g\n  life:r=100\n}\n", x, z);
    ASSERT_TRUE(e2e::write_file(folder.home() + "common_save.blk", b));
  }
  e2e::GameRun play(const char *input, std::vector<std::string> args = {}, int seconds = 1100)
  {
    args.insert(args.begin(), {"-quiet", "-fixedstep", "-scene:demo", "-input:" + E2E_DIR + "/" + input});
    return e2e::run_game(folder.dir, args, "", VARNOK_PROGRAM, seconds);
  }
};

// The report's hero_track: her place every 50 frames.
std::vector<e2e::Point> hero_track(const e2e::GameRun &r)
{
  std::vector<e2e::Point> out;
  for (auto &e : r.log("hero_track"))
  {
    e2e::Point p;
    if (sscanf(e.second.c_str(), "%lf,%lf,%lf", &p.x, &p.y, &p.z) == 3)
      out.push_back(p);
  }
  return out;
}

// Frame of the first entry of the log with that value; -1 when none.
int frame_of(const std::vector<std::pair<int, std::string>> &log, const std::string &value)
{
  for (auto &e : log)
    if (e.second == value)
      return e.first;
  return -1;
}

// She stands in the hall of pillars beside the guard room, whose walls hide its ghoul from her: the
// guard hears her, comes out through the room's door in its far wall and round to her, and its blows
// hurt her.
TEST_F(DemoLevel, AGuardBehindAWallFindsHerAndHurtsHer)
{
  quickSaveAt(0, 46);
  e2e::GameRun r = play("demo_guard.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r["level"], "demo");
  const e2e::Point at = r.heroPos();
  EXPECT_LT(hypot(at.x, at.z - 46), 1.0) << "she stood where the save put her: " << r["hero_track"];
  const auto route = r.log("route_log");
  const int woke = frame_of(route, "woke,guard_room_ghoul"), hurt = frame_of(route, "hurt,guard_room_ghoul");
  ASSERT_GT(woke, 0) << r["route_log"];
  ASSERT_GT(hurt, woke) << r["route_log"];
  // 18 m round the wall at a walk: it takes the guard several seconds, not a step through the wall
  EXPECT_GT(hurt - woke, 600) << r["route_log"];
  EXPECT_LT(atof(r["hero_hp"].c_str()), 100.0) << r["hero_hp"];
}

// From the start, past the chaser (killed on the way), along the route to the exit: she walks more
// than 110 m over more than 2500 frames before the exit brings the menu back; the guards along the
// way wake as she passes.
TEST_F(DemoLevel, TheRouteFromTheStartToTheExitIsLong)
{
  e2e::GameRun r = play("demo_route.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto levels = r.log("level_log");
  ASSERT_EQ(levels.size(), 2u) << r["level_log"];
  EXPECT_EQ(levels[0].second, "demo");
  EXPECT_EQ(levels[1].second, "mainmenu") << "the exit ends the level";
  EXPECT_GT(levels[1].first - levels[0].first, 2500) << r["level_log"];
  const auto track = hero_track(r);
  double walked = 0;
  for (size_t i = 1; i < track.size(); i++)
    walked += hypot(track[i].x - track[i - 1].x, track[i].z - track[i - 1].z);
  EXPECT_GT(walked, 110.0) << r["hero_track"];
  EXPECT_GT(track.empty() ? 0 : track.back().z, 130.0) << r["hero_track"];
  EXPECT_NE(r["note_log"].find("movies=1"), std::string::npos) << "the gallery's door: " << r["note_log"];
  int woke = 0;
  for (auto &e : r.log("route_log"))
    woke += e.second.rfind("woke,", 0) == 0;
  EXPECT_GE(woke, 3) << r["route_log"];
}

// The gallery's door plays the movie; while its first line is spoken the subtitle shows: the shot
// of that frame differs from the same run with the setting "subtitles" off by white text with a
// dark edge in the lower part of the screen, and nowhere else.
TEST_F(DemoLevel, TheMovieShowsItsSubtitles)
{
  quickSaveAt(0, 64.5f);
  const std::string on = folder.dir + "/sub_on.tga", off = folder.dir + "/sub_off.tga";
  e2e::GameRun r = play("demo_movie.inp", {"-shot:60:" + on});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_NE(r["note_log"].find("movies=1"), std::string::npos) << r["note_log"];
  ASSERT_GT(atoi(r["movie_frames"].c_str()), 150) << "the movie played to its end";

  ASSERT_TRUE(e2e::write_file(folder.home() + "settings.blk", std::string(e2e::RUN_SETTINGS) + "subtitles:b=no\n"));
  e2e::GameRun dry = play("demo_movie.inp", {"-shot:60:" + off});
  ASSERT_EQ(dry.exitCode, 0) << dry.output;

  int w = 0, h = 0, w2 = 0, h2 = 0;
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(e2e::read_tga(on, w, h, a)) << r.output;
  ASSERT_TRUE(e2e::read_tga(off, w2, h2, b)) << dry.output;
  ASSERT_EQ(w, w2);
  ASSERT_EQ(h, h2);
  int white = 0, dark = 0, above = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      const uint8_t *p = &a[(size_t(y) * w + x) * 4], *q = &b[(size_t(y) * w + x) * 4];
      if (abs(p[0] - q[0]) + abs(p[1] - q[1]) + abs(p[2] - q[2]) <= 24)
        continue;
      if (y < h * 2 / 3)
        above++;
      else if (p[0] > 220 && p[1] > 220 && p[2] > 220)
        white++;
      else if (p[0] + p[1] + p[2] < 90)
        dark++;
    }
  EXPECT_GE(white, 40) << "white text of the subtitle";
  EXPECT_GE(dark, 20) << "its dark edge";
  EXPECT_EQ(above, 0) << "the movie itself is the same";
}
} // namespace demo_level
