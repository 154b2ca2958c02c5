// Property accessors from scripts and settings blocks, distance arithmetic, visual trees and
// the ownership of visuals handed to renderers and switches.
#include "../guiCore/guiCoreTestUtil.h"
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_guiWidgets.h>
#include <ioSys/ost_dataBlock.h>

// Fixture running scripts in the core test's Lua state with the GUI library's classes registered.
class GuiStdProps : public GuiCoreTest
{
protected:
  void SetUp() override
  {
    GuiCoreTest::SetUp(); // the default skin's "StdBox" among its renderers
    register_gui_lua_classes(L); // the GUI library's classes, the standard visuals among them
  }
  void TearDown() override
  {
    GuiCoreTest::TearDown();
    // The standard visuals are shut down only after the base teardown.
    gui_std_shutdown();
  }
};

TEST_F(GuiStdProps, DistanceEvaluatesAgainstParentScreenOrNothing)
{
  GuiDistance d;
  d.pixels = 10;
  d.parentWidth = 50;
  GuiRect parent;
  parent.width = 200;
  GuiScreenMetrics m;
  m.screenWidth = 800;
  m.screenHeight = 600;
  // parentWidth is a percentage: 10 + 50% of the parent's 200 gives 110.
  EXPECT_FLOAT_EQ(d.evaluate(&m, &parent), 110.f);
  // Without a parent the screen width stands in: 10 + 50% of 800 gives 410.
  EXPECT_FLOAT_EQ(d.evaluate(&m, nullptr), 410.f);
  // With neither metrics nor parent only the pixel part counts.
  EXPECT_FLOAT_EQ(d.evaluate(nullptr, nullptr), 10.f);
  GuiDistance f;
  f.fontWidth = 2;
  m.fontWidth = 7;
  // A font-width distance scales the metrics' font width: 2 × 7 gives 14.
  EXPECT_FLOAT_EQ(f.evaluate(&m, &parent), 14.f);
}

TEST_F(GuiStdProps, DistanceKeysAndArithmetic)
{
  // Numeric strings are converted ('50' gives 50), while an unconvertible string such as 'x' reads
  // as 0.
  run("d = GuiDistance({pixels = 10, parentWidth = '50', fontHeight = 'x'})");
  EXPECT_EQ(num("d.pixels"), 10);
  EXPECT_EQ(num("d.parentWidth"), 50);
  EXPECT_EQ(num("d.fontHeight"), 0);
  run("d.screenHeight = 3");
  run("e = GuiDistance({pixels = 1, screenHeight = 1})");
  struct
  {
    const char *expr;
    double pixels, screenHeight, parentWidth;
  } const cases[] = {
    {"d * 2", 20, 6, 100},
    {"d * '2'", 20, 6, 100},
    {"d + e", 11, 4, 50},
    {"d - e", 9, 2, 50},
    {"-d", -10, -3, -50},
    {"d * e", 10, 3, 0},
  };
  for (const auto &c : cases)
  {
    run(std::string("r = ") + c.expr);
    EXPECT_EQ(num("r.pixels"), c.pixels) << c.expr;
    EXPECT_EQ(num("r.screenHeight"), c.screenHeight) << c.expr;
    EXPECT_EQ(num("r.parentWidth"), c.parentWidth) << c.expr;
  }
  EXPECT_EQ(num("d.pixels"), 10) << "operands stay";
  // Only the left operand may be a distance, so a number on the left is rejected.
  expectLuaError("r = 2 * d", "GuiDistance expected, got number");
  expectLuaError("r = d * {}", "arg #2 must be GuiDistance or number!");
  expectLuaError("r = GuiDistance(5)", "expected table in GuiDistance constructor");
  expectLuaError("r = GuiDistance({}, {})", "expected single table or no arguments in GuiDistance constructor");
}

