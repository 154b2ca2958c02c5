// Shortcuts: bindings per action, groups, the per-cycle input history and the bindings block.
#include <gui/ost_shortcuts.h>
#include <input/ost_input.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_workCycle.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <string.h>

// Maps event ids to button combinations and gathers them into named groups, which are switched on
// as handlers. It then decides which shortcut fired from a per-cycle history of input changes.
// Each table entry and group holds a counted reference to its event id, taken with id_with_ref and
// dropped with id_release. Input callbacks update the live button bits, record each change and
// save the earlier state as a snapshot. find_triggered_shortcut replays that history against the
// snapshots, and the work-cycle callback that reset_shortcut_input installs clears the history
// once it has been read. Bindings load from and save to event/shortcut/button blocks.
static constexpr int MAX_SNAPSHOTS = 32;
static constexpr int KEY_TAB = 15, KEY_ESCAPE = 1, KEY_LALT = 56, KEY_RALT = 184;

// Event ids are counted: a live id gains a reference through its (unique) name.
static int id_with_ref(int id)
{
  GlobalNameMap &map = event_class_name_map();
  const char *n = map.getName(id);
  return n ? map.getNameId(n) : -1;
}
static void id_release(int id)
{
  if (id != -1)
    event_class_name_map().delRef(id);
}

// Indexed by event id. Entries are created on demand by grow_table and stay until
// clear_shortcut_table, so a pointer from get_shortcut_entry remains valid until then.
static Tab<ShortcutEntry *> shortcut_table(container_allocator);
// Every registered group in registration order; find_shortcut_group returns indices into this
// list.
static Tab<ShortcutGroup *> all_groups(container_allocator);
// Groups enabled by add_shortcut_handler; the last one added is searched first by
// find_triggered_shortcut.
static Tab<ShortcutGroup *> active_groups(container_allocator);

// One bit per key code 0 to 255: key k is bit k&31 of word k>>5.
struct KeyboardBits
{
  uint32_t w[8];
};
// One input change, in order of arrival. snapshot indexes the device's snapshot list at the state
// just after this change, or falls outside it to mean the live state.
struct ChangeRecord
{
  int devId, btnId, snapshot; // snapshot -1: judged on the live state
  bool pressed;
};

static KeyboardBits live_kbd;
static uint32_t live_mouse = 0, live_joy = 0;
// button_down reads through these pointers. find_triggered_shortcut points them at snapshots while
// it replays the history, and point_tests_at_live puts them back.
static const KeyboardBits *test_kbd = &live_kbd;
static const uint32_t *test_mouse = &live_mouse, *test_joy = &live_joy;

static Tab<ChangeRecord> history(container_allocator);
static Tab<KeyboardBits> kbd_snapshots(container_allocator);
static Tab<uint32_t> mouse_snapshots(container_allocator), joy_snapshots(container_allocator);
// Changes per device since the history was last cleared; push_snapshot saves nothing for the first
// one.
static int kbd_changes = 0, mouse_changes = 0, joy_changes = 0;
static JoystickDevice *last_joystick = nullptr;
// Set by find_triggered_shortcut. The cycle callback clears the history only after it has been
// read, so unread changes carry over into the next cycle.
static bool history_consumed = false;

// Keyboard codes must fit the 256-bit state and mouse and joystick buttons the 32-bit masks;
// unknown device ids pass unchecked.
static bool button_in_range(int dev, int btn)
{
  switch (dev)
  {
    case SHORTCUT_DEV_KEYBOARD: return btn >= 0 && btn < 256;
    case SHORTCUT_DEV_MOUSE:
    case SHORTCUT_DEV_JOYSTICK: return btn >= 0 && btn < 32;
    default: return true;
  }
}

// Compares all three slots. Unused slots are zero after shortcut_make_combination, so a two-button
// combination never equals a three-button one.
bool ShortcutCombination::operator==(const ShortcutCombination &o) const
{
  for (int i = 0; i < 3; i++)
    if (b[i].devId != o.b[i].devId || b[i].btnId != o.b[i].btnId)
      return false;
  return true;
}

