// The settings page of the game's GUI library (ui.settingsPage of "gui.lua") on the real game
// functions: the resolution row shows the mode the settings hold, however it is spelled, and
// steps from it to its neighbours; the page's header hides what lies under it.
#include "gameGuiTestUtil.h"
#include <gameStartup.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_playerFiles.h>
#include <guiLua/ost_guiVisuals.h>
#include <functional>

namespace
{
const int SP_KEY_DOWN = 0xD0, SP_KEY_LEFT = 0xCB, SP_KEY_RIGHT = 0xCD;

// The page of the library over a full-width light band where the main menu has its title (the
// band is `under`); `page.open()` shows it.
const char PAGE_SCRIPT[] = "under = ui.node(root_node, 100, 14, 0, -1, 10)\n"
                           "ui.box(under, 240, 232, 210, 255)\n"
                           "page = ui.settingsPage()\n"
                           "ui.layout()\n";

class SettingsPage : public GameGuiTest
{
protected:
  void SetUp() override
  {
    GameGuiTest::SetUp();
    std::filesystem::create_directories(tmp + "/save");
    set_player_data_folder((tmp + "/save/").c_str());
    get_settings_block()->reset();
    script("t.gui", PAGE_SCRIPT);
    start_gui_script("t.gui");
    ASSERT_NE(L(), nullptr) << stripText();
  }
  void TearDown() override
  {
    get_settings_block()->reset();
    set_player_data_folder("");
    GameGuiTest::TearDown();
  }

  // The settings' video block from its text, then the page opened afresh.
  void openWith(const std::string &video)
  {
    get_settings_block()->reset();
    std::string text = "video{\n" + video + "}\n";
    ASSERT_TRUE(get_settings_block()->loadFromText(text.c_str(), int(text.size())));
    ASSERT_TRUE(lua("page.open()")) << stripText();
    main_gui_window->recalc();
    ASSERT_EQ(stripText(), "");
  }

  // The first shown node (depth first) whose text visual's text starts with the prefix.
  static GuiNode *nodeWithText(GuiNode *n, const std::string &prefix)
  {
    if (!n || n->isHidden())
      return nullptr;
    auto *v = dynamic_cast<StdGuiSimpleTextVisual *>(n->getFrontVisual());
    if (v && std::string(v->text.str()).rfind(prefix, 0) == 0)
      return n;
    for (int i = 0; i < n->childCount(); i++)
      if (GuiNode *found = nodeWithText(n->getChild(i), prefix))
        return found;
    return nullptr;
  }
  static std::string rowText(const char *prefix)
  {
    GuiNode *n = nodeWithText(main_gui_window->getRoot(), prefix);
    return n ? static_cast<StdGuiSimpleTextVisual *>(n->getFrontVisual())->text.str() : "<none>";
  }
  static std::string testResolution()
  {
    const DataBlock *video = get_settings_block()->getBlockByName("video");
    return video ? video->getStr("testResolution", "<none>") : "<none>";
  }
};
} // namespace

