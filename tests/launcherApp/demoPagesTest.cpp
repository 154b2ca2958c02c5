#include "ostrelPaths.h"
#include "appTestUtil.h"
#include <addonList.h>
#include <imageWriters.h>
#include <launcherSettings.h>
#include <ioSys/ost_dataBlock.h>
#include <png.h>
#include <filesystem>

// The demo launcher as the build packs it: its main, settings and add-on pages drawn and
// compared with the references beside this test (looked at by eye when they were made). A
// missing reference is written from the drawing; the drawings go to the build's
// launcher_shots folder.
class LauncherDemoPages : public LauncherAppTest
{
protected:
  void SetUp() override
  {
    LauncherAppTest::SetUp();
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = false;
    std::filesystem::copy_file(LAUNCHER_DEMO_PACK, dir / "launcher.dat");
    // An installed add-on beside the launcher, listed by the page at its start.
    writeFile("addons/marsh_maps.blk",
      "title:t=\"Marsh maps\"\ncaption:t=\"Marsh maps\"\ndescription:t=\"The marsh maps, <b>updated</b>.\"\n");
    writeFile("addons/marsh_maps/readme.txt", "maps");
    pack = std::make_unique<FileManager>();
    launcher_settings.dataPack = pack.get();
    wav_data_pack = pack.get();
    ASSERT_TRUE(load_launcher_settings(pack.get(), launcher_settings));
    window = std::make_unique<AppWindow>(pack.get(), &sounds, launcher_settings.localized);
    ASSERT_TRUE(window->create(nullptr, "", "demo", launcher_settings.width, launcher_settings.height,
      pack->getFile("bitmask.bmp")));
    window->show(SW_SHOWNORMAL);
    run_gui_tasks();
    invoke_script_function("onInitComplete", nullptr, false);
    pump();
  }
  void TearDown() override
  {
    sounds.closeAll();
    wav_data_pack = nullptr;
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = true;
    LauncherAppTest::TearDown();
  }
  void writeFile(const std::string &path, const std::string &text)
  {
    std::filesystem::create_directories(std::filesystem::path(dir / path).parent_path());
    launcher_write_file(dir / path, text);
  }
  // Draws the window and compares it with the reference: at most 1 % of the pixels may differ
  // by more than 48 in a channel (text edges move with the font rasteriser).
  void shot(const char *name)
  {
    pump();
    int w = launcher_settings.width, h = launcher_settings.height;
    std::vector<uint8_t> px((size_t)w * h * 4);
    ASSERT_TRUE(HTMLayoutPaint(app_window_handle, px.data(), w, h, w * 4));
    for (size_t i = 3; i < px.size(); i += 4)
      px[i] = 255;
    std::vector<uint8_t> png = write_png(w, h, px);
    std::filesystem::create_directories(LAUNCHER_SHOTS);
    std::string out = std::string(LAUNCHER_SHOTS) + "/" + name + ".png", ref = std::string(LAUNCHER_APP_TEST_DIR) + "/reference/" + name + ".png";
    launcher_write_file(out, std::string(png.begin(), png.end()));
    std::vector<uint8_t> want;
    int rw = 0, rh = 0;
    if (!read_reference(ref, want, rw, rh))
    {
      launcher_write_file(ref, std::string(png.begin(), png.end()));
      ADD_FAILURE() << "no reference " << ref << ": written from this drawing, look at it";
      return;
    }
    ASSERT_EQ(rw, w);
    ASSERT_EQ(rh, h);
    size_t differ = 0;
    for (size_t i = 0; i < px.size(); i += 4)
      for (int c = 0; c < 3; c++)
        if (abs(int(px[i + c]) - int(want[i + c])) > 48)
        {
          differ++;
          break;
        }
    EXPECT_LE(differ, px.size() / 4 / 100) << name << ": " << differ << " pixels differ; the drawing is " << out;
  }
  static bool read_reference(const std::string &path, std::vector<uint8_t> &px, int &w, int &h);
};

