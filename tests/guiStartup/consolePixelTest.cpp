// The console as the game installs it, drawn by the real driver through the hooks.
#include "ostrelPaths.h"
#include "guiStartTestUtil.h"
#include <console/ost_console.h>
#include <guiLua/ost_guiConsole.h>
#include <ioSys/ost_files.h>
#include <stdlib.h>

namespace
{
class ConsolePixelTest : public GuiStartTest
{
protected:
  void SetUp() override
  {
    GuiStartTest::SetUp();
    clear_base_paths();
    add_base_path(OSTREL_GAME_SOURCE_DIR "/");
    add_base_path(OSTREL_GUI_LIBRARY_DIR "/"); // the GUI library scripts
  }
  void TearDown() override
  {
    set_console_driver(nullptr, nullptr);
    GuiStartTest::TearDown();
    clear_base_paths();
  }
};

// The channel `shift` of `top` (with its alpha) blended over the opaque `under`.
int conpix_blend(DWORD top, DWORD under, int shift)
{
  float a = float(top >> 24) / 255.f;
  float s = float((top >> shift) & 0xFF), d = float((under >> shift) & 0xFF);
  return int(s * a + d * (1.f - a) + 0.5f);
}
} // namespace

TEST_F(ConsolePixelTest, SlidInListBackIsItsColourOverTheClearedFrame)
{
  set_console_driver(create_console(), "GUI/console.gui");
  Console *con = get_gui_console();
  ASSERT_NE(con, nullptr);
  GuiNode *root = con->consoleRoot.get();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->rect.y, -root->rect.height) << "starts above the screen";
  con->puts("line one\nline two\n");
  con->show();
  // 1400 px/s from above the screen: 360 px in under 16 frames of 20 ms
  for (int i = 0; i < 20; i++)
    gui_work_cycle_hooks->update(20000);
  ASSERT_TRUE(con->isVisible());
  ASSERT_EQ(root->rect.y, 0.f);
  GuiNode *list = con->lstConsole.get();
  ASSERT_NE(list, nullptr);
  ASSERT_GT(list->rect.height, 100.f);

  const DWORD clear = 0xFF204060u;
  EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(clear), 1.0f));
  gui_work_cycle_hooks->draw(20000);
  std::vector<DWORD> px = readFrame();
  inScene = beginscene();
  // the upper right of the list: text is drawn bottom-up from its left edge
  int x = int(list->rect.x + list->rect.width) - 40, y = int(list->rect.y) + 20;
  DWORD got = px[size_t(y) * W + x];
  for (int shift : {0, 8, 16})
    EXPECT_LE(abs(int((got >> shift) & 0xFF) - conpix_blend(0x800A1E40u, clear, shift)), 2)
      << std::hex << "pixel 0x" << got << " channel " << std::dec << shift;
  // the point is not the bare clear colour
  EXPECT_NE(got, clear);
}
