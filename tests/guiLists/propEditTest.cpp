// The property editor: rows parallel to the children, expansion and nesting, and its event.
#include "guiListsTestUtil.h"

class GuiPropEditTest : public GuiListsTest
{
protected:
  GuiPropEdit *pe = nullptr;
  void SetUp() override
  {
    GuiListsTest::SetUp();
    pe = add<GuiPropEdit>(0, 0, 200, 200, "StdNodeList", "SolidBox");
    setGlobal("pe", pe);
    // Three rows, each editing the descriptor of a node of its own.
    run("o1 = GuiNode() o2 = GuiNode() o3 = GuiNode() r1 = GuiNode() r2 = GuiNode() r3 = GuiNode()"
        " pe:addEditNode(r1, 1, o1) pe:addEditNode(r2, 2, o2) pe:addEditNode(r3, 3, o3)"
        " p1 = o1.__properties p2 = o2.__properties p3 = o3.__properties");
  }
  std::string descriptorsInOrder()
  {
    run("__s = '' for i = 1, pe:getNumChildren() do local p = pe:getNodeEditingProp(pe:getChild(i))"
        " __s = __s .. (p == nil and '-' or p == p1 and '1' or p == p2 and '2' or p == p3 and '3' or p == pn and 'n' or '?') end");
    lua_getglobal(L, "__s");
    std::string s = lua_tostring(L, -1);
    lua_pop(L, 1);
    return s;
  }
};

TEST_F(GuiPropEditTest, RowsFollowTheirNodes)
{
  run("on = GuiNode() pn = on.__properties n = GuiNode() pe:addEditNode(n, 1, on)");
  EXPECT_EQ(pe->rowCount(), 4);
  EXPECT_EQ(descriptorsInOrder(), "n123");
  EXPECT_TRUE(truth("pe:getChild(1) == n"));
  // Moving a row takes its record along and keeps the count.
  run("pe:addEditNode(n, 3, on)");
  EXPECT_EQ(pe->childCount(), 4);
  EXPECT_EQ(pe->rowCount(), 4);
  EXPECT_EQ(descriptorsInOrder(), "12n3");
  run("pe:addEditNode(r3, 0, o3)");
  EXPECT_EQ(descriptorsInOrder(), "312n");
  run("pe:addEditNode(r3, 99, o3)");
  EXPECT_EQ(descriptorsInOrder(), "12n3");
  // A row added with addChild edits nothing; removing a row drops its record.
  run("plain = GuiNode() pe:addChild(plain)");
  EXPECT_EQ(num("select('#', pe:getNodeEditingProp(plain))"), 0);
  EXPECT_EQ(descriptorsInOrder(), "12n3-");
  run("n:unlink()");
  EXPECT_EQ(descriptorsInOrder(), "123-");
  run("r1:delete()");
  EXPECT_EQ(descriptorsInOrder(), "23-");
  EXPECT_EQ(pe->rowCount(), pe->childCount());
  EXPECT_EQ(num("select('#', pe:getNodeEditingProp(GuiNode()))"), 0);
  // A descriptor whose object died reads as none.
  run("o2:delete()");
  EXPECT_EQ(descriptorsInOrder(), "-3-");
  // The editor itself keeps the root descriptor and gets no row.
  run("pe:addEditNode(pe, 1, o3)");
  EXPECT_EQ(pe->rowCount(), 3);
  EXPECT_NE(pe->rootProps.get(), nullptr);
}

TEST_F(GuiPropEditTest, ExpansionAndNesting)
{
  EXPECT_FALSE(truth("pe:isEditNodeExpanded(r1)"));
  run("sub = GuiNode() pe:addEditNode(sub, 2, o1.rect, r1)");
  EXPECT_TRUE(truth("pe:isEditNodeExpanded(r1)"));
  EXPECT_FALSE(truth("pe:isEditNodeExpanded(sub)"));
  // A nested row lies inside its row, the editor and the editor's ancestors; a top-level row not.
  EXPECT_TRUE(truth("pe:isChildOfEditNode(sub, r1)"));
  EXPECT_TRUE(truth("pe:isChildOfEditNode(sub, pe)"));
  EXPECT_FALSE(truth("pe:isChildOfEditNode(sub, r2)"));
  EXPECT_FALSE(truth("pe:isChildOfEditNode(r1, pe)"));
  EXPECT_FALSE(truth("pe:isChildOfEditNode(GuiNode(), pe)"));
  run("sub:unlink()");
  EXPECT_FALSE(truth("pe:isEditNodeExpanded(r1)"));
  // Bad descriptor arguments are script errors.
  expectLuaError("pe:addEditNode(GuiNode(), 1, nil)", "addEditNode: no properties to edit");
  expectLuaError("pe:addEditNode(5, 1, o1)", "GuiNode expected, got number");
}

TEST_F(GuiPropEditTest, PropEditEventCarriesDescriptorAndName)
{
  run("ev4 = GuiPropEditEvent('GUI_PROPEDIT_PROP_CHANGED', pe, false, o1.__properties)");
  EXPECT_TRUE(truth("ev4.properties == nil and ev4.propName == ''"));
  run("ev5 = GuiPropEditEvent('GUI_PROPEDIT_PROP_CHANGED', pe, false, o1.__properties, 'hidden')");
  EXPECT_TRUE(truth("ev5.properties == o1.__properties and ev5.propName == 'hidden' and ev5.from == pe"));
  run("ev6 = GuiPropEditEvent('x', nil, false, nil, 12)");
  EXPECT_TRUE(truth("ev6.properties == nil and ev6.propName == '12' and ev6.className == 'x'"));
  GuiPropEditEvent *ev = lua_get_object<GuiPropEditEvent>(L, (lua_getglobal(L, "ev5"), -1));
  lua_pop(L, 1);
  ASSERT_NE(ev, nullptr);
  EXPECT_TRUE(ev->passUp);
  GuiPropEditEvent *copy = ev->clone();
  EXPECT_EQ(copy->properties.get(), ev->properties.get());
  EXPECT_STREQ(copy->propName.str(), "hidden");
  delete copy;
  // Fields cannot be written.
  expectLuaError("ev5.propName = 'x'", "can't set 'propName' in class 'GuiPropEditEvent'!");
}

TEST_F(GuiListsTest, VisualListEventFromScript)
{
  run("v = RecordingVisual('v') e1 = GuiVisualListEvent('GUI_LIST_ITEM_CLICK', nil, v) e2 = GuiVisualListEvent('y')");
  EXPECT_TRUE(truth("e1.item == v and e1.itemIndex == 0 and e1.canSelect == true and e2.item == nil"));
  run("e1.canSelect = false");
  EXPECT_FALSE(truth("e1.canSelect"));
  run("e1.canSelect = 1");
  EXPECT_TRUE(truth("e1.canSelect"));
  expectLuaError("e1.item = v", "can't set 'item' in class 'GuiVisualListEvent'!");
}
