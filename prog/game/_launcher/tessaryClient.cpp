// The online-service client bridge: finding, testing, starting and asking the client.
#include "tessaryClient.h"
#include "launcherScript.h"
#include "launcherUtils.h"
#include <ioSys/ost_files.h>
#include <registry/ost_registry.h>
#include <win32/ost_win32_mapping.h>
#include <win32/ost_win32_mutex.h>
#include <win32/ost_win32_shell.h>
#include <win32/ost_win32.h>
#include <sdlwin/ost_winuser.h>
#include <algorithm>
#include <string.h>
#include <vector>

bool mutexExists(const char *name)
{
  // Fails, and so reports false, both when no mutex has that name and when the mutex denies
  // MUTEX_MODIFY_STATE. The handle is closed at once, since only its opening matters.
  HANDLE h = OpenMutexA(MUTEX_MODIFY_STATE, TRUE, name);
  if (!h)
    return false;
  CloseHandle(h);
  return true;
}

// The client counts as running exactly while its named mutex exists.
bool isTessaryRun() { return mutexExists("Tessary_client_mutex__"); }

// The folder value of the key under the root; empty when missing, empty or not REG_SZ.
static String client_folder(HKEY root)
{
  HKEY k;
  String folder;
  if (RegOpenKeyExA(root, "SOFTWARE\\Tessary", 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return folder;
  DWORD type = 0, size = 0;
  // A zero size is rejected here, so an empty value gives an empty folder.
  if (RegQueryValueExA(k, "folder", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size)
  {
    std::vector<char> data(size + 1, 0);
    if (RegQueryValueExA(k, "folder", nullptr, &type, (LPBYTE)data.data(), &size) == ERROR_SUCCESS && type == REG_SZ)
    {
      // The buffer is one unit longer than the reported size, and a zero is forced at the end of
      // the data, so a stored text without a terminator is still cut correctly.
      data[std::min<size_t>(size, data.size() - 1)] = 0;
      folder = data.data();
    }
  }
  RegCloseKey(k);
  return folder;
}

String client_program_path()
{
  // The per-user value is tried first, then the machine-wide one.
  String folder = client_folder(HKEY_CURRENT_USER);
  if (folder.empty())
    folder = client_folder(HKEY_LOCAL_MACHINE);
  if (folder.empty())
    return String();
  return make_path(folder.str(), "Tessary.exe");
}

bool isTessaryInstalled()
{
  String path = client_program_path();
  // Needs both a registered folder and the program file existing in it.
  return !path.empty() && file_exists(path.str());
}

// The program starter takes the file as one path, so a path with spaces needs no quotes.
void runTessary()
{
  // A client that is already running is not started a second time.
  if (isTessaryRun())
    return;
  String path = client_program_path();
  // When nothing is registered, the path is empty and the start simply fails; the result is not
  // checked.
  ShellExecuteA(nullptr, "open", path.str(), "-silent", nullptr, SW_SHOWNORMAL);
}

void fill_client_text(void *memory, size_t bytes, const char *text)
{
  // The whole block is zeroed first, so whatever part is not copied reads as zeros.
  memset(memory, 0, bytes);
  Tab<char16_t> wide;
  ansi_to_wide(text ? text : "", wide);
  size_t units = 0;
  while ((int)units < wide.num && wide.data[units])
    units++;
  // Copies the units up to the first zero plus one terminator, capped at bytes. "1.0" copies 8
  // bytes into the 64-byte version block. A text of 40 units fills all 64 bytes and keeps no
  // terminator.
  if (wide.num > 0)
    memcpy(memory, wide.data, std::min(bytes, (units + 1) * sizeof(char16_t)));
}

HWND find_client_window() { return FindWindowA("Tessary_main_window_class__", nullptr); }

// Posting does not wait for the client. Nothing happens if the client is not running or its window
// is not found.
static void post_client_request(WPARAM code)
{
  if (!isTessaryRun())
    return;
  if (HWND w = find_client_window())
    PostMessageW(w, clientMessageId, code, 0);
}

// A request the launcher waits for: true for a non-zero answer. A client that does not answer
// within 2 s answers 0, so a hung client cannot stop the launcher's main thread.
static bool client_request(WPARAM code)
{
  if (!isTessaryRun())
    return false;
  HWND w = find_client_window();
  DWORD_PTR answer = 0;
  // With SMTO_ABORTIFHUNG, a window that is already hung fails at once instead of waiting the full
  // 2 s.
  return w && SendMessageTimeoutW(w, clientMessageId, code, 0, SMTO_ABORTIFHUNG, 2000, &answer) && answer != 0;
}

void loginTessary() { post_client_request(1); }
void forceLoginTessary() { post_client_request(2); }
bool isTessaryLoggedIn() { return client_request(3); }

// Sizes in bytes of the shared blocks: 130 bytes hold 65 UTF-16 units.
static const size_t nick_bytes = 130, guid_bytes = 74, version_bytes = 64;

const char *getTessaryLoggedNick()
{
  static Tab<char> nick;
  // Reset to a single zero, so every failure path returns the empty text. The static buffer stays
  // valid until the next call.
  nick.clear();
  nick.push_back(0);
  // The mapping is created or opened by name before request 4, so it exists for the client to
  // write into. It is read only after a non-zero answer.
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, nick_bytes,
    "Tessary_client_crossprocess_mapping_nick__");
  if (!m)
    return nick.data;
  if (client_request(4))
    if (const char16_t *view = (const char16_t *)MapViewOfFile(m, FILE_MAP_READ, 0, 0, nick_bytes))
    {
      char16_t text[nick_bytes / 2 + 1] = {};
      memcpy(text, view, nick_bytes); // the last unit stays 0 when the client left none
      UnmapViewOfFile(view);
      wide_to_ansi(text, nick);
    }
  CloseHandle(m);
  return nick.data;
}

int getTessaryStatus()
{
  if (!isTessaryInstalled())
    return 0;
  if (!isTessaryRun())
    return 1;
  // The results 0 to 3 match the TESSARY_ constants given to scripts.
  return isTessaryLoggedIn() ? 3 : 2;
}

void tessaryCheckUpdates(const char *id, const char *version)
{
  HANDLE g = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, guid_bytes,
    "Tessary_client_crossprocess_mapping_guid__");
  // The version block is made only when the id block exists, so both are present or neither is
  // used.
  HANDLE v = g ? CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, version_bytes,
                   "Tessary_client_crossprocess_mapping_version__")
               : nullptr;
  if (g && v)
  {
    void *gv = MapViewOfFile(g, FILE_MAP_WRITE, 0, 0, guid_bytes);
    void *vv = MapViewOfFile(v, FILE_MAP_WRITE, 0, 0, version_bytes);
    bool mapped = gv && vv;
    if (mapped)
    {
      fill_client_text(gv, guid_bytes, id);
      fill_client_text(vv, version_bytes, version);
    }
    if (gv)
      UnmapViewOfFile(gv);
    if (vv)
      UnmapViewOfFile(vv);
    // The request is sent after unmapping but before the handles are closed, so the named mappings
    // still exist when the client reads them. The client's answer is ignored.
    if (mapped)
      client_request(5);
  }
  if (v)
    CloseHandle(v);
  if (g)
    CloseHandle(g);
}
