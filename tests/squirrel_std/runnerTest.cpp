// The `sq` runner as a child process: ARGS, compiled closure files, exit codes and output order.
#include "ostrelPaths.h"
#include "sqstdTestUtil.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>

namespace {

// What one run of the runner produced. status is the exit code, or -1 when the child could not be
// started or did not exit normally.
struct RunnerResult {
	std::string out; // standard output and standard error merged
	int status = -1;
};

class SqRunner : public ::testing::Test {
protected:
	// Writes the file into the test's scratch folder and returns its full path, which callers
	// quote on the command line.
	std::string write(const std::string &name, const std::string &data)
	{
		dir.write(name, data);
		return dir.file(name);
	}
	RunnerResult run(const std::string &args)
	{
		RunnerResult r;
		// The runner path is single-quoted for the shell, and 2>&1 sends its error stream into the
		// same pipe. args must already be quoted by the caller.
		std::string cmd = std::string("'") + SQ_RUNNER + "' " + args + " 2>&1";
		FILE *p = popen(cmd.c_str(), "r");
		if (!p)
			return r;
		char buf[4096];
		size_t n;
		while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
			r.out.append(buf, n);
		int st = pclose(p);
		r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
		return r;
	}
	sqtest::TempDir dir;
};

// Writer callback for sq_writeclosure: it appends the bytes to the std::string passed as up and
// reports all of them written by returning size.
SQInteger append_bytes(SQUserPointer up, SQUserPointer p, SQInteger size)
{
	((std::string *)up)->append((const char *)p, (size_t)size);
	return size;
}

// The closure stream of `src`, as a compiled closure file holds it.
std::string compiled(const char *src)
{
	// If the source fails to compile, nothing is written and the result is empty, which the
	// caller's size check catches.
	HSQUIRRELVM v = sq_open(1024);
	std::string bytes;
	if (SQ_SUCCEEDED(sq_compilebuffer(v, src, (SQInteger)strlen(src), "compiled.nut", SQFalse)))
		sq_writeclosure(v, append_bytes, &bytes);
	sq_close(v);
	return bytes;
}

TEST_F(SqRunner, ArgsHoldsTheArgumentsAfterTheScript)
{
	std::string script = write("args.nut", "print(ARGS.len() + \"\")\nforeach (a in ARGS) print(\" \" + a)\n"
										   "print(\" \" + vargc + \"\\n\")");
	// Two arguments after the script give an ARGS of length 2 and a vargc of 2; with no arguments
	// both are 0.
	RunnerResult r = run("'" + script + "' one two");
	EXPECT_EQ(r.out, "2 one two 2\n");
	EXPECT_EQ(r.status, 0);
	r = run("'" + script + "'");
	EXPECT_EQ(r.out, "0 0\n");
	EXPECT_EQ(r.status, 0);
}

// The script's return value never reaches the exit status, whatever its type. An uncaught throw, a
// runtime error and a compile error all give 1.
TEST_F(SqRunner, ExitStatusIgnoresTheReturnValueButNotAnUncaughtError)
{
	struct {
		const char *script;
		int status;
	} cases[] = {
		{"return 5", 0},
		{"return \"text\"", 0},
		{"return -1", 0},
		{"print(\"\")", 0},
		{"throw \"bad\"", 1},
		{"local x = null; x()", 1},
		{"local a = ", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.script);
		RunnerResult r = run("'" + write("exit.nut", c.script) + "'");
		EXPECT_EQ(r.status, c.status) << r.out;
	}
}

TEST_F(SqRunner, RunsCompiledClosureFilesRecognisedByTheirTag)
{
	std::string bytes = compiled("print(\"compiled \" + ARGS.len() + \"\\n\")\nreturn 3");
	ASSERT_GT(bytes.size(), 2u);
	// the name does not matter: the tag at the start does
	for (const char *name : {"prog.cnut", "prog.nut"}) {
		RunnerResult r = run("'" + write(name, bytes) + "' x");
		EXPECT_EQ(r.out, "compiled 1\n") << name;
		EXPECT_EQ(r.status, 0);
	}
	// a damaged stream is an error, not a crash
	RunnerResult r = run("'" + write("broken.cnut", bytes.substr(0, bytes.size() / 2)) + "'");
	// Half of a valid stream must fail with a nonzero status and an error report.
	EXPECT_NE(r.status, 0);
	EXPECT_NE(r.out.find("Error ["), std::string::npos) << r.out;
}

TEST_F(SqRunner, StandardOutputComesBeforeTheErrorReport)
{
	RunnerResult r = run("'" + write("order.nut", "print(\"first\\n\")\nthrow \"late\"") + "'");
	EXPECT_EQ(r.status, 1);
	size_t first = r.out.find("first\n");
	size_t report = r.out.find("Error [late]");
	ASSERT_NE(first, std::string::npos) << r.out;
	ASSERT_NE(report, std::string::npos) << r.out;
	EXPECT_LT(first, report);
	// The report is the last thing printed: the final 13 characters are exactly "Error [late]\n".
	EXPECT_EQ(r.out.compare(r.out.size() - 13, 13, "Error [late]\n"), 0) << r.out;
}

TEST_F(SqRunner, CompileErrorLineIsFollowedByTheErrorLine)
{
	std::string path = write("bad.nut", "print(\"never\\n\")\nlocal x = ;\n");
	RunnerResult r = run("'" + path + "'");
	EXPECT_EQ(r.status, 1);
	// The script prints nothing because it never compiles. The output is the compiler's
	// line-and-column message followed by the same message in the error line.
	EXPECT_EQ(r.out, path + " line = (2) column = (12) : error expression expected\nError [expression expected]\n");
}

} // namespace
