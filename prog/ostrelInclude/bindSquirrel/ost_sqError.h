#pragma once
#include <squirrel.h>

// Failures of the Squirrel binding layer. The game ends through the fatal routine with the
// literal text of the failed expression, reported from a fixed source place; the launcher's
// build throws SquirrelError with the readable text instead.

#if OSTREL_LAUNCHER
#include <debug/ost_fatal.h>
#include <string>

class SquirrelError
{
public:
  std::string desc;
  explicit SquirrelError(const char *text) : desc(text ? text : "") {}
};
#endif

// report: the game's fatal message; text: the launcher's exception text.
[[noreturn]] void sq_binding_failure(const char *file, int line, const char *report, const char *text);

// Natives run inside the machine: in the launcher a thrown failure becomes a script error of
// the running call instead of unwinding through the machine.
#if OSTREL_LAUNCHER
template <SQFUNCTION F>
SQInteger sq_guarded(HSQUIRRELVM v)
{
  try
  {
    return F(v);
  }
  catch (const SquirrelError &e)
  {
    return sq_throwerror(v, e.desc.c_str());
  }
  catch (const OstrelException &e)
  {
    return sq_throwerror(v, e.report.c_str());
  }
}
#define SQ_NATIVE(f) (&sq_guarded<f>)
#else
#define SQ_NATIVE(f) (&f)
#endif
