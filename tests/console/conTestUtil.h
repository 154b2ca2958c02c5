#pragma once
#include <console/ost_console.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_playerFiles.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <vector>

// Console driver that records what the console asks of it.
struct RecordingDriver : ConsoleDriver
{
  std::string out, initName, saved;
  std::vector<float> sizes;
  int deactivated = 0, cleared = 0;

  void init(const char *gui_desc) override { initName = gui_desc ? gui_desc : "(null)"; }
  void deactivate() override { deactivated++; }
  const char *puts(const char *text) override
  {
    out += text;
    return "shown";
  }
  void show() override {}
  void hide() override {}
  bool isVisible() override { return false; }
  void clear() override { cleared++; }
  void setSize(float f) override { sizes.push_back(f); }
  void save(const char *filename) override { saved = filename; }
};

// Each test runs in a fresh folder (the game folder) with the player's data folder "save/" in it,
// the first base path as in the game, the built-in processor registered, an empty history and a
// recording driver.
class ConsoleTest : public ::testing::Test
{
protected:
  RecordingDriver driver;
  std::string dir, oldCwd;

  void SetUp() override
  {
    char cwd[4096];
    oldCwd = getcwd(cwd, sizeof(cwd)) ? cwd : "/";
    char tmpl[] = "/tmp/contestXXXXXX";
    dir = mkdtemp(tmpl);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(mkdir("save", 0755), 0);
    clear_base_paths();
    add_base_path("save/");
    add_base_path("");
    set_player_data_folder("save/");
    blk_missing_file_is_fatal = blk_bad_file_is_fatal = blk_type_conflict_is_fatal = false;
    console_load_history();
    set_console_driver(&driver, "GUI/console.gui");
    driver.out.clear();
    driver.sizes.clear();
  }
  void TearDown() override
  {
    set_console_driver(nullptr, nullptr);
    console_load_history(); // empties the history (no file in a fresh folder)
    set_player_data_folder("");
    (void)!chdir(oldCwd.c_str());
    clear_base_paths();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  void writeFile(const char *name, const std::string &text)
  {
    FILE *f = fopen(name, "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }
  std::string readFile(const char *name)
  {
    std::string s;
    if (FILE *f = fopen(name, "rb"))
    {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
        s.append(buf, n);
      fclose(f);
    }
    return s;
  }
  // Output of one line.
  std::string exec(const char *line)
  {
    driver.out.clear();
    console_exec(line);
    return driver.out;
  }
};
