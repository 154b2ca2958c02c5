/*
 * Tests the shortcut module through its free functions. It covers combinations bound to action ids
 * from the event class name map, with their canonical order and validation, and registered and
 * active groups. It also covers the press history judged within a work cycle, button names and
 * texts, saving and loading hotkey data blocks, and script shortcut records. SetUp resets input
 * and TearDown shuts shortcuts down, and each test releases every id it took with delRef.
 */
#include <gui/ost_shortcuts.h>
#include <gui/ost_scriptShortcuts.h>
#include <input/ost_input.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_workCycle.h>
#include <testMain/fatalReport.h>
#include <testMain/testData.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{
// Short device aliases for the case tables.
constexpr int KBD = SHORTCUT_DEV_KEYBOARD, MOUSE = SHORTCUT_DEV_MOUSE, JOY = SHORTCUT_DEV_JOYSTICK;

// An action id held by the test (one reference).
int sc_action(const char *name)
{
  GlobalNameMap &map = event_class_name_map();
  // A negative answer means the name is not yet mapped, so it is added.
  int id = map.getNameId(name);
  return id >= 0 ? id : map.addNameId(name);
}

std::vector<int> sc_combination(int id, int index)
{
  ShortcutButton b[3];
  // Flattened into device, button pairs so a whole combination compares as one vector, e.g. {KBD,
  // 29, KBD, 42}.
  int n = shortcut_get_combination(id, index, b);
  std::vector<int> out;
  for (int i = 0; i < n; i++)
  {
    out.push_back(b[i].devId);
    out.push_back(b[i].btnId);
  }
  return out;
}

class Shortcuts : public ::testing::Test
{
protected:
  void SetUp() override { reset_shortcut_input(); }
  void TearDown() override { shortcuts_shutdown(); }
  void bind(int id, std::vector<ShortcutButton> b) { shortcut_add_combination(id, int(b.size()), b.data()); }
};
} // namespace

TEST_F(Shortcuts, CombinationsAreCanonical)
{
  // The table shows the canonical form. Buttons are ordered joystick, keyboard, mouse, then by
  // button id. Device 0 buttons are dropped. Any out-of-range button (keyboard below 0 or above
  // 255, mouse or joystick above 31) voids the whole combination.
  struct Case
  {
    std::vector<ShortcutButton> in;
    std::vector<int> want; // device, button pairs
  } cases[] = {
    {{{KBD, 29}, {MOUSE, 0}, {KBD, 42}}, {KBD, 29, KBD, 42, MOUSE, 0}},
    {{{MOUSE, 1}, {JOY, 3}, {KBD, 5}}, {JOY, 3, KBD, 5, MOUSE, 1}},
    {{{KBD, 9}, {0, 0}, {KBD, 2}}, {KBD, 2, KBD, 9}},
    {{{0, 4}, {MOUSE, 0}}, {MOUSE, 0}},
    {{{KBD, 255}, {JOY, 31}}, {JOY, 31, KBD, 255}},
    {{{0, 1}}, {}},
    {{{KBD, -1}}, {}},
    {{{KBD, 256}, {KBD, 4}}, {}},
    {{{MOUSE, 32}}, {}},
    {{{JOY, 40}}, {}},
  };
  for (size_t i = 0; i < std::size(cases); i++)
  {
    int id = sc_action(("sc/canon" + std::to_string(i)).c_str());
    bind(id, cases[i].in);
    std::vector<int> got = sc_combination(id, 0);
    EXPECT_EQ(got, cases[i].want) << "case " << i;
    // A voided or empty combination is not bound at all.
    EXPECT_EQ(shortcut_combination_count(id), cases[i].want.empty() ? 0 : 1) << "case " << i;
    event_class_name_map().delRef(id);
  }
}

