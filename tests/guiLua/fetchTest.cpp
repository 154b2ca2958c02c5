/*
 * Tests how bound GUI objects are pushed to and fetched from a Lua state: nil for null pointers,
 * fetches that accept any class up a value's chain, type errors for wrong values, and the handle
 * scheme that makes values of deleted objects read as empty. Each test works on the GuiBindTest
 * fixture's state L through its helpers (run, str, num, truth, setGlobal, expectLuaError), and
 * clears the stack with lua_settop(L, 0) when it has pushed values itself. The bt::destroyed
 * counters show which deletions actually destroyed the C++ object rather than only emptying its
 * Lua values.
 */
#include "bindTestClasses.h"

TEST_F(GuiBindTest, PushAndFetchNull)
{
  // Pushing a null pointer pushes nil and returns nullptr, and fetching that nil gives nullptr
  // back instead of raising an error.
  EXPECT_EQ(push_lua_object<bt::Node>(L, nullptr), nullptr);
  EXPECT_TRUE(lua_isnil(L, -1));
  EXPECT_EQ(lua_get_object<bt::Node>(L, -1), nullptr);
  lua_settop(L, 0);
}

TEST_F(GuiBindTest, FetchFollowsTheLuaClassChain)
{
  bt::Button button;
  bt::FxText fx;
  // The button sits at stack index 1 and the text at index 2; each fetch below names the class
  // itself or an ancestor, and the same pointer comes back every time.
  push_lua_object(L, &button);
  push_lua_object(L, &fx);
  EXPECT_EQ(lua_get_object<bt::Button>(L, 1), &button);
  EXPECT_EQ(lua_get_object<bt::Node>(L, 1), &button);
  EXPECT_EQ(lua_get_object<bt::Hub>(L, 1), &button);
  EXPECT_EQ(lua_get_object<bt::HandlerNode>(L, 1), &button);
  EXPECT_EQ(lua_get_object<bt::FxText>(L, 2), &fx);
  EXPECT_EQ(lua_get_object<bt::SimpleText>(L, 2), &fx);
  EXPECT_EQ(lua_get_object<bt::Visual>(L, 2), &fx);
  lua_settop(L, 0);
}

TEST_F(GuiBindTest, FetchRefusesOtherValuesWithTheTypeError)
{
  bt::Visual visual;
  bt::Node node;
  setGlobal("v", &visual);
  setGlobal("n", &node);
  // Calls through the class table report 'bad argument #1', while ':' calls report 'bad self';
  // v.isVisible fails earlier, at lookup, since GuiVisual has no such member.
  expectLuaErrors({
    {"GuiNode.addChild(n, v)", "bad argument #1 to 'addChild' (GuiNode expected, got userdata)"},
    // Methods get their arguments without self, so Lua's text calls the first one self.
    {"n:addChild(v)", "calling 'addChild' on bad self (GuiNode expected, got userdata)"},
    {"n:addChild(5)", "GuiNode expected, got number"},
    {"n:addChild(Color())", "GuiNode expected, got userdata"},
    {"n:addChild({})", "GuiNode expected, got table"},
    {"GuiNode.isVisible(v)", "GuiNode expected, got userdata"},
    {"v.isVisible(n)", "field or method 'isVisible' in class 'GuiVisual' does not exist!"},
  });
  lua_settop(L, 0);
  // With an empty stack the fetch of index 1 raises outside any protected call, so the death test
  // expects exit code 1, and lua_fatal_is checks the error kind and its text.
  EXPECT_EXIT(
    {
      install_child_hooks();
      lua_get_object<bt::Node>(L, 1);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "bad argument #1 (GuiNode expected, got no value)"));
}

// A metatable swapped through the debug library changes which functions run, never which
// class the value passes as.
TEST_F(GuiBindTest, SwappedMetatableNeverPassesAnotherClass)
{
  // v now runs GuiNode's functions, but the fetch inside each of them still rejects it, both for
  // the method call and for the property read.
  run("n = GuiNode('n') v = GuiVisual('v') debug.setmetatable(v, debug.getmetatable(n))");
  expectLuaError("v:isVisible()", "GuiNode expected, got userdata");
  expectLuaError("local x = v.hidden", "GuiNode expected, got userdata");
  // Its tostring also runs as GuiNode's and finds no GuiNode behind the value, so it prints as an
  // empty one.
  EXPECT_EQ(str("v"), "<GuiNode (NULL)>");
  run("n:delete() GuiVisual.delete(v)");
  // GuiVisual.delete still reaches the visual through its own class, so exactly one visual is
  // destroyed.
  EXPECT_EQ(bt::destroyed.visuals, 1);

  bt::HandlerNode handler;
  setGlobal("h", &handler);
  run("w = GuiVisual('w') debug.setmetatable(w, debug.getmetatable(h))");
  expectLuaError("w:handleEvent()", "EventHandlerNode expected, got userdata");
  // Even the light userdata keys of the registry, given a class metatable, pass as nothing.
  run("for k in pairs(debug.getregistry()) do if type(k) == 'userdata' then key = k end end "
      "debug.setmetatable(key, debug.getmetatable(h))");
  // A registry key given the handler metatable prints as an empty EventHandlerNode, never equals h
  // and fails the fetch.
  EXPECT_EQ(str("key"), "<EventHandlerNode (NULL)>");
  EXPECT_FALSE(truth("key == h"));
  expectLuaError("key:handleEvent()", "EventHandlerNode expected, got userdata");
  // The registry key gets its nil metatable back so later tests see an unchanged registry.
  run("GuiVisual.delete(w) debug.setmetatable(key, nil)");
}

