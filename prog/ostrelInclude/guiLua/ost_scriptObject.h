#pragma once
#include <generic/ost_tab.h>
#include <stdint.h>

// Objects that Lua scripts can see, and the objects that scripts made, listed per Lua state.
//
// Every GUI object bound to Lua derives from ScriptBound (once, not virtually). Scripts never
// hold its address: a Lua value holds a 32-bit handle (slot index and generation) of one
// process-wide table, and the object's destructor retires its handle, so every Lua value and
// every native ScriptRef of a dead object reads as empty.
//
// Ownership, one rule for every GUI class:
// - an object on a script list (made by a script, or let go by its owner while a script ran)
//   belongs to that Lua state and is settled when the state's script closes;
// - an object that gets an owner (a node a parent, a visual a ScriptOwned field or a
//   ScriptOwnedList) leaves the script lists, whatever path gave it the owner;
// - a destroyed object leaves the lists and the owner field that held it.
// Main thread only.

struct lua_State;
class ScriptOwnerSlot;

class ScriptBound
{
public:
  ScriptBound() = default;
  // A copy is a new object: no handle, no list, no owner.
  ScriptBound(const ScriptBound &) {}
  ScriptBound &operator=(const ScriptBound &) { return *this; }
  virtual ~ScriptBound();

  // What closing the listing script's state does to the object; the default destroys it.
  // Shared objects override it: a renderer, which nodes hold by reference, drops the names the
  // script gave it and goes only when nothing else holds it.
  virtual void releaseFromScript();

  uint32_t scriptHandleIfAny() const { return scriptHandle; }

protected:
  // Ends script access at once; a destructor that may still run script code calls it first.
  void retireScriptHandle();

private:
  friend uint32_t script_handle_of(ScriptBound *obj);
  friend class ScriptOwnerSlot;
  friend struct ScriptRegistryAccess;

  uint32_t scriptHandle = 0;
  uint8_t scriptList = 0; // 1 + the list that holds it, 0 for none
  ScriptOwnerSlot *scriptOwner = nullptr;
};

// Handles: index in the low SCRIPT_HANDLE_INDEX_BITS, generation (1 and up) above; 0 is none.
enum
{
  SCRIPT_HANDLE_INDEX_BITS = 20,
  SCRIPT_HANDLE_INDEX_MASK = (1 << SCRIPT_HANDLE_INDEX_BITS) - 1,
};

struct ScriptHandleSlot
{
  ScriptBound *obj; // null for a free or retired slot
  uint32_t gen;
  uint32_t nextFree;
};

struct ScriptHandleTable
{
  ScriptHandleSlot *slots;
  uint32_t count, capacity;
  uint32_t freeHead; // 1 + index of the first free slot, 0 for none
};
extern ScriptHandleTable script_handles;

// The object's handle, made on first use.
uint32_t script_handle_of(ScriptBound *obj);

// The live object of a handle, or null.
inline ScriptBound *script_handle_object(uint32_t h)
{
  uint32_t i = h & SCRIPT_HANDLE_INDEX_MASK;
  if (i >= script_handles.count)
    return nullptr;
  const ScriptHandleSlot &s = script_handles.slots[i];
  return s.gen == (h >> SCRIPT_HANDLE_INDEX_BITS) ? s.obj : nullptr;
}

// A native pointer to an object that its holder does not own: null once the object died.
template <class T>
class ScriptRef
{
public:
  ScriptRef() = default;
  ScriptRef(T *p) { *this = p; }
  ScriptRef &operator=(T *p)
  {
    handle = p ? script_handle_of(static_cast<ScriptBound *>(p)) : 0;
    return *this;
  }
  // Made from a T, so the object is a T.
  T *get() const { return static_cast<T *>(script_handle_object(handle)); }
  T *operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

private:
  uint32_t handle = 0;
};

// A value an object keeps in a Lua state's registry under its own address (a scale function).
// The state is forgotten when its objects are released, which every close of a state does
// first, so a value of a closed state reads as none and the closed state is never touched.
class ScriptStateValue
{
public:
  ScriptStateValue() = default;
  ScriptStateValue(const ScriptStateValue &) = delete;
  ScriptStateValue &operator=(const ScriptStateValue &) = delete;
  // Drops the value from its state.
  ~ScriptStateValue() { reset(); }

  // Keeps the value at idx of L under key; a value kept in another state is dropped.
  void set(lua_State *L, int idx, const void *key);
  void reset();
  // Pushes the value and answers its state; null (nothing pushed) when there is none.
  lua_State *push() const;
  lua_State *state() const { return L; }

private:
  friend void forget_script_state_values(lua_State *L);
  void link(lua_State *state);
  void unlink();

  lua_State *L = nullptr;
  const void *key = nullptr;
  ScriptStateValue *prev = nullptr, *next = nullptr;
};

// Every value kept in L forgets it: called as L's objects are released.
void forget_script_state_values(lua_State *L);

// The script lists of a Lua state, in the order a release settles them.
enum ScriptBoundList
{
  SCRIPT_NODES,
  SCRIPT_RENDERERS,
  SCRIPT_VISUALS,
  SCRIPT_HANDLERS,
  SCRIPT_LIST_COUNT
};

