#pragma once
// Level scripts' own hotkeys: each member of the root-table entry `keyboard_shortcuts` becomes the
// shortcut "script/" + its key (bound to keys by the hotkey files) with the script functions
// `keydown`, `keyup` and `keystate` called when it changes, and an optional `group`. The shortcuts
// of the group "HeroControl" work only while the player controls the hero; other groups never
// fire. The records live from the level start to the level end. Main thread (act) and the level
// loading thread.

// Reads `keyboard_shortcuts` (a table, array or class; anything else, or none, makes no
// shortcuts) into the records and registers their shortcut group "script".
void load_script_shortcuts();
// Once per act: each enabled record whose shortcut state changed calls keydown or keyup, then
// keystate with the new state.
void poll_script_shortcuts();
// Removes and unregisters the group "script" and destroys the records.
void free_script_shortcuts();
// Switches the "HeroControl" records on or off; switching off a record that was on calls its
// keyup and keystate(false), whether or not its key was down.
void enable_hero_control_shortcuts(bool on);
