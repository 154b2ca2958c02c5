// The demo's menus played end to end by varnok (offscreen, dummy audio, -fixedstep, a temporary
// data home): the pad through the main and the pause menu, the hot-key dialog and its saved
// rebinding, the debug text switch and the window's size. Quit by pad is among the quit cases of
// demoPlayTest.cpp.
#include "demoRun.h"
#include <regex>
#include <set>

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

  // varnok replaying `input`: 640 x 360 with shots, 320 x 180 without (see Spot)
  e2e::GameRun playMouse(const std::string &input, const char *scene, std::vector<std::string> args = {})
  {
    runSize = e2e::RunSize::shotsUnblurred;
    const std::string file = dir + "/mouse.inp";
    EXPECT_TRUE(e2e::write_file(file, input));
    args.push_back("-input:" + file);
    return play("", scene, std::move(args));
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

// Where a page's items lie: the middles of the items in pixels of a 640 x 360 window.
struct Spot
{
  int x, y;
};
const Spot OFF_EVERY_ITEM = {10, 10};
const Spot MAIN_START = {320, 176}, MAIN_SETTINGS = {320, 216}, MAIN_QUIT = {320, 256};
const Spot SETTINGS_MUSIC = {320, 111};
const Spot PAUSE_RESUME = {320, 149}, PAUSE_MAIN_MENU = {320, 210};
const Spot OVER_MAIN_MENU = {320, 206};

// The pointer at a spot at `frame`, in a window `width` pixels wide (16:9).
std::string point(int frame, Spot at, int width = 640)
{
  return std::to_string(frame) + " mouse at " + std::to_string(at.x * width / 640) + " " +
    std::to_string(at.y * width / 640) + "\n";
}

// A click at a spot: the pointer there at `frame`, the left button down and up after it.
std::string click(int frame, Spot at, int width = 640)
{
  return point(frame, at, width) + std::to_string(frame + 2) + " mouse down left\n" + std::to_string(frame + 4) +
    " mouse up left\n";
}

// The gold of a highlighted menu item in a band of rows of a shot (client pixels from the top), in
// its middle third across; -1 when the shot cannot be read.
int gold_in_rows(const std::string &shot, int y0, int y1)
{
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
  if (!e2e::read_tga(shot, w, h, bgra))
    return -1;
  int n = 0;
  for (int y = std::max(y0, 0); y < std::min(y1, h); y++)
    for (int x = w / 3; x < w * 2 / 3; x++)
    {
      const uint8_t *p = &bgra[(size_t(y) * w + x) * 4];
      n += p[2] > 150 && p[1] > 100 && p[1] < 170 && p[0] < 90;
    }
  return n;
}

// The pixels of two shots of one size that differ by more than a little; -1 when either is missing.
int pixels_apart(const std::string &a, const std::string &b)
{
  int w = 0, h = 0, w2 = 0, h2 = 0;
  std::vector<int> pa, pb;
  if (!read_shot_brightness(a, w, h, pa) || !read_shot_brightness(b, w2, h2, pb) || w != w2 || h != h2)
    return -1;
  int n = 0;
  for (size_t i = 0; i < pa.size(); i++)
    n += abs(pa[i] - pb[i]) > 3 * 8;
  return n;
}

bool played(const e2e::GameRun &r, const char *sound)
{
  for (auto &e : r.log("sound_log"))
    if (e.second == sound)
      return true;
  return false;
}

// The main menu takes the mouse: the item under the pointer is highlighted and a click on it takes
// it; a click off every item changes nothing.
TEST_F(DemoMenu, TheMouseTakesTheMainMenusChoice)
{
  const std::string before = dir + "/before.tga", after = dir + "/after.tga";
  enum Then
  {
    AS_IT_WAS,
    QUIT_TAKEN,
    SETTINGS_TAKEN,
    START_TAKEN,
  };
  const struct
  {
    const char *what;
    std::string input;
    Then then;
  } cases[] = {
    {"a click off every item", click(5, OFF_EVERY_ITEM) + "60 quit\n", AS_IT_WAS},
    {"the pointer over Quit, then Enter",
      point(5, MAIN_QUIT) + "30 key down Return\n32 key up Return\n60 quit\n", QUIT_TAKEN},
    {"a click on Settings, then two on Music volume",
      click(5, MAIN_SETTINGS) + click(30, SETTINGS_MUSIC) + click(36, SETTINGS_MUSIC) + "60 quit\n", SETTINGS_TAKEN},
    {"a click on Start", click(5, MAIN_START) + "60 quit\n", START_TAKEN},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(e2e::write_file(settingsFile(), e2e::RUN_SETTINGS));
    e2e::GameRun r = playMouse(c.input, "mainmenu", {"-shot:3:" + before, "-shot:25:" + after});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto levels = r.log("level_log");
    ASSERT_FALSE(levels.empty()) << r["level_log"];
    EXPECT_GT(gold_in_rows(before, 160, 193), 1000) << "Start is highlighted first: " << before;
    const int start = gold_in_rows(after, 160, 193), quit = gold_in_rows(after, 240, 273);
    switch (c.then)
    {
      case AS_IT_WAS:
        EXPECT_EQ(r["frame"], "60") << "the run goes on to its quit";
        EXPECT_EQ(levels.size(), 1u) << r["level_log"];
        EXPECT_LE(pixels_apart(before, after), 640 * 360 / 200) << before << " " << after;
        EXPECT_GT(start, 1000) << after;
        break;
      case QUIT_TAKEN:
        EXPECT_GT(quit, 1000) << "the pointer highlights Quit: " << after;
        EXPECT_EQ(start, 0) << after;
        EXPECT_LT(atoi(r["frame"].c_str()), 40) << "Enter took Quit";
        EXPECT_EQ(levels.size(), 1u) << r["level_log"];
        break;
      case SETTINGS_TAKEN:
        EXPECT_EQ(r["frame"], "60");
        EXPECT_EQ(levels.size(), 1u) << r["level_log"];
        EXPECT_GT(gold_in_rows(after, 100, 122), 1000) << "the settings page's first item: " << after;
        EXPECT_EQ(start, 0) << after;
        EXPECT_TRUE(std::regex_search(e2e::read_file(settingsFile()), std::regex("music_volume:r=1\\s")))
          << "two clicks on Music volume take it from 80 % to 100 %: "
          << e2e::read_file(settingsFile());
        break;
      case START_TAKEN:
        ASSERT_EQ(levels.size(), 2u) << r["level_log"];
        EXPECT_EQ(levels[1].second, "demo");
        EXPECT_LT(levels[1].first, 20) << r["level_log"];
        break;
    }
  }
}

// The pause menu takes the mouse as well: a click off its items leaves it up, a click on Resume
// lets the game go on (S walks her), a click on Main menu brings the main menu; her strike, bound
// to the same button, stays still while the menu is up.
TEST_F(DemoMenu, TheMouseTakesThePauseMenusChoice)
{
  const std::string paused = dir + "/paused.tga", still = dir + "/still.tga", going = dir + "/going.tga";
  const std::string input = "10 key down Escape\n12 key up Escape\n" + click(20, OFF_EVERY_ITEM) +
    click(40, PAUSE_RESUME) + "60 key down S\n110 key up S\n160 key down Escape\n162 key up Escape\n" +
    click(170, PAUSE_MAIN_MENU) + "240 quit\n";
  e2e::GameRun r = playMouse(input, "demo", {"-shot:18:" + paused, "-shot:35:" + still, "-shot:55:" + going});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r["frame"], "240");
  EXPECT_GT(gold_in_rows(paused, 136, 162), 500) << "Resume is highlighted: " << paused;
  EXPECT_GT(gold_in_rows(still, 136, 162), 500) << "the menu is still up: " << still;
  EXPECT_LE(pixels_apart(paused, still), 640 * 360 / 200) << paused << " " << still;
  EXPECT_EQ(gold_in_rows(going, 120, 260), 0) << "the menu is down: " << going;
  double a[3], b[3];
  ASSERT_TRUE(e2e::hero_at(r, 50, a)) << r["hero_track"];
  ASSERT_TRUE(e2e::hero_at(r, 100, b)) << r["hero_track"];
  EXPECT_GT(hypot(b[0] - a[0], b[2] - a[2]), 1.0) << "S walks her after Resume: " << r["hero_track"];
  EXPECT_FALSE(played(r, "sounds/characters/attack")) << "no strike from a click on a menu: " << r["sound_log"];
  const auto levels = r.log("level_log");
  ASSERT_EQ(levels.size(), 2u) << r["level_log"];
  EXPECT_EQ(levels[1].second, "mainmenu");
  EXPECT_GE(levels[1].first, 174);
  EXPECT_LT(levels[1].first, 185);
}

