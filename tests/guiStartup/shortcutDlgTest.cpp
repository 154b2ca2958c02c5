/*
 * Opens and closes the shortcut dialog, a GUI node under the main root driven by its own Lua
 * state, with scripts taken from the test data directory. The tests check that opening suspends
 * the current camera controller into next_camera_controller and closing brings it back, that a
 * close asked by the script or by a second shortcut press only queues a main-thread action, that
 * queued opens and closes run only when work_cycle_depth marks the outermost pass, and that the
 * program's hook runs on each new state.
 */
#include "guiStartTestUtil.h"
#include <guiLua/ost_guiLib.h>
#include <ioSys/ost_files.h>
#include <testMain/testData.h>


namespace
{
class ShortcutDlgTest : public GuiStartTest
{
protected:
  // A member so its string outlives the base path, which the file layer keeps as a pointer.
  std::string dataDir = test_data_dir() + "/";
  void SetUp() override
  {
    GuiStartTest::SetUp();
    // After the base SetUp, so the start-up pass used its own paths and only the dialog loads from
    // the test data.
    clear_base_paths();
    add_base_path(dataDir.c_str());
  }
  void TearDown() override
  {
    GuiStartTest::TearDown();
    clear_base_paths();
  }
  // Runs the code in the dialog's state.
  void dlgRun(const char *code)
  {
    lua_State *L = shortcut_dlg_state();
    ASSERT_NE(L, nullptr);
    // On failure the error message left on the Lua stack is printed.
    ASSERT_EQ(luaL_dostring(L, code), 0) << lua_tostring(L, -1);
  }
  std::string dlgGlobal(const char *name)
  {
    lua_State *L = shortcut_dlg_state();
    lua_getglobal(L, name);
    // lua_tostring gives NULL for nil, which is shown as "<nil>".
    std::string s = lua_tostring(L, -1) ? lua_tostring(L, -1) : "<nil>";
    lua_pop(L, 1);
    return s;
  }
};

// What a script's modal loop does: a pass nested in the current one.
int sd_nested_pass(lua_State *)
{
  // Raising the depth makes run_main_thread_actions treat this as a nested pass, so a queued close
  // stays queued; the depth is put back before returning.
  work_cycle_depth += 2;
  run_main_thread_actions();
  gst::calls.push_back(is_shortcut_dlg_open() ? "open in the nested pass" : "closed in the nested pass");
  work_cycle_depth -= 2;
  return 0;
}
} // namespace

TEST_F(ShortcutDlgTest, OpenedWithoutControllerSuspendsNothing)
{
  int children = main_gui_root->childCount();
  open_shortcut_dlg();
  ASSERT_TRUE(is_shortcut_dlg_open());
  // The dialog is added as the root's last child.
  EXPECT_EQ(main_gui_root->childCount(), children + 1);
  GuiNode *dlg = main_gui_root->getChild(children);
  ASSERT_EQ(dlg->childCount(), 1);
  EXPECT_STREQ(dlg->getChild(0)->getName(), "dlg_child");
  EXPECT_EQ(dlg->rect.width, 1280.f);
  // The script sees gui_hotkey_file_name, here still its default.
  EXPECT_EQ(dlgGlobal("hotkey_file"), "hotkey.blk");
  close_shortcut_dlg();
  EXPECT_FALSE(is_shortcut_dlg_open());
  EXPECT_EQ(main_gui_root->childCount(), children);
  EXPECT_EQ(currentCameraController, nullptr);
  // No controller means nothing is deactivated or activated.
  EXPECT_TRUE(gst::calls.empty());
}

TEST_F(ShortcutDlgTest, TheControllerIsSuspendedWhileOpen)
{
  gst::LogController c("game");
  currentCameraController = &c;
  gui_hotkey_file_name = "config/hotkey.blk";
  open_shortcut_dlg();
  EXPECT_EQ(currentCameraController, nullptr);
  EXPECT_EQ(next_camera_controller, &c);
  EXPECT_EQ(dlgGlobal("hotkey_file"), "config/hotkey.blk");
  // opening again closes the old dialog first and keeps the suspended controller
  open_shortcut_dlg();
  EXPECT_EQ(next_camera_controller, &c);
  // The first open deactivates; the second closes the old dialog, which reactivates, then opens
  // again and deactivates.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"game:deactivate", "game:activate", "game:deactivate"}));
  close_shortcut_dlg();
  EXPECT_EQ(currentCameraController, &c);
  // Puts back the default other tests expect.
  gui_hotkey_file_name = "hotkey.blk";
  currentCameraController = nullptr;
}

TEST_F(ShortcutDlgTest, QuitTwiceClosesOnce)
{
  gst::LogController c("game");
  currentCameraController = &c;
  open_shortcut_dlg();
  dlgRun("ShortcutDlg.quitDlg(); ShortcutDlg.quitDlg()");
  EXPECT_TRUE(is_shortcut_dlg_open()) << "closed from the action queue only";
  run_main_thread_actions();
  EXPECT_FALSE(is_shortcut_dlg_open());
  // Two quitDlg calls queue closes, but only one close reaches the controller.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"game:deactivate", "game:activate"}));
  currentCameraController = nullptr;
}

