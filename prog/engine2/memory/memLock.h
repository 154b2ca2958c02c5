#pragma once
#include <win32/ost_win32_thread.h>

// Recursive lock of the memory module (the statistics lock, the run-time library space lock).
// Its owners keep it for the life of the process: threads may still allocate during exit.
class MemLock
{
public:
  MemLock() { InitializeCriticalSection(&cs); }
  MemLock(const MemLock &) = delete;
  MemLock &operator=(const MemLock &) = delete;

  void enter() { EnterCriticalSection(&cs); }
  void leave() { LeaveCriticalSection(&cs); }

private:
  CRITICAL_SECTION cs;
};
