// Script classes of the AI modules and the "nav" table. Arguments are checked by kind before any
// native runs: int takes an integer only, number an integer or a float, bool a boolean only.
#include "aiScript.h"
#include "aiScriptArgs.h"
#include "aiController.h"
#include "aiPerception.h"
#include "navGraph.h"
#include "obstacleSensor.h"
#include "pathPlannerGraph.h"
#include "pathWalker.h"
#include <gameWorld/ost_walker.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <bindSquirrel/ost_sqVar.h>
#include <generic/ost_tab.h>

namespace
{
// Passed with __LINE__ to push_script_record for its reports.
const char *const REPORT_FILE = "AI/aiScript.cpp";

// Records the native side owns: a slot made at the first push, freed with the record.
void push_lazy_record(HSQUIRRELVM v, SQUserPointer tag, ScriptRecordSlot *&slot, void *record, const char *name)
{
  // The slot is made on the first push only, and later pushes of the same record reuse it.
  if (!slot)
    slot = new ScriptRecordSlot(record);
  push_script_record(v, tag, *slot, name, REPORT_FILE, __LINE__);
}

// Script-made instances hold no object: their methods fail as those of a gone one.
SQInteger hollow_ctor(HSQUIRRELVM) { return 0; }

// INavArea
Point3 area_get_center(INavArea *a) { return a->getCenter(); }

// PerceptionPerson
AiPushed person_get_walker(AiVm vm, PerceptionPerson *p)
{
  HSQUIRRELVM v = vm.v;
  sq_push_walker(v, p->getWalker());
  return {};
}

// AIPerception
int perc_num_enemies(AIPerception *p) { return p->getNumEnemies(); }
int perc_num_friends(AIPerception *p) { return p->getNumFriends(); }
AiPushed perc_get_enemy(AiVm vm, AIPerception *p, int i)
{
  HSQUIRRELVM v = vm.v;
  // An index outside the list gives a null person, which is pushed as script null.
  sq_push_perception_person(v, p->getEnemy(i));
  return {};
}
AiPushed perc_get_friend(AiVm vm, AIPerception *p, int i)
{
  HSQUIRRELVM v = vm.v;
  sq_push_perception_person(v, p->getFriend(i));
  return {};
}

// PathWalker
bool pw_find_path(PathWalker *pw, const Point3 &goal) { return pw->findPath(goal); }
bool pw_in_progress(PathWalker *pw) { return pw->inProgress(); }
Point3 pw_get_finish_pt(PathWalker *pw) { return pw->getFinishPt(); }
Point3 pw_get_next_pt(PathWalker *pw) { return pw->getNextPt(); }
void pw_reset(PathWalker *pw, bool clear_cooldown) { pw->reset(clear_cooldown); }
Point3 pw_get_dest_dir(PathWalker *pw) { return pw->getDestDir(); }
void pw_set_check_distance(PathWalker *pw, float d) { pw->setCheckDistance(d); }

// ObstacleSensor
void os_set_walker_params(ObstacleSensor *s, float range, float height, float radius, float jump_height,
  float step_height, bool can_jump)
{
  s->setWalkerParams(range, height, radius, jump_height, step_height, can_jump);
}
int os_get_walk_dir(ObstacleSensor *s, Point3 *dir, const Point3 &pos, const Point3 &goal)
{
  // dir is written through the pointer; the int is the sensor's own answer.
  return s->getWalkDir(*dir, pos, goal);
}
float os_get_fly_dir(ObstacleSensor *s, Point3 *dir, const Point3 &from, const Point3 &to, float extra)
{
  // Like getWalkDir, dir is filled through the pointer; the float comes from the sensor.
  return s->getFlyDir(*dir, from, to, extra);
}
void os_reset_best_fly_dir(ObstacleSensor *s) { s->resetBestFlyDir(); }
void os_set_path_planner_graph(ObstacleSensor *s, PathPlannerGraph *g) { s->setPathPlannerGraph(g); }

// nav
AiPushed nav_get_area_by_pos_fn(AiVm vm, const Point3 &pos)
{
  HSQUIRRELVM v = vm.v;
  sq_push_nav_area(v, nav_get_area_by_pos(pos));
  return {};
}

AiPushed nav_find_area_fn(AiVm vm, const Point3 &pos, float radius, AiAny object, AiCallable fn)
{
  HSQUIRRELVM v = vm.v;
  // The scorer may change the script's Point3 instance: the position is read once.
  const Point3 at = pos;
  // fn is called with object as its this and one argument, the candidate area's instance; its
  // float is the area's score.
  SquirrelFunction<float> score(object.ref, fn.ref);
  INavArea *best = nav_find_area_scored(at, radius, [&](INavArea *a) {
    // Pushing and reading back gives the area's script instance; the pop leaves the stack as it
    // was before each scorer call.
    sq_push_nav_area(v, a);
    SquirrelRef inst = sq_get_stack_object(v, -1);
    sq_pop(v, 1);
    return score(inst);
  });
  // The area nav_find_area_scored picked, or script null when it answered none.
  sq_push_nav_area(v, best);
  return {};
}

AiPushed nav_enum_areas_fn(AiVm vm, INavArea *area, const Point3 &pos, float radius)
{
  HSQUIRRELVM v = vm.v;
  Tab<INavArea *> areas;
  // The areas nav_collect_areas gathers from area for pos and radius.
  nav_collect_areas(areas, area, pos, radius);
  sq_newarray(v, 0);
  for (INavArea *a : areas)
  {
    sq_push_nav_area(v, a);
    // At -2 is the array, just under the area pushed for this round; appending pops the area, so
    // the array is what stays on the stack as the result.
    sq_arrayappend(v, -2);
  }
  return {};
}

// Fits resolve_script_record to the resolver shape the checked tags take.
void *resolve_record(void *handle) { return resolve_script_record(handle); }
} // namespace

