#pragma once
// Handles of native records that scripts see by reference: a slot refers to the record while it
// lives; a script instance holds only the handle, which resolves to null once the slot is freed.
#include <bindSquirrel/ost_sqClass.h>

class ScriptRecordSlot
{
public:
  explicit ScriptRecordSlot(void *record = nullptr);
  ~ScriptRecordSlot();
  ScriptRecordSlot(const ScriptRecordSlot &) = delete;
  ScriptRecordSlot &operator=(const ScriptRecordSlot &) = delete;

  // The handle a script instance keeps; stale once this slot is gone.
  void *handle() const { return hnd; }

private:
  void *hnd = nullptr;
};

// The record of a handle, or null when its slot is gone (the resolver of checked tags).
void *resolve_script_record(void *handle);
// Pushes a reference instance of the class registered for tag that holds the slot's handle;
// fatal "Push(): could not create INSTANCE of <class_name>" when none can be made.
void push_script_record(HSQUIRRELVM v, SQUserPointer tag, const ScriptRecordSlot &slot, const char *class_name,
  const char *report_file, int report_line);
// Attaches a record to the instance under construction: the instance owns the record (freed
// with deleter) and holds a fresh handle.
SQInteger construct_script_record(HSQUIRRELVM v, SQUserPointer tag, void *record, void (*deleter)(void *));
// Live slots (for tests).
int script_record_slot_count();