// On the game-over page the game's keys rest: F9 loads no quick save, G shows no gate; a click off
// its items does nothing, a click on Main menu takes it. (She dies at the chaser's first blow from a
// quick save of hers at 4 hp.)
TEST_F(DemoMenu, TheGameOverPageTakesTheMouseAndNoGameKey)
{
  ASSERT_TRUE(e2e::write_file(folder.home() + "common_save.blk",
    "quicksave{\n  level:t=\"demo\"\n  pos:p3=0, 0, 21\n  life:r=4\n}\n"));
  const int page = 670; // the page is up by then (some 300 frames after her death)
  const std::string input = "5 key down Return\n7 key up Return\n30 key down F9\n32 key up F9\n" +
    std::to_string(page) + " key down F9\n" + std::to_string(page + 2) + " key up F9\n" + std::to_string(page + 10) +
    " key down G\n" + std::to_string(page + 12) + " key up G\n" + click(page + 20, OFF_EVERY_ITEM, 320) +
    click(page + 40, OVER_MAIN_MENU, 320) + std::to_string(page + 80) + " quit\n";
  e2e::GameRun r = playMouse(input, "mainmenu"); // no shot: 320 x 180
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r["frame"], std::to_string(page + 80)) << "the click off the items quit nothing";
  int offered = -1;
  std::string last; // in the level, before the main menu
  for (auto &n : r.log("note_log"))
  {
    if (offered < 0 && n.second.find("over=1") != std::string::npos)
      offered = n.first;
    if (n.first < page + 44)
      last = n.second;
  }
  ASSERT_GT(offered, 0) << r["note_log"];
  ASSERT_LT(offered, page) << "the page is up before F9: " << r["note_log"];
  EXPECT_EQ(last, "killed=0,saves=0,loads=1,movies=0,over=1") << "neither F9 nor G did a thing: " << r["note_log"];
  const auto levels = r.log("level_log");
  ASSERT_EQ(levels.size(), 3u) << r["level_log"];
  EXPECT_EQ(levels[2].second, "mainmenu");
  EXPECT_GE(levels[2].first, page + 44) << "the click on Main menu";
  EXPECT_LT(levels[2].first, page + 55);
}

