// Handler lists, hub dispatch, the Lua handler methods and script handlers.
#include <guiLua/ost_eventSys.h>
#include <bindLua/ost_scriptSys.h>
#include <guiLua/ost_guiScript.h>
#include <util/ost_nameMap.h>
#include <math.h>
#include <stdint.h>

// The test compares name pointers instead of raw ids. The map keeps each live name once, so equal
// pointers mean the same class name.
bool EventHandlerNode::isSubOf(int class_id)
{
  return handler_class_id_name(class_id) == handler_class_id_name(CLSID_EventHandlerNode);
}
OST_DEFINE_HANDLER_CLASS(EventHandlerNode)
OST_DEFINE_HANDLER_CLASS(EventHandlerHub)
OST_DEFINE_HANDLER_CLASS(ScriptEventHandler)

void EventHandlerNode::pushToLua(lua_State *L) { push_lua_object(L, this); }

// The event is Lua argument 1. It is dispatched with no sender hub, and the handler's integer
// result is returned to the script as a number.
int EventHandlerNode::luaHandleEvent(lua_State *L)
{
  Event *e = lua_get_object<Event>(L, 1);
  if (!e)
    lua_bound_type_error(L, 1, LuaBinding<Event>::name);
  // A handler may delete the event (or this node): the event stays until the dispatch ends.
  e->beginScriptDispatch();
  int res = handleEvent(e, nullptr);
  e->endScriptDispatch();
  lua_pushnumber(L, res);
  return 1;
}

// Lists run from their last record to their first, so appending at the back makes this record run
// before every record already in the list.
void handler_list_add_first(EventHandlerList &list, EventHandlerNode *obj, EventHandlerMethod m, int gran)
{
  list.push_back({obj, m}, gran);
}

// Inserting at index 0 makes the record run after every record already in the list.
void handler_list_add_last(EventHandlerList &list, EventHandlerNode *obj, EventHandlerMethod m, int gran)
{
  EventHandlerRecord r = {obj, m};
  list.insert(0, 1, &r, gran);
}

// This walks backward, so erasing a record does not skip the one after it. Every record with this
// object and method is removed, duplicates included. A null object removes nothing.
void handler_list_remove(EventHandlerList &list, EventHandlerNode *obj, EventHandlerMethod m)
{
  if (!obj)
    return;
  for (int i = list.size() - 1; i >= 0; i--)
    if (list[i].obj == obj && list[i].method == m)
      list.erase(i);
}

// Records with a null object are skipped. A record is erased only if its object is of the key's
// handler class and accepts the key.
void handler_list_remove_matching(EventHandlerList &list, const HandlerRemovalKey &key)
{
  for (int i = list.size() - 1; i >= 0; i--)
  {
    EventHandlerNode *h = list[i].obj;
    if (h && h->isSubOf(key.classId) && h->matches(key))
      list.erase(i);
  }
}

// Every live hub, so that a dying script handler leaves every list.
struct HubRegistry
{
  // The hubs form an intrusive doubly linked list through nextHub and prevHub, and first is its
  // head. New hubs go in at the head.
  static inline EventHandlerHub *first = nullptr;
  static void add(EventHandlerHub *h)
  {
    h->nextHub = first;
    if (first)
      first->prevHub = h;
    first = h;
  }
  // A hub with no prevHub is taken to be the head, so first moves on to its successor.
  static void remove(EventHandlerHub *h)
  {
    if (h->prevHub)
      h->prevHub->nextHub = h->nextHub;
    else
      first = h->nextHub;
    if (h->nextHub)
      h->nextHub->prevHub = h->prevHub;
  }
  // Erases every record of the object from every live hub, whichever method it was registered
  // with.
  static void removeEverywhere(EventHandlerNode *obj)
  {
    for (EventHandlerHub *h = first; h; h = h->nextHub)
      h->removeHandlerObject(obj);
  }
};

EventHandlerHub::EventHandlerHub() : preList(default_allocator), otherList(default_allocator), eventTable(default_allocator)
{
  HubRegistry::add(this);
}

