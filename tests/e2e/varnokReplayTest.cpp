// varnok replaying input files on the generated test level: offscreen, dummy audio, -fixedstep,
// 640 x 360 and a temporary data home whose "settings.blk" (first on the search paths) picks the
// level. The exit report gives the heroine's position; shots are checked as TGA files.
#include "ostrelPaths.h"
#include "varnokRun.h"
#include <algorithm>

#ifndef VARNOK_PROGRAM
#error VARNOK_PROGRAM names the game program
#endif

namespace
{
using e2e::distance;
using e2e::GameRun;
using e2e::Point;
using e2e::read_file;

// A temporary folder with the data home (its "Varnok/settings.blk") and the run's files.
class VarnokReplay : public ::testing::Test
{
protected:
  e2e::RunFolder folder;
  std::string dir;

  void SetUp() override
  {
    ASSERT_TRUE(folder.make("ostrel_e2e"));
    dir = folder.dir;
    ASSERT_TRUE(e2e::write_file(folder.home() + "settings.blk",
      std::string(e2e::RUN_SETTINGS) + "game_start{\n  scene:t=\"testlevel\"\n}\n"));
  }
  void TearDown() override { folder.remove(); }

  // Runs varnok in the game folder with the input text (none: no -input) and the switches;
  // the report is always asked for.
  GameRun play(const char *input, std::vector<std::string> args, int seconds = 240)
  {
    args.insert(args.begin(), "-quiet");
    return e2e::run_game(dir, args, input ? input : "", VARNOK_PROGRAM, seconds);
  }
};


// Uncompressed 32-bit TGA: its size, and whether it shows more than one colour.
bool tga_size(const std::string &file, int &w, int &h, bool &varied)
{
  std::string t = read_file(file);
  if (t.size() < 18 || t[2] != 2 || uint8_t(t[16]) != 32)
    return false;
  w = uint8_t(t[12]) | uint8_t(t[13]) << 8;
  h = uint8_t(t[14]) | uint8_t(t[15]) << 8;
  size_t pixels = 18 + size_t(uint8_t(t[0])) + size_t(w) * size_t(h) * 4;
  if (t.size() < pixels)
    return false;
  varied = false;
  const char *p = t.data() + 18 + uint8_t(t[0]);
  for (size_t i = 1; i < size_t(w) * size_t(h) && !varied; i++)
    varied = memcmp(p, p + i * 4, 3) != 0;
  return true;
}

// A baseline JPEG's size from its SOF0 segment.
bool jpeg_size(const std::string &file, int &w, int &h)
{
  std::string t = read_file(file);
  if (t.size() < 4 || uint8_t(t[0]) != 0xFF || uint8_t(t[1]) != 0xD8)
    return false;
  for (size_t i = 2; i + 9 < t.size();)
  {
    if (uint8_t(t[i]) != 0xFF)
      return false;
    const uint8_t marker = uint8_t(t[i + 1]);
    const size_t len = size_t(uint8_t(t[i + 2])) << 8 | uint8_t(t[i + 3]);
    if (marker == 0xC0)
    {
      h = uint8_t(t[i + 5]) << 8 | uint8_t(t[i + 6]);
      w = uint8_t(t[i + 7]) << 8 | uint8_t(t[i + 8]);
      return true;
    }
    i += 2 + len;
  }
  return false;
}

const char *const STAND = "60 quit\n";
const char *const WALK = "# W held from frame 5 to 45\n"
                         "5 key down W\n"
                         "45 key up W\n"
                         "60 quit\n";

TEST_F(VarnokReplay, KeysWalkTheHeroineAndTheShotIsTheScreen)
{
  const std::string late = dir + "/late.tga";
  GameRun stand = play(STAND, {"-fixedstep", "-shot:1000:" + late});
  ASSERT_EQ(stand.exitCode, 0) << stand.output;
  EXPECT_NE(stand.output.find("varnok: shot of frame 1000 not taken: the game ended at frame 60\n"), std::string::npos)
    << stand.output;
  EXPECT_NE(access(late.c_str(), F_OK), 0);
  EXPECT_EQ(stand.report["level"], "testlevel");
  EXPECT_EQ(stand.report["scene"], "levels/testlevel.bin");
  EXPECT_EQ(stand.report["frame"], "60");
  EXPECT_EQ(stand.report["hero"], "yes");
  EXPECT_EQ(stand.report["hero_hp"], stand.report["hero_max_hp"]);
  EXPECT_NE(stand.report["hero_hp"], "");

  const std::string shot = dir + "/frame40.tga";
  const std::string jpeg = dir + "/frame20.jpg";
  GameRun walk = play(WALK, {"-fixedstep", "-shot:40:" + shot, "-shot:20:" + jpeg});
  ASSERT_EQ(walk.exitCode, 0) << walk.output;
  EXPECT_EQ(walk.report["frame"], "60");
  const double moved = distance(stand.heroPos(), walk.heroPos());
  EXPECT_GT(moved, 0.3) << "W held for 40 acts moves her; report:\n" << read_file(dir + "/report2.txt");
  EXPECT_LT(moved, 10.0);

  int w = 0, h = 0;
  bool varied = false;
  ASSERT_TRUE(tga_size(shot, w, h, varied)) << walk.output;
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_TRUE(varied) << "the level is drawn";
  EXPECT_NE(walk.output.find("varnok: shot of frame 40 saved as " + shot + " (640x360)"), std::string::npos)
    << walk.output;
  w = h = 0;
  EXPECT_TRUE(jpeg_size(jpeg, w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);

  // The fixed step makes the run repeatable.
  GameRun again = play(WALK, {"-fixedstep"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.report["hero_pos"], walk.report["hero_pos"]);
}

// She starts in the test level's camera zone, whose fixed camera holds the view and her look; S
// takes her out of it to the third-person camera, which the mouse then orbits, and her look with it.
TEST_F(VarnokReplay, MouseTurnsTheHeroinesLook)
{
  const std::string outOfTheZone = "5 key down S\n85 key up S\n";
  GameRun out = play((outOfTheZone + "160 quit\n").c_str(), {"-fixedstep"});
  std::string input = "2 mouse at 100 100\n3 mouse down left\n4 mouse up left\n4 mouse wheel -1\n" + outOfTheZone;
  for (int frame = 100; frame < 106; frame++)
    input += std::to_string(frame) + " mouse move -60 0\n";
  input += "160 quit\n";
  GameRun turned = play(input.c_str(), {"-fixedstep"});
  ASSERT_EQ(turned.exitCode, 0) << turned.output;
  const Point a = out.vec("hero_look"), b = turned.vec("hero_look");
  const double angle = acos(std::min(1.0, a.x * b.x + a.z * b.z)) * 180.0 / M_PI;
  EXPECT_GT(angle, 30.0) << "out of the zone " << out.report["hero_look"] << ", after the mouse " << turned.report["hero_look"];
  EXPECT_EQ(turned.report["hero_pos"], out.report["hero_pos"]) << "the mouse alone does not walk";
}

TEST_F(VarnokReplay, VirtualPadStickWalksTheHeroine)
{
  GameRun stand = play(STAND, {"-fixedstep"});
  GameRun walk = play(WALK, {"-fixedstep"});
  GameRun pad = play("0 pad 0 attach\n"
                 "5 pad 0 axis lefty -32768\n"
                 "45 pad 0 axis lefty 0\n"
                 "50 pad 0 detach\n"
                 "60 quit\n",
    {"-fixedstep"});
  ASSERT_EQ(pad.exitCode, 0) << pad.output;
  const Point from = stand.heroPos();
  EXPECT_GT(distance(from, pad.heroPos()), 0.3) << pad.report["hero_pos"];
  EXPECT_LT(distance(walk.heroPos(), pad.heroPos()), 0.05)
    << "the stick pushed fully forward runs where W does: W " << walk.report["hero_pos"] << ", pad "
    << pad.report["hero_pos"];
}

TEST_F(VarnokReplay, BadInputFileEndsTheProgramWithItsLine)
{
  GameRun bad = play("5 key down W\n6 key down Wibble\n", {"-fixedstep"}, 60);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.output.find(":2: unknown key name 'Wibble'\n"), std::string::npos) << bad.output;
  EXPECT_EQ(bad.output.find("window open"), std::string::npos) << "nothing starts";
  GameRun badShot = play(nullptr, {"-shot:0:x.tga"}, 60);
  EXPECT_EQ(badShot.exitCode, 1);
  EXPECT_NE(badShot.output.find("varnok: bad switch '-shot:0:x.tga': the frame must be 1 or more\n"), std::string::npos)
    << badShot.output;
  GameRun missing = play(nullptr, {"-input:" + dir + "/none.inp"}, 60);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("none.inp: No such file or directory"), std::string::npos) << missing.output;
}
} // namespace
