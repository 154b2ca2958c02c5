// The list renderers with recording visuals: what is drawn, in which order, with which
// decorations; and the skin entries.
#include "guiListsTestUtil.h"
#include <guiLua/ost_guiStd.h>
#include <algorithm>

namespace
{
// Counts the exact matches of one entry in the recorded call log.
int list_render_count(const std::string &what) { return int(std::count(gct::calls.begin(), gct::calls.end(), what)); }

// Collects the labels of the items drawn, taken from entries "<label>.render" whose label starts
// with 'i', such as "i0.render". Decoration visuals and an item labelled "x" are not collected.
std::string list_item_renders()
{
  std::string s;
  for (const std::string &c : gct::calls)
    if (c.size() > 7 && c[0] == 'i' && c.compare(c.size() - 7, 7, ".render") == 0)
      s += c.substr(0, c.size() - 7) + " ";
  return s;
}
} // namespace

// Replaces the StdBox renderer with a visual list renderer whose decorations are all recording
// visuals. The list is 100 by 60 with ten items, so the call log shows what is drawn and in which
// order.
class GuiListRendererTest : public GuiListsTest
{
protected:
  StdGuiVisualListRenderer *r = nullptr;
  GuiVisualList *l = nullptr;
  void SetUp() override
  {
    GuiListsTest::SetUp();
    l = visualList(0, 0, 100, 60, 10, "StdBox");
    r = new StdGuiVisualListRenderer;
    r->setBackVisual(new gct::RecordingVisual("rBack"), nullptr);
    r->setFrontVisual(new gct::RecordingVisual("rFront"), nullptr);
    r->selectedHilight.set(new gct::RecordingVisual("sel"), nullptr);
    r->mouseHilight.set(new gct::RecordingVisual("mh"), nullptr);
    r->defaultItem.set(new gct::RecordingVisual("def"), nullptr);
    l->renderer = r;
    l->setBackVisual(new gct::RecordingVisual("nBack"), nullptr);
    l->setFrontVisual(new gct::RecordingVisual("nFront"), nullptr);
  }
  // The log is cleared first, so each check sees the calls of a single render event.
  void draw()
  {
    gct::calls.clear();
    l->sendEvent(RENDER_GUI_NODE_EVENT);
  }
};

TEST_F(GuiListRendererTest, DecorationsBehindTheVisibleItems)
{
  l->selectIndex(0, true);
  l->setMouseHilite(0);
  draw();
  // Over the first selected item no mouse hilite, only the selection decoration.
  EXPECT_EQ(list_render_count("mh.render"), 0);
  EXPECT_EQ(list_render_count("sel.render"), 1);
  // Five items are visible. The one selected item takes the selection decoration, and the other
  // four get the default item behind them.
  EXPECT_EQ(list_render_count("def.render"), 4);
  EXPECT_EQ(list_item_renders(), "i0 i1 i2 i3 i4 ");
  // Back visuals first, the decorations before the items, front visuals last.
  ASSERT_GE(gct::calls.size(), 4u);
  EXPECT_EQ(gct::calls[0], "rBack.rect");
  EXPECT_EQ(gct::calls[1], "rBack.render");
  EXPECT_EQ(gct::calls[2], "nBack.render");
  EXPECT_EQ(gct::calls.back(), "nFront.render");
  auto at = [](const char *what) { return std::find(gct::calls.begin(), gct::calls.end(), what) - gct::calls.begin(); };
  EXPECT_LT(at("sel.render"), at("i0.render"));
  EXPECT_LT(at("def.render"), at("i0.render"));
  EXPECT_LT(at("i4.render"), at("rFront.render"));

  // The hilite over another item.
  l->setMouseHilite(2);
  draw();
  EXPECT_EQ(list_render_count("mh.render"), 1);
  // With the hilite moved to item 2, the default item appears behind 5 - 1 selected - 1 hilited =
  // 3 items.
  EXPECT_EQ(list_render_count("def.render"), 3);

  // A selected item out of view gets no decoration.
  l->scrollToEnd();
  draw();
  // Ten items with five in view make the first visible index 10 - 5 = 5.
  EXPECT_EQ(l->firstVisible, 5);
  EXPECT_EQ(list_item_renders(), "i5 i6 i7 i8 i9 ");
  EXPECT_EQ(list_render_count("sel.render"), 0);
  EXPECT_EQ(list_render_count("mh.render"), 1);
  EXPECT_EQ(list_render_count("def.render"), 5);

  // In a multi-selection, the hilite over a selected item that is not the first is drawn too.
  l->setMultiselect(true);
  l->selectIndex(6, true);
  l->selectIndex(7, true);
  l->setMouseHilite(7);
  draw();
  EXPECT_EQ(list_render_count("mh.render"), 1);
  EXPECT_EQ(list_render_count("sel.render"), 2);
  // Items 6 and 7 are selected in view, so the default item is left for the three others, i5, i8
  // and i9.
  EXPECT_EQ(list_render_count("def.render"), 3);
}