// A method finds its entry through its upvalue, which scripts cannot replace.
TEST_F(GuiBindTest, MethodUpvaluesAreOutOfScriptsReach)
{
  run("n = GuiNode('n') n.hidden = true");
  // getupvalue returns no values for index 1, and the setupvalue below leaves isVisible unchanged:
  // the hidden node still reports false.
  EXPECT_EQ(num("select('#', debug.getupvalue(GuiNode.isVisible, 1))"), 0);
  run("debug.setupvalue(GuiNode.isVisible, 1, 5)");
  EXPECT_FALSE(truth("n:isVisible()"));
  run("n:delete()");
}

TEST_F(GuiBindTest, EachPushMakesANewValueOfTheSameObject)
{
  bt::Button button;
  setGlobal("a", &button);
  setGlobal("b", &button);
  setGlobal<bt::Node>("asNode", &button);
  setGlobal<bt::Node>("asNode2", &button);
  // Each setGlobal pushes a fresh userdata, so rawequal fails while == matches values of one
  // object pushed as one class; values pushed as different classes are unequal, and table keys use
  // raw identity, so b misses a's entry.
  EXPECT_FALSE(truth("rawequal(a, b)"));
  EXPECT_TRUE(truth("a == b"));
  EXPECT_TRUE(truth("asNode == asNode2"));
  EXPECT_FALSE(truth("a == asNode"));
  EXPECT_EQ(str("({[a] = 1})[b]"), "nil");
  // Pushed as a GuiNode the button is a GuiNode to scripts: no button method, no fetch as one.
  expectLuaError("local c = asNode.click", "field or method 'click' in class 'GuiNode' does not exist!");
  expectLuaError("GuiButton.click(asNode)", "GuiButton expected, got userdata");
  // Pushed as its own class the same button keeps its button methods.
  EXPECT_EQ(str("a:click()"), "clicked");
}

TEST_F(GuiBindTest, ValueOfAClassTheStateLacksHasNoMetatable)
{
  // A state from lua_script_init alone has no classes registered, so the push still makes a
  // userdata but leaves it without a metatable.
  lua_State *bare = lua_script_init();
  bt::Node node;
  push_lua_object(bare, &node);
  EXPECT_EQ(lua_type(bare, -1), LUA_TUSERDATA);
  EXPECT_EQ(lua_getmetatable(bare, -1), 0);
  lua_close(bare);
}

TEST_F(GuiBindTest, RootNodeIsPublishedAsAGuiNode)
{
  bt::Button root;
  // The root is pushed as bt::Node, so scripts see a GuiNode even though the object is a Button;
  // publishing nullptr later leaves root_node nil.
  lua_set_root_node<bt::Node>(L, &root);
  EXPECT_TRUE(truth("getmetatable(root_node) == GuiNode"));
  // The comma expression pushes the global first, then passes -1 as the index.
  EXPECT_EQ(lua_get_object<bt::Node>(L, (lua_getglobal(L, "root_node"), -1)), &root);
  lua_settop(L, 0);
  lua_set_root_node<bt::Node>(L, nullptr);
  EXPECT_EQ(str("root_node"), "nil");
}

TEST_F(GuiBindTest, PrintedForms)
{
  run("named = GuiNode('root') nameless = GuiVisual() fx = StdGuiFxTextVisual('fx') f = GuiBitmapFont()"
      " d = GuiDistance(3) r = GuiRenderer() e = Event(1) f:setName('mono')");
  lua_getglobal(L, "named");
  // The printed handle is the bound box's handle in uppercase hex, so a handle of 0x1A2 must print
  // as "<GuiNode (1A2) 'root'>".
  uint32_t h = lua_bound_box(L, -1)->handle;
  lua_pop(L, 1);
  char hex[16];
  snprintf(hex, sizeof(hex), "%X", h);
  EXPECT_EQ(str("named"), std::string("<GuiNode (") + hex + ") 'root'>");
  EXPECT_THAT(str("nameless"), ::testing::MatchesRegex("<GuiVisual \\([0-9A-F]+\\) ''>"));
  EXPECT_THAT(str("fx"), ::testing::MatchesRegex("<StdGuiFxTextVisual \\([0-9A-F]+\\) 'fx'>"));
  EXPECT_THAT(str("f"), ::testing::MatchesRegex("<GuiBitmapFont \\([0-9A-F]+\\) 'mono'>"));
  EXPECT_THAT(str("r"), ::testing::MatchesRegex("<GuiRenderer \\([0-9A-F]+\\)>"));
  EXPECT_THAT(str("e"), ::testing::MatchesRegex("<Event \\([0-9A-F]+\\)>"));
  // A live GuiDistance prints as an empty string.
  EXPECT_EQ(str("d"), "");
  EXPECT_EQ(str("'[' .. tostring(d) .. ']'"), "[]");

  // d and r are deleted twice; the counts below show each object destroyed at most once.
  run("d:delete() d:delete() f:delete() e:delete() r:delete() r:delete()");
  EXPECT_EQ(str("d"), "<GuiDistance (NULL)>");
  EXPECT_EQ(str("f"), "<GuiBitmapFont (NULL)>");
  EXPECT_EQ(str("e"), "<Event (NULL)>");
  EXPECT_EQ(str("r"), "<GuiRenderer (NULL)>");
  EXPECT_EQ(bt::destroyed.distances, 1);
  EXPECT_EQ(bt::destroyed.fonts, 1);
  EXPECT_EQ(bt::destroyed.events, 1);
  EXPECT_EQ(bt::destroyed.renderers, 0); // deleting a renderer only lets go of it
}

