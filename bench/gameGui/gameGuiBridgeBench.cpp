// The Squirrel-Lua bridge against the same calls made by hand, in one run (alternated rounds).
// call_gui_lua("f", true, 1, 2.5, "s"), entered from C by sq_call, against a bare native entered
// the same way that makes the same lua_pcall of f(1, 2.5, "s"); call_squirrel("g", true, 1, 2.5,
// "s"), entered from C by lua_pcall, against a bare Lua C function entered the same way that
// makes the same sq_call of g(1.0, 2.5, "s"). The limit holds for those; the direct calls from C
// alone (one interpreter, no crossing) are shown for scale. Every call looks its function up by
// name.
#include "../common/alternated.h"
#include "../common/benchLength.h"
#include <gameGuiLua.h>
#include <gameGuiScreen.h>
#include <bindSquirrel/ost_sqBind.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <ioSys/ost_files.h>
#include <stdio.h>
#include <stdlib.h>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
int CALLS = 250000; // 1,000,000 with --long
double sink = 0;

void write_text(const std::string &path, const char *text)
{
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// The reference crossings: no checks, no conversion tables, the types known in advance.
SQInteger bare_call_lua(HSQUIRRELVM v)
{
  lua_State *L = game_gui().getState();
  SQInteger i = 0;
  SQFloat f = 0;
  const SQChar *s = "";
  sq_getinteger(v, 4, &i);
  sq_getfloat(v, 5, &f);
  sq_getstring(v, 6, &s);
  lua_getglobal(L, "f");
  lua_pushnumber(L, (double)i);
  lua_pushnumber(L, f);
  lua_pushstring(L, s);
  lua_pcall(L, 3, 1, 0);
  sq_pushfloat(v, (SQFloat)lua_tonumber(L, -1));
  lua_pop(L, 1);
  return 1;
}

int bare_call_squirrel(lua_State *L)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  SQInteger top = sq_gettop(v);
  sq_pushroottable(v);
  sq_pushstring(v, "g", -1);
  sq_rawget(v, -2);
  sq_pushroottable(v);
  sq_pushfloat(v, (SQFloat)lua_tonumber(L, 3));
  sq_pushfloat(v, (SQFloat)lua_tonumber(L, 4));
  sq_pushstring(v, lua_tostring(L, 5), -1);
  sq_call(v, 4, SQTrue, SQTrue);
  SQFloat r = 0;
  sq_getfloat(v, -1, &r);
  lua_pushnumber(L, r);
  sq_settop(v, top);
  return 1;
}

void sq_enter(const char *native)
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  SquirrelRef fn = SquirrelVM::getRootTable().getValue(native);
  for (int i = 0; i < CALLS; i++)
  {
    fn.push();
    sq_pushroottable(v);
    sq_pushstring(v, "f", -1);
    sq_pushbool(v, SQTrue);
    sq_pushinteger(v, 1);
    sq_pushfloat(v, 2.5f);
    sq_pushstring(v, "s", -1);
    sq_call(v, 6, SQTrue, SQTrue);
    SQFloat r = 0;
    sq_getfloat(v, -1, &r);
    sink += r;
    sq_pop(v, 2);
  }
}

void bridge_call_gui_lua() { sq_enter("call_gui_lua"); }
void bare_lua_crossing() { sq_enter("bare_call_lua"); }

void direct_lua_pcall()
{
  lua_State *L = game_gui().getState();
  for (int i = 0; i < CALLS; i++)
  {
    lua_getglobal(L, "f");
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2.5);
    lua_pushstring(L, "s");
    lua_pcall(L, 3, 1, 0);
    sink += lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
}

void lua_enter(const char *fn)
{
  lua_State *L = game_gui().getState();
  for (int i = 0; i < CALLS; i++)
  {
    lua_getglobal(L, fn);
    lua_pushstring(L, "g");
    lua_pushboolean(L, 1);
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2.5);
    lua_pushstring(L, "s");
    lua_pcall(L, 5, 1, 0);
    sink += lua_tonumber(L, -1);
    lua_pop(L, 1);
  }
}