// The stored mode as the launcher, the shipped settings or a hand writes it shows as that mode,
// a mode waiting for its test before the stored one; one the page does not list joins its modes
// in size order. Right and Left from it write its neighbours (round at the ends). Nothing stored,
// or a text naming no mode: the window's own mode (1280 x 720 here).
TEST_F(SettingsPage, TheResolutionRowShowsTheStoredModeAndStepsToItsNeighbours)
{
  const struct
  {
    const char *video; // the lines of the settings' video block
    const char *shown, *right, *left;
  } cases[] = {
    {"resolution:t=\"640 x 360\"\n", "640 x 360", "1280 x 720", "1920 x 1080"},
    {"resolution:t=\"640x360\"\n", "640 x 360", "1280 x 720", "1920 x 1080"},
    {"resolution:t=\"1920X1080\"\n", "1920 x 1080", "640 x 360", "1280 x 720"},
    {"resolution:t=\" 1280 x720\"\n", "1280 x 720", "1920 x 1080", "640 x 360"},
    {"resolution:t=\"800 x 600\"\n", "800 x 600", "1280 x 720", "640 x 360"},
    {"resolution:t=\"1280x800\"\n", "1280 x 800", "1920 x 1080", "1280 x 720"},
    {"resolution:t=\"2560x1440\"\n", "2560 x 1440", "640 x 360", "1920 x 1080"},
    {"resolution:t=\"5120x1440\"\n", "5120 x 1440", "640 x 360", "1920 x 1080"},
    {"resolution:t=\"7680 x 4320\"\n", "7680 x 4320", "640 x 360", "1920 x 1080"},
    {"resolution:t=\"1280x720\"\ntestResolution:t=\"5120x1440\"\n", "5120 x 1440", "640 x 360", "1920 x 1080"},
    {"resolution:t=\"1280x720\"\ntestResolution:t=\"640 x 360\"\n", "640 x 360", "1280 x 720", "1920 x 1080"},
    {"", "1280 x 720", "1920 x 1080", "640 x 360"},
    {"resolution:t=\"wide\"\n", "1280 x 720", "1920 x 1080", "640 x 360"},
    {"resolution:t=\"abc\"\n", "1280 x 720", "1920 x 1080", "640 x 360"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.video);
    for (int key : {SP_KEY_RIGHT, SP_KEY_LEFT})
    {
      openWith(c.video);
      EXPECT_EQ(rowText("Resolution"), std::string("Resolution:  < ") + c.shown + " >");
      for (int i = 0; i < 4; i++)
        tap(SP_KEY_DOWN);
      tap(key);
      EXPECT_EQ(testResolution(), key == SP_KEY_RIGHT ? c.right : c.left) << (key == SP_KEY_RIGHT ? "Right" : "Left");
      main_gui_window->recalc();
      EXPECT_EQ(rowText("Resolution"), std::string("Resolution:  < ") + testResolution() + " >");
    }
  }
}

namespace
{
// The page in a window of a mode it does not list, as a game started on a 1024 x 768 desktop.
class SettingsPageIn1024x768 : public SettingsPage
{
protected:
  const char *driverSettings() const override { return "video{ resolution:t=\"1024x768\"; }"; }
};
} // namespace

// A stored text that names no mode (or none at all) leaves the game in the window it came up in:
// the row shows that window's mode, taken in among the page's modes by size, and steps from it.
TEST_F(SettingsPageIn1024x768, WithNoModeStoredTheResolutionRowShowsTheWindowsMode)
{
  for (const char *video : {"", "resolution:t=\"abc\"\n", "resolution:t=\"0x0\"\n",
         "resolution:t=\"1280x720\"\ntestResolution:t=\"abc\"\n"})
  {
    SCOPED_TRACE(video);
    for (int key : {SP_KEY_RIGHT, SP_KEY_LEFT})
    {
      openWith(video);
      EXPECT_EQ(rowText("Resolution"), "Resolution:  < 1024 x 768 >");
      for (int i = 0; i < 4; i++)
        tap(SP_KEY_DOWN);
      tap(key);
      EXPECT_EQ(testResolution(), key == SP_KEY_RIGHT ? "1280 x 720" : "640 x 360");
    }
  }
}

// The header is solid: the light band under it (the main menu's title) changes none of its
// pixels, while the band shows beside the page.
TEST_F(SettingsPage, TheHeaderHidesWhatLiesUnderIt)
{
  openWith("resolution:t=\"1280x720\"\n");
  GuiNode *title = nodeWithText(main_gui_window->getRoot(), "Settings");
  ASSERT_NE(title, nullptr);
  const int x0 = int(title->rect.x), y0 = int(title->rect.y);
  const int x1 = int(title->rect.x + title->rect.width), y1 = int(title->rect.y + title->rect.height);
  ASSERT_GT(x1 - x0, 100);
  ASSERT_GT(y1 - y0, 20);
  auto frame = [&](bool band) {
    EXPECT_TRUE(lua(band ? "under:show()" : "under:hide()"));
    main_gui_window->recalc();
    EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF000000u), 1.0f));
    gui_work_cycle_hooks->draw(20000);
    std::vector<DWORD> px = readFrame();
    inScene = beginscene();
    return px;
  };
  std::vector<DWORD> with = frame(true), without = frame(false);
  int header = 0, beside = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (with[size_t(y) * W + x] != without[size_t(y) * W + x])
        (x >= x0 && x < x1 && y >= y0 && y < y1 ? header : beside)++;
  EXPECT_EQ(header, 0) << "the band shows through the header " << x0 << "," << y0 << " - " << x1 << "," << y1;
  EXPECT_GT(beside, 1000) << "the band is drawn beside the page";
}
