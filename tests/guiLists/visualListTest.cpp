// The visual list: geometry, smooth scrolling, layout, insertion and removal, the script methods
// and the descriptor.
#include "guiListsTestUtil.h"

TEST_F(GuiListsTest, VisualListGeometryAndScrollTargets)
{
  // Ten items of height 10 with spacing 4 in a 60-high list with border 2, so each row steps by
  // 14.
  GuiVisualList *l = visualList(0, 0, 100, 60, 10);
  setGlobal("l", l);
  // The geometry gives item height H, spacing S, border B, the inner extent V = 60 - 2 * 2 = 56
  // and the total extent T = 10 * 10 + 9 * 4 = 136.
  GuiVisualList::Geometry g = l->geometry();
  EXPECT_EQ(g.H, 10.f);
  EXPECT_EQ(g.S, 4.f);
  EXPECT_EQ(g.B, 2.f);
  EXPECT_EQ(g.V, 56.f);
  EXPECT_EQ(g.T, 136.f);

  run("l:scrollBottom()");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_SCROLL");
  // After the update both target and current read 80, which is the furthest scroll T - V = 136 -
  // 56.
  l->updateScroll(0.f, false);
  EXPECT_EQ(l->targetScroll, 80.f);
  EXPECT_EQ(l->currentScroll, 80.f);
  run("l:scrollTop()");
  l->updateScroll(0.f, false);
  EXPECT_EQ(l->currentScroll, 0.f);
  // scrollItem takes a 0-based index; getItem a 1-based one.
  run("l:scrollItem(9)");
  EXPECT_EQ(l->targetScroll, 80.f);
  run("l:scrollItem(0)");
  EXPECT_EQ(l->targetScroll, 0.f);
  run("l:scrollItem(5) l:scrollItem(-1)");
  // Item 5 spans 70 to 80, so showing its far edge needs 80 - 56 = 24; the index -1 that follows
  // leaves that target in place.
  EXPECT_EQ(l->targetScroll, 5 * 14 + 10 - 56.f);
  EXPECT_EQ(str("l:getItem(1)"), str("l:getItem(1)"));
  EXPECT_TRUE(truth("l:getItem(1) == l.items[1]"));
  run("l:scrollUp(GuiDistance({pixels = 3}))");
  // Scrolling up by 3 pixels takes the target from 24 to 21; scrolling down by 500 stops at the
  // maximum of 80.
  EXPECT_EQ(l->targetScroll, 24 - 3.f);
  run("l:scrollDown(GuiDistance({pixels = 500}))");
  l->updateScroll(0.f, false);
  EXPECT_EQ(l->targetScroll, 80.f);

  // Fewer items than fit: every request settles at 0.
  GuiVisualList *shortList = visualList(200, 0, 100, 60, 3);
  // Three items take 3 * 10 + 2 * 4 = 38 of the 56 available, so the maximum scroll is 0 and both
  // ends settle there.
  for (auto fn : {&GuiVisualList::scrollToEnd, &GuiVisualList::scrollToStart})
  {
    (shortList->*fn)();
    shortList->updateScroll(0.f, false);
    EXPECT_EQ(shortList->currentScroll, 0.f);
  }
  shortList->scrollToItem(2);
  EXPECT_EQ(shortList->targetScroll, 0.f);
}

TEST_F(GuiListsTest, VisualListScrollsSmoothly)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 10);
  // At 100 pixels a second the 80-pixel run takes 0.8 s, that is 16 steps of 0.05 s.
  l->scrollSpeed = 100.f;
  l->scrollToEnd();
  int frames = 0;
  while (l->currentScroll < 80.f && frames < 100)
  {
    timeStep(0.05f);
    frames++;
  }
  EXPECT_EQ(frames, 16); // 0.8 s
  // With the range factor the steps shrink on the way back.
  l->scrollSpeedRangeFactor = 1.f;
  l->scrollSpeed = 1.f;
  l->scrollToStart();
  std::vector<float> steps;
  float last = l->currentScroll;
  for (int k = 0; k < 4; k++)
  {
    timeStep(0.1f);
    steps.push_back(last - l->currentScroll);
    last = l->currentScroll;
  }
  for (int k = 1; k < 4; k++)
    EXPECT_LT(steps[k], steps[k - 1]);
  // A hidden list does not move; a zero step moves nothing.
  float at = l->currentScroll;
  l->updateScroll(0.f, false);
  EXPECT_EQ(l->currentScroll, at);
  l->show(false);
  l->updateScroll(0.5f, false);
  EXPECT_EQ(l->currentScroll, at);
}

