#pragma once
#include <guiLua/ost_guiIds.h>
#include <guiLua/ost_luaBind.h>
#include <guiLua/ost_scriptObject.h>
#include <debug/ost_fatal.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>

// GUI events, event handlers and handler hubs.
//
// Event ids (EventClassGlobalNameMap) and handler class ids (EventHandlerClassGlobalNameMap) are
// counted handles: whoever stores one holds one reference. An id stands for its name: a dead or
// out-of-range id for the empty name, so it equals every other dead id and nothing live. Names
// are compared by the map's string pointer (each live name is stored once).
// Main thread only.

class EventHandlerNode;
class EventHandlerHub;

// The name of an event id, "" for none (the same "" for every dead id).
const char *event_class_id_name(int id);
// dst (holding nothing) takes src with a reference (-1 for a dead id).
void event_class_id_copy(int &dst, int src);
// dst takes src with a reference, then its old id is released.
void event_class_id_assign(int src, int &dst);
void event_class_ids_release(int count, int *ids);
void event_class_id_tab_clear(Tab<int> &ids);
// The id with a reference when it is live and inside the map, else -1.
int event_class_id_from_number(double v);
inline bool event_class_ids_equal(int a, int b) { return event_class_id_name(a) == event_class_id_name(b); }

const char *handler_class_id_name(int id);
void handler_class_id_copy(int &dst, int src);
void handler_class_id_assign(int src, int &dst);
void handler_class_ids_release(int count, int *ids);
void handler_class_id_tab_clear(Tab<int> &ids);
int handler_class_id_from_number(double v);

// The event id of a Lua argument, with a reference: a number names a live id (else -1), a string
// is added to the event map, any other value gives -1.
int lua_event_id_arg(lua_State *L, int idx);

// Handler results.
enum
{
  CONT_HANDLING = 0,
  STOP_HANDLING = 1,
  STOP_HANDLING_FOR_NODE = 2,
};

// A GUI message. Scripts read "classId", "className" and "from" of every event.
class Event : public ScriptBound
{
public:
  Event(EventHandlerNode *sender, bool pass_up, int event_id);
  // Arguments from Lua: 1 id (number or name), 2 sender, 3 pass-up flag.
  explicit Event(lua_State *L);
  Event(const Event &e);
  ~Event() override;
  Event &operator=(const Event &) = delete;

  // The sender, null once it died.
  EventHandlerNode *getFrom() const;
  void setFrom(EventHandlerNode *n);
  int getId() const { return id; }
  // The id's name (stable while the event holds its id): compare it with other names by pointer.
  const char *getIdName() const { return idName; }
  // Takes the new id with a reference, then releases the old one.
  void setId(int new_id)
  {
    event_class_id_assign(new_id, id);
    idName = event_class_id_name(id);
  }

  virtual void pushToLua(lua_State *L);
  // The field named by Lua argument 1: pushes it and answers true; false for another name.
  virtual bool luaGet(lua_State *L);
  // Stores Lua argument 2 in the field named by argument 1; false for another name.
  virtual bool luaSet(lua_State *L);

  // Keyboard and mouse input: the input event itself; null for other events.
  virtual const class StdPcInputEvent *asPcInput() const { return nullptr; }
  // A time step: the event itself; null for other events.
  virtual const class TimeStepEvent *asTimeStep() const { return nullptr; }

  // A script's "delete". An event that a script made goes at once, or, while a script's
  // handleEvent dispatches it, when that dispatch ends (scripts see it deleted from now on).
  // An event the engine made is the engine's: the script only lets go of it.
  void deleteFromScript();
  void releaseFromScript() override;
  // Brackets a dispatch that a script started; the end destroys an event deleted meanwhile.
  void beginScriptDispatch() { dispatchDepth++; }
  void endScriptDispatch();

  bool passUp;

  OST_OBJECT_MEMORY

protected:
  Event(lua_State *L, int id_arg, int sender_arg, int pass_up_arg, bool pass_up_default, int fixed_id);
  ScriptRef<EventHandlerNode> from;
  int id = -1;
  const char *idName = "";

private:
  int dispatchDepth = 0;
  bool scriptMade = false;
  bool deleteWhenDispatched = false;
};

class PassUpEvent : public Event
{
public:
  PassUpEvent(EventHandlerNode *sender, int event_id) : Event(sender, true, event_id) {}
  explicit PassUpEvent(lua_State *L);
  void pushToLua(lua_State *L) override;
};

