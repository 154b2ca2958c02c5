#pragma once
// A temporary folder made current for a test, and the engine's search paths and the command line
// put back afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <win32/ost_win32.h>
#include <ioSys/ost_playerFiles.h>
#include "launcher/launcherTestUtil.h"
#include <sys/stat.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

// The folder is current while the object lives (the empty base path added when none is set),
// and it is the player's data folder. As in the game's process set-up, settings-file errors are
// reported, not fatal.
class StartupTempFolder
{
public:
  StartupTempFolder()
  {
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
    set_player_data_folder(path.c_str());
  }
  ~StartupTempFolder() { set_player_data_folder(""); }
  LauncherTempDir tmp;
  std::string &path = tmp.path;
  LauncherCwd cwd{tmp.path};

  // Writes the file, making its folders.
  void write(const char *name, const std::string &text) const
  {
    std::string full = tmp / name;
    for (size_t i = path.size() + 1; i < full.size(); i++)
      if (full[i] == '/')
        mkdir(full.substr(0, i).c_str(), 0755);
    launcher_write_file(full, text);
  }
  std::string read(const char *name) const { return launcher_read_file(tmp / name); }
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
