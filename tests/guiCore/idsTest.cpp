/*
 * Checks the counted ids of event class names and the Lua event constructors. Copying, assigning
 * and clearing ids move references on the global name map; released ids read as dead. Script
 * constructors are checked for the id, sender and field values they produce, and for their pass-up
 * flag. Class ids are walked along the base chain, and RTTI_cast is checked down to its fatal
 * report.
 */
#include "guiCoreTestUtil.h"

using ::testing::ExitedWithCode;

// Counted handles: every stored id holds one reference; a dead id reads as "" and equals only
// other dead ids.
TEST_F(GuiCoreTest, IdHandlesCountReferencesAndDeadIdsShareTheEmptyName)
{
  GlobalNameMap &map = event_class_name_map();
  int live = map.addNameId("IDS_TEST_LIVE");
  int before = map.getRefCount(live);

  int copy = -1;
  event_class_id_copy(copy, live);
  EXPECT_EQ(copy, live);
  EXPECT_EQ(map.getRefCount(live), before + 1);
  int other = map.addNameId("IDS_TEST_OTHER");
  // After this call copy holds other's id: live falls back to its starting count, and other goes
  // from the one reference of addNameId to 2.
  event_class_id_assign(other, copy); // references the new one, releases the old
  EXPECT_EQ(map.getRefCount(live), before);
  EXPECT_EQ(map.getRefCount(other), 2);
  Tab<int> ids;
  ids.push_back(-1);
  int extra = -1;
  event_class_id_copy(extra, other);
  ids.push_back(extra);
  // Clearing the table skips the -1 entry and releases the reference that extra took, so other
  // stays at 2.
  event_class_id_tab_clear(ids);
  EXPECT_EQ(ids.size(), 0);
  EXPECT_EQ(map.getRefCount(other), 2);
  // The last two references go here, so other's count is 0 and its id is dead from now on.
  event_class_ids_release(1, &copy);
  event_class_ids_release(1, &other);
  EXPECT_EQ(map.getRefCount(other), 0);

  int dead = other;
  EXPECT_STREQ(event_class_id_name(dead), "");
  EXPECT_TRUE(event_class_ids_equal(dead, -1));
  // A dead id equals -1, an id far out of range and any other dead id, but never a live one.
  EXPECT_TRUE(event_class_ids_equal(dead, 100000));
  EXPECT_FALSE(event_class_ids_equal(dead, live));
  EXPECT_TRUE(event_class_ids_equal(live, live));
  int none = 5;
  // Copying a dead id writes -1 and does not keep the old 5.
  event_class_id_copy(none, dead);
  EXPECT_EQ(none, -1);

  struct
  {
    double v;
    int want;
  } numbers[] = {{double(live), live}, {double(dead), -1}, {-1, -1}, {1e9, -1}, {double(live) + 0.5, live}};
  for (auto &c : numbers)
  {
    int id = event_class_id_from_number(c.v);
    EXPECT_EQ(id, c.want) << c.v;
    event_class_ids_release(1, &id);
  }
  EXPECT_EQ(map.getRefCount(live), before);
  // Drops the reference that addNameId took at the start.
  map.delRef(live);
}

TEST_F(GuiCoreTest, LuaEventsReadTheirIdsAndFields)
{
  EventHandlerHub hub;
  setGlobal("hub", &hub);
  // No name has the id 99999, so the event reads as dead: an empty name, id -1 and no sender.
  run("dead = Event(99999)");
  EXPECT_EQ(str("dead.className"), "");
  EXPECT_EQ(num("dead.classId"), -1);
  EXPECT_EQ(str("dead.from"), "nil");

  // A new name enters the event map; a second event of the name shares its id.
  ASSERT_EQ(event_class_name_map().getNameId("LUA_FRESH_EVENT"), -1);
  run("a = Event('LUA_FRESH_EVENT') b = Event('LUA_FRESH_EVENT', hub)");
  int id = event_class_name_map().getNameId("LUA_FRESH_EVENT");
  ASSERT_GE(id, 0);
  EXPECT_EQ(num("a.classId"), id);
  EXPECT_EQ(num("b.classId"), id);
  EXPECT_EQ(str("a.className"), "LUA_FRESH_EVENT");
  EXPECT_TRUE(truth("b.from == hub"));
  EXPECT_EQ(num("Event(" + std::to_string(GUI_HIDE_EVENT) + ").classId"), GUI_HIDE_EVENT);
  // Releases one reference on the name the script added, so the map's count for it stays in step.
  event_class_name_map().delRef(id);

  // A numeric string converts to the time step; 'x' does not convert, so dt reads 0.
  run("t = TimeStepEvent('0.25', hub) t2 = TimeStepEvent(0.5) t2.dt = 'x'");
  EXPECT_EQ(str("t.className"), "TIMESTEP_EVENT");
  EXPECT_EQ(num("t.dt"), 0.25);
  EXPECT_EQ(num("t2.dt"), 0);
  run("t2.dt = '1.5'");
  EXPECT_EQ(num("t2.dt"), 1.5);

  // A number given as text reads back in its string form, and nil as text reads as the empty
  // string.
  run("w = EventWithText('GUI_HIDE_EVENT', 12) w2 = EventWithText('GUI_HIDE_EVENT', 'hi') w2.text = nil");
  EXPECT_EQ(str("w.text"), "12");
  EXPECT_EQ(str("w2.text"), "");
  run("w2.text = 2.5");
  EXPECT_EQ(str("w2.text"), "2.5");
}

