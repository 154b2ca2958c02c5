#pragma once
// SIGTERM and SIGINT end the game within a few seconds whatever it does. The window stand-in
// turns the signal into a close of every window, which the main loop takes as a window close; a
// watchdog thread then gives the main thread TERM_WATCHDOG_SECONDS of the time it could run (its
// waits for a processor on a busy machine not counted), at most TERM_WATCHDOG_WALL_SECONDS on the
// monotonic clock, to begin the shutdown, and the shutdown, once begun, TERM_SHUTDOWN_SECONDS of
// its own on the monotonic clock. A main thread that misses its limit ends the process with exit
// status 1 and a line naming the script and its line where one runs, or where one called the
// native that does not come back.

enum
{
  TERM_WATCHDOG_SECONDS = 3,
  TERM_WATCHDOG_WALL_SECONDS = 10, // a stuck game's end stays bounded however busy the machine
  TERM_SHUTDOWN_SECONDS = 20,
  TERM_WHERE_ANSWER_MS = 750, // a running VM's time to say where it runs
};

// Installed on the main thread once the window stand-in has set up its own signal handling (its
// handler is kept and still called first).
void install_term_watchdog();
// The main thread begins the shutdown: from now on the shutdown's own limit applies.
void term_shutdown_begun();
// The exit is on its way: a signal from now on no longer arms the watchdog, and an armed one stands down.
void disarm_term_watchdog();