TEST_F(Shortcuts, BindingTwiceKeepsOneCopyAndRemovalFindsCanonicalForm)
{
  int id = sc_action("sc/twice");
  bind(id, {{KBD, 29}, {MOUSE, 0}, {KBD, 42}});
  // The same buttons in another order are a duplicate and are not added, so the count reaches 2
  // only with {KBD, 1}.
  bind(id, {{MOUSE, 0}, {KBD, 42}, {KBD, 29}});
  bind(id, {{KBD, 1}});
  EXPECT_EQ(shortcut_combination_count(id), 2);
  ShortcutButton other_order[3] = {{KBD, 42}, {KBD, 29}, {MOUSE, 0}};
  // Removal matches the stored canonical form even when given in another order.
  shortcut_remove_combination(id, other_order);
  ASSERT_EQ(shortcut_combination_count(id), 1);
  EXPECT_EQ(sc_combination(id, 0), (std::vector<int>{KBD, 1}));
  shortcut_clear_combinations(id);
  EXPECT_EQ(shortcut_combination_count(id), 0);
  event_class_name_map().delRef(id);
}

TEST_F(Shortcuts, GroupNameTwiceIsFatal)
{
  int id = sc_action("sc/g");
  register_shortcut_group("sc_group", &id, 1);
  // The first registered group has index 0, and lookup is case-sensitive.
  EXPECT_EQ(find_shortcut_group("sc_group"), 0);
  EXPECT_EQ(find_shortcut_group("SC_GROUP"), -1);
  EXPECT_DEATH(register_shortcut_group("sc_group", &id, 1),
    fatal_report_starts("Shortcut group 'sc_group' is already registered!"));
  event_class_name_map().delRef(id);
}

TEST_F(Shortcuts, HeldTestNeedsRegistrationAndAllButtons)
{
  int id = sc_action("sc/held");
  bind(id, {{KBD, 29}, {KBD, 42}});
  shortcut_key_down(29);
  shortcut_key_down(42);
  EXPECT_FALSE(is_shortcut_pressed(id)) << "not in any registered group";
  ShortcutGroup *g = register_shortcut_group("sc_held", &id, 1);
  // Registration alone makes it held; no handler has been added.
  EXPECT_TRUE(is_shortcut_pressed(id));
  shortcut_key_up(42);
  EXPECT_FALSE(is_shortcut_pressed(id));
  unregister_shortcut_group(g);
  // Negative and unknown ids answer false.
  EXPECT_FALSE(is_shortcut_pressed(-1));
  EXPECT_FALSE(is_shortcut_pressed(100000));
  event_class_name_map().delRef(id);
}

TEST_F(Shortcuts, TabAndEscapeAreNotHeldUnderAlt)
{
  int tab = sc_action("sc/tab"), esc = sc_action("sc/esc"), alt_tab = sc_action("sc/alttab");
  int ids[3] = {tab, esc, alt_tab};
  register_shortcut_group("sc_alt", ids, 3);
  bind(tab, {{KBD, 15}});
  bind(esc, {{KBD, 1}});
  bind(alt_tab, {{KBD, 56}, {KBD, 15}});
  shortcut_key_down(15);
  shortcut_key_down(1);
  EXPECT_TRUE(is_shortcut_pressed(tab));
  EXPECT_TRUE(is_shortcut_pressed(esc));
  // With either alt code held, the single-key tab and escape bindings are not held. alt_tab binds
  // only 56, so it is held only while 56 is down.
  for (int alt : {56, 184})
  {
    shortcut_key_down(alt);
    EXPECT_FALSE(is_shortcut_pressed(tab)) << alt;
    EXPECT_FALSE(is_shortcut_pressed(esc)) << alt;
    EXPECT_EQ(is_shortcut_pressed(alt_tab), alt == 56) << "a two-key binding is not excluded";
    shortcut_key_up(alt);
  }
  for (int id : ids)
    event_class_name_map().delRef(id);
}