void bridge_call_squirrel() { lua_enter("call_squirrel"); }
void bare_squirrel_crossing() { lua_enter("bare_call_squirrel"); }

void direct_sq_call()
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  for (int i = 0; i < CALLS; i++)
  {
    sq_pushroottable(v);
    sq_pushstring(v, "g", -1);
    sq_rawget(v, -2);
    sq_pushroottable(v);
    sq_pushfloat(v, 1.f);
    sq_pushfloat(v, 2.5f);
    sq_pushstring(v, "s", -1);
    sq_call(v, 4, SQTrue, SQTrue);
    SQFloat r = 0;
    sq_getfloat(v, -1, &r);
    sink += r;
    sq_pop(v, 3);
  }
}

void BM_CallGuiLua(benchmark::State &state)
{
  for (auto _ : state)
    bridge_call_gui_lua();
}
BENCHMARK(BM_CallGuiLua)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BareLuaCrossing(benchmark::State &state)
{
  for (auto _ : state)
    bare_lua_crossing();
}
BENCHMARK(BM_BareLuaCrossing)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_LuaPcall(benchmark::State &state)
{
  for (auto _ : state)
    direct_lua_pcall();
}
BENCHMARK(BM_LuaPcall)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_CallSquirrel(benchmark::State &state)
{
  for (auto _ : state)
    bridge_call_squirrel();
}
BENCHMARK(BM_CallSquirrel)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_BareSquirrelCrossing(benchmark::State &state)
{
  for (auto _ : state)
    bare_squirrel_crossing();
}
BENCHMARK(BM_BareSquirrelCrossing)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SqCall(benchmark::State &state)
{
  for (auto _ : state)
    direct_sq_call();
}
BENCHMARK(BM_SqCall)->Iterations(3)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
  char tmpl[] = "/tmp/gameguibenchXXXXXX";
  std::string dir = mkdtemp(tmpl);
  write_text(dir + "/scripts/LuaSys/common.lua", "-- nothing shared\n");
  write_text(dir + "/scripts/luasys/gui.lua", "-- no GUI library: the bridge alone\n");
  write_text(dir + "/bench.gui", "function f(x, y, s) return x end\n");
  std::string base = dir + "/";
  add_base_path(base.c_str());

  SquirrelVM::init();
  bind_call_gui_lua();
  SquirrelVM::runScript(SquirrelVM::compileBuffer("function g(x, y, s) { return x }\n", "bench"));
  register_global_function(bare_call_lua, "bare_call_lua", "*");
  start_gui_script("bench.gui");
  lua_register(game_gui().getState(), "bare_call_squirrel", bare_call_squirrel);

  setvbuf(stdout, nullptr, _IOLBF, 0);
  // The long form: a million calls a run, and Google Benchmark's timings first.
  bool long_form = bench_long_form(argc, argv);
  if (long_form)
    CALLS = 1000000;
  benchmark::Initialize(&argc, argv);
  if (long_form)
    benchmark::RunSpecifiedBenchmarks();
  printf("\n%d calls each (5 runs of 9 rounds, thread time):\n", CALLS);
  fflush(stdout);
  bool ok = report_alternated("call_gui_lua(\"f\", true, 1, 2.5, \"s\") / bare native with the same lua_pcall", 5, 9,
    1.5, bridge_call_gui_lua, bare_lua_crossing);
  ok = report_alternated("call_squirrel(\"g\", true, 1, 2.5, \"s\") / bare C function with the same sq_call", 5, 9, 1.5,
         bridge_call_squirrel, bare_squirrel_crossing) &&
    ok;
  report_alternated("call_gui_lua from C by sq_call / lua_pcall of f from C", 3, 9, 0, bridge_call_gui_lua,
    direct_lua_pcall);
  report_alternated("call_squirrel from C by lua_pcall / sq_call of g from C", 3, 9, 0, bridge_call_squirrel,
    direct_sq_call);
  close_gui_script(true);
  shutdown_script_system();
  std::filesystem::remove_all(dir);
  return ok && sink != 0 ? 0 : 1;
}
