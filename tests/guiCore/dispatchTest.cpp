#include "guiCoreTestUtil.h"

using gct::calls;
using gct::RecordingHandler;

namespace
{
class DispatchHub final : public EventHandlerHub
{
public:
  int onResult = 7;
  int onEvent(Event *) override
  {
    calls.push_back("onEvent");
    return onResult;
  }
};

std::string joined_calls()
{
  std::string s;
  for (const std::string &c : calls)
    s += (s.empty() ? "" : " ") + c;
  return s;
}
} // namespace

// The lists run pre, per-event, other, then onEvent; a 2 stops the hub with 0, another non-zero
// result is the hub's answer.
TEST_F(GuiCoreTest, DispatchOrderAndResults)
{
  struct Case
  {
    int pre, evt, other;
    int result;
    const char *calls;
  } cases[] = {
    {0, 0, 0, 7, "pre:GUI_HIDE_EVENT evt:GUI_HIDE_EVENT other:GUI_HIDE_EVENT onEvent"},
    {2, 0, 0, 0, "pre:GUI_HIDE_EVENT"},
    {1, 0, 0, 1, "pre:GUI_HIDE_EVENT"},
    {-4, 0, 0, -4, "pre:GUI_HIDE_EVENT"},
    {0, 2, 0, 0, "pre:GUI_HIDE_EVENT evt:GUI_HIDE_EVENT"},
    {0, 3, 0, 3, "pre:GUI_HIDE_EVENT evt:GUI_HIDE_EVENT"},
    {0, 0, 2, 0, "pre:GUI_HIDE_EVENT evt:GUI_HIDE_EVENT other:GUI_HIDE_EVENT"},
    {0, 0, 1, 1, "pre:GUI_HIDE_EVENT evt:GUI_HIDE_EVENT other:GUI_HIDE_EVENT"},
  };
  for (const Case &c : cases)
  {
    DispatchHub hub;
    RecordingHandler pre("pre", c.pre), evt("evt", c.evt), other("other", c.other), late("late", 0);
    EventHandlerMethod m = &EventHandlerNode::handleEvent;
    handler_list_add_first(hub.preList, &pre, m);
    handler_list_add_first(*hub.getEventList(GUI_HIDE_EVENT), &evt, m);
    handler_list_add_first(hub.otherList, &other, m);
    // A second entry of the same name is never consulted.
    EventHandlerHub::EventEntry *dup = hub.eventTable.push_back_uninit(8);
    event_class_id_copy(dup->id, GUI_HIDE_EVENT);
    new (&dup->list) EventHandlerList(default_allocator);
    handler_list_add_first(dup->list, &late, m);
    handler_list_add_first(*hub.getEventList(GUI_UNHIDE_EVENT), &late, m);

    calls.clear();
    Event e(nullptr, false, GUI_HIDE_EVENT);
    EXPECT_EQ(hub.handleEvent(&e, nullptr), c.result) << c.calls;
    EXPECT_EQ(joined_calls(), c.calls);
  }
}

TEST_F(GuiCoreTest, HandlerListsAddRemoveAndMatch)
{
  RecordingHandler a("a", 0), b("b", 0);
  EventHandlerList list;
  EventHandlerMethod m = &EventHandlerNode::handleEvent;
  handler_list_add_first(list, &a, m);
  handler_list_add_first(list, &b, m);
  handler_list_add_last(list, &b, m);
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].obj, &b); // runs last
  EXPECT_EQ(list[2].obj, &b); // runs first
  handler_list_remove(list, nullptr, m);
  EXPECT_EQ(list.size(), 3);
  handler_list_remove(list, &b, m);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].obj, &a);
  EventHandlerRecord none = {nullptr, m};
  EXPECT_EQ(none.invoke(nullptr, nullptr), 0);
}