// Entries are built in place by getEventList, so each list is destroyed by hand. The reference
// that each entry holds on its event id is dropped before the storage is freed.
EventHandlerHub::~EventHandlerHub()
{
  HubRegistry::remove(this);
  for (EventEntry &e : eventTable)
  {
    event_class_ids_release(1, &e.id);
    e.list.~EventHandlerList();
  }
  eventTable.clearAndShrink();
}

void EventHandlerHub::pushToLua(lua_State *L) { push_lua_object(L, this); }

// Runs a list from its last record to its first. The list may change under a handler (a node
// hidden, a handler removed), so the index is clamped to the list as it is now. A handler may
// also destroy the hub (a dialog deleted by its own button): the hub is then left alone and the
// event counts as handled.
template <class GetList>
static int run_handler_list(GetList get_list, Event *e, EventHandlerHub *hub, const ScriptRef<EventHandlerHub> &alive)
{
  EventHandlerList *list = get_list();
  // An empty or missing list gives i = -1, so the loop body never runs.
  for (int i = list ? list->size() - 1 : -1; i >= 0; i--)
  {
    // The record is copied, so the call does not depend on the list slot. The handler may erase
    // that slot or grow the table.
    EventHandlerRecord r = (*list)[i];
    int res = r.invoke(e, hub);
    if (!alive.get())
      return STOP_HANDLING;
    if (res)
      return res;
    // The list is fetched again by index because a handler may add event entries, and the table
    // may then move.
    list = get_list();
    if (!list)
      return 0;
    // For example, at i = 3 a handler erases three records from a list of five. The size is now 2,
    // so i is clamped to 2 and the next record run is index 1.
    if (i > list->size())
      i = list->size();
  }
  return 0;
}

// With no handlers, this goes straight to onEvent. Otherwise the order is preList, then the list
// for this event's name, then otherList, then onEvent. Any nonzero result ends the dispatch at
// that stage.
int EventHandlerHub::handleEvent(Event *e, EventHandlerHub *)
{
  if (!preList.size() && !eventTable.size() && !otherList.size())
    return onEvent(e);
  ScriptRef<EventHandlerHub> alive(this);
  int res = run_handler_list([this] { return &preList; }, e, this, alive);
  if (res)
    return res == STOP_HANDLING_FOR_NODE ? 0 : res;

  const char *name = e->getIdName();
  for (int k = 0; k < eventTable.size(); k++)
    if (event_class_id_name(eventTable[k].id) == name)
    {
      // The getter checks the index against the current table size and yields null if it is out of
      // range. run_handler_list treats null as "handled nothing".
      res = run_handler_list([this, k] { return k < eventTable.size() ? &eventTable[k].list : nullptr; }, e, this, alive);
      if (res)
        return res == STOP_HANDLING_FOR_NODE ? 0 : res;
      break;
    }

  res = run_handler_list([this] { return &otherList; }, e, this, alive);
  if (res)
    return res == STOP_HANDLING_FOR_NODE ? 0 : res;
  return onEvent(e);
}

// This is a linear search by name pointer. It returns null when the hub has no list for this
// event.
EventHandlerList *EventHandlerHub::findEventList(int event_id)
{
  const char *name = event_class_id_name(event_id);
  for (EventEntry &e : eventTable)
    if (event_class_id_name(e.id) == name)
      return &e.list;
  return nullptr;
}

EventHandlerList *EventHandlerHub::getEventList(int event_id)
{
  if (EventHandlerList *l = findEventList(event_id))
    return l;
  // The new entry takes its own reference on the id. Its list is placement-constructed, and the
  // destructor undoes both.
  EventEntry *e = eventTable.push_back_uninit(8);
  event_class_id_copy(e->id, event_id);
  new (&e->list) EventHandlerList(default_allocator);
  return &e->list;
}

