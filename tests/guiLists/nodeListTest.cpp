// The node list: scroll bounds, arranging, the wheel, insertion at a place and the script methods.
#include "guiListsTestUtil.h"

namespace
{
GuiNode *node_list_child(float w, float h)
{
  GuiNode *n = new GuiNode;
  gwt::place(n, 0, 0, w, h);
  return n;
}
} // namespace

TEST_F(GuiListsTest, NodeListArrangesChildrenAndBoundsTheScroll)
{
  GuiNodeList *l = add<GuiNodeList>(100, 100, 200, 50, "StdNodeList", "SolidBox");
  setGlobal("l", l);
  // A fresh list answers 0 for the four bounds, also with children, until they are computed.
  for (float h : {20.f, 30.f, 40.f})
    l->addChild(node_list_child(100, h));
  EXPECT_EQ(num("l:getMaxVertScroll() + 10 * l:getMinVertScroll() + 100 * l:getMaxHorScroll() + 1000 * l:getMinHorScroll()"), 0);
  EXPECT_FALSE(l->scrollParamsValid);

  run("l:arrangeVertically()");
  float offsets[3] = {6, 30, 64};
  for (int i = 0; i < 3; i++)
  {
    EXPECT_EQ(l->getChild(i)->rect.yOffset.pixels, offsets[i]) << i;
    EXPECT_EQ(l->getChild(i)->rect.y, 100 + offsets[i]) << i;
  }
  EXPECT_EQ(num("l:getMaxVertScroll()"), 60);
  EXPECT_EQ(num("l:getMinVertScroll()"), 0);
  // Horizontally the children (100 wide, at the left) fit the 200: the range is the margin before them.
  EXPECT_EQ(num("l:getMaxHorScroll()"), 0);
  EXPECT_EQ(num("l:getMinHorScroll()"), -6);

  run("l:vertScrollBottom()");
  EXPECT_EQ(num("l:getVertScroll()"), 60);
  EXPECT_EQ(l->getChild(0)->rect.y, 100 + 6 - 60);
  EXPECT_EQ(l->getChild(2)->rect.y, 100 + 64 - 60);
  // Steps and setters clamp into the bounds.
  struct
  {
    const char *call;
    float scroll;
  } const cases[] = {
    {"l:vertScrollDown(25)", 35}, {"l:vertScrollUp(100)", 60}, {"l:setVertScroll(-5)", 0},
    {"l:setVertScroll('12')", 12}, {"l:setVertScroll(0/0)", 12}, {"l:setVertScroll('x')", 0}, {"l:vertScrollTop()", 0},
  };
  for (const auto &c : cases)
  {
    run(c.call);
    EXPECT_EQ(l->vertScroll, c.scroll) << c.call;
    EXPECT_EQ(l->getChild(1)->rect.y, 100 + 30 - c.scroll) << c.call;
  }

  // The wheel: 10 per notch, within the bounds.
  std::vector<float> seen;
  for (int k = 0; k < 8; k++)
  {
    mouse(MOUSE_WHEEL_UP_EVENT, 150, 120, 0);
    seen.push_back(l->vertScroll);
  }
  mouse(MOUSE_WHEEL_DOWN_EVENT, 150, 120, 0);
  seen.push_back(l->vertScroll);
  EXPECT_EQ(seen, (std::vector<float>{10, 20, 30, 40, 50, 60, 60, 60, 50}));
  // Outside the list the wheel does nothing to it.
  mouse(MOUSE_WHEEL_UP_EVENT, 50, 50, 0);
  EXPECT_EQ(l->vertScroll, 50.f);
}

