// The online-service client bridge: finding, testing and starting the client.
#include "tessaryClient.h"
#include "launcherUtils.h"
#include <ioSys/ost_files.h>
#include <registry/ost_registry.h>
#include <win32/ost_win32_mutex.h>
#include <win32/ost_win32_shell.h>
#include <win32/ost_win32.h>
#include <sdlwin/ost_winuser.h>
#include <algorithm>
#include <string.h>
#include <vector>

bool mutexExists(const char *name)
{
  HANDLE h = OpenMutexA(MUTEX_MODIFY_STATE, TRUE, name);
  if (!h)
    return false;
  CloseHandle(h);
  return true;
}

bool isTessaryRun() { return mutexExists("Tessary_client_mutex__"); }

// The folder value of the key under the root; empty when missing, empty or not REG_SZ.
static String client_folder(HKEY root)
{
  HKEY k;
  String folder;
  if (RegOpenKeyExA(root, "SOFTWARE\\Tessary", 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
    return folder;
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k, "folder", nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ && size)
  {
    std::vector<char> data(size + 1, 0);
    if (RegQueryValueExA(k, "folder", nullptr, &type, (LPBYTE)data.data(), &size) == ERROR_SUCCESS && type == REG_SZ)
    {
      data[std::min<size_t>(size, data.size() - 1)] = 0;
      folder = data.data();
    }
  }
  RegCloseKey(k);
  return folder;
}

String client_program_path()
{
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
  return !path.empty() && file_exists(path.str());
}

// The program starter takes the file as one path, so a path with spaces needs no quotes.
void runTessary()
{
  if (isTessaryRun())
    return;
  String path = client_program_path();
  ShellExecuteA(nullptr, "open", path.str(), "-silent", nullptr, SW_SHOWNORMAL);
}

void fill_client_text(void *memory, size_t bytes, const char *text)
{
  memset(memory, 0, bytes);
  Tab<char16_t> wide;
  ansi_to_wide(text ? text : "", wide);
  size_t units = 0;
  while ((int)units < wide.num && wide.data[units])
    units++;
  if (wide.num > 0)
    memcpy(memory, wide.data, std::min(bytes, (units + 1) * sizeof(char16_t)));
}
