// varnok against hostile data: a level that cannot load, a HUD script that fails, a corrupt
// common save, and a video-mode test nobody confirms. Each run is offscreen with dummy audio in
// the game folder, with a temporary data home (its "Varnok/" folder comes first on the search
// paths) holding the run's settings and the hostile files.
#include "ostrelPaths.h"
#include "demoRun.h"
#include <algorithm>
#include <atomic>
#include <ctype.h>
#include <dirent.h>
#include <sched.h>
#include <testMain/fileSaveTestUtil.h>
#include <filesystem>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>

namespace
{
using e2e::distance;
using e2e::GameRun;
using e2e::read_file;
using e2e::write_file;

class HostileRuns : public ::testing::Test
{
protected:
  e2e::RunFolder folder;
  std::string dir, home;

  void SetUp() override
  {
    ASSERT_TRUE(folder.make("ostrel_hostile"));
    dir = folder.dir;
    home = folder.home();
    for (const char *d : {"levels", "scripts", "scripts/levels", "scripts/gui"})
      mkdir((home + d).c_str(), 0700);
  }
  void TearDown() override { folder.remove(); }

  // The level "hostile": the test level's dump under another name, whose script runs the text
  // given and then the test level's own script (the heroine and her controls).
  void hostileLevel(const std::string &script, const std::string &after = "")
  {
    ASSERT_TRUE(write_file(home + "levels/hostile.bin", read_file(std::string(OSTREL_GAME_DIR) + "/levels/testlevel.bin")));
    ASSERT_TRUE(write_file(home + "scripts/levels/hostile.nut", script + "\n::ostrel.runScript(\"scripts/levels/testlevel.nut\")\n" + after));
    ASSERT_TRUE(write_file(home + "settings.blk", std::string(e2e::RUN_SETTINGS) + "game_start{\n  scene:t=\"hostile\"\n}\n"));
  }

