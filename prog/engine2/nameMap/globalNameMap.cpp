/*
 * Keeps named tables that map non-empty strings to integer ids, each with a reference count.
 * addNameId returns the id of a live name or gives out a new one, reusing ids freed by delRef
 * before growing the array. delRef puts an id on the free list when its count reaches zero, and
 * getName then returns null for it. Three tables are created lazily on first access, and their
 * release helpers ignore -1, the id returned for empty or null names.
 */
#include <util/ost_nameMap.h>
#include <debug/ost_fatal.h>

GlobalNameMap::GlobalNameMap(const char *table_name, IMemoryAllocator *a) :
  name(dup_string(string_allocator, table_name ? table_name : "")), entries(a), freeIds(a)
{}

// Frees the string of every slot, freed ones included, since a freed slot keeps its string until
// reuse.
GlobalNameMap::~GlobalNameMap()
{
  for (Entry &e : entries)
    string_allocator->free(e.name);
  string_allocator->free(name);
}

int GlobalNameMap::getNameId(const char *s)
{
  if (!s || !*s)
    return -1;
  for (int i = 0; i < entries.num; i++)
  {
    Entry &e = entries.data[i];
    // Only live entries match, so a freed slot's leftover name is never found.
    if (e.refCount > 0 && e.name && strcmp(e.name, s) == 0)
    {
      e.refCount++;
      return i;
    }
  }
  return -1;
}

int GlobalNameMap::addNameId(const char *s)
{
  if (!s || !*s)
    return -1;
  int id = getNameId(s);
  if (id >= 0)
  {
    entries.data[id].refCount++;
    return id;
  }
  if (freeIds.num > 0)
  {
    // The most recently freed id is reused first, and its old string is released before the new
    // copy.
    id = freeIds.data[freeIds.num - 1];
    freeIds.pop_back();
    Entry &e = entries.data[id];
    string_allocator->free(e.name);
    e.name = dup_string(string_allocator, s);
    e.refCount = 1;
    return id;
  }
  if (entries.num == entries.total)
  {
    // Tries to grow in place by at least 8 entries; if that fails, growth is left to push_back.
    int want = entries.total + 8 > entries.num + 1 ? entries.total + 8 : entries.num + 1;
    if (entries.data && entries.allocator->resizeInplace(entries.data, mem_array_size(want, sizeof(Entry))))
      entries.total = want;
  }
  Entry e = {dup_string(string_allocator, s), 1};
  return entries.push_back(e, 8);
}

void GlobalNameMap::delRef(int id)
{
  if (id < 0 || id >= entries.num)
    return;
  Entry &e = entries.data[id];
  // Decrementing a count that is already zero is fatal.
  if (e.refCount < 1)
    OST_FATAL("attempt to decrement refcount %d of name='%s', id=%d in global name map %s", e.refCount,
      e.name ? e.name : "", id, name);
  if (--e.refCount == 0)
    freeIds.push_back(id, 8);
}

const char *GlobalNameMap::getName(int id) const
{
  return (id >= 0 && id < entries.num && entries.data[id].refCount > 0) ? entries.data[id].name : nullptr;
}

int GlobalNameMap::getRefCount(int id) const { return (id >= 0 && id < entries.num) ? entries.data[id].refCount : 0; }

static GlobalNameMap &gui_table(GlobalNameMap *&map, const char *table_name)
{
  if (!map)
    map = new (global_allocator->alloc(sizeof(GlobalNameMap))) GlobalNameMap(table_name, global_allocator);
  return *map;
}

static GlobalNameMap *event_class_map = nullptr;
static GlobalNameMap *event_handler_map = nullptr;
static GlobalNameMap *gui_map = nullptr;

GlobalNameMap &event_class_name_map() { return gui_table(event_class_map, "EventClassGlobalNameMap"); }
GlobalNameMap &event_handler_name_map() { return gui_table(event_handler_map, "EventHandlerClassGlobalNameMap"); }
GlobalNameMap &gui_name_map() { return gui_table(gui_map, "GuiGlobalNameMap"); }

void release_event_class_name(int id)
{
  if (id != -1)
    event_class_name_map().delRef(id);
}
void release_event_handler_name(int id)
{
  if (id != -1)
    event_handler_name_map().delRef(id);
}
void release_gui_name(int id)
{
  if (id != -1)
    gui_name_map().delRef(id);
}