TEST_F(GuiListsTest, NodeListHorizontalEndsAndStackThatFits)
{
  GuiNodeList *l = add<GuiNodeList>(0, 0, 100, 200, "StdNodeList", "SolidBox");
  setGlobal("l", l);
  GuiNode *wide = node_list_child(300, 20);
  wide->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  l->addChild(wide);
  l->addChild(node_list_child(50, 20));
  run("l:arrangeVertically()");
  // The stack (2 + 4 + 20 + 4 + 20 + 6) fits in 200: no vertical range.
  EXPECT_EQ(l->minVertScroll, 0.f);
  EXPECT_EQ(l->maxVertScroll, 0.f);
  EXPECT_EQ(l->maxHorScroll, 300 - 100 + 6.f);
  run("l:horScrollRightEnd()");
  EXPECT_EQ(wide->rect.x, -206.f);
  run("l:horScrollLeftEnd()");
  EXPECT_EQ(wide->rect.x, 6.f);
  run("l:horScrollLeft(50) l:horScrollRight(20)");
  EXPECT_EQ(num("l:getHorScroll()"), 24);
}

TEST_F(GuiListsTest, NodeListInsertsAtPlacesAndAnswersIndices)
{
  GuiNodeList *l = add<GuiNodeList>(0, 0, 100, 200, "StdNodeList", "SolidBox");
  setGlobal("l", l);
  run("a = GuiNode() a.name = 'a' b = GuiNode() b.name = 'b' c = GuiNode() c.name = 'c' d = GuiNode() d.name = 'd'"
      " other = GuiNode()");
  auto order = [&] {
    std::string s;
    for (int i = 0; i < l->childCount(); i++)
      s += l->getChild(i)->getName();
    return s;
  };
  struct
  {
    const char *call;
    const char *order;
  } const cases[] = {
    {"l:addChildAtPos(a, 1)", "a"},      {"l:addChildAtPos(b, 1)", "ba"},   {"l:addChildAtPos(c, 99)", "bac"},
    {"l:addChildAtPos(d, 0)", "dbac"},   {"l:addChildAtPos(d, 3)", "badc"}, {"l:addChildAtPos(b, 4)", "adcb"},
    {"l:addChildAtPos(a, -7)", "adcb"},  {"l:addChildAtPos(5, 1)", "adcb"}, {"l:addChildAtPos(l, 1)", "adcb"},
  };
  for (const auto &c : cases)
  {
    run(c.call);
    EXPECT_EQ(order(), c.order) << c.call;
  }
  // The nodes left the script's list: closing it keeps them.
  ScriptStateRecord *r = find_script_state_record(L);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->lists[SCRIPT_NODES].size(), 1); // "other"
  EXPECT_EQ(num("l:getChildIndex(c)"), 3);
  EXPECT_EQ(num("l:getChildIndex(other)"), 0);
  EXPECT_EQ(num("select('#', l:getChildIndex(5))"), 0);
  EXPECT_EQ(num("select('#', l:getChildIndex('a'))"), 0);
  EXPECT_EQ(num("l:getNumChildren()"), 4);
  EXPECT_EQ(str("l:getChild(2)"), str("d"));
  for (const char *bad : {"l:getChild(0)", "l:getChild(5)", "l:getChild(-1)", "l:getChild('x')"})
    EXPECT_TRUE(truth(std::string(bad) + " == nil")) << bad;
  // A node list child comes back as its own class.
  run("inner = GuiNodeList() l:addChildAtPos(inner, 1)");
  EXPECT_TRUE(truth("l:getChild(1).getMaxVertScroll ~= nil"));
}

TEST_F(GuiListsTest, NodeListDescriptorHasSpacingAndBorder)
{
  GuiNodeList *l = add<GuiNodeList>(0, 0, 100, 200, "StdNodeList", "SolidBox");
  setGlobal("l", l);
  PropertiesAccess *pa = l->getPropertiesAccess();
  EXPECT_EQ(pa->getPropCount(), 10);
  EXPECT_STREQ(pa->getPropName(8), "itemSpacing");
  EXPECT_STREQ(pa->getPropName(9), "borderSize");
  run("l.itemSpacing.pixels = 10 l.borderSize.pixels = 0");
  EXPECT_EQ(l->itemSpacing.pixels, 10.f);
  EXPECT_EQ(l->borderSize.pixels, 0.f);
}