  // Runs the program in the game folder; it is killed after the given seconds.
  GameRun play(const std::vector<std::string> &switches, const std::string &input, int seconds = 120,
    const std::string &program = VARNOK_PROGRAM, const std::vector<std::string> &extra_env = {})
  {
    return e2e::run_game(dir, switches, input, program, seconds, extra_env);
  }
};

// A level the loading thread cannot read ends the game with the fatal report, promptly: the
// shutdown does not wait for the load that failed.
TEST_F(HostileRuns, ALevelThatCannotLoadEndsTheGameWithTheReport)
{
  struct Case
  {
    const char *dump; // null: no file
    bool windowed;    // full screen: the report's box takes the modules down first
    const char *report;
  } cases[] = {
    {"QBLD2113 and a wrong version", true, "can't load binary level dump: levels/broken.bin"},
    {"", true, "can't load binary level dump: levels/broken.bin"},
    {"QBLD2113 and a wrong version", false, "can't load binary level dump: levels/broken.bin"},
    {nullptr, true, "Invalid scene name 'broken'"},
  };
  for (const Case &c : cases)
  {
    remove((home + "levels/broken.bin").c_str());
    if (c.dump)
    {
      ASSERT_TRUE(write_file(home + "levels/broken.bin", c.dump));
    }
    ASSERT_TRUE(write_file(home + "settings.blk", std::string("video{\n  resolution:t=\"640x360\"\n  windowed:b=") +
                                                    (c.windowed ? "yes" : "no") + "\n}\n" +
                                                    "game_start{\n  scene:t=\"broken\"\n}\n"));
    GameRun r = play({"-fixedstep"}, "", 60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(c.report), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR: AddressSanitizer"), std::string::npos) << r.output;
  }
}

// A corrupt demo level ends the game with the report naming the level, or loads: never a signal.
// The report's call stack is made on the loading worker, whose 128 KB stack the line-table lookups
// would overflow. The fixture has 4 KB of noise in the light maps (a "Driver3d error" in the scene
// reader); the variants put seeded noise at other places in the demo level.
TEST_F(HostileRuns, ACorruptLevelEndsWithTheReportNamingItNeverASignal)
{
  const std::string fixture = read_file(std::string(OSTREL_E2E_DIR) + "/lightmap_garbage.bin");
  ASSERT_GT(fixture.size(), 100000u);
  ASSERT_TRUE(write_file(home + "settings.blk", e2e::RUN_SETTINGS));
  ASSERT_TRUE(write_file(home + "levels/demo.bin", fixture));
  GameRun r = play({"-scene:demo", "-quiet", "-fixedstep", "-frames:20"}, "", 90);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("Driver3d error"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("---fatal context---\nlvl: levels/demo.bin\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("varnok! BinaryDumpScene::readBlockPart"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("varnok! LevelRestarter::doJob()"), std::string::npos) << "made on the worker: " << r.output;

  const std::string level = read_file(std::string(OSTREL_GAME_DIR) + "/levels/demo.bin");
  ASSERT_GT(level.size(), 20000u);
  int failed = 0;
  for (int percent = 10; percent <= 80; percent += 10)
  {
    SCOPED_TRACE(percent);
    std::mt19937 noise{unsigned(percent)};
    std::string broken = level;
    const size_t at = level.size() * size_t(percent) / 100;
    for (size_t i = at; i < at + 4096 && i < broken.size(); i++)
      broken[i] = char(noise());
    ASSERT_TRUE(write_file(home + "levels/demo.bin", broken));
    GameRun v = play({"-scene:demo", "-quiet", "-fixedstep", "-frames:20"}, "", 90);
    ASSERT_TRUE(v.exitCode == 0 || v.exitCode == 1) << v.output;
    EXPECT_EQ(v.output.find("ERROR: AddressSanitizer"), std::string::npos) << v.output;
    if (v.exitCode == 1)
    {
      failed++;
      EXPECT_NE(v.output.find("FATAL ERROR"), std::string::npos) << v.output;
      EXPECT_NE(v.output.find("levels/demo.bin"), std::string::npos) << v.output;
      EXPECT_NE(v.output.find("Call stack ("), std::string::npos) << v.output;
    }
  }
  EXPECT_GE(failed, 3) << "most of the noise lands where the loaders check";
}

// A fatal in the level script's stage of the load names the level too: the demo level whose
// scene-object chunk claims 0xFFFFFFFF objects loads none, and its script then misses its door.
TEST_F(HostileRuns, AFatalInTheLevelScriptStageNamesTheLevel)
{
  std::string level = read_file(std::string(OSTREL_GAME_DIR) + "/levels/demo.bin");
  const size_t sobj = level.find("SObj");
  ASSERT_NE(sobj, std::string::npos);
  level.replace(sobj + 4, 4, 4, '\xFF');
  ASSERT_TRUE(write_file(home + "settings.blk", e2e::RUN_SETTINGS));
  ASSERT_TRUE(write_file(dir + "/sobj_minus1.bin", level));
  GameRun r = play({"-scene:" + dir + "/sobj_minus1.bin", "-quiet", "-fixedstep", "-frames:20"}, "", 90);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  // the scene's path is kept in lower case
  std::string context = "    exception: 1---fatal context---\nlvl: " + dir + "/sobj_minus1.bin\n", output = r.output;
  for (std::string *t : {&context, &output})
    std::transform(t->begin(), t->end(), t->begin(), [](unsigned char c) { return char(tolower(c)); });
  EXPECT_NE(output.find(context), std::string::npos) << context << "\n" << r.output;
}

// A script error thrown from the act hook in the warm-up frame heads the report; the shutdown that
// follows the fatal and fails in its turn does not take the headline.
TEST_F(HostileRuns, AnActHookThrowIsHeadlinedByItsOwnError)
{
  hostileLevel("", "::p6 <- ::script_update_cutscene\n"
                   "::script_update_cutscene <- function(dt) { ::p6(dt); throw \"thrown from the act callback\" }\n");
  GameRun r = play({"-quiet", "-fixedstep", "-frames:30"}, "", 90);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  const size_t head = r.output.find("FATAL ERROR: ");
  ASSERT_NE(head, std::string::npos) << r.output;
  const std::string headline = r.output.substr(head, r.output.find("Call stack", head) - head);
  EXPECT_NE(headline.find("SquirrelFunction<> call failed"), std::string::npos) << r.output;
  EXPECT_EQ(headline.find("needMtSync"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("thrown from the act callback"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("FATAL ERROR: ", head + 1), std::string::npos) << "one report: " << r.output;
}

// A level script that sets a non-finite gravity is refused with the argument error naming the
// call: the level neither hangs in its first frame nor ends with another module's fatal.
TEST_F(HostileRuns, ANonFiniteGravityFromTheLevelScriptIsRefusedByTheCall)
{
  hostileLevel("::set_phys_gravity(::Point3(1.0e300, -1.0e300, 0))");
  GameRun r = play({"-quiet", "-fixedstep", "-frames:30"}, "", 90);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("AN ERROR HAS OCCURED [Incorrect function argument]\n\nCALLSTACK\n"
                          "*FUNCTION [main()] scripts/levels/hostile.nut line [1]\n"),
    std::string::npos)
    << r.output;
  EXPECT_EQ(r.output.find("invalid parameter"), std::string::npos) << r.output;
  EXPECT_LT(r.seconds, 80) << r.output;
}

// SIGTERM to a game whose level script is stuck, in a loop or in a native call that never comes
// back (it opens a FIFO nobody writes to), while the level loads or on the main thread in the level's
// act hook: the main thread never comes back, and the process ends with exit status 1 and a line
// naming the script and its line: within 3 s of the time the main thread could run (about 3.75 s
// on a quiet machine), at most 10 s on the clock on a busy one, then 750 ms for its place.
TEST_F(HostileRuns, SigtermEndsAGameStuckInALevelScriptNamingTheScript)
{
  // the signal goes once the script has left its mark, just before it gets stuck
  const std::string mark = dir + "/stuck", fifo = dir + "/nobody_writes";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << strerror(errno);
  const std::string leave_mark = "file(\"" + mark + "\", \"w\")\n", block = "local f = file(\"" + fifo + "\", \"r\")";
  auto stuck_act = [&](const std::string &stuck) {
    return "::p6 <- ::script_update_cutscene\nfunction stuck_act(dt) {\n  ::p6(dt)\n  " + leave_mark + "  " + stuck +
           "\n}\n::script_update_cutscene <- stuck_act\n";
  };
  const struct
  {
    std::string script, after;
    const char *where;
    double seconds;
  } cases[] = {
    {leave_mark + "while (true) {}", "", "scripts/levels/hostile.nut:2 (main) runs\n", 12},
    {leave_mark + block, "", "scripts/levels/hostile.nut:2 (main) waits in a native call\n", 12},
    {"", stuck_act("while (true) {}"), "scripts/levels/hostile.nut:7 (stuck_act) runs\n", 12},
    {"", stuck_act(block), "scripts/levels/hostile.nut:7 (stuck_act) waits in a native call\n", 12},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.script + c.after);
    remove(mark.c_str());
    hostileLevel(c.script, c.after);
    GameRun r = e2e::run_game(dir, {"-quiet", "-fixedstep", "-frames:30"}, "", VARNOK_PROGRAM, 90, {},
      e2e::RunSize::bySwitches, nullptr, mark.c_str());
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_GE(r.secondsAfterTerm, 0) << r.output;
    EXPECT_LT(r.secondsAfterTerm, c.seconds) << r.output;
    EXPECT_NE(r.output.find(std::string("varnok: SIGTERM: the main thread did not come back within 3 s; the script ") +
                            c.where),
      std::string::npos)
      << r.output;
  }
}

// SIGTERM to a game whose shutdown takes longer than the 3 s the main loop has to take the signal
// (held 4 s by OSTREL_SLOW_SHUTDOWN_MS): the close the main thread began runs to its end with exit
// 0, and the exit's leak check runs (with the probe's block dropped it reports that block).
TEST_F(HostileRuns, ASlowShutdownAfterSigtermRunsToItsEndAndToTheLeakCheck)
{
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the shutdown is held, and the leak check runs, in sanitizer builds";
#endif
  ASSERT_TRUE(write_file(home + "settings.blk", e2e::RUN_SETTINGS));
  for (bool probe : {false, true})
  {
    SCOPED_TRACE(probe ? "the leak probe" : "no probe");
    std::vector<std::string> env = {"OSTREL_SLOW_SHUTDOWN_MS=4000"};
    if (probe)
      env.insert(env.end(), {"OSTREL_LEAK_PROBE=1", "OSTREL_SYSTEM_HEAP="});
    GameRun r = e2e::run_game(dir, {"-quiet", "-fixedstep", "-scene:testlevel"}, "", VARNOK_PROGRAM, 90, env,
      e2e::RunSize::bySwitches, "varnok: window title");
    EXPECT_GE(r.secondsAfterTerm, 4) << r.output;
    EXPECT_NE(r.output.find("varnok: window closed after"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("varnok: SIGTERM"), std::string::npos) << r.output;
    if (probe)
    {
      EXPECT_NE(r.output.find("SUMMARY: AddressSanitizer: 24 byte(s) leaked in 1 allocation(s)."), std::string::npos)
        << r.output;
    }
    else
    {
      EXPECT_EQ(r.exitCode, 0) << r.output;
    }
  }
}

// A busy machine in small: busy loops on one processor, a program's threads moved onto it and its
// main thread at the lowest priority, so that the main thread runs only when the loops leave it a
// turn. Restoring the priority needs the right to raise one (see can_raise_priority).
class ProcessorSqueeze
{
public:
  ProcessorSqueeze(pid_t pid, int loops) : pid(pid)
  {
    sched_getaffinity(0, sizeof(allowed), &allowed);
    for (int c = CPU_SETSIZE - 1; c >= 0; c--)
      if (CPU_ISSET(c, &allowed))
      {
        CPU_ZERO(&one);
        CPU_SET(c, &one);
        break;
      }
    for (int i = 0; i < loops; i++)
      busy.emplace_back([this] {
        sched_setaffinity(0, sizeof(one), &one);
        while (!stop.load(std::memory_order_relaxed))
          ;
      });
    pinThreads(one);
    setpriority(PRIO_PROCESS, pid, 19); // the thread whose id is the process's
  }
  ~ProcessorSqueeze()
  {
    setpriority(PRIO_PROCESS, pid, 0);
    pinThreads(allowed);
    stop = true;
    for (std::thread &t : busy)
      t.join();
  }

private:
  void pinThreads(const cpu_set_t &set)
  {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    if (DIR *d = opendir(tasks.c_str()))
    {
      while (dirent *e = readdir(d))
        if (isdigit((unsigned char)e->d_name[0]))
          sched_setaffinity(atoi(e->d_name), sizeof(set), &set);
      closedir(d);
    }
  }

  pid_t pid;
  cpu_set_t allowed, one;
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
};

// Whether this process may give a thread back the priority it lowered.
static bool can_raise_priority()
{
  bool raised = false;
  std::thread([&raised] {
    const pid_t self = pid_t(syscall(SYS_gettid));
    setpriority(PRIO_PROCESS, self, 1);
    raised = setpriority(PRIO_PROCESS, self, 0) == 0;
  }).join();
  return raised;
}

// The child of this process running the named program, or 0.
static pid_t child_running(const char *program)
{
  pid_t found = 0;
  DIR *d = opendir("/proc");
  while (dirent *e = d ? readdir(d) : nullptr)
  {
    if (!isdigit((unsigned char)e->d_name[0]))
      continue;
    const std::string stat = read_file(std::string("/proc/") + e->d_name + "/stat");
    const size_t paren = stat.rfind(')');
    int ppid = 0;
    char state = 0;
    char exe[512] = {};
    if (paren == std::string::npos || sscanf(stat.c_str() + paren + 1, " %c %d", &state, &ppid) != 2 || ppid != getpid())
      continue;
    const ssize_t n = readlink((std::string("/proc/") + e->d_name + "/exe").c_str(), exe, sizeof(exe) - 1);
    std::error_code error;
    if (n > 0 && std::filesystem::equivalent(std::string(exe, n), program, error))
      found = atoi(e->d_name);
  }
  if (d)
    closedir(d);
  return found;
}

// SIGTERM to a game in its level on a machine too busy to give its main thread a turn: the game's
// threads share one processor with twelve busy loops for 6 s from the signal, its main thread at the
// lowest priority. The close is not cut short: the main thread begins it once the loops stop, and the game ends with exit 0 and the
// exit's leak check.
TEST_F(HostileRuns, ASigtermCloseOnAMachineTooBusyToRunTheGameEndsCleanly)
{
  if (!can_raise_priority())
    GTEST_SKIP() << "the squeezed main thread's priority could not be raised again";
  ASSERT_TRUE(write_file(home + "settings.blk", e2e::RUN_SETTINGS));
  const std::string squeezed = dir + "/squeezed";
  std::atomic<bool> ended{false};
  std::thread squeezer([&] {
    pid_t pid = 0;
    std::string out;
    char path[512] = {};
    while (!ended && (out.empty() || read_file(out).find("varnok: window title") == std::string::npos))
    {
      usleep(50000);
      if (!pid && (pid = child_running(VARNOK_PROGRAM)) != 0)
      {
        const ssize_t n = readlink(("/proc/" + std::to_string(pid) + "/fd/1").c_str(), path, sizeof(path) - 1);
        out = n > 0 ? std::string(path, n) : std::string();
      }
    }
    if (ended)
      return;
    ProcessorSqueeze squeeze(pid, 12);
    usleep(500000);
    write_file(squeezed, "");
    sleep(6);
  });
  GameRun r = e2e::run_game(dir, {"-quiet", "-fixedstep", "-scene:testlevel"}, "", VARNOK_PROGRAM, 120, {},
    e2e::RunSize::bySwitches, nullptr, squeezed.c_str());
  ended = true;
  squeezer.join();
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("varnok: window closed after"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("varnok: SIGTERM"), std::string::npos) << r.output;
  EXPECT_GT(r.secondsAfterTerm, 3) << "the squeeze held the close past 3 s of the clock: " << r.output;
}

// The player's pack list names a pack that is not there and a truncated one: the missing pack gets
// one line naming it, the truncated one ends the start with the fatal report naming it.
TEST_F(HostileRuns, AMissingAndATruncatedStartUpPackAreNamed)
{
  const std::string level_pack = read_file(std::string(OSTREL_GAME_DIR) + "/res/level.grp");
  ASSERT_GT(level_pack.size(), 1000u);
  mkdir((home + "res").c_str(), 0700);
  ASSERT_TRUE(write_file(home + "res/truncated.grp", level_pack.substr(0, level_pack.size() / 2)));
  ASSERT_TRUE(write_file(home + "res/resPacks.blk", "gameResPacks{\n  pack:t=\"demo.grp\"\n  pack:t=\"level.grp\"\n"
                                                    "  pack:t=\"gone.grp\"\n  pack:t=\"truncated.grp\"\n}\n"));
  ASSERT_TRUE(write_file(home + "settings.blk", e2e::RUN_SETTINGS));
  GameRun r = play({"-quiet", "-fixedstep", "-scene:testlevel", "-frames:5"}, "", 60);
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_NE(r.output.find("res/resPacks.blk: the pack \"res/gone.grp\" is missing\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("Corrupt file: restFileSize"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("---fatal context---\npack: res/truncated.grp\n"), std::string::npos) << r.output;
}

// A settings change from the menu that the player's data folder refuses: reported, never written
// over the game folder's shipped "settings.blk", which stays byte for byte. As a user the data
// folder is read-only (0555, its settings.blk 0444); permission bits do not stop root, so there a
// file stands where the folder goes and no folder can be made.
TEST_F(HostileRuns, ARefusedSettingsChangeKeepsTheGameFoldersFile)
{
  const std::string shipped_path = std::string(OSTREL_GAME_DIR) + "/settings.blk";
  const std::string shipped = read_file(shipped_path);
  ASSERT_FALSE(shipped.empty());
  const std::string input = read_file(std::string(OSTREL_E2E_DIR) + "/settings_change.inp");
  ASSERT_FALSE(input.empty());
  const std::string user = std::string(e2e::RUN_SETTINGS) + "game_start{\n  scene:t=\"mainmenu\"\n}\n";
  const bool root = geteuid() == 0;
  const std::string folder_path = home.substr(0, home.size() - 1);
  if (root)
  {
    std::filesystem::remove_all(folder_path);
    ASSERT_TRUE(write_file(folder_path, "a file where the data folder goes\n"));
  }
  else
  {
    ASSERT_TRUE(write_file(home + "settings.blk", user));
    ASSERT_EQ(chmod((home + "settings.blk").c_str(), 0444), 0);
    ASSERT_EQ(chmod(folder_path.c_str(), 0555), 0);
  }
  GameRun r = play({"-quiet", "-fixedstep"}, input, 120);
  if (!root)
    chmod(folder_path.c_str(), 0755);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("settings.blk\" not saved: "), std::string::npos) << r.output;
  EXPECT_EQ(read_file(shipped_path), shipped) << "the game folder's settings";
  EXPECT_TRUE(write_temps_in(OSTREL_GAME_DIR).empty()) << "no temporary file in the game folder";
  if (!root)
  {
    EXPECT_EQ(read_file(home + "settings.blk"), user) << "the player's own file is kept";
  }
}

// A quick save that the player's data folder refuses (a file stands where the folder goes) is not
// counted as saved: the level's note shows it unsaved (so F9 finds nothing to load), the refusal is
// reported, and no save goes into the game folder.
TEST_F(HostileRuns, AQuickSaveTheDataFolderRefusesIsNotSaved)
{
  const std::string input = read_file(std::string(OSTREL_E2E_DIR) + "/demo_save.inp");
  ASSERT_FALSE(input.empty());
  const std::string folder_path = home.substr(0, home.size() - 1);
  std::filesystem::remove_all(folder_path);
  ASSERT_TRUE(write_file(folder_path, "a file where the data folder goes\n"));
  GameRun r = play({"-quiet", "-fixedstep", "-scene:demo"}, input, 120);
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("common_save.blk\" not saved: Not a directory"), std::string::npos) << r.output;
  EXPECT_NE(r["note_log"].find("101:killed=0,saves=0,loads=0,movies=0,unsaved=1"), std::string::npos) << r["note_log"];
  EXPECT_NE(access((std::string(OSTREL_GAME_DIR) + "/common_save.blk").c_str(), F_OK), 0);
}

// A torn bindings file (player/hotkey_torn.blk, a write an older build cut short) loads by the end
// of its text and names only "tps/fwd": every other action keeps its shipped binding, so F9
// quick-loads a sane save. Then quick saves that F9 cannot use, each written as common_save.blk
// and loaded by the demo's quick load (the level "qload": the demo level, its script with these
// lines after it): a save of another level, of no level or of a very long name, a place that is no
// number or outside the level, and a life that is no number, are refused with "Game not loaded"
// and play goes on; a life too small to show loads as 1; a save on an enemy's place puts her
// beside it, their bodies apart, and one in a wall, a pillar or a statue at the nearest place
// clear of it.
TEST_F(HostileRuns, ATornBindingsFileAndUnusableQuickSavesLeaveTheGamePlaying)
{
  const std::string torn = "event{\n  name:t=\"tps/fwd\"\n  shortcut{\n  ";
  mkdir((home + "config").c_str(), 0700);
  ASSERT_TRUE(write_file(home + "config/hotkey.blk", torn));
  const std::string save = home + "common_save.blk";
  ASSERT_TRUE(write_file(save, "quicksave{\n  level:t=\"qload\"\n  pos:p3=0, 0, 21\n  life:r=50\n}\n"));
  const std::string game = OSTREL_GAME_DIR;
  ASSERT_TRUE(write_file(home + "levels/qload.bin", read_file(game + "/levels/demo.bin")));
  const std::string level_script = read_file(game + "/scripts/levels/demo.nut");
  ASSERT_NE(level_script.find("::demo_quick_load <- "), std::string::npos);
  const char *refused = "refused: Game not loaded";
  const struct
  {
    const char *name, *pos, *life;
    const char *said; // the line's end; null: loaded beside the body or out of the box
    float box[4] = {}; // the level's box (x0, z0, x1, z1) the saved place lies in
    std::string level = "qload";
  } cases[] = {
    {"on the lizard", "lizard", "60", nullptr},
    {"nan", "nan, inf, -inf", "50", refused},
    {"+inf", "inf, 0, 15", "50", refused},
    {"-inf", "-inf, 0, 15", "50", refused},
    {"1e30", "1e30, 0, 15", "50", refused},
    {"huge", "1e30, -1e30, 1e30", "50", refused},
    {"beside the level", "500, 0, 15", "50", refused},
    {"life nan", "0, 0, 21", "nan", refused},
    // far from the yard's ghoul, which hunts her
    {"sane", "5, 0, 2", "50", "loaded at 5.00,0.00,2.00 life 50.0000"},
    {"tiny life", "-5, 0, 2", "1e-4", "loaded at -5.00,0.00,2.00 life 1.0000"},
    {"on the ghoul", "ghoul", "60", nullptr},
    {"another level", "5, 0, 2", "50", refused, {}, "demo"},
    {"no level", "5, 0, 2", "50", refused, {}, ""},
    {"a very long level", "5, 0, 2", "50", refused, {}, std::string(4000, 'q')},
    // in the level's walls (the gate wall, a pillar of the hall, a statue of the courtyard): beside
    {"in the gate wall", "-8, 1, 26", "50", nullptr, {-16, 25.8f, -1.5f, 26.2f}},
    {"in a pillar", "3.5, 0, 42", "50", nullptr, {2.9f, 41.4f, 4.1f, 42.6f}},
    {"in a statue", "-7.1, 0, 117.8", "50", nullptr, {-7.5f, 117.5f, -6.5f, 118.5f}},
  };
  std::string lines = "::qload_cases <- [\n";
  for (const auto &c : cases)
    lines += std::string("  [\"") + c.name + "\", \"" + c.pos + "\", \"" + c.life + "\", \"" + c.level + "\"],\n";
  lines += "]\n"
           "// what the quick load says on the console\n"
           "::qload_said <- \"\"\n"
           "::console.puts <- function(text) { ::qload_said += text }\n"
           "// the file is closed as its function returns\n"
           "::qload_write <- function(text) {\n"
           "  local f = ::file(\"" + save + "\", \"w\")\n"
           "  foreach (ch in text) f.writen(ch, 'b')\n"
           "}\n"
           "::qload_acts <- 0\n"
           "::qload_prev_update <- ::onUpdate\n"
           "::onUpdate <- function(dt) {\n"
           "  ::qload_prev_update(dt)\n"
           "  ::qload_acts++\n"
           "  local at = ::qload_acts / 5 - 6 // from act 30, a case every 5 acts\n"
           "  if (::qload_acts % 5 != 0 || at < 0 || at >= ::qload_cases.len())\n"
           "    return\n"
           "  local c = ::qload_cases[at], pos = c[1], body = null\n"
           "  if (pos == \"lizard\") body = ::lizardman\n"
           "  if (pos == \"ghoul\") body = ::ai_chaser\n"
           "  if (body != null) {\n"
           "    local o = body.getAnimCharState().origin\n"
           "    pos = ::format(\"%f, %f, %f\", o.x, o.y, o.z)\n"
           "  }\n"
           "  local text = \"quicksave{\\n  level:t=\\\"\" + c[3] + \"\\\"\\n  pos:p3=\" + pos + \"\\n  life:r=\" + c[2] + \"\\n}\\n\"\n"
           "  ::qload_write(text)\n"
           "  local loads = ::demo_loads\n"
           "  ::qload_said = \"\"\n"
           "  ::demo_quick_load()\n"
           "  local h = ::demo_hero(), p = h.getOrigin()[3]\n"
           "  local said = ::demo_loads == loads ? \"refused: \" + ::qload_said : ::format(\"loaded at %.2f,%.2f,%.2f life %.4f\", p.x, p.y, p.z, h.state.life)\n"
           "  if (body != null) {\n"
           "    local o = body.getAnimCharState().origin\n"
           "    said += ::format(\" apart %.2f\", ::sqrt((o.x - p.x) * (o.x - p.x) + (o.z - p.z) * (o.z - p.z)))\n"
           "  }\n"
           "  print(\"qload \" + c[0] + \": \" + said + \"\\n\")\n"
           "}\n";
  ASSERT_TRUE(write_file(home + "scripts/levels/qload.nut", level_script + "\n" + lines));
  ASSERT_TRUE(write_file(home + "settings.blk", e2e::RUN_SETTINGS));
  GameRun r = play({"-quiet", "-fixedstep", "-scene:qload"}, "10 key down F9\n12 key up F9\n160 quit\n", 120);
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.report["level"], "qload");
  const std::string path = home + "config/hotkey.blk";
  EXPECT_EQ(r.output.find("varnok: the bindings file"), std::string::npos) << r.output;
  EXPECT_EQ(read_file(path), torn);
  EXPECT_NE(access((path + ".bad").c_str(), F_OK), 0);
  EXPECT_NE(r["note_log"].find(":killed=0,saves=0,loads=1,movies=0"), std::string::npos)
    << "F9 of the shipped bindings loads the sane save: " << r["note_log"];

  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.name);
    const std::string head = std::string("qload ") + c.name + ": ";
    const size_t at = r.output.find(head);
    ASSERT_NE(at, std::string::npos) << r.output;
    const std::string said = r.output.substr(at + head.size(), r.output.find('\n', at) - at - head.size());
    if (c.said)
    {
      EXPECT_EQ(said, c.said);
      continue;
    }
    double x, y, z, life, apart;
    if (c.box[2] > c.box[0])
    {
      ASSERT_EQ(sscanf(said.c_str(), "loaded at %lf,%lf,%lf life %lf", &x, &y, &z, &life), 4) << said;
      const double dx = std::max({c.box[0] - x, x - c.box[2], 0.}), dz = std::max({c.box[1] - z, z - c.box[3], 0.});
      EXPECT_GE(sqrt(dx * dx + dz * dz), 0.4) << "her body out of the box: " << said;
      double sx, sy, sz;
      ASSERT_EQ(sscanf(c.pos, "%lf, %lf, %lf", &sx, &sy, &sz), 3);
      EXPECT_LE(hypot(x - sx, z - sz), 2.01) << "the nearest clear place: " << said;
      EXPECT_EQ(life, 50);
      continue;
    }
    ASSERT_EQ(sscanf(said.c_str(), "loaded at %lf,%lf,%lf life %lf apart %lf", &x, &y, &z, &life, &apart), 5) << said;
    EXPECT_GE(apart, 0.95) << "her 0.4 m and its body's radius apart";
    EXPECT_LE(apart, 2.5) << "beside it";
    EXPECT_EQ(life, 60);
  }
  EXPECT_EQ(r.output.find("FATAL"), std::string::npos) << r.output;
  e2e::expect_bodies_apart(r);
}

// A HUD script whose update fails during play does not end the game: the GUI takes the error,
// the heroine walks as far as without the HUD, every frame comes and the game ends normally. The
// same level script's calls with values no native takes (a trigger sweep that would never end, a
// NaN bonus and colour) are refused at once with the argument error, which the script catches.
TEST_F(HostileRuns, ALuaErrorInTheHudLeavesPlayGoingOn)
{
  const std::string input = "25 key down W\n45 key up W\n60 quit\n";
  hostileLevel("");
  GameRun plain = play({"-quiet", "-fixedstep"}, input);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;

  ASSERT_TRUE(write_file(home + "scripts/gui/hostile_hud.lua",
    "-- a HUD whose update breaks\nfunction hud_update()\n  local hud = nil\n  hud.health = 100\nend\n"));
  // the level's act calls the HUD's update on its fifth frame
  hostileLevel("", "::hostile_bonuses <- ::MagneticBonuses(\"trail\", \"star\")\n"
                   "foreach (i, f in [\n"
                   "  function() { ::burning_humanoid.checkTriggersOnMove(::Point3(1, 0, 0), 1.0, 1.0e-9) },\n"
                   "  function() { ::burning_humanoid.checkTriggersOnMove(::Point3(1, 0, 0), 9.9e8, 1.0) },\n"
                   "  function() { ::hostile_bonuses.spawnBonus(::Point3(1.0e300 - 1.0e300, 0, 0), ::Point3(0, 0, 0), false, print) },\n"
                   "  function() { ::hostile_bonuses.trailColor = ::Color4(1.0e300 - 1.0e300, 1, 1, 1) }])\n"
                   "  try { f(); print(\"hostile call \" + i + \": taken\\n\") }\n"
                   "  catch (e) print(\"hostile call \" + i + \": \" + e + \"\\n\")\n"
                   "::start_gui_script(\"scripts/gui/hostile_hud.lua\")\n"
                   "::hostile_prev_hook <- ::script_update_cutscene\n"
                   "::hostile_acts <- 0\n"
                   "::script_update_cutscene <- function(dt) {\n"
                   "  ::hostile_prev_hook(dt)\n"
                   "  if (++::hostile_acts == 5) ::call_gui_lua(\"hud_update\")\n"
                   "}\n");
  GameRun broken = play({"-fixedstep"}, input);
  ASSERT_EQ(broken.exitCode, 0) << broken.output;
  EXPECT_EQ(broken.report["frame"], "60");
  EXPECT_EQ(broken.report["level"], "hostile");
  EXPECT_EQ(broken.output.find("FATAL"), std::string::npos) << broken.output;
  EXPECT_LT(distance(plain.heroPos(), broken.heroPos()), 0.01)
    << "plain " << plain.report["hero_pos"] << ", broken HUD " << broken.report["hero_pos"];
  EXPECT_NE(broken.output.find("hostile call 0: Incorrect function argument\nhostile call 1: Incorrect function argument\n"
                               "hostile call 2: Incorrect function argument\nhostile call 3: Incorrect value for "
                               "'trailColor': a component is not finite or beyond 1e9\n"),
    std::string::npos)
    << broken.output;

}

// A corrupt common save loads as an empty block and is kept aside when the block is saved
// again: its bytes move to "common_save.blk.bad", the new save takes the name.
TEST_F(HostileRuns, ACorruptCommonSaveLoadsEmptyAndIsKeptAside)
{
  const std::string corrupt = std::string("visits{\n  count:i=3\n  \x01\x02") + std::string(40, '\0');
  ASSERT_TRUE(write_file(home + "common_save.blk", corrupt));
  hostileLevel("local r = ::x_load()\n"
               "local b = ::x_get_global_save()\n"
               "print(\"common save: load \" + r + \", \" + b.paramCount() + \" values, \" + b.blockCount() + \" blocks\\n\")\n"
               "b.setInt(\"visits\", 7)\n"
               "print(\"common save: save \" + ::x_save() + \"\\n\")\n");
  GameRun r = play({"-fixedstep"}, "30 quit\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("common save: load -1, 0 values, 0 blocks\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("common save: save 0\n"), std::string::npos) << r.output;
  EXPECT_EQ(read_file(home + "common_save.blk.bad"), corrupt);
  EXPECT_NE(read_file(home + "common_save.blk").find("visits:i=7"), std::string::npos);

  // The next run reads the new save.
  hostileLevel("local r = ::x_load()\n"
               "print(\"common save: load \" + r + \", visits \" + ::x_get_global_save().getInt(\"visits\", 0) + \"\\n\")\n");
  GameRun again = play({"-fixedstep"}, "30 quit\n");
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_NE(again.output.find("common save: load 0, visits 7\n"), std::string::npos) << again.output;
  EXPECT_EQ(read_file(home + "common_save.blk.bad"), corrupt);
}

// A level script names a block and a value of the common save "": the save loads back with them
// and the next save replaces it, nothing kept aside.
TEST_F(HostileRuns, ACommonSaveWithEmptyNamesLoadsBack)
{
  hostileLevel("local b = ::x_get_global_save().addBlock(\"\")\n"
               "b.setStr(\"\", \"v\")\n"
               "::x_get_global_save().addBlock(\"quicksave\").setStr(\"level\", \"demo\")\n"
               "print(\"common save: save \" + ::x_save() + \"\\n\")\n"
               "print(\"common save: load \" + ::x_load() + \"\\n\")\n"
               "print(\"common save: value \" + ::x_get_global_save().getBlockByNameEx(\"\").getStr(\"\", \"-\") + \"\\n\")\n"
               "print(\"common save: save again \" + ::x_save() + \"\\n\")\n");
  GameRun r = play({"-fixedstep"}, "30 quit\n");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  for (const char *line : {"common save: save 0\n", "common save: load 0\n", "common save: value v\n",
         "common save: save again 0\n"})
    EXPECT_NE(r.output.find(line), std::string::npos) << r.output;
  EXPECT_EQ(read_file(home + "common_save.blk.bad"), "");
  EXPECT_NE(read_file(home + "common_save.blk").find("\"\"{"), std::string::npos) << read_file(home + "common_save.blk");
}

// A full-screen mode on test that nobody confirms: the confirmation dialog draws its countdown
// (no driver error), after 15 s the game starts the launcher from its own folder and ends with 0.
// The program runs from a folder of its own (a hard link) next to the recording launcher.
TEST_F(HostileRuns, AnUnconfirmedVideoTestStartsTheLauncherAfter15Seconds)
{
  const std::string bin = std::string(HOSTILE_WORK_DIR) + "/hostile_bin_" + std::to_string(getpid());
  mkdir(bin.c_str(), 0755);
  const std::string program = bin + "/varnok", launcher = bin + "/launcher";
  unlink(program.c_str());
  unlink(launcher.c_str());
  ASSERT_EQ(link(VARNOK_PROGRAM, program.c_str()), 0) << strerror(errno);
  ASSERT_EQ(link(RECORDING_LAUNCHER, launcher.c_str()), 0) << strerror(errno);
  const std::string record = dir + "/launched.txt";
  ASSERT_TRUE(write_file(home + "settings.blk", "video{\n  resolution:t=\"640x360\"\n  windowed:b=yes\n"
                                                "  testResolution:t=\"800x600\"\n  testWindowed:b=no\n}\n"
                                                "game_start{\n  scene:t=\"testlevel\"\n}\n"));
  GameRun r = play({"-quiet"}, "", 60, program, {"OSTREL_LAUNCH_RECORD=" + record});
  unlink(program.c_str());
  unlink(launcher.c_str());
  rmdir(bin.c_str());
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output.find("Driver3d error"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("GUI error screen"), std::string::npos) << r.output;
  EXPECT_GE(r.seconds, 15.0);
  std::string launched;
  for (int i = 0; i < 100 && launched.empty(); i++, usleep(50000))
    launched = read_file(record);
  EXPECT_EQ(launched.rfind("launched " + launcher + " argc=1 cwd=", 0), 0u) << launched;
  EXPECT_EQ(r.report.count("hero"), 1u) << "the report is written on the way out";
  // The tested mode is not kept: the stored one stays, the test's keys are gone.
  const std::string settings = read_file(home + "settings.blk");
  EXPECT_EQ(settings.find("testResolution"), std::string::npos) << settings;
}
} // namespace