// The pass-up flag: constructor table of the four event classes.
TEST_F(GuiCoreTest, PassUpFlagOfLuaConstructors)
{
  EventHandlerHub hub;
  setGlobal("hub", &hub);
  struct
  {
    const char *code;
    bool passUp;
  } cases[] = {
    {"Event('GUI_HIDE_EVENT')", false},
    {"Event('GUI_HIDE_EVENT', hub, 1)", true},
    {"Event('GUI_HIDE_EVENT', hub, nil)", false},
    {"PassUpEvent('GUI_HIDE_EVENT', hub)", true},
    {"PassUpEvent('GUI_HIDE_EVENT', hub, false)", false},
    {"PassUpEvent('GUI_HIDE_EVENT', hub, true)", true},
    {"TimeStepEvent(1, hub)", false},
    {"EventWithText('GUI_HIDE_EVENT', 'x', hub)", true},
    {"EventWithText('GUI_HIDE_EVENT', 'x', hub, false)", false},
  };
  for (auto &c : cases)
  {
    run(std::string("e = ") + c.code);
    lua_getglobal(L, "e");
    Event *e = lua_get_object<Event>(L, -1);
    lua_pop(L, 1);
    ASSERT_NE(e, nullptr) << c.code;
    EXPECT_EQ(e->passUp, c.passUp) << c.code;
    // Each constructor call that names hub must report hub as its sender, and the others report
    // none.
    EXPECT_EQ(e->getFrom() == &hub, strstr(c.code, "hub") != nullptr) << c.code;
  }
}

TEST_F(GuiCoreTest, SenderDiesBeforeItsEvent)
{
  GuiNode *n = new GuiNode;
  Event e(n, false, GUI_HIDE_EVENT);
  EXPECT_EQ(e.getFrom(), n);
  delete n;
  // Deleting the sender clears the event's reference to it, so getFrom then returns null.
  EXPECT_EQ(e.getFrom(), nullptr);
}

TEST_F(GuiCoreTest, ClassTestsWalkTheBaseChain)
{
  GuiNode node;
  EventHandlerHub hub;
  struct
  {
    EventHandlerNode *h;
    int id;
    bool want;
  } cases[] = {
    {&node, CLSID_GuiNode, true},
    {&node, CLSID_EventHandlerHub, true},
    {&node, CLSID_EventHandlerNode, true},
    {&node, CLSID_GuiVisual, false},
    {&node, -1, false},
    {&hub, CLSID_GuiNode, false},
    {&hub, CLSID_EventHandlerNode, true},
  };
  // isSubOf is true for the class itself and for each of its bases, and false for an unrelated
  // class or for -1.
  for (auto &c : cases)
    EXPECT_EQ(c.h->isSubOf(c.id), c.want) << c.h->getClassName() << " " << handler_class_id_name(c.id);
  int id = node.getClassId();
  EXPECT_STREQ(handler_class_id_name(id), "CLSID_GuiNode");
  // getClassId hands out a counted id, so it is released once its name has been read.
  handler_class_ids_release(1, &id);
  EXPECT_STREQ(node.getClassName(), "GuiNode");
  EXPECT_EQ(RTTI_cast<EventHandlerHub>(&node), &node);
  EXPECT_STREQ(classNameStr<GuiNode>().str(), "GuiNode");
  EXPECT_STREQ(classNameStr<TimeStepEvent>().str(), "TimeStepEvent");
  // Casting a hub to GuiNode, which is not among its bases, is fatal. It runs in a child process
  // that must exit with code 1 and print the cast error.
  EXPECT_EXIT(
    {
      install_child_hooks();
      RTTI_cast<GuiNode>(&hub);
      _exit(0);
    },
    ExitedWithCode(1), lua_fatal_is("RTTI_cast - cannot convert from EventHandlerHub to GuiNode"));
}
