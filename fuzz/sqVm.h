#pragma once
#include "../prog/squirrel/src/sqtools.h"
#include <sqstdblob.h>
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <squirrel.h>

// A VM with the libraries that touch neither files nor the system, silent, and bounded in
// the work a script may do.
static const SQInteger FUZZ_SQ_OPS_LIMIT = 20000;

inline void fuzz_sq_print(HSQUIRRELVM, const SQChar *, ...) {}
inline void fuzz_sq_compile_error(HSQUIRRELVM, const SQChar *, const SQChar *, SQInteger, SQInteger) {}

inline HSQUIRRELVM fuzz_sq_open()
{
  HSQUIRRELVM v = sq_open(1024);
  sq_setprintfunc(v, fuzz_sq_print);
  sq_setcompilererrorhandler(v, fuzz_sq_compile_error);
  sq_setopslimit(v, FUZZ_SQ_OPS_LIMIT);
  sq_pushroottable(v);
  sqstd_register_bloblib(v);
  sqstd_register_mathlib(v);
  sqstd_register_stringlib(v);
  sq_settop(v, 0);
  return v;
}

// Calls the closure on top of the stack with the root table as this; the stack is left empty.
inline void fuzz_sq_run_top(HSQUIRRELVM v)
{
  sq_pushroottable(v);
  sq_call(v, 1, SQFalse, SQFalse);
  sq_settop(v, 0);
}
