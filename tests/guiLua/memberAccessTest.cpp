/*
 * Tests how members of bound values resolve: properties and event fields come before methods, the
 * class table is found through its global at each lookup, and reads or writes of unknown members
 * raise errors naming the key and the class. The __properties descriptor reaches the same
 * properties through a PropertiesAccess value that empties when its node dies.
 */
#include "bindTestClasses.h"

TEST_F(GuiBindTest, PropertyShadowsMethodOfItsName)
{
  run("n = GuiNode('n') n.hidden = true");
  // n.show is a property reading false once hidden is set, and it shadows the method of that name,
  // so n:show() calls a boolean.
  EXPECT_EQ(str("type(n.show)"), "boolean");
  EXPECT_FALSE(truth("n.show"));
  EXPECT_EQ(str("type(n.isVisible)"), "function");
  expectLuaError("n:show()", "attempt to call method 'show' (a boolean value)");
  run("n:delete()");
}

TEST_F(GuiBindTest, MissingMembersAndFailedWrites)
{
  bt::HandlerNode handler;
  bt::Renderer renderer;
  bt::Cursor cursor;
  bt::Button button;
  setGlobal("h", &handler);
  setGlobal("r", &renderer);
  setGlobal("c", &cursor);
  setGlobal<bt::Node>("asNode", &button);
  run("n = GuiNode('n') e = Event(0.25)");
  // Number keys print in short form, 123456 as 1.2346e+05, while tables and booleans print as an
  // empty name; writes fail for methods, for unknown names and for read-only fields alike.
  expectLuaErrors({
    {"local x = h[1]", "field or method '1' in class 'EventHandlerNode' does not exist!"},
    {"local x = h[123456]", "field or method '1.2346e+05' in class 'EventHandlerNode' does not exist!"},
    {"local x = h[0.1]", "field or method '0.1' in class 'EventHandlerNode' does not exist!"},
    {"local x = h[{}]", "field or method '' in class 'EventHandlerNode' does not exist!"},
    {"local x = h[true]", "field or method '' in class 'EventHandlerNode' does not exist!"},
    {"local x = h.__properties", "field or method '__properties' in class 'EventHandlerNode' does not exist!"},
    {"local x = n.nothing", "field or method 'nothing' in class 'GuiNode' does not exist!"},
    {"local x = n.gone", "field or method 'gone' in class 'GuiNode' does not exist!"},
    {"local x = asNode.click", "field or method 'click' in class 'GuiNode' does not exist!"},
    {"local x = e.text", "field or method 'text' in class 'Event' does not exist!"},
    {"r.x = 1", "can't set 'x' in class 'GuiRenderer'!"},
    {"r.getBackVisual = 1", "can't set 'getBackVisual' in class 'GuiRenderer'!"},
    {"h[123456] = 1", "can't set '1.2346e+05' in class 'EventHandlerNode'!"},
    {"c.mode = 1", "can't set 'mode' in class 'GuiCursor'!"},
    {"n.isVisible = 1", "can't set 'isVisible' in class 'GuiNode'!"},
    {"n.gone = 1", "can't set 'gone' in class 'GuiNode'!"},
    {"e.className = 'x'", "can't set 'className' in class 'Event'!"},
  });
  run("n:delete() e:delete()");
}

TEST_F(GuiBindTest, EventFieldsComeBeforeTheClassTable)
{
  run("e = Event(0.1)");
  EXPECT_TRUE(truth("e.dt == 0.1"));
  EXPECT_EQ(str("e.className"), "TEST_EVENT");
  // The string '2.5' is converted to a number when written.
  run("e.dt = '2.5'");
  EXPECT_EQ(num("e.dt"), 2.5);
  // Names that are not fields still reach the class table's methods.
  EXPECT_EQ(str("type(e.delete)"), "function");
  run("e:delete()");
}

TEST_F(GuiBindTest, ClassTableIsReadThroughTheGlobalAtEveryLookup)
{
  run("n = GuiNode('n') GuiNode.extra = function(self) return 'extra' end");
  EXPECT_EQ(str("n:extra()"), "extra");
  // Replacing the global changes which methods an existing value finds, and setting it to nil
  // makes every lookup fail.
  run("saved = GuiNode GuiNode = {isVisible = function() return 'replaced' end}");
  EXPECT_EQ(str("n:isVisible()"), "replaced");
  run("GuiNode = saved");
  expectLuaError("GuiNode = nil local x = n.isVisible", "attempt to index a nil value");
  run("n:delete()");
}

TEST_F(GuiBindTest, MembersOfDescriptorValues)
{
  run("n = GuiNode('n') p = n.__properties");
  EXPECT_TRUE(truth("getmetatable(p) == PropertiesAccess"));
  // The descriptor's own __properties is itself, and it counts the same 11 properties as the node.
  EXPECT_TRUE(truth("p.__properties == p"));
  EXPECT_EQ(num("p:getPropCount()"), 11);
  EXPECT_EQ(num("n:getPropCount()"), 11);
  run("p.width = 12");
  EXPECT_EQ(num("n.width"), 12);
  expectLuaError("local x = p.nothing", "field or method 'nothing' in class 'PropertiesAccess' does not exist!");
  expectLuaError("p.nothing = 1", "can't set 'nothing' in class 'PropertiesAccess'!");
  // The descriptor dies with its node; its values read as empty.
  run("n:delete()");
  EXPECT_EQ(str("p"), "<PropertiesAccess (NULL)>");
  expectLuaError("local x = p.width", "no PropertiesAccess object here");
}
