/*
 * Tests starting, calling and stopping the script machine: init_script with and without
 * script.nut, logging of compile and run errors, invoke_script_function by name, callback slot
 * registration and the getters that read the slots, and shutdown while updater workers run. Log
 * checks use ScriptTestLog::take, which returns the collected log and empties it, so each check
 * sees only what happened since the last take.
 */
#include "scriptTestUtil.h"
#include <guiTask.h>
#include <updater.h>
#include <configValues.h>
#include <gmock/gmock.h>
#include <atomic>

using ::testing::HasSubstr;

TEST_F(LauncherScriptTest, WithoutScriptNutNoMachineIsStarted)
{
  // Without script.nut the start fails quietly: no machine, nothing logged, yet clientMessageId
  // has been set.
  EXPECT_FALSE(init_script(openPack({{"settings.blk", "a:i=1\n"}})));
  EXPECT_EQ(SquirrelVM::getVMPtr(), nullptr);
  EXPECT_EQ(ScriptTestLog::take(), "");
  EXPECT_NE(clientMessageId, 0u);
}

TEST_F(LauncherScriptTest, ASyntaxErrorFailsWithTheCompilerMessageAndTheErrorLine)
{
  EXPECT_FALSE(startScript("function f( {"));
  std::string log = ScriptTestLog::take();
  EXPECT_THAT(log, HasSubstr("console_buffer"));
  EXPECT_THAT(log, HasSubstr("Squirrel error "));
  // The source name comes before the error text in the log.
  EXPECT_LT(log.find("console_buffer"), log.find("Squirrel error "));
}

TEST_F(LauncherScriptTest, ARuntimeErrorOfTheScriptFailsTheStart)
{
  EXPECT_FALSE(startScript("local t = {}; t.missing();"));
  EXPECT_THAT(ScriptTestLog::take(), HasSubstr("Squirrel error "));
}

TEST_F(LauncherScriptTest, TheScriptRunsWithTheInterfaceAndTheDataBlockClass)
{
  // print and debug both reach the log with a newline added; "100%" also shows debug does not
  // format its text.
  ASSERT_TRUE(startScript("print(\"hello \" + compareStrVersion(\"2\", \"1\")); local b = DataBlock(); debug(\"100%\");"));
  std::string log = ScriptTestLog::take();
  EXPECT_THAT(log, HasSubstr("hello 1\n"));
  EXPECT_THAT(log, HasSubstr("100%\n"));
}

TEST_F(LauncherScriptTest, InvokingFunctionsByName)
{
  ASSERT_TRUE(startScript("calls <- 0;"
                          "function yes() { calls++; return true; }"
                          "function no() { calls++; return false; }"
                          "function number() { calls++; return 1; }"
                          "function fails() { calls++; throw \"boom\"; }"
                          "notAFunction <- null;"));
  struct Case
  {
    const char *name;
    bool warn;
    // answer is what invoke_script_function returns, result what it writes to the bool.
    bool answer, result;
    const char *log;
  } cases[] = {
    {"yes", true, true, true, ""},
    {"no", true, true, false, ""},
    {"number", true, true, false, ""}, // a result that is not a bool
    {"fails", true, false, false, "Squirrel error SquirrelFunction<> call failed"},
    {"missing", true, false, false, "Squirrel function \"missing\" not found\n"},
    {"missing", false, true, false, ""},
    {"notAFunction", true, false, false, "Squirrel function \"notAFunction\" not found"},
    {"", true, false, false, ""},
  };
  for (const Case &c : cases)
  {
    bool result = false;
    EXPECT_EQ(invoke_script_function(c.name, &result, c.warn), c.answer) << c.name;
    EXPECT_EQ(result, c.result) << c.name;
    std::string log = ScriptTestLog::take();
    if (*c.log)
      EXPECT_THAT(log, HasSubstr(c.log)) << c.name;
    else
      EXPECT_EQ(log, "") << c.name;
  }
  // result may be null. calls is 5: yes, no, number and fails each ran once in the table, plus
  // this call; missing names ran nothing.
  EXPECT_TRUE(invoke_script_function("yes", nullptr, false));
  EXPECT_EQ(eval("calls").toInt(), 5);
  // A null name fails without a crash.
  EXPECT_FALSE(invoke_script_function(nullptr, nullptr, true));
}

