// Event and handler-class ids, the event classes with their Lua fields and constructors.
#include <guiLua/ost_eventSys.h>
#include <util/ost_nameMap.h>
#include <math.h>
#include <string.h>

static const char no_name[] = "";

static const char *id_name(GlobalNameMap &map, int id)
{
  const char *n = map.getName(id);
  // Unknown ids, -1 included, read as the empty name.
  return n ? n : no_name;
}
// A live id gains a reference (its name finds it: live names are unique); -1 otherwise.
static int id_with_ref(GlobalNameMap &map, int id)
{
  const char *n = map.getName(id);
  return n ? map.getNameId(n) : -1;
}
static void id_release(GlobalNameMap &map, int id)
{
  if (id != -1)
    map.delRef(id);
}
// The range test also rejects NaN, because its comparisons are false. Fractions are truncated:
// with 10 entries, 2.9 gives id 2, and 10 or -0.5 gives -1.
static int id_from_number(GlobalNameMap &map, double v)
{
  if (!(v >= 0 && v < double(map.entryCount())))
    return -1;
  return id_with_ref(map, int(v));
}

const char *event_class_id_name(int id) { return id_name(event_class_name_map(), id); }
void event_class_id_copy(int &dst, int src) { dst = id_with_ref(event_class_name_map(), src); }
// The new reference is taken before the old one is dropped. Assigning an id to itself therefore
// never lets its count reach zero in between.
void event_class_id_assign(int src, int &dst)
{
  int old = dst;
  dst = id_with_ref(event_class_name_map(), src);
  id_release(event_class_name_map(), old);
}
void event_class_ids_release(int count, int *ids)
{
  for (int i = 0; i < count; i++)
    id_release(event_class_name_map(), ids[i]);
}
// This releases every id's reference before emptying the table.
void event_class_id_tab_clear(Tab<int> &ids)
{
  event_class_ids_release(ids.size(), ids.data);
  ids.clearAndShrink();
}
int event_class_id_from_number(double v) { return id_from_number(event_class_name_map(), v); }

const char *handler_class_id_name(int id) { return id_name(event_handler_name_map(), id); }
void handler_class_id_copy(int &dst, int src) { dst = id_with_ref(event_handler_name_map(), src); }
void handler_class_id_assign(int src, int &dst)
{
  int old = dst;
  dst = id_with_ref(event_handler_name_map(), src);
  id_release(event_handler_name_map(), old);
}
void handler_class_ids_release(int count, int *ids)
{
  for (int i = 0; i < count; i++)
    id_release(event_handler_name_map(), ids[i]);
}
void handler_class_id_tab_clear(Tab<int> &ids)
{
  handler_class_ids_release(ids.size(), ids.data);
  ids.clearAndShrink();
}
int handler_class_id_from_number(double v) { return id_from_number(event_handler_name_map(), v); }

// Every returned id other than -1 holds a reference the caller must release. Types other than
// number or string give -1.
int lua_event_id_arg(lua_State *L, int idx)
{
  switch (lua_type(L, idx))
  {
    case LUA_TNUMBER: return event_class_id_from_number(lua_tonumber(L, idx));
    case LUA_TSTRING:
    {
      // One reference whether the name is new or not.
      GlobalNameMap &map = event_class_name_map();
      const char *name = lua_tostring(L, idx);
      int id = map.getNameId(name);
      return id >= 0 ? id : map.addNameId(name);
    }
    default: return -1;
  }
}

Event::Event(EventHandlerNode *sender, bool pass_up, int event_id) : passUp(pass_up), from(sender) { setId(event_id); }

Event::Event(const Event &e) : ScriptBound(e), passUp(e.passUp), from(e.from) { setId(e.id); }

// A positive id_arg takes the id from that Lua argument. Otherwise fixed_id is used. The sender
// and pass-up arguments are optional, and pass-up is read only when that argument is present.
Event::Event(lua_State *L, int id_arg, int sender_arg, int pass_up_arg, bool pass_up_default, int fixed_id) :
  passUp(pass_up_default)
{
  if (id_arg > 0)
  {
    // The id from lua_event_id_arg already carries a reference, so it is stored directly with its
    // cached name.
    id = lua_event_id_arg(L, id_arg);
    idName = event_class_id_name(id);
  }
  else
    setId(fixed_id);
  if (!lua_isnoneornil(L, sender_arg))
    from = lua_get_object<EventHandlerNode>(L, sender_arg);
  if (pass_up_arg > 0 && lua_gettop(L) >= pass_up_arg)
    passUp = lua_toboolean(L, pass_up_arg);
  // Events made by a script are its objects until it closes (or deletes them).
  scriptMade = true;
  register_script_object(lua_main_state(L), SCRIPT_HANDLERS, this);
}

