/*
 * Gives scripts opaque handles to native records instead of raw pointers. Each handle packs the
 * table index plus one into its low 32 bits and the slot's generation into its high 32 bits.
 * Freeing a slot raises its generation and queues the index for reuse, so an old handle to a
 * reused slot no longer resolves. A slot comes either from a ScriptRecordSlot, which frees it on
 * destruction, or from a script constructor, whose release hook frees it and runs the deleter.
 */
#include <gameWorld/ost_scriptRecordRef.h>
#include <bindSquirrel/ost_sqError.h>
#include <stdint.h>
#include <vector>

namespace
{
struct RecordEntry
{
  void *record;
  uint32_t gen;
  void (*deleter)(void *);
};
std::vector<RecordEntry> &record_table()
{
  static std::vector<RecordEntry> t;
  return t;
}
std::vector<uint32_t> &free_entries()
{
  static std::vector<uint32_t> f;
  return f;
}
int live_slots = 0;

void *alloc_handle(void *record, void (*deleter)(void *) = nullptr)
{
  auto &t = record_table();
  uint32_t idx;
  if (!free_entries().empty())
  {
    idx = free_entries().back();
    free_entries().pop_back();
    t[idx].record = record;
    t[idx].deleter = deleter;
  }
  else
  {
    idx = (uint32_t)t.size();
    t.push_back(RecordEntry{record, 1, deleter});
  }
  live_slots++;
  // Example: index 4 with generation 3 gives (3 << 32) | 5. Adding one means a handle to slot 0 is
  // never zero.
  return (void *)(uintptr_t)(((uint64_t)t[idx].gen << 32) | (idx + 1));
}

void free_handle(void *h)
{
  uint64_t v = (uint64_t)(uintptr_t)h;
  uint32_t idx = uint32_t(v & 0xFFFFFFFFu) - 1;
  auto &t = record_table();
  // A handle that is out of range or has a stale generation is ignored, so freeing the same handle
  // a second time does nothing.
  if (idx >= t.size() || t[idx].gen != uint32_t(v >> 32))
    return;
  t[idx].record = nullptr;
  t[idx].deleter = nullptr;
  t[idx].gen++;
  free_entries().push_back(idx);
  live_slots--;
}

// Instances made by a script constructor own their record: the release hook gets the handle.
SQInteger release_owned_record(SQUserPointer p, SQInteger)
{
  uint64_t v = (uint64_t)(uintptr_t)p;
  uint32_t idx = uint32_t(v & 0xFFFFFFFFu) - 1;
  auto &t = record_table();
  if (!v || idx >= t.size() || t[idx].gen != uint32_t(v >> 32))
    return 1;
  // The entry is copied first because free_handle clears its record and deleter.
  RecordEntry e = t[idx];
  free_handle(p);
  if (e.deleter)
    e.deleter(e.record);
  return 1;
}
} // namespace

ScriptRecordSlot::ScriptRecordSlot(void *record) : hnd(alloc_handle(record)) {}
ScriptRecordSlot::~ScriptRecordSlot() { free_handle(hnd); }

void *resolve_script_record(void *handle)
{
  uint64_t v = (uint64_t)(uintptr_t)handle;
  uint32_t idx = uint32_t(v & 0xFFFFFFFFu) - 1;
  auto &t = record_table();
  // Zero, an out-of-range index and a generation mismatch all resolve to null.
  if (!v || idx >= t.size() || t[idx].gen != uint32_t(v >> 32))
    return nullptr;
  return t[idx].record;
}

void push_script_record(HSQUIRRELVM v, SQUserPointer tag, const ScriptRecordSlot &slot, const char *class_name,
  const char *report_file, int report_line)
{
  if (!create_native_class_instance(v, tag, slot.handle()))
    sq_push_failed(class_name, report_file, report_line);
}

SQInteger construct_script_record(HSQUIRRELVM v, SQUserPointer tag, void *record, void (*deleter)(void *))
{
  return sq_post_construct(v, tag, release_owned_record, alloc_handle(record, deleter));
}

int script_record_slot_count() { return live_slots; }
