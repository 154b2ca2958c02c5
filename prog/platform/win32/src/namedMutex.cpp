// Named mutexes as lock files held with flock.
#include "kernelObjects.h"
#include <win32/ost_win32_mutex.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
struct NamedMutex : win32::KernelObject
{
  explicit NamedMutex(int f) : KernelObject(KIND_NAMED_MUTEX), fd(f) {}
  ~NamedMutex() override { close(fd); }
  int fd;
};

bool mutex_folder(std::string &out)
{
  const char *runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/')
    out = std::string(runtime) + "/ostrel-mutexes";
  else
    out = "/tmp/ostrel-mutexes-" + std::to_string(getuid());
  if (mkdir(out.c_str(), 0700) != 0 && errno != EEXIST)
    return false;
  struct stat st;
  return lstat(out.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

// The lock file of a name; false for a name that is empty or has a separator left.
bool mutex_file(const char *name, std::string &out)
{
  if (!name)
    return false;
  name = win32::strip_object_namespace(name);
  if (!*name || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") || !strcmp(name, ".."))
    return false;
  std::string folder;
  if (!mutex_folder(folder))
    return false;
  out = folder + "/" + name;
  return true;
}

HANDLE hold(int fd)
{
  if (flock(fd, LOCK_SH) != 0)
  {
    close(fd);
    return nullptr;
  }
  return win32::add_handle(std::make_shared<NamedMutex>(fd));
}
} // namespace

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL, LPCSTR name)
{
  std::string path;
  if (!mutex_file(name, path))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
  {
    SetLastError(win32::error_from_errno(errno));
    return nullptr;
  }
  bool existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
  HANDLE h = hold(fd);
  SetLastError(h && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name)
{
  std::string path;
  if (!mutex_file(name, path))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  // Nobody holds it when an exclusive lock is granted.
  if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0)
  {
    close(fd);
    fd = -1;
  }
  if (fd < 0)
  {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return hold(fd);
}
