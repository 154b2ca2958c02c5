#pragma once
// A walker argument of direct-call script natives: null, or a live walker (anything else is refused
// with "Incorrect function argument").
#include <bindSquirrel/ost_sqFunc.h>
#include <gameWorld/ost_walker.h>

struct SqWalker
{
  Walker *p;
};

namespace sqdirect
{
template <>
struct Arg<SqWalker>
{
  static bool test(HSQUIRRELVM v, int idx) { return sq_arg_type(v, idx) == OT_NULL || get(v, idx).p; }
  static SqWalker get(HSQUIRRELVM v, int idx) { return SqWalker{walker_or_null(sq_get_walker(v, idx))}; }
};
} // namespace sqdirect
