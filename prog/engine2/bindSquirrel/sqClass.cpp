#include <bindSquirrel/ost_sqClass.h>
#include <stdio.h>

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

SQInteger sq_post_construct(HSQUIRRELVM v, SQUserPointer tag, SQRELEASEHOOK hook, void *p)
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
  // A constructor called on an instance of another class, or run again on one that already
  // holds its object, would put an object of the wrong type in it or leak the old one.
  SQUserPointer held = nullptr;
  const char *refused = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 1, &held, tag)))
    refused = "Invalid Instance Type";
  else if (held)
    refused = "the instance already holds a native object";
  if (refused)
  {
    if (hook)
      hook(p, 0);
    return sq_throwerror(v, refused);
  }
  sq_setinstanceup(v, 1, p);
  sq_setreleasehook(v, 1, hook);
  return 1;
}

// The class registered for the tag, pushed; false with nothing pushed when there is none.
static bool push_registered_class(HSQUIRRELVM v, SQUserPointer tag)
{
  int top = sq_gettop(v);
  SquirrelVM::getClassRegistry().push();
  sq_pushinteger(v, sq_type_tag_key(tag));
  if (SQ_FAILED(sq_rawget(v, -2)) || sq_gettype(v, -1) != OT_CLASS)
  {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -2);
  return true;
}

bool create_native_class_instance(HSQUIRRELVM v, SQUserPointer tag, void *p)
{
  int top = sq_gettop(v);
  if (!push_registered_class(v, tag))
    return false;
  if (SQ_FAILED(sq_createinstance(v, -1)))
  {
    sq_settop(v, top);
    return false;
  }
  sq_remove(v, -2);
  if (SQ_FAILED(sq_setinstanceup(v, -1, p)))
  {
    sq_settop(v, top);
    return false;
  }
  sq_setreleasehook(v, -1, nullptr);
  return true;
}

void sq_push_native_ref(HSQUIRRELVM v, SQUserPointer tag, void *p, const char *class_name, const char *report_file,
  int report_line)
{
  if (!p)
  {
    sq_pushnull(v);
    return;
  }
  if (!create_native_class_instance(v, tag, p))
    sq_push_failed(class_name, report_file, report_line);
}

void sq_push_failed(const char *class_name, const char *report_file, int report_line)
{
  char report[256], text[160];
  snprintf(report, sizeof(report), "exception: SquirrelError(_T(\"Push(): could not create INSTANCE of \" \"%s\"))",
    class_name);
  snprintf(text, sizeof(text), "Push(): could not create INSTANCE of %s", class_name);
  sq_binding_failure(report_file, report_line, report, text);
}

bool sq_push_copy(HSQUIRRELVM v, SQUserPointer tag, const void *value, size_t size)
{
  int top = sq_gettop(v);
  if (!push_registered_class(v, tag))
    return false;
  sq_pushroottable(v);
  if (SQ_FAILED(sq_call(v, 1, SQTrue, SQTrue)))
  {
    sq_settop(v, top);
    return false;
  }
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