TEST_F(ShortcutDlgTest, AControllerSwitchedInMeanwhileIsSwitchedBackFrom)
{
  gst::LogController a("a"), b("b");
  currentCameraController = &a;
  open_shortcut_dlg();
  switch_camera_controller(&b);
  close_shortcut_dlg();
  EXPECT_EQ(currentCameraController, &a);
  // Closing leaves b for a, the controller suspended at opening.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"a:deactivate", "b:activate", "b:deactivate", "a:activate"}));
  currentCameraController = nullptr;
}

// quitDlg and then a modal pass inside the same script call: the close waits for the
// outermost pass, so the state is not closed under the running script.
TEST_F(ShortcutDlgTest, CloseInsideANestedPassWaitsForTheOutermostPass)
{
  open_shortcut_dlg();
  lua_register(shortcut_dlg_state(), "nestedPass", sd_nested_pass);
  dlgRun("ShortcutDlg.quitDlg(); nestedPass(); after = ShortcutDlg.hotkeyBlkName()");
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"open in the nested pass"}));
  // The script kept running after the nested pass, so its state was still open.
  EXPECT_EQ(dlgGlobal("after"), "hotkey.blk");
  // Depth 1 counts as the outermost pass, so the queued close runs now.
  work_cycle_depth = 1;
  run_main_thread_actions();
  work_cycle_depth = 0;
  EXPECT_FALSE(is_shortcut_dlg_open());
}

TEST_F(ShortcutDlgTest, SetupShortcutOpensAndClosesAlternately)
{
  bindKey("game/setup_accel", ZKEY_A);
  tap(ZKEY_A);
  EXPECT_TRUE(is_shortcut_dlg_open());
  EXPECT_TRUE(shortcut_dlg_flag);
  tap(ZKEY_A);
  // The flag flips at once, while the close itself is only queued.
  EXPECT_TRUE(is_shortcut_dlg_open()) << "closed by the queued action";
  EXPECT_FALSE(shortcut_dlg_flag);
  run_main_thread_actions();
  EXPECT_FALSE(is_shortcut_dlg_open());
  // closed by the dialog itself: the flag still alternates, so the next press only queues a close
  tap(ZKEY_A);
  // The dialog closes itself, leaving the flag set, so the next press clears the flag and queues a
  // close for a closed dialog; the third press opens again.
  dlgRun("ShortcutDlg.quitDlg()");
  run_main_thread_actions();
  tap(ZKEY_A);
  run_main_thread_actions();
  EXPECT_FALSE(is_shortcut_dlg_open());
  tap(ZKEY_A);
  EXPECT_TRUE(is_shortcut_dlg_open());
}

TEST_F(ShortcutDlgTest, AMissingDialogScriptEndsTheProgram)
{
  // Runs in a child process; the static string keeps the base path's pointer alive, and the
  // directory has no dialog script.
  EXPECT_DEATH(
    {
      lua_debug_log_hook = [](const char *t) { fprintf(stderr, "%s\n", t); };
      static std::string nodlg = dataDir + "nodlg/";
      clear_base_paths();
      add_base_path(nodlg.c_str());
      open_shortcut_dlg();
    },
    "can't load");
}

// The program's hook adds its functions to every new dialog state.
TEST_F(ShortcutDlgTest, TheProgramsHookFillsTheDialogsState)
{
  shortcut_dlg_lua_hook = [](lua_State *L) {
    lua_register(L, "programSave", [](lua_State *) { return 0; });
    gst::calls.push_back("hook");
  };
  open_shortcut_dlg();
  dlgRun("kind = type(programSave)");
  EXPECT_EQ(dlgGlobal("kind"), "function");
  open_shortcut_dlg();
  // Reopening makes a new state, and the hook runs on each one.
  EXPECT_EQ(gst::calls, (std::vector<std::string>{"hook", "hook"}));
  close_shortcut_dlg();
  shortcut_dlg_lua_hook = nullptr;
}

// A script asks for the dialog through the action queue; asked inside a nested pass, it opens in
// the outermost one.
TEST_F(ShortcutDlgTest, TheOpenActionWaitsForTheOutermostPass)
{
  // Posting only queues the action; it runs in run_main_thread_actions.
  post_main_thread_action(new_obj<OpenShortcutDlgAction>());
  EXPECT_FALSE(is_shortcut_dlg_open());
  // Depth 3 is a nested pass, so the action stays queued until the depth is 1.
  work_cycle_depth = 3;
  run_main_thread_actions();
  EXPECT_FALSE(is_shortcut_dlg_open()) << "opened inside a nested pass";
  work_cycle_depth = 1;
  run_main_thread_actions();
  work_cycle_depth = 0;
  EXPECT_TRUE(is_shortcut_dlg_open());
  close_shortcut_dlg();
}
