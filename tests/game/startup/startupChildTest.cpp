// Child processes: the single-instance lock, the launcher started by the video test's time
// limit, the game program's own lock, and floating-point traps.
#include "ostrelPaths.h"
#include "startupTestUtil.h"
#include "startupChild.h"
#include <gameStartup.h>
#include <ioSys/ost_dataBlock.h>
#include <win32/ost_win32.h>
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

#ifndef STARTUP_PROBE_DIR
#error STARTUP_PROBE_DIR names the folder of startup_probe and the recording launcher
#endif

namespace
{
const std::string probe = std::string(STARTUP_PROBE_DIR) + "/startup_probe";

// The lock test's three copies share one runtime folder, so they contend for one lock file; the
// probe prints "locked" and blocks in pause(), or prints "busy" and returns 0.
TEST(StartupLock, SecondCopyStepsBackUntilTheFirstIsKilled)
{
  StartupTempFolder dir;
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir.path};
  StartupChild first(probe, {"lock"}, dir.path, env);
  // ASSERT, because every later check assumes the first copy holds the lock; readUntil returns
  // everything read so far, so any extra output would also fail the comparison.
  ASSERT_EQ(first.readUntil("\n", 20), "locked\n");
  {
    // The inner scope lets the destructor reap the second copy before the first is killed.
    StartupChild second(probe, {"lock"}, dir.path, env);
    EXPECT_EQ(second.readUntil("\n", 20), "busy\n");
    EXPECT_EQ(second.wait(20), 0);
  }
  // The kernel drops the lock of a killed process.
  EXPECT_EQ(first.killHard(), -SIGKILL);
  StartupChild third(probe, {"lock"}, dir.path, env);
  EXPECT_EQ(third.readUntil("\n", 20), "locked\n");
  // Another runtime folder is another machine's lock.
  StartupTempFolder other;
  // The third copy still holds its lock here, so "locked" shows that the lock lives under
  // XDG_RUNTIME_DIR and copies with different folders do not meet.
  StartupChild fourth(probe, {"lock"}, other.path, {"XDG_RUNTIME_DIR=" + other.path});
  EXPECT_EQ(fourth.readUntil("\n", 20), "locked\n");
}

TEST(StartupVideoTimeout, UnconfirmedModeStartsTheLauncherAndExits)
{
  StartupTempFolder dir;
  const char *settings = "video{\n  resolution:t=\"1024 x 768\"\n  testResolution:t=\"1280 x 720\"\n}\n";
  dir.write("settings.blk", settings);
  std::string record = dir.path + "/launch.txt";
  // OSTREL_LAUNCH_RECORD makes the recording launcher, started by the probe, write its start-up
  // line into the game folder.
  StartupChild child(probe, {"video-timeout"}, dir.path, {"OSTREL_LAUNCH_RECORD=" + record});
  // t=99999 is the probe's final pass and is printed only if the watchdog never fires; when the
  // probe exits after t=15001, the pipe ends and readUntil returns early.
  std::string out = child.readUntil("t=99999", 30);
  EXPECT_EQ(child.wait(30), 0);
  EXPECT_EQ(out, "t=0\nt=14999\nt=15000\nt=15001\n") << "the launcher starts once more than 15000 ms have passed";
  // The launcher beside the program, without arguments, in the game's folder.
  std::string launched = "<missing>";
  // This polls every 50 ms, up to 100 times (5 s). The launcher is a separate process and may
  // write its record after the probe has already exited.
  for (int i = 0; i < 100 && launched == "<missing>"; i++, usleep(50000))
    launched = dir.read("launch.txt");
  // argc=1 means the launcher got only its own name, and cwd must be the game's folder.
  EXPECT_EQ(launched, "launched " + std::string(STARTUP_PROBE_DIR) + "/launcher argc=1 cwd=" + dir.path + "\n");
  DataBlock saved;
  std::string text = dir.read("settings.blk");
  // settings.blk is reread from disk, so this checks what the timeout saved, not the probe's
  // in-memory block.
  ASSERT_TRUE(saved.loadFromText(text.c_str(), int(text.size())));
  const DataBlock *v = saved.getBlockByNameEx("video");
  EXPECT_STREQ(v->getStr("resolution", ""), "1024 x 768") << "the old mode is kept";
  EXPECT_FALSE(v->paramExists("testResolution"));
}

