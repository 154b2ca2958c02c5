// The same programs in Squirrel (our VM) and Lua 5.1, timed side by side; the ratios are printed at the end.
#include <sqstdmath.h>
#include <sqstdstring.h>
#include <squirrel.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <benchmark/benchmark.h>
#include "../common/benchLength.h"
#include "../common/interleavedArgs.h"
#include "../common/ratioReporter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

// Each entry pairs a Squirrel and a Lua source that must return the same integer; target is the
// largest Squirrel-to-Lua CPU time ratio main accepts before it prints OVER, 1.5 unless an entry
// gives its own, as the two thread programs do with 3.0.
struct Program {
	const char *name;
	const char *squirrel;
	const char *lua;
	double target = 1.5; // the ratio to Lua the program should stay within
};

// Lua's inclusive for bounds and 1-based arrays shift the indices, so Squirrel's loop to i <
// 1000000 matches Lua's 0, 999999, and array_rw reads a[999] in Squirrel but a[1000] in Lua for
// the same element.
static const Program kPrograms[] = {
	{"fib",
		R"~(
		function fib(n) { return n < 2 ? n : fib(n - 1) + fib(n - 2) }
		return fib(24)
		)~",
		R"~(
		function fib(n) if n < 2 then return n end return fib(n - 1) + fib(n - 2) end
		return fib(24)
		)~"},
	{"arith_loop",
		R"~(
		local s = 0
		for (local i = 0; i < 1000000; i++) s = s + (i * 7) % 13 - 3
		return s
		)~",
		R"~(
		local s = 0
		for i = 0, 999999 do s = s + (i * 7) % 13 - 3 end
		return s
		)~"},
	{"table_fields",
		R"~(
		local t = { alpha = 0, beta = 0, gamma = 0, delta = 0 }
		local keys = []
		for (local i = 0; i < 64; i++) { keys.append("key" + i); t[keys[i]] <- i }
		for (local r = 0; r < 3000; r++) {
			t.alpha = t.alpha + 1; t.beta = t.alpha + t.gamma; t.gamma = t.beta - 1; t.delta += r
			foreach (k in keys) t[k] = t[k] + 1
		}
		return t.delta
		)~",
		R"~(
		local t = { alpha = 0, beta = 0, gamma = 0, delta = 0 }
		local keys = {}
		for i = 1, 64 do keys[i] = "key" .. (i - 1); t[keys[i]] = i - 1 end
		for r = 0, 2999 do
			t.alpha = t.alpha + 1; t.beta = t.alpha + t.gamma; t.gamma = t.beta - 1; t.delta = t.delta + r
			for _, k in ipairs(keys) do t[k] = t[k] + 1 end
		end
		return t.delta
		)~"},
	{"array_rw",
		R"~(
		local a = array(1000, 0)
		for (local r = 0; r < 300; r++)
			for (local i = 0; i < 1000; i++) a[i] = a[i] + i
		return a[999]
		)~",
		R"~(
		local a = {}
		for i = 1, 1000 do a[i] = 0 end
		for r = 0, 299 do
			for i = 1, 1000 do a[i] = a[i] + (i - 1) end
		end
		return a[1000]
		)~"},
	{"string_build",
		R"~(
		local s = ""
		for (local i = 0; i < 3000; i++) s += "x" + i
		local parts = []
		for (local i = 0; i < 20000; i++) parts.append("k" + (i % 100))
		return s.len() + parts.len()
		)~",
		R"~(
		local s = ""
		for i = 0, 2999 do s = s .. "x" .. i end
		local parts = {}
		for i = 0, 19999 do parts[#parts + 1] = "k" .. (i % 100) end
		return #s + #parts
		)~"},
	{"method_calls",
		R"~(
		class Counter {
			n = 0
			function inc(d) { n += d; return this }
			function get() { return n }
		}
		local c = Counter()
		for (local i = 0; i < 200000; i++) c.inc(1)
		return c.get()
		)~",
		R"~(
		local Counter = {}
		Counter.__index = Counter
		function Counter.new() return setmetatable({ n = 0 }, Counter) end
		function Counter:inc(d) self.n = self.n + d return self end
		function Counter:get() return self.n end
		local c = Counter.new()
		for i = 0, 199999 do c:inc(1) end
		return c:get()
		)~"},
	{"generator",
		R"~(
		function gen(n) { for (local i = 0; i < n; i++) yield i }
		local s = 0
		foreach (v in gen(100000)) s += v % 7
		return s
		)~",
		R"~(
		local function gen(n)
			return coroutine.wrap(function() for i = 0, n - 1 do coroutine.yield(i) end end)
		end
		local s = 0
		for v in gen(100000) do s = s + v % 7 end
		return s
		)~"},
	// creating and running a thread, as scripts do for every coroutine
	{"threads",
		R"~(
		function f(i) { return i + 1 }
		local s = 0
		for (local i = 0; i < 20000; i++) s += newthread(f).call(i)
		return s
		)~",
		R"~(
		local function f(i) return i + 1 end
		local s = 0
		for i = 0, 19999 do
			local ok, r = coroutine.resume(coroutine.create(f), i)
			s = s + r
		end
		return s
		)~",
		3.0},
	// 40,000 threads suspended at once, then woken in turn; heap_mark() records the heap at the peak
	{"suspended_40k",
		R"~(
		local f = function(i) { local x = suspend(i); return x + i }
		local ths = array(40000)
		local s = 0
		for (local i = 0; i < 40000; i++) { local t = newthread(f); s += t.call(i); ths[i] = t }
		heap_mark()
		foreach (t in ths) s += t.wakeup(1)
		return s
		)~",
		R"~(
		local function f(i) local x = coroutine.yield(i) return x + i end
		local ths = {}
		local s = 0
		for i = 0, 39999 do
			local c = coroutine.create(f)
			local ok, r = coroutine.resume(c, i)
			s = s + r
			ths[i + 1] = c
		end
		heap_mark()
		for i = 1, 40000 do local ok, r = coroutine.resume(ths[i], 1); s = s + r end
		return s
		)~",
		3.0},
};

