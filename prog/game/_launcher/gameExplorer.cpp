// Game library registration and the play task, the parental check, and the per-user saves
// records that the uninstaller uses to remove every user's saves.
#include "gameExplorer.h"
#include "gameSettingsFile.h"
#include "launcherLog.h"
#include "launcherSettings.h"
#include "launcherUtils.h"
#include <localization/ost_localization.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_text.h>
#include <algorithm>
#include <errno.h>
#include <dirent.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#define FAILED(hr) (((HRESULT)(hr)) < 0)
static HRESULT HRESULT_FROM_WIN32(LONG r) { return r <= 0 ? (HRESULT)r : (HRESULT)((r & 0xFFFF) | 0x80070000u); }

static const char XP_KEY_ALL[] = "Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\GamesToFindOnWindowsUpgrade";
static const char XP_KEY_USER[] =
  "Software\\Classes\\Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\GamesToFindOnWindowsUpgrade";
static const char GAMES_KEY[] = "Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\Games";

// Returns the process's argv[0], cut to its first 260 bytes, or an empty string when there is no
// argument. ge_install registers this path and ge_uninstall looks it up, so both must see the same
// string.
static std::string gdf_binary_path()
{
  int argc = 0;
  const char *const *argv = win32_get_argv(&argc);
  std::string path = argc > 0 && argv[0] ? argv[0] : "";
  return path.substr(0, 260);
}

// The path up to and with its last separator; the whole path without one.
static std::string install_folder_of(const std::string &path)
{
  // For example, "C:\Games\x.exe" gives "C:\Games\" with the backslash kept; a bare "x.exe" comes
  // back unchanged.
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(0, cut + 1);
}

// Converts UTF-8 to UTF-16. The first call, with length -1, counts the terminating zero in n; the
// buffer is sized to n for the conversion and then trimmed by one, so the result holds no trailing
// zero. An empty input gives n = 1 and an empty string; a failed count gives 0 and also an empty
// string.
static std::u16string wide(const char *s)
{
  std::u16string w;
  int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
  if (n > 0)
  {
    w.resize(n);
    MultiByteToWideChar(CP_UTF8, 0, s, -1, w.data(), n);
    w.resize(n - 1);
  }
  return w;
}

// Converts UTF-16 to UTF-8, sizing and trimming the result the same way as wide.
static std::string narrow(const WCHAR *w)
{
  std::string s;
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n > 0)
  {
    s.resize(n);
    WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(n - 1);
  }
  return s;
}

// Opens the key under root, creating it when it is absent, and walks its subkeys in index order.
// Each subkey's REG_SZ value named by value is compared byte for byte with gdf_path. The first
// match parses that subkey's name into guid and returns true; without a match guid is left as it
// was.
bool RetrieveGUIDForApplicationOnWinXP(HKEY root, const char *key, const char *value, const char *gdf_path, GUID *guid)
{
  HKEY k;
  if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_READ, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  launcher_log("RetrieveGUIDForApplicationOnWinXP called for %s", gdf_path);
  bool found = false;
  // Any result other than success ends the walk, including ERROR_NO_MORE_ITEMS after the last
  // subkey.
  for (DWORD i = 0; !found; i++)
  {
    WCHAR name[257];
    DWORD name_size = 257;
    LONG r = RegEnumKeyExW(k, i, name, &name_size, nullptr, nullptr, nullptr, nullptr);
    if (r != ERROR_SUCCESS)
    {
      launcher_log("Enumerate end at %d keys with result %p", (int)i, (void *)(intptr_t)r);
      break;
    }
    std::string sub = narrow(name);
    HKEY sk;
    if (RegOpenKeyExA(k, sub.c_str(), 0, KEY_READ, &sk) != ERROR_SUCCESS)
    {
      launcher_log("opening subkey %s failed", sub.c_str());
      continue;
    }
    WCHAR data[261];
    // The size is in bytes: 520 bytes are 260 WCHARs, which leaves element 260 free for the
    // terminator written below. A longer value makes the query fail, and that subkey is skipped.
    DWORD size = 520, type = 0;
    std::u16string wvalue = wide(value);
    LONG q = RegQueryValueExW(sk, wvalue.c_str(), nullptr, &type, (LPBYTE)data, &size);
    RegCloseKey(sk);
    if (q != ERROR_SUCCESS || type != REG_SZ)
    {
      launcher_log("query for GDFBinaryPath failed");
      continue;
    }
    // Registry strings need not end in a zero, so one is placed right after the returned
    // characters. For example, 20 bytes returned put the zero at data[10].
    data[std::min<DWORD>(size / sizeof(WCHAR), 260)] = 0;
    std::string item = narrow(data);
    launcher_log("Found item: %s", item.c_str());
    // The comparison is exact, so a path that differs only in letter case or separators does not
    // match.
    if (item == gdf_path)
    {
      launcher_log("GUID: %s", sub.c_str());
      gameux_parse_guid(sub.c_str(), guid);
      found = true;
    }
  }
  RegCloseKey(k);
  return found;
}

