#pragma once
#include <util/ost_zObject.h>

// Reference-counted base of every game class that can be tested for or found by name.
typedef ZObjectBase6 ZRuntimeObject;

// Appends the descriptor to the registry; answers its index (registering twice enters twice).
int register_runtime_class(const RuntimeClassDesc *desc);
// The first registered descriptor of exactly that name (case-sensitive), or null.
const RuntimeClassDesc *find_runtime_class(const char *name);
int runtime_class_count();
const RuntimeClassDesc *runtime_class_at(int index);
// True when desc is the object's class or one of its ancestors; false for a null desc or object.
bool is_object_of_class(ZRuntimeObject *obj, const RuntimeClassDesc *desc);

// Descriptor of a concrete class: default instance from object_allocator.
template <class T>
void *create_runtime_instance()
{
  return static_cast<ZRuntimeObject *>(new T());
}
#define OST_CONCRETE_CLASS_DESC(Class, Parent) \
  {#Class, (int)sizeof(Class), 1, &create_runtime_instance<Class>, Parent}
#define OST_ABSTRACT_CLASS_DESC(Class, Parent) {#Class, (int)sizeof(Class), 0xFFFF, nullptr, Parent}

// Registers a descriptor from a static initialiser.
struct RuntimeClassRegistrar
{
  explicit RuntimeClassRegistrar(const RuntimeClassDesc *desc) { register_runtime_class(desc); }
};
