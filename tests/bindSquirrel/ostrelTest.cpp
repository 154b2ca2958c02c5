/*
 * Tests the engine's script table, ostrel, on a machine started by SqTest. It covers the start-up
 * sequence, running and once-only inclusion of script files with their recorded names and
 * modification times, the fatal end of failing scripts, argument checks, debug lines and localized
 * texts. Each test drives the machine through the fixture's run, eval and typed readers, then
 * reads host state such as included_scripts, the screen log and fading_debug_lines directly. Tests
 * that shut the machine down call startScripts again so TearDown has a machine to end.
 */
#include "sqTestUtil.h"
#include <debug/ost_debug3d.h>
#include <localization/ost_localization.h>
#include <util/ost_screenLog.h>

TEST_F(SqTest, TheStartUpSequenceRunsAScriptOfEveryPart)
{
  // SetUp already started a machine. Shutting it down first lets the test rebuild it in this
  // order, with the log print function set right after init.
  shutdown_script_system();
  SquirrelVM::init();
  register_array_find();
  sq_setprintfunc(vm(), script_print_to_log);
  register_sq_math();
  register_sq_datablock();
  register_ostrel_table_misc();
  register_global_function(SqChecks::check, "check", "*");
  // Cleared before the fixture runs so that the single expected entry can only come from
  // startup.nut.
  screen_log_clear();
  runFixture("startup.nut");
  EXPECT_TRUE(b("startupDone"));
  ASSERT_EQ(screen_log_count(), 1);
  EXPECT_STREQ(screen_log_entry(0)->text, "started");
  EXPECT_EQ(screen_log_entry(0)->color.u, 0xFFFFFFFFu);
  // Cleared again so no entry outlives the test.
  screen_log_clear();
}

TEST_F(SqTest, ArrayFindScript) { runFixture("arrayfind.nut"); }

// Gathers the names in included_scripts in their order, with "<null>" for an entry without a name,
// so they can be matched as a list.
static std::vector<std::string> recorded()
{
  std::vector<std::string> names;
  for (const IncludedScript &s : included_scripts)
    names.push_back(s.name ? s.name : "<null>");
  return names;
}

TEST_F(SqTest, RunScriptFallsBackToTheNutNameAndRecordsIt)
{
  // No file is named scripts/counter, so the call succeeds through the name with ".nut" added, and
  // that extended name is the one recorded.
  EXPECT_TRUE(b("ostrel.runScript(\"scripts/counter\")"));
  EXPECT_EQ(i("runCount"), 1);
  EXPECT_THAT(recorded(), ::testing::ElementsAre("scripts/counter.nut"));
  EXPECT_EQ(included_scripts[0].mtime, 0) << "the name as given is not a file of the working folder";
  // Running by the full name runs the script again, so runCount becomes 2, but it adds no second
  // record because that name is already there.
  EXPECT_TRUE(b("ostrel.runScript(\"scripts/counter.nut\")"));
  EXPECT_EQ(i("runCount"), 2);
  EXPECT_EQ(recorded().size(), 1u);
  // Neither the name nor its ".nut" form exists, so runScript answers false.
  EXPECT_FALSE(b("ostrel.runScript(\"scripts/nothing\")"));

  writeFile("here.nut", "hereRan <- true");
  EXPECT_TRUE(b("ostrel.runScript(\"here.nut\")"));
  // here.nut is the second record, so its entry is at index 1.
  EXPECT_GT(included_scripts[1].mtime, 0) << "a file of the working folder has its modification time";
}

TEST_F(SqTest, AnEmptyScriptRunsWithoutBeingRecorded)
{
  // The empty fixture runs successfully through both runScript and includeOnce, yet no call adds
  // to included_scripts, so the second includeOnce is not blocked either.
  EXPECT_TRUE(b("ostrel.runScript(\"empty.nut\")"));
  run("ostrel.includeOnce(\"empty.nut\")\nostrel.includeOnce(\"empty.nut\")");
  EXPECT_TRUE(included_scripts.empty());
}

TEST_F(SqTest, IncludeOnceComparesNormalisedNamesWithoutLetterCase)
{
  // Each run adds one to onceCount, starting from 0 when the slot is missing, so the count shows
  // how many times the file actually ran.
  writeFile("inc/once.nut", "onceCount <- (\"onceCount\" in getroottable() ? onceCount : 0) + 1");
  run("ostrel.includeOnce(\"inc/once.nut\")");
  // The backslash, the upper case and the "./" with a doubled slash all normalise to the recorded
  // name, so these three calls do not run the file again.
  run("ostrel.includeOnce(\"inc\\\\once.nut\")");
  run("ostrel.includeOnce(\"INC/Once.NUT\")");
  run("ostrel.includeOnce(\"./inc//once.nut\")");
  EXPECT_EQ(i("onceCount"), 1);
  // recorded with ".nut", so the name without it runs again
  run("ostrel.includeOnce(\"inc/once\")");
  EXPECT_EQ(i("onceCount"), 2);
  // Shutting down empties the record list. After the restart the same include runs the file again
  // in a fresh root table, where onceCount begins again at 1.
  shutdown_script_system();
  EXPECT_TRUE(included_scripts.empty());
  startScripts();
  run("ostrel.includeOnce(\"inc/once.nut\")");
  EXPECT_EQ(i("onceCount"), 1);
}