void sq_push_nav_area(HSQUIRRELVM v, INavArea *a)
{
  if (!a)
    return (void)sq_pushnull(v);
  // Every INavArea given here has to be a NavArea, since its slot is read through that type.
  NavArea *na = static_cast<NavArea *>(a);
  push_lazy_record(v, SqClassTag<INavArea>::tag(), na->scriptSlot, a, "INavArea");
}

void sq_push_perception_person(HSQUIRRELVM v, PerceptionPerson *p)
{
  if (!p)
    return (void)sq_pushnull(v);
  push_lazy_record(v, SqClassTag<PerceptionPerson>::tag(), p->scriptSlot, p, "PerceptionPerson");
}

void sq_push_ai_perception(HSQUIRRELVM v, AIPerception *p)
{
  if (!p)
    return (void)sq_pushnull(v);
  // Perception, path walker and obstacle sensor carry their own slots, so nothing is made lazily
  // for them.
  push_script_record(v, SqClassTag<AIPerception>::tag(), p->scriptSlot, "AIPerception", REPORT_FILE, __LINE__);
}

void sq_push_path_walker(HSQUIRRELVM v, PathWalker *pw)
{
  if (!pw)
    return (void)sq_pushnull(v);
  push_script_record(v, SqClassTag<PathWalker>::tag(), pw->scriptSlot, "PathWalker", REPORT_FILE, __LINE__);
}

void sq_push_obstacle_sensor(HSQUIRRELVM v, ObstacleSensor *s)
{
  if (!s)
    return (void)sq_pushnull(v);
  push_script_record(v, SqClassTag<ObstacleSensor>::tag(), s->scriptSlot, "ObstacleSensor", REPORT_FILE, __LINE__);
}

