// The `gui` Lua library: constants, the library functions and the registrar.
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_eventSys.h>
#include <guiLua/ost_gui.h>
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiLists.h>
#include <guiLua/ost_guiPictures.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_userInput.h>
#include <gui/ost_shortcuts.h>
#include <gui/ost_stdGuiRender.h>
#include <ioSys/ost_dataBlock.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <string.h>

// When this cursor is set, lua_register_gui_functions stores it as gui.cursor.
GuiCursor *gui_active_cursor = nullptr;
// resetShortcuts reloads this file. Being fixed here, it bypasses the script file-name check.
const char *gui_hotkey_file_name = "hotkey.blk";

// These names become Lua globals whose values are looked up in the event map at registration time,
// not taken from the C globals. The order here differs from the registration order and does not
// matter.
const char *const gui_lua_event_names[] = {
  "EVENT_HUB_PRE_LIST",
  "EVENT_HUB_OTHER_LIST",
  "TIMESTEP_EVENT",
  "RECALC_GUI_RECT_EVENT",
  "RENDER_GUI_NODE_EVENT",
  "GUI_HIDE_EVENT",
  "GUI_UNHIDE_EVENT",
  "GUI_MOUSE_EVENT",
  "GUI_PROCESS_MOUSE_EVENT",
  "GUI_KEYBOARD_EVENT",
  "GUI_PROCESS_KEYBOARD_EVENT",
  "GUI_JOYSTICK_EVENT",
  "SET_KEYBOARD_FOCUS_EVENT",
  "RELEASE_KEYBOARD_FOCUS_EVENT",
  "GUI_HILITE_ON_EVENT",
  "GUI_HILITE_OFF_EVENT",
  "GUI_BUTTON_UP_EVENT",
  "GUI_BUTTON_DOWN_EVENT",
  "GUI_BUTTON_PRESSED_EVENT",
  "GUI_BUTTON_DBLCLICK_EVENT",
  "GUI_BUTTON_HILITE_EVENT",
  "GUI_LIST_ITEM_SELECTED",
  "GUI_LIST_ITEM_UNSELECTED",
  "GUI_LIST_ITEM_CHOOSEN",
  "GUI_LIST_ITEM_CLICK",
  "GUI_LIST_ITEM_DBLCLICK",
  "GUI_LIST_ITEM_HILITE_ON_EVENT",
  "GUI_LIST_ITEM_HILITE_OFF_EVENT",
  "GUI_SLIDER_POS_CHANGED",
  "GUI_SLIDER_POS_CHANGING",
  "GUI_TEXT_EDIT_CHANGED",
  "GUI_TEXT_EDIT_ENTER_KEY",
  "STD_PC_INPUT_EVENT",
  "MOUSE_MOVE_EVENT",
  "MOUSE_WHEEL_UP_EVENT",
  "MOUSE_WHEEL_DOWN_EVENT",
  "MOUSE_EXTBTN_UP_EVENT",
  "MOUSE_EXTBTN_DOWN_EVENT",
  "MOUSE_LBDOWN_EVENT",
  "MOUSE_RBDOWN_EVENT",
  "MOUSE_MBDOWN_EVENT",
  "MOUSE_LBUP_EVENT",
  "MOUSE_RBUP_EVENT",
  "MOUSE_MBUP_EVENT",
  "MOUSE_LB_DBLDOWN_EVENT",
  "MOUSE_RB_DBLDOWN_EVENT",
  "MOUSE_MB_DBLDOWN_EVENT",
  "MOUSE_LB_DBLUP_EVENT",
  "MOUSE_RB_DBLUP_EVENT",
  "MOUSE_MB_DBLUP_EVENT",
  "KEYBOARD_UP_EVENT",
  "KEYBOARD_DOWN_EVENT",
  "KEYBOARD_REPEAT_EVENT",
  "JOYSTICK_BUTTON_DOWN_EVENT",
  "JOYSTICK_BUTTON_UP_EVENT",
};
const int gui_lua_event_name_count = int(sizeof(gui_lua_event_names) / sizeof(gui_lua_event_names[0]));
// Adding or removing a name requires changing the 55 here.
static_assert(sizeof(gui_lua_event_names) / sizeof(gui_lua_event_names[0]) == 55);

