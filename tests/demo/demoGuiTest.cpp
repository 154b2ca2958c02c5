// The demo's GUI scripts in varnok, replaying input in the game folder: offscreen, dummy audio,
// -fixedstep, 640 x 360 and a temporary data home whose "settings.blk" (first on the search paths)
// stands in for the user's. The exit report says where play ended; the output names a GUI error
// screen when a script failed.
#include "ostrelPaths.h"
#include "../e2e/varnokRun.h"

#ifndef VARNOK_PROGRAM
#error VARNOK_PROGRAM names the game program
#endif

namespace
{
using e2e::GameRun;
using e2e::read_file;

// How far the heroine ended from the demo level's start (0, 0, 21), its "hero_start" marker.
double walked(const GameRun &r)
{
  const e2e::Point p = r.heroPos();
  return hypot(p.x, p.z - 21.0);
}

class DemoGui : public ::testing::Test
{
protected:
  e2e::RunFolder folder;
  std::string dir;

  void SetUp() override
  {
    ASSERT_TRUE(folder.make("ostrel_demo_gui"));
    dir = folder.dir;
    ASSERT_TRUE(e2e::write_file(folder.home() + "settings.blk",
      std::string(e2e::RUN_SETTINGS) + "game_start{\n  scene:t=\"mainmenu\"\n}\n"));
  }
  void TearDown() override { folder.remove(); }

  std::string savedSettings() { return read_file(folder.home() + "settings.blk"); }

  GameRun play(const char *input, std::vector<std::string> args, int seconds = 200)
  {
    args.insert(args.begin(), {"-quiet", "-fixedstep"});
    return e2e::run_game(dir, args, input, VARNOK_PROGRAM, seconds);
  }
};

void expect_clean(const GameRun &r)
{
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("GUI error screen"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("ERROR: AddressSanitizer"), std::string::npos) << r.output;
}
} // namespace

// Enter on the main menu starts the highlighted first item: the demo level loads and play begins.
TEST_F(DemoGui, EnterOnTheMenuLoadsTheDemo)
{
  GameRun r = play("10 key down Return\n12 key up Return\n", {"-frames:60"});
  expect_clean(r);
  EXPECT_EQ(r.report["level"], "demo") << r.output;
  EXPECT_EQ(r.report["hero"], "yes");
}

// The settings page stores a changed volume in the user's settings; leaving it with Escape
// returns to the menu, whose Start then still loads the demo. Its Resolution row (four rows down)
// steps from the stored mode as the window reads it: this small run's "320x180", a mode the page
// does not list, goes Right to its neighbour 640 x 360.
TEST_F(DemoGui, TheMenuSettingsPageStoresTheMusicVolume)
{
  GameRun r = play("10 key down Down\n11 key up Down\n"
                   "14 key down Return\n15 key up Return\n"
                   "20 key down Right\n21 key up Right\n"
                   "22 key down Down\n23 key up Down\n24 key down Down\n25 key up Down\n"
                   "26 key down Down\n27 key up Down\n28 key down Down\n29 key up Down\n"
                   "30 key down Right\n31 key up Right\n"
                   "34 key down Escape\n35 key up Escape\n"
                   "38 key down Up\n39 key up Up\n"
                   "42 key down Return\n43 key up Return\n",
    {"-frames:78"});
  expect_clean(r);
  EXPECT_NE(savedSettings().find("music_volume:r=0.9"), std::string::npos) << savedSettings();
  ASSERT_NE(r.report["window"].find("320x180"), std::string::npos) << r.report["window"];
  EXPECT_NE(savedSettings().find("testResolution:t=\"640 x 360\""), std::string::npos) << savedSettings();
  EXPECT_EQ(r.report["level"], "demo") << r.output;
}

// A stored text that names no mode leaves the game in the desktop's area (1024 x 768 offscreen): the
// settings page's Resolution row stands at that mode among its own, so Right asks for the next
// larger one, 1280 x 720.
TEST_F(DemoGui, WithNoModeStoredTheSettingsPageStepsFromTheWindowsMode)
{
  ASSERT_TRUE(e2e::write_file(folder.home() + "settings.blk",
    "video{\n  resolution:t=\"abc\"\n  windowed:b=yes\n}\ngame_start{\n  scene:t=\"mainmenu\"\n}\n"));
  GameRun r = play("10 key down Down\n11 key up Down\n"
                   "14 key down Return\n15 key up Return\n"
                   "22 key down Down\n23 key up Down\n24 key down Down\n25 key up Down\n"
                   "26 key down Down\n27 key up Down\n28 key down Down\n29 key up Down\n"
                   "30 key down Right\n31 key up Right\n",
    {"-frames:40"});
  expect_clean(r);
  ASSERT_NE(r.report["window"].find("1024x768"), std::string::npos) << r.report["window"];
  EXPECT_NE(savedSettings().find("testResolution:t=\"1280 x 720\""), std::string::npos) << savedSettings();
}

