/*
 * Wraps the Win32 critical section calls; every call but destroy treats a null pointer as fatal
 * without shutdown, while destroy ignores null and zeroes the section after deleting it.
 */
#include <osApiWrappers/ost_critSec.h>
#include <debug/ost_fatal.h>
#include <string.h>

static void check_not_null(CriticalSection *cs)
{
  if (!cs)
    OST_FATAL_NO_SHUTDOWN("critical section is NULL!");
}

void create_critical_section(CriticalSection *cs)
{
  check_not_null(cs);
  InitializeCriticalSection(cs);
}

void destroy_critical_section(CriticalSection *cs)
{
  if (!cs)
    return;
  DeleteCriticalSection(cs);
  memset((void *)cs, 0, sizeof(*cs));
}

void enter_critical_section(CriticalSection *cs)
{
  check_not_null(cs);
  EnterCriticalSection(cs);
}

void leave_critical_section(CriticalSection *cs)
{
  check_not_null(cs);
  LeaveCriticalSection(cs);
}

bool try_enter_critical_section(CriticalSection *cs)
{
  check_not_null(cs);
  return TryEnterCriticalSection(cs) != FALSE;
}
