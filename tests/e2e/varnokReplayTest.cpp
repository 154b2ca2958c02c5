// varnok replaying input files on the generated test level: offscreen, dummy audio, -fixedstep,
// 640 x 360 and a temporary data home whose "settings.blk" (first on the search paths) picks the
// level. The exit report gives the heroine's position; shots are checked as TGA files.
#include <gtest/gtest.h>
#include <errno.h>
#include <fcntl.h>
#include <ftw.h>
#include <math.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <map>
#include <string>
#include <vector>

extern char **environ;

#ifndef VARNOK_PROGRAM
#error VARNOK_PROGRAM names the game program
#endif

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

void write_file(const std::string &name, const std::string &text)
{
  FILE *f = fopen(name.c_str(), "wb");
  ASSERT_TRUE(f) << name;
  fwrite(text.data(), 1, text.size(), f);
  fclose(f);
}

struct Point
{
  double x = 0, y = 0, z = 0;
};

struct GameRun
{
  int exitCode = -1;
  std::string output; // standard output and error
  std::map<std::string, std::string> report;

  Point vec(const char *key) const
  {
    Point p;
    auto it = report.find(key);
    if (it == report.end() || sscanf(it->second.c_str(), "%lf %lf %lf", &p.x, &p.y, &p.z) != 3)
      ADD_FAILURE() << "no " << key << " in the report";
    return p;
  }
  Point heroPos() const { return vec("hero_pos"); }
};

// A temporary folder with the data home (its "Varnok/settings.blk") and the run's files.
class VarnokReplay : public ::testing::Test
{
protected:
  std::string dir;

  void SetUp() override
  {
    char tmpl[] = "/tmp/ostrel_e2e_XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    mkdir((dir + "/data").c_str(), 0755);
    mkdir((dir + "/data/Varnok").c_str(), 0755);
    mkdir((dir + "/run").c_str(), 0700);
    write_file(dir + "/data/Varnok/settings.blk",
      "video{\n  resolution:t=\"640x360\"\n  windowed:b=yes\n}\n"
      "sound{\n  fmod_sound_enable:b=yes\n}\n"
      "game_start{\n  scene:t=\"testlevel\"\n}\n");
  }
  void TearDown() override
  {
    nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
  }

  // Runs varnok in the game folder with the input text (none: no -input) and the switches;
  // the report is always asked for.
  GameRun play(const char *input, std::vector<std::string> args, int seconds = 240)
  {
    static int runs = 0;
    const std::string tag = std::to_string(++runs);
    const std::string out = dir + "/out" + tag + ".txt", report = dir + "/report" + tag + ".txt";
    if (input)
    {
      write_file(dir + "/play" + tag + ".inp", input);
      args.push_back("-input:" + dir + "/play" + tag + ".inp");
    }
    args.push_back("-report:" + report);
    args.insert(args.begin(), {VARNOK_PROGRAM, "-quiet"});

    std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=2",
      "XDG_DATA_HOME=" + dir + "/data", "XDG_RUNTIME_DIR=" + dir + "/run"};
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
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, VARNOK_PROGRAM, &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0)
    {
      ADD_FAILURE() << "cannot start " << VARNOK_PROGRAM << ": " << strerror(spawned);
      return r;
    }
    int status = 0;
    bool ended = false;
    for (int i = 0; i < seconds * 10 && !ended; i++)
      if (waitpid(pid, &status, WNOHANG) == pid)
        ended = true;
      else
        usleep(100000);
    if (!ended)
    {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      ADD_FAILURE() << "varnok did not end within " << seconds << " s";
    }
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    r.output = read_file(out);
    std::string text = read_file(report);
    for (size_t start = 0; start < text.size();)
    {
      size_t end = text.find('\n', start);
      if (end == std::string::npos)
        end = text.size();
      std::string line = text.substr(start, end - start);
      size_t eq = line.find('=');
      if (eq != std::string::npos)
        r.report[line.substr(0, eq)] = line.substr(eq + 1);
      start = end + 1;
    }
    return r;
  }
};

double distance(const Point &a, const Point &b) { return hypot(hypot(a.x - b.x, a.y - b.y), a.z - b.z); }

// Uncompressed 32-bit TGA: its size, and whether it shows more than one colour.
bool tga_size(const std::string &file, int &w, int &h, bool &varied)
{
  std::string t = read_file(file);
  if (t.size() < 18 || t[2] != 2 || uint8_t(t[16]) != 32)
    return false;
  w = uint8_t(t[12]) | uint8_t(t[13]) << 8;
  h = uint8_t(t[14]) | uint8_t(t[15]) << 8;
  size_t pixels = 18 + size_t(uint8_t(t[0])) + size_t(w) * size_t(h) * 4;
  if (t.size() < pixels)
    return false;
  varied = false;
  const char *p = t.data() + 18 + uint8_t(t[0]);
  for (size_t i = 1; i < size_t(w) * size_t(h) && !varied; i++)
    varied = memcmp(p, p + i * 4, 3) != 0;
  return true;
}

// A baseline JPEG's size from its SOF0 segment.
bool jpeg_size(const std::string &file, int &w, int &h)
{
  std::string t = read_file(file);
  if (t.size() < 4 || uint8_t(t[0]) != 0xFF || uint8_t(t[1]) != 0xD8)
    return false;
  for (size_t i = 2; i + 9 < t.size();)
  {
    if (uint8_t(t[i]) != 0xFF)
      return false;
    const uint8_t marker = uint8_t(t[i + 1]);
    const size_t len = size_t(uint8_t(t[i + 2])) << 8 | uint8_t(t[i + 3]);
    if (marker == 0xC0)
    {
      h = uint8_t(t[i + 5]) << 8 | uint8_t(t[i + 6]);
      w = uint8_t(t[i + 7]) << 8 | uint8_t(t[i + 8]);
      return true;
    }
    i += 2 + len;
  }
  return false;
}

