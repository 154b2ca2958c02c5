/*
 * Tests, through a running launcher script, how the C++ getters read texts from script callbacks,
 * how the default language follows the locale, and how run_program starts the post-exit program.
 * Most tests start a script with startScript, then compare getter results with counters read back
 * through eval.
 */
#include "ostrelPaths.h"
#include "scriptTestUtil.h"
#include <configValues.h>
#include <scriptFunctions.h>
#include <gmock/gmock.h>

TEST_F(LauncherScriptTest, AGetterAsksAgainUntilItGetsATextThenKeepsIt)
{
  // The getter calls the callback while it answers "", so the first two calls both reach it (asked
  // 2). Once it gets "Load" the text is kept: after answer changes to "Other" the getter still
  // gives "Load" and asked stays 3.
  ASSERT_TRUE(startScript("asked <- 0; answer <- \"\";"
                          "registerContentCallbacks(function() { asked++; return answer; }, null, null, null);"));
  EXPECT_STREQ(get_load_caption(), "");
  EXPECT_STREQ(get_load_caption(), "");
  EXPECT_EQ(eval("asked").toInt(), 2);
  run("answer = \"Load\";");
  EXPECT_STREQ(get_load_caption(), "Load");
  run("answer = \"Other\";");
  EXPECT_STREQ(get_load_caption(), "Load");
  EXPECT_EQ(eval("asked").toInt(), 3);
}

TEST_F(LauncherScriptTest, AnUnregisteredSlotAnswersEmptyWithoutACall)
{
  // The arguments fill the server, user and password slots, so the null one is the user slot:
  // get_ftp_user gives "" without calling f.
  ASSERT_TRUE(startScript("asked <- 0; function f() { asked++; return \"x\"; } registerFtpCallbacks(f, null, f);"));
  EXPECT_STREQ(get_ftp_user(), "");
  EXPECT_EQ(eval("asked").toInt(), 0);
  EXPECT_STREQ(get_ftp_password(), "x");
  EXPECT_EQ(eval("asked").toInt(), 1);
}

TEST_F(LauncherScriptTest, DefaultLanguageFollowsTheLocale)
{
  ASSERT_TRUE(startScript(""));
  struct Case
  {
    const char *locale, *language;
  } cases[] = {{"de_DE.UTF-8", "German"}, {"zh_TW", "TChinese"}, {"C", "English"}, {"ru_RU", "Russian"}};
  for (const Case &c : cases)
  {
    // LC_ALL is set before each call, so the answer follows the current value, and "C" falls back
    // to English.
    setenv("LC_ALL", c.locale, 1);
    EXPECT_EQ(evalString("getDefaultLanguage()"), c.language) << c.locale;
  }
  unsetenv("LC_ALL");
}

TEST_F(LauncherScriptTest, RunProgramStartsThePostExitProgramWithItsPathAsOneArgument)
{
  setenv("OSTREL_RECORD_FILE", (dir / "record.txt").c_str(), 1);
  // The empty and null commands run first, and the record must still show only the named program's
  // run.
  set_post_exit_command("");
  run_program();
  set_post_exit_command(nullptr);
  run_program();
  // A path with a blank and a quote is still one argument: no part of it becomes a switch.
  std::string program = dir / "up date \"x\" -evil";
  ASSERT_EQ(symlink(LAUNCHER_RECORD_PROGRAM, program.c_str()), 0);
  set_post_exit_command(program.c_str());
  run_program();
  // The record holds the child's working folder (the test folder), then argv[0] as the whole path,
  // with no further arguments.
  EXPECT_EQ(launcher_wait_for_file(dir / "record.txt"), dir.path + "\n" + program + "\n");
  set_post_exit_command(nullptr);
  unsetenv("OSTREL_RECORD_FILE");
}
