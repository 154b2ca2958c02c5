// The demo's third-person camera seen from outside: varnok replays a walk through the level
// (tests/e2e/demo_camera.inp) and the exit report's hero_screen tells where the view showed her.
#include "demoRun.h"
#include <demoWriter.h>
#include <algorithm>

// Named: the test program builds its files as one unit, beside the other files' anonymous namespace.
namespace demo_camera_test
{
struct OnScreen
{
  bool behind = true;
  double x = 0, y = 0, h = 0; // her middle, from the top left, and her height, in screen fractions
};

OnScreen on_screen(const std::string &v)
{
  OnScreen s;
  s.behind = sscanf(v.c_str(), "%lf,%lf,%lf", &s.x, &s.y, &s.h) != 3;
  return s;
}

using DemoCamera = e2e::DemoRun;

// Her middle inside the frame in every sample of the run's hero_screen.
void expect_in_frame(const e2e::GameRun &r)
{
  for (auto &e : r.log("hero_screen"))
  {
    const OnScreen s = on_screen(e.second);
    EXPECT_FALSE(s.behind) << "frame " << e.first << ": " << r["hero_screen"];
    EXPECT_TRUE(s.x > 0.05 && s.x < 0.95 && s.y > 0.05 && s.y < 0.95)
      << "frame " << e.first << ": " << r["hero_screen"] << "\n" << r["hero_track"];
  }
}

// She turns, runs east along the gate's yard, back past the start and away from it to the yard's
// west side, towards the gate wall, back towards the camera and sideways: in every sample of the level the view shows her
// middle inside the frame, and in the shot where she stands she is large (not a speck far away).
TEST_F(DemoCamera, TheCameraKeepsHerInFrameAlongAWalk)
{
  const std::string shot = dir + "/walk.tga";
  runSize = e2e::RunSize::small; // the shot is only asked to be saved
  e2e::GameRun r = play("demo_camera.inp", "mainmenu", {"-shot:750:" + shot});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r["level"], "demo") << r["level_log"];

  // the walk went somewhere: east of the start, then far to the west of it (she starts at 0, 21)
  double minX = 1e9, maxX = -1e9;
  for (auto &e : r.log("hero_track"))
  {
    double x, y, z;
    ASSERT_EQ(sscanf(e.second.c_str(), "%lf,%lf,%lf", &x, &y, &z), 3) << e.second;
    minX = std::min(minX, x), maxX = std::max(maxX, x);
  }
  EXPECT_GT(maxX, 2.0) << r["hero_track"];
  EXPECT_LT(minX, -5.0) << "away from the start: " << r["hero_track"];

  const auto samples = r.log("hero_screen");
  ASSERT_GE(samples.size(), 15u) << r["hero_screen"];
  expect_in_frame(r);

  bool shotTaken = false;
  for (auto &e : samples)
    if (e.first == 750)
    {
      shotTaken = true;
      EXPECT_GT(on_screen(e.second).h, 0.3) << "her height in the shot: " << e.second;
    }
  EXPECT_TRUE(shotTaken) << r["hero_screen"];
  EXPECT_NE(r.output.find("varnok: shot of frame 750 saved as " + shot), std::string::npos) << r.output;
}
// How far the view stood outside her clip capsule at each sample of the run's camera_track
// (negative: inside it), with its frame.
std::vector<std::pair<int, double>> camera_gaps(const e2e::GameRun &r)
{
  std::vector<std::pair<int, double>> out;
  for (auto &e : r.log("camera_track"))
  {
    double x, y, z, gap;
    if (sscanf(e.second.c_str(), "%lf,%lf,%lf,%lf", &x, &y, &z, &gap) == 4)
      out.push_back({e.first, gap});
  }
  return out;
}

// In every sample the view stands outside her capsule, so her body is in front of it.
void expect_outside_her(const e2e::GameRun &r)
{
  const auto gaps = camera_gaps(r);
  ASSERT_EQ(gaps.size(), r.log("hero_screen").size()) << r["camera_track"];
  for (auto &g : gaps)
    EXPECT_GT(g.second, 0.0) << "frame " << g.first << ": " << r["camera_track"] << "\n" << r["hero_track"];
}

// The share of a shot's pixels that show her body's red (the health bar's darker red is not hers).
double her_share(const std::string &file)
{
  return e2e::shot_pixel_share(file, [](int b, int g, int r) { return r > 220 && g > 60 && g < 160 && b > 60 && b < 160; });
}