const char *const STAND = "60 quit\n";
const char *const WALK = "# W held from frame 5 to 45\n"
                         "5 key down W\n"
                         "45 key up W\n"
                         "60 quit\n";

TEST_F(VarnokReplay, KeysWalkTheHeroineAndTheShotIsTheScreen)
{
  const std::string late = dir + "/late.tga";
  GameRun stand = play(STAND, {"-fixedstep", "-shot:1000:" + late});
  ASSERT_EQ(stand.exitCode, 0) << stand.output;
  EXPECT_NE(stand.output.find("varnok: shot of frame 1000 not taken: the game ended at frame 60\n"), std::string::npos)
    << stand.output;
  EXPECT_NE(access(late.c_str(), F_OK), 0);
  EXPECT_EQ(stand.report["level"], "testlevel");
  EXPECT_EQ(stand.report["scene"], "levels/testlevel.bin");
  EXPECT_EQ(stand.report["frame"], "60");
  EXPECT_EQ(stand.report["hero"], "yes");
  EXPECT_EQ(stand.report["hero_hp"], stand.report["hero_max_hp"]);
  EXPECT_NE(stand.report["hero_hp"], "");

  const std::string shot = dir + "/frame40.tga";
  const std::string jpeg = dir + "/frame20.jpg";
  GameRun walk = play(WALK, {"-fixedstep", "-shot:40:" + shot, "-shot:20:" + jpeg});
  ASSERT_EQ(walk.exitCode, 0) << walk.output;
  EXPECT_EQ(walk.report["frame"], "60");
  const double moved = distance(stand.heroPos(), walk.heroPos());
  EXPECT_GT(moved, 0.3) << "W held for 40 acts moves her; report:\n" << read_file(dir + "/report2.txt");
  EXPECT_LT(moved, 10.0);

  int w = 0, h = 0;
  bool varied = false;
  ASSERT_TRUE(tga_size(shot, w, h, varied)) << walk.output;
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_TRUE(varied) << "the level is drawn";
  EXPECT_NE(walk.output.find("varnok: shot of frame 40 saved as " + shot + " (640x360)"), std::string::npos)
    << walk.output;
  w = h = 0;
  EXPECT_TRUE(jpeg_size(jpeg, w, h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);

  // The fixed step makes the run repeatable.
  GameRun again = play(WALK, {"-fixedstep"});
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(again.report["hero_pos"], walk.report["hero_pos"]);
}

TEST_F(VarnokReplay, MouseTurnsTheHeroinesLook)
{
  GameRun stand = play(STAND, {"-fixedstep"});
  std::string input = "2 mouse at 100 100\n3 mouse down left\n4 mouse up left\n4 mouse wheel -1\n";
  for (int frame = 5; frame < 35; frame++)
    input += std::to_string(frame) + " mouse move -60 0\n";
  input += "60 quit\n";
  GameRun turned = play(input.c_str(), {"-fixedstep"});
  ASSERT_EQ(turned.exitCode, 0) << turned.output;
  const Point a = stand.vec("hero_look"), b = turned.vec("hero_look");
  const double angle = acos(std::min(1.0, a.x * b.x + a.z * b.z)) * 180.0 / M_PI;
  EXPECT_GT(angle, 30.0) << "standing " << stand.report["hero_look"] << ", after the mouse " << turned.report["hero_look"];
  EXPECT_EQ(turned.report["hero_pos"], stand.report["hero_pos"]) << "the mouse alone does not walk";
}

TEST_F(VarnokReplay, VirtualPadStickWalksTheHeroine)
{
  GameRun stand = play(STAND, {"-fixedstep"});
  GameRun walk = play(WALK, {"-fixedstep"});
  GameRun pad = play("0 pad 0 attach\n"
                 "5 pad 0 axis lefty -32768\n"
                 "45 pad 0 axis lefty 0\n"
                 "50 pad 0 detach\n"
                 "60 quit\n",
    {"-fixedstep"});
  ASSERT_EQ(pad.exitCode, 0) << pad.output;
  const Point from = stand.heroPos();
  EXPECT_GT(distance(from, pad.heroPos()), 0.3) << pad.report["hero_pos"];
  EXPECT_LT(distance(walk.heroPos(), pad.heroPos()), 0.05)
    << "the stick pushed fully forward runs where W does: W " << walk.report["hero_pos"] << ", pad "
    << pad.report["hero_pos"];
}

TEST_F(VarnokReplay, BadInputFileEndsTheProgramWithItsLine)
{
  GameRun bad = play("5 key down W\n6 key down Wibble\n", {"-fixedstep"}, 60);
  EXPECT_EQ(bad.exitCode, 1);
  EXPECT_NE(bad.output.find(":2: unknown key name 'Wibble'\n"), std::string::npos) << bad.output;
  EXPECT_EQ(bad.output.find("window open"), std::string::npos) << "nothing starts";
  GameRun badShot = play(nullptr, {"-shot:0:x.tga"}, 60);
  EXPECT_EQ(badShot.exitCode, 1);
  EXPECT_NE(badShot.output.find("varnok: bad switch '-shot:0:x.tga': the frame must be 1 or more\n"), std::string::npos)
    << badShot.output;
  GameRun missing = play(nullptr, {"-input:" + dir + "/none.inp"}, 60);
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.output.find("none.inp: No such file or directory"), std::string::npos) << missing.output;
}
} // namespace