TEST_F(GuiBindTest, ButtonPushedAsNodePrintsAsNode)
{
  bt::Button button;
  button.nameId = gui_name_map().addNameId("ok");
  // The printed class follows the class the value was pushed as, while the name comes from the
  // object's nameId.
  setGlobal<bt::Node>("n", &button);
  EXPECT_THAT(str("n"), ::testing::MatchesRegex("<GuiNode \\([0-9A-F]+\\) 'ok'>"));
}

// Every value of an object that died reads as empty, however it died.
TEST_F(GuiBindTest, DeadObjectsReadAsEmptyEverywhere)
{
  bt::Node *node = new bt::Node;
  // Three values of one node, one of them pushed as a Hub; a single delete through a empties all
  // three.
  setGlobal("a", node);
  setGlobal("b", node);
  setGlobal<bt::Hub>("hub", node);
  run("a:delete()");
  EXPECT_EQ(bt::destroyed.nodes, 1);
  EXPECT_EQ(str("a"), "<GuiNode (NULL)>");
  EXPECT_EQ(str("b"), "<GuiNode (NULL)>");
  EXPECT_EQ(str("hub"), "<EventHandlerHub (NULL)>");
  // Two empty values of the same class compare equal.
  EXPECT_TRUE(truth("a == b"));
  // A second delete through b and a delete of nil destroy nothing, so the count stays at 1.
  run("b:delete() GuiNode.delete(nil)");
  EXPECT_EQ(bt::destroyed.nodes, 1);
  lua_getglobal(L, "b");
  EXPECT_EQ(lua_get_object<bt::Node>(L, -1), nullptr);
  lua_pop(L, 1);

  // Every use of an empty value, whether a method call, a read or a write, raises the same error,
  // and so does passing nil.
  expectLuaError("b:isVisible()", "no GuiNode object here: it was deleted, or the value is nil");
  expectLuaError("local x = b.hidden", "no GuiNode object here");
  expectLuaError("b.hidden = true", "no GuiNode object here");
  expectLuaError("hub:addHandler()", "no EventHandlerHub object here");
  expectLuaError("GuiNode.isVisible(nil)", "no GuiNode object here");
}

// The handle of a retired slot never names the object that reuses the slot.
TEST_F(GuiBindTest, ReusedSlotsGetANewGeneration)
{
  // Deleting first frees its slot for second, so both handles share the index bits yet differ in
  // the rest, and old stays empty.
  bt::Node *first = new bt::Node;
  setGlobal("old", first);
  uint32_t h1 = first->scriptHandleIfAny();
  delete first;
  bt::Node second;
  setGlobal("new", &second);
  uint32_t h2 = second.scriptHandleIfAny();
  EXPECT_EQ(h1 & SCRIPT_HANDLE_INDEX_MASK, h2 & SCRIPT_HANDLE_INDEX_MASK);
  EXPECT_NE(h1, h2);
  EXPECT_EQ(str("old"), "<GuiNode (NULL)>");
  EXPECT_FALSE(truth("old == new"));
  EXPECT_TRUE(truth("new:isVisible()"));
}

TEST_F(GuiBindTest, CollectorDestroysDistancesOnly)
{
  // The two unnamed distances are collected and d was deleted, three in all; the unreferenced node
  // 'lost' is not destroyed by the collector.
  run("GuiDistance(1) GuiDistance(2) local d = GuiDistance(3) d:delete() n = GuiNode() GuiNode('lost')");
  run("collectgarbage() collectgarbage()");
  EXPECT_EQ(bt::destroyed.distances, 3);
  EXPECT_EQ(bt::destroyed.nodes, 0);
  // Adding two distances gives a distance whose pixels are 2 + 5 = 7.
  run("s = GuiDistance(2) + GuiDistance(5)");
  EXPECT_EQ(num("s.pixels"), 7);
  run("n:delete()");
}
