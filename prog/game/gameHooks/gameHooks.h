#pragma once
// The game's hooks at fixed points of the level and the frame: level start and end, the act,
// the window messages and the script error report. The level hooks run on the loading thread;
// the rest on the main thread.
#include <util/ost_wndProc.h>
#include <util/ost_string.h>
#include <squirrel.h>
#include <stdint.h>

// Calls into the game's music, input, gamma and key-binding services; a null member does nothing.
struct GameHookServices
{
  void (*muteMasterSound)(bool restore);
  void (*setMusicFocus)(float factor);
  void (*updateMusic)(float dt);
  void (*setDisplayGamma)(float gamma);
  void (*flushGameInput)();
  void (*actKeyBindings)();
};
extern GameHookServices game_hook_services;
// Whether the hero is a walker that its team side reports dead; tests put their own.
extern bool (*game_hero_dead_probe)();

// The window became inactive or minimised, or a close was requested.
extern bool game_window_inactive;
// The window received a close request (the GUI reads and clears it).
extern bool game_close_requested;
// Game time: whole milliseconds and the fraction kept for the next act.
extern int game_time_ms;
extern float game_time_frac;
// The text of the last script error report.
extern String script_error_text;

// Per level, on the loading thread: the window handler's registration (and removal) is posted to
// the main thread, in order; the error handler is installed; the inactive flag is cleared.
void on_level_start();
void on_level_end();
// Per act: music and key bindings; while the scene is frozen or paused only the script's
// script_update_cutscene; otherwise the dead-hero colour curve, the script, the scene's act with
// dt * time_speed, the game time and the game-over flag.
void game_act_hook();

// Activation, minimising and close requests; the screen saver's command is swallowed.
class GameWindowHandler final : public WndProcHandler
{
public:
  int handleMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT *result) override;
};
extern GameWindowHandler game_window_handler;

// The script machine's error handler: "\nAN ERROR HAS OCCURED [%s]\n" and the call stack, also
// collected into script_error_text; the call fails and play goes on.
SQInteger script_error_handler(HSQUIRRELVM v);
// Installs script_error_handler in the open machine.
void install_script_error_handler();