// Tries four sources in turn, and the first hit wins: the gameux query, the per-user upgrade key,
// the machine-wide upgrade key, then the Games key, which matches its ConfigGDFBinaryPath value.
// guid is written only when S_OK is returned; otherwise the result is E_FAIL.
HRESULT RetrieveGUIDForApplicationW(const char *gdf_path, GUID *guid)
{
  launcher_log("called RetrieveGUIDForApplicationW for %s", gdf_path);
  launcher_log("1. try Wbem");
  if (gameux_library_present())
  {
    std::string doubled;
    // Backslashes are doubled for the query's quoted string, so "C:\G\x.exe" becomes
    // "C:\\G\\x.exe". Copying stops once the copy passes 2000 bytes, and snprintf then cuts the
    // whole query to 1023 characters.
    for (const char *p = gdf_path; *p && doubled.size() < 2001; p++)
      doubled += *p == '\\' ? std::string("\\\\") : std::string(1, *p);
    char query[1024];
    snprintf(query, sizeof(query), "SELECT * FROM GAME WHERE GDFBinaryPath = \"%s\"", doubled.c_str());
    std::string id;
    HRESULT hr = gameux_exec_query(query, id);
    if (FAILED(hr))
      launcher_log("pIWbemServices->ExecQuery not succeeded");
    launcher_log("pEnum->Next failed?");
    // Only S_OK counts as found. Any other code, success or failure, falls through to the registry
    // lookups.
    if (hr == S_OK)
    {
      gameux_parse_guid(id.c_str(), guid);
      return S_OK;
    }
  }
  else
    launcher_log("no pIWbemLocator");
  launcher_log("2. Look in GamesToFindOnWindowsUpgrade");
  if (RetrieveGUIDForApplicationOnWinXP(HKEY_CURRENT_USER, XP_KEY_USER, "GDFBinaryPath", gdf_path, guid))
    return S_OK;
  launcher_log("3. Look in global GamesToFindOnWindowsUpgrade");
  if (RetrieveGUIDForApplicationOnWinXP(HKEY_LOCAL_MACHINE, XP_KEY_ALL, "GDFBinaryPath", gdf_path, guid))
    return S_OK;
  launcher_log("4. Look in Software\\Microsoft\\Windows\\CurrentVersion\\GameUX\\Games");
  if (RetrieveGUIDForApplicationOnWinXP(HKEY_LOCAL_MACHINE, GAMES_KEY, "ConfigGDFBinaryPath", gdf_path, guid))
    return S_OK;
  return E_FAIL;
}

