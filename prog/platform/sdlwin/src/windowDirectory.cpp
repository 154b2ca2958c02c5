// Top-level windows published per user, so that FindWindowA sees the windows of every
// process of the user; messages to those windows over a Unix socket each publishes;
// registered window message ids.
#include "sdlwin_internal.h"
#include <win32/ost_win32_fileSave.h>
#include <win32/ost_win32_time.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

int foreign_pid(HWND hwnd)
{
  std::lock_guard<std::mutex> g(foreign_lock);
  for (auto &f : foreign_windows)
    if (f.first == hwnd)
      return f.second;
  return 0;
}

// The listening socket of each published window of this process ("<entry>.sock").
struct Listener
{
  HWND hwnd;
  int fd;
  int pid; // a child made by fork does not serve its parent's windows
};
std::mutex listen_lock;
std::vector<Listener> listeners;

// One message between processes; the sender of a SendMessage waits for the 8-byte result.
struct ForeignRequest
{
  uint32_t magic;
  uint32_t wait;
  uint32_t msg;
  uint32_t pad;
  uint64_t wparam;
  int64_t lparam;
};
const uint32_t request_magic = 0x5357534fu;

bool socket_address(const std::string &path, sockaddr_un &a)
{
  memset(&a, 0, sizeof(a));
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof(a.sun_path))
    return false;
  memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Only processes of this user are spoken to; pid 0 takes any of its processes.
bool peer_is_ours(int fd, int pid)
{
  ucred c;
  socklen_t n = sizeof(c);
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &c, &n) == 0 && c.uid == getuid() && (!pid || c.pid == pid);
}

// Reads or writes all bytes before the deadline (-1: none); false on timeout, error or end.
bool transfer(int fd, void *data, size_t bytes, bool reading, int64_t deadline)
{
  char *p = (char *)data;
  while (bytes)
  {
    int wait = -1;
    if (deadline >= 0)
    {
      int64_t left = deadline - int64_t(GetTickCount64());
      if (left <= 0)
        return false;
      wait = (int)left;
    }
    pollfd pf = {fd, short(reading ? POLLIN : POLLOUT), 0};
    int r = poll(&pf, 1, wait);
    if (r < 0 && errno == EINTR)
      continue;
    if (r <= 0)
      return false;
    ssize_t n = reading ? recv(fd, p, bytes, 0) : send(fd, p, bytes, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (n <= 0)
      return false;
    p += n;
    bytes -= (size_t)n;
  }
  return true;
}

void start_listening(HWND hwnd, const std::string &path)
{
  std::lock_guard<std::mutex> g(listen_lock);
  for (const Listener &l : listeners)
    if (l.hwnd == hwnd && l.pid == (int)getpid())
      return;
  sockaddr_un a;
  if (!socket_address(path, a))
    return;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return;
  unlink(path.c_str());
  if (bind(fd, (const sockaddr *)&a, sizeof(a)) != 0 || listen(fd, 8) != 0)
  {
    close(fd);
    return;
  }
  listeners.push_back(Listener{hwnd, fd, (int)getpid()});
}

// Answers one connection: a request of this user for a message at or above WM_USER (the
// others carry pointers or system meanings that do not cross processes).
void serve_connection(int fd, HWND hwnd)
{
  ForeignRequest q;
  if (!peer_is_ours(fd, 0) || !transfer(fd, &q, sizeof(q), true, int64_t(GetTickCount64()) + 500) || q.magic != request_magic)
    return;
  int64_t result = 0;
  if (q.msg >= WM_USER)
  {
    if (q.wait)
      result = SendMessageW(hwnd, q.msg, (WPARAM)q.wparam, (LPARAM)q.lparam);
    else
      PostMessageW(hwnd, q.msg, (WPARAM)q.wparam, (LPARAM)q.lparam);
  }
  if (q.wait)
    transfer(fd, &result, sizeof(result), false, int64_t(GetTickCount64()) + 500);
}
} // namespace

void sdlwin_serve_foreign_messages()
{
  std::vector<Listener> now;
  {
    std::lock_guard<std::mutex> g(listen_lock);
    for (const Listener &l : listeners)
      if (l.pid == (int)getpid())
        now.push_back(l);
  }
  for (const Listener &l : now)
    for (int i = 0; i < 16; i++)
    {
      int c = accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0)
        break;
      serve_connection(c, l.hwnd);
      close(c);
    }
}

bool sdlwin_is_foreign_window(HWND hwnd) { return hwnd && foreign_pid(hwnd) > 0; }

bool sdlwin_foreign_message(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, bool wait, int timeout_ms, LRESULT *result)
{
  if (result)
    *result = 0;
  int pid = foreign_pid(hwnd);
  std::string dir;
  sockaddr_un a;
  if (!pid || !directory_path(dir) || !socket_address(dir + "/" + entry_name(hwnd, pid) + ".sock", a))
    return false;
  int64_t deadline = timeout_ms < 0 ? -1 : int64_t(GetTickCount64()) + timeout_ms;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  ForeignRequest q = {request_magic, wait ? 1u : 0u, msg, 0, (uint64_t)wparam, (int64_t)lparam};
  int64_t answer = 0;
  bool ok = connect(fd, (const sockaddr *)&a, sizeof(a)) == 0 && peer_is_ours(fd, pid) &&
            transfer(fd, &q, sizeof(q), false, deadline) && (!wait || transfer(fd, &answer, sizeof(answer), true, deadline));
  close(fd);
  if (ok && result)
    *result = (LRESULT)answer;
  return ok;
}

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
  std::string path = dir + "/" + entry_name(hwnd);
  std::string body = class_name + '\0' + title;
  if (write_file_whole(path.c_str(), body.data(), body.size(), 0600) != 0)
    return;
  start_listening(hwnd, path + ".sock");
}

void sdlwin_unpublish_window(HWND hwnd)
{
  std::string dir;
  if (!directory_path(dir))
    return;
  unlink((dir + "/" + entry_name(hwnd)).c_str());
  unlink((dir + "/" + entry_name(hwnd) + ".restore").c_str());
  std::lock_guard<std::mutex> g(listen_lock);
  for (auto it = listeners.begin(); it != listeners.end();)
    if (it->hwnd == hwnd && it->pid == (int)getpid())
    {
      close(it->fd);
      unlink((dir + "/" + entry_name(hwnd) + ".sock").c_str());
      it = listeners.erase(it);
    }
    else
      ++it;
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
      bool known = false;
      for (auto &f : foreign_windows)
        if (f.first == found)
          f.second = pid, known = true;
      if (!known)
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
