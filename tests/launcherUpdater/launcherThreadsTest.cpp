#include "updaterJobs.h"
#include <launcherStart.h>
#include <memory/ost_mem.h>

// The launcher's start-up puts the heap into multithreaded use before any worker exists; update
// downloads then run beside the page's timer, both allocating on the shared heap, without a fault.
TEST_F(UpdaterJobs, UpdatesRunBesideThePageTimerOnTheSharedHeap)
{
  while (get_multithreaded_memory_users() > 0)
    leave_multithreaded_memory_use(); // as a launcher process before its start-up
  prepare_launcher_process();
  EXPECT_GT(get_multithreaded_memory_users(), 0);

  std::string program = jobs_bytes(4 << 20, 9);
  launcher_write_file(served / "updates/1.2.3.4.txt", "setup.sh\r\nNew levels");
  launcher_write_file(served / "updates/setup.sh", program);
  sign("updates");
  start();
  ASSERT_EQ(run("ticks <- 0; kept <- [];\n"
                "function on3SecTick() {\n"
                "  ticks++; local a = []; for (local i = 0; i < 300; i++) a.append(\"tick \" + ticks + \" \" + i);\n"
                "  kept = a;\n"
                "}"),
    "");
  ASSERT_EQ(run("checkUpdates(rec(\"found\"), rec(\"notFound\"), recp());"), "");
  waitJobs();
  ASSERT_EQ(doneCalls(), "found");
  for (int round = 0; round < 4; round++)
  {
    ASSERT_EQ(run("calls.clear(); runUpdate(recp(), rec(\"done\"));"), "");
    for (int i = 0; i < 20000 && !no_worker_running(); i++)
    {
      SendMessageA(app_window_handle, WM_TIMER, APP_TIMER_ID, 0);
      pump();
    }
    waitJobs();
    EXPECT_EQ(doneCalls(), "done") << round;
    ASSERT_NE(post_exit_command, nullptr);
    EXPECT_EQ(launcher_read_file(post_exit_command), program);
  }
  EXPECT_GT(std::stoi(global("ticks")), 0);
  unlink(post_exit_command);
  set_post_exit_command(nullptr);
}