// Script handlers: the later "addHandler" runs first, the later "addHandlerLast" last; removal
// takes every record of the function from the list the id names.
TEST_F(GuiCoreTest, LuaHandlersOrderAndRemoval)
{
  DispatchHub hub;
  hub.onResult = 0;
  setGlobal("hub", static_cast<EventHandlerHub *>(&hub));
  run("log = '' "
      "function f1(e, h) log = log .. '1' return 0 end "
      "function f2(e, h) log = log .. '2' return 0 end "
      "function f3(e, h) log = log .. '3' return 0 end "
      "function f4(e, h) log = log .. '4' return 0 end "
      "hub:addHandler('GUI_HIDE_EVENT', f1) hub:addHandler('GUI_HIDE_EVENT', f2) "
      "hub:addHandlerLast('GUI_HIDE_EVENT', f3) hub:addHandlerLast('GUI_HIDE_EVENT', f4) "
      "hub:addHandlerFirst(" + std::to_string(GUI_HIDE_EVENT) + ", f1) "
      "function send() log = '' return hub:handleEvent(Event('GUI_HIDE_EVENT')) end");
  run("send()");
  EXPECT_EQ(str("log"), "12134");
  run("hub:removeHandler('GUI_HIDE_EVENT', f1) send()");
  EXPECT_EQ(str("log"), "234");
  run("hub:removeHandler('GUI_UNHIDE_EVENT', f2) hub:removeHandler('NO_SUCH_LIST', f2) send()");
  EXPECT_EQ(str("log"), "234");
  EXPECT_EQ(event_class_name_map().getNameId("NO_SUCH_LIST"), -1); // the name lived for the call only

  // The pre list: a 2 there hides everything else, and the hub answers 0.
  run("hub:addHandler('EVENT_HUB_PRE_LIST', function(e, h) log = log .. 'p' .. e.className return pre end) "
      "hub:addHandler('EVENT_HUB_OTHER_LIST', function(e, h) log = log .. 'o' return 0 end)");
  run("pre = 2 r = send()");
  EXPECT_EQ(str("log"), "pGUI_HIDE_EVENT");
  EXPECT_EQ(num("r"), 0);
  calls.clear();
  run("pre = 0 r = send()");
  EXPECT_EQ(str("log"), "pGUI_HIDE_EVENT234o");
  EXPECT_EQ(calls, std::vector<std::string>{"onEvent"});
  run("pre = 5 r = send()");
  EXPECT_EQ(num("r"), 5);
  // The handler gets the hub it runs in.
  run("pre = 0 hub:addHandler('GUI_UNHIDE_EVENT', function(e, h) seen = h end) hub:handleEvent(Event('GUI_UNHIDE_EVENT'))");
  EXPECT_TRUE(truth("seen == hub"));
}

// Closing a state takes its handlers out of every hub and destroys them; the handlers of
// another state stay.
TEST_F(GuiCoreTest, ClosingAStateDropsItsHandlersFromEveryHub)
{
  DispatchHub hub1, hub2;
  int base = script_handler_count();
  lua_State *other = lua_script_init();
  registerClasses(other);
  for (lua_State *S : {L, other})
  {
    push_lua_object(S, static_cast<EventHandlerHub *>(&hub1));
    lua_setglobal(S, "hub1");
    push_lua_object(S, static_cast<EventHandlerHub *>(&hub2));
    lua_setglobal(S, "hub2");
  }
  run("hub1:addHandler('GUI_HIDE_EVENT', function() return 0 end) "
      "hub2:addHandler('EVENT_HUB_PRE_LIST', function() return 0 end) "
      "hub2:addHandlerLast('EVENT_HUB_OTHER_LIST', function() return 0 end)");
  luaL_dostring(other, "hub1:addHandler('GUI_HIDE_EVENT', function() ran = true return 0 end)");
  EXPECT_EQ(script_handler_count(), base + 4);
  EXPECT_EQ(hub1.findEventList(GUI_HIDE_EVENT)->size(), 2);

  release_script_state_objects(L);
  lua_close(L);
  L = nullptr;
  EXPECT_EQ(script_handler_count(), base + 1);
  EXPECT_EQ(hub1.findEventList(GUI_HIDE_EVENT)->size(), 1);
  EXPECT_EQ(hub2.preList.size(), 0);
  EXPECT_EQ(hub2.otherList.size(), 0);
  Event e(nullptr, false, GUI_HIDE_EVENT);
  hub1.handleEvent(&e, nullptr);
  lua_getglobal(other, "ran");
  EXPECT_TRUE(lua_toboolean(other, -1));
  lua_pop(other, 1);

  release_script_state_objects(other);
  lua_close(other);
  EXPECT_EQ(script_handler_count(), base);
  EXPECT_EQ(hub1.findEventList(GUI_HIDE_EVENT)->size(), 0);
}