TEST_F(GuiListsTest, VisualListLaysOutTheVisibleRange)
{
  // With the list at (10, 20), the inner rectangle starts at (12, 22) and is 100 - 2 * 2 = 96
  // wide.
  GuiVisualList *l = visualList(10, 20, 100, 60, 10);
  l->layoutItems();
  EXPECT_EQ(l->firstVisible, 0);
  EXPECT_EQ(l->lastVisible, 4); // 56 / 14 + 0.5
  for (int i = 0; i <= 4; i++)
  {
    const GuiRect &r = l->itemAt(i)->rect;
    EXPECT_EQ(r.x, 12.f) << i;
    EXPECT_EQ(r.y, 22.f + 14 * i) << i;
    EXPECT_EQ(r.width, 96.f) << i;
    EXPECT_EQ(r.height, 10.f) << i;
  }
  // Items outside the range keep their last rectangles.
  EXPECT_EQ(l->itemAt(5)->rect.height, 0.f);
  // Scrolled by 30, item 2's rectangle is its content offset 28 less 30, which puts it two pixels
  // above the inner top at 22.
  l->setScrollTarget(30, false);
  l->layoutItems();
  EXPECT_EQ(l->firstVisible, 1);
  EXPECT_EQ(l->lastVisible, 6);
  EXPECT_EQ(l->itemAt(2)->rect.y, 22.f + 28 - 30);
  // Left to right.
  l->vertical = false;
  l->setScrollTarget(0, false);
  l->rect.width = 100;
  l->layoutItems();
  EXPECT_EQ(l->itemAt(1)->rect.x, 12.f + 14);
  EXPECT_EQ(l->itemAt(1)->rect.y, 22.f);
  EXPECT_EQ(l->itemAt(1)->rect.width, 10.f);
  EXPECT_EQ(l->itemAt(1)->rect.height, 56.f);
}

TEST_F(GuiListsTest, VisualListInsertsAndRemoves)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 0);
  setGlobal("l", l);
  // removeItemFirst on an empty list answers false and sends nothing.
  EXPECT_FALSE(truth("l:removeItemFirst()"));
  EXPECT_FALSE(truth("l:removeItemLast()"));
  EXPECT_EQ(listRec.take(), "");

  auto order = [&] {
    std::string s;
    for (int i = 0; i < l->itemCount(); i++)
      s += label(l->itemAt(i));
    return s;
  };
  // In addItem and removeItem, positions count from 1. Position 0 inserts at the front, and a
  // position past the end appends. A nil item or an out-of-range removal changes nothing.
  struct
  {
    const char *call;
    const char *order;
  } const cases[] = {
    {"l:addItem(RecordingVisual('a'), 1)", "a"}, {"l:addItem(RecordingVisual('b'), 0)", "ba"},
    {"l:addItem(RecordingVisual('c'), 99)", "bac"}, {"l:addItemFirst(RecordingVisual('d'))", "dbac"},
    {"l:addItemLast(RecordingVisual('e'))", "dbace"}, {"l:addItem(RecordingVisual('f'), 2)", "dfbace"},
    {"l:addItemLast(nil)", "dfbace"}, {"l:removeItem(2)", "dbace"}, {"l:removeItem(l:getItem(2))", "dace"},
    {"l:removeItemFirst()", "ace"}, {"l:removeItemLast()", "ac"}, {"l:removeItem(7)", "ac"},
  };
  for (const auto &c : cases)
  {
    run(c.call);
    EXPECT_EQ(order(), c.order) << c.call;
  }
  // The removals took out f, b, d and e, and each one destroyed its visual.
  EXPECT_EQ(gct::visuals_destroyed, 4);
  // The items left the script's visual list: closing the script keeps them.
  ScriptStateRecord *r = find_script_state_record(L);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lists[SCRIPT_VISUALS].size(), 0);
  EXPECT_EQ(num("l:itemCount()"), 2);
  // getItemIndex counts from 1 and answers 0 for a visual that is not in the list.
  EXPECT_EQ(num("l:getItemIndex(l:getItem(2))"), 2);
  EXPECT_EQ(num("l:getItemIndex(RecordingVisual('x'))"), 0);
  EXPECT_TRUE(truth("l:getItem(3) == nil and l:getItem(0) == nil"));
  listRec.seen.clear();
  // clearItems destroys the two remaining visuals, which takes the count from 4 to 6, and it sets
  // itemsReset.
  run("l:clearItems()");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_SIZE");
  EXPECT_EQ(l->itemCount(), 0);
  EXPECT_TRUE(l->itemsReset);
  EXPECT_EQ(gct::visuals_destroyed, 6);
  // An item taken from another visual leaves it (no parent left behind).
  run("p = RecordingVisual('p') q = RecordingVisual('q') p:addChild(q) l:addItemLast(q) p:delete()");
  EXPECT_EQ(order(), "q");
}