class TimeStepEvent : public Event
{
public:
  TimeStepEvent(float step, EventHandlerNode *sender = nullptr);
  // 1 dt, 2 sender.
  explicit TimeStepEvent(lua_State *L);
  void pushToLua(lua_State *L) override;
  bool luaGet(lua_State *L) override;
  bool luaSet(lua_State *L) override;
  const TimeStepEvent *asTimeStep() const override { return this; }
  float dt = 0.f;
};

class EventWithText : public Event
{
public:
  EventWithText(int event_id, const char *text, EventHandlerNode *sender = nullptr, bool pass_up = true);
  // 1 id, 2 text, 3 sender, 4 pass-up flag.
  explicit EventWithText(lua_State *L);
  void pushToLua(lua_State *L) override;
  bool luaGet(lua_State *L) override;
  bool luaSet(lua_State *L) override;
  String text;
};

// Class identity of handler classes: the class id of "CLSID_" + name, the name, the sub-class test.
#define OST_DECLARE_HANDLER_CLASS(Class, Base)                                                        \
  static int &classIdGlobal() { return CLSID_##Class; }                                              \
  static constexpr const char *className() { return #Class; }                                        \
  int getClassId() override;                                                                          \
  const char *getClassName() override { return #Class; }                                             \
  bool isSubOf(int class_id) override                                                                 \
  {                                                                                                   \
    return handler_class_id_name(class_id) == handler_class_id_name(CLSID_##Class) || Base::isSubOf(class_id); \
  }
#define OST_DEFINE_HANDLER_CLASS(Class)                                                               \
  int Class::getClassId()                                                                             \
  {                                                                                                   \
    int id;                                                                                           \
    handler_class_id_copy(id, CLSID_##Class);                                                         \
    return id;                                                                                        \
  }

// A key that removal of handlers matches: a class id and an opaque identity.
struct HandlerRemovalKey
{
  int classId; // one reference
  const void *ptr;
};

// Anything that takes events.
class EventHandlerNode : public ScriptBound
{
public:
  static int &classIdGlobal() { return CLSID_EventHandlerNode; }
  static constexpr const char *className() { return "EventHandlerNode"; }

  ~EventHandlerNode() override = default;
  virtual int handleEvent(Event *e, EventHandlerHub *sender) = 0;
  virtual bool matches(const HandlerRemovalKey &) { return false; }
  virtual bool isSubOf(int class_id);
  // With a reference.
  virtual int getClassId();
  virtual const char *getClassName() { return "EventHandlerNode"; }
  virtual void pushToLua(lua_State *L);

  // Lua "handleEvent" (event): the result of handleEvent with no sender.
  int luaHandleEvent(lua_State *L);
};

// The cast with the class test; a failed test is fatal.
template <class T>
T *RTTI_cast(EventHandlerNode *h)
{
  if (!h)
    return nullptr;
  if (!h->isSubOf(T::classIdGlobal()))
    OST_FATAL("RTTI_cast - cannot convert from %s to %s", h->getClassName(), T::className());
  return static_cast<T *>(h);
}

using EventHandlerMethod = int (EventHandlerNode::*)(Event *, EventHandlerHub *);

// One handler of a list: an object (not owned) and the method to call on it.
struct EventHandlerRecord
{
  EventHandlerNode *obj;
  EventHandlerMethod method;
  int invoke(Event *e, EventHandlerHub *hub) const { return obj && method ? (obj->*method)(e, hub) : 0; }
};
using EventHandlerList = Tab<EventHandlerRecord>;

// A record of a method of a derived class.
template <class C>
inline EventHandlerRecord handler_record(C *obj, int (C::*method)(Event *, EventHandlerHub *))
{
  return {static_cast<EventHandlerNode *>(obj), static_cast<EventHandlerMethod>(method)};
}

// The record appended at the end runs first; the one inserted at 0 runs last.
void handler_list_add_first(EventHandlerList &list, EventHandlerNode *obj, EventHandlerMethod m, int gran = 8);
void handler_list_add_last(EventHandlerList &list, EventHandlerNode *obj, EventHandlerMethod m, int gran = 8);
// Removes every record of that object and method; nothing for a null object.
void handler_list_remove(EventHandlerList &list, EventHandlerNode *obj, EventHandlerMethod m);
// Removes (last to first) the records whose handler is of the key's class and matches it; the
// handlers are not destroyed.
void handler_list_remove_matching(EventHandlerList &list, const HandlerRemovalKey &key);

// A handler with a pre list, a table of per-event lists and an other list, run in that order
// before its own onEvent.
class EventHandlerHub : public EventHandlerNode
{
public:
  OST_DECLARE_HANDLER_CLASS(EventHandlerHub, EventHandlerNode)

  struct EventEntry
  {
    int id; // one reference
    EventHandlerList list;
  };

  EventHandlerHub();
  ~EventHandlerHub() override;
  EventHandlerHub(const EventHandlerHub &) = delete;
  EventHandlerHub &operator=(const EventHandlerHub &) = delete;

  int handleEvent(Event *e, EventHandlerHub *sender) override;
  void pushToLua(lua_State *L) override;
  // The hub's own default handling.
  virtual int onEvent(Event *) { return 0; }

  // The list of the first entry whose id has the name of event_id, or null.
  EventHandlerList *findEventList(int event_id);
  // The same, made when missing.
  EventHandlerList *getEventList(int event_id);
  // The list an id from a script names: the pre list, the other list or a per-event list.
  EventHandlerList *scriptEventList(int event_id, bool create);

  int luaAddHandler(lua_State *L);
  int luaAddHandlerLast(lua_State *L);
  int luaRemoveHandler(lua_State *L);

  // Takes every record of the object out of every list of this hub.
  void removeHandlerObject(EventHandlerNode *obj);

  EventHandlerList preList, otherList;
  Tab<EventEntry> eventTable;

private:
  int addScriptHandler(lua_State *L, bool first);
  friend struct HubRegistry;
  EventHandlerHub *prevHub = nullptr, *nextHub = nullptr;
};

// A handler made from a Lua function (argument 2 of the creating call); its result is the
// function's number. It belongs to the creating state's script objects: closing the state
// takes it out of every hub list and destroys it.
class ScriptEventHandler : public EventHandlerNode
{
public:
  OST_DECLARE_HANDLER_CLASS(ScriptEventHandler, EventHandlerNode)

  explicit ScriptEventHandler(lua_State *L);
  ~ScriptEventHandler() override;
  int handleEvent(Event *e, EventHandlerHub *sender) override;
  bool matches(const HandlerRemovalKey &key) override { return key.ptr && key.ptr == identity; }

  lua_State *state; // the main thread of the creating state
  int fnRef;
  const void *identity;

  OST_OBJECT_MEMORY
};

// A handler function's result (the value at idx) as a handler result: a number or numeric text
// rounded to the nearest integer, halves to even; anything else 0.
int lua_handler_result(lua_State *L, int idx);

// The process-wide list of script handlers (they live until their state closes or the exit).
void script_handlers_init();
void script_handlers_release();
int script_handler_count();

// Lua classes of this file.
void register_event_lua_classes(lua_State *L);

// The event classes: fields through luaGet and luaSet, "delete" through deleteFromScript.
template <class E>
struct EventLuaBinding : LuaBindingDefaults<E>
{
  static constexpr LuaAccessKind access = LuaAccessKind::EVENT_FIELDS;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static void destroy(E *e)
  {
    if (e)
      e->deleteFromScript();
  }
};
template <>
struct LuaBinding<Event> : EventLuaBinding<Event>
{
  static constexpr const char *name = "Event";
};
template <>
struct LuaBinding<PassUpEvent> : EventLuaBinding<PassUpEvent>
{
  static constexpr const char *name = "PassUpEvent";
  using Parent = Event;
};
template <>
struct LuaBinding<TimeStepEvent> : EventLuaBinding<TimeStepEvent>
{
  static constexpr const char *name = "TimeStepEvent";
  using Parent = Event;
};
template <>
struct LuaBinding<EventWithText> : EventLuaBinding<EventWithText>
{
  static constexpr const char *name = "EventWithText";
  using Parent = Event;
};
template <>
struct LuaBinding<EventHandlerNode> : LuaBindingDefaults<EventHandlerNode>
{
  static constexpr const char *name = "EventHandlerNode";
  static const LuaMethod<EventHandlerNode> *methods();
};
template <>
struct LuaBinding<EventHandlerHub> : LuaBindingDefaults<EventHandlerHub>
{
  static constexpr const char *name = "EventHandlerHub";
  using Parent = EventHandlerNode;
  static const LuaMethod<EventHandlerHub> *methods();
};
