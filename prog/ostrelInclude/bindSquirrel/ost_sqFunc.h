#pragma once
#include <bindSquirrel/ost_squirrelVM.h>
#include <math/ost_colorF.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <stddef.h>
#include <string.h>
#include <type_traits>
#include <utility>

class DataBlock;

// Type tags: every native type bound to scripts has the address of a static word of its own.
template <class T>
struct SqClassTag
{
  static inline int word = 0;
  static SQUserPointer tag() { return &word; }
};

// The 32-bit integer that stands for a tag in the class registry and in __SqTypes.
int sq_type_tag_key(SQUserPointer tag);

// Functions with a type mask: "t|y|x" is put in front of the mask (no mask: no arguments
// besides this); a mask that begins with "*" turns the check off. Stored in the table on the
// top of the stack; a mask longer than 58 characters is fatal.
SquirrelRef CreateFunction(SQFUNCTION fn, const char *name, const char *type_mask = nullptr);
void register_table_function(const SquirrelRef &table, SQFUNCTION fn, const char *name, const char *type_mask = nullptr);
void register_global_function(SQFUNCTION fn, const char *name, const char *type_mask = nullptr);

// Stack readers (index 1 is this; negative from the top). A slot beyond the stack reads as null.
SQObjectType sq_arg_type(HSQUIRRELVM v, int idx);
bool match_script_bool(HSQUIRRELVM v, int idx);   // null, integer, float or boolean
bool match_script_number(HSQUIRRELVM v, int idx); // integer or float
bool match_script_string(HSQUIRRELVM v, int idx);
bool get_script_bool(HSQUIRRELVM v, int idx);        // the value's truth
bool get_script_bool_strict(HSQUIRRELVM v, int idx); // a boolean within the parameters, else false
// Any other kind is fatal ("sq_get*() failed (type error)").
int get_script_int(HSQUIRRELVM v, int idx);
float get_script_float(HSQUIRRELVM v, int idx);
const char *get_script_string(HSQUIRRELVM v, int idx);
[[noreturn]] void throw_script_type_error();
[[noreturn]] void sqplus_throw_type_error();

// A number as a float (an integer converted); any other value gives 0.
float sq_number_or_zero(HSQUIRRELVM v, int idx);

// Run before the binding reads the native pointer of an instance, so that a binding module
// can invalidate instances whose native objects are gone (set by the DataBlock binding).
extern void (*sq_instance_guard)(HSQUIRRELVM v);

// Instance arguments: the native pointer when the value is an instance whose class or a base
// carries the tag, else null.
void *sq_get_instance_typed(HSQUIRRELVM v, int idx, SQUserPointer tag);

// Checked reference instances: an instance of a class that carries (or derives from) a
// registered tag holds a handle to an object it need not own, never the object itself. The
// resolver answers the live object of a handle, or null once the object is gone; methods and
// members of such an instance then fail with "the object is not a class instance", and as an
// argument it counts as no instance. Each tag of the family registers its own resolver, which
// answers the object as that tag's type.
typedef void *(*SqCheckedResolver)(void *handle);
void sq_register_checked_tag(SQUserPointer tag, SqCheckedResolver resolve);
bool sq_is_checked_tag(SQUserPointer tag);
// The object behind a native pointer read through tag (the pointer itself for unchecked tags);
// null with *gone set when a handle's object is gone.
void *sq_resolve_checked(SQUserPointer tag, void *up, bool *gone);

// A direct-call native refuses its arguments after reading them: the call then fails with
// the text ("Incorrect function argument" when none is given) and its result is dropped.
void sq_arg_error(const char *text = nullptr);
const char *sq_take_arg_error();

// Result of a native that pushed its own values.
struct SqPushed
{
  int count;
};

// Argument that may be null or an instance of T.
template <class T>
struct SqOrNull
{
  T *p;
  operator T *() const { return p; }
};