// Looks only at the first three inputs and drops those with device id 0. Fails on an out-of-range
// button, and fails when no button is left.
bool shortcut_make_combination(ShortcutCombination &out, int count, const ShortcutButton *buttons)
{
  memset(&out, 0, sizeof(out));
  int n = 0;
  for (int i = 0; i < count && i < 3; i++)
  {
    if (buttons[i].devId == 0)
      continue;
    if (!button_in_range(buttons[i].devId, buttons[i].btnId))
      return false;
    out.b[n++] = buttons[i];
  }
  // Insertion sort into device id descending, then button id ascending, so the same buttons given
  // in any order compare equal. For example, {1,5},{2,3},{1,2} becomes {2,3},{1,2},{1,5}.
  for (int i = 1; i < n; i++)
    for (int j = i; j > 0; j--)
    {
      ShortcutButton &a = out.b[j - 1], &c = out.b[j];
      if (a.devId > c.devId || (a.devId == c.devId && a.btnId <= c.btnId))
        break;
      ShortcutButton t = a;
      a = c;
      c = t;
    }
  return n > 0;
}

// Reads the state chosen by the test pointers, which is not always the live state. Out-of-range
// buttons and unknown devices count as up.
static bool button_down(const ShortcutButton &b)
{
  switch (b.devId)
  {
    case SHORTCUT_DEV_MOUSE: return b.btnId >= 0 && b.btnId < 32 && (*test_mouse >> b.btnId & 1);
    case SHORTCUT_DEV_KEYBOARD: return b.btnId >= 0 && b.btnId < 256 && (test_kbd->w[b.btnId >> 5] >> (b.btnId & 31) & 1);
    case SHORTCUT_DEV_JOYSTICK: return b.btnId >= 0 && b.btnId < 32 && (*test_joy >> b.btnId & 1);
    default: return false;
  }
}

// A single Tab or Escape binding does not count while an Alt key is down (Alt+Tab, Alt+Esc).
static bool alt_excluded(const ShortcutCombination &c)
{
  // Only a one-button keyboard combination can be excluded; any second button makes it count
  // normally.
  if (c.b[1].devId != 0 || c.b[0].devId != SHORTCUT_DEV_KEYBOARD)
    return false;
  if (c.b[0].btnId != KEY_TAB && c.b[0].btnId != KEY_ESCAPE)
    return false;
  return button_down({SHORTCUT_DEV_KEYBOARD, KEY_LALT}) || button_down({SHORTCUT_DEV_KEYBOARD, KEY_RALT});
}

ShortcutEntry *get_shortcut_entry(int id) { return id >= 0 && id < shortcut_table.size() ? shortcut_table[id] : nullptr; }

// Appends entries until index id exists, so ids need not arrive in order; id 4 on an empty table
// creates entries 0 to 4. Callers must pass id >= 0.
static ShortcutEntry &grow_table(int id)
{
  while (shortcut_table.size() <= id)
  {
    ShortcutEntry *e = new (container_allocator->alloc(sizeof(ShortcutEntry))) ShortcutEntry;
    e->combs = Tab<ShortcutCombination>(container_allocator);
    shortcut_table.push_back(e);
  }
  return *shortcut_table[id];
}

// Drops the entry's id reference, then destroys the entry and returns its memory to
// container_allocator, where grow_table took it from.
static void destroy_entry(ShortcutEntry *e)
{
  id_release(e->id);
  e->~ShortcutEntry();
  container_allocator->free(e);
}

// True when the entry belongs to at least one registered group and one of its combinations is
// fully held on the current test state. The first fully held combination decides, so an
// Alt-excluded one gives false even if a later one is also held.
bool is_shortcut_active(const ShortcutEntry *e)
{
  if (!e || e->regCount == 0 || e->combs.empty())
    return false;
  for (const ShortcutCombination &c : e->combs)
  {
    bool held = true;
    // Stops at the first empty slot, because slots are packed from the front.
    for (int i = 0; i < 3 && c.b[i].devId; i++)
      held = held && button_down(c.b[i]);
    if (held)
      return !alt_excluded(c);
  }
  return false;
}

