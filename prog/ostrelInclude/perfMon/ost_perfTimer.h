#pragma once
#include <stdint.h>

// Two clocks: the processor's time-stamp counter and the performance counter, calibrated
// against each other once by init_timers. All differences and divisions are 64-bit integers.

int64_t cpu_ticks();
// Microseconds since a cpu_ticks() value: (now - ticks) / ticks per microsecond.
int64_t cpu_ticks_usec_since(int64_t ticks);
// Milliseconds since calibration by the time-stamp counter.
int get_time_msec();
// The game's clock in milliseconds, for what game logic and drawing animate by: get_time_msec
// unless a clock is installed (a replay's fixed step installs its own, so that runs repeat).
int game_time_msec();
// Null restores get_time_msec.
void set_game_time_msec_clock(int (*clock)());

int64_t qpc_ticks();
// Microseconds since a qpc_ticks() value: (now - count) * 1000000 / frequency.
int64_t qpc_usec_since(int64_t count);
// Milliseconds since calibration by the performance counter.
int qpc_msec_since_start();

// Calibrates over 0.3 s of the performance counter and seeds the global random generator;
// later calls do nothing. Before it, a microsecond is 20000 ticks and a millisecond 20000000.
void init_timers();
