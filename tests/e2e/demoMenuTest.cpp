// The demo's menus played end to end by varnok (offscreen, dummy audio, -fixedstep, a temporary
// data home): the pad through the main and the pause menu, the hot-key dialog and its saved
// rebinding, the debug text switch and the window's size. Quit by pad is among the quit cases of
// demoPlayTest.cpp.
#include "demoRun.h"

// A namespace of its own: the test programs build as one unit with the other demo tests.
namespace demo_menu
{
const std::string INPUT_DIR = OSTREL_E2E_DIR;

using e2e::read_file;

class DemoMenu : public e2e::DemoRun
{
protected:
  void useVideo(const char *resolution, bool windowed)
  {
    runSize = e2e::RunSize::settings;
    ASSERT_TRUE(e2e::write_file(settingsFile(), std::string("video{\n  resolution:t=\"") + resolution +
      "\"\n  windowed:b=" + (windowed ? "yes" : "no") + "\n}\nsound{\n  fmod_sound_enable:b=yes\n}\n"));
  }
};

// The bindings of a shortcut in a hot-key file: "device:button" for each button of each of its
// combinations, in the file's order.
std::vector<std::string> bindings_of(const std::string &blk, const std::string &name)
{
  std::vector<std::string> out;
  size_t at = blk.find("name:t=\"" + name + "\"");
  if (at == std::string::npos)
    return out;
  const size_t end = std::min(blk.find("event{", at), blk.size());
  for (size_t p = blk.find("deviceId:i=", at); p < end; p = blk.find("deviceId:i=", p + 1))
  {
    const size_t b = blk.find("buttonId:i=", p);
    if (b >= end)
      break;
    out.push_back(std::to_string(atoi(blk.c_str() + p + 11)) + ":" + std::to_string(atoi(blk.c_str() + b + 11)));
  }
  return out;
}

// A 32-bit TGA shot: its size and the brightness (sum of the channels) of each pixel from the top.
bool read_shot_brightness(const std::string &file, int &w, int &h, std::vector<int> &bright)
{
  std::vector<uint8_t> bgra;
  if (!e2e::read_tga(file, w, h, bgra))
    return false;
  bright.resize(size_t(w) * h);
  for (size_t i = 0; i < bright.size(); i++)
    bright[i] = bgra[i * 4] + bgra[i * 4 + 1] + bgra[i * 4 + 2];
  return true;
}

// A pad alone: A starts the demo from the main menu, Start pauses it, the D-pad and the stick move
// the highlight to "Main menu" and A runs it.
TEST_F(DemoMenu, APadAloneGoesFromTheMenuIntoTheLevelAndBack)
{
  const std::string input = read_file(INPUT_DIR + "/demo_pad_menu.inp");
  ASSERT_EQ(input.find(" key "), std::string::npos) << "the run uses the pad only";
  e2e::GameRun r = play("demo_pad_menu.inp", "mainmenu");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  auto levels = r.log("level_log");
  ASSERT_EQ(levels.size(), 3u) << r["level_log"];
  EXPECT_EQ(levels[0].second, "mainmenu");
  EXPECT_EQ(levels[1].second, "demo");
  EXPECT_LT(levels[1].first, 20) << "A on Start";
  EXPECT_EQ(levels[2].second, "mainmenu");
  EXPECT_GE(levels[2].first, 70) << "A on Main menu";
  EXPECT_LT(levels[2].first, 80);
}

// Settings, then Hotkeys opens the hot-key dialog: light text on a dark page, none of it on the
// screen's edges. J replaces Crouch's key (its pad button stays) and the pad's X replaces "Camera
// nearer"'s pad button (its key stays); K replaces the Strike's key and mouse button, a level
// script's action listed though no level runs; all are in the user's "config/hotkey.blk" at once.
TEST_F(DemoMenu, TheHotkeysPageIsReadableAndSavesARebinding)
{
  const std::string shot = dir + "/hotkeys.tga";
  e2e::GameRun r = play("demo_hotkeys.inp", "mainmenu", {"-shot:60:" + shot});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r["frame"], "200");

