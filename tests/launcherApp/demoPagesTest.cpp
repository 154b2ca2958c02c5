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
