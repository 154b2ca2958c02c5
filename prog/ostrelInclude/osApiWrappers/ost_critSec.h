#pragma once
#include <win32/ost_win32_thread.h>

// Storage of one system critical section: its owner creates it (create_critical_section or
// InitializeCriticalSection) and uses it only through the wrappers, which stop the program
// fatally with "critical section is NULL!" when handed null.
typedef CRITICAL_SECTION CriticalSection;

void create_critical_section(CriticalSection *cs);
// Null is ignored; otherwise deletes the system object and zeroes the storage.
void destroy_critical_section(CriticalSection *cs);
void enter_critical_section(CriticalSection *cs);
void leave_critical_section(CriticalSection *cs);
// True when the section was entered at once.
bool try_enter_critical_section(CriticalSection *cs);

// Holds a critical section for a scope; leaves it at the end, if it holds one.
class WinAutoLock
{
public:
  explicit WinAutoLock(CriticalSection *cs) : held(cs) { enter_critical_section(cs); }
  ~WinAutoLock() { unlock(); }
  WinAutoLock(const WinAutoLock &) = delete;
  WinAutoLock &operator=(const WinAutoLock &) = delete;

  void unlock()
  {
    if (held)
      leave_critical_section(held);
    held = nullptr;
  }

private:
  CriticalSection *held;
};
