#pragma once
#include <win32/ost_win32_types.h>

// Clocks. The performance counter is CLOCK_MONOTONIC in 100 ns units: its frequency
// is fixed at 10 MHz. GetTickCount is milliseconds of CLOCK_MONOTONIC (wraps at 2^32).

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h> // __rdtsc
#else
#include <time.h>
inline unsigned long long __rdtsc()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (unsigned long long)ts.tv_sec * 1000000000ull + (unsigned long long)ts.tv_nsec;
}
#endif

typedef struct _SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek; // 0 = Sunday
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
} SYSTEMTIME, *LPSYSTEMTIME, *PSYSTEMTIME;

BOOL QueryPerformanceCounter(LARGE_INTEGER *count);
BOOL QueryPerformanceFrequency(LARGE_INTEGER *frequency);
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
