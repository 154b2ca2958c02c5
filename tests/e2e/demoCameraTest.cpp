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
// The view at a sample of the run's camera_track: its place, how far it stood outside her clip
// capsule (negative: inside it), its pitch in degrees (negative: down) and her head's middle on the
// screen from the top left (nan behind the view).
struct View
{
  int frame = 0;
  double x = 0, y = 0, z = 0, gap = 0, pitch = 0, hx = 0, hy = 0;
};

std::vector<View> views(const e2e::GameRun &r)
{
  std::vector<View> out;
  for (auto &e : r.log("camera_track"))
  {
    View v;
    v.frame = e.first;
    if (sscanf(e.second.c_str(), "%lf,%lf,%lf,%lf,%lf,%lf,%lf", &v.x, &v.y, &v.z, &v.gap, &v.pitch, &v.hx, &v.hy) == 7)
      out.push_back(v);
  }
  return out;
}

// The demo level's wall boxes (and the pillars, the crates' stones and the statues) the view stood
// in, by index, at a point.
std::string boxes_holding(double x, double y, double z)
{
  std::string in;
  const TestLevelSpec s = demo_level_spec();
  for (size_t i = 0; i < s.boxes.size(); i++)
  {
    const TestLevelBox &b = s.boxes[i];
    if (fabs(x - b.center[0]) < b.size[0] / 2 && fabs(y - b.center[1]) < b.size[1] / 2 && fabs(z - b.center[2]) < b.size[2] / 2)
    {
      char t[128];
      snprintf(t, sizeof(t), " box %zu (%g,%g,%g size %g,%g,%g)", i, b.center[0], b.center[1], b.center[2], b.size[0],
        b.size[1], b.size[2]);
      in += t;
    }
  }
  return in;
}

// In every sample the view stands outside every wall of the level and outside her capsule, looks
// ahead no steeper than 35 degrees down, and has her head in the frame.
void expect_a_playable_view(const e2e::GameRun &r)
{
  const auto vs = views(r);
  ASSERT_EQ(vs.size(), r.log("hero_screen").size()) << r["camera_track"];
  std::string inWall, inHer, steep, headOut;
  for (const View &v : vs)
  {
    const std::string f = " " + std::to_string(v.frame);
    const std::string boxes = boxes_holding(v.x, v.y, v.z);
    if (!boxes.empty())
      inWall += f + ":" + boxes;
    if (!(v.gap > 0.0))
      inHer += f;
    if (!(v.pitch >= -35.5))
      steep += f;
    if (!(v.hx > 0.0 && v.hx < 1.0 && v.hy > 0.0 && v.hy < 1.0))
      headOut += f;
  }
  const std::string tracks = "\ncamera_track=" + r["camera_track"] + "\nhero_track=" + r["hero_track"];
  EXPECT_EQ(inWall, "") << "the view inside a wall at the frames" << tracks;
  EXPECT_EQ(inHer, "") << "the view inside her at the frames" << tracks;
  EXPECT_EQ(steep, "") << "the view more than 35 degrees down at the frames" << tracks;
  EXPECT_EQ(headOut, "") << "her head out of the frame at the frames" << tracks;
}

// The share of a shot's pixels that show her body's red (the health bar's darker red is not hers)
// or her head's lit skin (near white).
double her_share(const std::string &file)
{
  return e2e::shot_pixel_share(file, [](int b, int g, int r) {
    return (r > 220 && g > 60 && g < 160 && b > 60 && b < 160) || (r > 235 && g > 235 && b > 235);
  });
}

// The share of a shot's pixels that show the yard's floor (its green is the strongest channel):
// a frame filled by a wall has none.
double floor_share(const std::string &file)
{
  return e2e::shot_pixel_share(file, [](int b, int g, int r) { return g > r && g > b; });
}

// She runs backwards (S, the camera looking east) west along the west room's wall into the yard's
// west wall and stays backed against it: the camera's clip keeps it inside the yard, so no shot is
// all wall, and the view shows her head and the way ahead in every sample.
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
  expect_a_playable_view(r);
  for (int f : frames)
    EXPECT_GT(floor_share(dir + "/wall" + std::to_string(f) + ".tga"), 0.05) << "the shot of frame " << f;
  // backed against the wall (she reached it by frame 450) her head and body cover a share of the view
  for (int f : {450, 500})
    EXPECT_GT(her_share(dir + "/wall" + std::to_string(f) + ".tga"), 0.01) << "her body in the shot of frame " << f;
}

