// Rich text layout: tags, tab glue, alignment and justification, height limits, clipping,
// truncated tags, and the script measure.
#include "guiStdTestUtil.h"
#include <bindLua/ost_scriptSys.h>
#include <guiLua/ost_guiLib.h>
#include <lua.hpp>
#include <functional>
#include <stdlib.h>
#include <string.h>

// Fixture laying out rich text in the box font, where a line is 16 pixels high and a space
// advances 4.
class GuiStdText : public GuiStdDraw
{
protected:
  // A text visual at (100, 50) of the size, laid out now.
  void layout(StdGuiTextVisual &t, const char *text, int align_x, float w = 400, float h = 100)
  {
    placeLeftTop(t.rect, 100, 50, w, h);
    // The rectangle is fixed before the text is set, so relayout uses the 400×100 box at (100,
    // 50).
    t.setRect(nullptr, nullptr);
    t.baseFont = font;
    t.baseAlignX = align_x;
    t.setText(text);
    t.relayout();
  }
};

TEST_F(GuiStdText, ColourTagMakesTwoFragmentsOneSpaceApart)
{
  StdGuiTextVisual t;
  t.baseTextColor = Z3DCOLOR(10, 20, 30, 255);
  layout(t, "A<color=#00FF00>B</color>", 0);
  ASSERT_EQ(t.fragments.size(), 2);
  EXPECT_STREQ(t.fragments[0].text, "A");
  EXPECT_STREQ(t.fragments[1].text, "B");
  EXPECT_EQ(t.fragments[0].color.u, Z3DCOLOR(10, 20, 30, 255).u);
  EXPECT_EQ(t.fragments[1].color.u, Z3DCOLOR(0, 255, 0, 255).u);
  EXPECT_EQ(t.fragments[0].x, 100.f);
  // The colour tag splits the text into two fragments, and B starts one space advance (4 pixels)
  // after A's width.
  EXPECT_EQ(t.fragments[1].x, 100.f + textWidth("A") + 4.f);
  EXPECT_EQ(t.fragments[0].y, t.fragments[1].y);
}

TEST_F(GuiStdText, ColourDigitsFillFromTheLeft)
{
  struct
  {
    const char *text;
    Z3DCOLOR color;
  } const cases[] = {
    {"<color=#FF0000>x", Z3DCOLOR(255, 0, 0, 255)},
    {"<color=#>x", Z3DCOLOR(255, 0, 255, 255)},
    {"<color=#12345678>x", Z3DCOLOR(0x12, 0x34, 0x56, 0x78)},
    {"<color=#abCD>x", Z3DCOLOR(0xAB, 0xCD, 0xFF, 0xFF)},
  };
  for (const auto &c : cases)
  {
    StdGuiTextVisual t;
    layout(t, c.text, 0);
    // Whatever the tag's digits are, the text after it stays a single fragment "x" that carries
    // the parsed colour.
    ASSERT_EQ(t.fragments.size(), 1) << c.text;
    EXPECT_EQ(t.fragments[0].color.u, c.color.u) << c.text;
    EXPECT_STREQ(t.fragments[0].text, "x") << c.text;
  }
}

TEST_F(GuiStdText, TabGluesAndJustificationLeavesTheGlue)
{
  StdGuiTextVisual t;
  layout(t, "A\tB", 0);
  ASSERT_EQ(t.fragments.size(), 2);
  // A tab glues B directly to A, with no space advance between them.
  EXPECT_EQ(t.fragments[1].x, t.fragments[0].x + textWidth("A"));

  // The first line wraps (justified): the gap after the tab stays closed.
  float w = textWidth("A") + textWidth("B") + 4 + textWidth("CCCC") + 10;
  StdGuiTextVisual j;
  layout(j, "A\tB CCCC DDDD", 3, w);
  ASSERT_EQ(j.fragments.size(), 4);
  EXPECT_EQ(j.fragments[1].x, j.fragments[0].x + textWidth("A"));
  // Justification spreads the spare width into the gap after B only, pushing CCCC to the right
  // edge at 100 + w.
  EXPECT_NEAR(j.fragments[2].x + textWidth("CCCC"), 100 + w, 1);
  EXPECT_GT(j.fragments[3].y, j.fragments[2].y);
}

TEST_F(GuiStdText, TrailingClosingTagDoesNotMoveACentredLine)
{
  StdGuiTextVisual a, b;
  layout(a, "Hello world", 2);
  layout(b, "Hello world</color>", 2);
  ASSERT_EQ(a.fragments.size(), 2);
  ASSERT_EQ(b.fragments.size(), 2);
  for (int i = 0; i < 2; i++)
  {
    EXPECT_EQ(a.fragments[i].x, b.fragments[i].x);
    EXPECT_EQ(a.fragments[i].y, b.fragments[i].y);
  }
  // A centred line starts at the rounded half of the free width: floor(100 + (400 - line width) /
  // 2 + 0.5).
  EXPECT_EQ(a.fragments[0].x, floorf(100 + (400 - (textWidth("Hello") + 4 + textWidth("world"))) * 0.5f + 0.5f));
}

