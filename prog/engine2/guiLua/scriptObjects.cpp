// Handles of script-visible objects, owner fields, and the per-state lists of script-made objects.
#include <guiLua/ost_scriptObject.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <lua.hpp>

// Slot indices in freeHead and nextFree are stored plus one, so 0 means an empty free list.
ScriptHandleTable script_handles = {nullptr, 0, 0, 0};

// The generation fills the handle bits above the index, so this is its largest value.
static constexpr uint32_t MAX_GENERATION = (1u << (32 - SCRIPT_HANDLE_INDEX_BITS)) - 1;

// The handle is made once and cached on the object. Freed slots are reused before new ones. Slot 5
// at generation 3 gives (3 << SCRIPT_HANDLE_INDEX_BITS) | 5. Generations start at 1, so no handle
// is 0, and 0 marks an object with no handle. Capacity starts at 256 and doubles.
uint32_t script_handle_of(ScriptBound *obj)
{
  if (obj->scriptHandle)
    return obj->scriptHandle;
  ScriptHandleTable &t = script_handles;
  uint32_t i;
  if (t.freeHead)
  {
    i = t.freeHead - 1;
    t.freeHead = t.slots[i].nextFree;
  }
  else
  {
    if (t.count > SCRIPT_HANDLE_INDEX_MASK)
      OST_FATAL("too many script objects: %u", t.count);
    if (t.count == t.capacity)
    {
      uint32_t cap = t.capacity ? t.capacity * 2 : 256;
      t.slots = (ScriptHandleSlot *)global_allocator->realloc(t.slots, mem_array_size(cap, sizeof(ScriptHandleSlot)));
      t.capacity = cap;
    }
    i = t.count++;
    t.slots[i].gen = 1;
  }
  t.slots[i].obj = obj;
  t.slots[i].nextFree = 0;
  obj->scriptHandle = (t.slots[i].gen << SCRIPT_HANDLE_INDEX_BITS) | i;
  return obj->scriptHandle;
}

// The slot's object is cleared so that a stale handle resolves to null. Raising the generation
// makes old handles mismatch once the slot is reused.
void ScriptBound::retireScriptHandle()
{
  if (!scriptHandle)
    return;
  ScriptHandleTable &t = script_handles;
  uint32_t i = scriptHandle & SCRIPT_HANDLE_INDEX_MASK;
  scriptHandle = 0;
  ScriptHandleSlot &s = t.slots[i];
  s.obj = nullptr;
  // A slot whose generation would wrap is never reused, so no old handle can name a new object.
  if (s.gen == MAX_GENERATION)
    return;
  s.gen++;
  s.nextFree = t.freeHead;
  t.freeHead = i + 1;
}

ScriptBound::~ScriptBound()
{
  retireScriptHandle();
  // As in claim, scriptOwner is cleared before forget is called.
  if (ScriptOwnerSlot *owner = scriptOwner)
  {
    scriptOwner = nullptr;
    owner->forget(this);
  }
  if (scriptList)
    script_object_taken(this);
}

void ScriptBound::releaseFromScript() { delete this; }

// The object leaves its previous owner and any state list, so only this slot holds it.
void ScriptOwnerSlot::claim(ScriptBound *obj)
{
  if (obj->scriptOwner)
  {
    ScriptOwnerSlot *prev = obj->scriptOwner;
    obj->scriptOwner = nullptr;
    prev->forget(obj);
  }
  script_object_taken(obj);
  obj->scriptOwner = this;
}

// With a state the object goes onto that state's list to be released with it; without one it is
// deleted at once.
void ScriptOwnerSlot::handBack(ScriptBound *obj, lua_State *L, ScriptBoundList list)
{
  if (L)
    register_script_object(L, list, obj);
  else
    delete obj;
}

struct ScriptRegistryAccess
{
  // scriptList is 0 when the object is in no list, otherwise the list number plus one.
  static uint8_t &list(ScriptBound *obj) { return obj->scriptList; }
};

namespace
{
// The records, in the order they were added.
struct ScriptStateRegistry
{
  Tab<ScriptStateRecord> records{global_allocator};
  ~ScriptStateRegistry() { destroy_script_state_registry(); }
};
ScriptStateRegistry script_state_registry;
} // namespace

// Only the objects' list marks are cleared here; the objects themselves are not deleted.
static void free_record_lists(ScriptStateRecord &rec)
{
  for (int l = SCRIPT_LIST_COUNT - 1; l >= 0; l--)
  {
    for (ScriptBound *obj : rec.lists[l])
      ScriptRegistryAccess::list(obj) = 0;
    rec.lists[l].clearAndShrink();
  }
}

ScriptStateRecord *find_script_state_record(lua_State *L)
{
  for (ScriptStateRecord &rec : script_state_registry.records)
    if (rec.key == L)
      return &rec;
  return nullptr;
}

int script_state_record_count() { return script_state_registry.records.size(); }

