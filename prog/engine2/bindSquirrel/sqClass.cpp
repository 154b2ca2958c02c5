#include <bindSquirrel/ost_sqClass.h>

bool create_script_class(HSQUIRRELVM v, SquirrelRef &cls, SQUserPointer tag, const char *name, const char *base)
{
  int top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, name, -1);
  if (base)
  {
    sq_pushstring(v, base, -1);
    if (SQ_FAILED(sq_get(v, -3)))
    {
      sq_settop(v, top);
      return false;
    }
  }
  if (SQ_FAILED(sq_newclass(v, base ? SQTrue : SQFalse)))
  {
    sq_settop(v, top);
    return false;
  }
  cls.setFromStack(-1);
  sq_settypetag(v, -1, tag);
  sq_createslot(v, -3);
  sq_pop(v, 1);
  return true;
}

ScriptClassDefBase::ScriptClassDefBase(const char *class_name, const char *base_name, SQUserPointer tag, SQFUNCTION ctor) :
  vm(SquirrelVM::getVMPtr()), name(class_name), baseName(base_name)
{
  int top = sq_gettop(vm);
  if (create_script_class(vm, cls, tag, name, baseName))
  {
    register_table_function(cls, ctor, "constructor");
    SquirrelVM::getClassRegistry().setValue(sq_type_tag_key(tag), cls);
  }
  sq_settop(vm, top);
}

SQInteger sq_post_construct(HSQUIRRELVM v, SQRELEASEHOOK hook, void *p)
{
  if (sq_gettype(v, 1) != OT_INSTANCE)
  {
    // Nothing can own the object: release it rather than leave it, and never put an
    // object's hook on a class (the class would call it with its tag when it dies).
    if (hook)
      hook(p, 0);
    sq_throwerror(v, "the object is not a class instance");
    return 0;
  }
  sq_setinstanceup(v, 1, p);
  sq_setreleasehook(v, 1, hook);
  return 1;
}

bool create_native_class_instance(HSQUIRRELVM v, const char *class_name, void *p)
{
  int top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, class_name, -1);
  if (SQ_FAILED(sq_rawget(v, -2)))
  {
    sq_settop(v, top);
    return false;
  }
  if (SQ_FAILED(sq_createinstance(v, -1)))
  {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -3);
  sq_remove(v, -2);
  if (SQ_FAILED(sq_setinstanceup(v, -1, p)))
  {
    sq_settop(v, top);
    return false;
  }
  sq_setreleasehook(v, -1, nullptr);
  return true;
}

bool sq_push_copy(HSQUIRRELVM v, SQUserPointer tag, const void *value, size_t size)
{
  int top = sq_gettop(v);
  SquirrelVM::getClassRegistry().push();
  sq_pushinteger(v, sq_type_tag_key(tag));
  if (SQ_FAILED(sq_get(v, -2)))
  {
    sq_settop(v, top);
    return false;
  }
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue)))
  {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -2);
  sq_remove(v, -2);
  SQUserPointer p = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, -1, &p, tag)) || !p)
  {
    sq_settop(v, top);
    return false;
  }
  memcpy(p, value, size);
  return true;
}

void sq_get_instance_failed()
{
  sq_binding_failure("sqplus/SqPlus.h", 538, "exception: SquirrelError(_T(\"GetInstance: Invalid argument type\"))",
    "GetInstance: Invalid argument type");
}