TEST(StartupLaunch, ExeNameRule)
{
  // The program's own folder (this test's), the name with ".exe" dropped when only that exists.
  char exe[PATH_MAX];
  // readlink does not NUL-terminate, so one byte is reserved and the end is written by hand.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  exe[n] = 0;
  std::string folder(exe);
  // Keeps the trailing '/', so folder + name forms the full path.
  folder.erase(folder.rfind('/') + 1);
  const struct
  {
    const char *name, *path;
  } cases[] = {{"launcher.exe", "launcher"}, {"LAUNCHER.EXE", "LAUNCHER"}, {"launcher", "launcher"},
    {"tools\\setup.exe", "tools/setup"}, {"a.exe.txt", "a.exe.txt"}};
  for (const auto &c : cases)
    EXPECT_STREQ(launch_program_path(c.name).str(), (folder + c.path).c_str()) << c.name;
  // An existing program keeps its ending.
  std::string self = exe;
  std::string self_name = self.substr(self.rfind('/') + 1);
  // The test binary's own name, which exists without ".exe", must resolve to the binary itself.
  EXPECT_STREQ(launch_program_path(self_name.c_str()).str(), self.c_str());
}

#ifdef VARNOK_PROGRAM
// Whether the process holds a flock on the file (from /proc/locks, without taking a lock that
// a starting copy could mistake for another copy's).
bool startup_flock_held_by(const std::string &file, pid_t pid)
{
  struct stat st;
  if (stat(file.c_str(), &st) != 0)
    return false;
  FILE *f = fopen("/proc/locks", "r");
  if (!f)
    return false;
  char line[256];
  bool held = false;
  // The loop stops at the first matching line.
  while (!held && fgets(line, sizeof(line), f))
  {
    char kind[16], mode[16];
    int owner = 0;
    unsigned maj = 0, min = 0;
    unsigned long ino = 0;
    // /proc/locks lines read "N: FLOCK ADVISORY WRITE pid maj:min:inode ...". A line that does not
    // yield all six fields is skipped. Only the lock kind, owner pid and inode decide the result.
    if (sscanf(line, "%*d: %15s %*s %15s %d %x:%x:%lu", kind, mode, &owner, &maj, &min, &ino) == 6)
      held = strcmp(kind, "FLOCK") == 0 && owner == pid && ino == st.st_ino;
  }
  fclose(f);
  return held;
}

bool startup_wait_for_lock(const std::string &file, pid_t pid, int seconds)
{
  // Polls 20 times a second for the given number of seconds.
  for (int i = 0; i < seconds * 20; i++, usleep(50000))
    if (startup_flock_held_by(file, pid))
      return true;
  return false;
}