// Two reserved ids pick the pre and other lists. Any other id picks the per-event list, which is
// created on demand only when create is set.
EventHandlerList *EventHandlerHub::scriptEventList(int event_id, bool create)
{
  const char *name = event_class_id_name(event_id);
  if (name == event_class_id_name(EVENT_HUB_PRE_LIST))
    return &preList;
  if (name == event_class_id_name(EVENT_HUB_OTHER_LIST))
    return &otherList;
  return create ? getEventList(event_id) : findEventList(event_id);
}

// Lua arguments are (event id or name, function). lua_event_id_arg returns an id holding a
// reference, and both paths release it.
int EventHandlerHub::addScriptHandler(lua_State *L, bool first)
{
  int id = lua_event_id_arg(L, 1);
  if (lua_type(L, 2) != LUA_TFUNCTION)
  {
    event_class_ids_release(1, &id);
    lua_raise_type_error(L, 2, "function");
  }
  // The handler captures argument 2 as its function.
  ScriptEventHandler *h = new ScriptEventHandler(L);
  EventHandlerList *list = scriptEventList(id, true);
  EventHandlerMethod m = &EventHandlerNode::handleEvent;
  if (first)
    handler_list_add_first(*list, h, m, 8);
  else
    handler_list_add_last(*list, h, m, 8);
  // The list entry took its own reference on the id, so the argument's reference is no longer
  // needed.
  event_class_ids_release(1, &id);
  return 0;
}

int EventHandlerHub::luaAddHandler(lua_State *L) { return addScriptHandler(L, true); }
int EventHandlerHub::luaAddHandlerLast(lua_State *L) { return addScriptHandler(L, false); }

// This matches by the function's identity pointer, so only a handler built from the same Lua
// function value is erased. Only list records are removed; the ScriptEventHandler object stays
// registered until script_handlers_release.
int EventHandlerHub::luaRemoveHandler(lua_State *L)
{
  int id = lua_event_id_arg(L, 1);
  HandlerRemovalKey key;
  key.classId = CLSID_ScriptEventHandler;
  key.ptr = lua_topointer(L, 2);
  if (EventHandlerList *list = scriptEventList(id, false))
    handler_list_remove_matching(*list, key);
  event_class_ids_release(1, &id);
  return 0;
}

// This erases every record of the object in every list, whatever its method. Event entries stay in
// the table even when they become empty.
void EventHandlerHub::removeHandlerObject(EventHandlerNode *obj)
{
  for (EventHandlerList *l : {&preList, &otherList})
    for (int i = l->size() - 1; i >= 0; i--)
      if ((*l)[i].obj == obj)
        l->erase(i);
  for (EventEntry &e : eventTable)
    for (int i = e.list.size() - 1; i >= 0; i--)
      if (e.list[i].obj == obj)
        e.list.erase(i);
}

namespace
{
struct ScriptHandlerRegistry
{
  // This holds every live script handler. Its size is script_handler_count, and
  // script_handlers_release deletes the handlers from it.
  Tab<ScriptEventHandler *> handlers{default_allocator};
  // This flag is set only while script_handlers_release runs, so destructors skip unref on states
  // that may be closed.
  bool releasing = false;
};
ScriptHandlerRegistry script_handler_registry;
} // namespace

// Kept against the main thread: a handler added inside a coroutine outlives its thread.
ScriptEventHandler::ScriptEventHandler(lua_State *L) : state(lua_main_state(L))
{
  // The function's pointer is kept as its identity for luaRemoveHandler. The registry ref pops the
  // pushed copy and keeps the function alive.
  identity = lua_topointer(L, 2);
  lua_pushvalue(L, 2);
  fnRef = luaL_ref(L, LUA_REGISTRYINDEX);
  script_handler_registry.handlers.push_back(this, 8);
  register_script_object(state, SCRIPT_HANDLERS, this);
}

ScriptEventHandler::~ScriptEventHandler()
{
  // Removing the handler from every hub means no list keeps a record of a deleted handler.
  retireScriptHandle();
  HubRegistry::removeEverywhere(this);
  Tab<ScriptEventHandler *> &list = script_handler_registry.handlers;
  for (int i = list.size() - 1; i >= 0; i--)
    if (list[i] == this)
      list.erase(i);
  // At process exit the states may be gone already.
  if (!script_handler_registry.releasing)
    luaL_unref(state, LUA_REGISTRYINDEX, fnRef);
}