bool LauncherDemoPages::read_reference(const std::string &path, std::vector<uint8_t> &px, int &w, int &h)
{
  png_image image;
  memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str()))
    return false;
  image.format = PNG_FORMAT_BGRA;
  px.resize(PNG_IMAGE_SIZE(image));
  w = (int)image.width;
  h = (int)image.height;
  bool ok = png_image_finish_read(&image, nullptr, px.data(), 0, nullptr) != 0;
  png_image_free(&image);
  return ok;
}

TEST_F(LauncherDemoPages, MainPage) { shot("main"); }

TEST_F(LauncherDemoPages, SettingsPage)
{
  invoke_script_function("showSettings", nullptr, false);
  shot("settings");
}

TEST_F(LauncherDemoPages, AddOnsPageWithItsLists)
{
  invoke_script_function("showAddons", nullptr, false);
  DataBlock swamp, mode;
  std::string a = "title:t=\"Swamp tour\"\ncaption:t=\"Swamp tour\"\ndescription:t=\"Three <i>new</i> marsh levels.\"\n",
              b = "title:t=\"Iron mode\"\ncaption:t=\"Iron mode\"\ndescription:t=\"No saves, one life.\"\n";
  ASSERT_TRUE(swamp.loadFromText(a.c_str(), (int)a.size()));
  ASSERT_TRUE(mode.loadFromText(b.c_str(), (int)b.size()));
  make_addon_list_item_html("swamp_tour", swamp, false, false);
  make_addon_list_item_html("iron_mode", mode, true, false);
  shot("addons");
}

namespace
{
// The page as the window shows it, one 0xRRGGBB word per pixel.
std::vector<uint32_t> page_pixels(int w, int h)
{
  std::vector<uint32_t> px((size_t)w * h);
  HTMLayoutPaint(app_window_handle, px.data(), w, h, w * 4);
  for (uint32_t &p : px)
    p &= 0xFFFFFF;
  return px;
}

// The smallest rectangle holding every pixel that differs between the drawings (empty: none).
RECT changed_box(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b, int w, int h)
{
  RECT box = {w, h, 0, 0};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (a[(size_t)y * w + x] != b[(size_t)y * w + x])
        box = RECT{std::min<LONG>(box.left, x), std::min<LONG>(box.top, y), std::max<LONG>(box.right, x + 1),
          std::max<LONG>(box.bottom, y + 1)};
  return box;
}
} // namespace

// Each drop-down of the Settings page opens its list below itself, no wider than the window has
// room for and not over the window's edges; a click on the second closes the first, so one list
// is open. The points are the drop-downs on the page drawn in reference/settings.png.
TEST_F(LauncherDemoPages, OneDropDownListOpenAtATimeAndInsideTheWindow)
{
  const int w = launcher_settings.width, h = launcher_settings.height;
  const POINT lang = {140, 174}, resolution = {240, 256};
  invoke_script_function("showSettings", nullptr, false);
  pump();
  std::vector<uint32_t> closed = page_pixels(w, h);
  struct Case
  {
    const char *what;
    std::vector<POINT> clicks;
    LONG top, left; // where the open list starts, at least
  } cases[] = {
    {"language", {lang}, 182, 100},
    {"resolution", {resolution}, 264, 154},
    {"language, then resolution", {lang, resolution}, 264, 154},
    {"resolution, then language", {resolution, lang}, 182, 100},
  };
  for (const Case &c : cases)
  {
    for (POINT p : c.clicks)
      click(p.x, p.y);
    pump();
    std::vector<uint32_t> open = page_pixels(w, h);
    RECT box = changed_box(closed, open, w, h);
    std::string png_name = std::string("settings_lists_") + std::to_string(&c - cases);
    std::vector<uint8_t> bytes((size_t)w * h * 4);
    for (size_t i = 0; i < open.size(); i++)
      for (int k = 0; k < 4; k++)
        bytes[i * 4 + k] = k == 3 ? 255 : uint8_t(open[i] >> (8 * k));
    std::vector<uint8_t> png = write_png(w, h, bytes);
    std::filesystem::create_directories(LAUNCHER_SHOTS);
    launcher_write_file(std::string(LAUNCHER_SHOTS) + "/" + png_name + ".png", std::string(png.begin(), png.end()));
    EXPECT_LT(box.left, box.right) << c.what << ": no list drawn";
    EXPECT_GE(box.top, c.top) << c.what << ": more than one list, or a list above its drop-down (" << png_name << ")";
    EXPECT_GE(box.left, c.left) << c.what << " (" << png_name << ")";
    EXPECT_LT(box.right, w - 8) << c.what << ": the list runs to the window's edge (" << png_name << ")";
    EXPECT_LT(box.bottom, h - 8) << c.what << ": the list runs out of the window (" << png_name << ")";
    EXPECT_LT(box.right - box.left, 260) << c.what << ": the list is wider than its drop-down's column";
    // A click elsewhere on the page closes it.
    click(600, 400);
    pump();
    EXPECT_EQ(page_pixels(w, h), closed) << c.what << ": a list stays open";
  }
}

