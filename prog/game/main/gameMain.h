#pragma once
// The game program's entry and start-up order.
#include <win32/ost_win32_types.h>

// Records the command line and the instance, installs the fatal message box, sets up the
// process (init_process_paths), debug symbols, the main critical section, case tables, the
// search paths of the current folder and the "addpath:" folders, noise tables, flush-to-zero
// and the quiet switch; then answers game_main. It returns only when game_main does (0).
int WinMain(HINSTANCE instance, HINSTANCE prev_instance, LPSTR command_line, int show_cmd);
// Whether the caller runs on the thread that entered WinMain (the main loop's).
bool on_game_main_thread();
// Brings the engine up in its fixed order, starts the game and runs the main loop for ever.
// Answers 0 when another copy runs or parental controls deny the game.
int game_main(int show_cmd);

// A report once the first level runs (null: none). The application services, init_game_services,
// are the game hooks' (gameHooks.h); the GUI start-up, start_game_gui, is the game GUI's
// (gameGui.h).
void start_game_gui();
extern void (*game_started_hook)();
