// Keyboard shortcuts of level scripts on the real Squirrel host: loading, polling, the
// "HeroControl" switch and the release of the records.
#include <scriptShortcuts.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <gui/ost_scriptShortcuts.h>
#include <gui/ost_shortcuts.h>
#include <util/ost_nameMap.h>
#include <debug/ost_fatal.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string>

namespace
{
// Wraps the fatal report in tags on stderr, where the death test's matcher looks for it.
void ss_report_to_stderr(const char *, const char *report, const char *) { fprintf(stderr, "<report>%s</report>\n", report); }

// Keyboard keys bound to the script shortcuts by name.
const int SS_KEY_A = 30, SS_KEY_B = 48, SS_KEY_C = 46, SS_KEY_D = 32;

class ScriptShortcuts : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The threadsafe style runs the death test in a newly started process instead of a fork of
    // this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SquirrelVM::init();
    // rec appends the text and a ";", so the log reads like "jump down;jump true;".
    run("::log <- \"\"; function rec(s) { ::log += s + \";\" }");
    // Clears key states, so keys held in an earlier test do not count as down.
    reset_shortcut_input();
  }
  void TearDown() override
  {
    // The records are freed while the machine still exists, since they hold bound script
    // functions.
    free_script_shortcuts();
    reset_shortcut_input();
    SquirrelVM::shutdown();
  }
  static void run(const std::string &text) { SquirrelVM::runScript(SquirrelVM::compileBuffer(text.c_str(), "test")); }
  // The calls the scripts noted since the last look.
  static std::string takeLog()
  {
    // Reads the log and then empties it, so each look sees only the calls made since the last one.
    std::string s = SquirrelVM::getRootTable().getString("log");
    run("::log <- \"\"");
    return s;
  }
  static void bind(const char *name, int key)
  {
    GlobalNameMap &map = event_class_name_map();
    // The id exists only after load_script_shortcuts has registered the name. The look-up takes a
    // reference, which delRef gives back once the key is bound.
    int id = map.getNameId(name);
    ASSERT_GE(id, 0) << name;
    ShortcutButton b = {SHORTCUT_DEV_KEYBOARD, key};
    shortcut_add_combination(id, 1, &b);
    map.delRef(id);
  }
  // A shortcut that notes every call under its name.
  static std::string member(const char *name, const char *group = nullptr)
  {
    // member("jump") gives a table whose keydown logs "jump down", keyup logs "jump up" and
    // keystate logs "jump true" or "jump false". The optional group is appended as a string field.
    std::string n = name;
    std::string s = n + " = { keydown = function() { rec(\"" + n + " down\") }, keyup = function() { rec(\"" + n +
                    " up\") }, keystate = function(on) { rec(\"" + n + " \" + on) }";
    if (group)
      s += std::string(", group = \"") + group + "\"";
    return s + " }";
  }
};

TEST_F(ScriptShortcuts, OnlyUngroupedAndHeroControlShortcutsFire)
{
  run("keyboard_shortcuts <- { " + member("free") + ", " + member("other", "Other") + ", " +
      member("hero", "HeroControl") + ", " + member("lower", "herocontrol") + " }");
  load_script_shortcuts();
  ASSERT_GE(find_shortcut_group("script"), 0);
  bind("script/free", SS_KEY_A);
  bind("script/other", SS_KEY_B);
  bind("script/hero", SS_KEY_C);
  bind("script/lower", SS_KEY_D);
  for (int k : {SS_KEY_A, SS_KEY_B, SS_KEY_C, SS_KEY_D})
    shortcut_key_down(k);
  // Hero control starts off, and "Other" and "herocontrol" are never enabled, so only the
  // ungrouped shortcut fires.
  poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "free down;free true;");
  enable_hero_control_shortcuts(true);
  // The key is still down, so enabling hero control makes the hero shortcut fire at once. free
  // stays silent because its state did not change.
  poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "hero down;hero true;") << "the group name is compared exactly";
  for (int k : {SS_KEY_A, SS_KEY_B, SS_KEY_C, SS_KEY_D})
    shortcut_key_up(k);
  poll_script_shortcuts();
  std::string log = takeLog();
  EXPECT_NE(log.find("free up;free false;"), std::string::npos) << log;
  EXPECT_NE(log.find("hero up;hero false;"), std::string::npos) << log;
  EXPECT_EQ(log.find("other"), std::string::npos) << log;
  EXPECT_EQ(log.find("lower"), std::string::npos) << log;
}

TEST_F(ScriptShortcuts, HeldKeyCallsDownAndStateOnce)
{
  run("keyboard_shortcuts <- { " + member("jump") + " }");
  load_script_shortcuts();
  bind("script/jump", SS_KEY_A);
  poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "") << "not down at load";
  shortcut_key_down(SS_KEY_A);
  // Three polls with the key held give one down call and one state call: calls happen only on a
  // change.
  for (int i = 0; i < 3; i++)
    poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "jump down;jump true;");
  shortcut_key_up(SS_KEY_A);
  for (int i = 0; i < 3; i++)
    poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "jump up;jump false;");
}

