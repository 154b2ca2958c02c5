#pragma once
#include <bindSquirrel/ost_sqFunction.h>
#include <generic/ost_tab.h>
#include <util/ost_string.h>

// The game's script keyboard shortcuts: an action id with the script functions called on key
// down, key up and for the key's state.
struct ScriptShortcut
{
  int shortcutId = -1; // one reference once set
  SquirrelFunction<> onKeyDown, onKeyUp, onKeyState;
  String name;
  bool lastState = false;
  String group;         // "" for none
  bool enabled = true;  // a grouped shortcut waits for its group to be switched on

  ScriptShortcut() = default;
  ScriptShortcut(const ScriptShortcut &) = delete;
  ScriptShortcut &operator=(const ScriptShortcut &) = delete;
  // Releases the functions and the id.
  ~ScriptShortcut();
  // Takes the id with a reference and releases the old one.
  void setShortcutId(int id);
};

// The process-wide records, owned here.
extern Tab<ScriptShortcut *> script_shortcuts;
ScriptShortcut *add_script_shortcut(const char *name, int shortcut_id);
void clear_script_shortcuts();
