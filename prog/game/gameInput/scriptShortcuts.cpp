// Keyboard shortcuts for game scripts: the records of `keyboard_shortcuts`, their polling and
// the "HeroControl" switch.
#include "scriptShortcuts.h"
#include <gui/ost_scriptShortcuts.h>
#include <gui/ost_shortcuts.h>
#include <util/ost_nameMap.h>
#include <string.h>

// The group registered by load_script_shortcuts. It stays null when no record was made and after
// free_script_shortcuts, so free only removes a handler that was added.
static ShortcutGroup *script_group = nullptr;

// One reference to the id of that name, the name entered when missing.
static int take_shortcut_id(const char *name)
{
  GlobalNameMap &map = event_class_name_map();
  int id = map.getNameId(name);
  // getNameId gives a negative id for an unknown name, and only then is the name added.
  return id >= 0 ? id : map.addNameId(name);
}

static void add_record(const SquirrelRef &key, const SquirrelRef &member, Tab<int> &ids)
{
  // A key that is not a string, such as an array index, leaves the name as just "script/", so all
  // such members get that one name and id.
  String name("script/");
  if (key.getType() == OT_STRING)
    name += key.toString();
  int id = take_shortcut_id(name.str());
  ScriptShortcut *s = add_script_shortcut(name.str(), id);
  ids.push_back(id);
  s->onKeyDown = SquirrelFunction<>(member, "keydown");
  s->onKeyUp = SquirrelFunction<>(member, "keyup");
  s->onKeyState = SquirrelFunction<>(member, "keystate");
  SquirrelRef group = member.getValue("group");
  if (group.getType() == OT_STRING)
  {
    s->group = group.toString();
    // A record with a group starts switched off. Only enable_hero_control_shortcuts switches
    // records on, and only those whose group is "HeroControl".
    s->enabled = false;
  }
}

void load_script_shortcuts()
{
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  if (!v)
    return;
  SquirrelRef list = SquirrelVM::getRootTable().getValue("keyboard_shortcuts");
  SQObjectType t = list.getType();
  if (t != OT_TABLE && t != OT_ARRAY && t != OT_CLASS)
    return;
  Tab<int> ids;
  // The stack top is saved so that sq_settop afterwards drops the pushed list and the iterator,
  // however the loop ends.
  int top = sq_gettop(v);
  list.push();
  sq_pushnull(v);
  while (SQ_SUCCEEDED(sq_next(v, -2)))
  {
    SquirrelRef key, member;
    key.setFromStack(-2);
    member.setFromStack(-1);
    // Key and member are held as references before the pop, which leaves the list at -2 and the
    // iterator at -1 for the next sq_next.
    sq_pop(v, 2);
    add_record(key, member, ids);
  }
  sq_settop(v, top);
  // With no members, no group is registered and script_group stays null.
  if (!ids.size())
    return;
  script_group = register_shortcut_group("script", ids.data, ids.size());
  add_shortcut_handler(script_group);
  // After registration, each reference taken by take_shortcut_id is dropped again.
  for (int id : ids)
    event_class_name_map().delRef(id);
}

void poll_script_shortcuts()
{
  for (int i = 0; i < script_shortcuts.size(); i++)
  {
    ScriptShortcut *s = script_shortcuts[i];
    if (!s->enabled)
      continue;
    bool state = is_shortcut_pressed(s->shortcutId);
    // Only a change since the last poll calls the script, first keydown or keyup, then keystate
    // with the new state.
    if (state == s->lastState)
      continue;
    SquirrelFunction<> &edge = state ? s->onKeyDown : s->onKeyUp;
    if (edge.isBound())
      edge();
    if (s->onKeyState.isBound())
      s->onKeyState(state);
    s->lastState = state;
  }
}

void free_script_shortcuts()
{
  if (script_group)
  {
    remove_shortcut_handler(script_group);
    unregister_shortcut_group(script_group);
  }
  script_group = nullptr;
  clear_script_shortcuts();
}

void enable_hero_control_shortcuts(bool on)
{
  for (int i = 0; i < script_shortcuts.size(); i++)
  {
    ScriptShortcut *s = script_shortcuts[i];
    if (strcmp(s->group.str(), "HeroControl") != 0)
      continue;
    // The release calls come only for a record that was on, so switching off twice calls them
    // once.
    if (!on && s->enabled)
    {
      if (s->onKeyUp.isBound())
        s->onKeyUp();
      if (s->onKeyState.isBound())
        s->onKeyState(false);
      s->lastState = false;
    }
    s->enabled = on;
  }
}
