/*
 * Two clocks, the CPU time-stamp counter and the performance counter, with conversions to micro-
 * and milliseconds, plus a game-time hook that replaces get_time_msec once installed. init_timers
 * runs its body only once. It reads the counter frequency, times CPU ticks over about 0.3 s of
 * counter time to set the tick rates, then records the start points and seeds global_rnd_state.
 * Until it runs, the conversions use the initial constants.
 */
#include <perfMon/ost_perfTimer.h>
#include <math/ost_mathBase.h>
#include <win32/ost_win32_time.h>

static int64_t qpc_frequency = 1;
static int64_t ticks_per_usec = 20000;
static int64_t ticks_per_msec = 20000000;
static int64_t start_ticks = 0;
static int64_t start_count = 0;
static bool calibrated = false;

int64_t cpu_ticks() { return int64_t(__rdtsc()); }

int64_t cpu_ticks_usec_since(int64_t ticks) { return (cpu_ticks() - ticks) / ticks_per_usec; }

int get_time_msec() { return int((cpu_ticks() - start_ticks) / ticks_per_msec); }

static int (*game_clock)() = nullptr;
int game_time_msec() { return game_clock ? game_clock() : get_time_msec(); }
void set_game_time_msec_clock(int (*clock)()) { game_clock = clock; }

int64_t qpc_ticks()
{
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return count.QuadPart;
}

int64_t qpc_usec_since(int64_t count) { return (qpc_ticks() - count) * 1000000 / qpc_frequency; }

int qpc_msec_since_start() { return int((qpc_ticks() - start_count) * 1000 / qpc_frequency); }

void init_timers()
{
  if (calibrated)
    return;
  calibrated = true;

  LARGE_INTEGER freq;
  QueryPerformanceFrequency(&freq);
  if (freq.QuadPart > 0)
    qpc_frequency = freq.QuadPart;

  int64_t t0 = cpu_ticks(), c0 = qpc_ticks();
  int64_t c1 = c0;
  // Busy-waits for 3/10 s of counter ticks. With a frequency of 10,000,000 that is 3,000,000
  // counts or 300000 usec, and 900,000,000 CPU ticks over it give 3000 per usec. Both rates are
  // kept at 1 or more so later divisions never divide by zero.
  while (c1 - c0 < qpc_frequency * 3 / 10)
    c1 = qpc_ticks();
  int64_t t1 = cpu_ticks();

  int64_t usec = (c1 - c0) * 1000000 / qpc_frequency;
  if (usec > 0)
    ticks_per_usec = (t1 - t0) / usec;
  if (ticks_per_usec < 1)
    ticks_per_usec = 1;
  int64_t msec = (c1 - c0) * 1000 / qpc_frequency;
  if (msec > 0)
    ticks_per_msec = (t1 - t0) / msec;
  if (ticks_per_msec < 1)
    ticks_per_msec = 1;

  start_ticks = cpu_ticks();
  start_count = qpc_ticks();
  global_rnd_state = uint32_t(start_ticks);
}
