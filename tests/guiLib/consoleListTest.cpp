// The console list: the push rule, removal, scrolling, properties and drawing through a recorder.
#include "guiLib/guiLibTestUtil.h"
#include <gui/ost_stdGuiRender.h>
#include <qfbWrite.h>

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace
{
// Copies the lines, oldest first, through line(i).
std::vector<std::string> list_lines(const GuiConsoleList &l)
{
  std::vector<std::string> v;
  for (int i = 0; i < l.lineCount(); i++)
    v.push_back(l.line(i));
  return v;
}

// Records what the list's renderer draws.
class RecordingCanvas final : public ConsoleListCanvas
{
public:
  // One entry per canvas call, with floats printed by fmt so positions compare as text.
  std::vector<std::string> calls;
  void setColor(Z3DCOLOR c) override
  {
    char b[32];
    // The packed colour as 8 hex digits, so 0x11223344 appears as 11223344.
    snprintf(b, sizeof(b), "color %08X", unsigned(c.u));
    calls.push_back(b);
  }
  void setFont(int font) override { calls.push_back("font " + std::to_string(font)); }
  void setViewport(float x0, float y0, float x1, float y1) override
  {
    calls.push_back("viewport " + fmt(x0) + " " + fmt(y0) + " " + fmt(x1) + " " + fmt(y1));
  }
  void restoreViewport() override { calls.push_back("restore"); }
  void drawText(float x, float y, const char *text) override
  {
    calls.push_back("text " + fmt(x) + " " + fmt(y) + " " + text);
  }
  static std::string fmt(float v)
  {
    char b[32];
    // %g drops trailing zeros, so 14.0 prints as 14 and 12.5 stays 12.5.
    snprintf(b, sizeof(b), "%g", v);
    return b;
  }
};

struct PushCase
{
  // pushes are made one after another on a new list, and lines is the content expected afterwards.
  std::vector<std::string> pushes;
  std::vector<std::string> lines;
};
} // namespace

class GuiConsoleListTest : public GuiLibTest
{
protected:
  RecordingCanvas canvas;
  GuiOsWindow *win = nullptr;

  void SetUp() override
  {
    GuiLibTest::SetUp();
    // The window is made with the recorder; TearDown clears the console list canvas again once the
    // window is deleted.
    win = makeWindow(&canvas);
  }
  void TearDown() override
  {
    delete win;
    set_console_list_canvas(nullptr);
    StdGuiRender::close_fonts();
    GuiLibTest::TearDown();
  }
  // A font of that height (its glyph page holds no texels, so no driver is needed).
  int loadFont(const char *name, int height)
  {
    // Saves a QFB file with one font of that height, one glyph of advance 8 and one empty texture,
    // then loads it; the font count must grow by one.
    QfbFile f;
    QfbFont font;
    font.name = name;
    font.height = uint8_t(height);
    font.glyphs.resize(1);
    font.glyphs[0].advance = 8;
    font.texCount = 1;
    f.fonts.push_back(font);
    f.textures.resize(1);
    std::string base = dir + "/" + name;
    EXPECT_TRUE(save_qfb((base + ".bin").c_str(), f));
    int before = StdGuiRender::get_font_count();
    load_font_file(480, base.c_str());
    EXPECT_EQ(StdGuiRender::get_font_count(), before + 1);
    // The new font's index is the count before loading.
    return before;
  }
  // A list of the given pixel rectangle under the window's root, drawn by "StdConsoleList" (its
  // box hidden: these tests draw without a driver).
  GuiConsoleList *addList(float x, float y, float w, float h)
  {
    // Registers the console list class on first use only, making the Lua state if there is none
    // yet.
    if (!L)
    {
      guiState();
      register_console_list(L);
    }
    GuiConsoleList *l = new GuiConsoleList;
    // Left and top alignment make the offsets the list's corner in pixels from the root's corner.
    l->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
    l->rect.xOffset = GuiDistance(x);
    l->rect.yOffset = GuiDistance(y);
    l->rect.xSize = GuiDistance(w);
    l->rect.ySize = GuiDistance(h);
    win->getRoot()->addChild(l);
    // The renderer is looked up by name, and the name id taken for that is released again at once.
    int id = gui_name_map().addNameId("StdConsoleList");
    l->renderer = gui_named_renderers.find(id);
    release_gui_name(id);
    if (GuiVisual *box = l->renderer->getBackVisual())
      box->flags |= GuiVisual::FLAG_HIDDEN;
    // recalc gives the list its rect, which the draw tests read as 10, 20 to 310, 120.
    win->recalc();
    return l;
  }
  std::vector<std::string> draw(GuiConsoleList *l)
  {
    canvas.calls.clear();
    // Renders as a GUI render pass would, with a RENDER_GUI_NODE_EVENT, and returns only this
    // draw's calls.
    Event e(nullptr, false, RENDER_GUI_NODE_EVENT);
    l->renderer->render(l, &e);
    return canvas.calls;
  }
};