TEST_F(GuiStdText, JustifiedParagraphReachesTheRightEdge)
{
  std::string text;
  for (int i = 0; i < 60; i++)
    text += std::string(1 + i % 5, char('a' + i % 26)) + " ";
  text += "\nlast line";
  StdGuiTextVisual t;
  layout(t, text.c_str(), 3, 150, 600);
  // The right edge of the last word of each line.
  std::vector<std::pair<float, float>> lines; // y, right
  for (const TextFragment &f : t.fragments)
  {
    float right = f.x + textWidth(f.text);
    // Fragments on one line share y, so each new y starts a new line and the last word's right
    // edge wins.
    if (lines.empty() || lines.back().first != f.y)
      lines.push_back({f.y, right});
    else
      lines.back().second = right;
  }
  ASSERT_GE(lines.size(), 4u);
  // The last line of each paragraph stays left-aligned.
  for (size_t i = 0; i + 2 < lines.size(); i++)
    EXPECT_NEAR(lines[i].second, 250.f, 1.f) << "line " << i;
  EXPECT_LT(lines.back().second, 240.f);
}

TEST_F(GuiStdText, HeightLimitStopsAtTheFirstWordThatDoesNotFit)
{
  float w = textWidth("aaaa") + 4 + textWidth("bbbb") + 1;
  TextMeasure m = gui_measure_text("aaaa bbbb cccc dddd", font, w, 0, 0);
  // A limit of 0 keeps one 16-pixel line; count 10 covers "aaaa bbbb ", the characters consumed up
  // to the first word that doesn't fit.
  EXPECT_EQ(m.height, 16.f);
  EXPECT_EQ(m.count, 10);
  // With -1 there is no limit: two lines, 32 pixels, and count 20 for the 19 characters plus the
  // terminator.
  TextMeasure all = gui_measure_text("aaaa bbbb cccc dddd", font, w, 0, -1);
  EXPECT_EQ(all.height, 32.f);
  EXPECT_EQ(all.count, 20);
  TextMeasure empty = gui_measure_text("", font, 100, 0, -1);
  // An empty text still measures as one line with count 1.
  EXPECT_EQ(empty.height, 16.f);
  EXPECT_EQ(empty.count, 1);
}

