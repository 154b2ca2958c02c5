// The lists of the default skin drawn on the headless driver.
#include "guiWidgets/guiWidgetsPixelUtil.h"
#include <guiLua/ost_guiLists.h>

class GuiListsPixels : public GuiWidgetsPixels
{
protected:
  static StdGuiBoxVisual *box(uint32_t fill)
  {
    StdGuiBoxVisual *b = new StdGuiBoxVisual(Z3DCOLOR(fill), Z3DCOLOR(fill), 0.f);
    b->rect.xSize.parentWidth = 100.f;
    b->rect.ySize.parentHeight = 100.f;
    return b;
  }
  static DWORD at(const std::vector<DWORD> &px, int x, int y) { return px[y * W + x] & 0xFFFFFF; }
};

TEST_F(GuiListsPixels, VisualListItemsClippedToTheInnerRectangle)
{
  // 100 x 60 at (100, 100), border 2: items of 10 with spacing 4, scrolled by 7 so that the first
  // visible item is cut at the top and the last at the bottom.
  GuiVisualList *l = skinned<GuiVisualList>("StdVisualList", 100, 100, 100, 60);
  for (int i = 0; i < 10; i++)
    l->insertItem(box(i & 1 ? 0xFFFF0000u : 0xFF00FF00u), l->itemCount());
  l->selectIndex(1, false);
  l->setScrollTarget(7, false);
  std::vector<DWORD> px = frame();
  // Frame of the list's back box, then its fill in the border.
  EXPECT_EQ(at(px, 150, 100), 0x101010u);
  EXPECT_EQ(at(px, 150, 101), 0x787878u);
  // Item 0 (green, 102 - 7 .. 112 - 7) starts above the inner top edge at 102: cut there.
  EXPECT_EQ(at(px, 150, 102), 0x00FF00u);
  EXPECT_EQ(at(px, 150, 104), 0x00FF00u);
  // The gap after item 0 shows the list's fill.
  EXPECT_EQ(at(px, 150, 106), 0x787878u);
  // Item 1 (red) is selected: the selection box lies behind it, the item covers it.
  EXPECT_EQ(at(px, 150, 110), 0xFF0000u);
  // Nothing is drawn in the right border or below the inner bottom edge (158).
  EXPECT_EQ(at(px, 198, 110), 0x787878u);
  EXPECT_EQ(at(px, 150, 158), 0x787878u);
  EXPECT_EQ(at(px, 150, 162), 0x204060u);
}

TEST_F(GuiListsPixels, NodeListChildrenScrolledAndClipped)
{
  GuiNodeList *l = skinned<GuiNodeList>("StdNodeList", 100, 100, 100, 50);
  for (int i = 0; i < 3; i++)
  {
    GuiNode *c = new GuiNode;
    c->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
    c->rect.xSize = GuiDistance(100);
    c->rect.ySize = GuiDistance(20.f + 10 * i);
    c->setBackVisual(box(i == 1 ? 0xFFFF0000u : 0xFF0000FFu), nullptr);
    l->addChild(c);
  }
  l->arrangeVertically();
  l->setVertScroll(30);
  std::vector<DWORD> px = frame();
  // Child 1 (red, offset 30, 30 high) now starts at the top of the list; child 2 below it.
  EXPECT_EQ(at(px, 150, 103), 0xFF0000u);
  EXPECT_EQ(at(px, 150, 129), 0xFF0000u);
  EXPECT_EQ(at(px, 150, 140), 0x0000FFu);
  // Clipped to the border: the bottom 2 pixels show the list's fill, nothing below.
  EXPECT_EQ(at(px, 150, 148), 0x787878u);
  EXPECT_EQ(at(px, 150, 151), 0x204060u);
  // Child 0 scrolled above the list is cut away.
  EXPECT_EQ(at(px, 150, 95), 0x204060u);
}
