#pragma once
#include <bindSquirrel/ost_sqVar.h>
#include <memory/ost_mem.h>

// Native classes as script classes: every class carries its type's tag, is entered into the
// class registry (tag key -> class) and its instances hold a pointer to a native object.

// Creates the root-table class name (derived from the root slot base when given) with the tag.
bool create_script_class(HSQUIRRELVM v, SquirrelRef &cls, SQUserPointer tag, const char *name, const char *base);

// Attaches a native object of the tag's type to the instance under construction (parameter 1)
// with its release hook. The instance's class chain must carry the tag and the instance must
// hold no native object yet (else a script error). An object that cannot be attached is
// released at once and the call's error is set.
SQInteger sq_post_construct(HSQUIRRELVM v, SQUserPointer tag, SQRELEASEHOOK hook, void *p);

template <class T>
SQInteger sq_release_object(SQUserPointer p, SQInteger)
{
  if (p)
  {
    ((T *)p)->~T();
    object_allocator->free(p);
  }
  return 1;
}
template <class T>
SQInteger sq_set_instance(HSQUIRRELVM v, T *p)
{
  return sq_post_construct(v, SqClassTag<T>::tag(), sq_release_object<T>, p);
}
// The generic constructor: a default-constructed object from object_allocator.
template <class T>
SQInteger sq_default_ctor(HSQUIRRELVM v)
{
  return sq_set_instance(v, new (object_allocator->alloc(sizeof(T))) T());
}

class ScriptClassDefBase
{
public:
  HSQUIRRELVM vm;
  const char *name;
  SquirrelRef cls; // null when the class could not be created
  const char *baseName;

  ScriptClassDefBase(const char *class_name, const char *base_name, SQUserPointer tag, SQFUNCTION ctor);
};

template <class T>
class ScriptClassDef : public ScriptClassDefBase
{
public:
  explicit ScriptClassDef(const char *class_name, const char *base_name = nullptr) :
    ScriptClassDefBase(class_name, base_name, SqClassTag<T>::tag(), SQ_NATIVE(sq_default_ctor<T>))
  {}
};

// Leaves on the stack a new instance of the class registered for the tag (never the root slot
// of its name, which scripts may replace) that refers to p without owning it.
bool create_native_class_instance(HSQUIRRELVM v, SQUserPointer tag, void *p);
// Pushes an instance of the class registered for the tag that refers to p without a release
// hook; null pushes null. When no instance can be made the program stops with the report
// "Push(): could not create INSTANCE of <class_name>", placed at report_file:report_line.
void sq_push_native_ref(HSQUIRRELVM v, SQUserPointer tag, void *p, const char *class_name, const char *report_file,
  int report_line);
[[noreturn]] void sq_push_failed(const char *class_name, const char *report_file, int report_line);
// Leaves on the stack a new instance of the class registered for tag holding a copy of value.
bool sq_push_copy(HSQUIRRELVM v, SQUserPointer tag, const void *value, size_t size);

[[noreturn]] void sq_get_instance_failed();
template <class T>
T *GetInstance(HSQUIRRELVM v, int idx)
{
  T *p = (T *)sq_get_instance_typed(v, idx, SqClassTag<T>::tag());
  if (!p)
    sq_get_instance_failed();
  return p;
}
template <class T>
T *sq_get_instance_or_null(HSQUIRRELVM v, int idx)
{
  return (T *)sq_get_instance_typed(v, idx, SqClassTag<T>::tag());
}
template <class T>
bool sq_is_instance(HSQUIRRELVM v, int idx)
{
  return sq_get_instance_typed(v, idx, SqClassTag<T>::tag()) != nullptr;
}

// Argument tests and getters that answer false or null instead of failing (derived classes
// count; a value of any other kind raises no error).
inline bool sq_is_point3(HSQUIRRELVM v, int idx) { return sq_is_instance<Point3>(v, idx); }
inline bool sq_is_tm(HSQUIRRELVM v, int idx) { return sq_is_instance<TMatrix>(v, idx); }
inline Point3 *sq_get_instance_point3(HSQUIRRELVM v, int idx) { return sq_get_instance_or_null<Point3>(v, idx); }
inline TMatrix *sq_get_instance_tm(HSQUIRRELVM v, int idx) { return sq_get_instance_or_null<TMatrix>(v, idx); }
// The value at a stack index (negative: from the top), held.
inline SquirrelRef sq_get_stack_object(HSQUIRRELVM, int idx)
{
  SquirrelRef r;
  r.setFromStack(idx);
  return r;
}

// Member variables: the record becomes a class member (shared by every instance) and the
// class gets the instance _set and _get handlers.
void sq_register_member_var(const SquirrelRef &cls, const char *name, const VarInfo &vi);
void sq_register_member_float(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name);
void sq_register_member_tmatrix(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name);
void sq_register_member_int(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name);
void sq_register_member_bool(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name);
void sq_register_member_point3(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name);
void sq_bind_member_color3(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name);
void sq_register_member_color4(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name);
void install_instance_var_handlers(const SquirrelRef &cls);
// A member whose place in the native object holds a handle of the checked type tag (one pointer
// word): reading it gives a reference instance holding the handle (which fails once the handle's
// object is gone); assigning an instance of the type copies its value onto the handle's object.
void sq_register_member_handle(const SquirrelRef &cls, SQUserPointer owner_tag, int offset, const char *name,
  SQUserPointer type_tag, VarCopyFunc copy, int size, const char *type_name);