TEST_F(Shortcuts, ReleaseInOneCycleIsJudgedAfterIt)
{
  int both = sc_action("sc/ctrlA"), single = sc_action("sc/a");
  int ids[2] = {both, single};
  ShortcutGroup *g = register_shortcut_group("sc_hist", ids, 2);
  add_shortcut_handler(g);
  bind(both, {{KBD, 29}, {KBD, 30}});
  // Ctrl down, A down and up, all in one cycle: the A release completes Ctrl+A.
  shortcut_key_down(29);
  shortcut_key_down(30);
  shortcut_key_up(30);
  int got = find_triggered_shortcut();
  EXPECT_EQ(got, both);
  event_class_name_map().delRef(got);
  // Consumed: the next cycle's callback clears the history.
  EXPECT_EQ(shortcut_history_size(), 3);
  work_cycle_callback();
  EXPECT_EQ(shortcut_history_size(), 0);
  // Not consumed: the history keeps accumulating.
  shortcut_key_up(29);
  // Nothing was consumed in this cycle, so the callback leaves the Ctrl release in the history.
  work_cycle_callback();
  EXPECT_EQ(shortcut_history_size(), 1);
  // Releasing Ctrl first: no action, since A was released while Ctrl was down only after.
  EXPECT_EQ(find_triggered_shortcut(), -1);
  for (int id : ids)
    event_class_name_map().delRef(id);
}

TEST_F(Shortcuts, LaterGroupsHavePriorityAndPressesYieldNothing)
{
  int a = sc_action("sc/first"), b = sc_action("sc/second");
  ShortcutGroup *ga = register_shortcut_group("sc_ga", &a, 1);
  ShortcutGroup *gb = register_shortcut_group("sc_gb", &b, 1);
  bind(a, {{MOUSE, 1}});
  bind(b, {{MOUSE, 1}});
  add_shortcut_handler(gb);
  add_shortcut_handler(ga);
  shortcut_mouse_down(1);
  // A press alone triggers nothing; the release does.
  EXPECT_EQ(find_triggered_shortcut(), -1);
  work_cycle_callback();
  shortcut_mouse_up(1);
  int got = find_triggered_shortcut();
  // Both bind mouse button 1; ga was added last and wins.
  EXPECT_EQ(got, a);
  event_class_name_map().delRef(got);
  work_cycle_callback();
  add_shortcut_handler(gb); // moves to the end
  // Re-adding does not duplicate the group.
  EXPECT_EQ(active_shortcut_group_count(), 2);
  shortcut_mouse_down(1);
  shortcut_mouse_up(1);
  got = find_triggered_shortcut();
  EXPECT_EQ(got, b);
  event_class_name_map().delRef(got);
  remove_shortcut_handler(gb);
  remove_shortcut_handler(ga);
  work_cycle_callback();
  shortcut_mouse_down(1);
  shortcut_mouse_up(1);
  EXPECT_EQ(find_triggered_shortcut(), -1) << "no active group";
  event_class_name_map().delRef(a);
  event_class_name_map().delRef(b);
}

TEST_F(Shortcuts, PastThirtyTwoChangesTheLiveStateJudges)
{
  int id = sc_action("sc/many");
  ShortcutGroup *g = register_shortcut_group("sc_many", &id, 1);
  add_shortcut_handler(g);
  bind(id, {{KBD, 29}, {KBD, 30}});
  // 34 changes: the release of 30 is change 34, judged on the live state, where 29 is up again.
  for (int i = 0; i < 15; i++)
  {
    shortcut_key_down(40);
    shortcut_key_up(40);
  }
  shortcut_key_down(29);
  shortcut_key_down(30);
  shortcut_key_up(30);
  shortcut_key_up(29);
  EXPECT_EQ(find_triggered_shortcut(), -1);
  work_cycle_callback();
  // The same sequence early in a cycle is judged on its snapshot.
  shortcut_key_down(29);
  shortcut_key_down(30);
  shortcut_key_up(30);
  shortcut_key_up(29);
  int got = find_triggered_shortcut();
  EXPECT_EQ(got, id);
  event_class_name_map().delRef(got);
  event_class_name_map().delRef(id);
}

