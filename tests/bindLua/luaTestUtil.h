#pragma once
#include <testMain/testData.h>
#include <bindLua/ost_luaClasses.h>
#include <console/ost_console.h>
#include <memory/ost_mem.h>
#include <bindLua/ost_scriptSys.h>
#include <debug/ost_fatal.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

inline std::string lua_test_data_dir() { return test_data_dir() + "/"; }

// Reports and debug-log texts of a child, tagged on stderr for the parent to read.
inline void report_to_stderr(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }
inline void log_to_stderr(const char *text) { fprintf(stderr, "<log>%s</log>\n", text); }
inline void install_child_hooks()
{
  fatal_message_hook = report_to_stderr;
  lua_debug_log_hook = log_to_stderr;
}

// The child's report is "<source>,<line>:\n    " followed by exactly msg, or by msg and then
// the error's own text on lines of its own, and its debug log holds log_part (when given).
inline ::testing::Matcher<const std::string &> lua_fatal_is(const std::string &msg, const std::string &log_part = "")
{
  return ::testing::Truly([msg, log_part](const std::string &err) {
    std::string head = ":\n    " + msg;
    size_t at = err.find(head + "</report>");
    if (at == std::string::npos)
      at = err.find(head + "\n    ");
    bool ok = at != std::string::npos && err.rfind("<report>", at) != std::string::npos &&
              err.find("</report>", at) != std::string::npos;
    if (!log_part.empty())
      ok = ok && err.find(log_part) != std::string::npos && err.find(log_part) < err.find("<report>");
    if (!ok)
      fprintf(stderr, "---- child stderr ----\n%s\n----------------------\n", err.c_str());
    return ok;
  });
}

inline const char LUA_EXCEPTION[] = "exception: LuaException(L, errcode)";

// A console driver that keeps what the console table asks of it.
class RecordingConsoleDriver final : public ConsoleDriver
{
public:
  std::vector<std::string> lines;
  bool visible = false, focused = false;

  void init(const char *) override {}
  void deactivate() override {}
  const char *puts(const char *text) override
  {
    lines.push_back(text ? text : "");
    return text;
  }
  void show() override { visible = focused = true; }
  void hide() override { visible = focused = false; }
  bool isVisible() override { return visible; }
  void clear() override { lines.clear(); }
  void setSize(float) override {}
  void save(const char *) override {}
};

// Each test runs in a fresh working folder, which is the first base path; the fixture
// scripts come second. A recording console driver is installed.
class LuaTest : public ::testing::Test
{
protected:
  std::string dir, oldCwd, dataDir;
  RecordingConsoleDriver console;
  lua_State *L = nullptr;

  void SetUp() override
  {
    GTEST_FLAG_SET(death_test_style, "fast");
    char cwd[4096];
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    dataDir = lua_test_data_dir();
    char tmpl[] = "/tmp/luatestXXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    clear_base_paths();
    add_base_path("");
    add_base_path(dataDir.c_str());
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
    console_load_history();
    set_console_driver(&console, "GUI/console.gui");
    lua_current_script_folder = "";
  }
  void TearDown() override
  {
    if (L)
      lua_close(L);
    set_console_driver(nullptr, nullptr);
    console_load_history();
    lua_debug_log_hook = nullptr;
    (void)!chdir(oldCwd.c_str());
    clear_base_paths();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void writeFile(const std::string &name, const std::string &text)
  {
    std::filesystem::path p = std::filesystem::path(dir) / name;
    std::filesystem::create_directories(p.parent_path());
    FILE *f = fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  // A state with the engine functions registered.
  lua_State *systemState()
  {
    L = lua_script_init();
    run("__registerSystemFunctions() __registerDebugFunctions()");
    return L;
  }

  void run(const std::string &code)
  {
    ASSERT_EQ(luaL_loadbuffer(L, code.data(), code.size(), "test"), 0) << lua_tostring(L, -1);
    lua_protected_call(L, 0, 0);
  }
  double num(const std::string &expr)
  {
    run("__result = " + expr);
    lua_getglobal(L, "__result");
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  }
  std::string str(const std::string &expr)
  {
    run("__result = tostring(" + expr + ")");
    lua_getglobal(L, "__result");
    std::string v = lua_tostring(L, -1);
    lua_pop(L, 1);
    return v;
  }
  // Runs the code in a child process, which must end in the Lua exception report whose debug
  // log holds the text.
  void expectLuaError(const std::string &code, const std::string &text)
  {
    EXPECT_EXIT(
      {
        install_child_hooks();
        run(code);
        fprintf(stderr, "survived\n");
        _exit(0);
      },
      ::testing::ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, text))
      << code;
  }
  bool truth(const std::string &expr)
  {
    run("__result = " + expr);
    lua_getglobal(L, "__result");
    bool v = lua_toboolean(L, -1);
    lua_pop(L, 1);
    return v;
  }
};

// Records what the load observer hears.
struct RecordingObserver : LuaLoadObserver
{
  std::vector<std::string> loaded, failed;
  void onFileLoaded(lua_State *, const char *path) override { loaded.push_back(path); }
  void onFileLoadFailed(lua_State *, const char *path) override { failed.push_back(path); }
};