// Non-numbers give 0, numeric strings are accepted, and NaN gives 0. Values outside the int range
// are clamped. For example, 2.5 gives 2, 3.5 gives 4, and 1e10 gives INT32_MAX.
int lua_handler_result(lua_State *L, int idx)
{
  if (!lua_isnumber(L, idx))
    return 0;
  double r = nearbyint(lua_tonumber(L, idx)); // the default rounding: halves to even
  if (r != r)
    return 0;
  return r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : int(r);
}

int ScriptEventHandler::handleEvent(Event *e, EventHandlerHub *sender)
{
  lua_State *L = state;
  // The main thread may be waiting in a resume, with only its C function's slots to spare.
  if (!L || !lua_checkstack(L, 8))
    return 0;
  // Lua is called as fn(event or nil, sender or nil) with one result. The saved top is restored
  // afterward, whatever the call leaves on the stack.
  int top = lua_gettop(L);
  lua_rawgeti(L, LUA_REGISTRYINDEX, fnRef);
  if (e)
    e->pushToLua(L);
  else
    lua_pushnil(L);
  if (sender)
    sender->pushToLua(L);
  else
    lua_pushnil(L);
  // A screen's handler that fails answers 0; the screen hears of it from the main loop.
  gui_script_call(L, 2, 1);
  int res = lua_handler_result(L, -1);
  lua_settop(L, top);
  return res;
}

// This only empties the list and deletes no handlers.
void script_handlers_init() { script_handler_registry.handlers.clear(); }

void script_handlers_release()
{
  ScriptHandlerRegistry &r = script_handler_registry;
  r.releasing = true;
  // Each destructor erases its handler from this list, so the loop always shrinks the list and
  // ends.
  while (r.handlers.size())
    delete r.handlers.back();
  r.handlers.clearAndShrink();
  r.releasing = false;
}

int script_handler_count() { return script_handler_registry.handlers.size(); }

// This builds a null-terminated method table for Lua.
const LuaMethod<EventHandlerNode> *LuaBinding<EventHandlerNode>::methods()
{
  static const LuaMethod<EventHandlerNode> m[] = {{"handleEvent", &EventHandlerNode::luaHandleEvent}, {nullptr, nullptr}};
  return m;
}

const LuaMethod<EventHandlerHub> *LuaBinding<EventHandlerHub>::methods()
{
  // addHandler and addHandlerFirst are the same method: the new handler runs before the existing
  // ones.
  static const LuaMethod<EventHandlerHub> m[] = {
    {"handleEvent", &EventHandlerHub::luaHandleEvent},
    {"addHandler", &EventHandlerHub::luaAddHandler},
    {"addHandlerFirst", &EventHandlerHub::luaAddHandler},
    {"addHandlerLast", &EventHandlerHub::luaAddHandlerLast},
    {"removeHandler", &EventHandlerHub::luaRemoveHandler},
    {nullptr, nullptr},
  };
  return m;
}

void register_event_lua_classes(lua_State *L)
{
  register_lua_class<PropertiesAccess>(L);
  register_lua_class<Event>(L);
  register_lua_class<PassUpEvent>(L);
  register_lua_class<TimeStepEvent>(L);
  register_lua_class<EventWithText>(L);
  register_lua_class<EventHandlerNode>(L);
  register_lua_class<EventHandlerHub>(L);
  // The handler result codes are exposed as Lua globals so scripts can return them.
  lua_pushnumber(L, CONT_HANDLING);
  lua_setglobal(L, "CONT_HANDLING");
  lua_pushnumber(L, STOP_HANDLING);
  lua_setglobal(L, "STOP_HANDLING");
  lua_pushnumber(L, STOP_HANDLING_FOR_NODE);
  lua_setglobal(L, "STOP_HANDLING_FOR_NODE");
}