TEST_F(GuiConsoleListTest, PushRule)
{
  // Each push appends its text up to the first newline to the last line, and each newline starts a
  // new line, so "a", "b\nc", "\nd" give "ab", "c", "d". An empty push adds nothing to a list with
  // lines but makes one empty line in an empty list. Each part is cut to 2047 characters, so "ab"
  // then 3000 x's gives a 2049-character line.
  std::string long_part(3000, 'x');
  PushCase cases[] = {
    {{"a", "b\nc", "\nd"}, {"ab", "c", "d"}},
    {{"x\ny\nz"}, {"x", "y", "z"}},
    {{""}, {""}},
    {{"a", ""}, {"a"}},
    {{"a\n", "b"}, {"a", "b"}},
    {{"a\n\n"}, {"a", "", ""}},
    {{"\n"}, {"", ""}},
    {{long_part + "\nend"}, {std::string(2047, 'x'), "end"}},
    {{"ab", long_part}, {"ab" + std::string(2047, 'x')}},
  };
  for (const PushCase &c : cases)
  {
    GuiConsoleList l;
    for (const std::string &p : c.pushes)
    {
      // Every push, even an empty one, puts scroll back to 0 and marks the list dirty.
      l.scroll = 30;
      l.dirty = false;
      l.pushItem(p.c_str());
      EXPECT_EQ(l.scroll, 0) << p;
      EXPECT_TRUE(l.dirty);
    }
    EXPECT_EQ(list_lines(l), c.lines) << c.pushes[0];
  }
  // Empty parts are stored as empty lines.
  GuiConsoleList l;
  l.pushItem("a\n\nb");
  ASSERT_EQ(l.lineCount(), 3);
  EXPECT_EQ(l.lines[1], nullptr);
}

