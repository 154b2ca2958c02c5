/*
 * Checks two launcher-facing paths. First, looking up an absent localization key writes exactly
 * one line through blk_log_hook, while a found key writes none. Second, console commands work
 * after loading history. The hook is swapped only around the lookups and restored before the
 * captured lines are compared.
 */
#include <console/ost_console.h>
#include <ioSys/ost_dataBlock.h>
#include <localization/ost_localization.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
std::vector<std::string> log_lines;
// Hook target: each logged line is kept for comparison.
void capture_log(const char *text) { log_lines.push_back(text); }
} // namespace

TEST(LocalizationLauncher, MissingKeysAreLogged)
{
  char tmpl[] = "/tmp/loclaunchXXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::string csv = dir + "/main.csv";
  FILE *f = fopen(csv.c_str(), "wb");
  fputs("key;<English>\r\nlauncher/play;Play\r\n", f);
  fclose(f);

  DataBlock blk;
  std::string text = "locTable{ file:t=\"" + csv + "\" }";
  ASSERT_TRUE(blk.loadFromText(text.data(), int(text.size()), "launcher.blk"));
  ASSERT_TRUE(load_localization(blk, "English"));

  // The previous hook is kept so it can be restored, and later tests keep their logging.
  void (*prev)(const char *) = blk_log_hook;
  blk_log_hook = capture_log;
  EXPECT_STREQ(get_localized_text(get_localized_text_id("launcher/play")), "Play");
  EXPECT_TRUE(log_lines.empty());
  EXPECT_EQ(get_localized_text_id("launcher/quit"), nullptr);
  blk_log_hook = prev;
  EXPECT_EQ(log_lines, std::vector<std::string>{"no key 'launcher/quit' in localization table"});

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

TEST(ConsoleLauncher, BuiltInCommandsWork)
{
  console_load_history();
  // Per the expectation, con takes a percentage: 50 reads back as 0.5.
  EXPECT_TRUE(console_exec("con 50"));
  EXPECT_FLOAT_EQ(console_get_size(), 0.5f);
  EXPECT_STREQ(console_print("%d", 5), "5");
}