bool is_shortcut_pressed(int id) { return is_shortcut_active(get_shortcut_entry(id)); }

// A duplicate name is fatal. Each id gets its own reference and raises its entry's regCount. An id
// with no name is stored as -1 and counts toward nothing. name must not be null.
ShortcutGroup *register_shortcut_group(const char *name, const int *ids, int count)
{
  if (find_shortcut_group(name) >= 0)
    OST_FATAL("Shortcut group '%s' is already registered!", name);
  ShortcutGroup *g = new (container_allocator->alloc(sizeof(ShortcutGroup))) ShortcutGroup;
  size_t len = strlen(name);
  g->name = (char *)string_allocator->alloc(int(len + 1));
  memcpy(g->name, name, len + 1);
  g->ids = Tab<int>(container_allocator);
  g->ids.resizeExact(count);
  for (int i = 0; i < count; i++)
  {
    g->ids[i] = id_with_ref(ids[i]);
    if (g->ids[i] >= 0)
      grow_table(g->ids[i]).regCount++;
  }
  all_groups.push_back(g, 50);
  return g;
}

static void remove_all(Tab<ShortcutGroup *> &list, ShortcutGroup *g)
{
  for (int i = list.size() - 1; i >= 0; i--)
    if (list[i] == g)
      list.erase(i);
}

void unregister_shortcut_group(ShortcutGroup *g)
{
  // a group freed at exit may still be named by its owner
  bool registered = false;
  for (ShortcutGroup *known : all_groups)
    registered = registered || known == g;
  if (!registered)
    return;
  // The group leaves both lists before it is freed, so no handler search can reach it. regCount is
  // lowered before the id references are released.
  remove_all(active_groups, g);
  remove_all(all_groups, g);
  for (int id : g->ids)
    if (ShortcutEntry *e = get_shortcut_entry(id))
      e->regCount--;
  for (int id : g->ids)
    id_release(id);
  string_allocator->free(g->name);
  g->~ShortcutGroup();
  container_allocator->free(g);
}

// Linear search by exact name; a null name never matches.
int find_shortcut_group(const char *name)
{
  for (int i = 0; i < all_groups.size(); i++)
    if (name && strcmp(all_groups[i]->name, name) == 0)
      return i;
  return -1;
}
ShortcutGroup *get_shortcut_group(const char *name)
{
  int i = find_shortcut_group(name);
  return i < 0 ? nullptr : all_groups[i];
}
int shortcut_group_count() { return all_groups.size(); }
ShortcutGroup *shortcut_group_at(int i) { return i >= 0 && i < all_groups.size() ? all_groups[i] : nullptr; }

// Re-adding a group moves it to the end, making it the first one searched, and it is never listed
// twice.
void add_shortcut_handler(ShortcutGroup *g)
{
  if (!g)
    return;
  remove_all(active_groups, g);
  active_groups.push_back(g, 50);
}
void remove_shortcut_handler(ShortcutGroup *g) { remove_all(active_groups, g); }
int active_shortcut_group_count() { return active_groups.size(); }

// Returns the first id in the group that has a combination containing this button while all its
// other buttons are down on the test state. The button itself is not tested, because on release it
// is already up. regCount is not checked here.
int find_group_shortcut(ShortcutGroup *g, int dev_id, int btn_id)
{
  if (!g)
    return -1;
  for (int id : g->ids)
  {
    ShortcutEntry *e = get_shortcut_entry(id);
    if (!e)
      continue;
    for (const ShortcutCombination &c : e->combs)
    {
      bool contains = false, others_down = true;
      for (int i = 0; i < 3 && c.b[i].devId; i++)
        if (c.b[i].devId == dev_id && c.b[i].btnId == btn_id)
          contains = true;
        else
          others_down = others_down && button_down(c.b[i]);
      if (contains && others_down && !alt_excluded(c))
        return id;
    }
  }
  return -1;
}

