// Squirrel text and files run from the console without ending the game on a script error.
#include "consoleScript.h"
#include <bindSquirrel/ost_squirrelVM.h>
#include <ioSys/ost_files.h>
#include <squirrel.h>
#include <string.h>
#include <string>

bool run_console_squirrel(const char *text, const char *source_name, String &err)
{
  HSQUIRRELVM vm = SquirrelVM::getVMPtr();
  if (!vm)
    return true;
  // The stack top is recorded so the restore at the end drops whatever this function pushed (the
  // compiled closure, the root table and any error value) on success and on each failure path.
  SQInteger top = sq_gettop(vm);
  // The last argument asks the compiler to raise errors through the machine's error handler; on
  // success the compiled closure is left on the stack.
  bool ok = SQ_SUCCEEDED(sq_compilebuffer(vm, text, SQInteger(strlen(text)), source_name, SQTrue));
  if (ok)
  {
    sq_pushroottable(vm);
    // The root table is pushed as the closure's single argument, its `this`; no return value is
    // kept and runtime errors are raised.
    ok = SQ_SUCCEEDED(sq_call(vm, 1, SQFalse, SQTrue));
  }
  if (!ok)
  {
    sq_getlasterror(vm);
    const SQChar *s = nullptr;
    // When the last error is not a string, or reads as null, the fixed text "script error" is
    // reported instead.
    err = SQ_SUCCEEDED(sq_getstring(vm, -1, &s)) && s ? s : "script error";
  }
  sq_settop(vm, top);
  return ok;
}

bool run_console_squirrel_file(const char *name, String &err)
{
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
  {
    err.printf(0, "can't open %s", name);
    return false;
  }
  std::string text;
  char buf[4096];
  // The file is read in 4096-byte chunks until file_read returns 0 or less, so a read error ends
  // the text early and the part already read still runs.
  for (int n; (n = file_read(fp, buf, sizeof(buf))) > 0;)
    text.append(buf, size_t(n));
  file_close(fp);
  return run_console_squirrel(text.c_str(), name, err);
}
