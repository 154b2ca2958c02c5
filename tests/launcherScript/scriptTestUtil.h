#pragma once
#include <launcher/launcherTestUtil.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <fileManager.h>
#include <launcherScript.h>
#include <launcherLog.h>
#include <launcherSettings.h>
#include <gtest/gtest.h>
#include <win32/ost_win32_process.h>
#include <zipWriter.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

// The launcher's debugger output, collected for the running test.
struct ScriptTestLog
{
  static std::mutex &lock()
  {
    static std::mutex m;
    return m;
  }
  static std::string &text()
  {
    static std::string s;
    return s;
  }
  static void sink(const char *t)
  {
    std::lock_guard<std::mutex> g(lock());
    text() += t;
  }
  static std::string take()
  {
    std::lock_guard<std::mutex> g(lock());
    std::string s = text();
    text().clear();
    return s;
  }
};

// A launcher in a fresh folder: its own registry roots, a data pack written for the test, the
// script host shut down and the settings reset afterwards.
class LauncherScriptTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    setenv("XDG_DATA_HOME", (dir / "user").c_str(), 1);
    setenv("OSTREL_MACHINE_REGISTRY", (dir / "machine").c_str(), 1);
    setenv("OSTREL_COMMON_APPDATA", (dir / "common").c_str(), 1);
    unsetenv("OSTREL_GAME_EXPLORER");
    const char *args[] = {"launcher"};
    win32_set_command_line(1, args);
    ScriptTestLog::take();
    win32_set_debug_output_sink(ScriptTestLog::sink);
  }
  void TearDown() override
  {
    shutdown_script();
    pack.reset();
    launcher_settings.reset();
    win32_set_debug_output_sink(nullptr);
  }

  // Writes "launcher.dat" with the files and opens it as the data pack.
  FileManager *openPack(const std::map<std::string, std::string> &files)
  {
    ZipWriter zip;
    for (auto &f : files)
      zip.add(f.first, f.second);
    zip.write((dir / "launcher.dat").c_str());
    pack.reset();
    pack = std::make_unique<FileManager>();
    launcher_settings.dataPack = pack.get();
    return pack.get();
  }
  // A pack with the script (and a localization block), the host started on it.
  bool startScript(const std::string &script, std::map<std::string, std::string> files = {})
  {
    files["script.nut"] = script;
    if (!files.count("localization.blk"))
      files["localization.blk"] = "default_lang:t=\"English\"\n";
    return init_script(openPack(files));
  }

  // Runs script text in the started machine; the error text, or "" when it ran.
  std::string run(const std::string &text)
  {
    try
    {
      SquirrelVM::runScript(SquirrelVM::compileBuffer(text.c_str(), "test"));
    }
    catch (const SquirrelError &e)
    {
      return e.desc.empty() ? "error" : e.desc;
    }
    return "";
  }
  // The value of the expression (stored in the root slot "result").
  SquirrelRef eval(const std::string &expr)
  {
    std::string err = run("result <- (" + expr + ");");
    EXPECT_EQ(err, "") << expr;
    return SquirrelVM::getRootTable().getValue("result");
  }
  std::string evalString(const std::string &expr)
  {
    SquirrelRef r = eval(expr);
    return r.getType() == OT_STRING ? r.toString() : "<not a string>";
  }
  // The error the statement raises inside the script ("" when it raises none).
  std::string scriptError(const std::string &stmt)
  {
    std::string err = run("caught <- \"\"; try { " + stmt + "; } catch (e) { caught = e; }");
    EXPECT_EQ(err, "") << stmt;
    SquirrelRef r = SquirrelVM::getRootTable().getValue("caught");
    return r.getType() == OT_STRING ? r.toString() : "<not a string>";
  }

  LauncherTempDir dir;
  LauncherCwd cwd{dir.path};
  std::unique_ptr<FileManager> pack;
};

// Waits up to five seconds for a file to appear; its content.
inline std::string launcher_wait_for_file(const std::string &path)
{
  for (int i = 0; i < 500; i++)
  {
    std::string s = launcher_read_file(path);
    if (s != "<missing>")
      return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "<missing>";
}

// Runs the program from a link "launcher" in the folder with the arguments, its stderr going to
// "launcher.log" there; its exit code and that output in out. With started, answers 0 at once
// and the process id there.
inline int launcher_run_program(const char *program, const std::string &folder, const std::vector<std::string> &args,
  std::string *out = nullptr, pid_t *started = nullptr)
{
  std::string link = folder + "/launcher";
  unlink(link.c_str());
  if (symlink(program, link.c_str()) != 0)
    return -1;
  std::vector<std::string> all = {link};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char *> argv;
  for (std::string &a : all)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  std::string log = folder + "/launcher.log";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid;
  int err = posix_spawn(&pid, link.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err)
    return -1;
  if (started)
  {
    *started = pid;
    return 0;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
  {
  }
  if (out)
    *out = launcher_read_file(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