// A handler that removes records while the list runs: the run goes on over what is left.
TEST_F(GuiCoreTest, HandlersMayChangeTheListTheyRunIn)
{
  DispatchHub hub;
  hub.onResult = 0;
  setGlobal("hub", static_cast<EventHandlerHub *>(&hub));
  run("log = '' function a() log = log .. 'a' hub:removeHandler('GUI_HIDE_EVENT', a) hub:removeHandler('GUI_HIDE_EVENT', b) return 0 end "
      "function b() log = log .. 'b' return 0 end "
      "function c() log = log .. 'c' hub:addHandler('GUI_HIDE_EVENT', b) return 0 end "
      "hub:addHandler('GUI_HIDE_EVENT', c) hub:addHandler('GUI_HIDE_EVENT', b) hub:addHandler('GUI_HIDE_EVENT', a) "
      "hub:handleEvent(Event('GUI_HIDE_EVENT'))");
  EXPECT_EQ(str("log"), "ac");
  expectLuaError("hub:addHandler('GUI_HIDE_EVENT', 5)", "function expected, got number");
  expectLuaError("hub:handleEvent(nil)", "Event expected, got nil");
}

// What a coroutine hands the GUI is kept against the state's main thread: the handler runs
// once the coroutine is collected, and the objects it made go when the state is released.
TEST_F(GuiCoreTest, ACoroutinesHandlersAndObjectsBelongToItsState)
{
  DispatchHub hub;
  hub.onResult = 0;
  setGlobal("hub", static_cast<EventHandlerHub *>(&hub));
  int base = script_handler_count();
  run("n = 0\n"
      "local co = coroutine.create(function()\n"
      "  hub:addHandler('GUI_HIDE_EVENT', function() n = n + 1 return 0 end)\n"
      "  made = GuiNode()\n"
      "  coroutine.yield()\n"
      "end)\n"
      "coroutine.resume(co)\n"
      "co = nil collectgarbage()");
  ASSERT_EQ(script_handler_count(), base + 1);
  auto *h = static_cast<ScriptEventHandler *>(hub.findEventList(GUI_HIDE_EVENT)->back().obj);
  EXPECT_EQ(h->state, L);
  ASSERT_NE(find_script_state_record(L), nullptr);
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_NODES].size(), 1);
  EXPECT_EQ(script_state_record_count(), 1) << "no record of the coroutine's thread";

  Event e(nullptr, false, GUI_HIDE_EVENT);
  hub.handleEvent(&e, nullptr);
  EXPECT_EQ(num("n"), 1);
  // A handler run while a coroutine runs goes on the main thread, which waits in the resume.
  run("coroutine.wrap(function() for i = 1, 3 do hub:handleEvent(Event('GUI_HIDE_EVENT')) end end)()");
  EXPECT_EQ(num("n"), 4);

  release_script_state_objects(L);
  EXPECT_EQ(script_handler_count(), base);
  EXPECT_EQ(hub.findEventList(GUI_HIDE_EVENT)->size(), 0);
  EXPECT_EQ(script_state_record_count(), 0);
}

// A script's Event deleted by a handler while it is dispatched reaches the hub's onEvent
// alive and goes when the dispatch ends; scripts see it deleted at once.
TEST_F(GuiCoreTest, AnEventDeletedInItsHandlerLivesUntilTheDispatchEnds)
{
  struct ReadingHub final : EventHandlerHub
  {
    int onEvent(Event *e) override
    {
      calls.push_back(std::string("onEvent:") + e->getIdName());
      return 0;
    }
  } hub;
  setGlobal("hub", static_cast<EventHandlerHub *>(&hub));
  run("ev = Event('GUI_HIDE_EVENT')\n"
      "hub:addHandler('GUI_HIDE_EVENT', function(e) alive_in = tostring(e) ev:delete() e:delete() return 0 end)\n"
      "hub:handleEvent(ev)\n"
      "after = tostring(ev)");
  EXPECT_EQ(calls, std::vector<std::string>{"onEvent:GUI_HIDE_EVENT"});
  EXPECT_EQ(str("alive_in").find("(NULL)"), std::string::npos);
  EXPECT_NE(str("after").find("(NULL)"), std::string::npos);
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_HANDLERS].size(), 1) << "only the handler is left";

  // Dispatched again from inside its own dispatch, it goes when the outer one ends.
  run("ev = Event('GUI_UNHIDE_EVENT') depth = 0\n"
      "hub:addHandler('GUI_UNHIDE_EVENT', function(e) depth = depth + 1\n"
      "  if depth == 1 then hub:handleEvent(e) ev:delete() end return 0 end)\n"
      "hub:handleEvent(ev)");
  EXPECT_EQ(num("depth"), 2);
  EXPECT_EQ(find_script_state_record(L)->lists[SCRIPT_HANDLERS].size(), 2);
}