TEST_F(Shortcuts, WheelRecordsUseTheLiveState)
{
  int id = sc_action("sc/zoom");
  ShortcutGroup *g = register_shortcut_group("sc_wheel", &id, 1);
  add_shortcut_handler(g);
  bind(id, {{KBD, 29}, {MOUSE, 5}});
  shortcut_key_down(29);
  shortcut_mouse_wheel(5);
  // A wheel step is not held, so the mouse state stays 0.
  EXPECT_EQ(shortcut_mouse_state(), 0u);
  int got = find_triggered_shortcut();
  EXPECT_EQ(got, id);
  event_class_name_map().delRef(got);
  work_cycle_callback();
  // A wheel step between a mouse press and release is judged on the live mouse state, where
  // the button is up again.
  remove_shortcut_handler(g);
  int drag = sc_action("sc/dragZoom");
  ShortcutGroup *g2 = register_shortcut_group("sc_wheel2", &drag, 1);
  add_shortcut_handler(g2);
  bind(drag, {{MOUSE, 0}, {MOUSE, 5}});
  shortcut_mouse_down(0);
  shortcut_mouse_wheel(5);
  shortcut_mouse_up(0);
  EXPECT_EQ(find_triggered_shortcut(), -1);
  work_cycle_callback();
  shortcut_mouse_down(0);
  shortcut_mouse_wheel(5);
  // No release came between them, so the wheel step sees button 0 still down and the binding
  // triggers.
  got = find_triggered_shortcut();
  EXPECT_EQ(got, drag);
  event_class_name_map().delRef(got);
  event_class_name_map().delRef(drag);
  event_class_name_map().delRef(id);
}

TEST_F(Shortcuts, ResetInstallsTheCallbackAndZeroesStates)
{
  shortcut_key_down(3);
  shortcut_mouse_down(2);
  // Cleared first, so the check proves that reset installs the callback.
  work_cycle_callback = nullptr;
  reset_shortcut_input();
  EXPECT_EQ(work_cycle_callback, &shortcut_cycle_callback);
  EXPECT_EQ(shortcut_mouse_state(), 0u);
  EXPECT_EQ(shortcut_keyboard_state()[0], 0u);
  EXPECT_EQ(shortcut_history_size(), 0);
}

TEST_F(Shortcuts, TextsWithoutDrivers)
{
  MouseClassDriver *m = mouse_class_driver;
  KeyboardClassDriver *k = keyboard_class_driver;
  JoystickClassDriver *j = joystick_class_driver;
  // All three drivers are cleared to reach the fallback names and restored before the end.
  mouse_class_driver = nullptr;
  keyboard_class_driver = nullptr;
  joystick_class_driver = nullptr;
  EXPECT_STREQ(shortcut_button_name(MOUSE, 0), "?");
  EXPECT_STREQ(shortcut_button_name(KBD, 30), "?");
  EXPECT_STREQ(shortcut_button_name(JOY, 1), "?");
  // Devices 4 and 0 answer "?dev".
  EXPECT_STREQ(shortcut_button_name(4, 1), "?dev");
  EXPECT_STREQ(shortcut_button_name(0, 1), "?dev");
  int id = sc_action("sc/text");
  bind(id, {{KBD, 29}, {MOUSE, 0}});
  bind(id, {{KBD, 1}});
  // Buttons are joined with "+" and combinations with "," and two spaces; the first combination is
  // KBD 29 + MOUSE 0 in canonical order.
  EXPECT_STREQ(shortcut_text(id).str(), "?+?,  ?");
  int none = sc_action("sc/notext");
  EXPECT_STREQ(shortcut_text(none).str(), "");
  ShortcutGroup *g = register_shortcut_group("sc_text", &id, 1);
  // Combination 1 is {KBD, 1}, so its text is one "?".
  EXPECT_STREQ(shortcut_combination_text_at(1, find_shortcut_group("sc_text"), 0).str(), "?");
  shortcut_remove_combination_at(0, find_shortcut_group("sc_text"), 0);
  EXPECT_EQ(sc_combination(id, 0), (std::vector<int>{KBD, 1}));
  unregister_shortcut_group(g);
  mouse_class_driver = m;
  keyboard_class_driver = k;
  joystick_class_driver = j;
  event_class_name_map().delRef(id);
  event_class_name_map().delRef(none);
}