// Writes text as a UTF-16 REG_SZ after cutting it to its first 260 bytes. The byte count includes
// the terminating zero, so "abc" is stored as 4 WCHARs, which is 8 bytes.
static LONG set_sz(HKEY k, const char *name, const std::string &text)
{
  std::u16string w = wide(text.substr(0, 260).c_str());
  std::u16string wname = wide(name);
  return RegSetValueExW(k, wname.c_str(), 0, REG_SZ, (const BYTE *)w.c_str(), DWORD((w.size() + 1) * sizeof(WCHAR)));
}

// When a gameux explorer object can be made, the game is added through it, and only after
// VerifyAccess succeeds and grants access. Otherwise the GUID's subkey under the machine-wide
// upgrade key gets GDFBinaryPath and GameInstallPath, which are the values
// RetrieveGUIDForApplicationOnWinXP reads back.
HRESULT add_to_game_explorer(const char *gdf_path, const char *install_folder, int scope, const GUID *guid)
{
  if (!gdf_path || !install_folder || !guid)
  {
    launcher_log("E_INVALIDARG");
    return E_INVALIDARG;
  }
  GameExplorer *ge = nullptr;
  if (SUCCEEDED(gameux_create_explorer(&ge)))
  {
    launcher_log("Vista detected");
    BOOL access = FALSE;
    HRESULT hr = ge->VerifyAccess(gdf_path, &access);
    if (SUCCEEDED(hr) && access)
    {
      hr = ge->AddGame(gdf_path, install_folder, scope, *guid);
      if (FAILED(hr))
        launcher_log("AddGame failed - hr %p", (void *)(intptr_t)hr);
    }
    else
      launcher_log("VerifyAccess failed or returned false");
    gameux_release_explorer(ge);
    return hr;
  }
  launcher_log("WinXP detected");
  HKEY k, sk;
  LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, XP_KEY_ALL, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr);
  if (r != ERROR_SUCCESS)
    return HRESULT_FROM_WIN32(r);
  // The subkey is named by the GUID's string form, the same form the lookups parse back with
  // gameux_parse_guid.
  r = RegCreateKeyExA(k, gameux_guid_string(*guid).c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &sk, nullptr);
  if (r == ERROR_SUCCESS)
  {
    r = set_sz(sk, "GDFBinaryPath", gdf_path);
    // The install path is written only after the binary path succeeded, so r keeps the first
    // failure; ERROR_SUCCESS maps to S_OK.
    if (r == ERROR_SUCCESS)
      r = set_sz(sk, "GameInstallPath", install_folder);
    RegCloseKey(sk);
  }
  RegCloseKey(k);
  return HRESULT_FROM_WIN32(r);
}

// The shortcut's working folder is the target's folder, taken from the realpath-resolved path when
// that resolves, else from the target cut to 512 bytes. For example, "/opt/g/launcher.exe" gives
// "/opt/g"; a target without '/' gives an empty folder.
HRESULT create_shortcut(const char *target, const char *args, const char *file)
{
  std::string folder = std::string(target).substr(0, 512);
  char full[PATH_MAX];
  if (realpath(target, full))
    folder = full;
  size_t cut = folder.find_last_of('/');
  folder = cut == std::string::npos ? std::string() : folder.substr(0, cut);
  return gameux_create_shortcut(target, args, folder.c_str(), file);
}

// For example, common "/data" and index 0 give
// "/data/Microsoft/Windows/GameExplorer/<guid>/PlayTasks/0". The result is cut to 511 characters.
static std::string play_task_folder(const std::string &common, const GUID &guid, int index)
{
  char path[512];
  snprintf(path, sizeof(path), "%s/Microsoft/Windows/GameExplorer/%s/%s/%d", common.c_str(),
    gameux_guid_string(guid).c_str(), "PlayTasks", index);
  return path;
}

// Creates every prefix that ends just before a '/', then the whole path; starting at 1 skips the
// root. For example, "/a/b" makes "/a" and then "/a/b". Existing folders are accepted, and the
// first other failure returns false.
static bool make_all_folders(const std::string &path)
{
  for (size_t i = 1; i <= path.size(); i++)
    if (i == path.size() || path[i] == '/')
      if (mkdir(path.substr(0, i).c_str(), 0755) != 0 && errno != EEXIST)
        return false;
  return true;
}

