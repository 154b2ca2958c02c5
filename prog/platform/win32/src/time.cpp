/*
 * Serves Win32 clocks: CLOCK_MONOTONIC counted in 100 ns units for the performance counter and in
 * milliseconds for tick counts, and CLOCK_REALTIME for calendar time.
 */
#include <win32/ost_win32.h>

#include <time.h>

static const LONGLONG PERFORMANCE_FREQUENCY = 10000000;

static timespec monotonic_now()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts;
}

BOOL QueryPerformanceCounter(LARGE_INTEGER *count)
{
  if (!count)
    return FALSE;
  timespec ts = monotonic_now();
  // Nanoseconds divided by 100, e.g. 2 s and 350 ns give 20000003.
  count->QuadPart = (LONGLONG)ts.tv_sec * PERFORMANCE_FREQUENCY + ts.tv_nsec / (1000000000 / PERFORMANCE_FREQUENCY);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency)
{
  if (!frequency)
    return FALSE;
  frequency->QuadPart = PERFORMANCE_FREQUENCY;
  return TRUE;
}

ULONGLONG GetTickCount64()
{
  timespec ts = monotonic_now();
  return (ULONGLONG)ts.tv_sec * 1000u + (ULONGLONG)ts.tv_nsec / 1000000u;
}

// Truncated to 32 bits, so it wraps about every 49.7 days.
DWORD GetTickCount() { return (DWORD)GetTickCount64(); }

static void fill_system_time(LPSYSTEMTIME out, bool local)
{
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t;
  if (local)
    localtime_r(&ts.tv_sec, &t);
  else
    gmtime_r(&ts.tv_sec, &t);
  out->wYear = (WORD)(t.tm_year + 1900);
  out->wMonth = (WORD)(t.tm_mon + 1);
  out->wDayOfWeek = (WORD)t.tm_wday;
  out->wDay = (WORD)t.tm_mday;
  out->wHour = (WORD)t.tm_hour;
  out->wMinute = (WORD)t.tm_min;
  // A leap second (60) is clamped to 59.
  out->wSecond = (WORD)(t.tm_sec > 59 ? 59 : t.tm_sec);
  out->wMilliseconds = (WORD)(ts.tv_nsec / 1000000);
}

void GetLocalTime(LPSYSTEMTIME time) { fill_system_time(time, true); }
void GetSystemTime(LPSYSTEMTIME time) { fill_system_time(time, false); }
