/*
 * Times a Squirrel call that reads the c member of a BSphere3 while 0 or 30 000 other member
 * instances, made by keep, are alive. Also times norm_s_ang on angles 3, 200 and 200 000 000. The
 * VM is brought up and shut down inside the first benchmark.
 */
#include <bindSquirrel/ost_sqBind.h>
#include <benchmark/benchmark.h>

// Reading a member instance (s.c of a BSphere3) while many such instances are alive: each read
// keeps the owner alive through a record found by the member's address.
static void BM_MemberInstanceRead(benchmark::State &state)
{
  SquirrelVM::init();
  register_sq_math();
  SquirrelRef script = SquirrelVM::compileBuffer("kept <- []\n"
                                                 "function keep(n) { for (local i = 0; i < n; i++) kept.append(BSphere3().c) }\n"
                                                 "function readC(s) { return s.c }\n"
                                                 "sphere <- BSphere3()\n",
    "bench");
  SquirrelVM::runScript(script);
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  SquirrelRef &root = SquirrelVM::getRootTable();
  SquirrelRef keep = root.getValue("keep"), read = root.getValue("readC"), sphere = root.getValue("sphere");
  // Calls keep(n) with the root table as this; without a return value, only the closure is left to
  // pop.
  keep.push();
  root.push();
  sq_pushinteger(v, (SQInteger)state.range(0));
  sq_call(v, 2, SQFalse, SQTrue);
  sq_pop(v, 1);
  for (auto _ : state)
  {
    read.push();
    root.push();
    sphere.push();
    // With a return value requested, the result and the closure are popped together.
    sq_call(v, 2, SQTrue, SQTrue);
    sq_pop(v, 2);
  }
  // References are released before the script system shuts down.
  keep.reset();
  read.reset();
  sphere.reset();
  script.reset();
  shutdown_script_system();
}
BENCHMARK(BM_MemberInstanceRead)->Arg(0)->Arg(30000)->Unit(benchmark::kMicrosecond);

static void BM_FarAngleNormalisation(benchmark::State &state)
{
  float a = (float)state.range(0);
  for (auto _ : state)
    benchmark::DoNotOptimize(norm_s_ang(a));
}
BENCHMARK(BM_FarAngleNormalisation)->Arg(3)->Arg(200)->Arg(200000000);

BENCHMARK_MAIN();
