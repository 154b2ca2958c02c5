#pragma once
// Runs a script text in a fresh script machine (the math classes, then the given bindings), as the
// level script runs; answers "" or the error text.
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <squirrel.h>
#include <string.h>
#include <initializer_list>
#include <string>

inline std::string water_run_script(const char *text, std::initializer_list<void (*)()> binds)
{
  SquirrelVM::init();
  register_sq_math();
  for (void (*bind)() : binds)
    bind();
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  std::string err;
  sq_pushroottable(v);
  if (SQ_FAILED(sq_compilebuffer(v, text, SQInteger(strlen(text)), "water", SQTrue)))
    err = "compile";
  else
  {
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, SQFalse, SQFalse)))
    {
      sq_getlasterror(v);
      const SQChar *s = nullptr;
      err = SQ_SUCCEEDED(sq_getstring(v, -1, &s)) ? s : "error";
      sq_pop(v, 1);
    }
    sq_pop(v, 1);
  }
  sq_pop(v, 1);
  SquirrelVM::shutdown();
  return err;
}
