/*
 * Keeps one process-wide list of runtime class descriptors. Registering appends a descriptor and
 * returns its index, and lookups scan that list by name or by index. is_object_of_class walks an
 * object's descriptor chain through its parent links. The registry is a function-local static, so
 * it already exists for registrars that run during static initialization.
 */
#include <gameWorld/ost_runtimeClass.h>
#include <string.h>

namespace
{
struct Registry
{
  Tab<const RuntimeClassDesc *> list{container_allocator};
};
Registry &registry()
{
  static Registry reg; // freed at process exit
  return reg;
}
} // namespace

// Duplicates are not checked: registering a descriptor twice adds two entries, and
// find_runtime_class returns the first one whose name matches.
int register_runtime_class(const RuntimeClassDesc *desc)
{
  Tab<const RuntimeClassDesc *> &list = registry().list;
  int idx = list.num;
  list.push_back(desc, 8);
  return idx;
}

const RuntimeClassDesc *find_runtime_class(const char *name)
{
  if (!name)
    return nullptr;
  for (const RuntimeClassDesc *d : registry().list)
    if (d && d->name && strcmp(d->name, name) == 0)
      return d;
  return nullptr;
}

int runtime_class_count() { return registry().list.num; }
const RuntimeClassDesc *runtime_class_at(int index)
{
  Tab<const RuntimeClassDesc *> &list = registry().list;
  return index >= 0 && index < list.num ? list[index] : nullptr;
}

bool is_object_of_class(ZRuntimeObject *obj, const RuntimeClassDesc *desc)
{
  if (!desc || !obj)
    return false;
  for (const RuntimeClassDesc *d = obj->getRuntimeClass(); d; d = d->parent)
    if (d == desc)
      return true;
  return false;
}
