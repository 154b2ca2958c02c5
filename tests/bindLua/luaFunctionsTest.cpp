/*
 * Tests the script-facing functions of the engine binding: inclusion and its search order, load
 * failures, localized texts, the console table and its command history, the random generator, and
 * the screen log and debug log functions. Side effects are caught by recorders: record_log gathers
 * debug-log lines into log_lines through lua_debug_log_hook, and RecordingProcessor collects the
 * commands the console passes on. Fatal cases run in EXPECT_EXIT children and are matched on the
 * report text. Several tests set back the global state they change, such as base paths, the log
 * hook, the player data folder and the screen log.
 */
#include "luaTestUtil.h"
#include <ioSys/ost_playerFiles.h>
#include <localization/ost_localization.h>
#include <math/ost_mathBase.h>
#include <util/ost_screenLog.h>
#include <functional>

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

namespace
{
// Filled by record_log across calls; the test clears it before installing the hook.
std::vector<std::string> log_lines;
void record_log(const char *text) { log_lines.push_back(text); }

// Accepts every command and records it as its arguments joined by single spaces; the other
// overrides do nothing.
struct RecordingProcessor : ConsoleProcessor
{
  std::vector<std::string> commands;
  void fillCommandList(Tab<char *> &) override {}
  bool printHelp(const char *[], int) override { return false; }
  bool processCommand(const char *argv[], int argc) override
  {
    std::string line;
    // Arguments say, hello and world become the line "say hello world".
    for (int i = 0; i < argc; i++)
      line += (i ? " " : "") + std::string(argv[i]);
    commands.push_back(line);
    return true;
  }
};
} // namespace

// Which file a script in menu/ of the scripts folder runs for an include name.
TEST_F(LuaTest, IncludeSearchOrder)
{
  // The cases show the lookup order. The caller's folder comes first, so menu/b.lua beats b.lua
  // and scripts/LuaSys/b.lua. The base folder comes next, then the scripts folder. "." and doubled
  // slashes are normalised. A "::" prefix starts at the scripts folder, skipping menu/ and the
  // base folder.
  struct
  {
    const char *name;
    std::vector<std::string> files;
    const char *expected;
  } cases[] = {
    {"b.lua", {"scripts/LuaSys/menu/b.lua", "b.lua", "scripts/LuaSys/b.lua"}, "scripts/LuaSys/menu/b.lua"},
    {"./sub//b.lua", {"scripts/LuaSys/menu/sub/b.lua", "sub/b.lua"}, "scripts/LuaSys/menu/sub/b.lua"},
    {"::b.lua", {"scripts/LuaSys/menu/b.lua", "scripts/LuaSys/b.lua", "b.lua"}, "scripts/LuaSys/b.lua"},
    {"b.lua", {"b.lua", "scripts/LuaSys/b.lua"}, "b.lua"},
    {"b.lua", {"scripts/LuaSys/b.lua"}, "scripts/LuaSys/b.lua"},
    {"b.lua", {"scripts/LuaSys/scripts/LuaSys/menu/b.lua"}, "scripts/LuaSys/scripts/LuaSys/menu/b.lua"},
    {"/ABS/b.lua", {"ABS/b.lua"}, "ABS/b.lua"},
  };
  // Each case writes into its own caseN/ folder, so files from earlier cases cannot satisfy a
  // later lookup.
  int n = 0;
  for (auto &c : cases)
  {
    std::string sub = "case" + std::to_string(n++) + "/";
    for (const std::string &f : c.files)
      writeFile(sub + f, "which = '" + f + "'");
    std::string name = c.name;
    // The "/ABS/" marker makes an absolute include, dir/caseN/ABS/b.lua, which is found as
    // written.
    if (name.rfind("/ABS/", 0) == 0)
      name = dir + "/" + sub + name.substr(1);
    // The caller lives in scripts/LuaSys/menu/, so plain names are looked up relative to that
    // folder first.
    writeFile(sub + "scripts/LuaSys/menu/caller.lua", "ostrel.include('" + name + "')");

    std::string base = dir + "/" + sub;
    // The base path table is saved and restored, so this case's folder does not stay registered
    // afterwards; dataDir is added after the case folder.
    const char *saved[DF_MAX_BASE_PATH];
    memcpy(saved, df_base_path, sizeof(saved));
    clear_base_paths();
    add_base_path(base.c_str());
    add_base_path(dataDir.c_str());
    systemState();
    lua_load_script_file(L, "::menu/caller.lua");
    EXPECT_EQ(str("which"), c.expected) << c.name;
    // The state is closed between cases; L is nulled so nothing touches the closed state.
    lua_close(L);
    L = nullptr;
    memcpy(df_base_path, saved, sizeof(saved));
  }
}

