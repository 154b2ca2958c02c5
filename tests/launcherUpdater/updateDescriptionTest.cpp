/*
 * Checks how parse_update_description splits a buffer: the text before the first CR or LF is the
 * program, the line-break characters right after it are skipped, the description stops at a NUL,
 * and text without any line break is refused.
 */
#include <updateDescription.h>
#include <gtest/gtest.h>

TEST(UpdateDescription, FirstLineNamesTheProgramAndTheRestIsTheText)
{
  struct
  {
    std::string text;
    bool found;
    const char *program, *description;
  } cases[] = {
    {"setup.exe\r\n\r\nNew levels", true, "setup.exe", "New levels"},
    {"setup.exe\n", true, "setup.exe", ""},
    {"setup.exe", false, "", ""},
    {"", false, "", ""},
    {"\r\nonly text", true, "", "only text"},
    {"setup.exe\n\rline one\r\nline two\n", true, "setup.exe", "line one\r\nline two\n"},
    {"setup.exe\rtext", true, "setup.exe", "text"},
    {std::string("setup.exe\nab\0cd", 15), true, "setup.exe", "ab"},
    {std::string("setup\0.exe\nab", 13), false, "", ""},
  };
  for (auto &c : cases)
  {
    // Preset to "old" so that a found case shows both outputs were overwritten, even with an empty
    // value.
    std::string program = "old", description = "old";
    EXPECT_EQ(parse_update_description(c.text.data(), c.text.size(), program, description), c.found) << c.text;
    if (c.found)
    {
      EXPECT_EQ(program, c.program) << c.text;
      EXPECT_EQ(description, c.description) << c.text;
    }
  }
}
