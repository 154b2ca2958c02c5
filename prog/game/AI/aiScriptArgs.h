#pragma once
// Direct-call binding of the AI script classes: the native object of the instance in parameter 1
// (else "the object is not a class instance"), then every argument checked by kind before the
// native runs (else "Incorrect function argument", nothing done).
//   int: an integer only; float: an integer or a float; bool: a boolean only; const char *: a
//   string; const Point3 & and Point3 * (written in place): a Point3 instance; T *: an instance
//   of T's class (a gone checked reference counts as none); AiOrNull<T>: that or null;
//   AiAny: any value present; AiCallable: a function.
// A native taking AiVm first pushes its own result and answers AiPushed.
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <math/ost_point3.h>
#include <tuple>
#include <type_traits>
#include <utility>

struct AiPushed
{};
// The machine of the call, first parameter of natives that push their own result.
struct AiVm
{
  HSQUIRRELVM v;
};
struct AiAny
{
  SquirrelRef ref;
};
struct AiCallable
{
  SquirrelRef ref;
};
template <class T>
struct AiOrNull
{
  T *p = nullptr;
};

namespace aiscript
{
inline bool present(HSQUIRRELVM v, int idx) { return idx <= sq_gettop(v); }

// A Point3 instance's own value (never a checked handle).
inline Point3 *point3_instance(HSQUIRRELVM v, int idx)
{
  return (Point3 *)sq_get_instance_typed(v, idx, SqClassTag<Point3>::tag());
}

template <class A>
struct Arg;
template <>
struct Arg<int>
{
  typedef int Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    if (!present(v, idx) || sq_arg_type(v, idx) != OT_INTEGER)
      return false;
    out = get_script_int(v, idx);
    return true;
  }
  static int use(Held h) { return h; }
};
template <>
struct Arg<float>
{
  typedef float Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    if (!present(v, idx) || !match_script_number(v, idx))
      return false;
    out = get_script_float(v, idx);
    return true;
  }
  static float use(Held h) { return h; }
};
template <>
struct Arg<bool>
{
  typedef bool Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    if (!present(v, idx) || sq_arg_type(v, idx) != OT_BOOL)
      return false;
    out = get_script_bool(v, idx);
    return true;
  }
  static bool use(Held h) { return h; }
};
template <>
struct Arg<const char *>
{
  typedef const char *Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    if (!present(v, idx) || sq_arg_type(v, idx) != OT_STRING)
      return false;
    out = get_script_string(v, idx);
    return true;
  }
  static const char *use(Held h) { return h; }
};
template <>
struct Arg<const Point3 &>
{
  typedef const Point3 *Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out) { return (out = point3_instance(v, idx)) && sq_value_sane(*out); }
  static const Point3 &use(Held h) { return *h; }
};
template <>
struct Arg<Point3 *>
{
  typedef Point3 *Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out) { return (out = point3_instance(v, idx)) != nullptr; }
  static Point3 *use(Held h) { return h; }
};
template <class T>
struct Arg<T *>
{
  typedef T *Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    return (out = (T *)sq_get_instance_typed(v, idx, SqClassTag<T>::tag())) != nullptr;
  }
  static T *use(Held h) { return h; }
};
template <class T>
struct Arg<AiOrNull<T>>
{
  typedef AiOrNull<T> Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    if (!present(v, idx))
      return false;
    if (sq_arg_type(v, idx) == OT_NULL)
      return out.p = nullptr, true;
    return Arg<T *>::fetch(v, idx, out.p);
  }
  static AiOrNull<T> use(Held h) { return h; }
};
template <>
struct Arg<AiAny>
{
  typedef AiAny Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    if (!present(v, idx))
      return false;
    out.ref.setFromStack(idx);
    return true;
  }
  static const AiAny &use(const Held &h) { return h; }
};
template <>
struct Arg<AiCallable>
{
  typedef AiCallable Held;
  static bool fetch(HSQUIRRELVM v, int idx, Held &out)
  {
    SQObjectType t = present(v, idx) ? sq_arg_type(v, idx) : OT_NULL;
    if (t != OT_CLOSURE && t != OT_NATIVECLOSURE)
      return false;
    out.ref.setFromStack(idx);
    return true;
  }
  static const AiCallable &use(const Held &h) { return h; }
};

inline SQInteger push_result(HSQUIRRELVM, AiPushed) { return 1; }
inline SQInteger push_result(HSQUIRRELVM v, int r) { return sq_pushinteger(v, r), 1; }
inline SQInteger push_result(HSQUIRRELVM v, float r) { return sq_pushfloat(v, r), 1; }
inline SQInteger push_result(HSQUIRRELVM v, bool r) { return sq_pushbool(v, r), 1; }
inline SQInteger push_result(HSQUIRRELVM v, const Point3 &r) { return Push(v, r), 1; }

// The native object of the instance in parameter 1; false with the call's error set.
template <class C>
bool self(HSQUIRRELVM v, C **out)
{
  void *p = nullptr;
  if (!sqdirect::method_self(v, SqClassTag<C>::tag(), &p))
    return sq_throwerror(v, "the object is not a class instance"), false;
  *out = (C *)p;
  return true;
}

template <class R, class... A, class Call, size_t... I>
SQInteger invoke(HSQUIRRELVM v, int first, Call &&call, std::index_sequence<I...>)
{
  std::tuple<typename Arg<A>::Held...> held;
  if (!(Arg<A>::fetch(v, first + int(I), std::get<I>(held)) && ...))
    return sq_throwerror(v, "Incorrect function argument");
  if constexpr (std::is_void_v<R>)
  {
    call(Arg<A>::use(std::get<I>(held))...);
    return 0;
  }
  else
    return push_result(v, call(Arg<A>::use(std::get<I>(held))...));
}

template <auto F>
struct Method;
template <class C, class R, class... A, R (*F)(C *, A...)>
struct Method<F>
{
  static SQInteger call(HSQUIRRELVM v)
  {
    C *c;
    if (!self(v, &c))
      return SQ_ERROR;
    return invoke<R, A...>(v, 2, [c](A... a) -> R { return F(c, std::forward<A>(a)...); }, std::index_sequence_for<A...>());
  }
};
template <class C, class... A, AiPushed (*F)(AiVm, C *, A...)>
struct Method<F>
{
  static SQInteger call(HSQUIRRELVM v)
  {
    C *c;
    if (!self(v, &c))
      return SQ_ERROR;
    return invoke<AiPushed, A...>(v, 2, [v, c](A... a) { return F(AiVm{v}, c, std::forward<A>(a)...); },
      std::index_sequence_for<A...>());
  }
};

// Plain functions of a table (no this).
template <auto F>
struct Function;
template <class... A, AiPushed (*F)(AiVm, A...)>
struct Function<F>
{
  static SQInteger call(HSQUIRRELVM v)
  {
    return invoke<AiPushed, A...>(v, 2, [v](A... a) { return F(AiVm{v}, std::forward<A>(a)...); },
      std::index_sequence_for<A...>());
  }
};
} // namespace aiscript

#define AI_BIND_METHOD(cls, name, fn) register_table_function(cls, SQ_NATIVE(aiscript::Method<fn>::call), name, "*")
#define AI_BIND_FUNCTION(table, name, fn) \
  register_table_function(table, SQ_NATIVE(aiscript::Function<fn>::call), name, "*")