// Push workers of the engine types (sqBindMath, sqBindDataBlock).
void Push(HSQUIRRELVM v, DataBlock *blk); // by reference; null pushes null
void Push(HSQUIRRELVM v, const Point3 &p); // copy; fatal on failure
void Push(HSQUIRRELVM v, const TMatrix &tm);
bool sq_push_point3_copy(HSQUIRRELVM v, const Point3 &p);
bool sq_push_tmatrix_copy(HSQUIRRELVM v, const TMatrix &tm);
bool sq_push_color3_copy(HSQUIRRELVM v, const Color3 &c);
bool sq_push_color4_copy(HSQUIRRELVM v, const Color4 &c);

// Vectors a script hands to natives by value: every component finite and within SQ_VECTOR_LIMIT
// (a NaN, an infinity or 1e300, which a script float holds as infinity, never reaches the physics
// or the draw). Other types are not checked.
constexpr float SQ_VECTOR_LIMIT = 1e9f;
inline bool sq_floats_sane(const float *f, int n)
{
  for (int i = 0; i < n; i++)
    if (!(f[i] >= -SQ_VECTOR_LIMIT && f[i] <= SQ_VECTOR_LIMIT))
      return false;
  return true;
}
inline bool sq_value_sane(const Point3 &p) { return sq_floats_sane(&p.x, 3); }
inline bool sq_value_sane(const TMatrix &tm) { return sq_floats_sane(&tm.m[0][0], 12); }
inline bool sq_value_sane(const Color3 &c) { return sq_floats_sane(&c.r, 3); }
inline bool sq_value_sane(const Color4 &c) { return sq_floats_sane(&c.r, 4); }
template <class T>
inline bool sq_value_sane(const T &)
{
  return true;
}
// The same for a value known by its type tag (bound members and variables).
inline bool sq_tagged_value_sane(SQUserPointer tag, const void *p)
{
  if (tag == SqClassTag<Point3>::tag())
    return sq_value_sane(*(const Point3 *)p);
  if (tag == SqClassTag<TMatrix>::tag())
    return sq_value_sane(*(const TMatrix *)p);
  if (tag == SqClassTag<Color3>::tag())
    return sq_value_sane(*(const Color3 *)p);
  if (tag == SqClassTag<Color4>::tag())
    return sq_value_sane(*(const Color4 *)p);
  return true;
}