// A drop-down without a choice is as high as one with it: the rows below it stay put when the
// resolution drop-down gets its value.
TEST_F(LauncherDemoPages, RowsKeepTheirPlaceWhenADropDownGetsAValue)
{
  const int w = launcher_settings.width, h = launcher_settings.height;
  invoke_script_function("showSettings", nullptr, false);
  ASSERT_EQ(run("getVideoModes(\"RESOLUTION\");"), ""); // the list again, nothing chosen
  pump();
  ASSERT_EQ(evalString("getValueStr(\"RESOLUTION\", \"<none>\")"), "<none>");
  std::vector<uint32_t> empty = page_pixels(w, h);
  ASSERT_EQ(run("setValueStr(\"RESOLUTION\", \"1024 x 768\");"), "");
  pump();
  ASSERT_EQ(evalString("getValueStr(\"RESOLUTION\", \"<none>\")"), "1024 x 768");
  std::vector<uint32_t> chosen = page_pixels(w, h);
  // The label before the drop-down and the rows below it: the same pixels.
  RECT label = {24, 240, 150, 300}, below = {24, 270, 776, 540};
  for (RECT r : {label, below})
    for (int y = r.top; y < r.bottom; y++)
      for (int x = r.left; x < r.right; x++)
        ASSERT_EQ(empty[(size_t)y * w + x], chosen[(size_t)y * w + x]) << "moved at " << x << "," << y;
}

namespace
{
bool hits(const std::u16string &id, int x, int y)
{
  HELEMENT found = nullptr;
  if (HTMLayoutFindElement(app_window_handle, POINT{x, y}, &found) != HLDOM_OK || !found)
    return false;
  bool hit = false;
  for (HELEMENT he = found; he && !hit; HTMLayoutGetParentElement(he, &he))
  {
    LPCWSTR value = nullptr;
    hit = HTMLayoutGetAttributeByName(he, "id", &value) == HLDOM_OK && value && (const char16_t *)value == id;
  }
  HTMLayout_UnuseElement(found); // the hit test answers a used element
  return hit;
}

// The extent of the element with the id, as hit tests find it (or inside it) through the first
// point of a coarse grid that does: its row and column walked pixel by pixel. Empty without one.
RECT hit_area(const char *name, int w, int h)
{
  std::u16string id(name, name + strlen(name));
  for (int y = 0; y < h; y += 6)
    for (int x = 0; x < w; x += 6)
      if (hits(id, x, y))
      {
        RECT box = {x, y, x + 1, y + 1};
        while (box.left > 0 && hits(id, box.left - 1, y))
          box.left--;
        while (box.right < w && hits(id, box.right, y))
          box.right++;
        while (box.top > 0 && hits(id, x, box.top - 1))
          box.top--;
        while (box.bottom < h && hits(id, x, box.bottom))
          box.bottom++;
        return box;
      }
  return RECT{w, h, 0, 0};
}

bool same_rect(const RECT &a, const RECT &b)
{
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}
} // namespace