// Escape in the level opens the pause menu, which stops the heroine although W stays held; a
// second Escape resumes and she walks on.
TEST_F(DemoGui, EscapePausesTheLevelAndASecondEscapeResumes)
{
  const char *walk_then_pause = "20 key down W\n30 key down Escape\n31 key up Escape\n";
  GameRun paused = play(walk_then_pause, {"-scene:demo", "-frames:120"});
  expect_clean(paused);
  std::string resume = std::string(walk_then_pause) + "60 key down Escape\n61 key up Escape\n";
  GameRun resumed = play(resume.c_str(), {"-scene:demo", "-frames:120"});
  expect_clean(resumed);
  EXPECT_GT(walked(resumed), 0.5);
  EXPECT_LT(walked(paused), walked(resumed) * 0.4) << walked(paused) << " / " << walked(resumed);
}


namespace
{
// Pixels of an uncompressed 32-bit TGA within 2 of a colour, in a box given in fractions of the
// picture (y from the top); -1 when the file is no such picture.
int count_colour(const std::string &file, int r, int g, int b, float x0 = 0, float y0 = 0, float x1 = 1, float y1 = 1)
{
  std::string t = read_file(file);
  if (t.size() < 18 || t[2] != 2 || uint8_t(t[16]) != 32)
    return -1;
  const int w = uint8_t(t[12]) | uint8_t(t[13]) << 8, h = uint8_t(t[14]) | uint8_t(t[15]) << 8;
  const size_t start = 18 + uint8_t(t[0]);
  if (t.size() < start + size_t(w) * h * 4)
    return -1;
  const bool top_down = (uint8_t(t[17]) & 0x20) != 0;
  int n = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      const int row = top_down ? y : h - 1 - y;
      if (x < x0 * w || x >= x1 * w || row < y0 * h || row >= y1 * h)
        continue;
      const uint8_t *p = (const uint8_t *)t.data() + start + (size_t(y) * w + x) * 4; // B G R A
      n += abs(p[2] - r) <= 2 && abs(p[1] - g) <= 2 && abs(p[0] - b) <= 2;
    }
  return n;
}
} // namespace

// The GUI draws into the shots: the main menu's gold panel border and its title (light text at
// the top right), the gold border of the demo level's HUD box at the bottom left. Each is absent
// from the other picture.
TEST_F(DemoGui, ShotsShowTheMenuAndTheHud)
{
  const std::string menu = dir + "/menu.tga", level = dir + "/level.tga";
  GameRun m = play("", {"-frames:60", "-shot:50:" + menu});
  expect_clean(m);
  GameRun l = play("", {"-scene:demo", "-frames:60", "-shot:50:" + level});
  expect_clean(l);

  struct Case
  {
    const char *what;
    int r, g, b;
    float x0, y0, x1, y1;
    int inMenu, inLevel; // the least count, or -1: none
  } cases[] = {
    {"the menu panel's border", 200, 170, 90, 0.3f, 0.3f, 0.7f, 0.85f, 200, -1},
    {"the menu title's text", 240, 232, 210, 0.5f, 0, 1, 0.25f, 20, -1},
    {"the HUD box's border", 200, 170, 90, 0, 0.85f, 0.4f, 1, -1, 100},
  };
  for (const Case &c : cases)
  {
    int inMenu = count_colour(menu, c.r, c.g, c.b, c.x0, c.y0, c.x1, c.y1);
    int inLevel = count_colour(level, c.r, c.g, c.b, c.x0, c.y0, c.x1, c.y1);
    if (c.inMenu < 0)
      EXPECT_EQ(inMenu, 0) << c.what << " in the menu";
    else
      EXPECT_GE(inMenu, c.inMenu) << c.what << " in the menu\n" << m.output;
    if (c.inLevel < 0)
      EXPECT_EQ(inLevel, 0) << c.what << " in the level";
    else
      EXPECT_GE(inLevel, c.inLevel) << c.what << " in the level\n" << l.output;
  }
}
