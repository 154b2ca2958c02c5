// The visual list's selection: the veto, activation fades, keyboard navigation and its repeat,
// mouse hover, clicks, ranges and drags, and selection records that follow their items.
#include "guiListsTestUtil.h"

TEST_F(GuiListsTest, SelectionVetoAndEvents)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 5);
  setGlobal("l", l);
  run("l:selectItem(2)");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_SELECTED:i1:1 GUI_LIST_ITEM_SCROLL");
  EXPECT_EQ(selectionOf(l), "i1");
  // Selecting it again only scrolls it into view.
  run("l:selectItem(l:getItem(2))");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_SCROLL");
  // A veto keeps the item unselected; in single mode the old selection is gone all the same.
  listRec.veto = true;
  run("l:selectItem(4, false)");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_UNSELECTED:i1:-1 GUI_LIST_ITEM_SELECTED:i3:3");
  EXPECT_EQ(selectionOf(l), "");
  EXPECT_EQ(num("l:getSelectedIndex()"), 0);
  EXPECT_TRUE(truth("l:getSelectedItem() == nil"));
  listRec.veto = false;

  // unselectItem reports the item index for a number, the place in the selection for a visual.
  run("l.multiselect = true l:selectItem(4) l:selectItem(3)");
  listRec.seen.clear();
  run("l:unselectItem(l:getItem(3))");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_UNSELECTED:i2:1");
  run("l:selectItem(3) l:unselectItem(4)");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_SELECTED:i2:2 GUI_LIST_ITEM_SCROLL GUI_LIST_ITEM_UNSELECTED:i3:3");
  EXPECT_TRUE(truth("l:isSelected(3) and not l:isSelected(4) and l:isSelected(l:getItem(3))"));
  // unselectAll sends one event per selected item in multiselect mode.
  run("l:selectItem(5) l:selectItem(1)");
  listRec.seen.clear();
  run("l:unselectAll()");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_UNSELECTED:i2:-1 GUI_LIST_ITEM_UNSELECTED:i4:-1 GUI_LIST_ITEM_UNSELECTED:i0:-1");
  // A removed selected item is unselected first.
  run("l:selectItem(3)");
  listRec.seen.clear();
  run("l:removeItem(3)");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_UNSELECTED:i2:2 GUI_LIST_ITEM_SIZE");
  EXPECT_EQ(l->selectionCount(), 0);
}

TEST_F(GuiListsTest, SelectionAnnouncedWhenActivationCrossesTheThreshold)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 5);
  setGlobal("l", l);
  run("l.activationOnTime = 0.5 l.activationOffTime = 0.5 l.slowSelectThreshold = 0.5");
  run("l:selectItem(2)");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_SCROLL");
  std::vector<int> at;
  for (int f = 1; f <= 40; f++)
  {
    timeStep(0.01f);
    if (listRec.take() == "GUI_LIST_ITEM_SELECTED:i1:1")
      at.push_back(f);
  }
  ASSERT_EQ(at.size(), 1u);
  EXPECT_NEAR(at[0], 25, 1); // 0.25 s
  EXPECT_NEAR(l->activationOf(1), 0.8f, 1e-4);
  // A selection that changes again before the threshold is never announced.
  run("l:selectItem(3)");
  for (int f = 0; f < 10; f++)
    timeStep(0.01f);
  run("l:selectItem(4)");
  for (int f = 0; f < 40; f++)
    timeStep(0.01f);
  std::string seen = listRec.take();
  EXPECT_EQ(seen.find("GUI_LIST_ITEM_SELECTED:i2"), std::string::npos) << seen;
  EXPECT_NE(seen.find("GUI_LIST_ITEM_SELECTED:i3:3"), std::string::npos) << seen;
  // The old items fade out.
  EXPECT_EQ(l->activationOf(1), 0.f);
  // instantSelectItem announces at once and jumps the scroll.
  run("l.scrollSpeed = 10 l:instantSelectItem(5)");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_UNSELECTED:i3:-1 GUI_LIST_ITEM_SCROLL GUI_LIST_ITEM_SELECTED:i4:4");
  EXPECT_EQ(l->activationOf(4), 1.f);
  EXPECT_EQ(l->currentScroll, l->targetScroll);
}