// DirectInput 8 keyboard scan codes.
const GuiKeyCodeName gui_key_code_names[] = {
  {"ZKEY_ESCAPE", 0x01},
  {"ZKEY_1", 0x02},
  {"ZKEY_2", 0x03},
  {"ZKEY_3", 0x04},
  {"ZKEY_4", 0x05},
  {"ZKEY_5", 0x06},
  {"ZKEY_6", 0x07},
  {"ZKEY_7", 0x08},
  {"ZKEY_8", 0x09},
  {"ZKEY_9", 0x0A},
  {"ZKEY_0", 0x0B},
  {"ZKEY_MINUS", 0x0C},
  {"ZKEY_EQUALS", 0x0D},
  {"ZKEY_BACK", 0x0E},
  {"ZKEY_TAB", 0x0F},
  {"ZKEY_Q", 0x10},
  {"ZKEY_W", 0x11},
  {"ZKEY_E", 0x12},
  {"ZKEY_R", 0x13},
  {"ZKEY_T", 0x14},
  {"ZKEY_Y", 0x15},
  {"ZKEY_U", 0x16},
  {"ZKEY_I", 0x17},
  {"ZKEY_O", 0x18},
  {"ZKEY_P", 0x19},
  {"ZKEY_LBRACKET", 0x1A},
  {"ZKEY_RBRACKET", 0x1B},
  {"ZKEY_RETURN", 0x1C},
  {"ZKEY_LCONTROL", 0x1D},
  {"ZKEY_A", 0x1E},
  {"ZKEY_S", 0x1F},
  {"ZKEY_D", 0x20},
  {"ZKEY_F", 0x21},
  {"ZKEY_G", 0x22},
  {"ZKEY_H", 0x23},
  {"ZKEY_J", 0x24},
  {"ZKEY_K", 0x25},
  {"ZKEY_L", 0x26},
  {"ZKEY_SEMICOLON", 0x27},
  {"ZKEY_APOSTROPHE", 0x28},
  {"ZKEY_GRAVE", 0x29},
  {"ZKEY_LSHIFT", 0x2A},
  {"ZKEY_BACKSLASH", 0x2B},
  {"ZKEY_Z", 0x2C},
  {"ZKEY_X", 0x2D},
  {"ZKEY_C", 0x2E},
  {"ZKEY_V", 0x2F},
  {"ZKEY_B", 0x30},
  {"ZKEY_N", 0x31},
  {"ZKEY_M", 0x32},
  {"ZKEY_COMMA", 0x33},
  {"ZKEY_PERIOD", 0x34},
  {"ZKEY_SLASH", 0x35},
  {"ZKEY_RSHIFT", 0x36},
  {"ZKEY_MULTIPLY", 0x37},
  {"ZKEY_LALT", 0x38},
  {"ZKEY_SPACE", 0x39},
  {"ZKEY_CAPITAL", 0x3A},
  {"ZKEY_F1", 0x3B},
  {"ZKEY_F2", 0x3C},
  {"ZKEY_F3", 0x3D},
  {"ZKEY_F4", 0x3E},
  {"ZKEY_F5", 0x3F},
  {"ZKEY_F6", 0x40},
  {"ZKEY_F7", 0x41},
  {"ZKEY_F8", 0x42},
  {"ZKEY_F9", 0x43},
  {"ZKEY_F10", 0x44},
  {"ZKEY_NUMLOCK", 0x45},
  {"ZKEY_SCROLL", 0x46},
  {"ZKEY_NUMPAD7", 0x47},
  {"ZKEY_NUMPAD8", 0x48},
  {"ZKEY_NUMPAD9", 0x49},
  {"ZKEY_SUBTRACT", 0x4A},
  {"ZKEY_NUMPAD4", 0x4B},
  {"ZKEY_NUMPAD5", 0x4C},
  {"ZKEY_NUMPAD6", 0x4D},
  {"ZKEY_ADD", 0x4E},
  {"ZKEY_NUMPAD1", 0x4F},
  {"ZKEY_NUMPAD2", 0x50},
  {"ZKEY_NUMPAD3", 0x51},
  {"ZKEY_NUMPAD0", 0x52},
  {"ZKEY_DECIMAL", 0x53},
  {"ZKEY_OEM_102", 0x56},
  {"ZKEY_F11", 0x57},
  {"ZKEY_F12", 0x58},
  {"ZKEY_F13", 0x64},
  {"ZKEY_F14", 0x65},
  {"ZKEY_F15", 0x66},
  {"ZKEY_KANA", 0x70},
  {"ZKEY_ABNT_C1", 0x73},
  {"ZKEY_CONVERT", 0x79},
  {"ZKEY_NOCONVERT", 0x7B},
  {"ZKEY_YEN", 0x7D},
  {"ZKEY_ABNT_C2", 0x7E},
  {"ZKEY_NUMPADEQUALS", 0x8D},
  {"ZKEY_PREVTRACK", 0x90},
  {"ZKEY_AT", 0x91},
  {"ZKEY_COLON", 0x92},
  {"ZKEY_UNDERLINE", 0x93},
  {"ZKEY_KANJI", 0x94},
  {"ZKEY_STOP", 0x95},
  {"ZKEY_AX", 0x96},
  {"ZKEY_UNLABELED", 0x97},
  {"ZKEY_NEXTTRACK", 0x99},
  {"ZKEY_NUMPADENTER", 0x9C},
  {"ZKEY_RCONTROL", 0x9D},
  {"ZKEY_MUTE", 0xA0},
  {"ZKEY_CALCULATOR", 0xA1},
  {"ZKEY_PLAYPAUSE", 0xA2},
  {"ZKEY_MEDIASTOP", 0xA4},
  {"ZKEY_VOLUMEDOWN", 0xAE},
  {"ZKEY_VOLUMEUP", 0xB0},
  {"ZKEY_WEBHOME", 0xB2},
  {"ZKEY_NUMPADCOMMA", 0xB3},
  {"ZKEY_DIVIDE", 0xB5},
  {"ZKEY_SYSRQ", 0xB7},
  {"ZKEY_RALT", 0xB8},
  {"ZKEY_PAUSE", 0xC5},
  {"ZKEY_HOME", 0xC7},
  {"ZKEY_UP", 0xC8},
  {"ZKEY_PRIOR", 0xC9},
  {"ZKEY_LEFT", 0xCB},
  {"ZKEY_RIGHT", 0xCD},
  {"ZKEY_END", 0xCF},
  {"ZKEY_DOWN", 0xD0},
  {"ZKEY_NEXT", 0xD1},
  {"ZKEY_INSERT", 0xD2},
  {"ZKEY_DELETE", 0xD3},
  {"ZKEY_LWIN", 0xDB},
  {"ZKEY_RWIN", 0xDC},
  {"ZKEY_APPS", 0xDD},
  {"ZKEY_POWER", 0xDE},
  {"ZKEY_SLEEP", 0xDF},
  {"ZKEY_WAKE", 0xE3},
  {"ZKEY_WEBSEARCH", 0xE5},
  {"ZKEY_WEBFAVORITES", 0xE6},
  {"ZKEY_WEBREFRESH", 0xE7},
  {"ZKEY_WEBSTOP", 0xE8},
  {"ZKEY_WEBFORWARD", 0xE9},
  {"ZKEY_WEBBACK", 0xEA},
  {"ZKEY_MYCOMPUTER", 0xEB},
  {"ZKEY_MAIL", 0xEC},
  {"ZKEY_MEDIASELECT", 0xED},
  {"ZKEY_MAX_BUTTONS", 0xEE},
};
const int gui_key_code_count = int(sizeof(gui_key_code_names) / sizeof(gui_key_code_names[0]));
// Adding or removing a key requires changing the 145 here.
static_assert(sizeof(gui_key_code_names) / sizeof(gui_key_code_names[0]) == 145);

