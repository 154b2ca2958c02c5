// The launcher's script host: machine start, calls by name, callback slots and shutdown.
#include "launcherScript.h"
#include "configValues.h"
#include "fileManager.h"
#include "launcherLog.h"
#include "scriptApi.h"
#include "updater.h"
#include <bindSquirrel/ost_sqBind.h>
#include <sdlwin/ost_winuser.h>
#include <sqstdaux.h>
#include <util/ost_string.h>
#include <atomic>

// Set by init_script and not freed here.
FileManager *script_file_manager = nullptr;
unsigned clientMessageId = 0;
SquirrelRef script_callbacks[CALLBACK_SLOT_COUNT];
std::thread updater_workers[WORKER_COUNT];


// A function-local static, so the mutex exists from first use whatever the order of static
// initialization.
std::recursive_mutex &launcher_script_lock()
{
  static std::recursive_mutex m;
  return m;
}

bool (*launcher_script_wait_hook)() = nullptr;

void lock_launcher_script(std::unique_lock<std::recursive_mutex> &lock)
{
  // The lock is recursive, so a thread that already holds it gets it at once from try_lock and
  // never calls the hook. The hook can serve other work between tries. Once it answers false, the
  // thread blocks in lock().
  while (!lock.try_lock())
    if (!launcher_script_wait_hook || !launcher_script_wait_hook())
    {
      lock.lock();
      return;
    }
}

void launcher_script_print(HSQUIRRELVM, const char *fmt, ...)
{
  String text;
  va_list args;
  va_start(args, fmt);
  text.vprintf(1024, fmt, args);
  va_end(args);
  launcher_log("%s", text.str());
}

static void log_script_error(const SquirrelError &e)
{
  launcher_log("Squirrel error %s", e.desc.c_str());
  // The call stack is printed only while a machine exists.
  if (HSQUIRRELVM v = SquirrelVM::getVMPtr())
    sqstd_printcallstack(v);
}

bool init_script(FileManager *fm)
{
  std::lock_guard<std::recursive_mutex> guard(launcher_script_lock());
  // Registered before the script is looked for, so the id is set even when init_script fails.
  clientMessageId = RegisterWindowMessageA("Tessary_client_crossprocess_msg__");
  LAUNCHER_ASSERT(fm);
  script_file_manager = fm;
  MemGeneralLoadCB *cb = fm->getFile("script.nut");
  // Without the script, false is returned before any machine is started.
  if (!cb)
    return false;
  SquirrelVM::init();
  String text((const char *)cb->data(), cb->size());
  try
  {
    sq_setprintfunc(SquirrelVM::getVMPtr(), launcher_script_print);
    register_launcher_script_api();
    register_sq_datablock();
    SquirrelRef closure = SquirrelVM::compileBuffer(text.str(), "console_buffer");
    if (closure.isNull())
      return false;
    SquirrelVM::runScript(closure);
  }
  catch (const SquirrelError &e)
  {
    log_script_error(e);
    return false;
  }
  return true;
}

bool invoke_script_function(const char *name, bool *result_out, bool warn_if_missing)
{
  if (!name || !*name)
    return false;
  // Deferred so that lock_launcher_script chooses between trying and blocking.
  std::unique_lock<std::recursive_mutex> guard(launcher_script_lock(), std::defer_lock);
  lock_launcher_script(guard);
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  // With no machine, as before init_script or after shutdown_script, the answer is false and
  // nothing is called.
  if (!v)
    return false;
  try
  {
    SquirrelRef fn = SquirrelVM::getRootTable().getValue(name);
    if (fn.isNull())
    {
      if (!warn_if_missing)
        return true;
      launcher_log("Squirrel function \"%s\" not found", name);
      return false;
    }
    // The stack top is restored on every path, so repeated calls leave the stack as they found it.
    int top = sq_gettop(v);
    fn.push();
    sq_pushroottable(v);
    if (SQ_FAILED(sq_call(v, 1, result_out ? SQTrue : SQFalse, SQTrue)))
    {
      sq_settop(v, top);
      throw SquirrelError("SquirrelFunction<> call failed");
    }
    // Only a bool true gives true. A script returning the integer 1 gives false.
    if (result_out)
    {
      SQBool b = SQFalse;
      *result_out = sq_gettype(v, -1) == OT_BOOL && SQ_SUCCEEDED(sq_getbool(v, -1, &b)) && b;
    }
    sq_settop(v, top);
  }
  catch (const SquirrelError &e)
  {
    log_script_error(e);
    return false;
  }
  return true;
}

void shutdown_script()
{
  // Workers are stopped and joined before the lock is taken. A worker waiting for the lock would
  // never end if this thread held it while joining.
  cancel_downloads();
  wait_for_updater_workers();
  remove_updater_temp_folder();
  std::lock_guard<std::recursive_mutex> guard(launcher_script_lock());
  // References are released while the machine still exists, before it is shut down.
  release_updater_callbacks();
  for (SquirrelRef &slot : script_callbacks)
    slot.reset();
  SquirrelVM::shutdown();
  clear_callback_caches();
}
