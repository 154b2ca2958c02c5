#pragma once
#include <bindSquirrel/ost_sqFunc.h>
#include <tuple>
#include <type_traits>
#include <utility>

// Script call dispatchers: one dispatcher per native signature. It checks every argument's
// kind against the script value ("Incorrect function argument" on the first mismatch, also
// for a missing argument), converts the arguments, calls the native and pushes its result.
//
//   const char *  a string only                     the machine's text, valid during the call
//   int           integer or float                  truncated to 32 bits
//   float         integer or float
//   bool          null, integer, float or bool      only a bool converts; the others fail the
//                                                   call with "sq_get*() failed (type error)"
//   SquirrelRef   any value                         a counted reference, released after the call
//
// A failed conversion is a script error of the running call, so the machine takes further
// calls. A text result null reaches the script as null.

namespace launcher_dispatch
{


template <class T>
struct Kind;
template <>
struct Kind<const char *>
{
  static bool test(HSQUIRRELVM v, int idx) { return sq_gettype(v, idx) == OT_STRING; }
  static const char *get(HSQUIRRELVM v, int idx)
  {
    const SQChar *s = nullptr;
    if (SQ_FAILED(sq_getstring(v, idx, &s)))
      throw_script_type_error();
    return s;
  }
};
template <>
struct Kind<int>
{
  static bool test(HSQUIRRELVM v, int idx) { return (sq_gettype(v, idx) & SQOBJECT_NUMERIC) != 0; }
  static int get(HSQUIRRELVM v, int idx)
  {
    SQInteger i = 0;
    if (SQ_FAILED(sq_getinteger(v, idx, &i)))
      throw_script_type_error();
    return i;
  }
};
template <>
struct Kind<float>
{
  static bool test(HSQUIRRELVM v, int idx) { return (sq_gettype(v, idx) & SQOBJECT_NUMERIC) != 0; }
  static float get(HSQUIRRELVM v, int idx)
  {
    SQFloat f = 0;
    if (SQ_FAILED(sq_getfloat(v, idx, &f)))
      throw_script_type_error();
    return f;
  }
};
template <>
struct Kind<bool>
{
  static bool test(HSQUIRRELVM v, int idx) { return (sq_gettype(v, idx) & SQOBJECT_CANBEFALSE) != 0; }
  static bool get(HSQUIRRELVM v, int idx)
  {
    SQBool b = SQFalse;
    if (sq_gettype(v, idx) != OT_BOOL || SQ_FAILED(sq_getbool(v, idx, &b)))
      throw_script_type_error();
    return b != SQFalse;
  }
};
template <>
struct Kind<SquirrelRef>
{
  static bool test(HSQUIRRELVM, int) { return true; }
  static SquirrelRef get(HSQUIRRELVM, int idx)
  {
    SquirrelRef r;
    r.setFromStack(idx);
    return r;
  }
};
template <class T>
using KindOf = Kind<std::remove_cvref_t<T>>;

inline void push_result(HSQUIRRELVM v, bool r) { sq_pushbool(v, r); }
inline void push_result(HSQUIRRELVM v, int r) { sq_pushinteger(v, r); }
inline void push_result(HSQUIRRELVM v, float r) { sq_pushfloat(v, r); }
inline void push_result(HSQUIRRELVM v, const char *r)
{
  if (r)
    sq_pushstring(v, r, -1);
  else
    sq_pushnull(v);
}
inline void push_result(HSQUIRRELVM, const SquirrelRef &r) { r.push(); }

template <class R, class... A>
struct Dispatcher
{
  typedef R (*Fn)(A...);

  template <size_t... I>
  static SQInteger call(HSQUIRRELVM v, Fn fn, std::index_sequence<I...>)
  {
    // The closure's free variable sits on the top, above the arguments.
    int args_end = sq_gettop(v);
    if (!((2 + int(I) < args_end && KindOf<A>::test(v, 2 + int(I))) && ...))
      return sq_throwerror(v, "Incorrect function argument");
    // Braced initialisation fetches the arguments first to last.
    std::tuple<std::remove_cvref_t<A>...> args{KindOf<A>::get(v, 2 + int(I))...};
    if constexpr (std::is_void_v<R>)
    {
      fn(std::get<I>(args)...);
      return 0;
    }
    else
    {
      push_result(v, fn(std::get<I>(args)...));
      return 1;
    }
  }
  static SQInteger raw(HSQUIRRELVM v)
  {
    Fn fn;
    if (!sqdirect::read_bound_pointer(v, &fn, sizeof(fn)))
      return SQ_ERROR;
    return call(v, fn, std::index_sequence_for<A...>());
  }
  static SQInteger dispatch(HSQUIRRELVM v) { return SQ_NATIVE(raw)(v); }
};
} // namespace launcher_dispatch

// root[name] = a native closure of the signature's dispatcher with fn as its free variable
// (a new slot; an existing one is replaced).
template <class R, class... A>
void register_script_function(R (*fn)(A...), const char *name)
{
  sqdirect::register_bound(SquirrelVM::getRootTable(), name, &fn, sizeof(fn),
    &launcher_dispatch::Dispatcher<R, A...>::dispatch);
}

// name as a read-only integer of the root table; assigning it fails with
// "setVar(): Cannot write to constant: %s".
void bind_script_constant(int value, const char *name);

// Writes the text unchanged as a line of launcher_log.
void debug(const char *text);