namespace
{
// Every button buffer in this file has this size, and read_combination and capture_combination cap
// their counts at it.
constexpr int MAX_COMBINATION_BUTTONS = 3;

void set_global_number(lua_State *L, const char *name, double v)
{
  lua_pushnumber(L, v);
  lua_setglobal(L, name);
}

// A number argument as the library reads it: 0 when missing or not numeric, truncated.
int int_arg(lua_State *L, int idx) { return float_trunc_to_int(lua_arg_float(L, idx)); }

// The shortcut named by the argument, with a reference (-1 for none).
struct ShortcutArg
{
  // The destructor releases the id, whether or not it is -1, and copying is deleted, so each
  // ShortcutArg releases exactly once when its scope ends.
  int id;
  ShortcutArg(lua_State *L, int idx) : id(lua_event_id_arg(L, idx)) {}
  ~ShortcutArg() { release_event_class_name(id); }
  ShortcutArg(const ShortcutArg &) = delete;
  ShortcutArg &operator=(const ShortcutArg &) = delete;
};

ShortcutGroup *group_arg(lua_State *L, int idx) { return shortcut_group_at(int_arg(L, idx)); }

// The shortcut id of a group's place; -1 for a group or place outside its range.
int group_shortcut(lua_State *L, int group_idx, int index_idx)
{
  ShortcutGroup *g = group_arg(L, group_idx);
  int i = int_arg(L, index_idx);
  // Example: for a group with 4 ids, index 4 gives -1 and index 1.9 truncates to 1.
  return g && i >= 0 && i < g->ids.size() ? g->ids[i] : -1;
}

// The buttons of a combination of the shortcut: their count (0 for an index outside the list).
int combination_of(int id, int comb, ShortcutButton *out) { return id < 0 ? 0 : shortcut_get_combination(id, comb, out); }

String combination_text(const ShortcutButton *b, int n)
{
  String s;
  // The text stops at n or at the first button whose devId is 0, whichever comes first, and joins
  // button names with "+", for example "A+B".
  for (int i = 0; i < n && b[i].devId; i++)
  {
    if (i > 0)
      s += "+";
    s += user_input_button_name(b[i].btnId, b[i].devId);
  }
  return s;
}

String shortcut_combination_text_of(int id, int comb)
{
  // The buffer is left uninitialised; only the first n entries, which combination_of filled, are
  // read.
  ShortcutButton b[MAX_COMBINATION_BUTTONS];
  return combination_text(b, combination_of(id, comb, b));
}

void push_string(lua_State *L, const String &s) { lua_pushstring(L, s.c_str()); }

// Reads a combination table: the entries' "devId" and "butId" in traversal order, at most three;
// a value that is not a table gives none.
int read_combination(lua_State *L, int idx, ShortcutButton *out)
{
  int n = 0;
  // Because lua_next pushes above idx, idx must be a positive stack index. Both callers pass 2.
  if (!lua_istable(L, idx))
    return 0;
  lua_pushnil(L);
  while (lua_next(L, idx) != 0)
  {
    // Entries past the third are skipped but still popped, so the traversal stays balanced.
    if (n < MAX_COMBINATION_BUTTONS)
    {
      int entry = lua_gettop(L);
      int dev = 0, btn = 0;
      if (lua_istable(L, entry))
      {
        lua_getfield(L, entry, "devId");
        dev = float_trunc_to_int(lua_arg_float(L, -1));
        lua_getfield(L, entry, "butId");
        btn = float_trunc_to_int(lua_arg_float(L, -1));
        lua_pop(L, 2);
      }
      // An entry that is not a table records {0, 0}, and combination_text treats that as the end
      // of the combination.
      out[n++] = {dev, btn};
    }
    lua_pop(L, 1);
  }
  return n;
}

void push_combination(lua_State *L, const ShortcutButton *b, int n)
{
  if (n <= 0)
  {
    lua_pushnil(L);
    return;
  }
  // The array is 1-based, with one {devId, butId} table per button, the same shape
  // read_combination reads. A result from inputShortcut can therefore be passed straight to
  // addShortcut.
  lua_createtable(L, n, 0);
  for (int i = 0; i < n; i++)
  {
    lua_createtable(L, 0, 2);
    lua_pushnumber(L, b[i].devId);
    lua_setfield(L, -2, "devId");
    lua_pushnumber(L, b[i].btnId);
    lua_setfield(L, -2, "butId");
    lua_rawseti(L, -2, i + 1);
  }
}

// A node argument: a GuiNode (or derived) value, else none.
GuiNode *node_arg(lua_State *L, int idx)
{
  ScriptBound *obj = nullptr;
  return lua_fetch_bound(L, idx, lua_class_info<GuiNode>(), obj) ? static_cast<GuiNode *>(obj) : nullptr;
}

void push_node(lua_State *L, GuiNode *n)
{
  if (n)
    n->pushToLua(L);
  else
    lua_pushnil(L);
}

// A file name that a script may read or write: relative, without a ".." part.
bool script_file_name_allowed(const char *name)
{
  // This rejects null, empty, rooted and colon-bearing names, and the loop below rejects a ".."
  // component. Example: "a/../b" is refused, while "..a" and "a/./b" pass.
  if (!name || !*name || name[0] == '/' || name[0] == '\\' || strchr(name, ':'))
    return false;
  const char *p = name;
  while (*p)
  {
    // Each pass measures one component between either kind of slash and then steps over the
    // separator.
    size_t len = strcspn(p, "/\\");
    if (len == 2 && p[0] == '.' && p[1] == '.')
      return false;
    p += len;
    if (*p)
      p++;
  }
  return true;
}

int get_groups_number(lua_State *L)
{
  lua_pushnumber(L, shortcut_group_count());
  return 1;
}

int get_group_name(lua_State *L)
{
  ShortcutGroup *g = group_arg(L, 1);
  lua_pushstring(L, g && g->name ? g->name : "");
  return 1;
}

int get_shortcuts_number(lua_State *L)
{
  ShortcutGroup *g = group_arg(L, 1);
  lua_pushnumber(L, g ? g->ids.size() : 0);
  return 1;
}

int get_shortcut_name(lua_State *L)
{
  lua_pushstring(L, event_class_id_name(group_shortcut(L, 1, 2)));
  return 1;
}

int get_buttons_number(lua_State *L)
{
  int id = group_shortcut(L, 1, 2);
  lua_pushnumber(L, id < 0 ? 0 : shortcut_combination_count(id));
  return 1;
}

int get_button_name(lua_State *L)
{
  // With exactly two arguments, the call means (shortcut, combination); otherwise it means (group,
  // index, combination).
  if (lua_gettop(L) == 2)
  {
    ShortcutArg sc(L, 1);
    push_string(L, shortcut_combination_text_of(sc.id, int_arg(L, 2)));
  }
  else
    push_string(L, shortcut_combination_text_of(group_shortcut(L, 1, 2), int_arg(L, 3)));
  return 1;
}

int get_button_name_by_id(lua_State *L)
{
  // Argument 1 is the device and argument 2 the button; the callee takes them in the reverse
  // order.
  lua_pushstring(L, user_input_button_name(int_arg(L, 2), int_arg(L, 1)));
  return 1;
}

int remove_button(lua_State *L)
{
  int id = group_shortcut(L, 1, 2);
  ShortcutButton b[MAX_COMBINATION_BUTTONS];
  // The combination at argument 3 is read out first and then removed by its buttons. Nothing
  // happens when that index is empty or out of range.
  int n = combination_of(id, int_arg(L, 3), b);
  if (n > 0)
    shortcut_remove_combination(id, b, n);
  return 0;
}

int add_renderer(lua_State *L)
{
  const char *name = lua_arg_text(L, 1);
  ScriptBound *obj = nullptr;
  if (!name || !lua_fetch_bound(L, 2, lua_class_info<GuiRenderer>(), obj) || !obj)
    return 0;
  // The reference taken here is released right after registering, so this call adds no lasting
  // reference of its own.
  int id = name_id_with_one_ref(gui_name_map(), name);
  gui_named_renderers.registerObject(static_cast<GuiRenderer *>(obj), id);
  release_gui_name(id);
  return 0;
}

int remove_renderer(lua_State *L)
{
  const char *name = lua_arg_text(L, 1);
  if (!name)
    return 0;
  // A name with no id has no renderer to remove. Otherwise the id is released after removal,
  // pairing with the lookup.
  int id = gui_name_map().getNameId(name);
  if (id >= 0)
  {
    gui_named_renderers.removeByName(id);
    release_gui_name(id);
  }
  return 0;
}

int remove_shortcuts(lua_State *L)
{
  ShortcutArg sc(L, 1);
  if (sc.id >= 0)
    shortcut_clear_combinations(sc.id);
  return 0;
}

int get_shortcuts_text(lua_State *L)
{
  ShortcutArg sc(L, 1);
  String s;
  // Combinations are joined by a comma and two spaces, for example "A+B,  C". A missing shortcut
  // gives an empty string.
  int count = sc.id < 0 ? 0 : shortcut_combination_count(sc.id);
  for (int i = 0; i < count; i++)
  {
    if (i > 0)
      s += ",  ";
    s += shortcut_combination_text_of(sc.id, i);
  }
  push_string(L, s);
  return 1;
}

int add_shortcut(lua_State *L)
{
  ShortcutArg sc(L, 1);
  ShortcutButton b[MAX_COMBINATION_BUTTONS];
  int n = read_combination(L, 2, b);
  if (sc.id >= 0 && n > 0)
    shortcut_add_combination(sc.id, n, b);
  return 0;
}

int remove_shortcut(lua_State *L)
{
  ShortcutArg sc(L, 1);
  ShortcutButton b[MAX_COMBINATION_BUTTONS];
  int n = read_combination(L, 2, b);
  if (sc.id >= 0 && n > 0)
    shortcut_remove_combination(sc.id, b, n);
  return 0;
}

int capture_combination(lua_State *L, ShortcutButton *b)
{
  GuiNode *node = node_arg(L, 2);
  // The cancel value is used only when argument 3 is a number; otherwise it is 0.
  int cancel = lua_type(L, 3) == LUA_TNUMBER ? int_arg(L, 3) : 0;
  int count = 0;
  capture_shortcut_buttons(node, b, count, cancel);
  // The count is clamped to 0..3, so the buffer of three is never read past its end.
  return count < 0 ? 0 : count > MAX_COMBINATION_BUTTONS ? MAX_COMBINATION_BUTTONS : count;
}

int input_shortcut(lua_State *L)
{
  ShortcutButton b[MAX_COMBINATION_BUTTONS];
  int n = capture_combination(L, b);
  push_combination(L, b, n);
  return 1;
}

int input_and_add_shortcut(lua_State *L)
{
  ShortcutButton b[MAX_COMBINATION_BUTTONS];
  int n = capture_combination(L, b);
  // The combination is captured before the shortcut argument is read, and it is added only when
  // both are present.
  ShortcutArg sc(L, 1);
  if (n > 0 && sc.id >= 0)
    shortcut_add_combination(sc.id, n, b);
  return 0;
}

int get_shortcut_buttons(lua_State *L)
{
  ShortcutArg sc(L, 1);
  ShortcutButton b[MAX_COMBINATION_BUTTONS];
  // This pushes nil when the shortcut is missing or the index gives no buttons.
  push_combination(L, b, combination_of(sc.id, int_arg(L, 2), b));
  return 1;
}

int load_shortcuts_lua(lua_State *L)
{
  const char *name = lua_arg_text(L, 1);
  if (script_file_name_allowed(name))
    load_shortcuts_file(name);
  return 0;
}

int save_shortcuts_lua(lua_State *L)
{
  const char *name = lua_arg_text(L, 1);
  if (!script_file_name_allowed(name))
    return 0;
  DataBlock blk;
  // The file is written only when save_shortcuts reports success, and only under a name that
  // passed the check above.
  if (save_shortcuts(blk))
    save_player_blk(name, blk);
  return 0;
}

int check_shortcut(lua_State *L)
{
  ShortcutArg sc(L, 1);
  ScriptBound *obj = nullptr;
  Event *e = lua_fetch_bound(L, 2, lua_class_info<Event>(), obj) ? static_cast<Event *>(obj) : nullptr;
  int done = event_to_shortcut(e);
  // This returns true only when the event's triggered shortcut equals the named one. The id
  // obtained from event_to_shortcut is released afterwards.
  lua_pushboolean(L, done >= 0 && event_class_ids_equal(done, sc.id));
  release_event_class_name(done);
  return 1;
}

int reset_shortcuts(lua_State *)
{
  load_shortcuts_file(gui_hotkey_file_name);
  return 0;
}

int get_main_window_root(lua_State *L)
{
  push_node(L, main_gui_window ? main_gui_window->getRoot() : nullptr);
  return 1;
}

int modal_cycle(lua_State *)
{
  // Lua code calling this runs a full work cycle from inside the script call.
  run_work_cycle();
  return 0;
}

int get_mouse_capture(lua_State *L)
{
  push_node(L, mouse_capture_window ? mouse_capture_window->captureNode() : nullptr);
  return 1;
}

int set_mouse_capture_lua(lua_State *L)
{
  set_mouse_capture(node_arg(L, 1));
  return 0;
}

int get_keyboard_focus(lua_State *L)
{
  push_node(L, keyboard_focus_window ? keyboard_focus_window->focusNode() : nullptr);
  return 1;
}

int set_keyboard_focus_lua(lua_State *L)
{
  set_keyboard_focus(node_arg(L, 1));
  return 0;
}

int get_pic_size(lua_State *L)
{
  float w = 0, h = 0;
  int top = lua_gettop(L);
  // Only the last argument is read, so gui.getPicSize(x, "name") measures "name".
  const char *name = top > 0 ? lua_arg_text(L, top) : nullptr;
  int id = name ? get_picture(name) : -1;
  float tc[2], tex[2];
  if (id >= 0 && get_picture_info(id, tc, tex))
  {
    // The size is the product of the two pairs that get_picture_info fills. Example: 0.5 times 256
    // gives 128.
    w = tc[0] * tex[0];
    h = tc[1] * tex[1];
  }
  lua_push_float(L, w);
  lua_push_float(L, h);
  return 2;
}

int get_text_size(lua_State *L)
{
  const char *font_name = lua_arg_text(L, 1);
  const char *text = lua_arg_text(L, 2);
  int font = font_name ? StdGuiRender::get_font_id(font_name) : -1;
  float w = 0, h = 0;
  // A font that is not loaded measures nothing.
  if (font >= 0 && text)
  {
    StdGuiRender::Rect r = StdGuiRender::get_str_bbox_of(font, int_arg(L, 3), text);
    // An empty or inverted box leaves the size at 0 by 0.
    if (r.x1 >= r.x0 && r.y1 >= r.y0)
    {
      w = r.x1 - r.x0;
      h = r.y1 - r.y0;
    }
  }
  lua_push_float(L, w);
  lua_push_float(L, h);
  return 2;
}

int play_click_sound(lua_State *L)
{
  if (lua_gettop(L) == 0)
    return 0;
  const char *name = lua_arg_text(L, 1);
  // The sound id is passed with the reference name_id_with_one_ref took, and nothing here releases
  // it.
  if (name)
    play_gui_sound(name_id_with_one_ref(gui_sounds_name_map(), name));
  return 0;
}

// These pairs are stored as functions of the existing gui table in step 4 of
// lua_register_gui_functions.
const luaL_Reg gui_functions[] = {
  {"getGroupsNumber", get_groups_number},
  {"getGroupName", get_group_name},
  {"getShortcutsNumber", get_shortcuts_number},
  {"getShortcutName", get_shortcut_name},
  {"getButtonsNumber", get_buttons_number},
  {"getButtonName", get_button_name},
  {"getButtonNameById", get_button_name_by_id},
  {"removeButton", remove_button},
  {"addRenderer", add_renderer},
  {"removeRenderer", remove_renderer},
  {"removeShortcuts", remove_shortcuts},
  {"getShortcutsText", get_shortcuts_text},
  {"addShortcut", add_shortcut},
  {"removeShortcut", remove_shortcut},
  {"inputShortcut", input_shortcut},
  {"getShortcutButtons", get_shortcut_buttons},
  {"loadShortcuts", load_shortcuts_lua},
  {"saveShortcuts", save_shortcuts_lua},
  {"inputAndAddShortcut", input_and_add_shortcut},
  {"checkShortcut", check_shortcut},
  {"resetShortcuts", reset_shortcuts},
  {"getMainWindowRoot", get_main_window_root},
  {"modalCycle", modal_cycle},
  {"getMouseCapture", get_mouse_capture},
  {"setMouseCapture", set_mouse_capture_lua},
  {"getKeyboardFocus", get_keyboard_focus},
  {"setKeyboardFocus", set_keyboard_focus_lua},
  {"getPicSize", get_pic_size},
  {"getTextSize", get_text_size},
  {"calcMultilineTextHeight", calc_multiline_text_height_lua},
  {"playClickSound", play_click_sound},
};

// Each name is exported with its index, 0 to 7, as its value. The registration loop uses the
// literal 8, which must follow the element count.
const char *const prop_type_names[] = {"PROPTYPE_NONE", "PROPTYPE_BOOL", "PROPTYPE_INT", "PROPTYPE_REAL",
  "PROPTYPE_POINT3", "PROPTYPE_Z3DCOLOR", "PROPTYPE_TEXT", "PROPTYPE_SUBPROP"};

const GuiKeyCodeName pad_buttons[] = {
  {"XGP_D_UP", 0},
  {"XGP_D_DOWN", 1},
  {"XGP_D_LEFT", 2},
  {"XGP_D_RIGHT", 3},
  {"XGP_START", 4},
  {"XGP_BACK", 5},
  {"XGP_L_THUMB", 6},
  {"XGP_R_THUMB", 7},
  {"XGP_L_SHOULDER", 8},
  {"XGP_R_SHOULDER", 9},
  {"XGP_A", 12},
  {"XGP_B", 13},
  {"XGP_X", 14},
  {"XGP_Y", 15},
  {"XGP_L_TRIGGER", 16},
  {"XGP_R_TRIGGER", 17},
  {"XGP_L_THUMB_RIGHT", 18},
  {"XGP_L_THUMB_LEFT", 19},
  {"XGP_L_THUMB_UP", 20},
  {"XGP_L_THUMB_DOWN", 21},
  {"XGP_R_THUMB_RIGHT", 22},
  {"XGP_R_THUMB_LEFT", 23},
  {"XGP_R_THUMB_UP", 24},
  {"XGP_R_THUMB_DOWN", 25},
};

int safe_area_value(const char *key)
{
  // A missing getter, settings block, "safeArea" block or key gives 0.
  const DataBlock *settings = settings_block_getter ? settings_block_getter() : nullptr;
  const DataBlock *b = settings ? settings->getBlockByName("safeArea") : nullptr;
  return b ? b->getInt(key, 0) : 0;
}
} // namespace