  int w = 0, h = 0;
  std::vector<int> bright;
  ASSERT_TRUE(read_shot_brightness(shot, w, h, bright)) << shot;
  int text = 0, onEdge = 0, dark = 0;
  const int edgeX = w / 40, edgeY = h / 40;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      const int b = bright[size_t(y) * w + x];
      const bool edge = x < edgeX || x >= w - edgeX || y < edgeY || y >= h - edgeY;
      if (b >= 3 * 170)
        (edge ? onEdge : text)++;
      dark += b < 3 * 50;
    }
  EXPECT_GT(text, w * h / 200) << "light text on the page";
  EXPECT_EQ(onEdge, 0) << "text runs off the screen";
  EXPECT_GT(dark, w * h / 2) << "a dark page behind the text";

  const std::string saved = read_file(folder.home() + "config/hotkey.blk");
  ASSERT_FALSE(saved.empty()) << "no config/hotkey.blk in the user's folder";
  // keyboard 2 (J 0x24, C 0x2E, Q 0x10), pad 3 (B 13, X 14)
  EXPECT_EQ(bindings_of(saved, "tps/crouch"), (std::vector<std::string>{"3:13", "2:36"})) << saved;
  EXPECT_EQ(bindings_of(saved, "tps/camera_zin"), (std::vector<std::string>{"2:16", "3:14"})) << saved;
  EXPECT_EQ(bindings_of(saved, "tps/jump"), (std::vector<std::string>{"2:57", "3:12"})) << "left alone";
  // the level script's strike is listed from the menu too, last but one: K (0x25) in place of F and
  // the mouse's left button, the pad's X kept
  EXPECT_EQ(bindings_of(saved, "script/attack"), (std::vector<std::string>{"3:14", "2:37"})) << saved;
  EXPECT_EQ(bindings_of(saved, "script/quick_save"), (std::vector<std::string>{"2:63"})) << "left alone";
}

// The level's shot shows no debug text without -debugtext: it differs from the same run with the
// switch only in the screen log's corner and the frame rate's, where the switch draws light text.
TEST_F(DemoMenu, DebugTextOnlyWithTheSwitch)
{
  const std::string plain = dir + "/plain.tga", debug = dir + "/debug.tga";
  e2e::GameRun r = play("", "demo", {"-frames:30", "-shot:20:" + plain});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  e2e::GameRun d = play("", "demo", {"-frames:30", "-debugtext", "-shot:20:" + debug});
  ASSERT_EQ(d.exitCode, 0) << d.output;

  int w = 0, h = 0, w2 = 0, h2 = 0;
  std::vector<int> a, b;
  ASSERT_TRUE(read_shot_brightness(plain, w, h, a));
  ASSERT_TRUE(read_shot_brightness(debug, w2, h2, b));
  ASSERT_EQ(w, w2);
  ASSERT_EQ(h, h2);
  // the screen log's corner (top left) and the frame rate's (top right)
  auto in_text_corner = [&](int x, int y) { return y < h / 7 && (x < w / 3 || x >= w * 2 / 3); };
  int lighter = 0, elsewhere = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
    {
      const int pa = a[size_t(y) * w + x], pb = b[size_t(y) * w + x];
      if (in_text_corner(x, y))
        lighter += pb >= 3 * 200 && pb > pa + 3 * 40;
      else
        elsewhere += abs(pa - pb) > 3 * 8;
    }
  EXPECT_GT(lighter, 50) << "-debugtext draws the screen log and the frame rate";
  EXPECT_LE(elsewhere, w * h / 200) << "the runs differ outside the debug text's corners";
}

// The window and its back buffer open at the size "settings.blk" asks for, in a window (where a
// 1280 x 720 once came up 1024 x 720) and full screen.
TEST_F(DemoMenu, TheWindowOpensAtTheSizeTheSettingsAsk)
{
  const struct
  {
    const char *resolution;
    bool windowed;
    const char *report;
  } cases[] = {
    {"1280x720", true, "1280x720 1280x720"},
    {"1280x720", false, "1280x720 1280x720"},
    {"640x360", true, "640x360 640x360"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.resolution) + (c.windowed ? ", windowed" : ", full screen"));
    useVideo(c.resolution, c.windowed);
    e2e::GameRun r = play("", "mainmenu", {"-frames:3"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r["window"], c.report);
  }
}
} // namespace demo_menu
