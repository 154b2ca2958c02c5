// The script classes AIControllerParams and AIController. A controller instance holds the
// controller's script handle: a constructed one also holds one reference, which its release drops;
// a pushed one holds none and goes stale when the controller dies.
#include "aiScript.h"
#include "aiScriptArgs.h"
#include "aiBhv.h"
#include "aiController.h"
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqVar.h>
#include <memory/ost_mem.h>
#include <string.h>

namespace
{
// AIControllerParams: a value record the instance owns, all zero when made by the script.
SQInteger params_ctor(HSQUIRRELVM v)
{
  auto *p = new (object_allocator->alloc(sizeof(AIControllerParams))) AIControllerParams();
  memset((void *)p, 0, sizeof(*p));
  return sq_set_instance(v, p);
}
void copy_params(void *dst, const void *src) { memcpy(dst, src, sizeof(AIControllerParams)); }

// AIController
SQInteger release_controller(SQUserPointer handle, SQInteger)
{
  if (auto *c = (GameCharacterController *)resolve_script_record(handle))
    c->delRef();
  return 1;
}
SQInteger controller_ctor(HSQUIRRELVM v)
{
  AIController *c = new AIController;
  c->addRef();
  return sq_post_construct(v, SqClassTag<AIController>::tag(), release_controller, c->scriptSlot.handle());
}

// A failed create_script_bhv leaves its error on the machine: the call fails with it.
SQInteger c_init_behaviors(HSQUIRRELVM v)
{
  AIController *c;
  if (!aiscript::self(v, &c))
    return SQ_ERROR;
  const char *bhv_class, *script_class;
  if (!aiscript::Arg<const char *>::fetch(v, 2, bhv_class) || !aiscript::Arg<const char *>::fetch(v, 3, script_class))
    return sq_throwerror(v, "Incorrect function argument");
  return c->initBehaviors(bhv_class, script_class) ? 0 : SQ_ERROR;
}
void c_init_script_behaviors(AIController *c, AiOrNull<AIScriptBhv> bhv, const char *)
{
  c->initScriptBehaviors(bhv.p);
}
AiPushed c_get_path_walker(AiVm vm, AIController *c)
{
  sq_push_path_walker(vm.v, c->getPathWalker());
  return {};
}
AiPushed c_get_obstacle_sensor(AiVm vm, AIController *c)
{
  sq_push_obstacle_sensor(vm.v, c->getObstacleSensor());
  return {};
}
AiPushed c_get_perception(AiVm vm, AIController *c)
{
  sq_push_ai_perception(vm.v, c->getPerception());
  return {};
}
void c_set_walker_move(AIController *c, int move_state, const Point3 &dir) { c->setWalkerMove(move_state, dir); }
void c_set_walker_view_dir(AIController *c, const Point3 &dir, float max_turn) { c->setWalkerViewDir(dir, max_turn); }
void c_turn_to(AIController *c, const Point3 &p) { c->turnTo(p); }
AiPushed c_get_game_walker(AiVm vm, AIController *c)
{
  sq_push_walker(vm.v, c->getGameWalker());
  return {};
}
void c_init_voice(AIController *c, const char *name) { c->initVoice(name); }
float c_get_stuck_time(AIController *c) { return c->getStuckTime(); }
void c_reset_stuck_checker(AIController *c) { c->resetStuckChecker(); }
} // namespace

void bind_ai_controller_script()
{
  {
    ScriptClassDefBase def("AIControllerParams", nullptr, SqClassTag<AIControllerParams>::tag(), SQ_NATIVE(params_ctor));
    SQUserPointer tag = SqClassTag<AIControllerParams>::tag();
#define AI_PARAM(f) sq_register_member_float(def.cls, tag, int(offsetof(AIControllerParams, f)), #f)
    AI_PARAM(maxStandDeviation);
    AI_PARAM(maxMoveDeviation);
    AI_PARAM(shootConeAngCos);
    AI_PARAM(timeToShootAfterEnemyInShootCone);
    AI_PARAM(timeToShootAfterEnemySighted);
    AI_PARAM(retreatHealthRatio);
    AI_PARAM(healedHealthRatio);
    AI_PARAM(aimErrorMax);
    AI_PARAM(aimErrorMin);
    AI_PARAM(aimSpeed);
#undef AI_PARAM
  }
  {
    // The walker controller class of the game's interface is the base where it is registered.
    const char *base = SquirrelVM::getRootTable().exists("GameWalkerController") ? "GameWalkerController" : nullptr;
    ScriptClassDefBase def("AIController", base, SqClassTag<AIController>::tag(), SQ_NATIVE(controller_ctor));
    const SquirrelRef &c = def.cls;
    register_table_function(c, SQ_NATIVE(c_init_behaviors), "initBehaviors", "*");
    AI_BIND_METHOD(c, "initScriptBehaviors", c_init_script_behaviors);
    AI_BIND_METHOD(c, "getPathWalker", c_get_path_walker);
    AI_BIND_METHOD(c, "getObstacleSensor", c_get_obstacle_sensor);
    AI_BIND_METHOD(c, "getPerception", c_get_perception);
    AI_BIND_METHOD(c, "setWalkerMove", c_set_walker_move);
    AI_BIND_METHOD(c, "setWalkerViewDir", c_set_walker_view_dir);
    AI_BIND_METHOD(c, "turnTo", c_turn_to);
    AI_BIND_METHOD(c, "getGameWalker", c_get_game_walker);
    AI_BIND_METHOD(c, "initVoice", c_init_voice);
    AI_BIND_METHOD(c, "getStuckTime", c_get_stuck_time);
    AI_BIND_METHOD(c, "resetStuckChecker", c_reset_stuck_checker);
    AIController *probe = nullptr;
    // params: read as a copy (the owner is a checked reference), written as all 11 fields.
    VarInfo vi;
    init_var_info(vi, int((char *)&probe->params - (char *)probe), VAR_TYPE_INSTANCE, SqClassTag<AIController>::tag(),
      SqClassTag<AIControllerParams>::tag(), copy_params, int(sizeof(AIControllerParams)), VAR_ACCESS_READ_WRITE,
      "AIControllerParams");
    sq_register_member_var(c, "params", vi);
    sq_register_member_int(c, SqClassTag<AIController>::tag(), int((char *)&probe->curWeaponFire - (char *)probe),
      "curWeaponFire");
  }
}
