// The updater's shared machinery and the update jobs: one worker at a time, the progress
// throttle, callbacks on the UI thread, downloads into a private folder, signed sums, and the
// update check and download.
#include "updater.h"
#include "addonList.h"
#include "configValues.h"
#include "guiTask.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "launcherSettings.h"
#include "launcherUtils.h"
#include "safeMarkup.h"
#include "scriptFunctions.h"
#include "updateDescription.h"
#include "updateVerify.h"
#include "versionNote.h"
#include <ioSys/ost_files.h>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

int updater_connect_ms = 20000, updater_stall_sec = 30;
int last_reported_progress = 0;

namespace
{
std::mutex worker_lock;
bool worker_recorded[WORKER_COUNT];

std::mutex description_lock;
std::string update_file_name, update_description;

SquirrelRef progress_callback, on_update_found, on_update_not_found, on_update_downloaded;

// A getter's answer copied on the calling thread.
std::string getter(const char *(*fn)()) { return fn(); }

// Whether the function on top of the stack is a script function with a parameter besides this.
bool takes_argument(HSQUIRRELVM v)
{
  SQUnsignedInteger params = 0;
  return sq_gettype(v, -1) == OT_CLOSURE && SQ_SUCCEEDED(sq_getclosureinfo(v, -1, &params, nullptr)) && params >= 2;
}

// Calls the holder with the integer, or with none. A done callback that takes an argument gets
// the job's outcome (outcome given), one that takes none is called without it.
void call_holder(const SquirrelRef &holder, const int *value, const bool *outcome = nullptr)
{
  std::unique_lock<std::recursive_mutex> guard(launcher_script_lock(), std::defer_lock);
  lock_launcher_script(guard);
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  if (!v || holder.isNull())
    return;
  int top = sq_gettop(v);
  holder.push();
  bool pass_outcome = outcome && takes_argument(v);
  sq_pushroottable(v);
  if (value)
    sq_pushinteger(v, *value);
  if (pass_outcome)
    sq_pushbool(v, *outcome ? SQTrue : SQFalse);
  if (SQ_FAILED(sq_call(v, value || pass_outcome ? 2 : 1, SQFalse, SQTrue)))
    launcher_log(value ? "runCallbackFunc(int) faield" : "runCallbackFunc() faield");
  sq_settop(v, top);
}

unsigned worker_generation[WORKER_COUNT]; // which start of the slot its record belongs to
std::vector<std::thread> retired_workers; // replaced while they ran their last step
thread_local int job_slot = -1;
thread_local unsigned job_generation = 0;

void clear_job_record(int slot, unsigned generation)
{
  std::lock_guard<std::mutex> g(worker_lock);
  if (slot >= 0 && worker_generation[slot] == generation)
    worker_recorded[slot] = false;
}
} // namespace

void start_updater_worker(int slot, std::function<void()> body)
{
  std::lock_guard<std::mutex> g(worker_lock);
  // A thread still joinable here has ended its job: its done callback may be starting this one.
  if (updater_workers[slot].joinable())
    retired_workers.push_back(std::move(updater_workers[slot]));
  worker_recorded[slot] = true;
  unsigned generation = ++worker_generation[slot];
  updater_workers[slot] = std::thread([slot, generation, body] {
    job_slot = slot;
    job_generation = generation;
    body();
    clear_job_record(slot, generation);
  });
}

void finish_updater_job(const SquirrelRef *done, const bool *installed)
{
  int slot = job_slot; // the worker's: the step runs on the UI thread
  unsigned generation = job_generation;
  run_on_ui_thread([&] {
    enable_addon_buttons();
    clear_job_record(slot, generation);
    if (done)
      call_holder(*done, nullptr, installed);
  });
}

void set_progress_callback(const SquirrelRef &progress) { progress_callback = progress; }

bool no_worker_running()
{
  std::lock_guard<std::mutex> g(worker_lock);
  for (bool r : worker_recorded)
    if (r)
      return false;
  return true;
}

