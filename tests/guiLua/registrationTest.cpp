/*
 * Tests how bound classes are set up in Lua. Each class is a global table, and that table is also
 * what an object's metatable reports through __metatable. The registry maps the class name to the
 * metatable and the metatable back to the name, and each metatable records __name and __parent.
 * Inherited methods are copied into each class table, and constructible classes are called through
 * __call. Registering a class again replaces the global table while existing objects keep working.
 */
#include "bindTestClasses.h"

TEST_F(GuiBindTest, ObjectsShowTheirClassTableAsMetatable)
{
  run("n = GuiNode('n') v = GuiVisual() e = Event(0.5)");
  EXPECT_TRUE(truth("getmetatable(n) == GuiNode"));
  EXPECT_TRUE(truth("getmetatable(v) == GuiVisual"));
  EXPECT_TRUE(truth("getmetatable(e) == Event"));
  // The registry holds the metatable under the class name and the name under the metatable, so
  // lookups work in both directions.
  EXPECT_TRUE(truth("debug.getregistry().GuiNode == debug.getmetatable(n)"));
  EXPECT_EQ(str("debug.getregistry()[debug.getmetatable(n)]"), "GuiNode");
  run("n:delete() v:delete() e:delete()");
}

TEST_F(GuiBindTest, MetatablesNameTheClassAndItsParent)
{
  struct
  {
    const char *cls, *name, *parent;
  } cases[] = {
    {"EventHandlerNode", "EventHandlerNode", ""},
    {"GuiVisual", "GuiVisual", ""},
    {"GuiNode", "GuiNode", "EventHandlerHub"},
    {"StdGuiFxTextVisual", "StdGuiFxTextVisual", "StdGuiSimpleTextVisual"},
  };
  for (auto &c : cases)
  {
    std::string mt = std::string("debug.getregistry().") + c.cls;
    EXPECT_EQ(str(mt + ".__name"), c.name) << c.cls;
    EXPECT_EQ(str(mt + ".__parent"), c.parent) << c.cls;
    // __parent is a string even for root classes, where it is empty.
    EXPECT_EQ(str("type(" + mt + ".__parent)"), "string") << c.cls;
    EXPECT_TRUE(truth(mt + ".__metatable == " + c.cls)) << c.cls;
  }
  // GuiDistance has __gc and __add metamethods; GuiNode has neither.
  EXPECT_EQ(str("type(debug.getregistry().GuiDistance.__gc)"), "function");
  EXPECT_EQ(str("type(debug.getregistry().GuiDistance.__add)"), "function");
  EXPECT_EQ(str("type(debug.getregistry().GuiNode.__gc)"), "nil");
  EXPECT_EQ(str("type(debug.getregistry().GuiNode.__add)"), "nil");
}

TEST_F(GuiBindTest, InheritanceIsFlattenedIntoEveryClassTable)
{
  // Copies of the parent's closures, unless the class has its own.
  EXPECT_TRUE(truth("rawequal(StdGuiFxTextVisual.hide, GuiVisual.hide)"));
  // StdGuiFxTextVisual defines its own show, new and delete, so those are not the parent's
  // closures, while hide is copied.
  EXPECT_FALSE(truth("rawequal(StdGuiFxTextVisual.show, GuiVisual.show)"));
  EXPECT_FALSE(truth("rawequal(StdGuiFxTextVisual.new, GuiVisual.new)"));
  EXPECT_FALSE(truth("rawequal(StdGuiFxTextVisual.delete, StdGuiSimpleTextVisual.delete)"));
  EXPECT_TRUE(truth("rawequal(GuiNode.handleEvent, EventHandlerHub.handleEvent)"));
  EXPECT_TRUE(truth("rawequal(GuiButton.addHandler, EventHandlerHub.addHandler)"));
  EXPECT_FALSE(truth("rawequal(EventHandlerHub.handleEvent, EventHandlerNode.handleEvent)"));

  // The copied hide acts on the FxText object and sets its hidden flag; its own show returns "fx".
  run("f = StdGuiFxTextVisual() f:hide()");
  EXPECT_TRUE(truth("f.hidden"));
  EXPECT_EQ(str("f:show()"), "fx");
  run("f:delete() b = GuiButton()");
  // The handleEvent reached through GuiButton returns 1 and then 2 on successive calls on the same
  // object.
  EXPECT_EQ(num("b:handleEvent()"), 1);
  EXPECT_EQ(num("b:handleEvent()"), 2);
  run("b:delete()");
}

