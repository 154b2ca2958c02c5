/*
 * Shared fixture and helpers for the script binding tests. SqTest gives each test a fresh
 * temporary working folder, starts the machine with the standard registrations, and offers run,
 * eval and typed readers over it. The EXPECT_SQ_FATAL macros run a body in a gtest death-test
 * child whose fatal hook prints the report between <report> tags on stderr. There sq_fatal_is or a
 * substring matcher looks for the report. SqChecks counts calls to the script function check and
 * gathers the texts of failed ones, which runFixture then requires to be empty.
 */
#pragma once
#include <testMain/testData.h>
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

inline std::string sq_test_data_dir() { return test_data_dir() + "/"; }

// A child's report, tagged on stderr for the parent to read.
inline void sq_report_to_stderr(const char *, const char *report, const char *)
{
  // Only the report text is printed; the other two hook arguments are ignored.
  fprintf(stderr, "<report>%s</report>\n", report);
}

// The child's report is exactly "<source>,<line>:\n    <msg>".
inline ::testing::Matcher<const std::string &> sq_fatal_is(const std::string &source, int line, const std::string &msg)
{
  std::string want = "<report>" + source + "," + std::to_string(line) + ":\n    " + msg + "</report>";
  return ::testing::Truly([want](const std::string &err) {
    bool ok = err.find(want) != std::string::npos;
    // On a mismatch both the wanted text and the child's whole stderr are printed, so the
    // difference can be seen.
    if (!ok)
      fprintf(stderr, "---- expected ----\n%s\n---- child stderr ----\n%s\n----------------------\n", want.c_str(), err.c_str());
    return ok;
  });
}

// Runs body in a child that must end with the fatal report.
#define EXPECT_SQ_FATAL(body, source, line, msg)                                        \
  EXPECT_EXIT(                                                                            \
    {                                                                                     \
      fatal_message_hook = sq_report_to_stderr;                                           \
      body;                                                                               \
    },                                                                                    \
    ::testing::ExitedWithCode(1), sq_fatal_is(source, line, msg))

// Runs body in a child that must end with the fatal report msg, whatever its place.
#define EXPECT_SQ_FATAL_MSG(body, msg)                                                          \
  EXPECT_EXIT(                                                                                  \
    {                                                                                           \
      fatal_message_hook = sq_report_to_stderr;                                                 \
      body;                                                                                     \
    },                                                                                          \
    ::testing::ExitedWithCode(1), ::testing::HasSubstr(std::string(":\n    ") + (msg) + "</report>"))

// Failed checks of fixture scripts: check(condition, text).
struct SqChecks
{
  // Static, so the native check function, which has no object, can reach them. SetUp clears both
  // before each test.
  static inline std::vector<std::string> failures;
  static inline int count = 0;
  static SQInteger check(HSQUIRRELVM v)
  {
    count++;
    // Argument 2 is the condition because slot 1 holds the call's this. The text in slot 3 is
    // optional.
    if (!get_script_bool(v, 2))
    {
      const char *text = match_script_string(v, 3) ? get_script_string(v, 3) : "(no text)";
      failures.push_back(text);
    }
    // Returning 0 gives the script call no value back.
    return 0;
  }
};

// Each test runs in a fresh working folder, the first base path; the fixtures come second.
// The machine is set up as the game's script start-up does it.
class SqTest : public ::testing::Test
{
protected:
  std::string dir, oldCwd, dataDir;

  void SetUp() override
  {
    // The fast style forks the child from the current process, so the machine started in SetUp is
    // already there when the body runs.
    GTEST_FLAG_SET(death_test_style, "fast");
    char cwd[4096];
    // Falls back to "/" when the current folder cannot be read, so TearDown still has a folder to
    // return to.
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    dataDir = sq_test_data_dir();
    char tmpl[] = "/tmp/sqbindXXXXXX";
    // mkdtemp replaces the X's with a unique name. TearDown removes the folder again.
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    // The empty base path makes names resolve against the working folder first.
    add_base_path("");
    add_base_path(dataDir.c_str());
    // Data block problems are made non-fatal so a test can check a failure without the process
    // ending.
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
    SqChecks::failures.clear();
    SqChecks::count = 0;
    startScripts();
  }
  void TearDown() override
  {
    shutdown_script_system();
    (void)!chdir(oldCwd.c_str());
    clear_base_paths();
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing.
    std::filesystem::remove_all(dir, ec);
  }

  static void startScripts()
  {
    SquirrelVM::init();
    register_array_find();
    register_sq_math();
    register_sq_datablock();
#if OSTREL_LAUNCHER
    // Which ostrel registration is used depends on OSTREL_LAUNCHER.
    register_ostrel_api();
#else
    register_ostrel_table_misc();
#endif
    register_global_function(SqChecks::check, "check", "*");
  }

  void writeFile(const std::string &name, const std::string &text)
  {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(p.parent_path());
    // ASSERT_NE returns only from this helper, so the calling test goes on after a failed open.
    FILE *f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  static HSQUIRRELVM vm() { return SquirrelVM::getVMPtr(); }
  // The code is compiled under the source name "test". Any compile or run error ends the process
  // through the fatal path, as vmTest checks.
  static SquirrelRef run(const std::string &code) { return SquirrelVM::runScript(SquirrelVM::compileBuffer(code.c_str(), "test")); }
  // Wraps the expression as a return statement, so eval("1 + 2") runs "return 1 + 2;".
  static SquirrelRef eval(const std::string &expr) { return run("return " + expr + ";"); }
  static int i(const std::string &expr) { return eval(expr).toInt(); }
  static float f(const std::string &expr) { return eval(expr).toFloat(); }
  static bool b(const std::string &expr) { return eval(expr).toBool(); }
  static std::string s(const std::string &expr)
  {
    SquirrelRef r = eval(expr);
    // A non-string result reads as "<not a string>", so a comparison fails instead of building a
    // std::string from null.
    return r.toString() ? r.toString() : "<not a string>";
  }
  // The error a statement raises, caught by the script ("" when none).
  static std::string err(const std::string &code)
  {
    // A thrown non-string comes back as its type in angle brackets, such as "<table>". Returning
    // "" after the try marks that nothing was thrown.
    SquirrelRef r = run("try { " + code + "; } catch (e) { return typeof e == \"string\" ? e : \"<\" + typeof e + \">\"; } return \"\";");
    return r.toString() ? r.toString() : "<none>";
  }
  // A fixture script beside the tests; every check in it must hold.
  void runFixture(const char *name)
  {
    // run_script_file resolves through the base paths, so a fixture placed in the data folder is
    // found.
    ASSERT_TRUE(run_script_file(name)) << name;
    // A script that never called check would pass silently, so at least one call is required.
    EXPECT_GT(SqChecks::count, 0) << name << " ran no checks";
    EXPECT_THAT(SqChecks::failures, ::testing::IsEmpty()) << name;
  }
};

// The source name reported by fatal errors of the machine's compile and run steps.
inline const char SQVM_SRC[] = "sqplus/SquirrelVM.cpp";
