/*
 * Tests the script machine itself through SqTest. It covers empty and returning runs, where
 * compile and run errors end fatally, and the root table as this. It also covers shutting down and
 * restarting, which standard libraries are registered, print output and its cut at the buffer
 * size, the log print function, and console buffers with their own source name.
 */
#include "sqTestUtil.h"

using ::testing::ExitedWithCode;

TEST_F(SqTest, AnEmptyScriptRunsAndReturnsNull)
{
  SquirrelRef r = run("");
  EXPECT_TRUE(r.isNull());
  EXPECT_EQ(run("return 7").toInt(), 7);
}

TEST_F(SqTest, ACompileErrorIsFatalAtTheCompileStep)
{
  // Compile errors report at the compile step's place, and the run errors below at the run step's
  // place.
  EXPECT_SQ_FATAL(run("local x = ;"), SQVM_SRC, 124, "exception: SquirrelError()");
}

TEST_F(SqTest, AnErrorWhileTheScriptRunsIsFatalAtTheRunStep)
{
  EXPECT_SQ_FATAL(run("throw \"boom\""), SQVM_SRC, 145, "exception: SquirrelError()");
  EXPECT_SQ_FATAL(run("local t = {}\nt.missing()"), SQVM_SRC, 145, "exception: SquirrelError()");
}

TEST_F(SqTest, ScriptsRunWithTheRootTableAsThis)
{
  run("x <- 5; function f() { return this.x }");
  EXPECT_EQ(i("f()"), 5);
  EXPECT_TRUE(b("this == getroottable()"));
}

TEST_F(SqTest, ShutdownWithoutAMachineDoesNothingAndARestartBeginsEmpty)
{
  // SetUp started a machine, so the first shutdown ends it and the second finds none to end.
  SquirrelVM::shutdown();
  EXPECT_EQ(SquirrelVM::getVMPtr(), nullptr);
  SquirrelVM::shutdown();
  SquirrelVM::init();
  // A bare init registers no classes; startScripts adds them back.
  EXPECT_EQ(SquirrelVM::getClassRegistry().len(), 0);
  EXPECT_FALSE(SquirrelVM::getRootTable().exists("Point3"));
  SquirrelVM::shutdown();
  startScripts();
  EXPECT_EQ(SquirrelVM::getClassRegistry().len(), 6 + 1); // math classes and DataBlock
}

TEST_F(SqTest, ScriptsSeeTheFourStandardLibrariesButNoSystemLibrary)
{
  for (const char *name : {"file", "blob", "regexp", "stdout", "stdin", "stderr", "sqrt", "format", "split"})
    EXPECT_TRUE(SquirrelVM::getRootTable().exists(name)) << name;
  EXPECT_TRUE(b("sqrt(16.0) == 4.0"));
  for (const char *name : {"getenv", "system", "clock", "time", "remove", "rename", "date"})
    EXPECT_FALSE(SquirrelVM::getRootTable().exists(name)) << name;
}

TEST_F(SqTest, PrintWritesTheTextAndALineEndCutAtTheBufferSize)
{
  testing::internal::CaptureStdout();
  run("print(\"hello\")");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\n");

  testing::internal::CaptureStdout();
  // 300 × 10 gives 3000 characters, which is cut to the buffer size less one for the terminator
  // before the line end is added.
  run("local s = \"\"; for (local i = 0; i < 300; i++) s += \"0123456789\"; print(s)");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.size(), size_t(SCRIPT_PRINT_BUF_SIZE - 1 + 1));
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(SqTest, TheGamePrintFunctionSilencesPrintsAndErrorReports)
{
  sq_setprintfunc(vm(), script_print_to_log);
  testing::internal::CaptureStdout();
  // Under that function, neither the print nor the error report of the caught throw reaches
  // stdout.
  run("print(\"quiet\"); try { throw \"x\" } catch (e) {}");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(SqTest, ConsoleBuffersRunUnderTheirOwnSourceName)
{
  run_console_buffer("consoleValue <- 42");
  EXPECT_EQ(i("consoleValue"), 42);
  // Level 2 is the caller of where(), so it gives the source name of the console buffer that
  // called it.
  run("function where() { return getstackinfos(2).src }");
  run_console_buffer("whereFromConsole <- where()");
  EXPECT_EQ(s("whereFromConsole"), "console_buffer");
  // A compile error in a console buffer ends fatally at the same compile-step place as one from
  // run.
  EXPECT_SQ_FATAL(run_console_buffer("}"), SQVM_SRC, 124, "exception: SquirrelError()");
}
