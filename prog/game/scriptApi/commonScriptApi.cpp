// The common script interface of every level: ostrel, console, the math additions, the global
// data block, current_level_name, and the background resource-pack load.
#include "commonScriptApi.h"
#include <mainScene.h>
#include <mirokPostFx.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_texMgr.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqClass.h>
#include <console/ost_console.h>
#include <debug/ost_fatal.h>
#include <gameRes/ost_gameResSystem.h>
#include <gameWorld/ost_gameScene.h>
#include <ioSys/ost_dataBlock.h>
#include <math/ost_point4.h>
#include <osApiWrappers/ost_jobManager.h>
#include <osApiWrappers/ost_threads.h>
#include <startup/ost_startup.h>
#include <util/ost_string.h>
#include <math.h>
#include <stddef.h>

// The root slot's table, made when the slot holds none.
static SquirrelRef root_table_slot(const char *name)
{
  // Any value in the slot that is not a table, null included, is replaced by a new empty table. An
  // existing table is returned as is, so later binds add to it.
  SquirrelRef &root = SquirrelVM::getRootTable();
  SquirrelRef t = root.getValue(name);
  if (t.getType() != OT_TABLE)
  {
    t = SquirrelVM::createTable();
    root.setValue(name, t);
  }
  return t;
}

// ostrel

static void ostrel_preload(const char *name)
{
  // An empty name does nothing.
  if (!*name)
    return;
  // The reference taken by the lookup is handed back at once.
  if (GameResource *res = get_game_resource_by_name(name))
    release_game_resource(res); // the factory keeps it loaded
}

void preload_respack(const char *name)
{
  if (*name)
    preload_game_resource_pack(name);
}

namespace
{
// Loads one pack on a worker; its release gives the modes back on the main thread.
class RespackLoadJob final : public Job
{
public:
  // The pack name is kept in the job for the worker.
  explicit RespackLoadJob(const char *pack) : name(pack) {}

  void doJob() override
  {
    // Resource loading is switched on only around the worker's preload.
    enable_game_resource_loading(true);
    preload_respack(name.str());
    enable_game_resource_loading(false);
  }
  void releaseJob() override
  {
    // Undoes both switches made by schedule_async_load_respack, then frees itself, so a job must
    // come from new.
    disable_multithreaded_access();
    enable_tex_mgr_mt(false, 0);
    delete this;
  }

private:
  String name;
};
} // namespace

void schedule_async_load_respack(const char *name)
{
  if (!*name)
    return;
  job_manager_init();
  // Uses the last processor's worker: a count of 4 gives worker 3.
  int worker = job_manager_get_processor_count() - 1;
  if (!job_manager_start_worker(worker))
    OST_FATAL("cannot start job manager on Core #%d", worker);
  // Both modes are switched on before the job is queued, so they are in effect when the worker
  // runs it.
  enable_multithreaded_access();
  enable_tex_mgr_mt(true, 2048);
  RespackLoadJob *job = new RespackLoadJob(name);
  // A worker told to stop (after a level load) refuses jobs until it has ended: start it again.
  for (int waited = 0; !job_manager_add_job(job, worker); waited++)
  {
    // Gives up after 1000 refused adds, or when a restart fails. It then switches both modes back
    // and frees the job without running it.
    if (waited >= 1000 || !job_manager_start_worker(worker))
    {
      disable_multithreaded_access();
      enable_tex_mgr_mt(false, 0);
      delete job;
      return;
    }
    // Sleeps 1 ms only while the worker reports that it has started; otherwise it retries at once.
    if (job_manager_is_worker_started(worker))
      sleep_msec(1);
  }
}

// Takes a point and does nothing with it.
static void ostrel_preload_height_map(const Point3 &) {}

static void ostrel_quit_game()
{
  // Startup modules are shut down, with this mask as passed, before the application quits.
  term_startup_modules(0x7FFFFFFF);
  quit_application(0, false);
}

// console

static bool console_command(const char *line) { return console_exec(line); }
static void console_puts_text(const char *text) { console_puts(text); }

