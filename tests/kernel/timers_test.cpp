/*
 * Checks the kernel clocks and random generator: cpu_ticks before and after init_timers, the qpc_*
 * counter readings, the global_rnd sequence and alertable sleep. Order matters: the first test
 * must run before anything calibrates, and init_timers calibrates only once per process.
 */
#include <perfMon/ost_perfTimer.h>
#include <math/ost_mathBase.h>
#include <osApiWrappers/ost_threads.h>
#include <win32/ost_win32_thread.h>
#include <gtest/gtest.h>

// Runs first: nothing in this program calibrates before it.
TEST(Timers, BeforeCalibrationTicksUseDefaultRates)
{
  int64_t now = cpu_ticks();
  // Before calibration the default is 20000 ticks per microsecond, so stepping back 20,000,000
  // ticks reads as 1000 microseconds plus the few that pass.
  int64_t usec = cpu_ticks_usec_since(now - int64_t(20000) * 1000);
  EXPECT_GE(usec, 1000);
  EXPECT_LE(usec, 1005);

  // get_time_msec follows the same default, 20,000,000 ticks per millisecond, within one.
  int64_t msec_by_default = cpu_ticks() / 20000000;
  int msec = get_time_msec();
  EXPECT_GE(msec, msec_by_default - 1);
  EXPECT_LE(msec, msec_by_default + 1);
}

TEST(Timers, CalibrationRunsOnceAndSeedsTheGenerator)
{
  // Zeroing the state first shows that calibration seeds it.
  global_rnd_state = 0;
  init_timers();
  uint32_t seed = global_rnd_state;
  EXPECT_NE(seed, 0u);
  int msec = get_time_msec();
  EXPECT_GE(msec, 0);
  // Calibration sets the start time, so the milliseconds read right after are small.
  EXPECT_LT(msec, 1000);

  int64_t before = qpc_ticks();
  init_timers();
  EXPECT_LT(qpc_usec_since(before), 200000) << "a second calibration must not spin again";
  EXPECT_EQ(global_rnd_state, seed);
  EXPECT_GE(get_time_msec(), msec) << "the start is not moved";
}

TEST(Timers, BothClocksMeasureTheSameInterval)
{
  init_timers();
  int64_t t = cpu_ticks(), c = qpc_ticks();
  int start_msec = qpc_msec_since_start();
  sleep_msec(30);
  int64_t by_ticks = cpu_ticks_usec_since(t), by_counter = qpc_usec_since(c);
  EXPECT_GE(by_counter, 30000);
  EXPECT_LT(by_counter, 2000000);
  // The two clocks may differ by 10 percent of the interval plus 2 ms.
  EXPECT_NEAR(double(by_ticks), double(by_counter), 0.1 * double(by_counter) + 2000);
  EXPECT_GE(qpc_msec_since_start() - start_msec, 29);
}

TEST(Random, GeneratorStepsLikeTheEngine)
{
  global_rnd_state = 0;
  // Fixed values pin the sequence from state 0, so any change to the step shows here.
  EXPECT_EQ(global_rnd(), 0);
  EXPECT_EQ(global_rnd_state, 12345u);
  EXPECT_EQ(global_rnd(), 21468);
  EXPECT_EQ(global_rnd_state, 3554416254u);
  EXPECT_EQ(global_rnd(), 9988);
}

static void CALLBACK mark_apc(ULONG_PTR data) { *(bool *)data = true; }

TEST(Sleep, SleepIsAlertableAndZeroDoesNothing)
{
  bool ran = false;
  // The APC runs only in an alertable wait; sleeps of 0 and below return without one, so ran stays
  // false until the 1 ms sleep.
  QueueUserAPC(mark_apc, GetCurrentThread(), ULONG_PTR(&ran));
  sleep_msec(0);
  sleep_msec(-5);
  EXPECT_FALSE(ran);
  sleep_msec(1);
  EXPECT_TRUE(ran);
}
