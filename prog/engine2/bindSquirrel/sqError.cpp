/*
 * Launcher builds throw SquirrelError with the short text; other builds record file and line, then
 * stop fatally with the long report.
 */
#include <bindSquirrel/ost_sqError.h>
#include <debug/ost_fatal.h>

void sq_binding_failure(const char *file, int line, const char *report, const char *text)
{
#if OSTREL_LAUNCHER
  (void)file, (void)line, (void)report;
  throw SquirrelError(text);
#else
  (void)text;
  set_fatal_location(file, line);
  fatal("%s", report);
#endif
}