TEST_F(GuiStdText, ScriptMeasureOfAnEmptyText)
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  // Creates the gui and scale tables before the registration function runs.
  const char *prelude = "gui = {} scale = {setDest = function() end}";
  ASSERT_EQ(luaL_loadbuffer(L, prelude, strlen(prelude), "prelude"), 0);
  lua_call(L, 0, 0);
  lua_pushcfunction(L, lua_register_gui_functions);
  lua_call(L, 0, 0);
  const char *code = "h, c = gui.calcMultilineTextHeight('', 'Box', 100, 'left')"
                     " h2, c2 = gui.calcMultilineTextHeight('aaaa bbbb', 'Box', 1000, 'left', 0)"
                     " pt = PROPTYPE_Z3DCOLOR";
  ASSERT_EQ(luaL_loadbuffer(L, code, strlen(code), "measure"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  auto global = [&](const char *name) {
    lua_getglobal(L, name);
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  };
  EXPECT_EQ(global("h"), 16);
  EXPECT_EQ(global("c"), 1);
  EXPECT_EQ(global("h2"), 16);
  EXPECT_EQ(global("c2"), 10);
  // The property-type constants are exported as globals too.
  EXPECT_EQ(global("pt"), 5);
  lua_close(L);
}

TEST_F(GuiStdText, TruncatedTagsEndTheRunAtTheEndOfText)
{
  const char *texts[] = {"ab <color=#FF", "ab <color=#", "ab <font=", "ab <font=x", "<font=", "<color=#12345678"};
  for (const char *src : texts)
  {
    // An exact heap copy: a read past the end shows under AddressSanitizer.
    size_t n = strlen(src) + 1;
    // The buffer is exactly the string's length plus its terminator, so any scan past the
    // truncated tag reads outside it.
    char *text = (char *)malloc(n);
    memcpy(text, src, n);
    StdGuiTextVisual t;
    layout(t, text, 0);
    TextMeasure m = gui_measure_text(text, font, 400, 0, -1);
    bool has_ab = strncmp(src, "ab", 2) == 0;
    // An unfinished tag ends the run: only the "ab" before it becomes a fragment, and a text that
    // is only a tag yields none.
    ASSERT_EQ(t.fragments.size(), has_ab ? 1 : 0) << src;
    if (has_ab)
    {
      EXPECT_STREQ(t.fragments[0].text, "ab") << src;
    }
    // The measure never counts more characters than the buffer holds.
    EXPECT_LE(m.count, int(n)) << src;
    free(text);
  }
}

TEST_F(GuiStdText, FontTagShiftsTheBaselineAndUnknownNamesChangeNothing)
{
  StdGuiTextVisual t;
  layout(t, "a <font=Nope>b</font> c", 0);
  ASSERT_EQ(t.fragments.size(), 3);
  EXPECT_EQ(t.fragments[1].font, font);
  // An unknown font name keeps the base font, so the baseline and the line stay the same.
  EXPECT_EQ(t.fragments[1].y, t.fragments[0].y);
  EXPECT_EQ(t.fragments[2].x, t.fragments[1].x + textWidth("b") + 4);
}

TEST_F(GuiStdText, ClipDropsLinesBelowTheRectangle)
{
  StdGuiTextVisual t;
  t.baseTextColor = Z3DCOLOR(255, 255, 255, 255);
  t.baseAlignY = 4;
  t.clip = true;
  // The rectangle spans y 50 to 70, so only the first line lies inside it.
  layout(t, "top\nsecond\nthird", 0, 300, 20);
  ASSERT_EQ(t.fragments.size(), 3);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] { t.render(nullptr); });
  int lit_inside = 0, lit_below = 0;
  for (int y = 40; y < 130; y++)
    for (int x = 95; x < 400; x++)
      if (gsd_lit(px[y * W + x]))
        (y < 70 ? lit_inside : lit_below)++;
  EXPECT_GT(lit_inside, 0);
  EXPECT_EQ(lit_below, 0);

  t.clip = false;
  // A new scene is begun before drawing the second frame.
  inScene = beginscene();
  px = guiFrame(0xFF000000, [&] { t.render(nullptr); });
  lit_below = 0;
  for (int y = 70; y < 130; y++)
    for (int x = 95; x < 400; x++)
      lit_below += gsd_lit(px[y * W + x]);
  EXPECT_GT(lit_below, 0) << "without clip the later lines show";
}

TEST_F(GuiStdText, LayoutIsLazy)
{
  StdGuiTextVisual t;
  layout(t, "one two", 0);
  EXPECT_TRUE(t.layoutValid);
  t.setText("one two");
  // Setting the same text keeps the current layout.
  EXPECT_TRUE(t.layoutValid) << "the same text";
  t.setText("three");
  EXPECT_FALSE(t.layoutValid);
  t.relayout();
  t.setRect(nullptr, nullptr);
  // Recomputing an unchanged rectangle keeps the layout, while a new width invalidates it.
  EXPECT_TRUE(t.layoutValid) << "the same rectangle";
  t.rect.xSize = GuiDistance(50);
  t.setRect(nullptr, nullptr);
  EXPECT_FALSE(t.layoutValid);
}

// Measuring a text (a visual made by the loading job while the frame draws the loading tip)
// leaves the renderer's font and spacing as they were.
TEST_F(GuiStdText, MeasuresLeaveTheRenderersFontAlone)
{
  StdGuiSimpleTextVisual simple(Z3DCOLOR(255, 255, 255, 255), "Hello");
  StdGuiTextVisual rich;
  struct Case
  {
    const char *what;
    std::function<void()> measure;
  } const cases[] = {
    {"simple visual", [&] { simple.setFont(font); }},
    {"rich text layout", [&] { layout(rich, "aaaa <font=Box>bbbb</font> cccc", 0); }},
    {"multiline measure", [&] { gui_measure_text("aaaa bbbb cccc dddd", font, 40, 0, -1); }},
  };
  for (const Case &c : cases)
  {
    // Sets a recognisable font (-1) and spacing (3), which each measurement must leave as they
    // were.
    StdGuiRender::set_font(-1, 3);
    c.measure();
    EXPECT_EQ(StdGuiRender::get_font(), -1) << c.what;
    EXPECT_EQ(StdGuiRender::get_spacing(), 3) << c.what;
  }
  EXPECT_EQ(simple.textWidth, textWidth("Hello"));
  StdGuiRender::Rect r = StdGuiRender::get_str_bbox_of(font, 2, "ab");
  // The spacing argument adds 2 pixels to the width of "ab" here.
  EXPECT_EQ(r.x1 - r.x0, textWidth("ab") + 2) << "the spacing follows each character";
  // Resets the renderer to font 0 with no spacing for later tests.
  StdGuiRender::set_font(0, 0);
}