// Switching hero control off releases every enabled "HeroControl" shortcut, whether or not its
// key is down; a second switch-off and the polls after it call nothing.
TEST_F(ScriptShortcuts, HeroControlOffReleasesEveryEnabledShortcut)
{
  run("keyboard_shortcuts <- { " + member("held", "HeroControl") + " }");
  // idle has no keydown, and bare below has no functions at all. Both are still records in the
  // HeroControl group.
  run("keyboard_shortcuts.idle <- { keyup = function() { rec(\"idle up\") }, keystate = function(on) { rec(\"idle \" + on) }, group = \"HeroControl\" }");
  run("keyboard_shortcuts.bare <- { group = \"HeroControl\" }");
  load_script_shortcuts();
  bind("script/held", SS_KEY_A);
  bind("script/idle", SS_KEY_B);
  enable_hero_control_shortcuts(false);
  // Switching off what was never enabled calls nothing.
  EXPECT_EQ(takeLog(), "") << "disabled at load: nothing to release";
  enable_hero_control_shortcuts(true);
  shortcut_key_down(SS_KEY_A);
  poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "held down;held true;");
  // The switch-off itself calls keyup and keystate on every enabled member, whether pressed or
  // not. bare has no functions and adds nothing, so the log is exactly the two pairs.
  enable_hero_control_shortcuts(false);
  std::string log = takeLog();
  EXPECT_NE(log.find("held up;held false;"), std::string::npos) << log;
  EXPECT_NE(log.find("idle up;idle false;"), std::string::npos) << "not pressed, released all the same: " << log;
  EXPECT_EQ(log.size(), std::string("held up;held false;idle up;idle false;").size()) << log;
  enable_hero_control_shortcuts(false);
  poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "");
  enable_hero_control_shortcuts(true);
  poll_script_shortcuts();
  // The key has stayed down all along, yet it fires again after re-enabling, because the
  // switch-off reset the recorded state.
  EXPECT_EQ(takeLog(), "held down;held true;") << "the last state was cleared";
}

TEST_F(ScriptShortcuts, WithoutAListNoGroupIsRegistered)
{
  for (const char *decl : {"", "keyboard_shortcuts <- null", "keyboard_shortcuts <- 5", "keyboard_shortcuts <- \"x\"",
         "keyboard_shortcuts <- {}", "keyboard_shortcuts <- []"})
  {
    // Each declaration gets a new machine, so no earlier keyboard_shortcuts is left over.
    SquirrelVM::shutdown();
    SquirrelVM::init();
    if (*decl)
      run(decl);
    load_script_shortcuts();
    EXPECT_EQ(find_shortcut_group("script"), -1) << decl;
    EXPECT_EQ(script_shortcuts.size(), 0) << decl;
    free_script_shortcuts();
  }
}

// Array members and other keys that are not strings are all named "script/"; members that are
// no tables give records without functions.
TEST_F(ScriptShortcuts, KeysThatAreNoStringsNameScriptAlone)
{
  // The array indices are no strings, so both records are named "script/". The second member is
  // the number 7, which gives a record with nothing bound.
  run("keyboard_shortcuts <- [ { keydown = function() { rec(\"a\") } }, 7 ]");
  load_script_shortcuts();
  ASSERT_EQ(script_shortcuts.size(), 2);
  for (ScriptShortcut *s : script_shortcuts)
  {
    EXPECT_STREQ(event_class_name_map().getName(s->shortcutId), "script/");
    EXPECT_TRUE(s->enabled);
  }
  EXPECT_TRUE(script_shortcuts[0]->onKeyDown.isBound());
  EXPECT_FALSE(script_shortcuts[1]->onKeyDown.isBound());
  EXPECT_FALSE(script_shortcuts[1]->onKeyState.isBound());
  // Both records share the name, so one key reaches both. Only the first has a keydown, and the
  // second fires nothing.
  bind("script/", SS_KEY_A);
  shortcut_key_down(SS_KEY_A);
  poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "a;");
}

TEST_F(ScriptShortcuts, ClassMembersAreShortcutsToo)
{
  // The members of a class are walked like those of a table.
  run("class Keys { fire = { keystate = function(on) { rec(\"fire \" + on) } } }");
  run("keyboard_shortcuts <- Keys");
  load_script_shortcuts();
  bind("script/fire", SS_KEY_A);
  shortcut_key_down(SS_KEY_A);
  poll_script_shortcuts();
  EXPECT_EQ(takeLog(), "fire true;");
}

// Free unregisters the group and gives back every reference: the names leave the map, and the
// next level loads its own list.
TEST_F(ScriptShortcuts, FreeReleasesTheGroupAndTheNames)
{
  GlobalNameMap &map = event_class_name_map();
  run("keyboard_shortcuts <- { " + member("once") + ", " + member("twice", "HeroControl") + " }");
  load_script_shortcuts();
  int id = map.getNameId("script/once");
  ASSERT_GE(id, 0);
  // The third reference comes from the getNameId just above and is given back on the next line
  // before freeing.
  EXPECT_EQ(map.getRefCount(id), 3) << "the record's, the group's and this look-up's";
  map.delRef(id);
  free_script_shortcuts();
  EXPECT_EQ(find_shortcut_group("script"), -1);
  EXPECT_EQ(script_shortcuts.size(), 0);
  // After the free no reference is left, so both names have left the map.
  EXPECT_EQ(map.getNameId("script/once"), -1);
  EXPECT_EQ(map.getNameId("script/twice"), -1);
  // keyboard_shortcuts is still in the root table, so loading again rebuilds the group and both
  // records.
  load_script_shortcuts();
  EXPECT_GE(find_shortcut_group("script"), 0);
  EXPECT_EQ(script_shortcuts.size(), 2);
}

TEST_F(ScriptShortcuts, FailingScriptCallIsFatal)
{
  // keystate is called with one argument, but this function takes three, so the script call fails
  // during polling.
  run("keyboard_shortcuts <- { bad = { keystate = function(a, b, c) { } } }");
  load_script_shortcuts();
  bind("script/bad", SS_KEY_A);
  shortcut_key_down(SS_KEY_A);
  EXPECT_EXIT(
    {
      fatal_message_hook = ss_report_to_stderr;
      poll_script_shortcuts();
    },
    ::testing::ExitedWithCode(1),
    ::testing::HasSubstr(":\n    exception: SquirrelError(_T(\"SquirrelFunction<> call failed\"))</report>"));
}
} // namespace
