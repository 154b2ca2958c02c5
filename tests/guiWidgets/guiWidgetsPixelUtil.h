#pragma once
// Fixture of the pixel tests of skinned widgets: the headless driver, the default skin, one
// listed window over the screen, nodes placed in pixels with a named renderer, and frames.
#include "../guiBase/guiTestUtil.h"
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiStd.h>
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