void bind_common_script_api()
{
  // ostrel comes from get_ostrel_table, while console is created in the root table if it is
  // missing.
  SquirrelRef ostrel = get_ostrel_table();
  bind_table_native(ostrel, ostrel_preload, "preload");
  bind_table_native(ostrel, preload_respack, "preload_respack");
  bind_table_native(ostrel, schedule_async_load_respack, "schedule_async_load_respack");
  bind_table_native(ostrel, ostrel_preload_height_map, "preloadHeightMap");
  bind_table_native(ostrel, prepare_game_level, "prepare_game_level");
  bind_table_native(ostrel, ostrel_quit_game, "quit_game");

  SquirrelRef console = root_table_slot("console");
  bind_table_native(console, console_command, "command");
  bind_table_native(console, console_puts_text, "puts");

  bind_postfx();
}

// math

static const float DEG_TO_RAD = float(M_PI / 180.0);

void turn_y(Point3 &p, int degrees)
{
  // A zero angle returns p unchanged without computing any trigonometry.
  if (degrees == 0)
    return;
  // Example: 90 degrees takes (1,0,0) to (0,0,1); y never changes.
  float a = float(degrees) * DEG_TO_RAD, c = cosf(a), s = sinf(a);
  p = Point3(p.x * c - p.z * s, p.y, p.x * s + p.z * c);
}

// A null point is refused by the argument check ("Incorrect function argument").
static void math_turn_to(Point3 *dir, const Point3 *target, float angle, float factor) { turn_to(*dir, *target, angle, factor); }
static void math_turn_y(Point3 *p, int degrees) { turn_y(*p, degrees); }
// The Euclidean length of the point.
static float math_length_p3(const Point3 *p) { return sqrtf(p->x * p->x + p->y * p->y + p->z * p->z); }

static SQInteger point4_ctor(HSQUIRRELVM v)
{
  // A new Point4 has all four members at 0, in memory from object_allocator.
  return sq_set_instance(v, new (object_allocator->alloc(sizeof(Point4))) Point4(0.f, 0.f, 0.f, 0.f));
}

void bind_math_extras()
{
  {
    ScriptClassDefBase def("Point4", nullptr, SqClassTag<Point4>::tag(), SQ_NATIVE(point4_ctor));
    SQUserPointer tag = SqClassTag<Point4>::tag();
    // Members are registered by their offset, so script reads and writes go straight to the native
    // floats.
    sq_register_member_float(def.cls, tag, offsetof(Point4, x), "x");
    sq_register_member_float(def.cls, tag, offsetof(Point4, y), "y");
    sq_register_member_float(def.cls, tag, offsetof(Point4, z), "z");
    sq_register_member_float(def.cls, tag, offsetof(Point4, w), "w");
  }
  SquirrelRef math = root_table_slot("math");
  bind_table_native(math, math_turn_to, "turnTo");
  bind_table_native(math, math_turn_y, "turnY");
  bind_table_native(math, math_length_p3, "length_p3");
}

// The global data block and the level name

static DataBlock *global_data_block = nullptr;

DataBlock &get_global_data_block()
{
  // Created on the first call; every later call returns the same block.
  if (!global_data_block)
    global_data_block = new DataBlock;
  return *global_data_block;
}

static DataBlock *script_global_data_block() { return &get_global_data_block(); }

void bind_global_data_block()
{
  // Creates the block before scripts can reach it.
  get_global_data_block();
  bind_root_native(script_global_data_block, "get_global_data_block");
}

void set_current_level_name(const char *name)
{
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  // Stack: root table, key, value. sq_newslot on the root at -3 pops the key and value, and the
  // final pop removes the root, which restores the stack. A null name becomes "".
  sq_pushroottable(vm);
  sq_pushstring(vm, "current_level_name", -1);
  sq_pushstring(vm, name ? name : "", -1);
  sq_newslot(vm, -3, SQFalse);
  sq_pop(vm, 1);
}

void register_common_script_api()
{
  // Math additions first, then ostrel, console and postfx, then the global data block.
  bind_math_extras();
  bind_common_script_api();
  bind_global_data_block();
}