// The share of a shot's pixels that show the yard's floor (its green is the strongest channel):
// a frame filled by a wall has none.
double floor_share(const std::string &file)
{
  return e2e::shot_pixel_share(file, [](int b, int g, int r) { return g > r && g > b; });
}

// She runs backwards (S, the camera looking east) west along the west room's wall into the yard's
// west wall and stays backed against it: the camera's clip keeps it inside the yard, so no shot is
// all wall, and her middle stays inside the frame in every sample.
TEST_F(DemoCamera, BackedAgainstAWallTheCameraStaysOutOfIt)
{
  const int frames[] = {200, 400, 450, 500};
  std::vector<std::string> args;
  for (int f : frames)
    args.push_back("-shot:" + std::to_string(f) + ":" + dir + "/wall" + std::to_string(f) + ".tga");
  e2e::GameRun r = play("camera_wall.inp", "mainmenu", args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  ASSERT_EQ(r["level"], "demo") << r["level_log"];
  double x, y, z;
  ASSERT_EQ(sscanf(r["hero_pos"].c_str(), "%lf %lf %lf", &x, &y, &z), 3) << r["hero_pos"];
  EXPECT_LT(x, -15.0) << "she backed into the west wall: " << r["hero_track"];

  ASSERT_GE(r.log("hero_screen").size(), 9u) << r["hero_screen"];
  expect_in_frame(r);
  expect_outside_her(r);
  for (int f : frames)
    EXPECT_GT(floor_share(dir + "/wall" + std::to_string(f) + ".tga"), 0.05) << "the shot of frame " << f;
  // backed against the wall (she reached it by frame 450) the view stands over her: her body's red
  // covers a share of it
  for (int f : {450, 500})
    EXPECT_GT(her_share(dir + "/wall" + std::to_string(f) + ".tga"), 0.01) << "her body in the shot of frame " << f;
}

struct BackedCase
{
  const char *name, *input;
  float at[3];                // where the quick save puts her
  double endMin[2], endMax[2]; // the box (x, z) she ends in: at the wall
};

class DemoCameraBacked : public DemoCamera, public ::testing::WithParamInterface<BackedCase>
{
};

// From a quick save she runs backwards (S) into a wall with the camera between her and the wall and
// stays backed against it: against the gate wall, the yard's south wall, and the gallery's west wall
// along which she then runs north; and backwards along the outside of the east room's west wall. In
// every sample the view stands outside her capsule and shows her middle, and in the shots once she
// is at the wall her body's red covers a share of the picture.
TEST_P(DemoCameraBacked, TheCameraRisesOverHerAndShowsHer)
{
  const BackedCase &c = GetParam();
  ASSERT_TRUE(e2e::write_file(folder.home() + "common_save.blk", demo_quick_save_blk(c.at, 100)));
  const int frames[] = {300, 440};
  std::vector<std::string> args;
  for (int f : frames)
    args.push_back("-shot:" + std::to_string(f) + ":" + dir + "/backed" + std::to_string(f) + ".tga");
  runSize = e2e::RunSize::shotsUnblurred;
  e2e::GameRun r = play(c.input, "demo", args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  double x, y, z;
  ASSERT_EQ(sscanf(r["hero_pos"].c_str(), "%lf %lf %lf", &x, &y, &z), 3) << r["hero_pos"];
  EXPECT_TRUE(x > c.endMin[0] && x < c.endMax[0] && z > c.endMin[1] && z < c.endMax[1])
    << "she went along the wall: " << r["hero_track"];

  ASSERT_GE(r.log("hero_screen").size(), 8u) << r["hero_screen"];
  expect_in_frame(r);
  expect_outside_her(r);
  for (int f : frames)
    EXPECT_GT(her_share(dir + "/backed" + std::to_string(f) + ".tga"), 0.01) << "her body in the shot of frame " << f;
}

INSTANTIATE_TEST_SUITE_P(Walls, DemoCameraBacked,
  ::testing::Values(BackedCase{"gate_wall", "camera_gate.inp", {-6, 0, 22}, {-7, 25.2}, {-5, 25.8}},
    BackedCase{"yard_south_wall", "camera_south.inp", {5, 0, 2}, {4, -3.8}, {6, -3.2}},
    BackedCase{"gallery_west_wall", "camera_gallery.inp", {0, 0, 78}, {-3.8, 79}, {-3.2, 84}},
    BackedCase{"east_room_west_wall", "camera_east_room.inp", {3.5f, 0, 24.5f}, {3, 6}, {3.8, 12}}),
  [](const ::testing::TestParamInfo<BackedCase> &i) { return std::string(i.param.name); });
} // namespace demo_camera_test
