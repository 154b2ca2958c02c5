// The extended visual list: its parts, the slider range, slider drags, button repeat, the
// slider switch and the script methods handed to the list.
#include "guiListsTestUtil.h"

// Every test starts from an extended list at the origin, 200 by 100, with its four parts already
// built; rec.names is cleared so that only the events after the setup are recorded.
class GuiListExtTest : public GuiListsTest
{
protected:
  GuiVisualListExt *e = nullptr;
  void SetUp() override
  {
    GuiListsTest::SetUp();
    e = add<GuiVisualListExt>(0, 0, 200, 100, "StdBox", "SolidBox");
    rec.names.clear();
  }
  // Appends n recording items at the end. Labels run "i0" up to "i<n-1>" within one call, so a
  // second call repeats labels already in the list.
  void fill(int n)
  {
    for (int i = 0; i < n; i++)
      e->getList()->insertItem(item(("i" + std::to_string(i)).c_str()), e->getList()->itemCount());
  }
};

TEST_F(GuiListExtTest, PartsStandBesideTheList)
{
  // The parts are ordered list, slider, up button, then down button. The expected rectangles give
  // the list 200 - 20 = 180 of the width. The buttons take 20 by 20 at the top and the bottom of
  // the right column, and the slider fills the 100 - 20 - 20 = 60 between them.
  ASSERT_EQ(e->childCount(), 4);
  EXPECT_EQ(e->getChild(0), e->getList());
  EXPECT_EQ(e->getChild(1), e->getSlider());
  EXPECT_EQ(e->getChild(2), e->getUpButton());
  EXPECT_EQ(e->getChild(3), e->getDownButton());
  struct
  {
    GuiNode *part;
    float x, y, w, h;
  } const cases[] = {
    {e->getList(), 0, 0, 180, 100},
    {e->getSlider(), 180, 20, 20, 60},
    {e->getUpButton(), 180, 0, 20, 20},
    {e->getDownButton(), 180, 80, 20, 20},
  };
  for (const auto &c : cases)
  {
    EXPECT_EQ(c.part->rect.x, c.x) << c.part->getClassName();
    EXPECT_EQ(c.part->rect.y, c.y) << c.part->getClassName();
    EXPECT_EQ(c.part->rect.width, c.w) << c.part->getClassName();
    EXPECT_EQ(c.part->rect.height, c.h) << c.part->getClassName();
  }
  EXPECT_FALSE(e->getSlider()->horizontal);
  EXPECT_EQ(e->getSlider()->wheelScrollSize, 10.f);
  EXPECT_EQ(e->getSlider()->max, 0.f);
  EXPECT_EQ(e->getPropertiesAccess()->getPropCount(), 15);

  // "useSlider" false hides the slider and the buttons; the list keeps its width.
  setGlobal("e", e);
  run("e.useSlider = false");
  EXPECT_TRUE(e->getSlider()->isHidden());
  EXPECT_TRUE(e->getUpButton()->isHidden());
  EXPECT_TRUE(e->getDownButton()->isHidden());
  win->recalc();
  EXPECT_EQ(e->getList()->rect.width, 180.f);
  run("e.useSlider = true");
  EXPECT_FALSE(e->getSlider()->isHidden());
  // getSliderWidth hands out an independent value.
  run("w = e:getSliderWidth() w.pixels = 50");
  EXPECT_EQ(e->sliderWidth.pixels, 20.f);
  run("e:setSliderWidth(GuiDistance({pixels = 30}))");
  EXPECT_EQ(e->sliderWidth.pixels, 30.f);
  EXPECT_EQ(e->getSlider()->rect.width, 20.f);
  // The parts' descriptors are reachable.
  EXPECT_TRUE(truth("e.list.multiselect == false and e.slider.vertical and e.upButton ~= nil"));
}

TEST_F(GuiListExtTest, NewItemsSetTheSliderRangeAtOnce)
{
  fill(3);
  // Three items fit in the 100-high view, so there is nothing to scroll and max stays 0.
  EXPECT_EQ(e->getSlider()->max, 0.f);
  fill(17);
  // V 96, T 20 x 14 - 4 = 276.
  EXPECT_EQ(e->getSlider()->max, 180.f);
  EXPECT_NEAR(e->getSlider()->pageSize, 96.f / 276.f * 180.f, 1e-3);
  // The size events stop at the extended list.
  EXPECT_EQ(listRec.take(), "");
  setGlobal("e", e);
  run("e:clearItems()");
  EXPECT_EQ(e->getSlider()->max, 0.f);
}

