// The standard error printers: the compiler error line and the runtime report.
#include "sqstdTestUtil.h"

#include <unistd.h>

#include <cstring>
#include <string>

using sqtest::TempDir;
using sqtest::Vm;

// Runs `src` as "test.nut" with the error handler armed.
static std::string runReporting(Vm &vm, const std::string &src)
{
	// The shared capture buffer is cleared first, so only this run's output is returned. Compiling
	// with SQTrue makes the compiler handler print the error line, and raise-error SQTrue on
	// sq_call makes the runtime handler print the report; a failed compile skips the call.
	sqtest::printed().clear();
	HSQUIRRELVM v = vm.v;
	SQInteger top = sq_gettop(v);
	if (SQ_SUCCEEDED(sq_compilebuffer(v, src.data(), (SQInteger)src.size(), "test.nut", SQTrue))) {
		sq_pushroottable(v);
		sq_call(v, 1, SQFalse, SQTrue);
	}
	sq_settop(v, top);
	return sqtest::printed();
}

// The search resumes one character past each hit, so overlapping matches are counted too.
static size_t count(const std::string &text, const std::string &what)
{
	size_t n = 0;
	for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
		n++;
	return n;
}

// Runs a host sequence from inside a scratch folder, so file names print as given.
class InScratchFolder : public ::testing::Test {
protected:
	// The ASSERTs stop the test if the working directory doesn't fit in buf or the scratch folder
	// can't be entered; previous is what TearDown returns to.
	void SetUp() override
	{
		char buf[4096];
		ASSERT_NE(getcwd(buf, sizeof(buf)), nullptr);
		previous = buf;
		ASSERT_EQ(chdir(dir.path.c_str()), 0);
	}
	// TearDown runs before the members are destroyed, so the process leaves the folder before dir
	// goes away.
	void TearDown() override { EXPECT_EQ(chdir(previous.c_str()), 0); }

	TempDir dir;
	std::string previous;
};

TEST_F(InScratchFolder, RuntimeErrorReportShowsCallStackAndLocals)
{
	// Relative names are used so the report prints "err.nut" exactly and not a full path.
	dir.write("err.nut", "local a = 5\na.foo()\n");
	Vm vm(true);
	HSQUIRRELVM v = vm.v;
	sqtest::printed().clear();
	sq_pushroottable(v);
	// printerror is SQTrue, so sqstd_dofile prints the report; the root table pushed above is the
	// script's this and is popped at the end.
	EXPECT_TRUE(SQ_FAILED(sqstd_dofile(v, "err.nut", SQFalse, SQTrue)));
	EXPECT_EQ(sqtest::printed(), "\n"
								 "AN ERROR HAS OCCURED [the index 'foo' does not exist]\n"
								 "\n"
								 "CALLSTACK\n"
								 "*FUNCTION [main()] err.nut line [2]\n"
								 "\n"
								 "LOCALS\n"
								 "[a] 5\n"
								 "[this] TABLE\n");
	// The stored error holds only the message, without the report around it.
	EXPECT_EQ(vm.lastError(), "the index 'foo' does not exist");
	sq_pop(v, 1);
}

TEST_F(InScratchFolder, CompileErrorPrintsOneLine)
{
	dir.write("bad.nut", "local = 1");
	Vm vm(true);
	HSQUIRRELVM v = vm.v;
	sqtest::printed().clear();
	sq_pushroottable(v);
	EXPECT_TRUE(SQ_FAILED(sqstd_dofile(v, "bad.nut", SQFalse, SQTrue)));
	// The column points at the '=' of "local = 1", the seventh character, where a name was
	// expected.
	EXPECT_EQ(sqtest::printed(), "bad.nut line = (1) column = (7) : error expected 'IDENTIFIER'\n");
	sqtest::printed().clear();
	// The same failure with printerror off prints nothing at all.
	EXPECT_TRUE(SQ_FAILED(sqstd_dofile(v, "bad.nut", SQFalse, SQFalse)));
	EXPECT_EQ(sqtest::printed(), "");
	sq_pop(v, 1);
}

struct CompileErrorCase {
	const char *src;
	const char *expected;
};

static const CompileErrorCase kCompileErrors[] = {
	{"local = 1", "test.nut line = (1) column = (7) : error expected 'IDENTIFIER'\n"},
	{"local z = q\n    [3, 1, 2].sort()\n",
		"test.nut line = (2) column = (6) : error cannot brake deref/or comma needed after [exp]=exp slot "
		"declaration\n"},
	{"local a = 1\nlocal b = 2\nlocal t = { n = 1 }; t.n++\n",
		"test.nut line = (3) column = (23) : error end of statement expected (; or lf)\n"},
};

TEST(CompileErrorLine, GivesLineAndColumnOfTheLexer)
{
	for (const CompileErrorCase &c : kCompileErrors) {
		SCOPED_TRACE(c.src);
		// A fresh Vm for each case keeps one compile from affecting the next.
		Vm vm(true);
		EXPECT_EQ(runReporting(vm, c.src), c.expected);
	}
}

