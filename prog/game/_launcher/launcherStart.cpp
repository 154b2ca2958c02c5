// Process set-up of the launcher's start-up.
#include "launcherStart.h"
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_thread.h>
#include <locale.h>

void prepare_launcher_process()
{
  add_base_path("");
  init_case_tables();
  setlocale(LC_ALL, "");
  setlocale(LC_NUMERIC, "C");
  SetProcessAffinityMask(GetCurrentProcess(), 1);
  enter_multithreaded_memory_use(); // never left: the workers run until shutdown
}
