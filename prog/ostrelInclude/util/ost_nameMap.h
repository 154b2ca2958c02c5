#pragma once
#include <generic/ost_tab.h>
#include <util/ost_zObject.h>
#include <stdint.h>
#include <string.h>

class IGenSave;
class IGenLoad;

// Append-only list of names; the id of a name is its position. Texts are copies from
// string_allocator. A private hash index keeps lookups fast; ids are those of a linear search.
class BaseNameMap : public ZObject
{
public:
  explicit BaseNameMap(IMemoryAllocator *a = nullptr, bool case_insensitive = false);
  ~BaseNameMap() override;

  BaseNameMap(const BaseNameMap &) = delete;
  BaseNameMap &operator=(const BaseNameMap &) = delete;

  // The id of an equal name, or -1 (also for null).
  int getNameId(const char *name) const { return name ? getNameId(name, (int)strlen(name)) : -1; }
  int getNameId(const char *name, int len) const;
  // The id of an equal name; a missing one is appended. -1 for null.
  int addNameId(const char *name) { return name ? addNameId(name, (int)strlen(name)) : -1; }
  int addNameId(const char *name, int len);

  // The name at a position, null outside 0..count-1.
  const char *getName(int id) const { return (id >= 0 && id < names.num) ? names.data[id] : nullptr; }
  int nameCount() const { return names.num; }

  // Stream form: int32 count, then per name a uint16 length and the bytes.
  // Read errors are the stream's; a negative count answers false and leaves the map empty.
  void save(IGenSave &cb) const;
  bool load(IGenLoad &cb);

  void clear();

protected:
  Tab<char *> names;

private:
  int appendName(char *s);
  uint32_t hashOf(const char *s, int len) const;
  bool sameName(const char *stored, const char *s, int len) const;
  void indexNames() const;
  void growIndex() const;

  // Open addressing over ids; id -1 is a free slot. Names past hashedCount are not indexed yet.
  struct HashSlot
  {
    int id;
    uint32_t hash;
    int len;
  };
  mutable HashSlot *hashSlots = nullptr;
  mutable int hashCap = 0;
  mutable int hashedCount = 0;
  bool ci;
};

class NameMap : public BaseNameMap
{
public:
  explicit NameMap(IMemoryAllocator *a = nullptr) : BaseNameMap(a, false) {}
  const char *getClassName() override { return "NameMap"; }
};

// Compared through stricmp_ci.
class NameMapCI : public BaseNameMap
{
public:
  explicit NameMapCI(IMemoryAllocator *a = nullptr) : BaseNameMap(a, true) {}
  const char *getClassName() override { return "NameMapCI"; }
};

// Process-wide table of names with a reference count per id; freed ids are reused, the
// one freed last first. Searched linearly.
class GlobalNameMap
{
public:
  struct Entry
  {
    char *name;
    int refCount;
  };

  GlobalNameMap(const char *table_name, IMemoryAllocator *a);
  ~GlobalNameMap();

  GlobalNameMap(const GlobalNameMap &) = delete;
  GlobalNameMap &operator=(const GlobalNameMap &) = delete;

  // A live entry with an equal name gains one reference; -1 for null, empty or missing.
  int getNameId(const char *name);
  // A present name gains two references per call (the lookup's and this call's own).
  int addNameId(const char *name);
  // Releasing a free id is fatal; ids outside the table are ignored.
  void delRef(int id);

  const char *getName(int id) const;
  int getRefCount(int id) const;
  int entryCount() const { return entries.num; }
  const char *tableName() const { return name; }

private:
  char *name;
  Tab<Entry> entries;
  Tab<int> freeIds;
};

// Name-to-id map kept sorted for binary search; ids are given in order of arrival.
class StringIdMap
{
public:
  struct Record
  {
    char *name;
    int id;
  };

  explicit StringIdMap(IMemoryAllocator *a = nullptr, bool case_insensitive = false);
  ~StringIdMap();

  StringIdMap(const StringIdMap &) = delete;
  StringIdMap &operator=(const StringIdMap &) = delete;

  int getId(const char *name) const;
  int addName(const char *name);
  int count() const { return records.num; }
  // Names in order of arrival: getNameById(id) for 0..count-1.
  const char *getNameById(int id) const { return (id >= 0 && id < ownedNames.num) ? ownedNames.data[id] : nullptr; }

private:
  Tab<Record> records;
  Tab<char *> ownedNames;
  bool ci;
};

// Array of names in ascending byte order, searched by bisection.
struct SortedNameList
{
  const char *const *names = nullptr;
  int count = 0;

  int find(const char *name) const;
};

int sorted_name_list_find(const char *const *names, int count, const char *name);

// Records that carry a 16-bit name id into a sorted name list: the first record of the
// name, or -1.
template <class R>
inline int find_record_by_name(const R *recs, int rec_count, const SortedNameList &list, const char *name)
{
  int idx = list.find(name);
  if (idx < 0)
    return -1;
  for (int i = 0; i < rec_count; i++)
    if (int(uint16_t(recs[i].nameId)) == idx)
      return i;
  return -1;
}

// Operations of the GUI's process-wide tables: each ignores -1.
void release_event_class_name(int id);
void release_event_handler_name(int id);
void release_gui_name(int id);
GlobalNameMap &event_class_name_map();
GlobalNameMap &event_handler_name_map();
GlobalNameMap &gui_name_map();
