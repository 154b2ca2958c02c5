/*
 * Win32 file calls over POSIX descriptors. CreateFileA opens a path, with backslashes turned to
 * slashes, into a FileObject kept in the handle table; the other calls look it up by kind.
 * ReadFile reads on the calling thread at the OVERLAPPED offset. ReadFileEx queues the same read
 * to a small worker pool, which posts the result as a completion call back to the issuing thread.
 * Both go through read_at, which shares the per-file O_DIRECT state set at open: a descriptor may
 * start unbuffered and drop O_DIRECT the first time an aligned read is refused.
 */
#include "kernelObjects.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

using namespace win32;

namespace
{

// Owns its descriptor, which is closed when the last shared reference goes: the handle table entry
// or a pending read request.
struct FileObject : KernelObject
{
  FileObject() : KernelObject(KIND_FILE) {}
  ~FileObject() override
  {
    if (fd >= 0)
      close(fd);
  }
  int fd = -1;
  // Whether fd carries O_DIRECT; atomic because pool workers and ReadFile callers read it without
  // flagLock.
  std::atomic<bool> direct{false};
  // Serialises clearing O_DIRECT so that only one reader changes the descriptor flags.
  std::mutex flagLock;
};

// Only backslashes change: "data\\save.bin" becomes "data/save.bin".
std::string native_path(const char *name)
{
  std::string path(name);
  for (char &c : path)
    if (c == '\\')
      c = '/';
  return path;
}

// Example: opening "a/b/c" with "a/b" missing gives ERROR_PATH_NOT_FOUND; with "a/b" present but
// no "c" it gives ERROR_FILE_NOT_FOUND. A name with no slash, or a slash only at the start, is a
// file error.
DWORD open_error(int err, const std::string &path)
{
  if (err == ENOENT)
  {
    // A missing folder on the way is a path error, a missing last name a file error.
    size_t slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
    {
      struct stat st;
      std::string dir = path.substr(0, slash);
      if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return ERROR_PATH_NOT_FOUND;
    }
    return ERROR_FILE_NOT_FOUND;
  }
  return error_from_errno(err);
}

// Reads with pread; where the file system refuses O_DIRECT for a request aligned to 512 bytes
// (buffer, offset and size), the descriptor drops O_DIRECT and the read is made again through the
// page cache. An unaligned request that O_DIRECT refuses fails with ERROR_INVALID_PARAMETER, as an
// unbuffered read does on Windows, and the descriptor keeps O_DIRECT: file systems in memory take
// such reads, disks do not.
void read_at(FileObject &f, void *buffer, DWORD size, uint64_t offset, DWORD &error, DWORD &bytes)
{
  error = 0;
  bytes = 0;
  if (size == 0)
    return;
  for (;;)
  {
    // Taken before the read, so a refusal is judged against the mode the read ran in, not a flag
    // another reader has just cleared.
    bool direct = f.direct.load();
    ssize_t n = pread(f.fd, buffer, size, (off_t)offset);
    if (n >= 0)
    {
      bytes = (DWORD)n;
      if (n == 0)
        error = ERROR_HANDLE_EOF;
      return;
    }
    if (errno == EINTR)
      continue;
    // Every reader that was refused retries, not only the one that drops the flag:
    // several reads may be refused before any of them gets here.
    if (errno == EINVAL && direct)
    {
      // Example: offset 4096 with size 1000 leaves 488 after the mask, so the read fails rather
      // than being retried through the cache.
      if (((uintptr_t)buffer | (uintptr_t)offset | (uintptr_t)size) & 511)
      {
        error = ERROR_INVALID_PARAMETER;
        return;
      }
      std::lock_guard<std::mutex> lk(f.flagLock);
      // Checked again under the lock: another refused reader may already have cleared the flag,
      // and then this one only retries.
      if (f.direct)
      {
        int flags = fcntl(f.fd, F_GETFL);
        if (flags == -1 || fcntl(f.fd, F_SETFL, flags & ~O_DIRECT) != 0)
        {
          error = error_from_errno(errno);
          return;
        }
        f.direct = false;
      }
      continue;
    }
    error = error_from_errno(errno);
    return;
  }
}

// The shared pointers keep the file open and the issuer's thread object alive until the completion
// is posted, even if their handles are closed meanwhile.
struct ReadRequest
{
  std::shared_ptr<FileObject> file;
  std::shared_ptr<ThreadObject> issuer;
  void *buffer;
  DWORD size;
  uint64_t offset;
  LPOVERLAPPED ov;
  LPOVERLAPPED_COMPLETION_ROUTINE routine;
};

// A few worker threads run the reads; completions go back to the issuer's queue.
class ReadPool
{
public:
  void submit(ReadRequest &&req)
  {
    std::lock_guard<std::mutex> lk(m);
    queue.push_back(std::move(req));
    // A new worker is started only when none is waiting, up to MAX_WORKERS; otherwise one sleeper
    // is woken, and with four busy the request waits in the queue.
    if (idle == 0 && workers < MAX_WORKERS)
    {
      workers++;
      std::thread(&ReadPool::run, this).detach();
    }
    else
      cv.notify_one();
  }

private:
  static const int MAX_WORKERS = 4;