TEST_F(GuiConsoleListTest, LuaMethods)
{
  guiState();
  register_console_list(L);
  // pushItem(2) appends the number as text, giving "one2"; a push starting with a newline opens
  // new lines.
  run("l = GuiConsoleList() l:pushItem('one') l:pushItem(2) l:pushItem('\\nthree\\nfour')");
  lua_getglobal(L, "l");
  GuiConsoleList *l = lua_get_object<GuiConsoleList>(L, -1);
  lua_pop(L, 1);
  ASSERT_NE(l, nullptr);
  EXPECT_THAT(list_lines(*l), ElementsAre("one2", "three", "four"));
  l->scroll = 5;
  // pushItem with no argument adds no line but still resets the scroll.
  run("l:pushItem()");
  EXPECT_EQ(l->scroll, 0) << "without a text only the scroll is reset";
  EXPECT_EQ(l->lineCount(), 3);
  // removeItem drops the oldest line.
  run("l:removeItem()");
  EXPECT_THAT(list_lines(*l), ElementsAre("three", "four"));

  // scrollUp adds to scroll and scrollDown subtracts from it. A string that reads as a number
  // counts, "0x10" as 16 (20 - 16 = 4); anything else, or no argument, leaves scroll as it was.
  struct
  {
    const char *call;
    float scroll;
  } scrolls[] = {
    {"l:scrollUp(12)", 12},
    {"l:scrollUp('12')", 24},
    {"l:scrollUp('twelve')", 24},
    {"l:scrollUp({})", 24},
    {"l:scrollUp()", 24},
    {"l:scrollDown(4)", 20},
    {"l:scrollDown('0x10')", 4},
    {"l:scrollUp(0)", 4},
  };
  for (auto &s : scrolls)
  {
    run(s.call);
    EXPECT_EQ(l->scroll, s.scroll) << s.call;
  }
  l->scroll = 50;
  run("l:clearAll()");
  EXPECT_EQ(l->lineCount(), 0);
  EXPECT_EQ(l->scroll, 50) << "clamped at the next draw only";
  // Removing from or clearing an empty list is accepted.
  run("l:removeItem() l:clearAll()");
  EXPECT_EQ(l->lineCount(), 0);
}

TEST_F(GuiConsoleListTest, Properties)
{
  // The first font loaded gets index 0, which is the font a new list reports.
  EXPECT_EQ(loadFont("ConA", 12), 0);
  int big = loadFont("ConBig", 16);
  guiState();
  register_console_list(L);
  run("l = GuiConsoleList()");
  lua_getglobal(L, "l");
  GuiConsoleList *l = lua_get_object<GuiConsoleList>(L, -1);
  lua_pop(L, 1);
  // Both defaults are 4.
  EXPECT_EQ(num("l.borderX"), 4);
  EXPECT_EQ(num("l.textSpacing"), 4);
  EXPECT_EQ(str("l.font"), "ConA");
  l->dirty = false;
  run("l.font = 'ConBig'");
  EXPECT_EQ(l->font, big);
  EXPECT_EQ(str("l.font"), "ConBig");
  EXPECT_TRUE(l->dirty);
  // An unknown name sets font 0, and an index with no loaded font reads back as nil.
  run("l.font = 'no such font'");
  EXPECT_EQ(l->font, 0);
  l->font = 7;
  EXPECT_EQ(str("l.font"), "nil") << "not a loaded font";
  l->dirty = false;
  // Borders leave dirty unset; textSpacing sets it only when the value changes.
  run("l.borderX = 7 l.borderY = 9");
  EXPECT_EQ(l->borderX, 7);
  EXPECT_EQ(l->borderY, 9);
  EXPECT_FALSE(l->dirty) << "borders do not change the content";
  run("l.textSpacing = 9");
  EXPECT_TRUE(l->dirty);
  l->dirty = false;
  run("l.textSpacing = 9");
  EXPECT_FALSE(l->dirty) << "the same spacing again";
  run("l.textColor = Color(1, 2, 3, 4)");
  EXPECT_EQ(l->textColor.u, Z3DCOLOR(1, 2, 3, 4).u);
  run("l.name = 'lst'");
  EXPECT_STREQ(l->getName(), "lst");
  EXPECT_EQ(num("l:getPropCount()"), 13);
}

