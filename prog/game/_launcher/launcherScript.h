#pragma once
#include <bindSquirrel/ost_squirrelVM.h>
#include <stdarg.h>
#include <mutex>
#include <thread>

class FileManager;

// The launcher's script host: one machine running "script.nut" of the data pack. Every call
// into the machine, from the main thread or an updater worker, runs under
// launcher_script_lock(), so worker callbacks never overlap main-thread script code.

// Starts the machine, registers the launcher interface and the DataBlock class, and runs
// "script.nut". False without the script (no machine started) or on a script error.
bool init_script(FileManager *fm);
// Calls the root function name with the root table as this. A missing function answers false
// with the warning "Squirrel function \"%s\" not found", else true. result_out, when given,
// receives a bool result (false for any other type). False on a script error.
bool invoke_script_function(const char *name, bool *result_out, bool warn_if_missing);
// Cancels the updater's workers and joins them, releases the callback slots, closes the machine.
void shutdown_script();
// The machine's print function: one launcher_log line per call.
void launcher_script_print(HSQUIRRELVM v, const char *fmt, ...);

std::recursive_mutex &launcher_script_lock();
// Takes the lock for invoke_script_function. While the hook is set and answers true the lock is
// tried again after each call of it; otherwise the caller blocks.
void lock_launcher_script(std::unique_lock<std::recursive_mutex> &lock);
extern bool (*launcher_script_wait_hook)();

// The file manager given to init_script (not owned).
extern FileManager *script_file_manager;
// The id of the window message "Tessary_client_crossprocess_msg__".
extern unsigned clientMessageId;

// Callback slots the script fills with registerCallbacks (0-6), registerFtpCallbacks (7-9),
// registerFtpCallbacks2 (10-16) and registerContentCallbacks (17-20). Slot 0 is never called.
enum
{
  CALLBACK_SLOT_COUNT = 21
};
extern SquirrelRef script_callbacks[CALLBACK_SLOT_COUNT];

// The updater's worker threads, in the order shutdown joins them (see updater.h); the download
// cancel flag they poll is the FTP client's (ftpClient.h).
enum UpdaterWorker
{
  WORKER_UPDATE_CHECK,
  WORKER_UPDATE_DOWNLOAD,
  WORKER_ADDON_LIST,
  WORKER_ADDON_DOWNLOAD,
  WORKER_COUNT
};
extern std::thread updater_workers[WORKER_COUNT];
