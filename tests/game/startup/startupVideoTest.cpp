// The video-mode test in this process: the dialog's runner and passes are the test's, and so is
// the clock.
#include "startupTestUtil.h"
#include <gameSettings.h>
#include <gameStartup.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <ioSys/ost_dataBlock.h>
#include <workCycle/ost_mainWindow.h>

namespace
{
// The test's clock in milliseconds: SetUp starts it at 5000 and each video_test_pass adds 1000, so
// the watchdog sees one second per pass.
int video_clock = 0;
int video_runner_calls = 0;
std::string video_runner_file;
std::string video_saved_during_dialog;
// -2 differs from the -1 that TearDown puts in confirmStart, so a runner that never ran stays
// distinguishable from one that saw no timer.
int video_confirm_start_seen = -2;
bool video_vm_during_dialog = false;
// Clock value at which video_test_pass closes the dialog; only the test that installs
// video_test_pass sets it.
int video_close_at = 0;

int video_test_clock() { return video_clock; }

// Installed as video_confirm_runner in SetUp: records the GUI file, the watchdog's start time and
// whether a script machine exists at the moment the dialog would be shown, then returns at once.
void record_and_close(const char *gui_file)
{
  video_runner_calls++;
  video_runner_file = gui_file;
  video_confirm_start_seen = resolution_watchdog.confirmStart;
  video_vm_during_dialog = SquirrelVM::getVMPtr() != nullptr;
  // Reads settings.blk from disk while the dialog is up, so a test can check what was saved before
  // the user answered.
  video_saved_during_dialog = launcher_read_file("settings.blk");
}

// One main-loop pass of the dialog: a second later, the watchdog acts, and the user answers at
// video_close_at.
void video_test_pass()
{
  // With the clock at 5000 and video_close_at at 19000, passes run at 6000 through 19000: fourteen
  // passes, the last one closing.
  video_clock += 1000;
  // The watchdog acts before the close check, so it also sees the pass on which the dialog is
  // closed.
  resolution_watchdog.act();
  if (video_clock >= video_close_at)
    close_video_confirm_dialog();
}

class StartupVideo : public ::testing::Test
{
protected:
  StartupTempFolder dir;
  void SetUp() override
  {
    add_base_path("");
    install_settings_getters();
    get_settings_block()->reset();
    video_clock = 5000;
    video_runner_calls = 0;
    video_runner_file.clear();
    video_saved_during_dialog.clear();
    video_confirm_start_seen = -2;
    video_vm_during_dialog = false;
    // The test's clock and runner replace the real ones, so no dialog is shown and no wall time
    // passes.
    startup_clock_msec = video_test_clock;
    video_confirm_runner = record_and_close;
  }
  void TearDown() override
  {
    get_settings_block()->reset();
    // Leaves the watchdog idle for the next test, whatever the dialog did.
    resolution_watchdog.confirmStart = -1;
  }
  // Write, load and apply must come in this order: apply_video_test_mode works on the loaded
  // settings block, not on the file.
  void run(const char *settings_text)
  {
    dir.write("settings.blk", settings_text);
    load_settings_blk();
    apply_video_test_mode();
  }
  const DataBlock *video() { return get_settings_block()->getBlockByNameEx("video"); }
  // Kept as a member so the reference saved() returns outlives the call; each call reloads it from
  // disk.
  DataBlock savedBlk;
  const DataBlock &saved()
  {
    std::string text = dir.read("settings.blk");
    // EXPECT rather than ASSERT because the function returns a reference.
    EXPECT_TRUE(savedBlk.loadFromText(text.c_str(), int(text.size())));
    return savedBlk;
  }
};

TEST_F(StartupVideo, NoTestChangesNothing)
{
  run("video{\n  resolution:t=\"1024 x 768\"\n}\n");
  EXPECT_EQ(video_runner_calls, 0);
  EXPECT_EQ(dir.read("settings.blk"), "video{\n  resolution:t=\"1024 x 768\"\n}\n") << "not saved again";
}

// The shipped settings spell a mode "1280x720", the launcher's list "1280 x 720": one mode.
TEST_F(StartupVideo, SameModeInAnySpellingRemovesBothKeysAndShowsNoDialog)
{
  const struct
  {
    const char *stored, *tested;
  } cases[] = {{"1280 x 720", "1280 X 720"}, {"1280x720", "1280 x 720"}, {"1280 x 720", "1280x720"},
    {"1280X720", " 1280  x  720"}};
  for (const auto &c : cases)
  {
    // SetUp runs once for the whole loop, so the count is reset for each case.
    video_runner_calls = 0;
    std::string text = std::string("video{\n  resolution:t=\"") + c.stored + "\"\n  windowed:b=no\n  testResolution:t=\"" +
      c.tested + "\"\n  testWindowed:b=no\n}\n";
    run(text.c_str());
    EXPECT_EQ(video_runner_calls, 0) << c.stored << " / " << c.tested;
    const DataBlock &s = saved();
    const DataBlock *v = s.getBlockByNameEx("video");
    EXPECT_FALSE(v->paramExists("testResolution"));
    EXPECT_FALSE(v->paramExists("testWindowed"));
    EXPECT_STREQ(v->getStr("resolution", ""), c.stored);
    // The save that removes the test keys also writes directx threadSafe.
    EXPECT_TRUE(s.getBlockByNameEx("directx")->getBool("threadSafe", false));
  }
}

TEST_F(StartupVideo, WindowTestIsStoredAtOnce)
{
  run("video{\n  resolution:t=\"1024 x 768\"\n  windowed:b=no\n  testResolution:t=\"800 x 600\"\n  testWindowed:b=yes\n}\n");
  EXPECT_EQ(video_runner_calls, 0);
  const DataBlock *v = saved().getBlockByNameEx("video");
  EXPECT_STREQ(v->getStr("resolution", ""), "800 x 600");
  EXPECT_TRUE(v->getBool("windowed", false));
  EXPECT_FALSE(v->paramExists("testResolution"));
  EXPECT_FALSE(v->paramExists("testWindowed"));
}

TEST_F(StartupVideo, TestWindowedDefaultsToWindowed)
{
  run("video{\n  resolution:t=\"1024 x 768\"\n  windowed:b=yes\n  testResolution:t=\"640 x 480\"\n}\n");
  EXPECT_EQ(video_runner_calls, 0);
  EXPECT_STREQ(video()->getStr("resolution", ""), "640 x 480");
}

TEST_F(StartupVideo, ConfirmedFullScreenModeIsStored)
{
  run("video{\n  resolution:t=\"1024 x 768\"\n  windowed:b=yes\n  testResolution:t=\"1280 x 720\"\n  testWindowed:b=no\n}\n");
  EXPECT_EQ(video_runner_calls, 1);
  EXPECT_EQ(video_runner_file, "scripts/gui/confirm_res_change.gui");
  // 5000 is the clock SetUp set: the watchdog's timer starts when the dialog opens.
  EXPECT_EQ(video_confirm_start_seen, 5000);
  EXPECT_TRUE(video_vm_during_dialog);
  EXPECT_EQ(SquirrelVM::getVMPtr(), nullptr) << "the machine is shut down after the dialog";
  // Saved before the dialog: a one-shot test, the old mode kept.
  DataBlock during;
  ASSERT_TRUE(during.loadFromText(video_saved_during_dialog.c_str(), int(video_saved_during_dialog.size())));
  EXPECT_STREQ(during.getBlockByNameEx("video")->getStr("resolution", ""), "1024 x 768");
  EXPECT_FALSE(during.getBlockByNameEx("video")->paramExists("testResolution"));
  const DataBlock *v = saved().getBlockByNameEx("video");
  EXPECT_STREQ(v->getStr("resolution", ""), "1280 x 720");
  EXPECT_FALSE(v->getBool("windowed", true));
  EXPECT_EQ(resolution_watchdog.confirmStart, -1);
}

TEST_F(StartupVideo, EmptyTestResolutionEmptiesTheMode)
{
  // An empty test resolution still counts as a test, so the dialog runs; the default "x" shows the
  // stored value is really empty.
  run("video{\n  resolution:t=\"1024 x 768\"\n  testResolution:t=\"\"\n}\n");
  EXPECT_EQ(video_runner_calls, 1);
  EXPECT_STREQ(saved().getBlockByNameEx("video")->getStr("resolution", "x"), "");
}

TEST_F(StartupVideo, DefaultRunnerPassesTheLoopUntilClosed)
{
  // Until the game GUI runs the dialog, main-loop passes run until something closes it; closed
  // within the 15 s, the watchdog starts nothing.
  void (*old_pass)() = video_confirm_pass;
  video_confirm_runner = run_video_confirm_passes;
  video_confirm_pass = video_test_pass;
  video_close_at = 5000 + 14000;
  run("video{\n  resolution:t=\"1024 x 768\"\n  testResolution:t=\"1280 x 720\"\n}\n");
  video_confirm_pass = old_pass;
  // The loop stopped on the pass that closed the dialog, 14 s in, inside the watchdog's 15 s.
  EXPECT_EQ(video_clock, 5000 + 14000);
  EXPECT_FALSE(video_confirm_dialog_open());
  EXPECT_STREQ(saved().getBlockByNameEx("video")->getStr("resolution", ""), "1280 x 720");
}
} // namespace
