#pragma once
#include "ftpClient.h"
#include <bindSquirrel/ost_squirrelVM.h>
#include <util/ost_string.h>
#include <functional>
#include <string>

// The updater's jobs: the update check and download, the add-on list and download. At most one
// job runs at a time, each on its own worker thread, whose handle is recorded before the thread
// runs and cleared by the thread as its last step. Workers never touch the script machine or
// the page themselves: their callback calls, getter reads and page changes run on the UI thread
// (run_on_ui_thread), in the order the job makes them. Nothing from the server is installed or
// run unless the signed SHA256SUMS of its folder names it with its hash.

// Script functions.
void checkUpdates(SquirrelRef found, SquirrelRef not_found, SquirrelRef progress);
const char *getUpdatesInfo();
void runUpdate(SquirrelRef progress, SquirrelRef done);
void checkAddons(const char *unused, SquirrelRef progress, SquirrelRef done);
void runAddonDownload(SquirrelRef progress, SquirrelRef done);
void stopAddonDownload();
void deleteAddon();
void createPath(const char *path);

// Records the job (one of UpdaterWorker) and starts its thread, which clears the record as its
// last step. The caller has seen no_worker_running; only the UI thread starts jobs.
void start_updater_worker(int slot, std::function<void()> body);
// A job's last step, on the UI thread: enables the add-on controls, clears the job's record and
// calls the done holder (when given), which may start the next job. With `installed` given, a
// done function that takes an argument gets whether the job installed what it fetched.
void finish_updater_job(const SquirrelRef *done, const bool *installed = nullptr);
// The progress holder shared by all jobs.
void set_progress_callback(const SquirrelRef &progress);
// True when no updater worker is recorded.
bool no_worker_running();
// Waits until no worker is recorded, draining the GUI queue meanwhile when on the UI thread,
// then joins the finished threads.
void wait_for_updater_workers();
// Drops the stored callbacks and the update a check found (the machine is about to close). UI
// thread.
void release_updater_callbacks();
void release_addon_callbacks();

// The progress throttle: a percentage that moved by at least 10 from the last one reported
// reaches the progress callback.
void report_progress(int percent);
extern int last_reported_progress;
// Calls the holder's function with the root table as this and the integer on the UI thread;
// a failing call is logged and the caller goes on.
void runCallbackFunc(const SquirrelRef &holder, int value);

// A private folder for downloads ($TMPDIR/ostrel-launcher-*, made once per process, mode 0700),
// its ".lock" held with flock while the process lives.
const char *updater_temp_folder();
// Removes the temporary folders of launchers that have ended (their lock is free); a live
// launcher's stays. Start-up.
void remove_dead_temp_folders();
// Removes that folder with what is in it, all but the program to run after exit (which keeps it);
// the next job makes a new one. Called when no job runs.
void remove_updater_temp_folder();
// Downloads a server file of the folder into the temporary folder under its own name. Names
// must be valid add-on names (no "..", "/" or "\").
bool download_to_temp(const char *name, const char *folder, String &local_path, FtpProgressCallback progress);
// The same for a file that the folder's signed SHA256SUMS must name with its hash, and whose
// signed serial must be above installed_serial (when that is not 0); serial gets it. A failure
// logs its cause and leaves no file.
bool download_verified(const char *name, const char *folder, String &local_path, FtpProgressCallback progress,
  uint64_t installed_serial = 0, uint64_t *serial = nullptr);

// The update description's name for the program's version: its version note, else the four
// bytes of its exported "getVersion"; "[none]" when neither is there.
std::string make_description_name(const char *program);
// Reads the description of the installed version, else the fallback "1.0.0.5.txt".
bool get_update_description(FtpProgressCallback progress);
bool download_description(const char *name, const char *folder);
// The update program's name and text of the last description read.
std::string current_update_file_name();

// Time-outs of the jobs' connections (tests shorten them).
extern int updater_connect_ms, updater_stall_sec;