TEST_F(GuiStdProps, RectangleKeys)
{
  GuiNode *n = gct::named_node("n", 0, 0, 40, 30);
  setGlobal("n", n);
  run("r = n.rect");
  // The low two bits of align hold alignX; the value 3 there reads back as 0.
  n->rect.align = 3;
  EXPECT_EQ(num("r.alignX"), 0);
  struct
  {
    const char *value;
    int bits;
  } const writes[] = {{"0.5", 1}, {"1.5", 2}, {"-0.5", 1}, {"-1", 0}, {"7", 2}, {"0", 1}};
  for (const auto &w : writes)
  {
    run(std::string("r.alignX = ") + w.value);
    EXPECT_EQ(n->rect.align & 3, w.bits) << w.value;
  }
  run("r.alignY = 1");
  // alignY uses bits 2 and 3 with the same plus-one mapping, so 1 is stored as 2.
  EXPECT_EQ(n->rect.align >> 2 & 3, 2);
  EXPECT_EQ(num("r.alignY"), 1);
  run("r.xSize.pixels = 64; r.xOffset.parentWidth = 10");
  EXPECT_EQ(n->rect.xSize.pixels, 64);
  EXPECT_EQ(n->rect.xOffset.parentWidth, 10);
  n->sendEvent(RECALC_GUI_RECT_EVENT);
  // width is computed by the rectangle recalculation from xSize, and scripts can only read it.
  EXPECT_EQ(num("r.width"), 64);
  expectLuaError("r.width = 5", "cannot assign read-only property 'width'");
  expectLuaError("r.xSize = 5", "cannot assign read-only property 'xSize'");
  // The script's rectangle reference is dropped before the node that owns the rectangle is
  // deleted.
  run("r = nil");
  delete n;
}

TEST_F(GuiStdProps, NodeKeysChildListAndParent)
{
  GuiNode *root = gct::named_node("root");
  GuiNode *leaf = gct::named_node("leaf");
  root->addChild(leaf);
  setGlobal("root", root);
  setGlobal("leaf", leaf);
  // child exposes a count and 1-based indexing into the node's children.
  EXPECT_EQ(num("leaf.child.count"), 0);
  EXPECT_EQ(num("root.child.count"), 1);
  EXPECT_TRUE(truth("root.child[1] == leaf"));
  EXPECT_TRUE(truth("leaf.parent == root"));
  EXPECT_TRUE(truth("root.parent == nil"));
  EXPECT_EQ(str("leaf.name"), "leaf");
  run("leaf.name = 'renamed'; leaf.hilited = true; leaf.grayed = 1");
  EXPECT_STREQ(leaf->getName(), "renamed");
  // The number 1 is accepted for a boolean state property, just like true.
  EXPECT_EQ(leaf->state, GuiNode::STATE_HILITED | GuiNode::STATE_GRAYED);
  // A node exposes eight properties; index 2 is a sub-property table, index 4 is an array (the
  // child list) and index 5 is "hidden".
  EXPECT_TRUE(truth("leaf.__properties.getPropCount(leaf) == 8"));
  EXPECT_EQ(str("leaf.__properties.getPropName(leaf, 5)"), "hidden");
  EXPECT_EQ(num("leaf.__properties.getPropType(leaf, 2)"), PROPTYPE_SUBPROP);
  EXPECT_TRUE(truth("leaf.__properties.subpropIsArray(leaf, 4)"));
  // Out-of-range indices raise errors that quote the valid range, or say that the array is empty.
  expectLuaError("x = leaf.child[1]", "array index '1' out of bounds <empty array>!");
  expectLuaError("x = root.child[2]", "array index '2' out of bounds [1..1]!");
  expectLuaError("root.child.count = 3", "cannot assign to this field!");
  delete root;
}