TEST_F(SqTest, ScriptFileErrorsAreFatalLikeAnyHostRun)
{
  writeFile("broken.nut", "local = 1");
  writeFile("throws.nut", "throw \"oops\"");
  // A compile error ends at the compile-step report place of SquirrelVM and a thrown error at the
  // run-step place, the same places direct host runs report.
  EXPECT_SQ_FATAL(run("ostrel.runScript(\"broken.nut\")"), SQVM_SRC, 124, "exception: SquirrelError()");
  EXPECT_SQ_FATAL(run_script_file("throws.nut"), SQVM_SRC, 145, "exception: SquirrelError()");
}

TEST_F(SqTest, AScriptThatIncludesItselfStopsWithAReport)
{
  // includeOnce of the very file being run calls back into itself, and the run ends as a fatal
  // run-step error rather than repeating.
  writeFile("loop.nut", "ostrel.includeOnce(\"loop.nut\")");
  EXPECT_SQ_FATAL(run_script_file("loop.nut"), SQVM_SRC, 145, "exception: SquirrelError()");
}

TEST_F(SqTest, FatalFromAScriptEndsWithItsText)
{
  // The script's text sits inside a fixed prefix and a trailing newline in the report.
  EXPECT_SQ_FATAL(run("ostrel.fatal(\"boom\")"), "bindSquirrel/sqOstrelApi.cpp", 16, "Script caused fatal error:\nboom\n");
}

TEST_F(SqTest, EngineTableArgumentsAreChecked)
{
  // Each call passes a wrong type or too few arguments. debug_line takes six, as the calls below
  // show, so five is rejected.
  for (const char *call : {"ostrel.screenlog(1)", "ostrel.runScript(null)", "ostrel.includeOnce()", "ostrel.debug(2)",
         "ostrel.fatal(3)", "ostrel.getLocText(4)", "ostrel.debug_line(Point3(), Point3(), 1, 2, 3)"})
    EXPECT_EQ(err(call), "Incorrect function argument") << call;
  // A string argument is accepted, so no error comes back.
  EXPECT_EQ(err("ostrel.debug(\"quiet\")"), "");
  EXPECT_EQ(s("typeof ostrel.getCurTime()"), "integer");
}

TEST_F(SqTest, DebugLinesRunAlongTheDirectionForTheLength)
{
  fading_debug_lines.clear();
  // From (1,1,1) along +z with length 3, the end lands at z=4, so the direction's own length of 10
  // does not matter. In colour 0x1FF only the low byte 0xFF reaches red, and alpha is full.
  run("ostrel.debug_line(Point3(1, 1, 1), Point3(0, 0, 10), 3, 0x1FF, 2, 3)");
  // A zero direction gives a line whose two ends coincide instead of failing.
  run("ostrel.debug_line(Point3(1, 2, 3), Point3(0, 0, 0), 5, 1, 2, 3)");
  ASSERT_EQ(fading_debug_lines.num, 2);
  const FadingDebugLine &a = fading_debug_lines[0];
  EXPECT_FLOAT_EQ(a.p1.z, 4.f);
  EXPECT_FLOAT_EQ(a.p1.x, 1.f);
  EXPECT_EQ(a.color.r, 0xFF);
  EXPECT_EQ(a.color.g, 2);
  EXPECT_EQ(a.color.b, 3);
  EXPECT_EQ(a.color.a, 255);
  const FadingDebugLine &z = fading_debug_lines[1];
  EXPECT_FLOAT_EQ(z.p1.x, z.p0.x);
  EXPECT_FLOAT_EQ(z.p1.y, z.p0.y);
  EXPECT_FLOAT_EQ(z.p1.z, z.p0.z);
  // clearAndShrink also releases the storage, so the global list is left empty after the test.
  fading_debug_lines.clearAndShrink();
}

TEST_F(SqTest, LocalizedTextsAndTheirDefaults)
{
  // A one-entry semicolon-separated table with an English column, loaded through a locTable block.
  writeFile("lang.csv", "ID;<English>\nhello;Hi there\n");
  DataBlock cfg;
  cfg.addBlock("locTable")->setStr("file", "lang.csv");
  ASSERT_TRUE(load_localization(cfg, "English"));
  EXPECT_EQ(s("ostrel.getLocText(\"hello\")"), "Hi there");
  // getLocText answers an empty string for an unknown key.
  EXPECT_EQ(s("ostrel.getLocText(\"missing\")"), "");
  EXPECT_EQ(s("ostrel.getLocTextEx(\"hello\", \"d\")"), "Hi there");
  // getLocTextEx falls back to its second argument, or to the key itself when the default is
  // missing or not a string. A non-string key with no usable default gives null.
  EXPECT_EQ(s("ostrel.getLocTextEx(\"missing\", \"default\")"), "default");
  EXPECT_EQ(s("ostrel.getLocTextEx(\"missing\")"), "missing");
  EXPECT_EQ(s("ostrel.getLocTextEx(\"missing\", 5)"), "missing");
  EXPECT_TRUE(b("ostrel.getLocTextEx(12) == null"));
  EXPECT_EQ(s("ostrel.getLocTextEx(12, \"d\")"), "d");
}