// A path that is already registered keeps its GUID; otherwise a new GUID is made. The game is
// registered for all users, then task 0 gets a "Play.lnk" shortcut under common application data.
// Results of the registration, the folder creation and the shortcut are not checked.
void ge_install()
{
  std::string path = gdf_binary_path();
  launcher_log("GDF path = %s", path.c_str());
  GUID guid = {};
  if (RetrieveGUIDForApplicationW(path.c_str(), &guid) != S_OK)
    CoCreateGuid(&guid);
  std::string folder = install_folder_of(path);
  launcher_log("Install path = %s", folder.c_str());
  add_to_game_explorer(path.c_str(), folder.c_str(), GIS_ALL_USERS, &guid);
  std::string common;
  if (gameux_common_app_data(0, nullptr, common) != S_OK)
    return;
  std::string task = play_task_folder(common, guid, 0);
  make_all_folders(task);
  char file[512];
  snprintf(file, sizeof(file), "%s/%s.lnk", task.c_str(), "Play");
  create_shortcut(path.c_str(), nullptr, file);
}

// Deletes the GUID's GameExplorer folder under local and then common application data. E_FAIL is
// returned before anything is deleted when either base folder is unknown. A path over 511
// characters also returns E_FAIL, possibly after the local folder has already gone.
HRESULT remove_game_tasks(const GUID &guid)
{
  std::string local, common;
  char buf[MAX_PATH];
  if (SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buf) != S_OK)
    return E_FAIL;
  local = buf;
  if (gameux_common_app_data(0, nullptr, common) != S_OK)
    return E_FAIL;
  for (const std::string &base : {local, common})
  {
    char path[512];
    int n = snprintf(path, sizeof(path), "%s/Microsoft/Windows/GameExplorer/%s", base.c_str(),
      gameux_guid_string(guid).c_str());
    if (n < 0 || n >= (int)sizeof(path))
      return E_FAIL;
    delete_folder_tree(path);
  }
  return S_OK;
}

// With an explorer object, the game is removed by GUID. Otherwise the GUID's subkey is deleted
// under the user key and then the machine key, and the code returned is that of the machine-key
// deletion.
HRESULT remove_from_game_explorer(const GUID *guid)
{
  GameExplorer *ge = nullptr;
  if (SUCCEEDED(gameux_create_explorer(&ge)))
  {
    launcher_log("Vista detected");
    HRESULT hr = guid ? ge->RemoveGame(*guid) : E_INVALIDARG;
    launcher_log("RemoveGame called, hr = %p", (void *)(intptr_t)hr);
    gameux_release_explorer(ge);
    return hr;
  }
  launcher_log("XP detected");
  if (!guid)
  {
    launcher_log("No GUID - returning");
    return E_INVALIDARG;
  }
  std::string id = gameux_guid_string(*guid);
  LONG r = ERROR_SUCCESS;
  for (auto [root, key] : {std::pair{HKEY_CURRENT_USER, XP_KEY_USER}, std::pair{HKEY_LOCAL_MACHINE, XP_KEY_ALL}})
  {
    std::string sub = std::string(key) + "\\" + id;
    r = SHDeleteKeyA(root, sub.c_str());
  }
  launcher_log("registry keys deleted");
  return HRESULT_FROM_WIN32(r);
}

// Nothing is done when the GUID cannot be found. Play tasks are removed before the library entry,
// while the GUID is still known.
void ge_uninstall()
{
  launcher_log("uninstall called for %s user", "ALL");
  std::string path = gdf_binary_path();
  launcher_log("GDF path = %s", path.c_str());
  GUID guid = {};
  if (RetrieveGUIDForApplicationW(path.c_str(), &guid) != S_OK)
  {
    launcher_log("GUID not found, probably already uninstalled");
    return;
  }
  remove_game_tasks(guid);
  remove_from_game_explorer(&guid);
}