TEST_F(LauncherScriptTest, CallbackRegistrationsReplaceTheSlotsAndSlotZeroIsNeverCalled)
{
  ASSERT_TRUE(startScript("asked <- [];"
                          "function cb(n) { return function() : (n) { asked.append(n); return \"v\" + n; } }"
                          "registerCallbacks(cb(0), cb(1), cb(2), cb(3), cb(4), cb(5), cb(6));"
                          "registerCallbacks(cb(100), cb(101), cb(102), cb(103), cb(104), cb(105), cb(106));"
                          "registerFtpCallbacks(cb(7), cb(8), cb(9));"
                          "registerFtpCallbacks2(cb(10), cb(11), cb(12), cb(13), cb(14), cb(15), cb(16));"
                          "registerContentCallbacks(cb(17), cb(18), cb(19), cb(20));"));
  // The getters in slot order; the expected texts show registerCallbacks' arguments 1, 4, 5 and 6
  // serve the version file and list view ids, the FTP calls fill slots 7 to 16 and the content
  // call 17 to 20.
  const char *(*getters[])() = {get_version_file, get_list_view_id1, get_list_view_id2, get_list_view_id3,
    get_ftp_server, get_ftp_user, get_ftp_password, get_update_desc_folder, get_fallback_desc_folder,
    get_addon_blk_folder, get_mod_blk_folder, get_update_folder, get_addon_zip_folder, get_mod_zip_folder,
    get_load_caption, get_reload_caption, get_delete_caption, get_stop_caption};
  const char *expected[] = {"v101", "v104", "v105", "v106", "v7", "v8", "v9", "v10", "v11", "v12", "v13", "v14",
    "v15", "v16", "v17", "v18", "v19", "v20"};
  for (int i = 0; i < 18; i++)
    EXPECT_STREQ(getters[i](), expected[i]) << i;
  EXPECT_FALSE(eval("(function() { foreach (n in asked) if (n == 0 || n == 100) return true; return false; })()")
                 .toBool());
  // Each of the 18 getters called its callback exactly once, and neither slot-zero closure (0 or
  // 100) is among them.
  EXPECT_EQ(eval("asked.len()").toInt(), 18);
}

TEST_F(LauncherScriptTest, ACallbackCountsAsAnEmptyAnswerWhenItFailsOrGivesNoText)
{
  // Slot 1 throws, slot 2 gives a number, slot 3 holds a string that cannot be called.
  ASSERT_TRUE(startScript("registerCallbacks(null, function() { throw \"x\"; }, function() { return 5; },"
                          "  \"not callable\", null, null, null);"));
  String out;
  // Failing, non-text, null, uncallable and out-of-range slots (-1, 21) all give "" into out.
  for (int slot : {0, 1, 2, 3, 4, -1, 21})
  {
    get_callback_string(slot, out);
    EXPECT_STREQ(out.str(), "") << slot;
  }
  EXPECT_EQ(eval("1 + 1").toInt(), 2); // the machine still runs
}

TEST_F(LauncherScriptTest, ShutdownCancelsTheWorkersAndJoinsThem)
{
  ASSERT_TRUE(startScript("function progress() { return \"p\"; } registerFtpCallbacks(progress, null, null);"));
  clear_download_cancel();
  std::atomic<int> rounds{0};
  // Two workers call the machine (through the UI thread) while the main thread does.
  start_updater_worker(WORKER_UPDATE_CHECK, [&] {
    String s;
    while (!download_cancel_requested())
    {
      get_callback_string(7, s);
      if (!download_cancel_requested())
      {
        // The text is only checked while no cancel is requested, since a call that overlaps the
        // shutdown is not expected to give it.
        EXPECT_STREQ(s.str(), "p");
      }
      rounds++;
    }
  });
  start_updater_worker(WORKER_ADDON_DOWNLOAD, [&] {
    while (!download_cancel_requested())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  EXPECT_FALSE(no_worker_running());
  for (int i = 0; i < 200; i++)
  {
    EXPECT_TRUE(invoke_script_function("progress", nullptr, true));
    run_gui_tasks();
  }
  // Keeps serving GUI tasks until the worker has completed at least 50 calls, so shutdown happens
  // while it is still looping.
  while (rounds.load() < 50)
    run_gui_tasks();
  // After shutdown_script no worker runs, every worker thread is joined, the machine is gone and
  // every callback slot is null.
  shutdown_script();
  EXPECT_TRUE(no_worker_running());
  for (std::thread &t : updater_workers)
    EXPECT_FALSE(t.joinable());
  EXPECT_EQ(SquirrelVM::getVMPtr(), nullptr);
  for (SquirrelRef &slot : script_callbacks)
    EXPECT_TRUE(slot.isNull());
  // The cancel flag stays set after shutdown, so it is cleared for any later test that starts
  // workers.
  clear_download_cancel();
}