struct ScriptStateRecord
{
  lua_State *key;
  Tab<ScriptBound *> lists[SCRIPT_LIST_COUNT]; // nodes, renderers, visuals, handlers
};

// Lists the object under the state (an entry elsewhere is dropped first: one list at a time).
void register_script_object(lua_State *L, ScriptBoundList list, ScriptBound *obj);
// Appends a record with a null key and empty lists; valid until the registry changes.
ScriptStateRecord *add_script_state_record();
// Removes the object from that list of every record.
void unregister_script_object(ScriptBoundList list, ScriptBound *obj);
void unregister_script_node_in_state(ScriptStateRecord &rec, ScriptBound *node);
// Removes the object from whatever list holds it: call it when the object gets an owner.
void script_object_taken(ScriptBound *obj);
// Settles what the state's lists hold (nodes, renderers, visuals, handlers) and drops the record.
void release_script_state_objects(lua_State *L);
// Frees every record without destroying objects (at exit).
void destroy_script_state_registry();
// The record of a state, or null; valid until the registry changes.
ScriptStateRecord *find_script_state_record(lua_State *L);
int script_state_record_count();

// An owner of objects (a field holding a node's back visual, a list of items): taking an
// object takes it off the script lists and from the owner that held it; the owner forgets an
// object that dies elsewhere.
class ScriptOwnerSlot
{
public:
  ScriptOwnerSlot() = default;
  ScriptOwnerSlot(const ScriptOwnerSlot &) = delete;
  ScriptOwnerSlot &operator=(const ScriptOwnerSlot &) = delete;

protected:
  ~ScriptOwnerSlot() = default;

  // This owner holds obj from now on.
  void claim(ScriptBound *obj);
  static void disown(ScriptBound *obj) { obj->scriptOwner = nullptr; }
  // An object let go without being destroyed: listed under the calling script's state L,
  // destroyed when there is no script (L null).
  static void handBack(ScriptBound *obj, lua_State *L, ScriptBoundList list);
  // The object died, or another owner took it.
  virtual void forget(ScriptBound *obj) = 0;

  friend class ScriptBound;
};

// A field that owns one object.
template <class T>
class ScriptOwned final : public ScriptOwnerSlot
{
public:
  ScriptOwned() = default;
  ~ScriptOwned() { destroy(); }

  T *get() const { return static_cast<T *>(held); }
  T *operator->() const { return get(); }
  explicit operator bool() const { return held != nullptr; }

  // Holds obj; the object held before goes back to the script L (see handBack).
  void set(T *obj, lua_State *L, ScriptBoundList list = SCRIPT_VISUALS)
  {
    ScriptBound *o = obj;
    if (o == held)
      return;
    ScriptBound *old = held;
    held = nullptr;
    if (old)
      disown(old);
    if (o)
    {
      claim(o);
      held = o;
    }
    if (old)
      handBack(old, L, list);
  }
  // Lets go without listing: the caller owns the object.
  T *release()
  {
    ScriptBound *o = held;
    held = nullptr;
    if (o)
      disown(o);
    return static_cast<T *>(o);
  }
  void destroy() { delete release(); }

private:
  void forget(ScriptBound *obj) override
  {
    if (obj == held)
      held = nullptr;
  }
  ScriptBound *held = nullptr;
};

// An array that owns its objects (list items): an object dying elsewhere leaves the array.
template <class T>
class ScriptOwnedList final : public ScriptOwnerSlot
{
public:
  ScriptOwnedList() = default;
  ~ScriptOwnedList() { clear(nullptr); }

  int size() const { return items.size(); }
  T *operator[](int i) const { return static_cast<T *>(items[i]); }
  int find(const T *obj) const
  {
    for (int i = 0; i < items.size(); i++)
      if (items[i] == static_cast<const ScriptBound *>(obj))
        return i;
    return -1;
  }

  // Takes obj at the place (clamped; an object of this list moves there); answers the place.
  int insert(int at, T *obj)
  {
    ScriptBound *o = obj;
    claim(o);
    if (at < 0 || at > items.size())
      at = items.size();
    items.insert(at, 1, &o);
    return at;
  }
  int add(T *obj) { return insert(items.size(), obj); }
  // Lets go without listing: the caller owns the object.
  T *release(int at)
  {
    if (at < 0 || at >= items.size())
      return nullptr;
    ScriptBound *o = items[at];
    items.erase(at);
    disown(o);
    return static_cast<T *>(o);
  }
  // The object goes back to the script L (see handBack).
  void remove(int at, lua_State *L, ScriptBoundList list = SCRIPT_VISUALS)
  {
    if (ScriptBound *o = release(at))
      handBack(o, L, list);
  }
  void clear(lua_State *L, ScriptBoundList list = SCRIPT_VISUALS)
  {
    while (items.size())
      remove(items.size() - 1, L, list);
    items.clearAndShrink();
  }

private:
  void forget(ScriptBound *obj) override
  {
    for (int i = 0; i < items.size(); i++)
      if (items[i] == obj)
      {
        items.erase(i);
        return;
      }
  }
  Tab<ScriptBound *> items{container_allocator};
};