// Settings, then Hotkeys opens the hot-key dialog: light text on a dark page, none of it on the
// screen's edges. J replaces Crouch's key (its pad button stays) and the pad's Y replaces "Run or
// walk"'s pad button (its key stays); K replaces the Strike's key and mouse button, a level
// script's action listed though no level runs; all are in the user's "config/hotkey.blk" at once.
// The page lists the eleven actions the heroine has, each once: sixteen steps down from the top
// reach the sixth row, and the saved file binds those eleven alone.
TEST_F(DemoMenu, TheHotkeysPageIsReadableAndSavesARebinding)
{
  const std::string shot = dir + "/hotkeys.tga";
  e2e::GameRun r = play("demo_hotkeys.inp", "mainmenu", {"-shot:60:" + shot});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r["frame"], "220");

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
  // keyboard 2 (J 0x24, C 0x2E, Left Shift 0x2A), pad 3 (B 13, X 14, Y 15)
  EXPECT_EQ(bindings_of(saved, "tps/crouch"), (std::vector<std::string>{"3:13", "2:36"})) << saved;
  EXPECT_EQ(bindings_of(saved, "tps/run_mode"), (std::vector<std::string>{"2:42", "3:15"})) << saved;
  EXPECT_EQ(bindings_of(saved, "tps/jump"), (std::vector<std::string>{"2:57", "3:12"})) << "left alone";
  // the level script's strike is listed from the menu too, last but one: K (0x25) in place of F and
  // the mouse's left button, the pad's X kept
  EXPECT_EQ(bindings_of(saved, "script/attack"), (std::vector<std::string>{"3:14", "2:37"})) << saved;
  EXPECT_EQ(bindings_of(saved, "script/quick_save"), (std::vector<std::string>{"2:63"})) << "left alone";
  std::set<std::string> bound;
  for (size_t at = saved.find("name:t=\""); at != std::string::npos; at = saved.find("name:t=\"", at + 1))
  {
    const std::string name = saved.substr(at + 8, saved.find('"', at + 8) - at - 8);
    if (!bindings_of(saved, name).empty())
      bound.insert(name);
  }
  EXPECT_EQ(bound, (std::set<std::string>{"tps/fwd", "tps/back", "tps/left", "tps/right", "tps/jump", "tps/crouch",
                     "tps/run_mode", "script/attack", "script/quick_save", "script/quick_load", "script/show_gate"}))
    << saved;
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
