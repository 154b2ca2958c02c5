#pragma once
// SIGTERM and SIGINT end the game within a few seconds whatever it does. The window stand-in
// turns the signal into a close of every window, which the main loop takes as a window close; a
// watchdog thread then waits TERM_WATCHDOG_SECONDS for the exit to be on its way (the game's
// shutdown done), and otherwise ends the process with exit status 1 and a line naming the script
// and its line where one runs.

enum
{
  TERM_WATCHDOG_SECONDS = 3,
};

// Installed once the window stand-in has set up its own signal handling (its handler is kept
// and still called first).
void install_term_watchdog();
// The exit is on its way: a signal from now on no longer arms the watchdog, and an armed one stands down.
void disarm_term_watchdog();