TEST_F(LuaTest, IncludeWithOtherArgumentCountsDoesNothing)
{
  systemState();
  // Zero or two arguments are ignored without an error; the test passes if run returns.
  run("ostrel.include() ostrel.include('a.lua', 'b.lua')");
}

TEST_F(LuaTest, IncludeOfAMissingFileIsFatal)
{
  // The trailing </log> pins the message as the end of the log entry.
  EXPECT_EXIT(
    {
      install_child_hooks();
      systemState();
      run("ostrel.include('nowhere.lua')");
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "cannot load file: nowhere.lua\n</log>"));
}

// A script that cannot be loaded ends the program with a report that names the file and the
// reason, not only the fixed exception line.
TEST_F(LuaTest, LoadErrorsNameTheirFileAndTheReasonInTheReport)
{
  // A syntax error; the load report quotes the parser message with the chunk name.
  writeFile("broken.lua", "x = = 1\n");
  const struct
  {
    const char *file, *report;
  } cases[] = {
    {"scripts/gui/missing.gui", "LUA load file: cannot open scripts/gui/missing.gui: No such file or directory"},
    {"broken.lua", "LUA load file: [string \"broken.lua\"]:1: unexpected symbol near '='"},
  };
  // The reason follows the fixed exception line on an indented line: either the open error with
  // its system message or the parse error.
  for (const auto &c : cases)
    EXPECT_EXIT(
      {
        install_child_hooks();
        systemState();
        lua_load_script_file(L, c.file);
      },
      ExitedWithCode(1), lua_fatal_is(std::string(LUA_EXCEPTION) + "\n    " + c.report))
      << c.file;
}

TEST_F(LuaTest, AScriptThatIncludesItselfStops)
{
  writeFile("scripts/LuaSys/loop.lua", "ostrel.include('loop.lua')");
  // Only the fatal exit is checked: a script that includes itself ends the program instead of
  // recursing without bound.
  EXPECT_EXIT(
    {
      install_child_hooks();
      systemState();
      lua_load_script_file(L, "::loop.lua");
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION));
}

TEST_F(LuaTest, LocalizedTexts)
{
  // lua_empty has an empty English text, which getLocTextEx treats differently from a missing key.
  writeFile("lang.csv", "<ID|readonly>;<English>;<German>\nlua_hello;Hello there;Hallo\nlua_empty;;\n");
  DataBlock blk;
  blk.addBlock("locTable")->setStr("file", "lang.csv");
  ASSERT_TRUE(load_localization(blk, "English"));
  systemState();
  // getLocText returns "" for a missing or absent key and takes its last argument as the key.
  // getLocTextEx falls back to its second argument, else to the key itself. A number default is
  // formatted (0.1 gives "0.1") and a table default is ignored. An existing empty text wins over
  // the default. A nil key alone prints "nil", and the key 1/3 prints "0.33333".
  struct
  {
    const char *expr, *text;
  } cases[] = {
    {"ostrel.getLocText('lua_hello')", "Hello there"},
    {"ostrel.getLocText('lua_missing')", ""},
    {"ostrel.getLocText('lua_missing', 'lua_hello')", "Hello there"}, // the last argument is the key
    {"ostrel.getLocText()", ""},
    {"ostrel.getLocTextEx('lua_hello', 'default')", "Hello there"},
    {"ostrel.getLocTextEx('lua_empty', 'default')", ""},
    {"ostrel.getLocTextEx('lua_missing')", "lua_missing"},
    {"ostrel.getLocTextEx('lua_missing', 'default')", "default"},
    {"ostrel.getLocTextEx('lua_missing', 0.1)", "0.1"},
    {"ostrel.getLocTextEx('lua_missing', {})", "lua_missing"},
    {"ostrel.getLocTextEx(1/3)", "0.33333"},
    {"ostrel.getLocTextEx(nil, 'default')", "default"},
    {"ostrel.getLocTextEx(nil)", "nil"},
  };
  for (auto &c : cases)
    EXPECT_EQ(str(c.expr), c.text) << c.expr;
}