TEST_F(GuiListExtTest, SliderDragMovesTheListWithoutAnEcho)
{
  fill(20);
  GuiSlider *s = e->getSlider();
  // recalcKnob brings knob.y up to date before the press aims 2 pixels inside the knob. x = 190 is
  // the middle of the 180..200 column.
  s->recalcKnob();
  float knob_y = s->knob.y + 2;
  mouse(MOUSE_MOVE_EVENT, 190, knob_y, 0);
  mouse(MOUSE_LBDOWN_EVENT, 190, knob_y, 1);
  listRec.seen.clear();
  mouse(MOUSE_MOVE_EVENT, 190, knob_y + 20, 1);
  EXPECT_GT(s->pos, 0.f);
  EXPECT_EQ(e->getList()->targetScroll, s->pos);
  std::string seen = listRec.take();
  EXPECT_EQ(seen.find("GUI_LIST_ITEM_SCROLL"), std::string::npos) << seen;
  EXPECT_NE(seen.find("GUI_SLIDER_POS_CHANGING"), std::string::npos) << seen;
  mouse(MOUSE_LBUP_EVENT, 190, knob_y + 20, 0);
  // The list's own scrolling moves the slider quietly.
  float before = s->pos;
  listRec.seen.clear();
  // Scrolling the list directly sends no events. After the scroll is reset to 0, scrollToItem(19)
  // still puts the slider at its maximum of 180.
  e->getList()->scrollToEnd();
  EXPECT_EQ(listRec.take(), "");
  e->getList()->updateScroll(0, false);
  e->getList()->scrollToItem(19);
  EXPECT_EQ(s->pos, 180.f);
  EXPECT_NE(before, 180.f);
}

TEST_F(GuiListExtTest, HeldDownButtonRepeats)
{
  fill(50);
  GuiVisualList *l = e->getList();
  // The point (190, 90) lies on the down button, which covers y 80..100.
  mouse(MOUSE_MOVE_EVENT, 190, 90, 0);
  mouse(MOUSE_LBDOWN_EVENT, 190, 90, 1);
  std::vector<float> moves;
  float t = 0, last = l->targetScroll;
  // 100 steps of 0.01 give one second of simulated time, and the loop records each moment
  // targetScroll changes.
  for (int f = 0; f < 100; f++)
  {
    timeStep(0.01f);
    t += 0.01f;
    if (l->targetScroll != last)
    {
      moves.push_back(t);
      last = l->targetScroll;
    }
  }
  mouse(MOUSE_LBUP_EVENT, 190, 90, 0);
  // After the first move at about 0.31 s, a repeat follows every 0.11 s: 0.31 + 6 * 0.11 = 0.97,
  // so seven moves fall inside the second. The release adds an eighth, and 8 * 10 = 80.
  ASSERT_EQ(moves.size(), 7u);
  EXPECT_NEAR(moves[0], 0.31f, 0.011f);
  for (size_t k = 1; k < moves.size(); k++)
    EXPECT_NEAR(moves[k] - moves[k - 1], 0.11f, 0.011f) << k;
  // Once more at the release, by the item height each time.
  EXPECT_EQ(l->targetScroll, 80.f);
  EXPECT_FALSE(e->buttonHeld);
  // A click on the up button scrolls back once, at the release.
  timeStep(0.01f);
  // The point (190, 10) is on the up button. The press alone leaves the scroll at 80, and the
  // release takes it back one step to 70.
  mouse(MOUSE_MOVE_EVENT, 190, 10, 0);
  mouse(MOUSE_LBDOWN_EVENT, 190, 10, 1);
  EXPECT_EQ(l->targetScroll, 80.f);
  mouse(MOUSE_LBUP_EVENT, 190, 10, 0);
  EXPECT_EQ(l->targetScroll, 70.f);
}

TEST_F(GuiListExtTest, ScriptMethodsGoToTheList)
{
  setGlobal("e", e);
  // Positions are 1-based. The calls build [a], then [b, a], then [b, c, a], which puts a at index
  // 3.
  run("a = RecordingVisual('a') e:addItemLast(a) e:addItemFirst(RecordingVisual('b')) e:addItem(RecordingVisual('c'), 2)");
  EXPECT_EQ(num("e:itemCount()"), 3);
  EXPECT_EQ(num("e:getItemIndex(a)"), 3);
  run("e:selectItem(a)");
  EXPECT_EQ(num("e:getSelectedIndex()"), 3);
  EXPECT_TRUE(truth("e:getSelectedItem() == a and e:isSelected(3) and e:getItem(3) == a"));
  run("e:unselectAll()");
  EXPECT_EQ(num("e:getSelectedIndex()"), 0);
  // removeItem(1) drops b and removeItemLast drops a, leaving only c. Index 9 lies past the end
  // and yields false.
  EXPECT_TRUE(truth("e:removeItem(1) and e:removeItemLast() and not e:removeItem(9)"));
  EXPECT_EQ(num("e:itemCount()"), 1);
  EXPECT_TRUE(truth("rawget(GuiVisualListExt, 'instantSelectItem') == nil and rawget(GuiVisualListExt, 'getDelayTime') == nil"
                   " and rawget(GuiVisualListExt, 'addItem') ~= nil"));
  // Every list class is made from scripts too.
  run("x = GuiVisualListExt() y = GuiVisualList() z = GuiPropEdit() r1 = StdGuiVisualListRenderer()"
      " r2 = StdGuiNodeListRenderer() x:addItemLast(RecordingVisual('n')) y:addItemLast(RecordingVisual('m'))");
  // Two items were added and the property editor has no children, so 1 + 1 + 0 = 2.
  EXPECT_EQ(num("x:itemCount() + y:itemCount() + z:getNumChildren()"), 2);
  EXPECT_EQ(str("r1:getSelectedHilight()"), "nil");
  EXPECT_TRUE(truth("x.list.items[1] ~= nil and z.addEditNode ~= nil and z.arrangeVertically ~= nil"));
  expectLuaError("e:removeItem('x')", "GuiVisual or index requiered! expected, got string");
}