void wait_for_updater_workers()
{
  while (!no_worker_running())
  {
    if (on_ui_thread())
      run_gui_tasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Joined without the lock: a thread clears its record under it as its very last step.
  std::vector<std::thread> ending;
  {
    std::lock_guard<std::mutex> g(worker_lock);
    for (std::thread &t : updater_workers)
      if (t.joinable())
        ending.push_back(std::move(t));
    for (std::thread &t : retired_workers)
      ending.push_back(std::move(t));
    retired_workers.clear();
  }
  for (std::thread &t : ending)
    t.join();
}

void release_updater_callbacks()
{
  for (SquirrelRef *r : {&progress_callback, &on_update_found, &on_update_not_found, &on_update_downloaded})
    r->reset();
  release_addon_callbacks();
  // The update a check found goes with the script that asked for it.
  std::lock_guard<std::mutex> g(description_lock);
  update_file_name.clear();
  update_description.clear();
}

void runCallbackFunc(const SquirrelRef &holder, int value)
{
  run_on_ui_thread([&] { call_holder(holder, &value); });
}

void report_progress(int percent)
{
  if (abs(percent - last_reported_progress) < 10)
    return;
  last_reported_progress = percent;
  runCallbackFunc(progress_callback, percent);
}

namespace
{
std::mutex temp_lock;
std::string temp_folder;
int temp_lock_fd = -1; // its ".lock", held with flock while this process lives

const char TEMP_PREFIX[] = "ostrel-launcher-", TEMP_LOCK[] = ".lock";

std::string temp_base()
{
  const char *base = getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

// The lock of a temporary folder, held with flock; -1 when another process holds it or there is
// none.
int take_folder_lock(const std::string &folder)
{
  int fd = open((folder + "/" + TEMP_LOCK).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0)
  {
    close(fd);
    fd = -1;
  }
  return fd;
}

// A new folder's lock: taken under another name and then renamed, so that no other launcher's
// start-up ever finds it free.
int make_folder_lock(const std::string &folder)
{
  std::string fresh = folder + "/" + TEMP_LOCK + ".new";
  int fd = open(fresh.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_CREAT | O_EXCL, 0600);
  if (fd >= 0 && (flock(fd, LOCK_EX) != 0 || rename(fresh.c_str(), (folder + "/" + TEMP_LOCK).c_str()) != 0))
  {
    close(fd);
    unlink(fresh.c_str());
    fd = -1;
  }
  return fd;
}
} // namespace

const char *updater_temp_folder()
{
  std::lock_guard<std::mutex> g(temp_lock);
  if (temp_folder.empty())
  {
    std::string tmpl = temp_base() + "/" + TEMP_PREFIX + "XXXXXX";
    if (mkdtemp(tmpl.data()))
    {
      temp_lock_fd = make_folder_lock(tmpl);
      temp_folder = tmpl;
    }
  }
  return temp_folder.c_str();
}

void remove_dead_temp_folders()
{
  std::string base = temp_base();
  std::vector<std::string> names;
  if (DIR *d = opendir(base.c_str()))
  {
    while (dirent *e = readdir(d))
      if (!strncmp(e->d_name, TEMP_PREFIX, sizeof(TEMP_PREFIX) - 1))
        names.push_back(e->d_name);
    closedir(d);
  }
  for (const std::string &n : names)
  {
    std::string path = base + "/" + n;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
      continue;
    // A folder without its lock is being made, or is not ours to judge.
    int fd = take_folder_lock(path);
    if (fd < 0)
      continue;
    launcher_log("removing %s of a launcher that ended", path.c_str());
    delete_folder_tree(path.c_str());
    close(fd);
  }
}

void remove_updater_temp_folder()
{
  std::lock_guard<std::mutex> g(temp_lock);
  if (temp_folder.empty())
    return;
  std::string keep = post_exit_command ? post_exit_command : "";
  std::vector<std::string> names;
  if (DIR *d = opendir(temp_folder.c_str()))
  {
    while (dirent *e = readdir(d))
      if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
        names.push_back(e->d_name);
    closedir(d);
  }
  bool keeps = false;
  for (const std::string &n : names)
  {
    std::string path = temp_folder + "/" + n;
    struct stat st;
    if (path == keep && lstat(path.c_str(), &st) == 0)
      keeps = true;
    if (path == keep || n == TEMP_LOCK || lstat(path.c_str(), &st) != 0)
      continue;
    if (S_ISDIR(st.st_mode))
      delete_folder_tree(path.c_str());
    else
      unlink(path.c_str());
  }
  // A folder that holds the program to run after exit stays with its lock file: the first start
  // after this process has ended removes it.
  if (!keeps)
  {
    unlink((temp_folder + "/" + TEMP_LOCK).c_str());
    rmdir(temp_folder.c_str());
  }
  if (temp_lock_fd >= 0)
    close(temp_lock_fd);
  temp_lock_fd = -1;
  temp_folder.clear();
}

bool download_to_temp(const char *name, const char *folder, String &local_path, FtpProgressCallback progress)
{
  if (!name || !strcmp(name, ".") || !strcmp(name, ".."))
    return false;
  if (!is_valid_addon_name(name))
  {
    launcher_log("refused server file name \"%.80s\"", name);
    return false;
  }
  // A stop ends the job's remaining transfers before they connect (an aborted login would name
  // another cause).
  if (download_cancel_requested())
  {
    launcher_log("download of %s stopped", name);
    return false;
  }
  std::string server = getter(get_ftp_server), user = getter(get_ftp_user), password = getter(get_ftp_password);
  const char *temp = updater_temp_folder();
  if (!*temp)
    return false;
  FtpClient client(progress);
  client.setTimeouts(updater_connect_ms, updater_stall_sec);
  if (!client.connect(server.c_str(), user.c_str(), password.c_str()))
  {
    if (download_cancel_requested())
      launcher_log("download of %s stopped", name);
    else
      launcher_log("Couldn't connect to %s", server.c_str());
    return false;
  }
  if (folder && *folder && !client.changeFolder(folder))
    return false;
  local_path = make_path(temp, name);
  return client.download(name, local_path.str(), true) && access(local_path.str(), R_OK) == 0;
}

bool download_verified(const char *name, const char *folder, String &local_path, FtpProgressCallback progress,
  uint64_t installed_serial, uint64_t *serial)
{
  std::string cause;
  String sums_path, sig_path;
  VerifiedSums sums;
  bool have_sums = download_to_temp("SHA256SUMS", folder, sums_path, nullptr);
  bool have_sig = have_sums && download_to_temp("SHA256SUMS.sig", folder, sig_path, nullptr);
  const char *key = launcher_settings.updatePublicKey;
  if (download_cancel_requested())
    cause = "stopped";
  else if (!have_sums)
    cause = "no SHA256SUMS";
  else if (!have_sig)
    cause = "no SHA256SUMS.sig";
  else if (sums.load(key, sums_path.str(), sig_path.str(), cause) && !sums.lists(name))
    cause = std::string(name) + " is not named in SHA256SUMS";
  else if (cause.empty() && installed_serial && sums.serial() <= installed_serial)
    cause = "its signed serial " + std::to_string(sums.serial()) + " is not newer than the installed " +
            std::to_string(installed_serial) + " (an older release served again); the installed one is kept";
  if (have_sums)
    unlink(sums_path.str());
  if (have_sig)
    unlink(sig_path.str());
  if (!cause.empty())
  {
    launcher_log("not installing %s from %s: %s", name, folder, cause.c_str());
    return false;
  }
  if (!download_to_temp(name, folder, local_path, progress))
    return false;
  if (!sums.check(name, local_path.str(), cause))
  {
    launcher_log("not installing %s from %s: %s", name, folder, cause.c_str());
    unlink(local_path.str());
    return false;
  }
  if (serial)
    *serial = sums.serial();
  return true;
}

std::string make_description_name(const char *program)
{
  uint16_t v[4];
  char name[512];
  if (read_program_version(program, v))
  {
    snprintf(name, sizeof(name), "%d.%d.%d.%d.txt", v[0], v[1], v[2], v[3]);
    return name;
  }
  if (program && *program)
    if (void *lib = dlopen(program, RTLD_NOW | RTLD_LOCAL))
    {
      typedef unsigned (*GetVersion)();
      GetVersion fn = (GetVersion)dlsym(lib, "getVersion");
      std::string out = "[none]";
      if (fn)
      {
        unsigned x = fn();
        snprintf(name, sizeof(name), "%c.%c.%c.%c.txt", char(x & 0xFF), char(x >> 8 & 0xFF), char(x >> 16 & 0xFF),
          char(x >> 24 & 0xFF));
        out = name;
      }
      dlclose(lib);
      return out;
    }
  return "[none]";
}

bool download_description(const char *name, const char *folder)
{
  String local;
  if (!download_to_temp(name, folder, local, report_progress))
  {
    launcher_log("Couldn't download file %s from %s/%s", name, getter(get_ftp_server).c_str(), folder);
    return false;
  }
  Tab<char> text;
  bool read = read_whole_file(local.str(), text);
  unlink(local.str());
  if (!read)
  {
    launcher_log("Couldn't load update description file from %s", local.str());
    return false;
  }
  std::string program, description;
  if (!parse_update_description(text.data, text.num, program, description))
    return false;
  std::lock_guard<std::mutex> g(description_lock);
  update_file_name = program;
  update_description = description;
  return true;
}

bool get_update_description(FtpProgressCallback)
{
  std::string name = make_description_name(getter(get_version_file).c_str());
  if (download_description(name.c_str(), getter(get_update_desc_folder).c_str()))
    return true;
  return download_description("1.0.0.5.txt", getter(get_fallback_desc_folder).c_str());
}

std::string current_update_file_name()
{
  std::lock_guard<std::mutex> g(description_lock);
  return update_file_name;
}

void checkUpdates(SquirrelRef found, SquirrelRef not_found, SquirrelRef progress)
{
  if (!no_worker_running())
    return;
  on_update_found = found;
  on_update_not_found = not_found;
  set_progress_callback(progress);
  clear_download_cancel();
  start_updater_worker(WORKER_UPDATE_CHECK, [] {
    set_addon_buttons_state(2);
    bool ok = get_update_description(report_progress);
    finish_updater_job(ok ? &on_update_found : &on_update_not_found);
  });
}

const char *getUpdatesInfo()
{
  std::lock_guard<std::mutex> g(description_lock);
  shared_result_string = update_description.c_str();
  return shared_result_string.str();
}

void runUpdate(SquirrelRef progress, SquirrelRef done)
{
  if (!no_worker_running() || current_update_file_name().empty())
    return;
  set_progress_callback(progress);
  on_update_downloaded = done;
  clear_download_cancel();
  start_updater_worker(WORKER_UPDATE_DOWNLOAD, [] {
    set_addon_buttons_state(4);
    std::string name = current_update_file_name();
    String local;
    uint64_t serial = 0;
    bool ok = download_verified(name.c_str(), getter(get_update_folder).c_str(), local, report_progress,
      installed_update_serial(), &serial);
    if (ok)
    {
      chmod(local.str(), 0700);
      set_post_exit_command(local.str(), serial);
    }
    finish_updater_job(ok ? &on_update_downloaded : nullptr);
  });
}