static void point_tests_at_live()
{
  test_kbd = &live_kbd;
  test_mouse = &live_mouse;
  test_joy = &live_joy;
}

// A press record only moves its device's test pointer. A release record is tried against the
// active groups from last added to first, and the first match ends the search. Example: B down, A
// down, B up in one cycle; the B-up record is judged on {A}, so a combination of A and B fires on
// that release. Other devices keep the state from their latest earlier record.
int find_triggered_shortcut()
{
  history_consumed = true;
  int found = -1;
  for (const ChangeRecord &r : history)
  {
    int s = r.snapshot;
    switch (r.devId)
    {
      case SHORTCUT_DEV_KEYBOARD: test_kbd = s >= 0 && s < kbd_snapshots.size() ? &kbd_snapshots[s] : &live_kbd; break;
      case SHORTCUT_DEV_MOUSE: test_mouse = s >= 0 && s < mouse_snapshots.size() ? &mouse_snapshots[s] : &live_mouse; break;
      case SHORTCUT_DEV_JOYSTICK: test_joy = s >= 0 && s < joy_snapshots.size() ? &joy_snapshots[s] : &live_joy; break;
    }
    if (r.pressed)
      continue;
    for (int g = active_groups.size() - 1; g >= 0 && found < 0; g--)
      found = find_group_shortcut(active_groups[g], r.devId, r.btnId);
    if (found >= 0)
      break;
  }
  point_tests_at_live();
  // The caller receives an extra reference to the found id and has to release it; -1 carries no
  // reference.
  return found >= 0 ? id_with_ref(found) : -1;
}

// Keeps the live button state; only the change records and their snapshots are dropped.
static void clear_history()
{
  history.clear();
  kbd_snapshots.clear();
  mouse_snapshots.clear();
  joy_snapshots.clear();
  kbd_changes = mouse_changes = joy_changes = 0;
  history_consumed = false;
  point_tests_at_live();
}

// Saves the state from before this change, but only from the second change on. Returns the index
// that the state after this change will get when the next change saves it. Once MAX_SNAPSHOTS are
// stored, later records get an index past the end and are judged on the live state.
template <class S>
static int push_snapshot(Tab<S> &snaps, int &changes, const S &state)
{
  if (changes++ > 0 && snaps.size() < MAX_SNAPSHOTS)
    snaps.push_back(state, 8);
  return snaps.size();
}

static void record(int dev, int btn, int snapshot, bool pressed) { history.push_back({dev, btn, snapshot, pressed}, 8); }

static void mouse_change(int button, bool down)
{
  // Out-of-range buttons are dropped with no record.
  if (button < 0 || button >= 32)
    return;
  int s = push_snapshot(mouse_snapshots, mouse_changes, live_mouse);
  live_mouse = down ? live_mouse | (1u << button) : live_mouse & ~(1u << button);
  record(SHORTCUT_DEV_MOUSE, button, s, down);
}
void shortcut_mouse_down(int button) { mouse_change(button, true); }
void shortcut_mouse_up(int button) { mouse_change(button, false); }
// A wheel step changes no held state. It is recorded as a release judged on the live state, so it
// can fire a shortcut alone or with held buttons.
void shortcut_mouse_wheel(int button)
{
  if (button >= 0 && button < 32)
    record(SHORTCUT_DEV_MOUSE, button, -1, false);
}

static void key_change(int key, bool down)
{
  if (key < 0 || key >= 256)
    return;
  int s = push_snapshot(kbd_snapshots, kbd_changes, live_kbd);
  uint32_t bit = 1u << (key & 31);
  live_kbd.w[key >> 5] = down ? live_kbd.w[key >> 5] | bit : live_kbd.w[key >> 5] & ~bit;
  record(SHORTCUT_DEV_KEYBOARD, key, s, down);
}
void shortcut_key_down(int key) { key_change(key, true); }
void shortcut_key_up(int key) { key_change(key, false); }

