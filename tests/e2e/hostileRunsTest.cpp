// varnok against hostile data: a level that cannot load, a HUD script that fails, a corrupt
// common save, and a video-mode test nobody confirms. Each run is offscreen with dummy audio in
// the game folder, with a temporary data home (its "Varnok/" folder comes first on the search
// paths) holding the run's settings and the hostile files.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <math.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

extern char **environ;

namespace
{
std::string read_file(const std::string &name)
{
  std::string out;
  FILE *f = fopen(name.c_str(), "rb");
  if (!f)
    return out;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    out.append(buf, n);
  fclose(f);
  return out;
}

bool write_file(const std::string &name, const std::string &text)
{
  FILE *f = fopen(name.c_str(), "wb");
  if (!f)
    return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

struct GameRun
{
  int exitCode = -1;
  double seconds = 0;
  std::string output; // standard output and error
  std::map<std::string, std::string> report;

  std::vector<double> heroPos() const
  {
    double x = 0, y = 0, z = 0;
    auto it = report.find("hero_pos");
    if (it == report.end() || sscanf(it->second.c_str(), "%lf %lf %lf", &x, &y, &z) != 3)
      ADD_FAILURE() << "no hero_pos in the report";
    return {x, y, z};
  }
};

double distance(const std::vector<double> &a, const std::vector<double> &b)
{
  return sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

const char *const SETTINGS = "video{\n  resolution:t=\"640x360\"\n  windowed:b=yes\n}\n"
                             "sound{\n  fmod_sound_enable:b=yes\n}\n";

class HostileRuns : public ::testing::Test
{
protected:
  std::string dir, home;

  void SetUp() override
  {
    char tmpl[] = "/tmp/ostrel_hostile_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    home = dir + "/data/Varnok/";
    for (const char *d : {"/data", "/data/Varnok", "/data/Varnok/levels", "/data/Varnok/scripts",
           "/data/Varnok/scripts/levels", "/data/Varnok/scripts/gui", "/run"})
      mkdir((dir + d).c_str(), 0700);
  }
  void TearDown() override
  {
    nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
  }

  // The level "hostile": the test level's dump under another name, whose script runs the text
  // given and then the test level's own script (the heroine and her controls).
  void hostileLevel(const std::string &script, const std::string &after = "")
  {
    ASSERT_TRUE(write_file(home + "levels/hostile.bin", read_file(std::string(OSTREL_GAME_DIR) + "/levels/testlevel.bin")));
    ASSERT_TRUE(write_file(home + "scripts/levels/hostile.nut", script + "\n::ostrel.runScript(\"scripts/levels/testlevel.nut\")\n" + after));
    ASSERT_TRUE(write_file(home + "settings.blk", std::string(SETTINGS) + "game_start{\n  scene:t=\"hostile\"\n}\n"));
  }

  // Runs the program in the game folder; it is killed after the given seconds.
  GameRun play(const std::vector<std::string> &switches, const std::string &input, int seconds = 120,
    const std::string &program = VARNOK_PROGRAM, const std::vector<std::string> &extra_env = {})
  {
    static int runs = 0;
    const std::string tag = std::to_string(++runs);
    const std::string out = dir + "/out" + tag + ".txt", report = dir + "/report" + tag + ".txt";
    std::vector<std::string> args = {program};
    args.insert(args.end(), switches.begin(), switches.end());
    if (!input.empty())
    {
      EXPECT_TRUE(write_file(dir + "/play" + tag + ".inp", input));
      args.push_back("-input:" + dir + "/play" + tag + ".inp");
    }
    args.push_back("-report:" + report);
    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=2",
      "XDG_DATA_HOME=" + dir + "/data", "XDG_RUNTIME_DIR=" + dir + "/run"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    for (char **e = environ; *e; e++)
    {
      std::string kv = *e;
      bool replaced = false;
      for (const std::string &a : env)
        replaced = replaced || kv.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0;
      if (!replaced)
        env.push_back(kv);
    }
    std::vector<char *> argv, envp;
    for (std::string &a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env)
      envp.push_back(e.data());
    envp.push_back(nullptr);

    GameRun r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    posix_spawn_file_actions_addchdir_np(&fa, OSTREL_GAME_DIR);
    timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0)
    {
      ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
      return r;
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < seconds * 20 && !ended; i++)
      if (waitpid(pid, &status, WNOHANG) == pid)
        ended = true;
      else
        usleep(50000);
    if (!ended)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << program << " did not end within " << seconds << " s";
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    r.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.output = read_file(out);
    std::string text = read_file(report);
    for (size_t at = 0; at < text.size();)
    {
      size_t nl = text.find('\n', at);
      if (nl == std::string::npos)
        nl = text.size();
      std::string line = text.substr(at, nl - at);
      size_t eq = line.find('=');
      if (eq != std::string::npos)
        r.report[line.substr(0, eq)] = line.substr(eq + 1);
      at = nl + 1;
    }
    return r;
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
      ASSERT_TRUE(write_file(home + "levels/broken.bin", c.dump));
    ASSERT_TRUE(write_file(home + "settings.blk", std::string("video{\n  resolution:t=\"640x360\"\n  windowed:b=") +
                                                    (c.windowed ? "yes" : "no") + "\n}\n" +
                                                    "game_start{\n  scene:t=\"broken\"\n}\n"));
    GameRun r = play({"-fixedstep"}, "", 60);
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_NE(r.output.find(c.report), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("ERROR: AddressSanitizer"), std::string::npos) << r.output;
  }
}

// A HUD script whose update fails during play does not end the game: the GUI takes the error,
// the heroine walks as far as without the HUD, every frame comes and the game ends normally.
TEST_F(HostileRuns, ALuaErrorInTheHudLeavesPlayGoingOn)
{
  const std::string input = "25 key down W\n45 key up W\n60 quit\n";
  hostileLevel("");
  GameRun plain = play({"-quiet", "-fixedstep"}, input);
  ASSERT_EQ(plain.exitCode, 0) << plain.output;

  ASSERT_TRUE(write_file(home + "scripts/gui/hostile_hud.lua",
    "-- a HUD whose update breaks\nfunction hud_update()\n  local hud = nil\n  hud.health = 100\nend\n"));
  // the level's act calls the HUD's update on its fifth frame
  hostileLevel("", "::start_gui_script(\"scripts/gui/hostile_hud.lua\")\n"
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
