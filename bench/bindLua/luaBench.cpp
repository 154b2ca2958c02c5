#include <bindLua/ost_scriptSys.h>
#include <benchmark/benchmark.h>

// The stack report built at a given call depth: after a stack overflow the report has one
// line for each of some 16,000 levels.
static int report_here(lua_State *L)
{
  lua_report_error_stack(L);
  return 0;
}

static void BM_StackReport(benchmark::State &state)
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  lua_register(L, "report_here", report_here);
  luaL_dostring(L, "function deeper(n) if n == 0 then report_here() return 0 end return 1 + deeper(n - 1) end");
  lua_debug_log_hook = [](const char *) {};
  for (auto _ : state)
  {
    lua_getglobal(L, "deeper");
    lua_pushinteger(L, (lua_Integer)state.range(0));
    lua_call(L, 1, 0);
  }
  lua_debug_log_hook = nullptr;
  lua_close(L);
}
BENCHMARK(BM_StackReport)->Arg(1000)->Arg(16000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
