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
#include <algorithm>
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
  double secondsAfterTerm = -1; // from the SIGTERM sent to the end; -1 when none was sent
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
#define E2E_RUN_VIDEO "video{\n  resolution:t=\"640x360\"\n  windowed:b=yes\n}\n"
constexpr const char *RUN_VIDEO = E2E_RUN_VIDEO;
constexpr const char *RUN_SETTINGS = E2E_RUN_VIDEO "sound{\n  fmod_sound_enable:b=yes\n}\n";
#undef E2E_RUN_VIDEO

// The size a run draws at. A run that looks at no pixels plays from the run settings' video block at
// 320 x 180 with the camera motion blur off (the setting graphics/motionBlur: its passes work at a
// fixed size, whatever the screen's); the two settings are in the file for the run only.
enum class RunSize
{
  bySwitches,     // small when the run takes no shot (-shot:)
  shotsUnblurred, // the same, and a run with shots keeps its size without the motion blur: the
                  // case's shots do not look at it
  small,          // small though it takes shots: the case reads none of their pixels
  settings,       // the settings' own size: the case checks the window's or the shots' size
};

namespace detail
{
constexpr const char *SMALL_RESOLUTION = "resolution:t=\"320x180\"", *RUN_RESOLUTION = "resolution:t=\"640x360\"",
                      *NO_MOTION_BLUR = "  motionBlur:b=no\n";

inline bool takes_shots(const std::vector<std::string> &switches)
{
  for (const std::string &s : switches)
    if (s.size() > 6 && (s[0] == '-' || s[0] == '/') && strncasecmp(s.c_str() + 1, "shot:", 5) == 0)
      return true;
  return false;
}

// The run's settings for its size (small, or the blur off) in the file when it holds the run
// settings' video block; true when they went in.
inline bool make_small(const std::string &settings, RunSize size, const std::vector<std::string> &switches)
{
  const bool shots = takes_shots(switches);
  if (size == RunSize::settings || (size == RunSize::bySwitches && shots))
    return false;
  std::string text = read_file(settings);
  const size_t video = text.find(RUN_VIDEO);
  if (video == std::string::npos)
    return false;
  if (size != RunSize::shotsUnblurred || !shots)
    text.replace(text.find(RUN_RESOLUTION, video), strlen(RUN_RESOLUTION), SMALL_RESOLUTION);
  const size_t graphics = text.find("graphics{\n");
  if (graphics == std::string::npos)
    text += std::string("graphics{\n") + NO_MOTION_BLUR + "}\n";
  else
    text.insert(graphics + strlen("graphics{\n"), NO_MOTION_BLUR);
  return write_file(settings, text);
}

// The run's size taken back out of the file (as the run left it: the game may have saved it).
inline void undo_small(const std::string &settings)
{
  std::string text = read_file(settings);
  const size_t res = text.find(SMALL_RESOLUTION);
  if (res != std::string::npos)
    text.replace(res, strlen(SMALL_RESOLUTION), RUN_RESOLUTION);
  const size_t blur = text.find(NO_MOTION_BLUR + 2);
  if (blur != std::string::npos)
  {
    const size_t from = text.rfind('\n', blur) + 1, to = text.find('\n', blur);
    text.erase(from, to == std::string::npos ? std::string::npos : to + 1 - from);
  }
  const size_t empty = text.find("graphics{\n}\n");
  if (empty != std::string::npos && (empty == 0 || text[empty - 1] == '\n'))
    text.erase(empty, strlen("graphics{\n}\n"));
  EXPECT_TRUE(write_file(settings, text)) << settings;
}
} // namespace detail

// The sanitizer's report of blocks left unreachable at exit.
constexpr const char *LEAK_REPORT = "ERROR: LeakSanitizer";

// The end of a program run by run_program.
struct ProgramEnd
{
  int exitCode = -1; // the signal's number negated when one ended it
  double seconds = 0;
  double secondsAfterTerm = -1; // from the SIGTERM sent to the end; -1 when none was sent
  bool inTime = false;
};