TEST_F(GuiConsoleListTest, ContentHeightAndScrollClamp)
{
  int font = loadFont("Con16", 16);
  // A 300 x 100 list with borders of 4 shows 100 - 2 x 4 = 92 pixels of text height.
  GuiConsoleList *l = addList(10, 20, 300, 100);
  l->font = font;
  l->pushItem("a\nb\nc");
  EXPECT_EQ(l->calcContentHeight(), 56) << "3 x (16 + 4) - 4";
  // scrollBy does not clamp; the next draw clamps scroll into 0 .. content - shown, and with 56
  // under 92 that gives 0.
  l->scrollBy(1000);
  draw(l);
  EXPECT_EQ(l->scroll, 0) << "the 92 pixels shown hold the whole content";
  for (int i = 0; i < 7; i++)
    l->pushItem("\nmore");
  ASSERT_EQ(l->lineCount(), 10);
  // Ten lines give 10 x 20 - 4 = 196, so the largest scroll is 196 - 92 = 104.
  EXPECT_EQ(l->calcContentHeight(), 196);
  l->scrollBy(1000);
  draw(l);
  EXPECT_EQ(l->contentHeight, 196);
  EXPECT_EQ(l->scroll, 196 - 92);
  l->scrollBy(-5000);
  draw(l);
  EXPECT_EQ(l->scroll, 0);

  // Without a loaded font a line counts 1 pixel high.
  GuiConsoleList bare;
  bare.font = 99;
  bare.pushItem("a\nb\nc");
  // Font 99 is not loaded, so each line counts 1 + 4 and three lines give 11.
  EXPECT_EQ(bare.calcContentHeight(), 3 * 5 - 4);
  GuiConsoleList empty;
  EXPECT_EQ(empty.calcContentHeight(), 0);
}

TEST_F(GuiConsoleListTest, DrawsNewestAtTheBottom)
{
  int font = loadFont("Con16b", 16);
  GuiConsoleList *l = addList(10, 20, 300, 100);
  l->font = font;
  l->textColor = Z3DCOLOR(0x11223344u);
  l->pushItem("old\nmid\nnew");
  // Text area 14..306 x 24..116; the newest line at scroll + 92 - 4 below its top.
  EXPECT_THAT(draw(l), ElementsAre("color 11223344", "font " + std::to_string(font), "viewport 14 24 306 116",
                         "text 14 112 new", "text 14 92 mid", "text 14 72 old", "restore"));
  l->scroll = 10;
  l->dirty = false;
  EXPECT_THAT(draw(l), ElementsAre("color 11223344", "font " + std::to_string(font), "viewport 14 24 306 116",
                         "text 14 122 new", "text 14 102 mid", "text 14 82 old", "restore"));
  // Borders wider than the node: the viewport is normalised.
  l->borderX = 200;
  // borderX 200 puts the left edge at 10 + 200 = 210 and the right at 310 - 200 = 110; the two are
  // swapped into 110 .. 210.
  l->dirty = true;
  std::vector<std::string> calls = draw(l);
  EXPECT_EQ(calls[2], "viewport 110 24 210 116");
}

TEST_F(GuiConsoleListTest, RendererIsMadeOnceAndChecksItsNode)
{
  // Registering builds one StdConsoleList renderer with a back box and no front visual;
  // registering again keeps that same renderer.
  guiState();
  register_console_list(L);
  int id = gui_name_map().addNameId("StdConsoleList");
  GuiRenderer *r = gui_named_renderers.find(id);
  ASSERT_NE(r, nullptr);
  StdGuiBoxVisual *box = static_cast<StdGuiBoxVisual *>(r->getBackVisual());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->backColor.u, 0x800A1E40u);
  EXPECT_EQ(box->borderColor.u, 0xC8808080u);
  EXPECT_EQ(box->borderThickness, 1.f);
  EXPECT_EQ(r->getFrontVisual(), nullptr);
  register_console_list(L);
  EXPECT_EQ(gui_named_renderers.find(id), r) << "registered once";
  release_gui_name(id);

  // In a child process, rendering a node that is not a GuiConsoleList ends with exit code 1 and a
  // Lua fatal error naming the failed cast.
  EXPECT_EXIT(
    {
      install_child_hooks();
      GuiNode plain;
      Event e(nullptr, false, RENDER_GUI_NODE_EVENT);
      r->render(&plain, &e);
      _exit(0);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is("RTTI_cast - cannot convert from GuiNode to GuiConsoleList"));
}
