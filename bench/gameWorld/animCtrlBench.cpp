// Controller acts (update, getVelocity, two checkClass) against the same four script calls made
// directly through SquirrelFunction, in alternated rounds of one run.
#include "../common/alternated.h"
#include <gameWorld/ost_animCharController.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <bindSquirrel/ost_sqBind.h>

namespace
{
// Times a script-defined controller driven through the AnimCharController interface (one update,
// one getVelocity and two checkClass calls per act) against the same four script methods called
// straight through SquirrelFunction, in alternated rounds of one run. The two arg structs each
// carry a ScriptRecordSlot so that SquirrelFunction's argument pushing selects the matching
// sq_push_arg overload, which pushes either the character state or the hero input from that slot.
// Both loops fold every result into one sink, which is printed, and the program exits nonzero when
// report_alternated reports the ratio above its 1.2 limit.
struct BenchStateArg
{
  const ScriptRecordSlot &slot;
};
struct BenchInputArg
{
  const ScriptRecordSlot &slot;
};
void sq_push_arg(HSQUIRRELVM v, const BenchStateArg &a) { push_anim_char_state(v, a.slot); }
void sq_push_arg(HSQUIRRELVM v, const BenchInputArg &a) { push_tps_hero_input(v, a.slot); }
} // namespace

int main()
{
  SquirrelVM::init();
  register_sq_math();
  bind_anim_constants();
  SquirrelVM::runScript(SquirrelVM::compileBuffer(
    "class BenchCtrl extends AnimCharController {\n"
    "  function update(dt, now, st, inp) { st.inAirTime = dt; }\n"
    "  function getVelocity(st) { return st.vel; }\n"
    "  function checkClass(id) { return id == 3; }\n"
    "}\n"
    "ctrl <- BenchCtrl()\n",
    "bench"));
  SquirrelRef obj = SquirrelVM::getRootTable().getValue("ctrl");
  obj.push();
  // The script instance is read back as the C++ controller through its class tag, and the pushed
  // copy is popped at once so the VM stack is left as it was.
  AnimCharController *c =
    (AnimCharController *)sq_get_instance_typed(SquirrelVM::getVMPtr(), -1, SqClassTag<AnimCharController>::tag());
  sq_pop(SquirrelVM::getVMPtr(), 1);
  AnimCharState st;
  ScriptRecordSlot stateSlot(&st), inputSlot(&st.input);
  SquirrelFunction<> update(obj, "update");
  SquirrelFunction<SquirrelRef> velocity(obj, "getVelocity");
  SquirrelFunction<bool> check(obj, "checkClass");
  const int N = 10000;
  float sink = 0;
  auto subject = [&] {
    for (int i = 0; i < N; i++)
    {
      c->update(0.016f, i, st, st.input);
      sink += c->getVelocity(st).x;
      sink += c->checkClass(ANIM_CLASS_HIT) + c->checkClass(ANIM_CLASS_DEAD);
    }
  };
  auto reference = [&] {
    for (int i = 0; i < N; i++)
    {
      update(0.016f, i, BenchStateArg{stateSlot}, BenchInputArg{inputSlot});
      SquirrelRef v = velocity(BenchStateArg{stateSlot});
      v.push();
      // getVelocity hands back a script object, and the Point3 is taken from it by type tag; when
      // the tag does not match, the null pointer adds zero instead of being dereferenced.
      const Point3 *p = (const Point3 *)sq_get_instance_typed(SquirrelVM::getVMPtr(), -1, SqClassTag<Point3>::tag());
      sq_pop(SquirrelVM::getVMPtr(), 1);
      sink += p ? p->x : 0.f;
      sink += check(ANIM_CLASS_HIT) + check(ANIM_CLASS_DEAD);
    }
  };
  bool ok = report_alternated("10000 controller acts / direct script calls", 5, 9, 1.2, subject, reference);
  printf("(%g)\n", sink);
  // The function handles and the object reference are released while the VM is still up, ahead of
  // SquirrelVM::shutdown.
  update.release();
  velocity.release();
  check.release();
  obj.reset();
  SquirrelVM::shutdown();
  return ok ? 0 : 1;
}