bool check_parental_controls()
{
  char cwd[PATH_MAX];
  // The check uses "launcher.exe" in the working folder, not argv[0]; when getcwd fails, the bare
  // relative name is checked.
  std::string gdf = getcwd(cwd, sizeof(cwd)) ? std::string(cwd) + "/launcher.exe" : "launcher.exe";
  launcher_log("GDF: %s", gdf.c_str());
  GameExplorer *ge = nullptr;
  if (FAILED(gameux_create_explorer(&ge)))
  {
    launcher_log("WinXP detected, parental controls disabled");
    return true;
  }
  BOOL access = FALSE;
  HRESULT hr = ge->VerifyAccess(gdf.c_str(), &access);
  gameux_release_explorer(ge);
  if (SUCCEEDED(hr) && access)
  {
    launcher_log("Windows Vista detected, parental controls check OK");
    return true;
  }
  launcher_log("Windows Vista detected, parental controls check FAILED");
  return false;
}

// The record file of the account the process runs as; empty for a name that could leave the
// folder.
static std::string saves_record_name()
{
  // Dot names and names holding a separator are refused, so the record file cannot be placed
  // outside the records folder.
  std::string name = gameux_account_name();
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return std::string();
  return name;
}

// Saves a record named after the account in the common "Varnok" folder. The record holds the
// account's saves folder path and its terminating zero, which ge_remove_saves later reads. Nothing
// is written unless that saves folder exists as a directory.
void store_saves_path()
{
  std::string common;
  if (gameux_common_app_data(CSIDL_FLAG_CREATE, "Varnok", common) != S_OK)
    return;
  std::string saves = player_game_data_folder(true);
  struct stat st;
  if (saves.empty() || stat(saves.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return;
  // The data folder ends with a separator, as player_game_settings_path appends the file name
  // directly. Dropping it turns ".../share/Varnok/" into ".../share/Varnok", the form
  // saves_folder_deletable accepts.
  saves.pop_back();
  std::string name = saves_record_name();
  if (name.empty())
    return;
  std::string record = common + (common.back() == '/' ? "" : "/") + name;
  // "w+b" truncates any earlier record of the same account, so each account keeps one path.
  FILE *f = fopen(record.c_str(), "w+b");
  if (!f)
    return;
  fwrite(saves.c_str(), 1, saves.size() + 1, f);
  fclose(f);
  launcher_log("Stored path %s to %s", saves.c_str(), record.c_str());
}

// Works depth first: each entry is unlinked, or recursed into when lstat shows a real folder, and
// the folder itself is removed last. Failures are logged and the walk continues; a folder that
// cannot be opened is left whole.
void remove_folder(const char *folder)
{
  launcher_log("remove_folder called: %s", folder);
  DIR *d = opendir(folder);
  if (!d)
    return;
  while (dirent *e = readdir(d))
  {
    if (strcasecmp(e->d_name, ".") == 0 || strcasecmp(e->d_name, "..") == 0)
      continue;
    std::string entry = std::string(folder) + "/" + e->d_name;
    struct stat st;
    // Links are entries of their own: removed, never followed.
    if (lstat(entry.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      remove_folder(entry.c_str());
    else
    {
      launcher_log("Delete file: %s", entry.c_str());
      if (unlink(entry.c_str()) != 0)
        launcher_log("Error deleting file %s", entry.c_str());
    }
  }
  closedir(d);
  launcher_log("Remove dir: %s", folder);
  if (rmdir(folder) != 0)
    launcher_log("Error removing dir %s", folder);
}

bool saves_folder_deletable(const char *path)
{
  size_t len = path ? strlen(path) : 0;
  if (len == 0 || len >= MAX_PATH || path[0] != '/')
    return false;
  std::string p(path);
  // Trailing slashes are trimmed, so "/a/Varnok//" becomes "/a/Varnok". A lone "/" stays as it is
  // and then fails on its empty component.
  while (p.size() > 1 && p.back() == '/')
    p.pop_back();
  // Every component is a plain name, and no prefix is a link.
  size_t start = 1;
  // For example, "/home/u/.local/share/Varnok" checks "/home", "/home/u" and so on up to the full
  // path. Each prefix must be a real directory, and a doubled slash gives an empty part.
  while (start <= p.size())
  {
    size_t end = p.find('/', start);
    if (end == std::string::npos)
      end = p.size();
    std::string part = p.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    struct stat st;
    if (lstat(p.substr(0, end).c_str(), &st) != 0 || S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode))
      return false;
    start = end + 1;
  }
  size_t cut = p.find_last_of('/');
  // The last component must be exactly "Varnok", letter case included.
  if (p.substr(cut + 1) != "Varnok")
    return false;
  std::string parent = p.substr(0, cut);
  static const char share[] = "/.local/share";
  // The share suffix is 13 characters, and the parent must be longer than it. For example,
  // "/home/u/.local/share" passes; "/.local/share" alone does not.
  if (parent.size() > sizeof(share) - 1 && parent.compare(parent.size() - (sizeof(share) - 1), std::string::npos, share) == 0)
    return true;
  char home[MAX_PATH];
  // Otherwise the parent must equal the local application data path exactly.
  return SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, home) == S_OK && parent == home;
}

// The localised question, Yes or No.
static bool ask_remove_saves()
{
  const LocalizedTextEntry *e = find_launcher_loc_entry("remove_saves_question");
  const char *text = e ? get_localized_text(e) : nullptr;
  // A missing entry or a text over 1024 characters counts as No, so nothing is deleted without a
  // Yes.
  if (!text || strlen(text) > 1024)
    return false;
  return MessageBoxA(nullptr, text, "", MB_ICONWARNING | MB_YESNO | MB_TOPMOST | MB_SETFOREGROUND) == IDYES;
}

// After a Yes, every regular file in the common "Varnok" folder is read as a record. Each recorded
// folder that passes saves_folder_deletable is deleted, and then the common folder itself goes,
// records included, even when some saves folders were kept.
void ge_remove_saves()
{
  launcher_log("ge_remove_saves called");
  if (!ask_remove_saves())
    return;
  std::string common;
  if (gameux_common_app_data(CSIDL_FLAG_CREATE, "Varnok", common) != S_OK)
  {
    launcher_log("can't get common appdata");
    return;
  }
  launcher_log("Looking in %s/*", common.c_str());
  if (DIR *d = opendir(common.c_str()))
  {
    while (dirent *e = readdir(d))
    {
      std::string file = common + "/" + e->d_name;
      struct stat st;
      // lstat skips ".", "..", subfolders and unreadable entries. Only regular files are opened,
      // so links are never read.
      if (lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        continue;
      launcher_log("Found file: %s", file.c_str());
      FILE *f = S_ISREG(st.st_mode) ? fopen(file.c_str(), "rb") : nullptr;
      if (!f)
      {
        launcher_log("can't open %s", file.c_str());
        continue;
      }
      // A record holds one path and its zero.
      char saves[MAX_PATH + 1];
      // At most MAX_PATH bytes are read, and the buffer is one longer so the zero always fits. A
      // path of MAX_PATH characters or more therefore ends up exactly MAX_PATH long and fails the
      // length check.
      size_t n = fread(saves, 1, MAX_PATH, f);
      fclose(f);
      saves[n] = 0;
      if (!saves_folder_deletable(saves))
      {
        launcher_log("saves folder %s kept: not a user's saves folder", saves);
        continue;
      }
      remove_folder(saves);
    }
    closedir(d);
  }
  remove_folder(common.c_str());
}
