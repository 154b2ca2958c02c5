// Process set-up: switches, save folder, search paths, the single-instance lock, the parental
// check and the launch of another program.
#include "gameStartup.h"
#include <ioSys/ost_playerFiles.h>
#include <debug/ost_fatal.h>
#include <gameux/ost_gameux.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_vromfs.h>
#include <win32/ost_win32.h>
#include <win32/ost_win32_fileSave.h>
#include <win32/ost_win32_mutex.h>
#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <deque>

extern char **environ;

bool dev_mode = false;
String save_folder, mod_folder_path;
const char *folder_word = GAME_TITLE;

static const char *switch_text(const char *arg) { return arg && (arg[0] == '-' || arg[0] == '/') ? arg + 1 : nullptr; }

bool has_startup_switch(int argc, const char *const *argv, const char *word)
{
  for (int i = 1; i < argc; i++)
    if (const char *s = switch_text(argv[i]))
      if (strcasecmp(s, word) == 0)
        return true;
  return false;
}

void parse_startup_switches(int argc, const char *const *argv, StartupSwitches &out)
{
  out = StartupSwitches();
  for (int i = 1; i < argc; i++)
  {
    const char *s = switch_text(argv[i]);
    if (!s)
      continue;
    if (strcasecmp(s, "dev") == 0)
      out.dev = true;
    else if (strcasecmp(s, "quiet") == 0)
      out.quiet = true;
    else if (strcasecmp(s, "debugtext") == 0)
      out.debugText = true;
    else if (strncmp(s, "mod", 3) == 0)
    {
      // The character after "mod" is skipped whatever it is; "-mod" alone names nothing.
      if (s[3] && s[4])
        out.modName = s + 4;
    }
    else if (strncasecmp(s, "addpath:", 8) == 0)
    {
      std::string p = std::string(s + 8) + "/";
      std::vector<char> buf(p.begin(), p.end());
      buf.push_back(0);
      normalize_path(buf.data());
      out.addPaths.push_back(buf.data());
    }
  }
}

const char *keep_path_text(const char *text)
{
  // Never freed: the base path list keeps the pointers for the whole run.
  static std::deque<std::string> *kept = new std::deque<std::string>;
  kept->push_back(text ? text : "");
  return kept->back().c_str();
}

static bool make_one_folder(const char *path) { return mkdir(path, 0755) == 0 || errno == EEXIST; }

static StartupSwitches &process_switches()
{
  static StartupSwitches *sw = new StartupSwitches;
  return *sw;
}

void init_process_paths()
{
  blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
  // Affinity 1 is not applied: threads inherit it here, so the software renderer would run on
  // one processor; job workers set their own masks.
  save_folder = "";
  mod_folder_path = "";
  init_case_tables();

  clear_base_paths();
  add_base_path("");
  const char *why = nullptr;
  VromfsImage *img = load_vromfs_file("ob.vromfs.bin", &why);
  clear_base_paths();
  if (why)
    printf("varnok: \"ob.vromfs.bin\" not mounted: %s; files come from the folders only\n", why);
  if (img && !mounted_vromfs)
    mount_vromfs(img);
  else if (img)
    free_vromfs_image(img);

  int argc = 0;
  const char *const *argv = win32_get_argv(&argc);
  StartupSwitches &sw = process_switches();
  parse_startup_switches(argc, argv, sw);
  dev_mode = sw.dev;
  folder_word = sw.modName.empty() ? GAME_TITLE : keep_path_text(sw.modName.c_str());

  std::string data_folder = dev_mode ? std::string() : user_data_folder(folder_word);
  if (!data_folder.empty())
    save_folder = data_folder.c_str();
  else
  {
    make_one_folder("Saves");
    save_folder = "Saves/";
  }
  // The player's files are written only here, so they are read from here first as well.
  add_base_path(keep_path_text(save_folder.str()));
  set_player_data_folder(save_folder.str());
  // what saves cut short by a kill left behind
  remove_stale_write_temps(save_folder.str());

  if (*folder_word)
  {
    std::string cwd;
    for (size_t size = PATH_MAX;; size *= 2)
    {
      std::vector<char> buf(size);
      if (getcwd(buf.data(), size))
      {
        cwd = buf.data();
        break;
      }
      if (errno != ERANGE)
        break;
    }
    if (!cwd.empty() && cwd.back() != '/' && cwd.back() != '\\')
      cwd += "/";
    cwd += folder_word;
    if (cwd.back() != '/' && cwd.back() != '\\')
      cwd += "/";
    std::vector<char> buf(cwd.begin(), cwd.end());
    buf.push_back(0);
    normalize_path(buf.data());
    mod_folder_path = buf.data();
    add_base_path(keep_path_text(mod_folder_path.str()));
  }
}

void add_entry_base_paths()
{
  add_base_path("");
  for (const std::string &p : process_switches().addPaths)
    add_base_path(keep_path_text(p.c_str()));
}

static HANDLE single_instance_mutex = nullptr;
static const char *SINGLE_INSTANCE_NAME = "Global\\VarnokApplication";

bool take_single_instance_lock()
{
  if (HANDLE other = OpenMutexA(MUTEX_MODIFY_STATE, TRUE, SINGLE_INSTANCE_NAME))
  {
    CloseHandle(other);
    return false;
  }
  single_instance_mutex = CreateMutexA(nullptr, FALSE, SINGLE_INSTANCE_NAME);
  // Two copies started at the same moment both pass the open; the later creator steps back.
  if (single_instance_mutex && GetLastError() == ERROR_ALREADY_EXISTS)
  {
    close_single_instance_lock();
    return false;
  }
  return true; // a failed creation runs without the lock
}

void close_single_instance_lock()
{
  if (single_instance_mutex)
    CloseHandle(single_instance_mutex);
  single_instance_mutex = nullptr;
}

bool check_game_explorer_access()
{
  std::string path = "launcher.exe";
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof(cwd)))
    path = std::string(cwd) + "/launcher.exe";
  GameExplorer *ge = nullptr;
  if (FAILED(gameux_create_explorer(&ge)) || !ge)
    return true; // no Game Explorer on this system
  BOOL access = FALSE;
  HRESULT hr = ge->VerifyAccess(path.c_str(), &access);
  gameux_release_explorer(ge);
  return SUCCEEDED(hr) && access;
}

String launch_program_path(const char *name)
{
  std::vector<char> exe(PATH_MAX);
  for (;;)
  {
    ssize_t n = readlink("/proc/self/exe", exe.data(), exe.size());
    if (n < 0)
      return String();
    if ((size_t)n < exe.size())
    {
      exe[n] = 0;
      break;
    }
    exe.resize(exe.size() * 2);
  }
  std::string path(exe.data());
  path.erase(path.rfind('/') + 1);
  std::string file = name ? name : "";
  for (char &c : file)
    if (c == '\\')
      c = '/';
  std::string full = path + file;
  size_t len = file.size();
  if (access(full.c_str(), X_OK) != 0 && len > 4 && strcasecmp(file.c_str() + len - 4, ".exe") == 0)
    full = path + file.substr(0, len - 4);
  return String(full.c_str());
}

void launch_program_and_quit(const char *name)
{
  String path = launch_program_path(name);
  if (!path.empty())
  {
    char *argv[] = {path.data_ptr(), nullptr};
    pid_t pid;
    posix_spawn(&pid, path.str(), nullptr, nullptr, argv, environ); // its result is not needed
  }
  quit_application(0, false);
}
