// The demo's third-person camera seen from outside: varnok replays a walk through the level
// (tests/e2e/demo_camera.inp) and the exit report's hero_screen tells where the view showed her.
#include "demoRun.h"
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
  for (int f : frames)
    EXPECT_GT(floor_share(dir + "/wall" + std::to_string(f) + ".tga"), 0.05) << "the shot of frame " << f;
}
} // namespace demo_camera_test