// Runs args[0] with args in the folder, offscreen with dummy audio and the run folder as data
// home (the extra "NAME=value" entries added or replacing), standard output and error into out.
// The program is killed after the given seconds; it gets SIGTERM once its output holds
// term_on_output (when given). The engine heap is the C library's, so that the exit's leak check
// sees every block (an empty OSTREL_SYSTEM_HEAP= leaves it to the program).
inline ProgramEnd run_program(const std::string &dir, const std::string &folder, std::vector<std::string> args,
  const std::string &out, int seconds, const std::vector<std::string> &extra_env = {},
  const char *term_on_output = nullptr, const char *term_on_file = nullptr) // or once this file exists
{
  std::vector<std::string> env = {"SDL_VIDEODRIVER=offscreen", "SDL_AUDIODRIVER=dummy", "LP_NUM_THREADS=2",
    "XDG_DATA_HOME=" + dir + "/data", "XDG_RUNTIME_DIR=" + dir + "/run", "OSTREL_SYSTEM_HEAP=1"};
  for (const std::string &e : extra_env)
  {
    const std::string name = e.substr(0, e.find('=') + 1);
    std::erase_if(env, [&](const std::string &kv) { return kv.compare(0, name.size(), name) == 0; });
    env.push_back(e);
  }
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

  ProgramEnd r;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  pid_t pid = -1;
  int spawned = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  if (spawned != 0)
  {
    ADD_FAILURE() << "cannot start " << args[0] << ": " << strerror(spawned);
    return r;
  }
  int status = 0;
  bool termSent = false;
  timespec termAt = start;
  for (int i = 0; i < seconds * 20 && !r.inTime; i++)
    if (waitpid(pid, &status, WNOHANG) == pid)
      r.inTime = true;
    else
    {
      if (!termSent && ((term_on_output && read_file(out).find(term_on_output) != std::string::npos) ||
                         (term_on_file && access(term_on_file, F_OK) == 0)))
      {
        termSent = kill(pid, SIGTERM) == 0;
        clock_gettime(CLOCK_MONOTONIC, &termAt);
      }
      usleep(50000);
    }
  if (!r.inTime)
  {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    ADD_FAILURE() << args[0] << " did not end within " << seconds << " s";
  }
  clock_gettime(CLOCK_MONOTONIC, &end);
  r.seconds = double(end.tv_sec - start.tv_sec) + double(end.tv_nsec - start.tv_nsec) * 1e-9;
  if (termSent)
    r.secondsAfterTerm = double(end.tv_sec - termAt.tv_sec) + double(end.tv_nsec - termAt.tv_nsec) * 1e-9;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  return r;
}

// Runs the program with the switches in the game folder, the run folder as data home; input text
// (when not empty) is written to a file given by -input:, and -report: is always asked for. The
// program is killed after the given seconds; it gets SIGTERM once its output holds term_on_output
// (when given) or once the file term_on_file exists (when given). It draws at the size RunSize says. A leak fails the run unless the probe
// (OSTREL_LEAK_PROBE=1 in extra_env) asked for one.
inline GameRun run_game(const std::string &dir, std::vector<std::string> switches, const std::string &input,
  const std::string &program, int seconds = 240, const std::vector<std::string> &extra_env = {},
  RunSize size = RunSize::bySwitches, const char *term_on_output = nullptr, const char *term_on_file = nullptr)
{
  const bool probed = std::find(extra_env.begin(), extra_env.end(), "OSTREL_LEAK_PROBE=1") != extra_env.end();
  const std::string settings = dir + "/data/Varnok/settings.blk";
  const bool small = detail::make_small(settings, size, switches);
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
  ProgramEnd end = run_program(dir, OSTREL_GAME_DIR, args, out, seconds, extra_env, term_on_output, term_on_file);
  GameRun r;
  r.exitCode = end.exitCode;
  r.seconds = end.seconds;
  r.secondsAfterTerm = end.secondsAfterTerm;
  r.output = read_file(out);
  r.report = parse_report(read_file(report));
  if (small)
    detail::undo_small(settings);
  if (!probed && r.output.find(LEAK_REPORT) != std::string::npos)
    ADD_FAILURE() << program << " left blocks unreachable at its exit:\n" << r.output;
  return r;
}
} // namespace e2e
