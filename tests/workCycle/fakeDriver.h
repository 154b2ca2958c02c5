/*
 * Replaces the work cycle's clock and driver hooks with recording fakes for the main-loop tests.
 * Every time reading comes from usec at a frequency of one million, so one tick is one
 * microsecond. A test advances time only by setting usec before a pass, and sleep counts calls
 * without moving it. install() resets all counters and loop globals to an active, windowed,
 * fixed-step state at 100 acts a second with no scene or hooks; uninstall() undoes the clock,
 * hooks and scene.
 */
#pragma once
#include <workCycle/ost_workCycle.h>
#include <workCycle/ost_driverHooks.h>

// An injected microsecond clock and a recording driver for the main loop.
namespace fake
{
inline int64_t usec = 0;
inline int sleeps = 0, zero_sleeps = 0;
inline int presents = 0, begins = 0, clears = 0, last_clear_flags = 0;
inline bool present_ok = true, device_ok = true;

inline int64_t counter() { return usec; }
inline int64_t frequency() { return 1000000; }
inline int64_t cpu_ticks() { return usec; }
inline int64_t cpu_usec_since(int64_t t) { return usec - t; }
inline void sleep(int ms, bool)
{
  sleeps++;
  if (ms == 0)
    zero_sleeps++;
}

inline void install()
{
  // Static so that the pointer handed to the work cycle outlives install().
  static const WorkCycleTimeSource src = {counter, frequency, cpu_ticks, cpu_usec_since, sleep};
  set_work_cycle_time_source(&src);
  usec = 0;
  sleeps = zero_sleeps = presents = begins = clears = last_clear_flags = 0;
  present_ok = device_ok = true;
  driver_hooks = default_driver_hooks;
  driver_hooks.resetDevice = [] { return device_ok; };
  driver_hooks.presentFrame = [](bool) {
    presents++;
    return present_ok;
  };
  driver_hooks.beginScene = [] {
    begins++;
    return true;
  };
  driver_hooks.clearView = [](int flags, Z3DCOLOR, float, int) {
    clears++;
    last_clear_flags = flags;
    return true;
  };
  act_period_usec = 10000;
  act_rate = 100;
  act_dt = 0.01f;
  time_speed = 1.0f;
  frame_period_usec = 0;
  sleep_when_early = false;
  pause_when_inactive = false;
  app_active = true;
  windowed = true;
  frame_presented = true;
  current_scene = nullptr;
  work_cycle_hooks = nullptr;
  reset_work_time();
}

inline void uninstall()
{
  set_work_cycle_time_source(nullptr);
  driver_hooks = default_driver_hooks;
  current_scene = nullptr;
  work_cycle_hooks = nullptr;
}
} // namespace fake
