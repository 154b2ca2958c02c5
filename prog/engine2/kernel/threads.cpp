/*
 * Sleeps the calling thread for ms milliseconds in an alertable wait; a zero or negative count
 * returns at once.
 */
#include <osApiWrappers/ost_threads.h>
#include <win32/ost_win32_thread.h>

void sleep_msec(int ms)
{
  if (ms > 0)
    SleepEx(DWORD(ms), TRUE);
}