TEST_F(Shortcuts, HotkeyFileRoundTrips)
{
  int reg = sc_action("sc/registeredOnly");
  ShortcutGroup *g = register_shortcut_group("sc_file", &reg, 1);
  DataBlock in((test_data_dir() + "/hotkey.blk").c_str());
  ASSERT_TRUE(in.isValid());
  load_shortcuts(in);
  int quit = sc_action("sctest/quit"), broken = sc_action("sctest/broken");
  ASSERT_EQ(shortcut_combination_count(quit), 2);
  EXPECT_EQ(sc_combination(quit, 0), (std::vector<int>{KBD, 56, KBD, 62}));
  EXPECT_EQ(sc_combination(quit, 1), (std::vector<int>{MOUSE, 2}));
  // A button without buttonId (-1) and one past the keyboard make their bindings void; a
  // button of device 0 is skipped.
  ASSERT_EQ(shortcut_combination_count(broken), 1);
  EXPECT_EQ(sc_combination(broken, 0), (std::vector<int>{JOY, 4}));

  DataBlock out;
  EXPECT_TRUE(save_shortcuts(out));
  std::vector<std::string> names;
  for (int i = 0; i < out.blockCount(); i++)
    names.push_back(out.getBlock(i)->getStr("name", "?"));
  EXPECT_EQ(names, (std::vector<std::string>{"sc/registeredOnly", "sctest/quit", "sctest/broken"}));
  const DataBlock *only = out.getBlock(0);
  // An action with no binding is saved with just its name: no blocks and one parameter.
  EXPECT_EQ(only->blockCount(), 0);
  EXPECT_EQ(only->paramCount(), 1);

  char dir[] = "/tmp/ost_hotkeyXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // The round trip goes through a text file in a fresh temporary config folder.
  std::string cfg = std::string(dir) + "/config", file = cfg + "/hotkey.blk";
  ASSERT_EQ(mkdir(cfg.c_str(), 0700), 0);
  ASSERT_TRUE(out.saveToTextFile(file.c_str()));
  load_shortcuts(DataBlock());
  // Loading an empty block clears every binding.
  EXPECT_EQ(shortcut_combination_count(quit), 0);
  DataBlock again(file.c_str());
  load_shortcuts(again);
  unlink(file.c_str());
  rmdir(cfg.c_str());
  rmdir(dir);
  EXPECT_EQ(sc_combination(quit, 0), (std::vector<int>{KBD, 56, KBD, 62}));
  EXPECT_EQ(sc_combination(quit, 1), (std::vector<int>{MOUSE, 2}));
  EXPECT_EQ(sc_combination(broken, 0), (std::vector<int>{JOY, 4}));
  DataBlock out2;
  save_shortcuts(out2);
  EXPECT_EQ(out2.blockCount(), out.blockCount());

  unregister_shortcut_group(g);
  load_shortcuts(DataBlock());
  DataBlock empty;
  // With no group and no binding left, saving answers false.
  EXPECT_FALSE(save_shortcuts(empty));
  for (int id : {reg, quit, broken})
    event_class_name_map().delRef(id);
}

TEST(ScriptShortcuts, RecordsHoldTheirIdUntilCleared)
{
  int id = sc_action("sc/script");
  int before = event_class_name_map().getRefCount(id);
  add_script_shortcut("screenshot", id);
  // The record holds a reference on the id until clear_script_shortcuts drops it.
  EXPECT_EQ(event_class_name_map().getRefCount(id), before + 1);
  EXPECT_STREQ(script_shortcuts[0]->name.str(), "screenshot");
  clear_script_shortcuts();
  EXPECT_EQ(event_class_name_map().getRefCount(id), before);
  event_class_name_map().delRef(id);
}