// Heap accounting for the peak-memory figures: bytes live now, and at the last heap_mark() call.
static long long g_heap_live = 0, g_heap_mark = 0;

// Squirrel hands sizes back to realloc and free, so the live count stays in step without a header
// per block.
static void *count_malloc(SQUnsignedInteger size)
{
	g_heap_live += (long long)size;
	return malloc(size);
}
static void *count_realloc(void *p, SQUnsignedInteger oldsize, SQUnsignedInteger size)
{
	// A shrinking block gives a negative difference and lowers the live count.
	g_heap_live += (long long)size - (long long)oldsize;
	return realloc(p, size);
}
static void count_free(void *p, SQUnsignedInteger size)
{
	g_heap_live -= (long long)size;
	free(p);
}
static void *lua_count_alloc(void *, void *p, size_t oldsize, size_t size)
{
	// An old size is counted only when there is a block to resize; size zero is Lua's request to
	// free, which must return null.
	g_heap_live += (long long)size - (long long)(p ? oldsize : 0);
	if (size == 0) {
		free(p);
		return nullptr;
	}
	return realloc(p, size);
}
// Snapshots the live count at the script's call; only the last call in a run is kept, and it
// pushes no result.
static SQInteger sq_heap_mark(HSQUIRRELVM)
{
	g_heap_mark = g_heap_live;
	return 0;
}
static int lua_heap_mark(lua_State *)
{
	g_heap_mark = g_heap_live;
	return 0;
}

// The closure is created in the root table under the name heap_mark, with the name and the closure
// on top of the root table, which sits at -3; the final pop leaves the stack empty.
static HSQUIRRELVM open_squirrel()
{
	HSQUIRRELVM v = sq_open(1024);
	sq_pushroottable(v);
	sqstd_register_mathlib(v);
	sqstd_register_stringlib(v);
	sq_pushstring(v, "heap_mark", -1);
	sq_newclosure(v, sq_heap_mark, 0);
	sq_createslot(v, -3);
	sq_pop(v, 1);
	return v;
}

// Takes a ready state so peak_heap can pass one built on the counting allocator.
static lua_State *open_lua(lua_State *L)
{
	luaL_openlibs(L);
	lua_register(L, "heap_mark", lua_heap_mark);
	return L;
}

// The heap a program holds at its heap_mark() call, in bytes: Squirrel through its allocator hooks, Lua
// through its allocator function. The main VM's stack (reserved address space) is not on the heap.
static void peak_heap(const Program &p, long long &sq_bytes, long long &lua_bytes)
{
	// The allocator is set before sq_open so the VM's own structures are counted, and cleared
	// after sq_close so later VMs use the default one.
	sq_setallocator(count_malloc, count_realloc, count_free);
	g_heap_live = g_heap_mark = 0;
	HSQUIRRELVM v = open_squirrel();
	if (SQ_SUCCEEDED(sq_compilebuffer(v, p.squirrel, (SQInteger)strlen(p.squirrel), p.name, SQFalse))) {
		sq_pushroottable(v);
		sq_call(v, 1, SQFalse, SQFalse);
	}
	sq_close(v);
	sq_setallocator(nullptr, nullptr, nullptr);
	// Stays 0 if the program fails before calling heap_mark().
	sq_bytes = g_heap_mark;
	// Closing need not bring the live count back to zero, so it is reset before Lua starts from
	// nothing.
	g_heap_live = g_heap_mark = 0;
	lua_State *L = open_lua(lua_newstate(lua_count_alloc, nullptr));
	if (luaL_loadstring(L, p.lua) == 0)
		lua_pcall(L, 0, 0, 0);
	lua_close(L);
	lua_bytes = g_heap_mark;
}