TEST_F(GuiListsTest, KeyboardNavigation)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 10);
  set_keyboard_focus(l);
  const int UP = 200, DOWN = 208, LEFT = 203, RIGHT = 205, HOME = 199, END = 207, PRIOR = 201, NEXT = 209;
  // Nothing selected: up selects nothing, down the first item.
  EXPECT_EQ(stroke(UP), 1);
  EXPECT_EQ(selectionOf(l), "");
  EXPECT_EQ(listRec.take(), "");
  stroke(DOWN);
  EXPECT_EQ(selectionOf(l), "i0");
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_SELECTED:i0:0 GUI_LIST_ITEM_SCROLL GUI_LIST_ITEM_CHOOSEN:i0:-1");
  // The cross-axis arrows are left to others.
  EXPECT_EQ(key(KEYBOARD_DOWN_EVENT, LEFT), 0);
  EXPECT_EQ(key(KEYBOARD_UP_EVENT, LEFT), 0);
  EXPECT_EQ(key(KEYBOARD_DOWN_EVENT, RIGHT), 0);
  EXPECT_EQ(key(KEYBOARD_UP_EVENT, RIGHT), 0);
  EXPECT_EQ(selectionOf(l), "i0");
  struct
  {
    int key;
    const char *sel;
  } const steps[] = {
    {UP, "i0"}, {END, "i9"}, {DOWN, "i9"}, {HOME, "i0"}, {NEXT, "i3"}, {NEXT, "i6"}, {PRIOR, "i3"},
  };
  for (const auto &s : steps)
  {
    stroke(s.key);
    l->layoutItems();
    EXPECT_EQ(selectionOf(l), s.sel) << s.key;
  }
  // With wrapping, up from the first item selects the last.
  l->kbSelWrap = true;
  stroke(HOME);
  stroke(UP);
  EXPECT_EQ(selectionOf(l), "i9");
  stroke(DOWN);
  EXPECT_EQ(selectionOf(l), "i0");
  // Control scrolls by an item and keeps the selection.
  keys.mask = 4;
  stroke(DOWN);
  keys.mask = 0;
  EXPECT_EQ(selectionOf(l), "i0");
  EXPECT_EQ(l->targetScroll, 10.f);
  // Shift extends a multi-selection.
  l->setMultiselect(true);
  stroke(HOME);
  keys.mask = 1;
  stroke(DOWN);
  stroke(DOWN);
  keys.mask = 0;
  EXPECT_EQ(selectionOf(l), "i0 i1 i2");
  // Disabled selection swallows the keys and does nothing.
  l->disableSelection = true;
  EXPECT_EQ(stroke(END), 1);
  EXPECT_EQ(selectionOf(l), "i0 i1 i2");
}

TEST_F(GuiListsTest, HeldKeyRepeats)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 30);
  set_keyboard_focus(l);
  std::vector<float> moves;
  float t = 0;
  int last = l->selectedIndex();
  key(KEYBOARD_DOWN_EVENT, 208);
  for (int f = 0; f < 60; f++)
  {
    timeStep(0.01f);
    t += 0.01f;
    if (l->selectedIndex() != last)
    {
      moves.push_back(t);
      last = l->selectedIndex();
    }
  }
  key(KEYBOARD_UP_EVENT, 208);
  ASSERT_GE(moves.size(), 3u);
  // Once just past 0.3 s, then about every 0.1 s, and once more at the release.
  EXPECT_NEAR(moves[0], 0.31f, 0.011f);
  for (size_t k = 1; k < moves.size(); k++)
    EXPECT_NEAR(moves[k] - moves[k - 1], 0.11f, 0.011f) << k;
  EXPECT_EQ(l->selectedIndex(), int(moves.size()));
  EXPECT_FALSE(l->keyHeld);
}

