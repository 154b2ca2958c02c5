// The demo level's route played by varnok (offscreen, dummy audio, -fixedstep, 640 x 360), each
// run short: a quick save written by the demo's writer puts her where the case starts. A guard
// behind a wall finds her round it and hurts her; the gate's movie shows its subtitles; the route,
// walked leg by leg, keeps her on screen and ends in the exit far from the gate.
#include "demoRun.h"
#include <demoWriter.h>
#include <algorithm>

// (a named namespace: the test program is built as one unit with the other demo tests)
namespace demo_level
{
class DemoLevel : public e2e::DemoRun
{
protected:
  DemoLevel() { runSize = e2e::RunSize::shotsUnblurred; } // the HUD's bar, the subtitles
  // A quick save (what F9 loads) that puts her at pos with full life.
  void quickSaveAt(const float pos[3])
  {
    ASSERT_TRUE(e2e::write_file(folder.home() + "common_save.blk", demo_quick_save_blk(pos, 100)));
  }
  // The demo level itself, no menu before it.
  e2e::GameRun play(const char *input, std::vector<std::string> args = {})
  {
    return DemoRun::play(input, "demo", std::move(args));
  }
  // Whether the run ended well, in the demo level.
  static testing::AssertionResult endedInTheLevel(const e2e::GameRun &r)
  {
    if (r.exitCode != 0)
      return testing::AssertionFailure() << "exit code " << r.exitCode << ": " << r.output;
    if (r["level"] != "demo")
      return testing::AssertionFailure() << "the level: " << r["level"];
    return testing::AssertionSuccess();
  }
};

// Frame of the first entry of the log with that value; -1 when none.
int frame_of(const std::vector<std::pair<int, std::string>> &log, const std::string &value)
{
  for (auto &e : log)
    if (e.second == value)
      return e.first;
  return -1;
}

// The HUD's health bar in a shot: the widest run of its red in the HUD's corner, in pixels; -1
// when the shot cannot be read.
int health_bar_width(const std::string &shot)
{
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
  if (!e2e::read_tga(shot, w, h, bgra))
    return -1;
  int widest = 0;
  for (int y = int(h * 0.9); y < int(h * 0.98); y++)
  {
    int n = 0;
    for (int x = 0; x < int(w * 0.34); x++)
    {
      const uint8_t *p = &bgra[(size_t(y) * w + x) * 4];
      n += p[2] > 150 && p[1] < 70 && p[0] < 70;
    }
    widest = std::max(widest, n);
  }
  return widest;
}

// She stands in the hall of pillars beside the guard room, whose walls hide its ghoul from her: the
// guard hears her, comes out through the room's door in its far wall and round to her, and its blows
// hurt her; the HUD's bar is shorter after them.
TEST_F(DemoLevel, AGuardBehindAWallFindsHerAndHurtsHer)
{
  const float at[3] = {-4.5f, 0, 51.5f};
  quickSaveAt(at);
  const std::string before = dir + "/before.tga", after = dir + "/after.tga";
  e2e::GameRun r = play("demo_guard.inp", {"-shot:20:" + before, "-shot:790:" + after});
  ASSERT_TRUE(endedInTheLevel(r));
  const e2e::Point p = r.heroPos();
  EXPECT_LT(hypot(p.x - at[0], p.z - at[2]), 1.0) << "she stood where the save put her: " << r["hero_track"];
  const auto route = r.log("route_log");
  const int woke = frame_of(route, "woke,guard_room_ghoul"), hurt = frame_of(route, "hurt,guard_room_ghoul");
  ASSERT_GT(woke, 0) << r["route_log"];
  ASSERT_GT(hurt, woke) << r["route_log"];
  // round the wall, out through the room's north door (some 11 m), it takes the running guard more
  // than 2 s; straight through the wall (4 m) it would take 1 s
  EXPECT_GT(hurt - woke, 200) << r["route_log"];
  EXPECT_LT(atof(r["hero_hp"].c_str()), 100.0) << r["hero_life_log"];
  const int full = health_bar_width(before), hurtBar = health_bar_width(after);
  EXPECT_GT(full, 100) << before;
  EXPECT_GT(hurtBar, 0) << after;
  EXPECT_LT(hurtBar, full - 4) << after << "\n" << r["hero_life_log"];
}

// The walkers of a kind in a "foes" list ("<kind>,<x>,<z>,<top>,<life>", ';' between them): the
// nearest one's distance from (x, z) across the floor; 1e9 when there is none.
double nearest_foe(const std::string &foes, const std::string &kind, double x, double z)
{
  double nearest = 1e9;
  const std::string at = kind + ",";
  for (size_t i = foes.find(at); i != std::string::npos; i = foes.find(at, i + 1))
  {
    double fx = 0, fz = 0;
    if ((i == 0 || foes[i - 1] == ';') && sscanf(foes.c_str() + i + at.size(), "%lf,%lf", &fx, &fz) == 2)
      nearest = std::min(nearest, hypot(fx - x, fz - z));
  }
  return nearest;
}

// The places of the walkers of a kind in a "foes" list.
std::vector<e2e::Point> foe_places(const std::string &foes, const std::string &kind)
{
  std::vector<e2e::Point> out;
  const std::string at = kind + ",";
  for (size_t i = foes.find(at); i != std::string::npos; i = foes.find(at, i + 1))
  {
    e2e::Point q{};
    if ((i == 0 || foes[i - 1] == ';') && sscanf(foes.c_str() + i + at.size(), "%lf,%lf", &q.x, &q.z) == 2)
      out.push_back(q);
  }
  return out;
}

// She stands where the yard's row of crates lies between her and the yard's ghoul: outside the west
// room's door, behind the crates, inside the west room out of its lizard's hearing. The ghoul comes
// within 1.5 m of her within the time its straight walk round the crates takes at its pace and 3 s
// more (rather than standing behind the crates for good, or walking to a fixed point of the yard
// before it turns to her), and its blows hurt her once it is by her.
class DemoYardGhoul : public DemoLevel, public ::testing::WithParamInterface<int>
{
};

TEST_P(DemoYardGhoul, ComesRoundTheCratesToHer)
{
  const DemoYardPlace &place = demo_yard_ghoul_places()[GetParam()];
  const float *at = place.pos;
  quickSaveAt(at);
  // the run lasts the straight walk at a pace of 1.5 m/s and 4 s more, time for the first blows
  const int loaded = 7; // F9
  const float walk = demo_yard_ghoul_straight_walk(at);
  const int frames = loaded + int((walk / 1.5f + 4.f) * 100.f);
  e2e::GameRun r = play("demo_yard_ghoul.inp", {"-frames:" + std::to_string(frames)});
  ASSERT_TRUE(endedInTheLevel(r));
  const e2e::Point p = r.heroPos();
  EXPECT_LT(hypot(p.x - at[0], p.z - at[2]), 0.5) << "she stood where the save put her: " << r["hero_track"];
  // the yard's ghoul is the one south of the gate (the route's are beyond it); its track is
  // sampled every 50 frames, its pace the longest stretch it walks between two samples
  std::vector<std::pair<int, e2e::Point>> ghoul;
  for (auto &e : r.log("foe_track"))
    for (const e2e::Point &q : foe_places(e.second, "demo_ghoul"))
      if (q.z < 26)
        ghoul.push_back({e.first, q});
  ASSERT_GT(ghoul.size(), 2u) << r["foe_track"];
  double pace = 0;
  for (size_t i = 1; i < ghoul.size(); i++)
  {
    const e2e::Point &a = ghoul[i - 1].second, &b = ghoul[i].second;
    pace = std::max(pace, hypot(b.x - a.x, b.z - a.z) * 100.0 / (ghoul[i].first - ghoul[i - 1].first));
  }
  ASSERT_GT(pace, 0.5) << r["foe_track"];
  const int limit = loaded + int((walk / pace + 3.0) * 100.0);
  int reached = -1;
  std::string way;
  for (auto &e : ghoul)
  {
    way += " " + std::to_string(e.first) + ":" + std::to_string(e.second.x) + "," + std::to_string(e.second.z);
    if (reached < 0 && hypot(e.second.x - at[0], e.second.z - at[2]) <= 1.51)
      reached = e.first;
  }
  ASSERT_GT(reached, 0) << "the ghoul never came to her (pace " << pace << " m/s):" << way;
  EXPECT_LE(reached, limit) << "pace " << pace << " m/s:" << way;
  int hurt = -1;
  for (auto &e : r.log("hero_life_log"))
    if (hurt < 0 && atof(e.second.c_str()) < 100.0)
      hurt = e.first;
  EXPECT_GT(hurt, reached - 50) << "the blows came once it was by her: " << r["hero_life_log"];
  // the blows are the ghoul's: the west room's lizard never heard her
  EXPECT_LT(frame_of(r.log("route_log"), "woke,west_lizard"), 0) << r["route_log"];
  EXPECT_GT(nearest_foe(r["foes"], "demo_lizard", p.x, p.z), 3.0) << r["foes"];
}

INSTANTIATE_TEST_SUITE_P(Places, DemoYardGhoul, ::testing::Range(0, int(demo_yard_ghoul_places().size())),
  [](const ::testing::TestParamInfo<int> &i) { return std::string(demo_yard_ghoul_places()[i.param].name); });

// The west room's lizard fights her: standing in the room a few steps from it, she is found by it
// and its blows hurt her.
TEST_F(DemoLevel, TheWestRoomsLizardFightsHerWhenSheComesNear)
{
  const float at[3] = {-6.5f, 0, 14};
  quickSaveAt(at);
  e2e::GameRun r = play("demo_stand.inp");
  ASSERT_TRUE(endedInTheLevel(r));
  EXPECT_GT(frame_of(r.log("route_log"), "woke,west_lizard"), 0) << r["route_log"];
  EXPECT_LT(atof(r["hero_hp"].c_str()), 100.0) << r["hero_life_log"];
  // the blows are the lizard's: it stands by her, and no other enemy is within their reach
  const e2e::Point p = r.heroPos();
  EXPECT_LT(nearest_foe(r["foes"], "demo_lizard", p.x, p.z), 2.0) << r["foes"];
  EXPECT_GT(nearest_foe(r["foes"], "demo_ghoul", p.x, p.z), 3.0) << r["foes"];
}

// The east room's two lamps, seen from where she stands in the room under the room's camera: the
// glow of the point flare and the lens flare of the other lamp both show as bright warm light in
// the upper part of the picture, side by side.
TEST_F(DemoLevel, TheEastRoomShowsBothLampsFlares)
{
  const float at[3] = {8.5f, 0, 14.5f};
  quickSaveAt(at);
  const std::string shot = dir + "/east_room.tga";
  e2e::GameRun r = play("demo_stand.inp", {"-shot:120:" + shot});
  ASSERT_TRUE(endedInTheLevel(r));
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
  ASSERT_TRUE(e2e::read_tga(shot, w, h, bgra)) << r.output;
  // glows: runs of columns holding bright warm pixels above her head, apart by more than 3 columns
  std::vector<int> lit(size_t(w), 0);
  for (int y = 0; y < int(h * 0.38); y++)
    for (int x = 0; x < w; x++)
    {
      const uint8_t *p = &bgra[(size_t(y) * w + x) * 4];
      lit[size_t(x)] += p[2] >= 220 && p[1] >= 190 && p[0] >= 120;
    }
  std::vector<int> glows; // pixels of each glow
  for (int x = 0, last = -10; x < w; x++)
    if (lit[size_t(x)] > 0)
    {
      if (x - last > 3)
        glows.push_back(0);
      glows.back() += lit[size_t(x)];
      last = x;
    }
  int big = 0;
  for (int n : glows)
    big += n >= 30;
  EXPECT_EQ(big, 2) << "pixels of each glow:" << ::testing::PrintToString(glows) << " in " << shot;
}

// The gate's door plays the movie; while its first line is spoken the subtitle shows: the shot of
// that frame differs from the same run with the setting "subtitles" off by white text with a dark
// edge in the lower part of the screen, and nowhere else. A quit while it plays ends it and the game.
TEST_F(DemoLevel, TheMovieShowsItsSubtitles)
{
  const float door[3] = {0, 0, 24.5f};
  quickSaveAt(door);
  const std::string on = dir + "/sub_on.tga", off = dir + "/sub_off.tga";
  e2e::GameRun r = play("demo_movie.inp", {"-shot:60:" + on});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_NE(r["note_log"].find("movies=1"), std::string::npos) << r["note_log"];
  ASSERT_GT(atoi(r["movie_frames"].c_str()), 150) << "the movie played to its end";

  ASSERT_TRUE(e2e::write_file(settingsFile(), std::string(e2e::RUN_SETTINGS) + "subtitles:b=no\n"));
  // the same run, closed while the movie plays: the game ends at once, the movie with it
  e2e::GameRun dry = play("demo_movie_quit.inp", {"-shot:60:" + off});
  ASSERT_EQ(dry.exitCode, 0) << dry.output;
  EXPECT_LT(atoi(dry["movie_frames"].c_str()), 100) << "the movie ended with the quit";
  EXPECT_LT(atoi(dry["frame"].c_str()), 100) << "the game ended with the quit";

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

// The route walked leg by leg, each from a quick save at its start with W held: the camera shows her
// in every sample of the walk, she gets to the leg's end, and the last leg ends in the exit, which
// brings the menu back, more than 100 m north of the gate's door (where the movie plays).
class DemoRoute : public DemoLevel, public ::testing::WithParamInterface<int>
{
};

TEST_P(DemoRoute, TheCameraKeepsHerOnScreenAlongTheLeg)
{
  const DemoRouteLeg &leg = demo_route_legs()[GetParam()];
  const bool last = GetParam() + 1 == int(demo_route_legs().size());
  quickSaveAt(leg.from);
  runSize = e2e::RunSize::small; // the shot is only asked to be saved
  const std::string shot = dir + "/leg.tga";
  e2e::GameRun r = play("demo_leg.inp", {"-shot:400:" + shot});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  double north = -1e9;
  for (auto &e : r.log("hero_track"))
  {
    double x, y, z;
    ASSERT_EQ(sscanf(e.second.c_str(), "%lf,%lf,%lf", &x, &y, &z), 3) << e.second;
    if (e.first > 20)
      north = std::max(north, z);
  }
  if (GetParam() == 0)
    EXPECT_NE(r["note_log"].find("movies=1"), std::string::npos) << "the gate's door: " << r["note_log"];
  else
    EXPECT_EQ(r["note_log"].find("movies=1"), std::string::npos) << "no door beyond the gate: " << r["note_log"];
  if (last)
  {
    const auto levels = r.log("level_log");
    ASSERT_EQ(levels.size(), 2u) << r["level_log"] << "\n" << r["hero_track"];
    EXPECT_EQ(levels[1].second, "mainmenu") << "the exit ends the level";
    // the exit lies at the route's end, not by the gate's door (z 24.5) where the movie plays
    EXPECT_GT(north, 135.0) << r["hero_track"];
  }
  else
    EXPECT_GT(north, leg.toZ) << r["hero_track"];
  // past the guards (beyond the first leg) they catch her run and strike her before its end
  if (GetParam() > 0)
  {
    EXPECT_LT(atof(r["hero_hp"].c_str()), 100.0) << r["route_log"] << "\n" << r["hero_life_log"];
  }
  // the guards that run into her and into each other stop at their bodies; two guards chasing her in
  // one file down the exit hall, the one behind lunging into the other's back, go up to 5.4 cm into
  // each other (when the chase begins a frame or two apart, as it may on a loaded machine)
  e2e::expect_bodies_apart(r, 0.06);

  // every sample while she walks the level (the last leg's end is the menu's)
  const auto levels = r.log("level_log");
  const int end = levels.size() > 1 ? levels[1].first : 1 << 30;
  int samples = 0;
  for (auto &e : r.log("hero_screen"))
  {
    if (e.first < 20 || e.first >= end)
      continue;
    samples++;
    double x = -1, y = -1, h = 0;
    const bool seen = sscanf(e.second.c_str(), "%lf,%lf,%lf", &x, &y, &h) == 3;
    EXPECT_TRUE(seen) << "frame " << e.first << ": " << r["hero_screen"];
    EXPECT_TRUE(x > 0.05 && x < 0.95 && y > 0.05 && y < 0.95)
      << "frame " << e.first << ": " << r["hero_screen"] << "\n" << r["hero_track"];
  }
  EXPECT_GE(samples, 8) << r["hero_screen"];
  EXPECT_NE(r.output.find("varnok: shot of frame 400 saved as " + shot), std::string::npos) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Legs, DemoRoute, ::testing::Range(0, int(demo_route_legs().size())),
  [](const ::testing::TestParamInfo<int> &i) { return std::string(demo_route_legs()[i.param].name); });
} // namespace demo_level