  void run()
  {
    std::unique_lock<std::mutex> lk(m);
    for (;;)
    {
      while (queue.empty())
      {
        idle++;
        cv.wait(lk);
        idle--;
      }
      ReadRequest req = std::move(queue.front());
      queue.pop_front();
      lk.unlock();
      AsyncCall call;
      read_at(*req.file, req.buffer, req.size, req.offset, call.ioError, call.ioBytes);
      call.ioRoutine = req.routine;
      call.ov = req.ov;
      post_call(*req.issuer, call);
      // Drops the file and issuer references before taking the lock again, so an idle worker holds
      // none.
      req = ReadRequest();
      lk.lock();
    }
  }

  std::mutex m;
  std::condition_variable cv;
  std::deque<ReadRequest> queue;
  int workers = 0;
  int idle = 0;
};

ReadPool &read_pool()
{
  // Never destroyed: detached workers use it for the life of the process.
  static ReadPool *pool = new ReadPool;
  return *pool;
}

} // namespace

HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
  DWORD flags_and_attributes, HANDLE)
{
  // A null or empty name reports ERROR_PATH_NOT_FOUND; a disposition outside
  // CREATE_NEW..TRUNCATE_EXISTING reports ERROR_INVALID_PARAMETER.
  if (!name || !*name || disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
  {
    SetLastError(name && *name ? ERROR_INVALID_PARAMETER : ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = native_path(name);
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE))
    flags |= O_RDWR;
  else if (access & GENERIC_WRITE)
    flags |= O_WRONLY;
  else
    flags |= O_RDONLY;
  if (disposition == TRUNCATE_EXISTING)
    flags |= O_TRUNC;

  bool existed = true;
  int fd = -1;
  bool direct = (flags_and_attributes & FILE_FLAG_NO_BUFFERING) != 0;
  for (;;)
  {
    int f = flags;
    if (direct)
      f |= O_DIRECT;
    switch (disposition)
    {
      case CREATE_NEW: fd = open(path.c_str(), f | O_CREAT | O_EXCL, 0666); break;
      case CREATE_ALWAYS:
      case OPEN_ALWAYS:
        // O_EXCL first tells whether the file existed; on EEXIST it is opened again without
        // O_CREAT, and truncated only for CREATE_ALWAYS.
        fd = open(path.c_str(), f | O_CREAT | O_EXCL, 0666);
        if (fd < 0 && errno == EEXIST)
        {
          existed = true;
          fd = open(path.c_str(), f | (disposition == CREATE_ALWAYS ? O_TRUNC : 0));
        }
        else
          existed = false;
        break;
      default: fd = open(path.c_str(), f); break;
    }
    // File systems without O_DIRECT (procfs, older tmpfs) are read through the page cache.
    if (fd < 0 && errno == EINVAL && direct)
    {
      direct = false;
      continue;
    }
    break;
  }
  if (fd < 0)
  {
    SetLastError(open_error(errno, path));
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  // A directory opens under POSIX, but here it is refused with ERROR_ACCESS_DENIED.
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
  {
    close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (flags_and_attributes & FILE_FLAG_SEQUENTIAL_SCAN)
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  else if (flags_and_attributes & FILE_FLAG_RANDOM_ACCESS)
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);

  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->direct = direct;
  HANDLE h = add_handle(file);
  if (!h)
  {
    SetLastError(ERROR_TOO_MANY_OPEN_FILES);
    return INVALID_HANDLE_VALUE;
  }
  // OPEN_ALWAYS and CREATE_ALWAYS succeed with ERROR_ALREADY_EXISTS when the file was there; every
  // other success clears the last error.
  SetLastError((disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS) && existed ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return h;
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size)
{
  auto f = get_object_of<FileObject>(file, KernelObject::KIND_FILE);
  if (!f || !size)
  {
    SetLastError(f ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  struct stat st;
  if (fstat(f->fd, &st) != 0)
  {
    SetLastError(error_from_errno(errno));
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high)
{
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size))
    return INVALID_FILE_SIZE;
  if (size_high)
    *size_high = (DWORD)size.HighPart;
  // Cleared so that a size whose low part equals INVALID_FILE_SIZE can be told from a failure.
  // Example: 0x140000000 bytes gives *size_high 1 and an answer of 0x40000000.
  SetLastError(ERROR_SUCCESS);
  return size.LowPart;
}

BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPOVERLAPPED ov,
  LPOVERLAPPED_COMPLETION_ROUTINE routine)
{
  auto f = get_object_of<FileObject>(file, KernelObject::KIND_FILE);
  if (!f)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!ov || !routine || (!buffer && bytes_to_read))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t offset = ov->Offset | ((uint64_t)ov->OffsetHigh << 32);
  // The read's end must fit a signed 64-bit offset: with bytes_to_read 4096, any offset above
  // INT64_MAX - 4096 is refused.
  if (offset > (uint64_t)INT64_MAX - bytes_to_read)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stays STATUS_PENDING until a worker has read; the call returns before the read runs.
  ov->Internal = STATUS_PENDING;
  ov->InternalHigh = 0;
  ReadRequest req;
  req.file = std::move(f);
  // The routine runs only on this thread, inside its alertable waits.
  req.issuer = current_thread();
  req.buffer = buffer;
  req.size = bytes_to_read;
  req.offset = offset;
  req.ov = ov;
  req.routine = routine;
  read_pool().submit(std::move(req));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED ov)
{
  auto f = get_object_of<FileObject>(file, KernelObject::KIND_FILE);
  if (!f)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!ov || (!buffer && bytes_to_read))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  uint64_t offset = ov->Offset | ((uint64_t)ov->OffsetHigh << 32);
  DWORD error = 0, bytes = 0;
  // Runs at once on the calling thread. The OVERLAPPED supplies only the offset and gets the
  // result; end of file is a success with zero bytes.
  read_at(*f, buffer, bytes_to_read, offset, error, bytes);
  ov->Internal = error;
  ov->InternalHigh = bytes;
  if (bytes_read)
    *bytes_read = bytes;
  if (error && error != ERROR_HANDLE_EOF)
  {
    SetLastError(error);
    return FALSE;
  }
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

static bool is_power_of_two(unsigned long v) { return v && !(v & (v - 1)); }

BOOL GetDiskFreeSpaceA(LPCSTR root_path, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
  LPDWORD free_clusters, LPDWORD total_clusters)
{
  std::string path = root_path && *root_path ? native_path(root_path) : std::string(".");
  struct statvfs vfs;
  if (statvfs(path.c_str(), &vfs) != 0)
  {
    SetLastError(open_error(errno, path));
    return FALSE;
  }
  unsigned long block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // The sector is the fragment size when that is a power of two of at least 512, capped at 4096,
  // else 4096. The cluster is f_bsize when that is a power of two not below the sector. Example:
  // f_frsize 1024 and f_bsize 4096 give 1024-byte sectors, 4 per cluster.
  DWORD sector = is_power_of_two(block) && block >= 512 ? (DWORD)(block < 4096 ? block : 4096) : 4096;
  unsigned long cluster = is_power_of_two(vfs.f_bsize) && vfs.f_bsize >= sector ? vfs.f_bsize : sector;
  auto clusters = [&](unsigned long long blocks) {
    // Block counts are in fragments, so they are converted to bytes and divided by the cluster
    // size, saturating at 0xFFFFFFFF. Example: 1000 blocks of 1024 bytes give 256 clusters of
    // 4096.
    unsigned long long c = blocks * (block ? block : sector) / cluster;
    return (DWORD)(c > 0xFFFFFFFFull ? 0xFFFFFFFFull : c);
  };
  if (sectors_per_cluster)
    *sectors_per_cluster = (DWORD)(cluster / sector);
  if (bytes_per_sector)
    *bytes_per_sector = sector;
  if (free_clusters)
    *free_clusters = clusters(vfs.f_bavail);
  if (total_clusters)
    *total_clusters = clusters(vfs.f_blocks);
  return TRUE;
}