// Only the driver's default joystick is tracked. Input from a joystick other than the last one
// clears the history first, so changes from two devices are never mixed.
static void joy_change(JoystickDevice *dev, int button, bool down)
{
  if (!joystick_class_driver || !dev || dev != joystick_class_driver->getDefaultJoystick())
    return;
  if (button < 0 || button >= 32)
    return;
  if (last_joystick && last_joystick != dev)
    clear_history();
  last_joystick = dev;
  int s = push_snapshot(joy_snapshots, joy_changes, live_joy);
  live_joy = down ? live_joy | (1u << button) : live_joy & ~(1u << button);
  record(SHORTCUT_DEV_JOYSTICK, button, s, down);
}
void shortcut_joy_button_down(JoystickDevice *dev, int button) { joy_change(dev, button, true); }
void shortcut_joy_button_up(JoystickDevice *dev, int button) { joy_change(dev, button, false); }

void shortcut_cycle_callback()
{
  if (history_consumed)
    clear_history();
}

// Forgets all held buttons and the last joystick, and replaces whatever work_cycle_callback was
// set before.
void reset_shortcut_input()
{
  clear_history();
  memset(&live_kbd, 0, sizeof(live_kbd));
  live_mouse = live_joy = 0;
  last_joystick = nullptr;
  work_cycle_callback = shortcut_cycle_callback;
}

// Resyncs the live state with what the devices report as held now, without touching the history.
// Joystick buttons set in joy_skip count as up, and last_joystick is kept when no default joystick
// exists.
void shortcut_take_held_input(uint32_t joy_skip)
{
  memset(&live_kbd, 0, sizeof(live_kbd));
  if (KeyboardDevice *k = keyboard_class_driver ? keyboard_class_driver->getDevice(0) : nullptr)
    memcpy(live_kbd.w, k->getRawState().bitKeys, sizeof(live_kbd.w));
  MouseDevice *m = mouse_class_driver ? mouse_class_driver->getDevice(0) : nullptr;
  live_mouse = m ? m->getRawState().buttons : 0;
  JoystickDevice *j = joystick_class_driver ? joystick_class_driver->getDefaultJoystick() : nullptr;
  live_joy = j ? j->getRawState().buttons & ~joy_skip : 0;
  if (j)
    last_joystick = j;
}

const uint32_t *shortcut_keyboard_state() { return live_kbd.w; }
uint32_t shortcut_mouse_state() { return live_mouse; }
uint32_t shortcut_joystick_state() { return live_joy; }
int shortcut_history_size() { return history.size(); }

// Takes the new reference before releasing the old one, so when both ids are equal the name's
// count never drops in between.
static void entry_set_id(ShortcutEntry &e, int id)
{
  int old = e.id;
  e.id = id_with_ref(id);
  id_release(old);
}

// Ignores negative ids, null buttons and combinations that fail validation. An already present
// combination is not added again. The entry is created if needed, and refreshing its id keeps
// exactly one reference held by the entry.
void shortcut_add_combination(int id, int count, const ShortcutButton *buttons)
{
  ShortcutCombination c;
  if (id < 0 || !buttons || !shortcut_make_combination(c, count, buttons))
    return;
  ShortcutEntry &e = grow_table(id);
  bool present = false;
  for (const ShortcutCombination &o : e.combs)
    present = present || o == c;
  if (!present)
    e.combs.push_back(c, 8);
  entry_set_id(e, id);
}

// Matches by canonical form, so button order does not matter, and removes at most one copy.
void shortcut_remove_combination(int id, const ShortcutButton *buttons, int count)
{
  ShortcutEntry *e = get_shortcut_entry(id);
  ShortcutCombination c;
  if (!e || !e->inUse() || !buttons)
    return;
  if (shortcut_make_combination(c, count, buttons))
    for (int i = 0; i < e->combs.size(); i++)
      if (e->combs[i] == c)
      {
        e->combs.erase(i);
        break;
      }
  entry_set_id(*e, id);
}