namespace sqdirect
{
template <class T>
struct Arg // an instance of a bound class, passed by value or reference
{
  static bool test(HSQUIRRELVM v, int idx)
  {
    const T *p = (const T *)sq_get_instance_typed(v, idx, SqClassTag<T>::tag());
    return p && sq_value_sane(*p);
  }
  static const T &get(HSQUIRRELVM v, int idx) { return *(const T *)sq_get_instance_typed(v, idx, SqClassTag<T>::tag()); }
};
template <class T>
struct Arg<T *>
{
  typedef std::remove_const_t<T> U;
  static bool test(HSQUIRRELVM v, int idx) { return sq_get_instance_typed(v, idx, SqClassTag<U>::tag()) != nullptr; }
  static U *get(HSQUIRRELVM v, int idx) { return (U *)sq_get_instance_typed(v, idx, SqClassTag<U>::tag()); }
};
template <class T>
struct Arg<SqOrNull<T>> // null, or an instance whose value passes the vector check
{
  static bool test(HSQUIRRELVM v, int idx)
  {
    return sq_arg_type(v, idx) == OT_NULL || (Arg<T *>::test(v, idx) && sq_value_sane(*Arg<T *>::get(v, idx)));
  }
  static SqOrNull<T> get(HSQUIRRELVM v, int idx) { return SqOrNull<T>{sq_arg_type(v, idx) == OT_NULL ? nullptr : Arg<T *>::get(v, idx)}; }
};
template <>
struct Arg<int>
{
  static bool test(HSQUIRRELVM v, int idx) { return match_script_number(v, idx); }
  static int get(HSQUIRRELVM v, int idx) { return get_script_int(v, idx); }
};
template <>
struct Arg<float>
{
  static bool test(HSQUIRRELVM v, int idx) { return match_script_number(v, idx); }
  static float get(HSQUIRRELVM v, int idx) { return get_script_float(v, idx); }
};
template <>
struct Arg<bool>
{
  static bool test(HSQUIRRELVM v, int idx) { return match_script_bool(v, idx); }
  static bool get(HSQUIRRELVM v, int idx) { return get_script_bool(v, idx); }
};
template <>
struct Arg<const char *>
{
  static bool test(HSQUIRRELVM v, int idx) { return match_script_string(v, idx); }
  static const char *get(HSQUIRRELVM v, int idx) { return get_script_string(v, idx); }
};
template <>
struct Arg<SquirrelRef>
{
  static bool test(HSQUIRRELVM, int) { return true; }
  // A missing argument (the slot of the bound function itself or beyond) reads as null.
  static SquirrelRef get(HSQUIRRELVM v, int idx)
  {
    SquirrelRef r;
    if (idx < sq_gettop(v))
      r.setFromStack(idx);
    return r;
  }
};

template <class R>
struct Result;
template <>
struct Result<int>
{
  static SQInteger push(HSQUIRRELVM v, int r) { return sq_pushinteger(v, r), 1; }
};
template <>
struct Result<float>
{
  static SQInteger push(HSQUIRRELVM v, float r) { return sq_pushfloat(v, r), 1; }
};
template <>
struct Result<bool>
{
  static SQInteger push(HSQUIRRELVM v, bool r) { return sq_pushbool(v, r), 1; }
};
template <>
struct Result<const char *>
{
  static SQInteger push(HSQUIRRELVM v, const char *r) { return sq_pushstring(v, r, -1), 1; }
};
template <>
struct Result<SquirrelRef>
{
  static SQInteger push(HSQUIRRELVM, const SquirrelRef &r) { return r.push(), 1; }
};
template <>
struct Result<DataBlock *>
{
  static SQInteger push(HSQUIRRELVM v, DataBlock *r) { return Push(v, r), 1; }
};
template <>
struct Result<Point3>
{
  static SQInteger push(HSQUIRRELVM v, const Point3 &r) { return Push(v, r), 1; }
};
template <>
struct Result<TMatrix>
{
  static SQInteger push(HSQUIRRELVM v, const TMatrix &r) { return Push(v, r), 1; }
};
template <>
struct Result<Color3>
{
  static SQInteger push(HSQUIRRELVM v, const Color3 &r) { return sq_push_color3_copy(v, r) ? 1 : SQ_ERROR; }
};
template <>
struct Result<Color4>
{
  static SQInteger push(HSQUIRRELVM v, const Color4 &r) { return sq_push_color4_copy(v, r) ? 1 : SQ_ERROR; }
};
template <>
struct Result<SqPushed>
{
  static SQInteger push(HSQUIRRELVM, const SqPushed &r) { return r.count; }
};

template <class A>
using ArgOf = Arg<std::conditional_t<std::is_pointer_v<std::decay_t<A>>, std::decay_t<A>, std::remove_cvref_t<A>>>;

// The bound function pointer is the one free variable: the last slot of the call's frame.
bool read_bound_pointer(HSQUIRRELVM v, void *out, size_t size);
// The native object of the instance in parameter 1; false with the call's error set.
bool method_self(HSQUIRRELVM v, SQUserPointer tag, void **self);
SQInteger incorrect_argument(HSQUIRRELVM v, const char *text = nullptr);

template <class... A, size_t... I>
inline bool test_args(HSQUIRRELVM v, std::index_sequence<I...>)
{
  (void)v;
  return (ArgOf<A>::test(v, 2 + int(I)) && ...);
}

// Calls f(args...) and pushes its result unless the native refused its arguments.
template <class R, class F>
inline SQInteger finish(HSQUIRRELVM v, F &&call)
{
  sq_take_arg_error();
  if constexpr (std::is_void_v<R>)
  {
    call();
    const char *e = sq_take_arg_error();
    return e ? incorrect_argument(v, e) : 0;
  }
  else
  {
    R r = call();
    if (const char *e = sq_take_arg_error())
      return incorrect_argument(v, e);
    return Result<std::remove_cvref_t<R>>::push(v, r);
  }
}

template <class R, class... A>
struct Plain
{
  typedef R (*Fn)(A...);
  template <size_t... I>
  static SQInteger call(HSQUIRRELVM v, Fn fn, std::index_sequence<I...> seq)
  {
    if (!test_args<A...>(v, seq))
      return incorrect_argument(v);
    return finish<R>(v, [&]() -> R { return fn(ArgOf<A>::get(v, 2 + int(I))...); });
  }
  static SQInteger dispatchRaw(HSQUIRRELVM v)
  {
    Fn fn;
    if (!read_bound_pointer(v, &fn, sizeof(fn)))
      return SQ_ERROR;
    return call(v, fn, std::index_sequence_for<A...>());
  }
  static SQInteger dispatch(HSQUIRRELVM v) { return SQ_NATIVE(dispatchRaw)(v); }
};

template <class C, class Fn, class R, class... A>
struct Method
{
  template <size_t... I>
  static SQInteger call(HSQUIRRELVM v, Fn fn, std::index_sequence<I...> seq)
  {
    void *self;
    if (!method_self(v, SqClassTag<std::remove_const_t<C>>::tag(), &self))
      return SQ_ERROR;
    if (!test_args<A...>(v, seq))
      return incorrect_argument(v);
    return finish<R>(v, [&]() -> R {
      if constexpr (std::is_member_function_pointer_v<Fn>)
        return (((C *)self)->*fn)(ArgOf<A>::get(v, 2 + int(I))...);
      else
        return fn((C *)self, ArgOf<A>::get(v, 2 + int(I))...);
    });
  }
  static SQInteger dispatchRaw(HSQUIRRELVM v)
  {
    Fn fn;
    if (!read_bound_pointer(v, &fn, sizeof(fn)))
      return SQ_ERROR;
    return call(v, fn, std::index_sequence_for<A...>());
  }
  static SQInteger dispatch(HSQUIRRELVM v) { return SQ_NATIVE(dispatchRaw)(v); }
};

// Stores name = a native closure of the dispatcher with the pointer as its one free variable.
void register_bound(const SquirrelRef &target, const char *name, const void *fn, size_t size, SQFUNCTION dispatcher);
} // namespace sqdirect