TEST(StartupLock, GameProgramRunsOnce)
{
  if (access(VARNOK_PROGRAM, X_OK) != 0)
    GTEST_SKIP() << "the game program is not built";
  StartupTempFolder dir;
  // The runtime and data folders point into the temporary folder, and the SDL drivers let the game
  // run with no display or sound device.
  std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + dir.path, "XDG_DATA_HOME=" + dir.path + "/data",
    "SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=2"};
  // The game's lock file is expected under XDG_RUNTIME_DIR, in "ostrel-mutexes".
  const std::string game = OSTREL_GAME_DIR, lock = dir.path + "/ostrel-mutexes/VarnokApplication";
  StartupChild first(VARNOK_PROGRAM, {"-quiet"}, game, env);
  // Up to 60 s, because the game must start far enough to take the lock.
  ASSERT_TRUE(startup_wait_for_lock(lock, first.pid, 60));
  kill(first.pid, SIGSTOP); // it keeps the lock, not the processor
  {
    StartupChild second(VARNOK_PROGRAM, {"-quiet", "-frames:1"}, game, env);
    EXPECT_EQ(second.wait(60), 0);
    // The second copy has already exited, so the pipe is at end of file; an empty result means it
    // printed nothing at all.
    EXPECT_EQ(second.readUntil("\n", 1), "") << "a second copy ends at once, silently";
  }
  {
    // With -dev, the copy is expected to run to its first frame and its window close even while
    // the stopped first copy holds the lock.
    StartupChild dev(VARNOK_PROGRAM, {"-quiet", "-dev", "-frames:1"}, game, env);
    // a close posted after the first frame may meet one more frame drawn before the next act
    EXPECT_NE(dev.readUntil("window closed", 120).find("window closed after"), std::string::npos);
    EXPECT_EQ(dev.wait(60), 0);
  }
  // SIGKILL ends a stopped process as well.
  EXPECT_EQ(first.killHard(), -SIGKILL);
  StartupChild again(VARNOK_PROGRAM, {"-quiet"}, game, env);
  EXPECT_TRUE(startup_wait_for_lock(lock, again.pid, 60)) << "a new copy starts after the first was killed";
}
#endif

unsigned __stdcall startup_thread_divides(void *out)
{
  volatile float zero = 0.0f;
  *(float *)out = 1.0f / zero;
  return 0;
}

void startup_params(const StartupTempFolder &dir, bool on)
{
  // Order matters: the params file must exist before load_game_params_blk reads it, and
  // init_float_exceptions runs last so it sees the loaded switch.
  add_base_path("");
  dir.write("config/GameParams.blk", std::string("debug{\n  floatExceptions:b=") + (on ? "yes" : "no") + "\n}\n");
  load_game_params_blk();
  init_float_exceptions();
}

TEST(StartupFloat, TrapsOnEndTheGameActInTheFatalReport)
{
  StartupTempFolder dir;
  // The block runs in a death-test child. The thread's division yields infinity, because traps
  // cover only the thread inside the scope. The main thread's division must trap into the fatal
  // report, which exits with code 1 before "main result" or exit(5) is reached.
  EXPECT_EXIT(
    {
      startup_params(dir, true);
      FloatTrapsScope traps;
      // A thread started inside the act divides without a trap.
      float from_thread = 0;
      HANDLE t = (HANDLE)_beginthreadex(nullptr, 0, startup_thread_divides, &from_thread, 0, nullptr);
      WaitForSingleObject(t, INFINITE);
      CloseHandle(t);
      fprintf(stderr, "thread result %s\n", isinf(from_thread) ? "inf" : "finite");
      volatile float zero = 0.0f;
      volatile float r = 1.0f / zero;
      fprintf(stderr, "main result %f\n", r);
      exit(5);
    },
    ::testing::ExitedWithCode(1), ::testing::ContainsRegex("thread result inf\n(.|\n)*float divide by zero"));
}

TEST(StartupFloat, TrapsOffGiveInfinity)
{
  StartupTempFolder dir;
  // This runs in the test process itself, with no death test, since with the switch off no trap
  // may fire.
  startup_params(dir, false);
  EXPECT_FALSE(float_exceptions_on);
  FloatTrapsScope traps;
  volatile float zero = 0.0f;
  EXPECT_TRUE(isinf(1.0f / zero));
}

TEST(StartupFloat, TrapsEndWithTheScope)
{
  StartupTempFolder dir;
  // Leaving the scope must turn traps off again, so the same division afterwards gives infinity
  // and exit code 0.
  EXPECT_EXIT(
    {
      startup_params(dir, true);
      {
        FloatTrapsScope traps;
      }
      volatile float zero = 0.0f;
      fprintf(stderr, "after the act %s\n", isinf(1.0f / zero) ? "inf" : "finite");
      exit(0);
    },
    ::testing::ExitedWithCode(0), ::testing::HasSubstr("after the act inf"));
}
} // namespace
