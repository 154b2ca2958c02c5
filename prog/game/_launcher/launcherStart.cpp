// Process set-up of the launcher's start-up and the clean-up of what a killed run left behind.
#include "launcherStart.h"
#include "configValues.h"
#include "launcherUtils.h"
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_thread.h>
#include <dirent.h>
#include <locale.h>
#include <string.h>
#include <string>
#include <vector>

DWORD_PTR first_allowed_processor()
{
  DWORD_PTR process_mask = 0, system_mask = 0;
  // A failed query or an empty mask falls back to mask 1 (processor 0), so the affinity call below
  // is never given a zero mask.
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) || !process_mask)
    return 1;
  // Adding one to the complement isolates the lowest set bit: for mask 0b1100, ~mask + 1 ends in
  // ...0100, and the AND gives 0b0100, processor 2 alone.
  return process_mask & (~process_mask + 1);
}

void prepare_launcher_process()
{
  add_base_path("");
  init_case_tables();
  setlocale(LC_ALL, "");
  // Only the numeric category goes back to "C", so numbers are parsed and printed with a '.'
  // decimal point while the other categories keep the user's locale.
  setlocale(LC_NUMERIC, "C");
  SetProcessAffinityMask(GetCurrentProcess(), first_allowed_processor());
  enter_multithreaded_memory_use(); // never left: the workers run until shutdown
}

void remove_stale_staging()
{
  for (const char *(*folder)() : {get_addon_folder, get_mod_folder})
  {
    std::string local = folder();
    // A folder the script left unnamed is skipped.
    if (local.empty())
      continue;
    std::vector<std::string> stale;
    if (DIR *d = opendir(local.c_str()))
    {
      while (dirent *e = readdir(d))
        if (!strncmp(e->d_name, ".staging-", 9))
          stale.push_back(e->d_name);
      closedir(d);
    }
    for (const std::string &name : stale)
      delete_folder_tree(make_path(local.c_str(), name.c_str()).str());
  }
}
