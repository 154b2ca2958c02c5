#pragma once
#include "ostrelPaths.h"
// The game program run by end-to-end tests: a temporary run folder (the data home, whose
// "Varnok/" comes first on the search paths, and the runtime folder), the program started in the
// game folder offscreen with dummy audio, and what it leaves: exit code, output and exit report.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <math.h>
#include <ftw.h>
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
#include <utility>
#include <vector>

extern char **environ;

#ifndef OSTREL_GAME_DIR
#error OSTREL_GAME_DIR names the game folder
#endif

namespace e2e
{
inline std::string read_file(const std::string &name)
{
  std::string out;
  if (FILE *f = fopen(name.c_str(), "rb"))
  {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
      out.append(buf, n);
    fclose(f);
  }
  return out;
}

inline bool write_file(const std::string &name, const std::string &text)
{
  FILE *f = fopen(name.c_str(), "wb");
  if (!f)
    return false;
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

// A 32-bit TGA shot as BGRA rows from the top.
inline bool read_tga(const std::string &file, int &w, int &h, std::vector<uint8_t> &bgra)
{
  const std::string t = read_file(file);
  if (t.size() < 18 || t[2] != 2 || uint8_t(t[16]) != 32)
    return false;
  w = uint8_t(t[12]) | uint8_t(t[13]) << 8;
  h = uint8_t(t[14]) | uint8_t(t[15]) << 8;
  const size_t off = 18 + uint8_t(t[0]);
  if (t.size() < off + size_t(w) * h * 4)
    return false;
  const bool top = uint8_t(t[17]) & 0x20;
  bgra.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; y++)
    memcpy(&bgra[size_t(y) * w * 4], t.data() + off + size_t(top ? y : h - 1 - y) * w * 4, size_t(w) * 4);
  return true;
}

// The share of a shot's pixels for which pass(b, g, r) holds; -1 when the shot cannot be read.
template <class Pass> double shot_pixel_share(const std::string &file, Pass pass)
{
  int w = 0, h = 0;
  std::vector<uint8_t> bgra;
  if (!read_tga(file, w, h, bgra) || w <= 0 || h <= 0)
    return -1;
  size_t n = 0;
  for (size_t i = 0; i + 3 < bgra.size(); i += 4)
    n += pass(bgra[i], bgra[i + 1], bgra[i + 2]);
  return double(n) / (double(w) * h);
}

struct Point
{
  double x = 0, y = 0, z = 0;
};

inline double distance(const Point &a, const Point &b) { return hypot(hypot(a.x - b.x, a.y - b.y), a.z - b.z); }

struct GameRun
{
  int exitCode = -1;
  double seconds = 0;
  std::string output; // standard output and error
  std::map<std::string, std::string> report;

  std::string operator[](const char *key) const
  {
    auto it = report.find(key);
    return it == report.end() ? std::string() : it->second;
  }
  // A field of three numbers; a failure when it is missing.
  Point vec(const char *key) const
  {
    Point p;
    auto it = report.find(key);
    if (it == report.end() || sscanf(it->second.c_str(), "%lf %lf %lf", &p.x, &p.y, &p.z) != 3)
      ADD_FAILURE() << "no " << key << " in the report";
    return p;
  }
  Point heroPos() const { return vec("hero_pos"); }
  // The "<frame>:<value>" entries of a log field, in order.
  std::vector<std::pair<int, std::string>> log(const char *key) const
  {
    std::vector<std::pair<int, std::string>> out;
    const std::string s = (*this)[key];
    for (size_t i = 0; i < s.size();)
    {
      size_t e = s.find(' ', i);
      if (e == std::string::npos)
        e = s.size();
      std::string item = s.substr(i, e - i);
      size_t c = item.find(':');
      if (c != std::string::npos)
        out.push_back({atoi(item.c_str()), item.substr(c + 1)});
      i = e + 1;
    }
    return out;
  }
};

// "key=value" lines.
inline std::map<std::string, std::string> parse_report(const std::string &text)
{
  std::map<std::string, std::string> out;
  for (size_t at = 0; at < text.size();)
  {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos)
      nl = text.size();
    std::string line = text.substr(at, nl - at);
    size_t eq = line.find('=');
    if (eq != std::string::npos)
      out[line.substr(0, eq)] = line.substr(eq + 1);
    at = nl + 1;
  }
  return out;
}

// A temporary folder: "data/Varnok/" (the data home's game folder) and "run/", removed with
// everything in it.
struct RunFolder
{
  std::string dir;

  // False when the folder cannot be made.
  bool make(const char *prefix)
  {
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    if (!mkdtemp(tmpl.data()))
      return false;
    dir = tmpl;
    for (const char *d : {"/data", "/data/Varnok", "/run"})
      mkdir((dir + d).c_str(), 0700);
    return true;
  }
  void remove()
  {
    if (!dir.empty())
      nftw(dir.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
    dir.clear();
  }
  std::string home() const { return dir + "/data/Varnok/"; }
};

// The settings every run starts from: 640 x 360 in a window, sound on.
constexpr const char *RUN_SETTINGS = "video{\n  resolution:t=\"640x360\"\n  windowed:b=yes\n}\n"
                                     "sound{\n  fmod_sound_enable:b=yes\n}\n";

// Runs the program with the switches in the game folder, the run folder as data home; input text
// (when not empty) is written to a file given by -input:, and -report: is always asked for. The
// program is killed after the given seconds.
inline GameRun run_game(const std::string &dir, std::vector<std::string> switches, const std::string &input,
  const std::string &program, int seconds = 240, const std::vector<std::string> &extra_env = {})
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
    bool ours = false;
    for (const std::string &a : env)
      ours = ours || kv.compare(0, a.find('=') + 1, a, 0, a.find('=') + 1) == 0;
    if (!ours)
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
  r.report = parse_report(read_file(report));
  return r;
}
} // namespace e2e
