#pragma once
#include <generic/ost_tab.h>
#include <util/ost_string.h>

// Shortcuts: named actions (event ids of EventClassGlobalNameMap) bound to combinations of up to
// three buttons of the mouse (device 1), keyboard (2) and joystick (3). Groups of actions are
// registered and activated by their owners; the last active group has priority. The input
// modules record every button change of a cycle so that a release is judged on the state right
// after it. Main thread only.

class DataBlock;
class JoystickDevice;

enum
{
  SHORTCUT_DEV_NONE = 0,
  SHORTCUT_DEV_MOUSE = 1,
  SHORTCUT_DEV_KEYBOARD = 2,
  SHORTCUT_DEV_JOYSTICK = 3,
};

struct ShortcutButton
{
  int devId; // 0 ends a list
  int btnId;
};

// Canonical: used slots first, by device id descending, then button id ascending; the rest zero.
struct ShortcutCombination
{
  ShortcutButton b[3];
  bool operator==(const ShortcutCombination &o) const;
};

struct ShortcutEntry
{
  int regCount = 0; // registered groups that contain the id
  Tab<ShortcutCombination> combs;
  int id = -1; // one reference once bound
  bool inUse() const { return regCount != 0 || id != -1; }
};

struct ShortcutGroup
{
  char *name;
  Tab<int> ids; // one reference each, possibly -1
};

// The canonical combination of up to three buttons; false when none is valid. A button outside
// its device's range (keyboard 0..255, mouse and joystick 0..31) makes the whole list invalid.
bool shortcut_make_combination(ShortcutCombination &out, int count, const ShortcutButton *buttons);

ShortcutGroup *register_shortcut_group(const char *name, const int *ids, int count);
void unregister_shortcut_group(ShortcutGroup *group);
int find_shortcut_group(const char *name);
ShortcutGroup *get_shortcut_group(const char *name);
int shortcut_group_count();
ShortcutGroup *shortcut_group_at(int index);
void add_shortcut_handler(ShortcutGroup *group);
void remove_shortcut_handler(ShortcutGroup *group);
int active_shortcut_group_count();

ShortcutEntry *get_shortcut_entry(int id);
bool is_shortcut_active(const ShortcutEntry *entry);
bool is_shortcut_pressed(int id);
int find_group_shortcut(ShortcutGroup *group, int dev_id, int btn_id);
// The action completed by a release recorded in this cycle, with a reference; -1 for none.
int find_triggered_shortcut();

// Input recording.
void shortcut_mouse_down(int button);
void shortcut_mouse_up(int button);
// A wheel step (5 up, 6 down): a release judged on the live state; the mouse state stays.
void shortcut_mouse_wheel(int button);
void shortcut_key_down(int key);
void shortcut_key_up(int key);
void shortcut_joy_button_down(JoystickDevice *dev, int button);
void shortcut_joy_button_up(JoystickDevice *dev, int button);
void reset_shortcut_input();
// The live states become what the keyboard, the mouse and the default joystick hold now (the
// joystick's buttons in `joy_skip` left out), with no change recorded: a key held through a movie
// or a load, whose client heard nothing meanwhile, acts as held.
void shortcut_take_held_input(uint32_t joy_skip = 0);
// The per-cycle step installed as work_cycle_callback.
void shortcut_cycle_callback();
// The live states (tests and the GUI devices read them).
const uint32_t *shortcut_keyboard_state();
uint32_t shortcut_mouse_state();
uint32_t shortcut_joystick_state();
int shortcut_history_size();

// Bindings.
void shortcut_add_combination(int id, int count, const ShortcutButton *buttons);
void shortcut_remove_combination(int id, const ShortcutButton *buttons, int count = 3);
void shortcut_clear_combinations(int id);
int shortcut_combination_count(int id);
int shortcut_get_combination(int id, int comb_index, ShortcutButton *out);
void shortcut_remove_combination_at(int comb_index, int group_index, int index_in_group);
String shortcut_combination_text_at(int comb_index, int group_index, int index_in_group);

// Texts.
const char *shortcut_button_name(int dev_id, int btn_id);
String shortcut_combination_text(const ShortcutCombination &c);
String shortcut_text(int id);

// The bindings block: `event` { name; `shortcut` { `button` { deviceId; buttonId } ... } ... }.
void load_shortcuts(const DataBlock &blk);
bool save_shortcuts(DataBlock &blk);
// Replaces the bindings from a bindings file the player may hold (load_player_blk: a copy of the
// player's that does not load is kept aside as ".bad"); false, the bindings kept, when none loads.
bool load_shortcuts_file(const char *name);
void clear_shortcut_table();
// Frees groups, the table and the history (exit).
void shortcuts_shutdown();