void bind_ai_script_classes()
{
  // These five tags resolve their instances' handles through resolve_script_record, which can
  // answer null for a gone record.
  sq_register_checked_tag(SqClassTag<INavArea>::tag(), resolve_record);
  sq_register_checked_tag(SqClassTag<PerceptionPerson>::tag(), resolve_record);
  sq_register_checked_tag(SqClassTag<AIPerception>::tag(), resolve_record);
  sq_register_checked_tag(SqClassTag<PathWalker>::tag(), resolve_record);
  sq_register_checked_tag(SqClassTag<ObstacleSensor>::tag(), resolve_record);
  {
    ScriptClassDefBase def("INavArea", nullptr, SqClassTag<INavArea>::tag(), SQ_NATIVE(hollow_ctor));
    AI_BIND_METHOD(def.cls, "getCenter", area_get_center);
  }
  {
    ScriptClassDefBase def("PerceptionPerson", nullptr, SqClassTag<PerceptionPerson>::tag(), SQ_NATIVE(hollow_ctor));
    AI_BIND_METHOD(def.cls, "getWalker", person_get_walker);
    PerceptionPerson *probe = nullptr;
    // The member is reached by its byte offset, taken from a null probe.
    sq_register_member_float(def.cls, SqClassTag<PerceptionPerson>::tag(),
      int((char *)&probe->timeNotBeingVisible - (char *)probe), "timeNotBeingVisible");
  }
  {
    ScriptClassDefBase def("AIPerception", nullptr, SqClassTag<AIPerception>::tag(), SQ_NATIVE(hollow_ctor));
    AI_BIND_METHOD(def.cls, "getNumEnemies", perc_num_enemies);
    AI_BIND_METHOD(def.cls, "getNumFriends", perc_num_friends);
    AI_BIND_METHOD(def.cls, "getEnemy", perc_get_enemy);
    AI_BIND_METHOD(def.cls, "getFriend", perc_get_friend);
  }
  {
    ScriptClassDefBase def("PathWalker", nullptr, SqClassTag<PathWalker>::tag(), SQ_NATIVE(hollow_ctor));
    AI_BIND_METHOD(def.cls, "findPath", pw_find_path);
    AI_BIND_METHOD(def.cls, "inProgress", pw_in_progress);
    AI_BIND_METHOD(def.cls, "getFinishPt", pw_get_finish_pt);
    AI_BIND_METHOD(def.cls, "getNextPt", pw_get_next_pt);
    AI_BIND_METHOD(def.cls, "reset", pw_reset);
    AI_BIND_METHOD(def.cls, "getDestDir", pw_get_dest_dir);
    AI_BIND_METHOD(def.cls, "setCheckDistance", pw_set_check_distance);
  }
  bind_path_planner_graph();
  {
    ScriptClassDefBase def("ObstacleSensor", nullptr, SqClassTag<ObstacleSensor>::tag(), SQ_NATIVE(hollow_ctor));
    AI_BIND_METHOD(def.cls, "setWalkerParams", os_set_walker_params);
    AI_BIND_METHOD(def.cls, "getWalkDir", os_get_walk_dir);
    AI_BIND_METHOD(def.cls, "getFlyDir", os_get_fly_dir);
    AI_BIND_METHOD(def.cls, "resetBestFlyDir", os_reset_best_fly_dir);
    AI_BIND_METHOD(def.cls, "setPathPlannerGraph", os_set_path_planner_graph);
  }
  bind_ai_controller_script();
  // These carry the enum's values 0, 1 and 2, which scripts use for curWeaponFire.
  bind_int_constant(FIRE_NONE, "FIRE_NONE");
  bind_int_constant(FIRE_PRIMARY, "FIRE_PRIMARY");
  bind_int_constant(FIRE_SECONDARY, "FIRE_SECONDARY");
  SquirrelRef nav = SquirrelVM::createTable();
  AI_BIND_FUNCTION(nav, "find_area", nav_find_area_fn);
  AI_BIND_FUNCTION(nav, "get_area_by_pos", nav_get_area_by_pos_fn);
  AI_BIND_FUNCTION(nav, "enum_areas", nav_enum_areas_fn);
  // The nav table, holding its three functions, goes into the root table under "nav".
  SquirrelVM::getRootTable().setValue("nav", nav);
}
