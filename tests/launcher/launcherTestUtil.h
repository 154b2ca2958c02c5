/*
 * Shared test helpers: a self-removing temporary folder, whole-file write and read, and a
 * working-directory guard that also registers the launcher's empty base path. launcher_read_file
 * returns "<missing>" when the file cannot be opened, and tests compare against that text.
 */
#pragma once
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

// A fresh folder under /tmp, removed with everything in it (links removed, not followed).
class LauncherTempDir
{
public:
  LauncherTempDir()
  {
    char tmpl[] = "/tmp/ostrel_launcher_XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~LauncherTempDir()
  {
    // Restores write permission on every folder first, since a folder left at 0555 would stop its
    // entries from being removed.
    chmod_all();
    // FTW_DEPTH visits contents before their folder, so each remove() sees an empty folder.
    nftw(path.c_str(), [](const char *p, const struct stat *, int, struct FTW *) { return remove(p); }, 16,
      FTW_DEPTH | FTW_PHYS);
  }
  std::string operator/(const std::string &name) const { return path + "/" + name; }

  std::string path;

private:
  void chmod_all()
  {
    nftw(path.c_str(),
      [](const char *p, const struct stat *st, int type, struct FTW *) {
        if (type == FTW_D || type == FTW_DNR)
          chmod(p, 0755);
        return 0;
      },
      16, FTW_PHYS);
  }
};

inline void launcher_write_file(const std::string &path, const std::string &content)
{
  FILE *f = fopen(path.c_str(), "wb");
  if (!f)
    return;
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
}

inline std::string launcher_read_file(const std::string &path)
{
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f)
    return "<missing>";
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
    s.append(buf, n);
  fclose(f);
  return s;
}

// Runs in the folder for its lifetime, with the empty base path the launcher registers.
class LauncherCwd
{
public:
  explicit LauncherCwd(const std::string &dir)
  {
    if (!getcwd(old, sizeof(old)))
      old[0] = 0;
    if (chdir(dir.c_str()) != 0)
      perror("chdir");
    static const char empty[] = "";
    add_base_path_once(empty);
  }
  ~LauncherCwd()
  {
    if (old[0] && chdir(old) != 0)
      perror("chdir");
  }

private:
  static void add_base_path_once(const char *p);
  char old[4096];
};

#include <ioSys/ost_files.h>
inline void LauncherCwd::add_base_path_once(const char *p)
{
  // Adds the path only when no base path is registered yet, so later guards do not add it again.
  if (!df_base_path[0])
    add_base_path(p);
}
