// Widgets of the default skin drawn on the headless driver.
#include "guiWidgetsPixelUtil.h"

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

namespace
{
// Lit pixels (not the clear colour) in a rectangle of the frame.
int gwp_lit(const std::vector<DWORD> &px, int x0, int y0, int x1, int y1)
{
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++)
      n += (px[size_t(y) * GuiTest::W + x] & 0xFFFFFF) != 0x204060u;
  return n;
}
} // namespace

TEST_F(GuiWidgetsPixels, TextEditCaretPasswordAndMissingFont)
{
  int font = loadBoxFont();
  bool saved_utf8 = StdGuiRender::utf8_text;
  StdGuiRender::utf8_text = true;
  GuiTextEdit *te = skinned<GuiTextEdit>("StdTextEdit", 100, 400, 300, 24);
  te->fontIndex = font;
  te->setText("ab");
  auto area = [&](const std::vector<DWORD> &px) { return gwp_lit(px, 100, 400, 400, 424); };

  // The caret shows only with the focus, in its visible phase.
  int without_focus = area(frame());
  EXPECT_GT(without_focus, 0);
  set_keyboard_focus(te);
  int with_caret = area(frame());
  EXPECT_GT(with_caret, without_focus);
  te->caretVisible = false;
  EXPECT_EQ(area(frame()), without_focus);
  set_keyboard_focus(nullptr);

  // Password: one star per byte, so a two-byte character shows two.
  te->password = true;
  te->setText("a\xC3\xA9");
  std::vector<DWORD> two_byte = frame();
  te->setText("xyz");
  std::vector<DWORD> three = frame();
  te->setText("xy");
  std::vector<DWORD> two = frame();
  EXPECT_EQ(area(two_byte), area(three));
  EXPECT_GT(area(three), area(two));

  // A font outside the table: the visuals are drawn, no text.
  te->password = false;
  te->setBackVisual(new StdGuiBoxVisual(Z3DCOLOR(0xFF00FF00u), Z3DCOLOR(0xFF00FF00u), 0), nullptr);
  te->getBackVisual()->rect.xSize.parentWidth = 100.f;
  te->getBackVisual()->rect.ySize.parentHeight = 100.f;
  te->fontIndex = 99;
  te->setText("abc");
  set_keyboard_focus(te);
  std::vector<DWORD> px = frame();
  int green = 0;
  for (int y = 400; y < 424; y++)
    for (int x = 100; x < 400; x++)
      green += (px[size_t(y) * W + x] & 0xFFFFFF) == 0x00FF00u;
  EXPECT_EQ(green, 300 * 24);
  set_keyboard_focus(nullptr);
  StdGuiRender::utf8_text = saved_utf8;
}