// Every one of these types is registered each time the hook runs.
void register_gui_lua_classes(lua_State *L)
{
  register_lua_class<GuiBitmapFont>(L);
  register_lua_class<PropertiesAccess>(L);
  register_lua_class<Event>(L);
  register_lua_class<PassUpEvent>(L);
  register_lua_class<EventWithText>(L);
  register_lua_class<StdPcInputEvent>(L);
  register_lua_class<JoystickInputEvent>(L);
  register_lua_class<TimeStepEvent>(L);
  register_lua_class<GuiDistance>(L);
  register_lua_class<EventHandlerNode>(L);
  register_lua_class<EventHandlerHub>(L);
  register_lua_class<GuiRenderer>(L);
  register_lua_class<StdGuiButtonRenderer>(L);
  register_lua_class<StdGuiVisualListRenderer>(L);
  register_lua_class<StdGuiTextEditRenderer>(L);
  register_lua_class<StdGuiSliderRenderer>(L);
  register_lua_class<StdGuiNodeListRenderer>(L);
  register_lua_class<GuiNode>(L);
  register_lua_class<GuiButton>(L);
  register_lua_class<GuiTextEdit>(L);
  register_lua_class<GuiVisualListExt>(L);
  register_lua_class<GuiVisualList>(L);
  register_lua_class<GuiVisualListEvent>(L);
  register_lua_class<GuiSlider>(L);
  register_lua_class<GuiNodeList>(L);
  register_lua_class<GuiPropEdit>(L);
  register_lua_class<GuiPropEditEvent>(L);
  register_lua_class<GuiVisual>(L);
  register_lua_class<StdGuiBoxVisual>(L);
  register_lua_class<StdGuiSimpleTextVisual>(L);
  register_lua_class<StdGuiFxTextVisual>(L);
  register_lua_class<StdGuiTextVisual>(L);
  register_lua_class<GuiHLSwitchVisual>(L);
  register_lua_class<StdGuiPictureVisual>(L);
  register_lua_class<GuiTextureTextVisual>(L);
  register_lua_class<GuiMorphingVisual>(L);
  register_lua_class<StdGuiGraphVisual>(L);
  register_lua_class<GuiTilerVisual>(L);
  register_lua_class<GuiFXRenderVisual>(L);
  register_lua_class<GuiCursor>(L);
  register_lua_class<StdGuiCursor>(L);
}