// The Lua arguments are (id, sender, passUp), and passUp defaults to false.
Event::Event(lua_State *L) : Event(L, 1, 2, 3, false, -1) {}

EventHandlerNode *Event::getFrom() const { return from.get(); }
void Event::setFrom(EventHandlerNode *n) { from = n; }

// This drops the reference on the event id.
Event::~Event() { event_class_ids_release(1, &id); }

// Events not made by a script, or still being dispatched, only lose their script handle. A
// script-made event is marked and freed by the last endScriptDispatch. For example, at depth 2 a
// delete waits, the first end leaves depth 1, and the second end frees it.
void Event::deleteFromScript()
{
  if (!scriptMade || dispatchDepth > 0)
  {
    retireScriptHandle();
    deleteWhenDispatched = deleteWhenDispatched || scriptMade;
    return;
  }
  delete this;
}

void Event::releaseFromScript() { deleteFromScript(); }

void Event::endScriptDispatch()
{
  if (--dispatchDepth == 0 && deleteWhenDispatched)
    delete this;
}

void Event::pushToLua(lua_State *L) { push_lua_object(L, this); }

// The first-character test rejects most keys before strcmp. A null key never matches.
static bool key_is(const char *key, const char *name) { return key && key[0] == name[0] && strcmp(key, name) == 0; }

// Returning false means the key is not one of this class's fields. Non-string keys always give
// false.
bool Event::luaGet(lua_State *L)
{
  const char *key = lua_type(L, 1) == LUA_TSTRING ? lua_tostring(L, 1) : nullptr;
  if (key_is(key, "classId"))
    lua_pushnumber(L, id);
  else if (key_is(key, "className"))
    lua_pushstring(L, event_class_id_name(id));
  else if (key_is(key, "from"))
  {
    if (EventHandlerNode *f = getFrom())
      f->pushToLua(L);
    else
      lua_pushnil(L);
  }
  else
    return false;
  return true;
}

// Base event fields cannot be written from scripts.
bool Event::luaSet(lua_State *) { return false; }

// The Lua arguments are (id, sender, passUp), and passUp defaults to true.
PassUpEvent::PassUpEvent(lua_State *L) : Event(L, 1, 2, 3, true, -1) {}
void PassUpEvent::pushToLua(lua_State *L) { push_lua_object(L, this); }

TimeStepEvent::TimeStepEvent(float step, EventHandlerNode *sender) : Event(sender, false, TIMESTEP_EVENT), dt(step) {}
// The Lua arguments are (dt, sender). The id is always TIMESTEP_EVENT and no pass-up argument is
// read.
TimeStepEvent::TimeStepEvent(lua_State *L) : Event(L, 0, 2, 0, false, TIMESTEP_EVENT), dt(lua_arg_float(L, 1)) {}
void TimeStepEvent::pushToLua(lua_State *L) { push_lua_object(L, this); }

bool TimeStepEvent::luaGet(lua_State *L)
{
  if (lua_type(L, 1) == LUA_TSTRING && key_is(lua_tostring(L, 1), "dt"))
  {
    lua_push_float(L, dt);
    return true;
  }
  return Event::luaGet(L);
}

bool TimeStepEvent::luaSet(lua_State *L)
{
  if (lua_type(L, 1) != LUA_TSTRING || !key_is(lua_tostring(L, 1), "dt"))
    return Event::luaSet(L);
  dt = lua_arg_float(L, 2); // numbers and numeric texts; anything else is 0
  return true;
}

EventWithText::EventWithText(int event_id, const char *t, EventHandlerNode *sender, bool pass_up) :
  Event(sender, pass_up, event_id), text(t ? t : "")
{}

// The Lua arguments are (id, text, sender, passUp), and passUp defaults to true. A missing text
// becomes the empty string.
EventWithText::EventWithText(lua_State *L) : Event(L, 1, 3, 4, true, -1)
{
  const char *t = lua_arg_text(L, 2);
  text = t ? t : "";
}
void EventWithText::pushToLua(lua_State *L) { push_lua_object(L, this); }

bool EventWithText::luaGet(lua_State *L)
{
  if (lua_type(L, 1) == LUA_TSTRING && key_is(lua_tostring(L, 1), "text"))
  {
    lua_pushstring(L, text.str() ? text.str() : "");
    return true;
  }
  return Event::luaGet(L);
}

bool EventWithText::luaSet(lua_State *L)
{
  if (lua_type(L, 1) != LUA_TSTRING || !key_is(lua_tostring(L, 1), "text"))
    return Event::luaSet(L);
  const char *t = lua_arg_text(L, 2);
  text = t ? t : "";
  return true;
}
