#pragma once
#include <win32/ost_win32_types.h>

// The start-up steps that set up the process itself, kept out of the program's entry so that
// the tests run exactly what the launcher runs.

// Registers the empty base path, fills the case tables, sets the locale (numbers with a decimal
// point), pins the process to the first processor of the set it was given and enters the heap's multithreaded use: the
// updater jobs and the sound player allocate on their own threads beside the UI thread.
void prepare_launcher_process();
// The lowest processor of the process's affinity mask, as a mask of that one bit.
DWORD_PTR first_allowed_processor();

// Removes the staging folders (".staging-<name>") that a killed install left in the add-on and
// mod folders. Runs once the script has named those folders and no other launcher runs.
void remove_stale_staging();
