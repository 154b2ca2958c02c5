// Widgets of the default skin drawn on the headless driver.
#include "../guiBase/guiTestUtil.h"
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiWidgets.h>

class GuiWidgetsPixels : public GuiTest
{
protected:
  GuiOsWindow *win = nullptr;
  void SetUp() override
  {
    GuiTest::SetUp();
    init_default_gui_skin();
    win = new GuiOsWindow(nullptr);
    win->setScreenSize(W, H);
    gui_os_windows.push_back(win, 4);
  }
  void TearDown() override
  {
    delete win;
    gui_os_windows.clearAndShrink();
    gui_core_shutdown();
    GuiTest::TearDown();
  }
  template <class N>
  N *skinned(const char *renderer, float x, float y, float w, float h)
  {
    N *n = new N;
    n->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
    n->rect.xOffset = GuiDistance(x);
    n->rect.yOffset = GuiDistance(y);
    n->rect.xSize = GuiDistance(w);
    n->rect.ySize = GuiDistance(h);
    win->getRoot()->addChild(n);
    int id = gui_name_map().addNameId(renderer);
    n->renderer = gui_named_renderers.instanceFor(id, n);
    release_gui_name(id);
    return n;
  }
  std::vector<DWORD> frame()
  {
    win->recalc();
    std::vector<DWORD> px = guiFrame(0xFF204060, [&] { win->render(); });
    inScene = beginscene();
    return px;
  }
};

TEST_F(GuiWidgetsPixels, DefaultSkinButtonStates)
{
  GuiButton *b = skinned<GuiButton>("StdButton", 100, 100, 200, 50);
  struct
  {
    int state;
    bool checked;
    DWORD fill;
    int frame;
  } const cases[] = {
    {0, false, 0xB4B4B4, 1},
    {GuiNode::STATE_HILITED, false, 0xC8C8C8, 1},
    {GuiNode::STATE_PRESSED | GuiNode::STATE_HILITED, false, 0xAAAAAA, 2},
    {0, true, 0xAAAAAA, 2},
  };
  for (const auto &c : cases)
  {
    b->state = c.state;
    b->checked = c.checked;
    std::vector<DWORD> px = frame();
    EXPECT_EQ(px[125 * W + 200] & 0xFFFFFF, c.fill) << c.state;
    for (int i = 0; i < c.frame; i++)
    {
      EXPECT_EQ(px[(100 + i) * W + 200] & 0xFFFFFF, 0u) << c.state << " top " << i;
      EXPECT_EQ(px[125 * W + 100 + i] & 0xFFFFFF, 0u) << c.state << " left " << i;
      EXPECT_EQ(px[(149 - i) * W + 200] & 0xFFFFFF, 0u) << c.state << " bottom " << i;
    }
    EXPECT_EQ(px[(100 + c.frame) * W + 200] & 0xFFFFFF, c.fill) << c.state;
    EXPECT_EQ(px[99 * W + 200] & 0xFFFFFF, 0x204060u) << c.state;
  }
}

TEST_F(GuiWidgetsPixels, DefaultSkinSliderKnob)
{
  GuiSlider *s = skinned<GuiSlider>("StdGuiSliderRenderer", 100, 300, 200, 20);
  s->max = 100;
  s->pos = 100;
  std::vector<DWORD> px = frame();
  // The knob (20 pixels at the end of the track) shows the skin's knob box; the rest is empty.
  EXPECT_EQ(px[310 * W + 290] & 0xFFFFFF, 0x787878u);
  EXPECT_EQ(px[310 * W + 150] & 0xFFFFFF, 0x204060u);
}