void shortcut_clear_combinations(int id)
{
  ShortcutEntry *e = get_shortcut_entry(id);
  // An entry with no combinations is left as it is, including its id.
  if (!e || !e->inUse() || e->combs.empty())
    return;
  e->combs.clearAndShrink();
  entry_set_id(*e, id);
}

int shortcut_combination_count(int id)
{
  ShortcutEntry *e = get_shortcut_entry(id);
  return e ? e->combs.size() : 0;
}

// out must have room for three buttons. Returns how many were written, or 0 for a missing entry or
// index.
int shortcut_get_combination(int id, int comb_index, ShortcutButton *out)
{
  ShortcutEntry *e = get_shortcut_entry(id);
  if (!e || comb_index < 0 || comb_index >= e->combs.size())
    return 0;
  int n = 0;
  for (; n < 3 && e->combs[comb_index].b[n].devId; n++)
    out[n] = e->combs[comb_index].b[n];
  return n;
}

// Turns a group index and member position into an event id, or -1 when either is out of range.
static int group_member(int group_index, int index_in_group)
{
  ShortcutGroup *g = shortcut_group_at(group_index);
  return g && index_in_group >= 0 && index_in_group < g->ids.size() ? g->ids[index_in_group] : -1;
}

void shortcut_remove_combination_at(int comb_index, int group_index, int index_in_group)
{
  int id = group_member(group_index, index_in_group);
  ShortcutEntry *e = get_shortcut_entry(id);
  if (e && comb_index >= 0 && comb_index < e->combs.size())
  {
    // Copied first, because the removal erases the slot it is read from.
    ShortcutCombination c = e->combs[comb_index];
    shortcut_remove_combination(id, c.b);
  }
}

String shortcut_combination_text_at(int comb_index, int group_index, int index_in_group)
{
  ShortcutEntry *e = get_shortcut_entry(group_member(group_index, index_in_group));
  if (!e || comb_index < 0 || comb_index >= e->combs.size())
    return String();
  return shortcut_combination_text(e->combs[comb_index]);
}

// Names come from the first mouse and keyboard device and from the default joystick. "?dev" marks
// an unknown device, and "?" a missing device or name.
const char *shortcut_button_name(int dev_id, int btn_id)
{
  const char *name = nullptr;
  switch (dev_id)
  {
    case SHORTCUT_DEV_MOUSE:
      if (mouse_class_driver && mouse_class_driver->getDeviceCount() > 0)
        if (MouseDevice *d = mouse_class_driver->getDevice(0))
          name = d->getButtonName(btn_id);
      break;
    case SHORTCUT_DEV_KEYBOARD:
      if (keyboard_class_driver && keyboard_class_driver->getDeviceCount() > 0)
        if (KeyboardDevice *d = keyboard_class_driver->getDevice(0))
          name = d->getKeyName(btn_id);
      break;
    case SHORTCUT_DEV_JOYSTICK:
      if (joystick_class_driver)
        if (JoystickDevice *d = joystick_class_driver->getDefaultJoystick())
          name = d->getButtonName(btn_id);
      break;
    default: return "?dev";
  }
  return name ? name : "?";
}

// Buttons are joined with "+" in stored order.
String shortcut_combination_text(const ShortcutCombination &c)
{
  String s;
  for (int i = 0; i < 3 && c.b[i].devId; i++)
  {
    if (i > 0)
      s += "+";
    s += shortcut_button_name(c.b[i].devId, c.b[i].btnId);
  }
  return s;
}

// Combinations are joined with a comma and two spaces; the result is empty for an id with no
// entry.
String shortcut_text(int id)
{
  String s;
  ShortcutEntry *e = get_shortcut_entry(id);
  if (!e)
    return s;
  for (int i = 0; i < e->combs.size(); i++)
  {
    if (i > 0)
      s += ",  ";
    s += shortcut_combination_text(e->combs[i]);
  }
  return s;
}

