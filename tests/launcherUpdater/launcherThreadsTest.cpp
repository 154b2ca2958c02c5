#include "updaterJobs.h"
#include <launcherStart.h>
#include <memory/ost_mem.h>
#include <sched.h>
#include <sys/sysinfo.h>
#include <spawn.h>
#include <sys/wait.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_shell.h>
#include <chrono>
#include <thread>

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

namespace
{
std::string processors_line(const std::string &status)
{
  size_t at = status.find("Cpus_allowed_list:");
  return at == std::string::npos ? "" : status.substr(at, status.find('\n', at) - at);
}

// The processor list a program started by the launcher reported, waited for up to ten seconds.
std::string reported_processors(const std::string &path)
{
  for (int i = 0; i < 1000; i++)
  {
    std::string line = processors_line(launcher_read_file(path));
    if (!line.empty())
      return line;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}
} // namespace

// Run by KeepsToTheProcessorSetItWasGiven in a process of its own: the start-up pins the process
// to the lowest processor of the set it started with; the programs it starts (the game through
// the script's shellExecute, an update program or a restart through CreateProcess) get that set.
TEST(LauncherAffinity, DISABLED_PinnedChild)
{
  cpu_set_t given;
  ASSERT_EQ(sched_getaffinity(0, sizeof(given), &given), 0);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &given))
    first++;
  std::string given_line = processors_line(launcher_read_file("/proc/self/status"));
  ASSERT_NE(given_line, "");
  prepare_launcher_process();
  cpu_set_t now;
  ASSERT_EQ(sched_getaffinity(0, sizeof(now), &now), 0);
  EXPECT_EQ(CPU_COUNT(&now), 1);
  EXPECT_TRUE(CPU_ISSET(first, &now)) << "pinned outside the set it was given";

  LauncherTempDir dir;
  std::string report = "grep Cpus_allowed_list /proc/self/status > ";
  EXPECT_GT((intptr_t)ShellExecuteA(nullptr, "open", "/bin/sh", ("-c \"" + report + "shell.txt\"").c_str(),
              dir.path.c_str(), SW_SHOWNORMAL),
    32);
  EXPECT_EQ(reported_processors(dir / "shell.txt"), given_line);
  std::string cmd = "/bin/sh -c \"" + report + "'" + (dir / "process.txt") + "'\"";
  EXPECT_TRUE(CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(reported_processors(dir / "process.txt"), given_line);
}

TEST(LauncherAffinity, KeepsToTheProcessorSetItWasGiven)
{
  // The processors this thread may be given (a launcher start-up in this process may have pinned it).
  cpu_set_t before, all, one;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  CPU_ZERO(&all);
  for (int i = 0; i < get_nprocs_conf() && i < CPU_SETSIZE; i++)
  {
    CPU_ZERO(&one);
    CPU_SET(i, &one);
    if (sched_setaffinity(0, sizeof(one), &one) == 0)
      CPU_SET(i, &all);
  }
  sched_setaffinity(0, sizeof(before), &before);
  if (CPU_COUNT(&all) < 2)
    GTEST_SKIP() << "one processor only";
  // The set without its lowest processor, as under "taskset -c 1-7".
  cpu_set_t given = all;
  for (int i = 0; i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &given))
    {
      CPU_CLR(i, &given);
      break;
    }
  std::string self = "/proc/self/exe", filter = "--gtest_filter=LauncherAffinity.DISABLED_PinnedChild",
              also = "--gtest_also_run_disabled_tests";
  char *argv[] = {self.data(), filter.data(), also.data(), nullptr};
  ASSERT_EQ(sched_setaffinity(0, sizeof(given), &given), 0);
  pid_t child = 0;
  int spawned = posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environ);
  sched_setaffinity(0, sizeof(before), &before);
  ASSERT_EQ(spawned, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
