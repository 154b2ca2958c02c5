#pragma once
// Writes refused as on a full disk, and the temporary files of whole writes found in a folder.
#include <win32/ost_win32_fileSave.h>
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <string>
#include <vector>

// While it lives, no file of the process grows past a few bytes: writes fail as on a full disk
// (EFBIG), for root too, whom permission bits do not stop.

class ShortWritesOnly
{
public:
  explicit ShortWritesOnly(rlim_t limit = 4)
  {
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit r = old;
    r.rlim_cur = limit;
    setrlimit(RLIMIT_FSIZE, &r);
  }
  ~ShortWritesOnly()
  {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
  ShortWritesOnly(const ShortWritesOnly &) = delete;
  ShortWritesOnly &operator=(const ShortWritesOnly &) = delete;

private:
  rlimit old;
  void (*oldHandler)(int);
};

// The names of the temporary files (write_file_whole's form) in the folder, not its subfolders.
inline std::vector<std::string> write_temps_in(const std::string &folder)
{
  std::vector<std::string> out;
  if (DIR *d = opendir(folder.c_str()))
  {
    while (dirent *e = readdir(d))
      if (is_write_temp_name(e->d_name))
        out.push_back(e->d_name);
    closedir(d);
  }
  return out;
}