static bool block_named(const DataBlock *b, const char *name)
{
  const char *n = b ? b->getBlockName() : nullptr;
  return n && strcmp(n, name) == 0;
}

// Every entry and its group counts are kept, but their combinations and ids are emptied before
// reading, so any binding missing from the block ends up unbound.
void load_shortcuts(const DataBlock &blk)
{
  for (ShortcutEntry *e : shortcut_table)
  {
    e->combs.clearAndShrink();
    id_release(e->id);
    e->id = -1;
  }
  GlobalNameMap &map = event_class_name_map();
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *ev = blk.getBlock(i);
    if (!block_named(ev, "event"))
      continue;
    const char *name = ev->getStr("name", nullptr);
    if (!name || !*name)
      continue;
    // The name's id for as long as the binding holds it; the lookup's reference is dropped.
    int id = map.getNameId(name);
    if (id < 0)
      id = map.addNameId(name);
    for (int j = 0; j < ev->blockCount(); j++)
    {
      const DataBlock *sc = ev->getBlock(j);
      if (!block_named(sc, "shortcut"))
        continue;
      // Only the first three button blocks with a non-zero deviceId are used. A missing buttonId
      // becomes -1, which fails the range check for a known device and drops the whole
      // combination.
      ShortcutButton buttons[3];
      int n = 0;
      for (int k = 0; k < sc->blockCount() && n < 3; k++)
      {
        const DataBlock *b = sc->getBlock(k);
        if (!block_named(b, "button"))
          continue;
        int dev = b->getInt("deviceId", 0);
        if (dev == 0)
          continue;
        buttons[n++] = {dev, b->getInt("buttonId", -1)};
      }
      // Zero buttons makes no combination, so an empty shortcut block adds nothing.
      shortcut_add_combination(id, n, buttons);
    }
    id_release(id);
  }
}

bool load_shortcuts_file(const char *name)
{
  DataBlock blk;
  if (!name || !load_player_blk(blk, name, "bindings file", "its bindings are not loaded"))
    return false;
  load_shortcuts(blk);
  return true;
}

// Writes one event block per entry in use, named by its table index. Returns true only when at
// least one combination was written.
bool save_shortcuts(DataBlock &blk)
{
  bool any = false;
  for (int id = 0; id < shortcut_table.size(); id++)
  {
    ShortcutEntry *e = shortcut_table[id];
    if (!e->inUse())
      continue;
    DataBlock *ev = blk.addNewBlock("event");
    const char *name = event_class_name_map().getName(id);
    ev->setStr("name", name ? name : "");
    for (const ShortcutCombination &c : e->combs)
    {
      DataBlock *sc = ev->addNewBlock("shortcut");
      for (int i = 0; i < 3 && c.b[i].devId; i++)
      {
        DataBlock *b = sc->addNewBlock("button");
        b->setInt("deviceId", c.b[i].devId);
        b->setInt("buttonId", c.b[i].btnId);
      }
      any = true;
    }
  }
  return any;
}

// Groups keep their ids after this, and their later lookups find no entry.
void clear_shortcut_table()
{
  for (ShortcutEntry *e : shortcut_table)
    destroy_entry(e);
  shortcut_table.clearAndShrink();
}

// Groups are unregistered while the table still exists, so their regCount updates reach the
// entries. The work-cycle callback is detached only if it is still this module's.
void shortcuts_shutdown()
{
  while (!all_groups.empty())
    unregister_shortcut_group(all_groups.back());
  active_groups.clearAndShrink();
  all_groups.clearAndShrink();
  clear_shortcut_table();
  clear_history();
  history.clearAndShrink();
  kbd_snapshots.clearAndShrink();
  mouse_snapshots.clearAndShrink();
  joy_snapshots.clearAndShrink();
  if (work_cycle_callback == shortcut_cycle_callback)
    work_cycle_callback = nullptr;
}