TEST_F(GuiListsTest, MouseHoverClickAndEmptySpace)
{
  GuiVisualList *l = visualList(0, 0, 100, 100, 3);
  // Rows start at 2 and step by 14: y 20 is item 1.
  mouse(MOUSE_MOVE_EVENT, 50, 20, 0);
  EXPECT_EQ(l->mouseHiliteIndex, 1);
  EXPECT_TRUE(l->itemAt(1)->flags & GuiVisual::FLAG_HILITED);
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_HILITE_ON_EVENT:i1:1");
  mouse(MOUSE_MOVE_EVENT, 50, 34, 0);
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_HILITE_OFF_EVENT:i1:1 GUI_LIST_ITEM_HILITE_ON_EVENT:i2:2");
  EXPECT_FALSE(l->itemAt(1)->flags & GuiVisual::FLAG_HILITED);
  // A click selects once: the window's second offer of the event is not handled again.
  mouse(MOUSE_LBDOWN_EVENT, 50, 34, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 34, 0);
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_CLICK:i2:2 GUI_LIST_ITEM_SELECTED:i2:2 GUI_LIST_ITEM_SCROLL GUI_LIST_ITEM_CHOOSEN:i2:-1");
  EXPECT_EQ(selectionOf(l), "i2");
  // A release below the last item: a click with nil and the computed index, and the selection
  // goes (unless keepSelection).
  mouse(MOUSE_MOVE_EVENT, 50, 80, 0);
  listRec.seen.clear();
  mouse(MOUSE_LBDOWN_EVENT, 50, 80, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 80, 0);
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_CLICK:nil:5 GUI_LIST_ITEM_UNSELECTED:i2:-1 GUI_LIST_ITEM_CHOOSEN:nil:-1");
  EXPECT_EQ(selectionOf(l), "");
  l->selectIndex(0, true);
  l->setKeepSelection(true);
  listRec.seen.clear();
  mouse(MOUSE_LBDOWN_EVENT, 50, 80, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 80, 0);
  EXPECT_EQ(listRec.take(), "GUI_LIST_ITEM_CLICK:nil:5");
  EXPECT_EQ(selectionOf(l), "i0");
  // Leaving the list ends the hilite and the capture.
  EXPECT_EQ(mouse_capture_window ? mouse_capture_window->captureNode() : nullptr, l);
  mouse(MOUSE_MOVE_EVENT, 300, 300, 0);
  EXPECT_EQ(l->mouseHiliteIndex, -1);
  EXPECT_EQ(mouse_capture_window ? mouse_capture_window->captureNode() : nullptr, nullptr);
  // Hiding clears the hilite.
  mouse(MOUSE_MOVE_EVENT, 50, 6, 0);
  EXPECT_EQ(l->mouseHiliteIndex, 0);
  l->show(false);
  EXPECT_EQ(l->mouseHiliteIndex, -1);
}

TEST_F(GuiListsTest, MouseRangeAndDrag)
{
  GuiVisualList *l = visualList(0, 0, 100, 100, 5);
  l->setMultiselect(true);
  // Press on item 0, move to item 2 with the button held, release: the range, no click.
  mouse(MOUSE_MOVE_EVENT, 50, 6, 0);
  mouse(MOUSE_LBDOWN_EVENT, 50, 6, 1);
  mouse(MOUSE_MOVE_EVENT, 50, 34, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 34, 0);
  EXPECT_EQ(selectionOf(l), "i0 i1 i2");
  EXPECT_EQ(l->rangeAnchor, -1);
  EXPECT_EQ(listRec.take().find("CLICK"), std::string::npos);
  // Control toggles one item.
  keys.mask = 4;
  mouse(MOUSE_MOVE_EVENT, 50, 20, 0);
  mouse(MOUSE_LBDOWN_EVENT, 50, 20, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 20, 0);
  keys.mask = 0;
  EXPECT_EQ(selectionOf(l), "i0 i2");

  // Dragging reorders; the selection keeps its visuals and its records follow them.
  l->setMultiselect(false);
  l->enableDragOrdering = true;
  l->selectIndex(0, true);
  mouse(MOUSE_MOVE_EVENT, 50, 6, 0);
  mouse(MOUSE_LBDOWN_EVENT, 50, 6, 1);
  mouse(MOUSE_MOVE_EVENT, 50, 20, 1);
  mouse(MOUSE_MOVE_EVENT, 50, 34, 1);
  mouse(MOUSE_LBUP_EVENT, 50, 34, 0);
  std::string order;
  for (int i = 0; i < l->itemCount(); i++)
    order += label(l->itemAt(i));
  EXPECT_EQ(order, "i1i2i0i3i4");
  EXPECT_EQ(selectionOf(l), "i0");
  EXPECT_EQ(l->dragIndex, -1);
  l->layoutItems();
  EXPECT_EQ(l->selectionRecord(0).itemIndex, 2);
  EXPECT_EQ(l->selectionRecord(0).rect.y, 2.f + 28);
}

TEST_F(GuiListsTest, SelectionRecordsFollowInsertedAndRemovedItems)
{
  GuiVisualList *l = visualList(0, 0, 100, 60, 6);
  l->selectIndex(2, true);
  l->layoutItems();
  EXPECT_EQ(l->selectionRecord(0).itemIndex, 2);
  l->insertItem(item("new"), 0);
  l->layoutItems();
  EXPECT_EQ(l->selectionRecord(0).itemIndex, 3);
  EXPECT_EQ(l->selectionRecord(0).rect.y, 2.f + 3 * 14);
  l->removeItemAt(0);
  l->removeItemAt(0);
  l->layoutItems();
  EXPECT_EQ(l->selectionRecord(0).itemIndex, 1);
  EXPECT_TRUE(l->selectionRecord(0).visible);
  // A selected item a script destroys drops out of the selection.
  setGlobal("l", l);
  run("l:getItem(2):delete()");
  EXPECT_EQ(l->selectedIndex(), -1);
  l->layoutItems();
  EXPECT_FALSE(l->selectionRecord(0).visible);
}