// While an installed add-on downloads again, its "Download again" button is "Stop": the same size
// in the same place, and "Delete" does not move, so a click lands where the player saw it.
TEST_F(LauncherDemoPages, StopAndDeleteKeepTheirWidthAndPlace)
{
  const int w = launcher_settings.width, h = launcher_settings.height;
  invoke_script_function("showAddons", nullptr, false);
  pump();
  RECT load = hit_area("addon_load_marsh_maps", w, h), del = hit_area("addon_del_marsh_maps", w, h);
  ASSERT_LT(load.left, load.right);
  ASSERT_LT(del.left, del.right);
  show_download_stop_button("marsh_maps");
  pump();
  RECT stop = hit_area("stop_addon_load_marsh_maps", w, h);
  EXPECT_TRUE(same_rect(stop, load)) << "Stop at " << stop.left << ".." << stop.right << ", Download again at "
                                     << load.left << ".." << load.right;
  RECT del_now = hit_area("addon_del_marsh_maps", w, h);
  EXPECT_TRUE(same_rect(del_now, del)) << "Delete moved from " << del.left << " to " << del_now.left;
  restore_download_button("marsh_maps");
  pump();
  EXPECT_TRUE(same_rect(hit_area("addon_load_marsh_maps", w, h), load));
}

// Stop on an installed add-on's second download keeps it drawn as installed until the job ends:
// its panel, its Delete button and the installed list stay where they were, so a click lands on
// what the player saw; "Download again" is back in the stop button's place.
TEST_F(LauncherDemoPages, StopKeepsAnInstalledAddOnInItsPlace)
{
  const int w = launcher_settings.width, h = launcher_settings.height;
  invoke_script_function("showAddons", nullptr, false);
  pump();
  const char *kept[] = {"addon_marsh_maps", "addon_del_marsh_maps", "DOWNLOADED_ADDONS"};
  RECT before[3];
  for (int i = 0; i < 3; i++)
  {
    before[i] = hit_area(kept[i], w, h);
    ASSERT_LT(before[i].left, before[i].right) << kept[i];
  }
  RECT load = hit_area("addon_load_marsh_maps", w, h);
  show_download_stop_button("marsh_maps"); // as the download job does
  pump();
  RECT stop = hit_area("stop_addon_load_marsh_maps", w, h);
  ASSERT_LT(stop.left, stop.right);
  click((stop.left + stop.right) / 2, (stop.top + stop.bottom) / 2);
  pump();
  EXPECT_EQ(hit_area("stop_addon_load_marsh_maps", w, h).right, 0) << "the stop button is gone";
  EXPECT_TRUE(same_rect(hit_area("addon_load_marsh_maps", w, h), load));
  for (int i = 0; i < 3; i++)
  {
    RECT now = hit_area(kept[i], w, h);
    EXPECT_TRUE(same_rect(now, before[i])) << kept[i] << " moved from " << before[i].left << "," << before[i].top
                                           << " to " << now.left << "," << now.top;
  }
  EXPECT_NE(evalString("getHtml(\"CUR_ADDON\")").find(">Delete<"), std::string::npos) << evalString("getHtml(\"CUR_ADDON\")");
  EXPECT_TRUE(std::filesystem::exists(dir / "addons/marsh_maps/readme.txt")) << "the installation stays";
}

