/*
 * Reads a script call's result from the stack top, then pops it together with the value beneath
 * it; for int and float, a non-numeric result reads as 0.
 */
#include <bindSquirrel/ost_sqFunction.h>

bool sq_pop_bool_result(HSQUIRRELVM v)
{
  SQBool b = SQFalse;
  sq_tobool(v, -1, &b);
  sq_pop(v, 2);
  return b != SQFalse;
}

int sq_pop_int_result(HSQUIRRELVM v)
{
  SQInteger i = 0;
  if (sq_gettype(v, -1) & SQOBJECT_NUMERIC)
    sq_getinteger(v, -1, &i);
  sq_pop(v, 2);
  return int(i);
}

float sq_pop_float_result(HSQUIRRELVM v)
{
  SQFloat f = 0.f;
  if (sq_gettype(v, -1) & SQOBJECT_NUMERIC)
    sq_getfloat(v, -1, &f);
  sq_pop(v, 2);
  return f;
}

SquirrelRef sq_pop_ref_result(HSQUIRRELVM v)
{
  SquirrelRef r;
  r.setFromStack(-1);
  sq_pop(v, 2);
  return r;
}

void sq_function_call_failed(int nargs)
{
  // The place of the failed call by argument count; three arguments have no call of their own.
  static const int lines[] = {1604, 1613, 1623, 1634, 1646, 1659};
  // Counts outside 0..5 fall back to the last entry; e.g. 7 uses the same entry as 5.
  int line = (nargs >= 0 && nargs < 6) ? lines[nargs] : lines[5];
  sq_binding_failure("sqplus/sqplus.h", line, "exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))",
    "SquirrelFunction<> call failed");
}