int lua_register_gui_functions(lua_State *L)
{
  // 1. Event ids.
  GlobalNameMap &events = event_class_name_map();
  for (const char *name : gui_lua_event_names)
  {
    // A name absent from the map sets its global to the negative lookup result. The id is released
    // right after, so the global keeps only the number.
    int id = events.getNameId(name);
    set_global_number(L, name, id);
    release_event_class_name(id);
  }
  // 2. Cursor modes, 3. handler results.
  set_global_number(L, "GUI_CURSOR_NORMAL", GUI_CURSOR_NORMAL);
  // This is the same value as GUI_CURSOR_HIDDEN, written as a literal.
  set_global_number(L, "GUI_CURSOR_HIDDEN", -1);
  set_global_number(L, "CONT_HANDLING", CONT_HANDLING);
  set_global_number(L, "STOP_HANDLING", STOP_HANDLING);
  set_global_number(L, "STOP_HANDLING_FOR_NODE", STOP_HANDLING_FOR_NODE);

  // 4. The library functions go into the existing `gui`: any other value raises Lua's indexing
  // error at the first store.
  lua_getglobal(L, "gui");
  // An absolute index stays valid while functions are pushed above it. settop then drops the
  // table.
  int gui = lua_gettop(L);
  for (const luaL_Reg &f : gui_functions)
  {
    lua_pushcfunction(L, f.func);
    lua_setfield(L, gui, f.name);
  }
  lua_settop(L, gui - 1);

  // 5. The bitmap-font functions, into a `gui` made when missing.
  lua_create_global_table("gui", L);
  lua_getglobal(L, "gui");
  lua_pushcfunction(L, lua_create_bitmap_font);
  lua_setfield(L, -2, "createBitmapFont");
  lua_pushcfunction(L, lua_get_bitmap_font);
  lua_setfield(L, -2, "getBitmapFont");
  lua_pop(L, 1);

  // 6. Classes, 7. the cursor.
  register_gui_lua_classes(L);
  if (GuiCursor *c = gui_active_cursor)
  {
    lua_getglobal(L, "gui");
    c->pushToLua(L);
    lua_setfield(L, -2, "cursor");
    lua_pop(L, 1);
  }

  // 8. Key codes, 9. property types, 10. pad buttons.
  for (const GuiKeyCodeName &k : gui_key_code_names)
    set_global_number(L, k.name, k.code);
  // The literal 8 is the number of prop_type_names.
  for (int i = 0; i < 8; i++)
    set_global_number(L, prop_type_names[i], i);
  for (const GuiKeyCodeName &k : pad_buttons)
    set_global_number(L, k.name, k.code);

  // 11. The screen less the safe area on each side, to scale.setDest.
  float w = 0, h = 0;
  StdGuiRender::get_render_screen_size(w, h);
  lua_getglobal(L, "scale");
  lua_getfield(L, -1, "setDest");
  // Example: a render width of 1920 with "hor" set to 40 passes 1840. lua_pop then removes the
  // scale table left under the call.
  lua_push_float(L, w - 2.f * safe_area_value("hor"));
  lua_push_float(L, h - 2.f * safe_area_value("vert"));
  lua_call(L, 2, 0);
  lua_pop(L, 1);
  return 0;
}

// The hook is stored under "__registerGUIFunctions" and runs lua_register_gui_functions with the
// state it is given.
void install_gui_lua_registrar() { lua_add_register_hook("__registerGUIFunctions", lua_register_gui_functions); }