static void BM_Squirrel(benchmark::State &state, const Program *p)
{
	HSQUIRRELVM v = open_squirrel();
	if (SQ_FAILED(sq_compilebuffer(v, p->squirrel, (SQInteger)strlen(p->squirrel), p->name, SQFalse))) {
		state.SkipWithError("compile failed");
		sq_close(v);
		return;
	}
	// The compiled closure sits at top; each run pushes a copy of it and the root table as this,
	// and settop drops the result, so the stack is the same size on every iteration.
	SQInteger top = sq_gettop(v);
	for (auto _ : state) {
		sq_push(v, top);
		sq_pushroottable(v);
		if (SQ_FAILED(sq_call(v, 1, SQTrue, SQFalse))) {
			state.SkipWithError("run failed");
			break;
		}
		sq_settop(v, top);
	}
	sq_close(v);
}

static void BM_Lua(benchmark::State &state, const Program *p)
{
	lua_State *L = open_lua(luaL_newstate());
	if (luaL_loadstring(L, p->lua) != 0) {
		state.SkipWithError(lua_tostring(L, -1));
		lua_close(L);
		return;
	}
	for (auto _ : state) {
		// pcall consumes the pushed copy, leaving the loaded chunk at -1 for the next iteration
		// and one result, which is popped.
		lua_pushvalue(L, -1);
		if (lua_pcall(L, 0, 1, 0) != 0) {
			state.SkipWithError(lua_tostring(L, -1));
			break;
		}
		lua_pop(L, 1);
	}
	lua_close(L);
}

// Both versions of a program must compute the same value, or the comparison means nothing.
static bool same_result(const Program &p)
{
	HSQUIRRELVM v = open_squirrel();
	// The failure values differ (-1 here, -2 for Lua), so a program that fails on both sides still
	// counts as a mismatch.
	SQInteger sq_result = -1;
	if (SQ_SUCCEEDED(sq_compilebuffer(v, p.squirrel, (SQInteger)strlen(p.squirrel), p.name, SQFalse))) {
		sq_pushroottable(v);
		if (SQ_SUCCEEDED(sq_call(v, 1, SQTrue, SQFalse)))
			sq_getinteger(v, -1, &sq_result);
	}
	sq_close(v);
	lua_State *L = open_lua(luaL_newstate());
	long long lua_result = -2;
	if (luaL_loadstring(L, p.lua) == 0 && lua_pcall(L, 0, 1, 0) == 0)
		lua_result = (long long)lua_tonumber(L, -1);
	lua_close(L);
	if (sq_result != lua_result)
		fprintf(stderr, "%s: squirrel gives %d, lua gives %lld\n", p.name, sq_result, lua_result);
	return sq_result == lua_result;
}

int main(int argc, char **argv)
{
	// A single mismatch ends the program with status 1 before anything is timed.
	for (const Program &p : kPrograms) {
		if (!same_result(p))
			return 1;
		// These names are the keys main later looks up in reporter.times to pair the two times.
		benchmark::RegisterBenchmark((std::string("squirrel/") + p.name).c_str(), BM_Squirrel, &p)
			->Unit(benchmark::kMillisecond);
		benchmark::RegisterBenchmark((std::string("lua/") + p.name).c_str(), BM_Lua, &p)
			->Unit(benchmark::kMillisecond);
	}
	// The median of three alternated rounds of at least 0.1 s each; with --long, of five rounds
	// of the library's length.
	bool long_form = bench_long_form(argc, argv);
	InterleavedArgs args(argc, argv, long_form ? 5 : 3, long_form ? 0 : 0.1);
	benchmark::Initialize(&args.argc, args.argv);
	CpuTimeReporter reporter;
	benchmark::RunSpecifiedBenchmarks(&reporter);
	printf("\n%-14s %16s %12s %8s\n", "program", "squirrel cpu ms", "lua cpu ms", "ratio (medians)");
	for (const Program &p : kPrograms) {
		auto sq = reporter.times.find(std::string("squirrel/") + p.name);
		auto lua = reporter.times.find(std::string("lua/") + p.name);
		// A program missing either time prints no row.
		if (sq == reporter.times.end() || lua == reporter.times.end())
			continue;
		// For example, 3.0 ms against 2.0 ms gives 1.50x, which is not over a 1.5 limit because
		// the test is strictly greater.
		double ratio = sq->second / lua->second;
		printf("%-14s %16.3f %12.3f %7.2fx (limit %.2f)%s\n", p.name, sq->second, lua->second, ratio, p.target,
			ratio > p.target ? "  OVER" : "");
	}
	for (const Program &p : kPrograms) {
		// Only programs whose Squirrel text calls heap_mark() are measured, and only after timing
		// is done, so the counting allocator never runs during timed rounds.
		if (!strstr(p.squirrel, "heap_mark()"))
			continue;
		long long sq_bytes, lua_bytes;
		peak_heap(p, sq_bytes, lua_bytes);
		// Sizes are in MiB (1048576 bytes); the 100 MB note looks only at Squirrel's figure.
		printf("%-14s heap at the peak: squirrel %.1f MB, lua %.1f MB%s\n", p.name, sq_bytes / 1048576.0,
			lua_bytes / 1048576.0, sq_bytes > 100ll * 1048576 ? "  (over 100 MB)" : "");
	}
	// The exit status is 0 even when a ratio is over its limit or the heap is over 100 MB; only a
	// result mismatch fails the run.
	benchmark::Shutdown();
	return 0;
}
