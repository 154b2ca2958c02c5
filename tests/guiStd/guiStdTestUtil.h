#pragma once
// The 2D renderer on the headless driver with the box font (index `font`, height 12, line
// spacing 16, space advance 4) and the standard renderers and picture store.
#include "../guiBase/guiTestUtil.h"
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiStd.h>

class GuiStdDraw : public GuiTest
{
protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    font = loadBoxFont();
    init_default_gui_skin(); // "StdBox" among the skin's renderers
  }
  void TearDown() override
  {
    gui_std_shutdown();
    GuiTest::TearDown();
  }
  // Width of the text's box in the box font.
  float textWidth(const char *t)
  {
    int prev = StdGuiRender::set_font(font, 0);
    StdGuiRender::Rect r = StdGuiRender::get_str_bbox(t);
    StdGuiRender::set_font(prev, 0);
    return r.x1 - r.x0;
  }
  static void placeLeftTop(GuiRect &r, float x, float y, float w, float h)
  {
    r.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
    r.xOffset = GuiDistance(x);
    r.yOffset = GuiDistance(y);
    r.xSize = GuiDistance(w);
    r.ySize = GuiDistance(h);
  }
  static int propIndex(GuiVisual *v, const char *key) { return v->getPropertiesAccess()->findProp(key); }
  int font = 0;
};

inline bool gsd_lit(DWORD p) { return (p & 0xFFFFFF) != 0; }