// Direct-call binding: the dispatcher checks every argument ("Incorrect function argument"),
// calls the native and pushes its result.
template <class R, class... A>
inline void bind_table_native(const SquirrelRef &target, R (*fn)(A...), const char *name)
{
  sqdirect::register_bound(target, name, &fn, sizeof(fn), &sqdirect::Plain<R, A...>::dispatch);
}
template <class R, class... A>
inline void bind_root_native(R (*fn)(A...), const char *name)
{
  bind_table_native(SquirrelVM::getRootTable(), fn, name);
}
// Methods: this is the native object of the instance in parameter 1 (its class or a base
// must carry C's tag). A member function pointer keeps its own this adjustment.
template <class C, class R, class... A>
inline void bind_table_method(const SquirrelRef &cls, const char *name, R (C::*fn)(A...))
{
  typedef R (C::*Fn)(A...);
  sqdirect::register_bound(cls, name, &fn, sizeof(fn), &sqdirect::Method<C, Fn, R, A...>::dispatch);
}
template <class C, class R, class... A>
inline void bind_table_method(const SquirrelRef &cls, const char *name, R (C::*fn)(A...) const)
{
  typedef R (C::*Fn)(A...) const;
  sqdirect::register_bound(cls, name, &fn, sizeof(fn), &sqdirect::Method<C, Fn, R, A...>::dispatch);
}
// A free function that takes the native object first.
template <class C, class R, class... A>
inline void bind_table_method(const SquirrelRef &cls, const char *name, R (*fn)(C *, A...))
{
  typedef R (*Fn)(C *, A...);
  sqdirect::register_bound(cls, name, &fn, sizeof(fn), &sqdirect::Method<C, Fn, R, A...>::dispatch);
}
