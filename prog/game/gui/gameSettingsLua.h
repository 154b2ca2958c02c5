#pragma once
// The flat settings view that the option menus and the settings profiles read and write, the step
// that applies changed settings to the running game, the display gamma and the hotkey files.
// The flat view stands beside the nested settings of "settings.blk" (get_settings_block): reading
// takes each key from its block with the read default, writing stores each key back with the write
// default, creating the block when missing. Main thread, except the profile functions, which run
// on the thread of the calling script.
class DataBlock;

enum GameSettingsView
{
  SETTINGS_VIEW_FULL,    // the game menus: with useHdr and texquality; writing sets graphicsQuality
  SETTINGS_VIEW_PROFILE, // settings profiles: without those three
};

// Fills flat with the view's keys (flat is not cleared first).
void read_game_settings_view(DataBlock &flat, GameSettingsView view);
// Stores the view's keys of flat into the settings.
void write_game_settings_view(const DataBlock &flat, GameSettingsView view);

// Applies the settings to the running game: part 0 everything, 1 the depth shadows and the display
// gamma, 2 the volumes; any other part nothing.
void apply_game_settings(int part);

// The display gamma: the device's gamma ramp; in windowed mode, where the ramp does not act, also
// the global shader variable "gamma" (fatal "Shader variable '%s' not found." without it). Inside
// the driver lock when a device exists.
void set_display_gamma(float gamma);

// "config/hotkey.blk" (searched as every game file: the save folder first), "config/hotkey.default.blk".
constexpr const char *USER_HOTKEY_FILE = "config/hotkey.blk";
constexpr const char *DEFAULT_HOTKEY_FILE = "config/hotkey.default.blk";
// Replace every shortcut assignment: reset_hotkeys from the player's file over the shipped bindings
// (load_player_hotkeys), default_hotkeys from the shipped file; a file that does not load changes
// nothing (a player's copy that does not load is kept aside, load_player_blk).
void reset_hotkeys();
void default_hotkeys();
// Writes every shortcut group to USER_HOTKEY_FILE in the player's data folder (the first search
// path, so that reset_hotkeys reads it back); written aside and renamed over the old file. False
// (reported) when it cannot be written.
bool save_hotkeys();

// The confirmation of a new video mode: starts the GUI script, runs main-loop passes until the
// script's confirm_video_mode (or the watchdog's launcher start), then closes the script. The video
// test does not run it: the GUI renderer cannot draw while the watchdog is the scene.
void run_video_confirm_gui(const char *gui_file);

// Makes set_display_gamma the game hooks' display gamma (level start, window activation).
void install_game_settings_hooks();