TEST_F(LuaTest, ConsoleTableDrivesTheConsole)
{
  RecordingProcessor proc;
  // Registered so console.command reaches it; it lives on the stack, so it is removed at the end.
  add_con_proc(&proc);
  systemState();
  EXPECT_FALSE(truth("console.isVisible()"));
  run("console.show()");
  EXPECT_TRUE(console.visible && console.focused);
  EXPECT_TRUE(truth("console.isVisible()"));
  // Hiding saves the history into the player data folder. Pointing the folder at the test
  // directory lets file_exists find console_cmd.blk, and resetting it afterwards stops later hides
  // from writing there.
  set_player_data_folder(dir.c_str());
  run("console.add_history_command('first') console.hide()");
  set_player_data_folder("");
  EXPECT_FALSE(truth("console.isVisible()"));
  EXPECT_TRUE(file_exists("console_cmd.blk")); // hiding saves the history into the data folder

  // puts prints only its last argument; a number is formatted as "0.33333" and a table prints
  // nothing.
  run("console.puts('one') console.puts('ignored', 'two') console.puts(1/3) console.puts({})");
  EXPECT_THAT(console.lines, ElementsAre("one", "two", "0.33333"));

  run("console.command('say hello world')");
  EXPECT_THAT(proc.commands, ElementsAre("say hello world"));
  del_con_proc(&proc);
}

TEST_F(LuaTest, ConsoleWithoutADriverIsQuiet)
{
  systemState();
  // With no driver, the console calls do nothing and isVisible is false; the test passes if run
  // raises nothing.
  set_console_driver(nullptr, nullptr);
  EXPECT_FALSE(truth("console.isVisible()"));
  run("console.show() console.hide() console.puts('x')");
}

TEST_F(LuaTest, CommandHistoryBrowsing)
{
  systemState();
  // Browsing an empty history gives "" and leaves the cursor at -1 in both directions.
  EXPECT_EQ(str("console.get_prev_command()"), "");
  EXPECT_EQ(console_get_history_cursor(), -1);
  EXPECT_EQ(str("console.get_next_command()"), "");
  EXPECT_EQ(console_get_history_cursor(), -1);

  run("console.add_history_command('c1') console.add_history_command('c2') console.add_history_command('c3')");
  // From no selection, next goes to the oldest entry and prev to the newest; stepping past either
  // end gives "" and returns the cursor to -1.
  const char *walk[][2] = {
    {"next", "c1"}, {"next", "c2"}, {"next", "c3"}, {"next", ""}, // from none to the oldest, then newer
    {"prev", "c3"}, {"prev", "c2"}, {"prev", "c1"}, {"prev", ""}, // from none to the newest, then older
  };
  for (auto &w : walk)
    EXPECT_EQ(str(std::string("console.get_") + w[0] + "_command()"), w[1]) << w[0];
  EXPECT_EQ(console_get_history_cursor(), -1);
  // Adding a command while browsing resets the cursor to -1, so the next prev starts again from
  // the newest entry, c4.
  run("console.get_prev_command() console.add_history_command('c4')");
  EXPECT_EQ(console_get_history_cursor(), -1);
  EXPECT_EQ(str("console.get_prev_command()"), "c4");
}

TEST_F(LuaTest, RandomDrawsFromTheGlobalGenerator)
{
  systemState();
  uint32_t seed = 12345;
  // Replays the generator's step on a local copy of the seed, so after each case global_rnd_state
  // must equal seed, as checked below.
  auto draw = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return int((seed >> 16) & 0x7FFF);
  };
  global_rnd_state = seed;
  // Results as functions of the draw r. random(n) gives r % n + 1: r = 100 and n = 6 give 5. n of
  // 1 or less gives 1 without drawing. A fractional n rounds half to even, so 2.5 gives 2 and 3.5
  // gives 4. random(a, b) swaps a reversed range and ignores a third argument. With a = b it
  // returns a without drawing. For (-10, 10) and r = 100, the result is -10 + 100 % 21 = 6.
  struct
  {
    const char *expr;
    int draws; // 0: no draw
    std::function<double(int r)> result;
  } cases[] = {
    {"game.random()", 1, [](int r) { return r / 32768.0; }},
    {"game.random(6)", 1, [](int r) { return r % 6 + 1; }},
    {"game.random(1)", 0, [](int) { return 1; }},
    {"game.random(0)", 0, [](int) { return 1; }},
    {"game.random(-5)", 0, [](int) { return 1; }},
    {"game.random(2.5)", 1, [](int r) { return r % 2 + 1; }}, // halfway rounds to even
    {"game.random(3.5)", 1, [](int r) { return r % 4 + 1; }},
    {"game.random('7')", 1, [](int r) { return r % 7 + 1; }},
    {"game.random(3, 3)", 0, [](int) { return 3; }},
    {"game.random(5, 2)", 1, [](int r) { return 2 + r % 4; }},
    {"game.random(2, 5, 100)", 1, [](int r) { return 2 + r % 4; }},
    {"game.random(-10, 10)", 1, [](int r) { return -10 + r % 21; }},
    {"game.random(1000000)", 1, [](int r) { return r % 1000000 + 1; }},
  };
  for (auto &c : cases)
  {
    uint32_t before = global_rnd_state;
    double v = num(c.expr);
    // Both sides are rounded to float, so a result the binding carries in single precision, such
    // as r / 32768.0, still matches.
    if (c.draws)
      EXPECT_EQ((float)v, (float)c.result(draw())) << c.expr;
    else
    {
      EXPECT_EQ(v, c.result(0)) << c.expr;
      EXPECT_EQ(global_rnd_state, before) << c.expr;
    }
    // Checked for every case: when nothing is drawn, seed has not moved either.
    EXPECT_EQ(global_rnd_state, seed) << c.expr;
  }
}

