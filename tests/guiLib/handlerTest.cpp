// Script event handlers: results, class identity, matching and the end of their functions.
#include "guiLib/guiLibTestUtil.h"

namespace
{
// One handler return value, with the integer the handler's invoke gives, what the hub's
// handleEvent reports and whether the later handler ran.
struct HandlerResultCase
{
  const char *value;
  int handler;    // what the handler answers
  int hub;        // what the hub reports
  bool continued; // whether the hub's next handler ran
};
} // namespace

// Each case builds a node whose addHandler function returns the value and whose addHandlerLast
// function sets reached. The value handler sits at index 1 and runs first, so reached tells
// whether the hub went on.
TEST_F(GuiLibTest, HandlerResultsDecideTheHub)
{
  guiState();
  // Numbers round to the nearest integer (1.4 gives 1, 1.6 gives 2) and numeric strings convert,
  // while other values and NaN give 0. 1e300 clamps to INT32_MAX, and only a result of 2 changes
  // between handler and hub.
  HandlerResultCase cases[] = {
    {"nil", 0, 0, true},
    {"true", 0, 0, true},
    {"{}", 0, 0, true},
    {"'x'", 0, 0, true},
    {"0", 0, 0, true},
    {"0.5", 0, 0, true},  // halves go to the even neighbour
    {"-0.5", 0, 0, true},
    {"1.4", 1, 1, false},
    {"1.6", 2, 0, false}, // STOP_HANDLING_FOR_NODE: stops this hub, not handled
    {"'1'", 1, 1, false},
    {"' 1.6 '", 2, 0, false},
    {"2.5", 2, 0, false},
    {"3.5", 4, 4, false}, // any other non-zero value stops and is passed on
    {"-1", -1, -1, false},
    {"1e300", INT32_MAX, INT32_MAX, false},
    {"0/0", 0, 0, true},
  };
  for (const HandlerResultCase &c : cases)
  {
    run(std::string("reached = false n = GuiNode() "
                    "n:addHandlerLast(TIMESTEP_EVENT, function(e, hub) reached = true return 0 end) "
                    "n:addHandler(TIMESTEP_EVENT, function(e, hub) seen = e.dt return ") +
        c.value + " end)");
    lua_getglobal(L, "n");
    GuiNode *n = lua_get_object<GuiNode>(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(n, nullptr);
    EventHandlerList *list = n->findEventList(TIMESTEP_EVENT);
    ASSERT_TRUE(list && list->size() == 2);
    TimeStepEvent e(0.25f);
    // Calls the value handler alone, without going through the hub.
    EXPECT_EQ((*list)[1].invoke(&e, n), c.handler) << c.value;
    run("reached = false");
    EXPECT_EQ(n->handleEvent(&e, nullptr), c.hub) << c.value;
    EXPECT_EQ(truth("reached"), c.continued) << c.value;
    // The function reads the event's dt field.
    EXPECT_EQ(num("seen"), 0.25) << c.value;
    run("n:delete()");
  }
}

TEST_F(GuiLibTest, ScriptHandlerIdentityAndRemoval)
{
  guiState();
  run("n = GuiNode() f = function() return 0 end g = function() return 0 end "
      "n:addHandler(TIMESTEP_EVENT, f) n:addHandler(TIMESTEP_EVENT, g) n:addHandler(TIMESTEP_EVENT, f)");
  lua_getglobal(L, "n");
  GuiNode *n = lua_get_object<GuiNode>(L, -1);
  lua_pop(L, 1);
  EventHandlerList *list = n->findEventList(TIMESTEP_EVENT);
  // Adding f twice gives two entries; the list does not merge them.
  ASSERT_EQ(list->size(), 3);
  EventHandlerNode *h = (*list)[0].obj;
  EXPECT_STREQ(h->getClassName(), "ScriptEventHandler");
  int id = h->getClassId();
  EXPECT_STREQ(handler_class_id_name(id), "CLSID_ScriptEventHandler");
  release_event_handler_name(id);
  EXPECT_TRUE(h->isSubOf(CLSID_ScriptEventHandler));
  EXPECT_TRUE(h->isSubOf(CLSID_EventHandlerNode));
  EXPECT_FALSE(h->isSubOf(CLSID_EventHandlerHub));
  EXPECT_FALSE(h->isSubOf(-1));

  // Pushed, it arrives as a plain handler node.
  h->pushToLua(L);
  lua_setglobal(L, "hv");
  EXPECT_EQ(str("string.sub(tostring(hv), 1, 17)"), "<EventHandlerNode");
  EXPECT_EQ(str("type(hv.handleEvent)"), "function");

  // Removal matches the function: both handlers of f go, g stays.
  run("n:removeHandler(TIMESTEP_EVENT, f) n:removeHandler(TIMESTEP_EVENT, function() end)");
  ASSERT_EQ(list->size(), 1);
  lua_getglobal(L, "g");
  // The removal key pairs the script handler class id with the Lua function's pointer; with a null
  // pointer it matches nothing.
  HandlerRemovalKey key = {CLSID_ScriptEventHandler, lua_topointer(L, -1)};
  lua_pop(L, 1);
  EXPECT_TRUE((*list)[0].obj->matches(key));
  key.ptr = nullptr;
  EXPECT_FALSE((*list)[0].obj->matches(key));
}

TEST_F(GuiLibTest, DestroyedHandlerLetsGoOfItsFunction)
{
  guiState();
  run("n = GuiNode() n:addHandler(TIMESTEP_EVENT, function() return 1 end)");
  lua_getglobal(L, "n");
  GuiNode *n = lua_get_object<GuiNode>(L, -1);
  lua_pop(L, 1);
  ScriptEventHandler *h = static_cast<ScriptEventHandler *>((*n->findEventList(TIMESTEP_EVENT))[0].obj);
  // The handler holds its function through a registry reference.
  int ref = h->fnRef;
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  EXPECT_TRUE(lua_isfunction(L, -1));
  lua_pop(L, 1);
  int before = script_handler_count();
  // Deleting the handler lowers the count, takes it off the node's list and frees its registry
  // slot.
  delete h;
  EXPECT_EQ(script_handler_count(), before - 1);
  EXPECT_EQ(n->findEventList(TIMESTEP_EVENT)->size(), 0) << "it left the hub's list";
  lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
  EXPECT_FALSE(lua_isfunction(L, -1)) << "the registry no longer holds the function";
  lua_pop(L, 1);

  // Add and remove cycles do not grow the registry.
  lua_gc(L, LUA_GCCOLLECT, 0);
  int kb = lua_gc(L, LUA_GCCOUNT, 0);
  for (int i = 0; i < 2000; i++)
  {
    run("n:addHandler(TIMESTEP_EVENT, function() return 0 end)");
    EventHandlerNode *x = (*n->findEventList(TIMESTEP_EVENT))[0].obj;
    delete x;
  }
  lua_gc(L, LUA_GCCOLLECT, 0);
  // LUA_GCCOUNT is in kilobytes: after 2000 add and delete cycles the heap may grow by less than
  // 16 KB.
  EXPECT_LT(lua_gc(L, LUA_GCCOUNT, 0), kb + 16);
}
