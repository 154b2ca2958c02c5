// project_to_screen from Squirrel through its dispatcher against a bare native closure that does
// the same product on the same point, in the same machine and run (alternated rounds).
#include "../common/alternated.h"
#include <gameApp/gameScriptApi.h>
#include <mainScene.h>
#include <bindSquirrel/ost_sqBind.h>
#include <stdio.h>

namespace
{
constexpr int CALLS = 1000000;

// The reference: the instance's point read without checks, the product, the bool pushed.
SQInteger bare_project(HSQUIRRELVM v)
{
  SQUserPointer up = nullptr;
  if (SQ_FAILED(sq_getinstanceup(v, 2, &up, nullptr)) || !up)
    return sq_throwerror(v, "not a point");
  Point3 &p = *(Point3 *)up;
  const float(*m)[4] = main_view_proj_tm.m;
  float x = p.x * m[0][0] + p.y * m[1][0] + p.z * m[2][0] + m[3][0];
  float y = p.x * m[0][1] + p.y * m[1][1] + p.z * m[2][1] + m[3][1];
  float z = p.x * m[0][2] + p.y * m[1][2] + p.z * m[2][2] + m[3][2];
  float w = p.x * m[0][3] + p.y * m[1][3] + p.z * m[2][3] + m[3][3];
  bool ok = w > 0.f;
  if (ok)
    p = Point3(x / w, y / w, z / w);
  sq_pushbool(v, ok);
  return 1;
}

// Holds bench_loop between calls; it is reset before the script system shuts down.
SquirrelRef loop_fn;

void run_loop(const char *fn_name)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  SquirrelRef &root = SquirrelVM::getRootTable();
  // Pushes the closure, then root as this, n, f and p: four arguments. The final pop removes the
  // closure.
  loop_fn.push();
  root.push();
  sq_pushinteger(v, CALLS);
  root.getValue(fn_name).push();
  root.getValue("bench_point").push();
  if (SQ_FAILED(sq_call(v, 4, SQFalse, SQTrue)))
    fprintf(stderr, "the loop failed\n");
  sq_pop(v, 1);
}

void BM_ProjectToScreen(benchmark::State &state)
{
  for (auto _ : state)
    run_loop("project_to_screen");
}
BENCHMARK(BM_ProjectToScreen)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_BareNativeProduct(benchmark::State &state)
{
  for (auto _ : state)
    run_loop("bare_project");
}
BENCHMARK(BM_BareNativeProduct)->Iterations(5)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  SquirrelVM::init();
  register_sq_math();
  bind_game_root_functions();
  register_global_function(bare_project, "bare_project", "*");
  // With the identity matrix, w is 1 and the point stays (1, 2, 3) through every call, so neither
  // side drifts.
  main_view_proj_tm.identity();
  SquirrelVM::runScript(SquirrelVM::compileBuffer("bench_point <- Point3(1, 2, 3)\n"
                                                  "function bench_loop(n, f, p) { for (local i = 0; i < n; i++) f(p) }\n",
    "bench"));
  loop_fn = SquirrelVM::getRootTable().getValue("bench_loop");
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  printf("\n1M calls from Squirrel (5 runs of 9 rounds, thread time):\n");
  fflush(stdout);
  // The dispatched call may take at most 1.3 times the bare closure; the same Squirrel loop drives
  // both.
  bool ok = report_alternated("project_to_screen(p) / bare native closure, same product", 5, 9, 1.3,
    [] { run_loop("project_to_screen"); }, [] { run_loop("bare_project"); });
  loop_fn.reset();
  shutdown_script_system();
  return ok ? 0 : 1;
}
