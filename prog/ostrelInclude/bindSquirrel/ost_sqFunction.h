#pragma once
#include <bindSquirrel/ost_sqFunc.h>
#include <type_traits>

// Arguments of script calls made from native code.
inline void sq_push_arg(HSQUIRRELVM v, float f) { sq_pushfloat(v, f); }
inline void sq_push_arg(HSQUIRRELVM v, int i) { sq_pushinteger(v, i); }
inline void sq_push_arg(HSQUIRRELVM v, bool b) { sq_pushbool(v, b); }
inline void sq_push_arg(HSQUIRRELVM v, const char *s) { sq_pushstring(v, s, -1); }
inline void sq_push_arg(HSQUIRRELVM, const SquirrelRef &r) { r.push(); }
inline void sq_push_arg(HSQUIRRELVM v, DataBlock *blk) { Push(v, blk); }
inline void sq_push_arg(HSQUIRRELVM v, const Point3 &p) { Push(v, p); }
inline void sq_push_arg(HSQUIRRELVM v, const TMatrix &tm) { Push(v, tm); }
// Native objects that push themselves (GameEntity::pushToScript); null pushes null.
template <class T>
inline auto sq_push_arg(HSQUIRRELVM v, T *obj) -> decltype(obj->pushToScript(v), void())
{
  if (obj)
    obj->pushToScript(v);
  else
    sq_pushnull(v);
}

// Truth of the returned value (false for null, 0, 0.0 and false); pops it and the function.
bool sq_pop_bool_result(HSQUIRRELVM v);
// The returned number (an integer converted; any other value 0); pops it and the function.
int sq_pop_int_result(HSQUIRRELVM v);
float sq_pop_float_result(HSQUIRRELVM v);
// The returned value, held; pops it and the function.
SquirrelRef sq_pop_ref_result(HSQUIRRELVM v);
// Fatal report of a failed call with nargs arguments.
[[noreturn]] void sq_function_call_failed(int nargs);

// A script function bound together with the object it is called on. A failed call is fatal;
// a holder bound to a missing name has a null function, and calling it fails.
template <class RT = void>
class SquirrelFunction
{
public:
  HSQUIRRELVM vm = nullptr;
  SquirrelRef object;
  SquirrelRef func;

  SquirrelFunction() = default;
  SquirrelFunction(const SquirrelRef &obj, const char *name) :
    vm(SquirrelVM::getVMPtr()), object(obj), func(obj.getValue(name))
  {}
  // A function value called with obj as this.
  SquirrelFunction(const SquirrelRef &obj, const SquirrelRef &fn) : vm(SquirrelVM::getVMPtr()), object(obj), func(fn) {}

  // A member that the object lacks (or holds as null) leaves the holder unbound.
  bool isBound() const { return vm && !func.isNull(); }
  // Drops the function reference, then the object reference.
  void release()
  {
    func.reset();
    object.reset();
    vm = nullptr;
  }
  // Drops the function reference, then the object reference.
  ~SquirrelFunction() { func.reset(); }

  template <class... A>
  RT operator()(const A &...args)
  {
    static_assert(std::is_void_v<RT> || std::is_same_v<RT, bool> || std::is_same_v<RT, int> ||
                    std::is_same_v<RT, float> || std::is_same_v<RT, SquirrelRef>,
      "void, bool, int, float or SquirrelRef result");
    if (!vm)
      sq_function_call_failed(int(sizeof...(A)));
    func.push();
    object.push();
    (sq_push_arg(vm, args), ...);
    if (SQ_FAILED(sq_call(vm, 1 + int(sizeof...(A)), SQTrue, SQTrue)))
    {
      sq_pop(vm, 1);
      sq_function_call_failed(int(sizeof...(A)));
    }
    if constexpr (std::is_same_v<RT, bool>)
      return sq_pop_bool_result(vm);
    else if constexpr (std::is_same_v<RT, int>)
      return sq_pop_int_result(vm);
    else if constexpr (std::is_same_v<RT, float>)
      return sq_pop_float_result(vm);
    else if constexpr (std::is_same_v<RT, SquirrelRef>)
      return sq_pop_ref_result(vm);
    else
      sq_pop(vm, 2);
  }
};
