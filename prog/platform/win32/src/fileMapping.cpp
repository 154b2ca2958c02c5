// Named shared memory over shm_open, held by flock so that the last handle removes the name.
#include "kernelObjects.h"
#include <win32/ost_win32_mapping.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <map>

namespace
{
// Each object holds a shared flock on its descriptor from creation until it is destroyed, so the
// lock tells other handles, in this process or another, that the name is still in use.
struct Mapping : win32::KernelObject
{
  Mapping(int f, std::string n) : KernelObject(KIND_MAPPING), fd(f), name(std::move(n)) {}
  ~Mapping() override
  {
    // The exclusive lock can only be had when no other descriptor holds the shared lock, so only
    // the last handle to go unlinks the name; any earlier one just closes its descriptor.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0)
      shm_unlink(name.c_str());
    close(fd);
  }
  int fd;
  std::string name;
};

std::mutex views_lock;
// Start address of each mapped view with its length, guarded by views_lock, because munmap needs
// the length that UnmapViewOfFile is not given.
std::map<const void *, size_t> views;

// Rejects null, empty (after the namespace prefix is stripped), slash-bearing or
// over-200-character names; for example "Local\\foo" for uid 1000 becomes "/ostrel-1000-foo".
bool shm_name(const char *name, std::string &out)
{
  if (!name)
    return false;
  name = win32::strip_object_namespace(name);
  if (!*name || strchr(name, '/') || strlen(name) > 200)
    return false;
  out = "/ostrel-" + std::to_string(getuid()) + "-" + name;
  return true;
}
} // namespace

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD size_high, DWORD size_low,
  LPCSTR name)
{
  std::string path;
  // For example, size_high 1 and size_low 0 give 4 GiB; a zero or negative result is refused
  // below.
  off_t size = (off_t)(((uint64_t)size_high << 32) | size_low);
  if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || size <= 0 || !shm_name(name, path))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  int fd = shm_open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  struct stat st;
  // An object of the same name that belongs to another user is refused with ERROR_ACCESS_DENIED.
  if (fd < 0 || fstat(fd, &st) != 0 || st.st_uid != getuid())
  {
    SetLastError(fd < 0 ? win32::error_from_errno(errno) : ERROR_ACCESS_DENIED);
    if (fd >= 0)
      close(fd);
    return nullptr;
  }
  // Nobody holds it: whatever an ended process left there goes.
  bool existed = flock(fd, LOCK_EX | LOCK_NB) != 0;
  // A fresh object is cut to zero, then grown to size; an existing one only grows. For example, an
  // existing 4096-byte object asked for 8192 becomes 8192 bytes, and asked for 1024 it stays 4096.
  if ((!existed && ftruncate(fd, 0) != 0) || ((existed ? st.st_size : 0) < size && ftruncate(fd, size) != 0))
  {
    SetLastError(win32::error_from_errno(errno));
    close(fd);
    return nullptr;
  }
  // This shared lock stays held until the Mapping destructor runs.
  if (flock(fd, LOCK_SH) != 0)
  {
    close(fd);
    return nullptr;
  }
  HANDLE h = win32::add_handle(std::make_shared<Mapping>(fd, path));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes)
{
  std::shared_ptr<Mapping> m = win32::get_object_of<Mapping>(mapping, win32::KernelObject::KIND_MAPPING);
  struct stat st;
  // Only offset 0 is accepted; bytes 0 maps the object's whole current size, and bytes beyond that
  // size are refused.
  if (!m || offset_high || offset_low || fstat(m->fd, &st) != 0 || (bytes && (off_t)bytes > st.st_size))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t len = bytes ? bytes : (size_t)st.st_size;
  int prot = (access & FILE_MAP_WRITE) ? PROT_READ | PROT_WRITE : PROT_READ;
  void *p = mmap(nullptr, len, prot, MAP_SHARED, m->fd, 0);
  if (p == MAP_FAILED)
  {
    SetLastError(win32::error_from_errno(errno));
    return nullptr;
  }
  std::lock_guard<std::mutex> g(views_lock);
  views[p] = len;
  return p;
}

BOOL UnmapViewOfFile(LPCVOID view)
{
  size_t len = 0;
  {
    std::lock_guard<std::mutex> g(views_lock);
    auto it = views.find(view);
    if (it == views.end())
    {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    len = it->second;
    views.erase(it);
  }
  return munmap(const_cast<void *>(view), len) == 0;
}
