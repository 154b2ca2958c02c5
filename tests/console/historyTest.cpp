#include "conTestUtil.h"

namespace
{
std::vector<std::string> history_lines()
{
  std::vector<std::string> v;
  for (int i = 0; i < console_history_count(); i++)
    v.push_back(console_history_entry(i));
  return v;
}
} // namespace

TEST_F(ConsoleTest, HistoryKeepsNewestFirstWithoutDuplicates)
{
  console_add_history("a");
  console_add_history("b");
  console_add_history("c");
  console_add_history("a");
  console_add_history("");
  console_add_history(nullptr);
  EXPECT_EQ(history_lines(), (std::vector<std::string>{"a", "c", "b"}));
  console_add_history("A"); // exact comparison
  EXPECT_EQ(history_lines(), (std::vector<std::string>{"A", "a", "c", "b"}));
}

TEST_F(ConsoleTest, HistoryHoldsThirtyTwoLines)
{
  for (int i = 0; i < 32; i++)
    console_add_history(("cmd " + std::to_string(i)).c_str());
  EXPECT_EQ(console_history_count(), 32);
  EXPECT_STREQ(console_history_entry(31), "cmd 0");
  console_add_history("cmd 32"); // the 33rd drops the oldest
  EXPECT_EQ(console_history_count(), 32);
  EXPECT_STREQ(console_history_entry(0), "cmd 32");
  EXPECT_STREQ(console_history_entry(31), "cmd 1");
  console_add_history("cmd 1"); // moved, nothing dropped
  EXPECT_EQ(console_history_count(), 32);
  EXPECT_STREQ(console_history_entry(0), "cmd 1");
  EXPECT_STREQ(console_history_entry(31), "cmd 2");
  EXPECT_STREQ(console_history_entry(32), "");
  EXPECT_STREQ(console_history_entry(-1), "");
}

TEST_F(ConsoleTest, HistoryBrowsing)
{
  console_add_history("old");
  console_add_history("new");
  EXPECT_EQ(console_get_history_cursor(), -1);
  EXPECT_STREQ(console_get_prev_command(), "new");
  EXPECT_STREQ(console_get_prev_command(), "old");
  EXPECT_STREQ(console_get_prev_command(), ""); // past the oldest: back to none
  EXPECT_EQ(console_get_history_cursor(), -1);
  EXPECT_STREQ(console_get_next_command(), "old"); // from none to the oldest
  EXPECT_STREQ(console_get_next_command(), "new");
  EXPECT_STREQ(console_get_next_command(), "");
  EXPECT_EQ(console_get_history_cursor(), -1);
  console_get_prev_command();
  console_add_history("newer");
  EXPECT_EQ(console_get_history_cursor(), -1);
}

TEST_F(ConsoleTest, HistorySurvivesSaveAndLoad)
{
  console_add_history("con 50");
  console_add_history("say \"hi\" ~ there");
  console_add_history("cmdlist");
  console_get_prev_command();
  console_save_history();
  EXPECT_EQ(console_get_history_cursor(), -1);
  std::string text = readFile("save/console_cmd.blk");
  EXPECT_NE(text.find("cmd:t=\"cmdlist\""), std::string::npos) << text;

  console_add_history("lost");
  console_load_history();
  EXPECT_EQ(history_lines(), (std::vector<std::string>{"cmdlist", "say \"hi\" ~ there", "con 50"}));
}

TEST_F(ConsoleTest, HistoryFileLoadsTheFirstThirtyTwoCommands)
{
  std::string text = "cmd:t=\"\"\nother:t=\"skip\"\ncmd:i=5\nsub{ cmd:t=\"nested\" }\n";
  for (int i = 0; i < 40; i++)
    text += "cmd:t=\"line " + std::to_string(i) + "\"\n";
  writeFile("console_cmd.blk", text);
  console_load_history();
  ASSERT_EQ(console_history_count(), 32);
  EXPECT_STREQ(console_history_entry(0), ""); // an empty line
  EXPECT_STREQ(console_history_entry(1), "line 0");
  EXPECT_STREQ(console_history_entry(31), "line 30");

  console_save_history(); // the empty line is written as an empty string
  console_load_history();
  EXPECT_EQ(console_history_count(), 32);
  EXPECT_STREQ(console_history_entry(0), "");
  EXPECT_STREQ(console_history_entry(1), "line 0");
}

// A history of the player's that does not load (no blk, a value cut short) is kept aside with one
// line, each under a name of its own, and the history starts empty.
TEST_F(ConsoleTest, ACorruptHistoryIsKeptAsideAndStartsEmpty)
{
  const char *texts[] = {"cmd:t=\"line 1\"\ncmd:t=\"line", "\x01\x02<not a blk>"};
  const char *kept[] = {"save/console_cmd.blk.bad", "save/console_cmd.blk.bad.1"};
  for (int i = 0; i < 2; i++)
  {
    writeFile("save/console_cmd.blk", texts[i]);
    testing::internal::CaptureStdout();
    console_load_history();
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find(std::string(kept[i] + 4) + "\"; the history starts empty"), std::string::npos) << said;
    EXPECT_EQ(console_history_count(), 0);
  }
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(readFile(kept[i]), texts[i]);
}

// A history cut short inside a block keeps what it holds: the end of the text closes the block.
TEST_F(ConsoleTest, AHistoryCutShortInsideABlockLoads)
{
  writeFile("save/console_cmd.blk", "cmd:t=\"line 1\"\ncmd:t=\"line 2\"\nsub{\n  cmd:t=\"line 3\"\n");
  testing::internal::CaptureStdout();
  console_load_history();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  ASSERT_EQ(console_history_count(), 2);
  EXPECT_STREQ(console_history_entry(1), "line 2");
  EXPECT_EQ(access("save/console_cmd.blk.bad", F_OK), -1);
}

TEST_F(ConsoleTest, EmptyHistoryWritesNoFile)
{
  console_load_history();
  console_save_history();
  EXPECT_EQ(access("console_cmd.blk", F_OK), -1);
  EXPECT_EQ(access("save/console_cmd.blk", F_OK), -1);
  EXPECT_EQ(console_history_count(), 0);
}

TEST_F(ConsoleTest, LoadingRegistersTheBuiltInProcessorOnce)
{
  console_load_history();
  console_load_history();
  driver.out.clear();
  console_exec("cmdlist con");
  EXPECT_EQ(driver.out, "\ncmdlist:\n  con\n  conspeed\ntotal 2 command(s)\n");
}

// The history goes only into the player's data folder: a copy in the game folder, which the
// search paths would find first, is never written, and without a data folder nothing is.
TEST_F(ConsoleTest, HistoryIsWrittenOnlyIntoThePlayersDataFolder)
{
  clear_base_paths();
  add_base_path("");
  add_base_path("save/");
  writeFile("console_cmd.blk", "cmd:t=\"shipped\"\n");
  console_load_history();
  console_add_history("mine");
  console_save_history();
  EXPECT_EQ(readFile("console_cmd.blk"), "cmd:t=\"shipped\"\n");
  EXPECT_NE(readFile("save/console_cmd.blk").find("cmd:t=\"mine\""), std::string::npos);

  remove("save/console_cmd.blk");
  set_player_data_folder("");
  testing::internal::CaptureStdout();
  console_save_history();
  EXPECT_NE(testing::internal::GetCapturedStdout().find("console_cmd.blk\" not saved: "), std::string::npos);
  EXPECT_EQ(readFile("console_cmd.blk"), "cmd:t=\"shipped\"\n");
  EXPECT_EQ(access("save/console_cmd.blk", F_OK), -1);
}