TEST_F(GuiStdProps, VisualKeysInTheirOrder)
{
  struct
  {
    const char *cls;
    std::vector<std::string> keys;
  } const classes[] = {
    {"GuiHLSwitchVisual", {"name", "rect", "parent", "child", "hidden"}},
    {"StdGuiBoxVisual", {"name", "rect", "parent", "child", "hidden", "backColor", "borderColor", "borderThickness"}},
    {"StdGuiSimpleTextVisual",
      {"name", "rect", "parent", "child", "hidden", "textColor", "text", "font", "alignX", "alignY", "fontKern"}},
    {"StdGuiFxTextVisual",
      {"name", "rect", "parent", "child", "hidden", "textColor", "text", "font", "alignX", "alignY", "fontKern", "fxType",
        "fxOffsetX", "fxOffsetY", "fxColor", "fxFactor32", "fxTexture", "fxSU", "fxSV", "fxBV"}},
    {"StdGuiTextVisual",
      {"name", "rect", "parent", "child", "hidden", "baseTextColor", "text", "baseFont", "baseAlignX", "baseAlignY",
        "clip", "visFactor", "addLinespacingPix"}},
    {"StdGuiPictureVisual",
      {"name", "rect", "parent", "child", "hidden", "picture", "color", "xPivot", "yPivot", "angle", "flipX", "flipY",
        "flipXY", "cropX", "cropY", "cropLeft", "cropTop", "cropWidth", "cropHeight", "autosize", "wrapU", "wrapV"}},
  };
  for (const auto &c : classes)
  {
    run(std::string("v = ") + c.cls + "()");
    ASSERT_EQ(num("v.__properties.getPropCount(v)"), c.keys.size()) << c.cls;
    for (size_t i = 0; i < c.keys.size(); i++)
      EXPECT_EQ(str("v.__properties.getPropName(v, " + std::to_string(i + 1) + ")"), c.keys[i]) << c.cls;
  }
  run("b = StdGuiBoxVisual()");
  EXPECT_EQ(num("b.borderThickness"), 1);
  EXPECT_EQ(num("b.backColor.r"), 150);
  EXPECT_EQ(num("b.borderColor.a"), 255);
  run("t = StdGuiTextVisual()");
  EXPECT_EQ(str("t.baseAlignX"), "center");
  // Alignment names are matched case-insensitively; an unknown name leaves the previous value,
  // center.
  run("t.baseAlignX = 'JUSTIFY'; t.baseAlignY = 'nonsense'");
  EXPECT_EQ(str("t.baseAlignX"), "justify");
  EXPECT_EQ(str("t.baseAlignY"), "center");
}

TEST_F(GuiStdProps, VisualTreeMethods)
{
  run("a = StdGuiBoxVisual(); b = StdGuiBoxVisual(); c = StdGuiBoxVisual()");
  run("a.name = 'a'; b.name = 'b'; c.name = 'c'; a:addChild(b); b:addChild(c)");
  EXPECT_TRUE(truth("a:findVisual('c') == c"));
  EXPECT_TRUE(truth("a:findVisual('x') == nil"));
  EXPECT_TRUE(truth("c.parent == b and a.child[1] == b"));
  run("c:hide()");
  EXPECT_TRUE(truth("c.hidden"));
  run("c:show(false)");
  // show(false) hides rather than shows.
  EXPECT_TRUE(truth("c.hidden"));
  run("c:show()");
  EXPECT_FALSE(truth("c.hidden"));
  // unlink detaches c from b and leaves c without a parent, so only the script still holds it.
  run("c:unlink()");
  EXPECT_EQ(num("b.child.count"), 0);
  EXPECT_TRUE(truth("c.parent == nil"));
  expectLuaError("x = a:getVisual('zz')", "Can't find GuiVisual 'zz' in sub-tree of 'a'");
  expectLuaError("a:addChild(5)", "GuiVisual expected, got number");
  run("a:deleteChildren()");
  // deleteChildren destroys a's sub-tree, so b's script handle now prints as NULL.
  EXPECT_TRUE(truth("tostring(b) == '<StdGuiBoxVisual (NULL)>'"));
  release_script_state_objects(L);
  // Releasing the script's objects destroys the visuals it still owned: a, and the unlinked c.
  EXPECT_TRUE(truth("tostring(a) == '<StdGuiBoxVisual (NULL)>' and tostring(c) == '<StdGuiBoxVisual (NULL)>'"));
}