ScriptStateRecord *add_script_state_record()
{
  // The memory comes back uninitialized, so each list is constructed in place. The key stays null
  // until the caller sets it.
  ScriptStateRecord *rec = script_state_registry.records.push_back_uninit(8);
  rec->key = nullptr;
  for (Tab<ScriptBound *> &l : rec->lists)
    new (&l) Tab<ScriptBound *>(container_allocator);
  return rec;
}

static bool remove_from(Tab<ScriptBound *> &list, ScriptBound *obj)
{
  for (int i = list.size() - 1; i >= 0; i--)
    if (list[i] == obj)
    {
      list.erase(i);
      return true;
    }
  return false;
}

// The object is first taken out of whatever list it is in, so it sits in at most one list across
// all states. A state's record is made the first time one of its objects is registered.
void register_script_object(lua_State *L, ScriptBoundList list, ScriptBound *obj)
{
  if (!obj)
    return;
  script_object_taken(obj);
  ScriptStateRecord *rec = find_script_state_record(L);
  if (!rec)
  {
    rec = add_script_state_record();
    rec->key = L;
  }
  rec->lists[list].push_back(obj, 64);
  ScriptRegistryAccess::list(obj) = uint8_t(list + 1);
}

void unregister_script_object(ScriptBoundList list, ScriptBound *obj)
{
  for (ScriptStateRecord &rec : script_state_registry.records)
    if (remove_from(rec.lists[list], obj))
      ScriptRegistryAccess::list(obj) = 0;
}

void unregister_script_node_in_state(ScriptStateRecord &rec, ScriptBound *node)
{
  if (remove_from(rec.lists[SCRIPT_NODES], node))
    ScriptRegistryAccess::list(node) = 0;
}

void script_object_taken(ScriptBound *obj)
{
  if (uint8_t l = ScriptRegistryAccess::list(obj))
    unregister_script_object(ScriptBoundList(l - 1), obj);
}

static ScriptStateValue *first_state_value = nullptr;

void ScriptStateValue::link(lua_State *state)
{
  L = state;
  next = first_state_value;
  if (next)
    next->prev = this;
  first_state_value = this;
}

void ScriptStateValue::unlink()
{
  if (!L)
    return;
  if (prev)
    prev->next = next;
  else
    first_state_value = next;
  if (next)
    next->prev = prev;
  prev = next = nullptr;
  L = nullptr;
}

// A relative index is made absolute first, since pushing the key moves the top: with 5 values, -1
// becomes 5. Pseudo-indices are left as they are. Moving to another state drops the entry in the
// old one.
void ScriptStateValue::set(lua_State *state, int idx, const void *k)
{
  if (idx < 0 && idx > LUA_REGISTRYINDEX)
    idx = lua_gettop(state) + idx + 1;
  if (L != state)
  {
    reset();
    link(state);
  }
  key = k;
  lua_pushlightuserdata(state, (void *)key);
  lua_pushvalue(state, idx);
  lua_rawset(state, LUA_REGISTRYINDEX);
}

void ScriptStateValue::reset()
{
  if (!L)
    return;
  lua_pushlightuserdata(L, (void *)key);
  lua_pushnil(L);
  lua_rawset(L, LUA_REGISTRYINDEX);
  unlink();
}

// Returns the state it pushed onto, or null with nothing pushed.
lua_State *ScriptStateValue::push() const
{
  if (!L)
    return nullptr;
  lua_pushlightuserdata(L, (void *)key);
  lua_rawget(L, LUA_REGISTRYINDEX);
  return L;
}

// Values are unlinked without touching the registry. next is saved first, because unlink clears
// it.
void forget_script_state_values(lua_State *L)
{
  for (ScriptStateValue *v = first_state_value, *next; v; v = next)
  {
    next = v->next;
    if (v->L == L)
      v->unlink();
  }
}

// Each object's list mark is cleared before it is released, so its destructor does not search the
// lists for it again. Lists are emptied from the back. The record itself is removed last.
void release_script_state_objects(lua_State *L)
{
  forget_script_state_values(L);
  if (!find_script_state_record(L))
    return;
  // Settling one object can destroy others, which leave the lists (and can move the record).
  for (int l = 0; l < SCRIPT_LIST_COUNT; l++)
    for (;;)
    {
      ScriptStateRecord *rec = find_script_state_record(L);
      if (!rec || rec->lists[l].empty())
        break;
      ScriptBound *obj = rec->lists[l].back();
      rec->lists[l].pop_back();
      ScriptRegistryAccess::list(obj) = 0;
      obj->releaseFromScript();
    }
  Tab<ScriptStateRecord> &records = script_state_registry.records;
  for (int i = 0; i < records.size(); i++)
    if (records[i].key == L)
    {
      free_record_lists(records[i]);
      records.erase(i);
      break;
    }
}

// Lists are freed, but the objects in them are not deleted.
void destroy_script_state_registry()
{
  Tab<ScriptStateRecord> &records = script_state_registry.records;
  for (ScriptStateRecord &rec : records)
    free_record_lists(rec);
  records.clearAndShrink();
}
