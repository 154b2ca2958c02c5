// Destructibles' root functions.
#include "destructiblesInternal.h"
#include "sceneSensor.h"
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_squirrelVM.h>

namespace
{
int script_destr_get_num_alive() { return destr_get_num_alive(); }

SQInteger script_destr_process_melee_attack(HSQUIRRELVM v)
{
  // Argument 2 must be a SceneSensor instance, since argument 1 is the call's this; anything else
  // raises a script error.
  auto *sensor = (SceneSensor *)sq_get_instance_typed(v, 2, SqClassTag<SceneSensor>::tag());
  if (!sensor)
    return sq_throwerror(v, "Incorrect function argument");
  destr_process_melee_sensor(*sensor);
  return 0;
}

void script_destr_process_shoot_attack(const Point3 &from, const Point3 &dir) { destr_process_shoot_attack(from, dir); }
} // namespace

void register_destructibles_script_api()
{
  // Each registration makes a new shared emitter before the functions are bound.
  destr_new_emitter();
  bind_root_native(script_destr_get_num_alive, "destr_get_num_alive");
  // The melee function is a raw native with a "*" mask because it checks its sensor argument
  // itself.
  register_table_function(SquirrelVM::getRootTable(), SQ_NATIVE(script_destr_process_melee_attack),
    "destr_process_melee_attack", "*");
  bind_root_native(script_destr_process_shoot_attack, "destr_process_shoot_attack");
}