// An open list is at least as wide as its drop-down's box, a list with a width of its own (the
// resolution's) as well as one without.
TEST_F(LauncherDemoPages, AnOpenListIsAtLeastAsWideAsItsDropDown)
{
  const int w = launcher_settings.width, h = launcher_settings.height;
  invoke_script_function("showSettings", nullptr, false);
  pump();
  std::vector<uint32_t> closed = page_pixels(w, h);
  for (const char *id : {"RESOLUTION", "LANG"})
  {
    RECT box = hit_area(id, w, h);
    ASSERT_LT(box.left, box.right) << id;
    click((box.left + box.right) / 2, (box.top + box.bottom) / 2);
    pump();
    // the list's row as hit tests find it, as the box's was found
    RECT drawn = changed_box(closed, page_pixels(w, h), w, h);
    ASSERT_LT(drawn.left, drawn.right) << id << ": no list drawn";
    std::u16string wide(id, id + strlen(id));
    const int y = (drawn.top + drawn.bottom) / 2;
    RECT list = {(drawn.left + drawn.right) / 2, y, (drawn.left + drawn.right) / 2, y + 1};
    while (list.left > 0 && hits(wide, list.left - 1, y))
      list.left--;
    while (list.right < w && hits(wide, list.right, y))
      list.right++;
    EXPECT_GE(list.right - list.left, box.right - box.left) << id << ": the list from " << list.left << " to "
                                                            << list.right << ", its box from " << box.left << " to "
                                                            << box.right;
    click(600, 400);
    pump();
  }
}

// A stored mode the machine does not list (a small window's 640 x 360, a wide or an 8K screen's)
// is offered as one more entry and shown as the choice, not a blank drop-down; a stored text that
// names no mode shows the mode the game then takes, the desktop's.
TEST_F(LauncherDemoPages, AStoredModeMissingFromTheListShowsAsAnEntry)
{
  const std::string desktop = evalString("getDefResolution()");
  const struct
  {
    const char *video, *shown;
  } cases[] = {
    {"resolution:t=\"640x360\"", "640 x 360"},
    {"resolution:t=\"5120x1440\"", "5120 x 1440"},
    {"resolution:t=\"7680 x 4320\"", "7680 x 4320"},
    {"resolution:t=\"1280x720\"\n  testResolution:t=\"5120 x 1440\"", "5120 x 1440"},
    {"resolution:t=\"abc\"", nullptr},
    {"resolution:t=\"0x0\"", nullptr},
    {"resolution:t=\"1280x720\"\n  testResolution:t=\"abc\"", nullptr},
    {"", nullptr},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.video);
    const std::string shown = c.shown ? c.shown : desktop;
    writeFile("user/Varnok/settings.blk", std::string("video{\n  ") + c.video + "\n  windowed:b=yes\n}\n");
    invoke_script_function("onInitComplete", nullptr, false);
    pump();
    EXPECT_EQ(evalString("getValueStr(\"RESOLUTION\", \"<blank>\")"), shown);
    const std::string html = evalString("getHtml(\"RESOLUTION\")"), option = ">" + shown + "<";
    EXPECT_NE(html.find(option), std::string::npos) << html;
    EXPECT_EQ(html.find(option), html.rfind(option)) << "one entry: " << html;
  }
}

// The add-on buttons and controls a job disables are drawn disabled, so the player sees why a
// click on them does nothing; enabled again, the page is drawn as before.
TEST_F(LauncherDemoPages, ButtonsAJobDisablesAreDrawnDisabled)
{
  const int w = launcher_settings.width, h = launcher_settings.height;
  invoke_script_function("showAddons", nullptr, false);
  pump();
  const char *ids[] = {"addon_load_marsh_maps", "addon_del_marsh_maps", "CHECK_ADDONS", "MOD_SELECT"};
  RECT boxes[4];
  for (int i = 0; i < 4; i++)
  {
    boxes[i] = hit_area(ids[i], w, h);
    ASSERT_LT(boxes[i].left, boxes[i].right) << ids[i];
  }
  std::vector<uint32_t> enabled = page_pixels(w, h);
  set_addon_buttons_state(0); // as a job does when it starts
  pump();
  std::vector<uint32_t> disabled = page_pixels(w, h);
  for (int i = 0; i < 4; i++)
  {
    int differ = 0;
    for (int y = boxes[i].top; y < boxes[i].bottom; y++)
      for (int x = boxes[i].left; x < boxes[i].right; x++)
        differ += enabled[(size_t)y * w + x] != disabled[(size_t)y * w + x];
    EXPECT_GT(differ, 0) << ids[i] << " is drawn as enabled";
  }
  enable_addon_buttons();
  pump();
  EXPECT_EQ(page_pixels(w, h), enabled);
}