TEST_F(GuiListRendererTest, EmptyListDrawsOnlyTheFrameVisuals)
{
  l->removeAllItems();
  l->setMouseHilite(3);
  draw();
  // The renderer's visuals log "rect" and then "render", while the node's own visuals log only
  // "render".
  EXPECT_EQ(gct::calls, (std::vector<std::string>{"rBack.rect", "rBack.render", "nBack.render", "rFront.rect", "rFront.render", "nFront.render"}));
  // Items emptied after a layout: nothing past the items is drawn.
  l->insertItem(item("x"), 0);
  draw();
  // Of the earlier items i0..i9, none is drawn; only the new item "x" is rendered.
  EXPECT_EQ(list_item_renders(), "");
  EXPECT_EQ(list_render_count("x.render"), 1);
}

TEST_F(GuiListRendererTest, ScriptDecorationsAndTheWrongNode)
{
  setGlobal("r", r);
  run("d = RecordingVisual('d') r:setDefaultItem(d)");
  EXPECT_TRUE(truth("r:getDefaultItem() == d"));
  // The replaced decoration went back to the script (and closes with it); the new one is owned.
  ScriptStateRecord *rec = find_script_state_record(L);
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(rec->lists[SCRIPT_VISUALS].size(), 1);
  run("r:setMouseHilight(nil)");
  EXPECT_TRUE(truth("r:getMouseHilight() == nil"));
  // EXPECT_EXIT runs the block in a child process. Rendering a plain GuiNode with a list renderer
  // must end with exit code 1 and the cast message; reaching _exit(0) would fail the expectation.
  EXPECT_EXIT(
    {
      install_child_hooks();
      GuiNode plain;
      r->render(&plain, nullptr);
      _exit(0);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is("RTTI_cast - cannot convert from GuiNode to GuiVisualList"));
}

TEST_F(GuiListsTest, NodeListRendererDrawsChildrenBetweenItsVisuals)
{
  GuiNodeList *l = add<GuiNodeList>(0, 0, 100, 100, "StdBox", "SolidBox");
  StdGuiNodeListRenderer *r = new StdGuiNodeListRenderer;
  r->setBackVisual(new gct::RecordingVisual("rBack"), nullptr);
  r->setFrontVisual(new gct::RecordingVisual("rFront"), nullptr);
  l->renderer = r;
  for (const char *name : {"a", "b"})
  {
    GuiNode *c = gct::named_node(name, 0, 0, 10, 10);
    c->renderer = new gct::RecordingRenderer;
    l->addChild(c);
  }
  gct::calls.clear();
  l->sendEvent(RENDER_GUI_NODE_EVENT);
  // Each child's RecordingRenderer logs "renderer:<name>". The children appear in the order added,
  // between the renderer's back and front visuals.
  EXPECT_EQ(gct::calls, (std::vector<std::string>{"rBack.rect", "rBack.render", "renderer:a", "renderer:b", "rFront.rect", "rFront.render"}));
}

TEST_F(GuiListsTest, SkinHasTheListRenderers)
{
  struct
  {
    const char *name, *cls;
  } const cases[] = {{"StdVisualList", "StdGuiVisualListRenderer"}, {"StdNodeList", "StdGuiNodeListRenderer"}};
  for (const auto &c : cases)
  {
    // Each addNameId is paired with release_gui_name once the renderer has been looked up by its
    // id.
    int id = gui_name_map().addNameId(c.name);
    GuiRenderer *r = gui_named_renderers.find(id);
    release_gui_name(id);
    ASSERT_NE(r, nullptr) << c.name;
    EXPECT_STREQ(r->getClassName(), c.cls);
    StdGuiBoxVisual *back = dynamic_cast<StdGuiBoxVisual *>(r->getBackVisual());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->backColor.u, 0xFF787878u);
    EXPECT_EQ(back->borderColor.u, 0xFF101010u);
    EXPECT_EQ(back->borderThickness, 1.f);
  }
  int id = gui_name_map().addNameId("StdVisualList");
  StdGuiVisualListRenderer *vl = static_cast<StdGuiVisualListRenderer *>(gui_named_renderers.find(id));
  release_gui_name(id);
  StdGuiBoxVisual *sel = dynamic_cast<StdGuiBoxVisual *>(vl->selectedHilight.get());
  ASSERT_NE(sel, nullptr);
  EXPECT_EQ(sel->backColor.u, 0xFF646464u);
  EXPECT_EQ(sel->borderThickness, 0.f);
  // The skin's visual list renderer has a selection decoration but no mouse hilite or default
  // item.
  EXPECT_EQ(vl->mouseHilight.get(), nullptr);
  EXPECT_EQ(vl->defaultItem.get(), nullptr);
}