TEST_F(LuaTest, ScreenLogFunctions)
{
  systemState();
  screen_log_clear();
  // Only calls with one text argument log: two texts, or a colour with no text, add nothing,
  // giving three entries; the number is formatted as "2.5".
  run("ostrel.__SCREENLOG('white') ostrel.__SCREENLOGC(Color(1, 2, 3, 4), 'tinted') ostrel.__SCREENLOG(2.5)"
      "ostrel.__SCREENLOG('a', 'b') ostrel.__SCREENLOGC(Color())");
  ASSERT_EQ(screen_log_count(), 3);
  EXPECT_STREQ(screen_log_entry(0)->text, "white");
  // __SCREENLOG without a colour uses all bits set, white in every channel.
  EXPECT_EQ(screen_log_entry(0)->color.u, 0xFFFFFFFFu);
  EXPECT_STREQ(screen_log_entry(1)->text, "tinted");
  EXPECT_EQ(screen_log_entry(1)->color, Z3DCOLOR(1, 2, 3, 4));
  EXPECT_STREQ(screen_log_entry(2)->text, "2.5");
  // The screen log is global, so it is cleared for later tests.
  screen_log_clear();
}

TEST_F(LuaTest, ScreenLogWithAColourThatIsNoColourIsFatal)
{
  EXPECT_EXIT(
    {
      install_child_hooks();
      systemState();
      run("ostrel.__SCREENLOGC(Vector3(), 'text')");
    },
    ExitedWithCode(1), lua_fatal_is(LUA_EXCEPTION, "Color expected, got userdata"));
}

TEST_F(LuaTest, DebugFunctionsHandTheirTextsToTheDebugLog)
{
  systemState();
  log_lines.clear();
  lua_debug_log_hook = record_log;
  // A one-argument __DEBUG logs its text or number. __LOG and __SCRIPTLOG log "text" or "[level]
  // text". Other argument counts, debugFlush and both __FATAL calls here add no lines and do not
  // end the program.
  run("ostrel.__DEBUG('d') ostrel.__DEBUG(0.1) ostrel.__DEBUG('x', 'y') ostrel.__LOG(2, 'l') ostrel.__LOG('l')"
      "ostrel.__SCRIPTLOG('s1') ostrel.__SCRIPTLOG(3, 's2') ostrel.__SCRIPTLOG(1, 2, 3) ostrel.debugFlush()"
      "ostrel.__FATAL() ostrel.__FATAL('a', 'b')");
  // Unhooked before the checks, so later tests don't append to log_lines.
  lua_debug_log_hook = nullptr;
  EXPECT_THAT(log_lines, ElementsAre("d", "0.1", "[2] l", "s1", "[3] s2"));
}

TEST_F(LuaTest, FatalFromAScriptIsTheWholeReport)
{
  // The report is the script's text verbatim, with format sequences such as %s left unexpanded; a
  // non-string argument gives an empty report. The matcher also requires the binding's source
  // location in the report.
  struct
  {
    const char *code, *report;
  } cases[] = {{"ostrel.__FATAL('menu script gave up: %s %d')", "menu script gave up: %s %d"}, {"ostrel.__FATAL({})", ""}};
  for (auto &c : cases)
    EXPECT_EXIT(
      {
        install_child_hooks();
        systemState();
        run(c.code);
      },
      ExitedWithCode(1),
      ::testing::AllOf(lua_fatal_is(c.report), ::testing::HasSubstr("<report>prog/engine2/bindLua/scriptSys.cpp,")))
      << c.code;
}
