#pragma once
// A temporary folder made current for a test, and the engine's search paths and the command line
// put back afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ioSys/ost_files.h>
#include <win32/ost_win32.h>
#include <ftw.h>
#include <sys/stat.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

inline int startup_rm_entry(const char *path, const struct stat *, int, struct FTW *) { return remove(path); }

class StartupTempFolder
{
public:
  std::string path, oldCwd;

  StartupTempFolder()
  {
    char tmpl[] = "/tmp/ostrel-startup-XXXXXX";
    path = mkdtemp(tmpl) ? tmpl : "";
    char cwd[PATH_MAX];
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    EXPECT_EQ(chdir(path.c_str()), 0);
  }
  ~StartupTempFolder()
  {
    (void)!chdir(oldCwd.c_str());
    nftw(path.c_str(), startup_rm_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
  void write(const char *name, const std::string &text) const
  {
    std::string full = path + "/" + name;
    for (size_t i = path.size() + 1; i < full.size(); i++)
      if (full[i] == '/')
        mkdir(full.substr(0, i).c_str(), 0755);
    FILE *f = fopen(full.c_str(), "wb");
    ASSERT_TRUE(f) << full;
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string read(const char *name) const
  {
    std::string text;
    if (FILE *f = fopen((path + "/" + name).c_str(), "rb"))
    {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        text.append(buf, n);
      fclose(f);
    }
    return text;
  }
};

inline std::vector<std::string> startup_base_paths()
{
  std::vector<std::string> out;
  for (int i = 0; i < DF_MAX_BASE_PATH && df_base_path[i]; i++)
    out.push_back(df_base_path[i]);
  return out;
}

inline void startup_set_args(const std::vector<std::string> &args)
{
  std::vector<const char *> argv;
  for (const std::string &a : args)
    argv.push_back(a.c_str());
  win32_set_command_line(int(argv.size()), argv.data());
}