TEST_F(GuiStdProps, ReplacedVisualsGoBackToTheScript)
{
  GuiRenderer *r = new GuiRenderer;
  // The test keeps its own reference so the renderer lives until delRef below.
  r->addRef();
  GuiHLSwitchVisual *sw = new GuiHLSwitchVisual;
  push_lua_object(L, r);
  lua_setglobal(L, "r");
  setGlobal("sw", sw);
  run("v1 = StdGuiBoxVisual(); v2 = StdGuiBoxVisual(); r:setBackVisual(v1); r:setBackVisual(v2)");
  // Setting a new back visual replaces v1, which goes back to the script's list of owned visuals.
  EXPECT_TRUE(truth("r:getBackVisual() == v2"));
  run("r:setFrontVisual(v1)");
  EXPECT_TRUE(truth("r:getFrontVisual() == v1"));
  run("s1 = StdGuiBoxVisual(); s2 = StdGuiBoxVisual(); sw:setNormalVisual(s1); sw:setNormalVisual(s2)");
  // v1 moved from the back slot to the front slot; s1 is back on the script's list.
  ScriptStateRecord *rec = find_script_state_record(L);
  ASSERT_NE(rec, nullptr);
  // v1 left the list again when it became the front visual, so only s1, replaced in the switch,
  // remains.
  EXPECT_EQ(rec->lists[SCRIPT_VISUALS].size(), 1);
  delete sw;
  // Deleting the switch destroys its current visual s2 but not s1, which the script owns.
  EXPECT_TRUE(truth("tostring(s2) == '<StdGuiBoxVisual (NULL)>'"));
  EXPECT_FALSE(truth("tostring(s1) == '<StdGuiBoxVisual (NULL)>'"));
  r->delRef();
  // Dropping the last renderer reference destroys both its visuals.
  EXPECT_TRUE(truth("tostring(v1) == '<StdGuiBoxVisual (NULL)>' and tostring(v2) == '<StdGuiBoxVisual (NULL)>'"));
  release_script_state_objects(L);
  EXPECT_TRUE(truth("tostring(s1) == '<StdGuiBoxVisual (NULL)>'"));
}

TEST_F(GuiStdProps, SettingsBlocksBuildNodeTrees)
{
  DataBlock blk;
  // Keys and sub-blocks with no matching property or known class are skipped without failing the
  // load.
  const char *text = R"(
    name:t="top"
    hidden:b=yes
    unknownKey:i=5
    rect{ alignX:i=-1; xSize{ pixels:r=120; } }
    Node{
      name:t="child"
      Node{ name:t="grandchild"; grayed:b=yes; }
    }
    Button{ name:t="btn" }
    Other{ name:t="ignored" }
  )";
  ASSERT_TRUE(blk.loadFromText(text, int(strlen(text))));
  // A "StdButton" renderer is registered so that the Button block's node can pick it up by name.
  int button = gui_name_map().addNameId("StdButton");
  gui_named_renderers.registerObject(new StdGuiButtonRenderer, button);
  GuiNode *root = new GuiNode;
  root->getPropertiesAccess()->loadFromBlock(blk);
  EXPECT_STREQ(root->getName(), "top");
  EXPECT_TRUE(root->isHidden());
  // alignX -1 is stored as bits 0.
  EXPECT_EQ(root->rect.align & 3, 0);
  EXPECT_EQ(root->rect.xSize.pixels, 120);
  ASSERT_EQ(root->childCount(), 2);
  GuiNode *child = root->getChild(0);
  EXPECT_STREQ(child->getName(), "child");
  EXPECT_STREQ(child->getClassName(), "GuiNode");
  ASSERT_EQ(child->childCount(), 1);
  EXPECT_STREQ(child->getChild(0)->getName(), "grandchild");
  EXPECT_EQ(child->getChild(0)->state, GuiNode::STATE_GRAYED);
  EXPECT_STREQ(root->getChild(1)->getClassName(), "GuiButton");
  int box = gui_name_map().getNameId("StdBox");
  // Nodes built from a block get the skin's "StdBox" renderer and a hit tester by default.
  EXPECT_EQ(child->renderer.get(), gui_named_renderers.find(box));
  ASSERT_NE(gui_named_renderers.find(button), nullptr);
  EXPECT_EQ(root->getChild(1)->renderer.get(), gui_named_renderers.find(button));
  EXPECT_NE(child->hittester.get(), nullptr);
  // The name ids taken in this test are released before the tree is deleted.
  release_gui_name(box);
  release_gui_name(button);
  delete root;
}
