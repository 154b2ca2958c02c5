// The heroine's death in the demo, played end to end by varnok (tests/e2e/demo_death*.inp): the
// chaser's blows one after another, the HUD's bar going down with her life, her fall, the
// game-over page and its choices by keyboard and pad, and the level started again by Retry.
#include "demoRun.h"
#include <algorithm>
#include <numeric>

namespace demo_death
{
class DemoDeath : public e2e::DemoRun
{
protected:
  DemoDeath() { runSize = e2e::RunSize::shotsUnblurred; } // the shots' bars and highlights
  // From the main menu; a death takes some 1700 frames, ten minutes on a loaded machine at worst.
  e2e::GameRun play(const char *input, std::vector<std::string> args = {})
  {
    return DemoRun::play(input, "mainmenu", std::move(args), 600);
  }
};

// The value a "<frame>:<value>" log holds at a frame (its last change at or before it).
std::string value_at(const std::vector<std::pair<int, std::string>> &log, int frame)
{
  std::string v;
  for (auto &e : log)
    if (e.first <= frame)
      v = e.second;
  return v;
}

// The frame of the first entry at or after `from` with that value; -1 when none.
int frame_of(const std::vector<std::pair<int, std::string>> &log, const std::string &value, int from = 0)
{
  for (auto &e : log)
    if (e.first >= from && e.second == value)
      return e.first;
  return -1;
}

// Per row of a box of a shot (fractions of its size), the pixels whose colour `is` accepts; empty
// when the shot cannot be read.
std::vector<int> row_counts(const std::string &shot, double x0, double y0, double x1, double y1,
  bool (*is)(const uint8_t *bgra))
{
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
  std::vector<int> rows;
  if (!e2e::read_tga(shot, w, h, bgra))
    return rows;
  for (int y = int(h * y0); y < int(h * y1); y++)
  {
    int n = 0;
    for (int x = int(w * x0); x < int(w * x1); x++)
      n += is(&bgra[(size_t(y) * w + x) * 4]);
    rows.push_back(n);
  }
  return rows;
}

// The HUD's health bar in a shot: the widest run of its red in the HUD's corner, in pixels.
int health_bar_width(const std::string &shot)
{
  auto red = [](const uint8_t *p) { return p[2] > 150 && p[1] < 70 && p[0] < 70; };
  const std::vector<int> rows = row_counts(shot, 0, 0.9, 0.34, 0.98, red);
  return rows.empty() ? -1 : *std::max_element(rows.begin(), rows.end());
}

// Pixels of a menu's highlighted item (gold) in the middle of a shot.
int highlight_pixels(const std::string &shot)
{
  auto gold = [](const uint8_t *p) { return p[2] > 150 && p[1] > 100 && p[1] < 170 && p[0] < 90; };
  const std::vector<int> rows = row_counts(shot, 1.0 / 3, 1.0 / 3, 2.0 / 3, 2.0 / 3, gold);
  return rows.empty() ? -1 : std::accumulate(rows.begin(), rows.end(), 0);
}

double eyes_at(const e2e::GameRun &r, int frame) { return atof(value_at(r.log("hero_eye_track"), frame).c_str()); }

// Left standing at the start, she is struck again and again until she dies: her life falls blow by
// blow and the HUD's bar with it; she falls, lies, and W moves her no more; three seconds after her
// death the game-over page offers Retry, and Enter on it starts the level again with her whole.
TEST_F(DemoDeath, LeftAloneSheIsStruckDownAndRetryStartsTheLevelAgain)
{
  const std::string full = dir + "/hud_full.tga", low = dir + "/hud_low.tga", page = dir + "/page.tga";
  e2e::GameRun r = play("demo_death.inp", {"-shot:300:" + full, "-shot:1200:" + low, "-shot:1620:" + page});
  ASSERT_EQ(r.exitCode, 0) << r.output;

  // blow after blow, each taking the same, down to her death
  const auto life = r.log("hero_life_log");
  const int death = frame_of(life, "-1");
  ASSERT_GT(death, 0) << r["hero_life_log"];
  std::vector<int> blows;
  double last = 100;
  for (auto &e : life)
    if (e.first > 6 && e.first < death)
    {
      const double v = atof(e.second.c_str());
      EXPECT_LT(v, last) << r["hero_life_log"];
      EXPECT_NEAR(last - v, 8.0, 0.01) << r["hero_life_log"];
      last = v;
      blows.push_back(e.first);
    }
  ASSERT_GE(blows.size(), 2u) << r["hero_life_log"];
  for (size_t i = 1; i < blows.size(); i++)
    EXPECT_LT(blows[i] - blows[i - 1], 150) << "the chaser keeps striking: " << r["hero_life_log"];
  EXPECT_LT(death, 1300) << r["hero_life_log"];

  // the bar follows her life: nearly whole early on, a few pixels near her end
  const double early = atof(value_at(life, 300).c_str()), late = atof(value_at(life, 1200).c_str());
  ASSERT_GE(early, 84) << r["hero_life_log"];
  ASSERT_GT(late, 0) << r["hero_life_log"];
  ASSERT_LE(late, 20) << r["hero_life_log"];
  const int fullBar = health_bar_width(full), lowBar = health_bar_width(low);
  EXPECT_GT(fullBar, 100) << full;
  EXPECT_GT(lowBar, 0) << low;
  EXPECT_NEAR(double(lowBar) / fullBar, late / early, 0.05) << low;

  // she falls and lies; held W does not move her
  EXPECT_GT(eyes_at(r, death - 30), 1.2) << r["hero_eye_track"];
  EXPECT_LT(eyes_at(r, death + 150), 0.3) << r["hero_eye_track"];
  EXPECT_EQ(value_at(r.log("hero_track"), 1400), value_at(r.log("hero_track"), 1500)) << r["hero_track"];

  // game over at once, the page three seconds later
  EXPECT_EQ(frame_of(r.log("game_over_log"), "over"), death + 1) << r["game_over_log"];
  const int offered = frame_of(r.log("note_log"), "killed=0,saves=0,loads=0,movies=0,over=1");
  EXPECT_GE(offered, death + 295) << r["note_log"];
  EXPECT_LE(offered, death + 305) << r["note_log"];
  EXPECT_GT(highlight_pixels(page), 1000) << page;
  EXPECT_EQ(highlight_pixels(low), 0) << low;

  // Enter at 1650 takes Retry: the level starts again and she stands whole
  const auto starts = r.log("level_starts");
  ASSERT_EQ(starts.size(), 3u) << r["level_starts"];
  EXPECT_EQ(starts[2].second, "demo");
  EXPECT_GE(starts[2].first, 1650);
  EXPECT_LE(starts[2].first, 1655);
  EXPECT_EQ(r["hero_hp"], "100.00");
  EXPECT_EQ(value_at(r.log("game_over_log"), 1720), "playing");
  EXPECT_GT(eyes_at(r, 1700), 1.2) << r["hero_eye_track"];
}

// From a quick save of hers at 4 hp the chaser's first blow kills her; on the game-over page the
// pad's D-pad moves down to Main menu and its A takes it. Quick saves are taken while she lives
// and refused once she is dead: the save keeps the life she had.
TEST_F(DemoDeath, ThePadChoosesOnTheGameOverPage)
{
  ASSERT_TRUE(e2e::write_file(folder.home() + "common_save.blk",
    "quicksave{\n  level:t=\"demo\"\n  pos:p3=0, 0, 21\n  life:r=4\n}\n"));
  e2e::GameRun r = play("demo_death_pad.inp");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const auto life = r.log("hero_life_log");
  const int death = frame_of(life, "-1");
  EXPECT_EQ(value_at(life, death - 1), "4") << r["hero_life_log"];
  ASSERT_GT(death, 0) << r["hero_life_log"];
  ASSERT_LT(death + 300, 700) << "the page shows before the pad moves: " << r["hero_life_log"];
  const int offered = frame_of(r.log("note_log"), "killed=0,saves=1,loads=1,movies=0,over=1");
  EXPECT_GE(offered, death + 295) << r["note_log"];

  const struct
  {
    int frame; // of F5
    const char *when;
    const char *note; // after it
  } saves[] = {
    {40, "alive", "killed=0,saves=1,loads=1,movies=0"},
    {420, "dead", "killed=0,saves=1,loads=1,movies=0"},
    {690, "on the game-over page", "killed=0,saves=1,loads=1,movies=0,over=1"},
  };
  ASSERT_GT(death, 45) << r["hero_life_log"];
  ASSERT_LT(death, 420) << r["hero_life_log"];
  ASSERT_GT(offered, 0) << r["note_log"];
  ASSERT_LT(offered, 690) << r["note_log"];
  for (const auto &s : saves)
  {
    SCOPED_TRACE(s.when);
    EXPECT_EQ(value_at(r.log("note_log"), s.frame + 5), s.note) << r["note_log"];
  }
  const std::string common = e2e::read_file(folder.home() + "common_save.blk");
  EXPECT_NE(common.find("life:r=4"), std::string::npos) << common;
  EXPECT_EQ(common.find("life:r=-1"), std::string::npos) << common;

  const auto levels = r.log("level_log");
  ASSERT_EQ(levels.size(), 3u) << r["level_log"];
  EXPECT_EQ(levels[2].second, "mainmenu");
  EXPECT_GE(levels[2].first, 720) << "A, not the D-pad, takes the choice";
  EXPECT_LE(levels[2].first, 725);
}
} // namespace demo_death
