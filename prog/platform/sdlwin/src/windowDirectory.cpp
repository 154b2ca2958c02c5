// Top-level windows published per user, so that FindWindowA sees the windows of every
// process of the user; registered window message ids.
#include "sdlwin_internal.h"
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <string>
#include <vector>

namespace
{
// The folder, made on first use with access for the user only. A folder owned by another user,
// one that others may enter, or one that is not a folder, is not used.
bool directory_path(std::string &out)
{
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    out = std::string(runtime) + "/ostrel-windows";
  else
    out = "/tmp/ostrel-windows-" + std::to_string(getuid());
  if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  return lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

std::string entry_name(HWND hwnd, int pid = (int)getpid())
{
  char name[64];
  snprintf(name, sizeof(name), "%d.%llx", pid, (unsigned long long)(uintptr_t)hwnd);
  return name;
}

// The process of each foreign window FindWindowA answered.
std::mutex foreign_lock;
std::vector<std::pair<HWND, int>> foreign_windows;
} // namespace

bool sdlwin_request_foreign_restore(HWND hwnd)
{
  int pid = 0;
  {
    std::lock_guard<std::mutex> g(foreign_lock);
    for (auto &f : foreign_windows)
      if (f.first == hwnd)
        pid = f.second;
  }
  std::string dir;
  if (!pid || !directory_path(dir))
    return false;
  std::string path = dir + "/" + entry_name(hwnd, pid) + ".restore";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

bool sdlwin_take_restore_request(HWND hwnd)
{
  std::string dir;
  if (!directory_path(dir))
    return false;
  return unlink((dir + "/" + entry_name(hwnd) + ".restore").c_str()) == 0;
}

const char *sdlwin_window_directory()
{
  static std::string path;
  if (!directory_path(path))
    path.clear();
  return path.c_str();
}

void sdlwin_publish_window(HWND hwnd, const std::string &class_name, const std::string &title)
{
  std::string dir;
  if (!directory_path(dir))
    return;
  std::string path = dir + "/" + entry_name(hwnd), tmp = path + ".tmp";
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return;
  std::string body = class_name + '\0' + title;
  bool ok = write(fd, body.data(), body.size()) == (ssize_t)body.size();
  close(fd);
  if (!ok || rename(tmp.c_str(), path.c_str()) != 0)
    unlink(tmp.c_str());
}

void sdlwin_unpublish_window(HWND hwnd)
{
  std::string dir;
  if (!directory_path(dir))
    return;
  unlink((dir + "/" + entry_name(hwnd)).c_str());
  unlink((dir + "/" + entry_name(hwnd) + ".restore").c_str());
}

HWND FindWindowA(LPCSTR class_name, LPCSTR title)
{
  std::string dir;
  if (!directory_path(dir))
    return nullptr;
  DIR *d = opendir(dir.c_str());
  if (!d)
    return nullptr;
  HWND found = nullptr;
  while (dirent *e = readdir(d))
  {
    int pid = 0;
    unsigned long long handle = 0;
    char tail = 0;
    if (sscanf(e->d_name, "%d.%llx%c", &pid, &handle, &tail) != 2 || pid <= 0 || !handle)
      continue;
    std::string path = dir + "/" + e->d_name;
    if (kill(pid, 0) != 0 && errno == ESRCH)
    {
      unlink(path.c_str()); // left behind by a process that ended without destroying it
      continue;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
      continue;
    char buf[4096];
    ssize_t n = read(fd, buf, sizeof(buf));
    close(fd);
    if (n <= 0)
      continue;
    std::string body(buf, (size_t)n);
    size_t zero = body.find('\0');
    if (zero == std::string::npos)
      continue;
    std::string cls = body.substr(0, zero), text = body.substr(zero + 1);
    if ((class_name && strcasecmp(cls.c_str(), class_name) != 0) || (title && text != title))
      continue;
    found = (HWND)(uintptr_t)handle;
    if (pid != (int)getpid())
    {
      std::lock_guard<std::mutex> g(foreign_lock);
      foreign_windows.emplace_back(found, pid);
    }
    break;
  }
  closedir(d);
  return found;
}

UINT RegisterWindowMessageA(LPCSTR name)
{
  if (!name || !*name)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The id comes from the name (letter case ignored), so every process answers the same id.
  uint32_t h = 2166136261u;
  for (const char *p = name; *p; p++)
  {
    unsigned char c = (unsigned char)*p;
    h = (h ^ (c >= 'A' && c <= 'Z' ? c + 32 : c)) * 16777619u;
  }
  return 0xC000u + h % 0x4000u;
}
