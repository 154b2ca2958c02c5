// Script shortcut records of the game's script keyboard shortcuts.
#include <gui/ost_scriptShortcuts.h>
#include <util/ost_nameMap.h>

// Keeps a global list of heap-allocated script shortcut records: add_script_shortcut creates and
// appends one, and clear_script_shortcuts deletes them all. Each record holds a counted reference
// to its event id.
Tab<ScriptShortcut *> script_shortcuts(container_allocator);

ScriptShortcut::~ScriptShortcut()
{
  onKeyDown.release();
  onKeyUp.release();
  onKeyState.release();
  setShortcutId(-1);
}

void ScriptShortcut::setShortcutId(int id)
{
  GlobalNameMap &map = event_class_name_map();
  const char *n = map.getName(id);
  int old = shortcutId;
  // The new reference is taken before the old one is dropped, and an id that has no name becomes
  // -1.
  shortcutId = n ? map.getNameId(n) : -1;
  if (old != -1)
    map.delRef(old);
}

ScriptShortcut *add_script_shortcut(const char *name, int shortcut_id)
{
  ScriptShortcut *s = new ScriptShortcut;
  s->name = name ? name : "";
  s->setShortcutId(shortcut_id);
  script_shortcuts.push_back(s, 8);
  return s;
}

void clear_script_shortcuts()
{
  for (ScriptShortcut *s : script_shortcuts)
    delete s;
  script_shortcuts.clearAndShrink();
}
