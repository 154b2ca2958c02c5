/*
 * Tests text measuring and drawing with the box font: bounding boxes, pen advance, skipping of
 * control characters and off-screen text, UTF-8 lookup and font selection. adv reads a glyph's
 * advance from the current font record, so the expectations follow the loaded font.
 */
#include "guiTestUtil.h"
#include <float.h>

using namespace StdGuiRender;

namespace
{
class GuiText : public GuiTest
{
protected:
  float adv(char c) { return float(get_font_rec(get_font())->glyph8(uint8_t(c))->advance); }
};

struct BboxCase
{
  const char *text;
  int count, spacing;
  float x1;
};

TEST_F(GuiText, BoundingBoxCountsEveryCharacter)
{
  loadBoxFont();
  // The box font advance is c % 4 + 7: 'A' (65) gives 8 and 'B' (66) gives 9.
  const float a = 'A' % 4 + 7, b = 'B' % 4 + 7;
  // Count -1 measures the whole string and count 1 only its first character; the spacing goes
  // between glyphs, giving a + 3 + b.
  const BboxCase cases[] = {
    {"A", -1, 0, a},
    {"AB", -1, 0, a + b},
    {"AB", 1, 0, a},
    {"AB", -1, 3, a + 3 + b},
    {"\x01" "A", -1, 0, 4 + a}, // control characters count here
    {"A B", -1, 0, a + 4 + b},  // space: glyph 0
  };
  for (const BboxCase &c : cases)
  {
    set_font(get_font(), c.spacing);
    Rect r = get_str_bbox(c.text, c.count);
    EXPECT_FLOAT_EQ(r.x0, 0) << c.text;
    EXPECT_FLOAT_EQ(r.x1, c.x1) << c.text;
    // The box spans the font's 12 units above the baseline.
    EXPECT_FLOAT_EQ(r.y0, -12) << c.text;
    EXPECT_FLOAT_EQ(r.y1, 0) << c.text;
  }
  Rect e = get_str_bbox("");
  // An empty string leaves the box inverted, FLT_MAX to -FLT_MAX.
  EXPECT_EQ(e.x0, FLT_MAX);
  EXPECT_EQ(e.y0, FLT_MAX);
  EXPECT_EQ(e.x1, -FLT_MAX);
  EXPECT_EQ(e.y1, -FLT_MAX);
}

TEST_F(GuiText, ControlCharactersAndTexturelessGlyphsDrawNothing)
{
  loadBoxFont();
  start_render();
  goto_xy(10, 100);
  draw_str("\x01\x1F");
  EXPECT_FLOAT_EQ(get_text_x(), 10); // skipped: no advance
  draw_str(" ");
  EXPECT_FLOAT_EQ(get_text_x(), 14); // glyph 0 has no texture: it only advances
  EXPECT_EQ(get_pending_batch_count(), 0);
  // Count 2 covers 'A' and the control character, so 'B' is never reached and one batch holds 'A'.
  draw_str("A\x02" "B", 2);
  EXPECT_FLOAT_EQ(get_text_x(), 14 + adv('A'));
  EXPECT_EQ(get_pending_batch_count(), 1);
  set_font(get_font(), 2);
  draw_str("B");
  // Drawing adds the spacing after B's advance.
  EXPECT_FLOAT_EQ(get_text_x(), 14 + adv('A') + adv('B') + 2);
  end_render();
}

TEST_F(GuiText, TextPastTheViewportIsNotDrawn)
{
  loadBoxFont();
  start_render();
  goto_xy(1280, 100);
  draw_str("A");
  // The pen does not move at x 1280.
  EXPECT_FLOAT_EQ(get_text_x(), 1280);
  // Baseline 732 puts the glyph's rows at 720..731, below the viewport.
  goto_xy(0, 720 + 12);
  draw_str("A");
  EXPECT_EQ(get_pending_batch_count(), 0);
  end_render();
}

TEST_F(GuiText, Utf8TextUsesTheWidePages)
{
  loadBoxFont();
  utf8_text = true;
  Rect r = get_str_bbox("A\xD0\x90", 1); // count ignored; U+0410 has no page: glyph 0
  EXPECT_FLOAT_EQ(r.x1, adv('A') + 4);
  start_render();
  goto_xy(0, 100);
  draw_str("AB");
  EXPECT_FLOAT_EQ(get_text_x(), adv('A') + adv('B'));
  end_render();
}

TEST_F(GuiText, FontSelectionAnswersThePreviousIndex)
{
  int font = loadBoxFont();
  // Index 7 answers the previous font and leaves the current font at -1.
  EXPECT_EQ(set_font(7, 0), font);
  EXPECT_EQ(get_font(), -1);
  EXPECT_EQ(set_font(font, 0), -1);
  EXPECT_STREQ(get_font_name(font), "Box");
}
} // namespace