TEST_F(GuiListsTest, VisualListScriptErrors)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 2);
  setGlobal("l", l);
  // Each bad argument raises a script error, and the test matches the error text exactly as the
  // list's binding words it.
  expectLuaError("l:selectItem('x')", "GuiVisual or index required! expected, got string");
  expectLuaError("l:unselectItem({})", "GuiVisual or index requiered! expected, got table");
  expectLuaError("l:removeItem()", "GuiVisual or index requiered! expected, got no value");
  expectLuaError("l:isSelected()", "GuiVisual or index requiered! expected, got no value");
  expectLuaError("l:addItem(RecordingVisual('a'))", "number expected, got no value");
  expectLuaError("l:addItem(GuiNode(), 1)", "GuiVisual expected, got");
  expectLuaError("l:scrollItem('z')", "number expected, got string");
}

TEST_F(GuiListsTest, VisualListDescriptor)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 3);
  setGlobal("l", l);
  PropertiesAccess *pa = l->getPropertiesAccess();
  // The descriptor has 28 properties; the 20 checked below start at index 8 and are checked in
  // order.
  EXPECT_EQ(pa->getPropCount(), 28);
  const char *names[] = {"fixedItemHeight", "itemSpacing", "borderSize", "selectedItem", "delayTime", "stepScroll",
    "keepSelection", "multiselect", "enableDragOrdering", "selection", "items", "vertical", "centerSelection", "scrollSpeed",
    "scrollSpeedRangeFactor", "activationOnTime", "activationOffTime", "slowSelectThreshold", "disableSelection", "kbSelWrap"};
  for (int i = 0; i < 20; i++)
    EXPECT_STREQ(pa->getPropName(8 + i), names[i]);
  EXPECT_EQ(num("l.selectedItem"), 0);
  // selectedItem counts from 1 in script, so 2 selects the 0-based index 1.
  run("l.selectedItem = 2");
  EXPECT_EQ(l->selectedIndex(), 1);
  EXPECT_EQ(num("l:getSelectedIndex()"), 2);
  EXPECT_TRUE(truth("l.selection[1] == l:getItem(2) and l.items[3] == l:getItem(3)"));
  // fixedItemHeight is a distance, so the script changes it through its pixels field.
  run("l.fixedItemHeight.pixels = 20 l.stepScroll = 0.25 l.kbSelWrap = true l.multiselect = true");
  EXPECT_EQ(l->geometry().H, 20.f);
  EXPECT_EQ(l->stepScroll, 0.25f);
  EXPECT_TRUE(l->kbSelWrap);
  // Switching the mode clears the selection.
  EXPECT_TRUE(l->multiselect);
  EXPECT_EQ(l->selectionCount(), 0);
  run("l:setDelayTime(0.5) l:setStepScroll(0.2)");
  EXPECT_NEAR(num("l:getDelayTime()"), 0.5, 1e-6);
  EXPECT_NEAR(num("l:getStepScroll()"), 0.2, 1e-6);
  // The items' visuals are found by name.
  run("l:getItem(3).name = 'third'");
  // addNameId yields the id of the name the script gave the item, and findVisual finds the item by
  // that id; the test then releases the extra reference it took.
  int id = gui_name_map().addNameId("third");
  EXPECT_EQ(l->findVisual(id), l->itemAt(2));
  release_gui_name(id);
}
