// The add-on jobs: the list of what the server offers, the download with its verified, staged
// install, the stop, the removal and folder creation.
#include "updater.h"
#include "addonList.h"
#include "configValues.h"
#include "guiTask.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "launcherSettings.h"
#include "launcherUtils.h"
#include "safeMarkup.h"
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <unzip/ost_unzip.h>
#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <vector>

namespace
{
SquirrelRef on_addons_listed, on_addon_downloaded;

// The download's file step (unpacking and moving into place) and a removal exclude each other
// without the UI thread ever waiting for the step: a stop only sets the cancel flag, which the
// unpacking asks after every block, and a removal asked for while the step runs is left to the
// step's end.
std::mutex removal_lock;
bool installing = false;
std::vector<std::string> pending_removals; // local description paths; the folder is beside

void remove_installation(const std::string &blk_path)
{
  unlink(blk_path.c_str());
  delete_folder_tree(blk_path.substr(0, blk_path.size() - 4).c_str());
}

void begin_install()
{
  std::lock_guard<std::mutex> g(removal_lock);
  installing = true;
}

// Ends the file step after running the removals asked for meanwhile.
void end_install()
{
  std::unique_lock<std::mutex> g(removal_lock);
  while (!pending_removals.empty())
  {
    std::vector<std::string> paths;
    paths.swap(pending_removals);
    g.unlock();
    for (const std::string &p : paths)
      remove_installation(p);
    g.lock();
  }
  installing = false;
}

// What the archive may unpack to: the setting. The description is not signed, so its
// unpackedSizeMB may only lower that.
uint64_t unpack_cap(const std::string &desc_path)
{
  int mb = launcher_settings.maxAddonSizeMB > 0 ? launcher_settings.maxAddonSizeMB : LauncherSettings::DEFAULT_MAX_ADDON_SIZE_MB;
  DataBlock desc;
  int asked = load_blk_file(desc_path.c_str(), desc) ? desc.getInt("unpackedSizeMB", 0) : 0;
  if (asked > 0 && asked < mb)
    mb = asked;
  return uint64_t(mb) << 20;
}

std::string local_folder(bool is_mod) { return is_mod ? get_mod_folder() : get_addon_folder(); }

void make_folders(const std::string &path)
{
  std::string prefix;
  size_t i = 0;
  while (i <= path.size())
  {
    size_t j = path.find_first_of("/\\", i);
    if (j == std::string::npos)
      j = path.size();
    prefix = path.substr(0, j);
    struct stat st;
    if (!prefix.empty() && lstat(prefix.c_str(), &st) != 0)
      mkdir(prefix.c_str(), 0755);
    i = j + 1;
  }
}

// Moves every file of the staging tree over the installation, making its folders; whatever
// stands in the way of a file or folder (a link, a file where a folder goes) is removed first.
bool move_tree(const std::string &from, const std::string &to)
{
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
    unlink(to.c_str());
  if (lstat(to.c_str(), &st) != 0 && mkdir(to.c_str(), 0755) != 0)
    return false;
  DIR *d = opendir(from.c_str());
  if (!d)
    return false;
  bool ok = true;
  while (dirent *e = readdir(d))
  {
    if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
      continue;
    std::string src = from + "/" + e->d_name, dst = to + "/" + e->d_name;
    if (lstat(src.c_str(), &st) != 0)
    {
      ok = false;
      continue;
    }
    if (S_ISDIR(st.st_mode))
      ok = move_tree(src, dst) && ok;
    else
    {
      struct stat old;
      if (lstat(dst.c_str(), &old) == 0 && S_ISDIR(old.st_mode))
        delete_folder_tree(dst.c_str());
      if (rename(src.c_str(), dst.c_str()) != 0)
        ok = false;
    }
  }
  closedir(d);
  return ok;
}

// Unpacks the verified archive into a staging folder beside the add-on's folder and moves it
// over the installation only when the whole archive unpacked and no stop came; the staging
// folder is gone afterwards in every case.
bool write_serial_file(const char *path, uint64_t serial)
{
  FILE *f = fopen(path, "wb");
  if (!f)
    return false;
  bool ok = fprintf(f, "%llu\n", (unsigned long long)serial) > 0;
  return fclose(f) == 0 && ok;
}

// The signed serial the installation came with, kept in its folder; 0 for none.
const char *const SERIAL_FILE = ".signed_serial";

uint64_t installed_addon_serial(const String &folder_path)
{
  Tab<char> text;
  String path = make_path(folder_path.str(), SERIAL_FILE);
  if (!read_whole_file(path.str(), text) || text.num > 24)
    return 0;
  std::string digits(text.data, text.num);
  return strtoull(digits.c_str(), nullptr, 10);
}

bool install_archive(const std::string &name, const std::string &archive, const std::string &desc,
  const std::string &local, const String &blk_path, const String &folder_path, uint64_t serial)
{
  begin_install();
  String staging = make_path(local.c_str(), (".staging-" + name).c_str());
  delete_folder_tree(staging.str());
  make_folders(staging.str());
  bool ok = false;
  UnzipLimits limits;
  limits.maxTotalSize = unpack_cap(desc);
  limits.stopRequested = download_cancel_requested;
  UnzipResult r = unzip_archive_to_folder(archive.c_str(), staging.str(), limits);
  if (r == UNZ_STOPPED)
    launcher_log("download of %s stopped while unpacking", name.c_str());
  else if (r != UNZ_OK)
    launcher_log("couldn't unzip file %s to %s: %s", archive.c_str(), staging.str(), unzip_result_text(r));
  else if (download_cancel_requested())
    launcher_log("download of %s stopped before its install", name.c_str());
  else if (!write_serial_file(make_path(staging.str(), SERIAL_FILE).str(), serial))
    launcher_log("couldn't write the serial of %s", name.c_str());
  else if (!move_tree(staging.str(), folder_path.str()))
    launcher_log("couldn't move %s into %s", staging.str(), folder_path.str());
  else if (!copy_file(desc.c_str(), blk_path.str(), true))
    launcher_log("couldn't copy %s to %s", desc.c_str(), blk_path.str());
  else
    ok = true;
  delete_folder_tree(staging.str());
  end_install();
  return ok;
}

void list_server_addons(const std::string &server_folder, const std::string &local, bool is_mod,
  FtpProgressCallback progress)
{
  createPath(local.c_str());
  std::vector<std::string> local_names;
  if (!local.empty())
    if (DIR *d = opendir(local.c_str()))
    {
      while (dirent *e = readdir(d))
      {
        size_t len = strlen(e->d_name);
        if (len > 4 && !strcasecmp(e->d_name + len - 4, ".blk"))
          local_names.push_back(e->d_name);
      }
      closedir(d);
    }
  std::string server = get_ftp_server(), user = get_ftp_user(), password = get_ftp_password();
  DynTab<FtpClient::FileInfo> entries;
  {
    FtpClient client(nullptr);
    client.setTimeouts(updater_connect_ms, updater_stall_sec);
    if (!client.connect(server.c_str(), user.c_str(), password.c_str()))
    {
      launcher_log("couldn't connect to %s", server.c_str());
      return;
    }
    if (server_folder.empty() || client.changeFolder(server_folder.c_str()))
      client.listFiles(entries, "*.blk");
    client.disconnect();
  }
  for (int i = 0; i < entries.size(); i++)
  {
    const char *entry = entries[i].name.str();
    bool have = false;
    for (const std::string &n : local_names)
      have = have || !strcasecmp(n.c_str(), entry);
    String name = file_name_without_ext(entry);
    if (have || !is_valid_addon_name(name.str()))
      continue;
    String path;
    if (!download_to_temp(entry, server_folder.c_str(), path, progress))
      continue;
    DataBlock desc;
    load_blk_file(path.str(), desc);
    unlink(path.str());
    make_addon_list_item_html(name.str(), desc, is_mod, false);
  }
}

// The item is installed: its description and its folder are in the local folder.
bool addon_installed(const String &blk_path, const String &folder_path)
{
  struct stat st;
  return lstat(blk_path.str(), &st) == 0 && lstat(folder_path.str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The item drawn as installed (Download again, Delete), from its local description.
void show_installed_item(const std::string &name, const String &blk_path, bool is_mod)
{
  DataBlock blk;
  load_blk_file(blk_path.str(), blk);
  make_addon_list_item_html(name.c_str(), blk, is_mod, true);
}

void add_on_download_job(std::string name, bool is_mod)
{
  show_download_stop_button(name.c_str());
  set_addon_buttons_state(0, name.c_str());
  std::string local = local_folder(is_mod);
  String blk_path = make_path(local.c_str(), (name + ".blk").c_str());
  String folder_path = make_path(local.c_str(), name.c_str());
  std::string blk_folder = is_mod ? get_mod_blk_folder() : get_addon_blk_folder();
  std::string zip_folder = is_mod ? get_mod_zip_folder() : get_addon_zip_folder();

  String desc, archive;
  bool have_desc = download_to_temp((name + ".blk").c_str(), blk_folder.c_str(), desc, report_progress);
  uint64_t serial = 0;
  bool have_archive = have_desc && download_verified((name + ".zip").c_str(), zip_folder.c_str(), archive,
                                     report_progress, installed_addon_serial(folder_path), &serial);
  bool installed = false;
  if (have_archive)
    installed = !local.empty() && install_archive(name, archive.str(), desc.str(), local, blk_path, folder_path, serial);
  if (have_desc)
    unlink(desc.str());
  if (have_archive)
    unlink(archive.str());

  if (installed || addon_installed(blk_path, folder_path))
    show_installed_item(name, blk_path, is_mod);
  else
    restore_download_button(name.c_str()); // a failure leaves no "Stop" behind
  finish_updater_job(&on_addon_downloaded, &installed);
}
} // namespace

void release_addon_callbacks()
{
  on_addons_listed.reset();
  on_addon_downloaded.reset();
}

void checkAddons(const char *, SquirrelRef progress, SquirrelRef done)
{
  if (!no_worker_running())
    return;
  set_progress_callback(progress);
  on_addons_listed = done;
  clear_download_cancel();
  start_updater_worker(WORKER_ADDON_LIST, [] {
    set_addon_buttons_state(1);
    list_server_addons(get_addon_blk_folder(), get_addon_folder(), false, report_progress);
    list_server_addons(get_mod_blk_folder(), get_mod_folder(), true, report_progress);
    finish_updater_job(&on_addons_listed);
  });
}

void runAddonDownload(SquirrelRef progress, SquirrelRef done)
{
  if (!no_worker_running())
    return;
  String name;
  bool is_mod = false;
  if (!clicked_addon_load_name(name, is_mod))
    return;
  set_progress_callback(progress);
  on_addon_downloaded = done;
  clear_download_cancel();
  std::string n = name.str();
  start_updater_worker(WORKER_ADDON_DOWNLOAD, [n, is_mod] { add_on_download_job(n, is_mod); });
}

void stopAddonDownload()
{
  String name;
  bool is_mod = false;
  if (!clicked_stop_addon_load_name(name, is_mod))
    return;
  // The job ends on its own at its next block; the previous installation stays, and so does its
  // drawing: its panel and list place do not change between the stop and the job's end.
  cancel_downloads();
  std::string local = local_folder(is_mod);
  String blk_path = make_path(local.c_str(), (std::string(name.str()) + ".blk").c_str());
  String folder_path = make_path(local.c_str(), name.str());
  if (!local.empty() && addon_installed(blk_path, folder_path))
    show_installed_item(name.str(), blk_path, is_mod);
  else
    restore_download_button(name.str());
}

void deleteAddon()
{
  String name;
  bool is_mod = false;
  if (!clicked_addon_del_name(name, is_mod))
    return;
  std::string local = local_folder(is_mod);
  if (local.empty())
    return;
  std::string blk_path = make_path(local.c_str(), (std::string(name.str()) + ".blk").c_str()).str();
  {
    std::lock_guard<std::mutex> g(removal_lock);
    if (installing)
      pending_removals.push_back(blk_path);
    else
      remove_installation(blk_path);
  }
  remove_addon_entries(name.str());
}

void createPath(const char *path)
{
  if (path && *path)
    make_folders(path);
}
