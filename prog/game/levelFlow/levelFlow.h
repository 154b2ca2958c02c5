#pragma once
// Which level runs and the level-wide state its script sets: the scene path and script name, the
// restart request, the level script's path and root functions, the scene multiply colour and the
// single-colour background. Main thread, except register_level_root_functions and
// run_level_script, which run on the loading thread while the main thread leaves the script
// machine alone.
#include <math/ost_colorF.h>
#include <util/ost_string.h>
#include <stdint.h>

class DataBlock;

// Path of the level dump to load or loaded, and the optional script name; both lower-cased.
extern String current_scene_path, level_script_name;

// The scene path that `scene` of the block game_start chooses: none gives "levels/mainmenu.bin";
// a name that is a file is taken as it is; otherwise "levels/<name>.bin" when that exists; else
// fatal "Invalid scene name '%s'". Lower-cased.
// A name given on the command line ("-scene:NAME") takes the place of the settings' one.
void choose_start_scene(const DataBlock *settings, String &out_path);
extern String start_scene_switch;

// start_game's first step: the window title from the localised text "window_title" (empty when
// the entry is missing).
void set_game_window_title();

// Requests a level load (null or empty path: the current one; null script: none) for the main
// loop's next pass; prints "\nrestarting to load scene: %s" unless a request is pending.
void restart_with_scene(const char *scene_path, const char *script_name);
// The same level again with its script name.
void restart_game();
// Set by the game: what a restart request also resets (the dynamic-light table).
extern void (*level_restart_clear_lights)();
// The start-up module group of the level restarter.
constexpr uint32_t LEVEL_RESTART_GROUP = 0x1000;

// The level's script name: level_script_name, else the file name of current_scene_path without
// folders and extension.
String get_scene_name();
// The level's script: "scripts/levels/<name>.nut", or for an absolute scene path (one with ":"
// or a leading "/") the path's own folder; name is the script name, else the dump's base name.
void get_level_script_path(const char *scene_path, String &out);
// The name the level script sees as current_level_name.
String get_level_script_base_name();

// Scene multiply colour (reset to white on every level load).
extern Color4 scene_mul_color;
// Single-colour background: draw no background, clear to the colour; colour packed as Z3DCOLOR.
extern bool single_color_background, single_color_background_clear;
extern uint32_t single_color_background_color;
uint32_t pack_background_color(const Color4 &c);
Color4 unpack_background_color(uint32_t c);

// Script-bound: capture the frame's scene image; draw the opaque scene with a depth pre-pass.
extern bool should_capture_scene, use_scene_z_pass;
// Seconds to wait once the game is over (set by the level script), and the game-over flag.
extern float game_over_wait_time;
extern bool game_over;

// What a level load resets before the dump is read: the multiply colour to white and the depth
// pre-pass on.
void level_flow_reset_for_load();
// The level script's root functions and the bound variables, in the root table of the open
// script machine.
void register_level_root_functions();