// Backed against a wall her middle stands her radius (0.4 m, less 2 cm) off its face.
constexpr double NEAREST = 0.38;

struct BackedWall
{
  double min[2], max[2]; // the box (x, z) she stands in, backed against the wall
  int shot;              // a frame she stands there
};

struct BackedCase
{
  const char *name, *input;
  float at[3]; // where the quick save puts her
  std::vector<BackedWall> walls;
};

class DemoCameraBacked : public DemoCamera, public ::testing::WithParamInterface<BackedCase>
{
};

// From a quick save she runs backwards (S) into walls with the camera between her and each wall
// and stays backed against it, her middle her radius off the wall: the gate wall from the yard,
// then (through the gate's door) from the forecourt; the outside of the east room's west wall along
// which she runs south and then the yard's south wall; the gallery's west wall from both sides,
// along which she then runs north; the exit hall's end. (The east room's wall from inside is the
// room camera's, which looks down at her from its corner; the yard's south wall and the exit
// hall's end have no floor behind them.)
// In every sample the view stands outside every wall and her capsule, looks ahead no steeper than
// 35 degrees down and shows her head; in the shots at the walls her head and body cover a share of
// the picture.
TEST_P(DemoCameraBacked, TheCameraShowsHerAndTheWayAhead)
{
  const BackedCase &c = GetParam();
  ASSERT_TRUE(e2e::write_file(folder.home() + "common_save.blk", demo_quick_save_blk(c.at, 100)));
  std::vector<std::string> args;
  for (const BackedWall &w : c.walls)
    args.push_back("-shot:" + std::to_string(w.shot) + ":" + dir + "/backed" + std::to_string(w.shot) + ".tga");
  runSize = e2e::RunSize::shotsUnblurred;
  e2e::GameRun r = play(c.input, "demo", args);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const BackedWall &w : c.walls)
  {
    double p[3];
    ASSERT_TRUE(e2e::hero_at(r, w.shot, p)) << w.shot << ": " << r["hero_track"];
    EXPECT_TRUE(p[0] > w.min[0] && p[0] < w.max[0] && p[2] > w.min[1] && p[2] < w.max[1])
      << "at the wall by frame " << w.shot << ": " << r["hero_track"];
    EXPECT_GT(her_share(dir + "/backed" + std::to_string(w.shot) + ".tga"), 0.01) << "her body in the shot of frame " << w.shot;
  }
  ASSERT_GE(r.log("hero_screen").size(), 6u) << r["hero_screen"];
  expect_a_playable_view(r);
}

INSTANTIATE_TEST_SUITE_P(Walls, DemoCameraBacked,
  ::testing::Values(
    BackedCase{"gate_wall_both_sides", "camera_gate.inp", {-2.5f, 0, 22},
      {{{-4, 25.2}, {-1.8, 25.8 - NEAREST}, 200}, {{-4, 26.2 + NEAREST}, {-1.8, 26.8}, 600}}},
    BackedCase{"east_room_and_yard_south_walls", "camera_east_room.inp", {3.5f, 0, 15.5f},
      {{{3, 6}, {3.8 - NEAREST, 12}, 200}, {{2.5, -3.8 + NEAREST}, {4.5, -3.2}, 600}}},
    BackedCase{"gallery_west_wall", "camera_gallery.inp", {0, 0, 78},
      {{{-3.8 + NEAREST, 76}, {-3.2, 80}, 150}, {{-3.8 + NEAREST, 81}, {-3.2, 84}, 350}}},
    BackedCase{"gallery_west_wall_outside", "camera_gallery_outside.inp", {-6, 0, 78},
      {{{-5, 76}, {-4.2 - NEAREST, 80}, 150}, {{-5, 81}, {-4.2 - NEAREST, 95.8}, 350}}},
    BackedCase{"exit_hall_end", "camera_exit_hall.inp", {-4.5f, 0, 142.5f}, {{{-5, 145}, {-3.3, 145.8 - NEAREST}, 300}}}),
  [](const ::testing::TestParamInfo<BackedCase> &i) { return std::string(i.param.name); });
} // namespace demo_camera_test