TEST(RuntimeErrorReport, ListsEveryKindOfLocalValue)
{
	// Locals are listed newest first, so the order is the reverse of declaration. [this] appears
	// twice, once for f's frame and once for main's. 0.1 prints as 0.10000000149012, which shows
	// floats are held in single precision here.
	Vm vm(true);
	EXPECT_EQ(runReporting(vm, "function f(i, fl, s, n, t, a, b) {\n"
							   "  local c = class {}; local inst = c(); local w = t.weakref()\n"
							   "  local g = (function() { yield 1 })(); local cl = function() {}; local nc = print; "
							   "local th = newthread(cl)\n"
							   "  throw \"boom\"\n"
							   "}\n"
							   "f(5, 0.1, \"str\", null, {}, [], true)\n"),
		"\n"
		"AN ERROR HAS OCCURED [boom]\n"
		"\n"
		"CALLSTACK\n"
		"*FUNCTION [f()] test.nut line [4]\n"
		"*FUNCTION [main()] test.nut line [6]\n"
		"\n"
		"LOCALS\n"
		"[th] THREAD\n"
		"[nc] NATIVECLOSURE\n"
		"[cl] CLOSURE\n"
		"[g] GENERATOR\n"
		"[w] WEAKREF\n"
		"[inst] INSTANCE\n"
		"[c] CLASS\n"
		"[b] true\n"
		"[a] ARRAY\n"
		"[t] TABLE\n"
		"[n] NULL\n"
		"[s] \"str\"\n"
		"[fl] 0.10000000149012\n"
		"[i] 5\n"
		"[this] TABLE\n"
		"[this] TABLE\n");
}

TEST(RuntimeErrorReport, NonStringErrorsAreUnknown)
{
	Vm vm(true);
	// rfind with position 0 can only match at the start, so this is a starts-with check; a thrown
	// integer is reported as [unknown].
	std::string out = runReporting(vm, "function f() { throw 5 }\nf()\n");
	EXPECT_EQ(out.rfind("\nAN ERROR HAS OCCURED [unknown]\n\nCALLSTACK\n*FUNCTION [f()] test.nut line [1]\n", 0), 0u)
		<< out;
}

TEST(RuntimeErrorReport, ActiveNativeFramesAppearInTheCallStack)
{
	Vm vm(true);
	// f.call goes through a native frame, which is listed as NATIVE with line -1 between f and
	// main.
	std::string out = runReporting(vm, "function f() { throw \"x\" }\nf.call(this)\n");
	EXPECT_NE(out.find("CALLSTACK\n*FUNCTION [f()] test.nut line [1]\n*FUNCTION [call()] NATIVE line [-1]\n"
					   "*FUNCTION [main()] test.nut line [2]\n"),
		std::string::npos)
		<< out;
}

TEST(RuntimeErrorReport, LocalsOfTheInnermostTenLevelsOnly)
{
	Vm vm(true);
	// r(11) recurses down to r(0), giving 12 frames of r. Locals are printed only for the
	// innermost ten levels, r(0) to r(9), so d runs from 0 to 9 and the frame with d = 10 has
	// none.
	std::string out =
		runReporting(vm, "function r(n) { local d = n; if (n == 0) throw \"deep\"; r(n - 1) }\nr(11)\n");
	EXPECT_EQ(count(out, "*FUNCTION [r()] test.nut line [1]\n"), 12u) << out;
	EXPECT_EQ(count(out, "[d] "), 10u) << out;
	EXPECT_NE(out.find("[d] 9\n[n] 9\n[this] TABLE\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("[d] 10\n"), std::string::npos) << out;
}

TEST(RuntimeErrorReport, NothingIsPrintedWithoutAPrintFunction)
{
	Vm vm(true);
	// Both the compiler and the runtime handler print through the print function, so with it
	// cleared the buffer stays empty.
	sq_setprintfunc(vm.v, nullptr);
	EXPECT_EQ(runReporting(vm, "local x = 1\nx.y()\n"), "");
	EXPECT_EQ(runReporting(vm, "local = 1\n"), "");
}

// Returning 0 means the native function gives the script no value.
static SQInteger dump(HSQUIRRELVM v)
{
	sqstd_printcallstack(v);
	return 0;
}

TEST(PrintCallStack, StartsAtTheCallerOfTheNativeFunction)
{
	Vm vm;
	HSQUIRRELVM v = vm.v;
	sq_pushroottable(v);
	sq_pushstring(v, "dump", -1);
	sq_newclosure(v, dump, 0);
	// The closure is named so it can be identified, yet the expected stack begins at g, the caller
	// of dump.
	sq_setnativeclosurename(v, -1, "dump");
	sq_newslot(v, -3, SQFalse);
	// Pops the root table that sq_newslot left below the key and closure.
	sq_pop(v, 1);
	// [this] appears twice, once for g's frame and once for main's.
	EXPECT_EQ(vm.run("function g() { local q = 1; dump() }\ng()\n"), "\n"
																		"CALLSTACK\n"
																		"*FUNCTION [g()] test.nut line [1]\n"
																		"*FUNCTION [main()] test.nut line [2]\n"
																		"\n"
																		"LOCALS\n"
																		"[q] 1\n"
																		"[this] TABLE\n"
																		"[this] TABLE\n");
}