TEST_F(GuiBindTest, OnlyConstructibleClassesHaveNewAndDelete)
{
  // These classes have no new, no delete and no metatable on the class table, so calling one fails
  // as a call on a plain table.
  for (const char *cls : {"EventHandlerNode", "EventHandlerHub", "PropertiesAccess", "GuiCursor"})
  {
    EXPECT_EQ(str(std::string("rawget(") + cls + ", 'new')"), "nil") << cls;
    EXPECT_EQ(str(std::string("rawget(") + cls + ", 'delete')"), "nil") << cls;
    EXPECT_EQ(str(std::string("getmetatable(") + cls + ")"), "nil") << cls;
  }
  for (const char *cls : {"GuiNode", "GuiRenderer", "GuiBitmapFont", "GuiDistance", "Event"})
  {
    EXPECT_EQ(str(std::string("type(") + cls + ".delete)"), "function") << cls;
    // Calling a class table goes through its metatable's __call, which is that class's own new.
    EXPECT_TRUE(truth(std::string("rawequal(getmetatable(") + cls + ").__call, " + cls + ".new)")) << cls;
  }
  expectLuaError("local c = GuiCursor()", "attempt to call global 'GuiCursor' (a table value)");
}

TEST_F(GuiBindTest, ConstructorDropsItsFirstArgument)
{
  // Both a call on the table and a colon call pass the class first, and that argument is dropped,
  // so 'x' names the object. GuiButton.new('x', 'y') passes 'x' in the class position, so the
  // object is named 'y'.
  run("a = GuiButton('x', 'y') b = GuiButton:new('x', 'y') c = GuiButton.new('x', 'y')");
  EXPECT_THAT(str("a"), ::testing::EndsWith("'x'>"));
  EXPECT_THAT(str("b"), ::testing::EndsWith("'x'>"));
  EXPECT_THAT(str("c"), ::testing::EndsWith("'y'>"));
  EXPECT_TRUE(truth("getmetatable(a) == GuiButton"));
  run("a:delete() b:delete() c:delete()");
  // new and delete check their first argument: new needs the class table, and delete needs an
  // object of the right class.
  expectLuaError("local x = GuiNode.new()", "'new' of class 'GuiNode' needs the class table");
  expectLuaError("GuiNode.delete()", "'delete' of class 'GuiNode' needs an object");
  expectLuaError("GuiNode.delete(5)", "GuiNode expected, got number");
}

TEST_F(GuiBindTest, RegisteringAgainKeepsOldObjectsWorking)
{
  run("n = GuiNode('n') old = GuiNode");
  // Registering again builds a new class table, yet n reports the current GuiNode as its metatable
  // and its methods still resolve.
  register_lua_class<bt::Node>(L);
  EXPECT_FALSE(truth("rawequal(old, GuiNode)"));
  EXPECT_TRUE(truth("getmetatable(n) == GuiNode"));
  EXPECT_TRUE(truth("n:isVisible()"));
  run("n:delete()");
}

TEST_F(GuiBindTest, ClassNamesAsEngineStrings)
{
  EXPECT_STREQ(classNameStr<bt::Button>().str(), "GuiButton");
  EXPECT_STREQ(luaParentNameStr<bt::Button>().str(), "GuiNode");
  EXPECT_STREQ(luaParentNameStr<bt::Visual>().str(), "");
  EXPECT_STREQ(luaParentNameStr<bt::FxText>().str(), "StdGuiSimpleTextVisual");
}
