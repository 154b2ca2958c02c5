// Files written whole through a locked temporary file and a rename, and the sweep of temporary
// files that killed writers left.
#include <win32/ost_win32_fileSave.h>
#include <win32/ost_win32_process.h>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <atomic>

namespace
{
// A temporary name is the target path plus this mark and TEMP_TAIL characters from TAIL_CHARS,
// which is exactly the shape is_write_temp_name accepts.
const char TEMP_MARK[] = ".tmp-";
const int TEMP_TAIL = 6, MAX_SWEEP_DEPTH = 16;
const char TAIL_CHARS[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

bool is_tail_char(char c) { return c && strchr(TAIL_CHARS, c); }

// Mixes the process id, the monotonic clock and a per-process counter, then takes six base-62
// digits of the result from the low end. Callers retry on EEXIST, so a clash costs only another
// try.
std::string temp_name_for(const char *path)
{
  static std::atomic<unsigned> counter{0};
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned long long x = (unsigned long long)getpid() * 0x9E3779B97F4A7C15ull ^ (unsigned long long)ts.tv_nsec ^
                         ((unsigned long long)ts.tv_sec << 32) ^ (unsigned long long)(++counter) * 0xBF58476D1CE4E5B9ull;
  std::string name = std::string(path) + TEMP_MARK;
  for (int i = 0; i < TEMP_TAIL; i++, x /= 62)
    name += TAIL_CHARS[x % 62];
  return name;
}

// For example, "x" gives ".", "/x" gives "/" and "a/b/c" gives "a/b".
std::string folder_of(const char *path)
{
  const char *slash = strrchr(path, '/');
  if (!slash)
    return ".";
  return slash == path ? "/" : std::string(path, slash - path);
}

// Loops over short writes and retries EINTR; a write of zero bytes is reported as EIO so the
// caller always finds errno set.
bool write_all(int fd, const void *data, size_t size)
{
  const char *p = (const char *)data;
  while (size)
  {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
    {
      if (n == 0)
        errno = EIO;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Gives the unnamed file a temporary name beside path; false with errno set.
bool name_unnamed(int fd, const char *path, std::string &temp)
{
  char proc[64];
  // Linking the /proc entry with AT_SYMLINK_FOLLOW gives the O_TMPFILE file a name; linkat fails
  // with EEXIST when the candidate name is taken, and that case is retried.
  snprintf(proc, sizeof(proc), "/proc/self/fd/%d", fd);
  for (int tries = 0; tries < 100; tries++)
  {
    temp = temp_name_for(path);
    if (linkat(AT_FDCWD, proc, AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
      return true;
    if (errno != EEXIST)
      return false;
  }
  return false;
}

int create_named(const char *path, unsigned mode, std::string &temp)
{
  for (int tries = 0; tries < 100; tries++)
  {
    temp = temp_name_for(path);
    // O_EXCL makes sure the file is new and O_NOFOLLOW refuses a symlink at the name; after 100
    // EEXIST failures the result is -1 with errno EEXIST.
    int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST)
      return fd;
  }
  return -1;
}

// Takes ownership of dir_fd, which closedir or the failure path closes. Neither symlinked entries
// nor symlinked folders are followed, and recursion stops at MAX_SWEEP_DEPTH levels. The result is
// the number of files removed.
int sweep(int dir_fd, int depth)
{
  DIR *d = fdopendir(dir_fd);
  if (!d)
  {
    close(dir_fd);
    return 0;
  }
  int removed = 0;
  while (dirent *e = readdir(d))
  {
    const char *name = e->d_name;
    if (!strcmp(name, ".") || !strcmp(name, ".."))
      continue;
    struct stat st;
    if (fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISDIR(st.st_mode) && depth < MAX_SWEEP_DEPTH)
    {
      int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0)
        removed += sweep(sub, depth + 1);
      continue;
    }
    if (!S_ISREG(st.st_mode) || !is_write_temp_name(name))
      continue;
    int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
      continue;
    // A writer holds its temporary locked; the name must still be this file when it goes.
    struct stat held, now;
    // The non-blocking exclusive lock fails while a writer holds its lock. The inode and device
    // comparison makes sure the name was not replaced between the open and the unlink.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &held) == 0 &&
        fstatat(dir_fd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev && unlinkat(dir_fd, name, 0) == 0)
      removed++;
    close(fd);
  }
  closedir(d);
  return removed;
}
} // namespace

// Returns 0 or an errno value. It prefers an unnamed O_TMPFILE file in the target folder, which
// vanishes by itself if the process dies, and falls back to a named temporary where the filesystem
// refuses one. The data is locked, written and synced before the file gets a name and is renamed
// over path, so path never shows partial content.
int write_file_whole(const char *path, const void *data, size_t size, unsigned mode)
{
  if (!path || !*path)
    return ENOENT;
  std::string folder = folder_of(path), temp;
  bool named = false;
  int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL))
  {
    fd = create_named(path, mode, temp);
    named = true;
  }
  if (fd < 0)
    return errno;
  int err = 0;
  // The exclusive lock makes a concurrent sweep skip this temporary while it is being written.
  if (flock(fd, LOCK_EX) != 0 || !write_all(fd, data, size) || fsync(fd) != 0)
    err = errno;
  if (!err && !named)
  {
    if (name_unnamed(fd, path, temp))
      named = true;
    else
      err = errno;
  }
  if (!err && rename(temp.c_str(), path) != 0)
    err = errno;
  // Only a named temporary needs unlinking; an unnamed one disappears when fd is closed.
  if (err && named)
    unlink(temp.c_str());
  close(fd);
  if (err)
    return err;
  // the rename itself reaches the disk with the folder
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0)
  {
    fsync(dir);
    close(dir);
  }
  return 0;
}

bool is_write_temp_name(const char *name)
{
  // At least one character must precede the mark, so len must exceed 11. For example,
  // "a.tmp-Ab3xYz" passes, while ".tmp-Ab3xYz" (11 characters) and "a.tmp-Ab3x!z" fail.
  size_t len = name ? strlen(name) : 0, mark = sizeof(TEMP_MARK) - 1;
  if (len <= mark + TEMP_TAIL || strchr(name, '/'))
    return false;
  const char *tail = name + len - TEMP_TAIL;
  if (strncmp(tail - mark, TEMP_MARK, mark) != 0)
    return false;
  for (int i = 0; i < TEMP_TAIL; i++)
    if (!is_tail_char(tail[i]))
      return false;
  return true;
}

int remove_stale_write_temps(const char *folder)
{
  if (!folder || !*folder)
    return 0;
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // An unopenable folder counts as zero removed.
  return fd < 0 ? 0 : sweep(fd, 0);
}

// Returns an empty string on failure; otherwise the local application-data folder, then word,
// ending in a slash, so X and "game" give "X/game/".
std::string user_data_folder(const char *word, bool make)
{
  char local[MAX_PATH];
  if (!word || !*word || SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | (make ? CSIDL_FLAG_CREATE : 0), nullptr, 0, local) != S_OK || !*local)
    return std::string();
  std::string folder = local;
  if (folder.back() != '/')
    folder += '/';
  folder += word;
  if (make)
    mkdir(folder.c_str(), 0755); // a folder that cannot be made refuses the writes into it later
  // word itself may already end in a slash or a backslash, and then nothing is added.
  if (folder.back() != '/' && folder.back() != '\\')
    folder += '/';
  return folder;
}
