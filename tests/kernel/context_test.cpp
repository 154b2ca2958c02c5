/*
 * Checks the fatal context stack: push_fatal_context keeps up to 16 names, pop_fatal_context drops
 * the newest, and fatal_context_hook writes them oldest first between a header line and a tilde
 * line, cut to the space it is given.
 */
#include <debug/ost_fatal.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace
{
// Gives the hook size bytes followed by 8 '#' guard bytes. It checks that the guard stays, that
// the count is at most size and that uncut text ends in a terminator. A cut block returns size - 1
// characters, since its last byte is the terminator.
std::string context_block(int size = 1024, int *written = nullptr)
{
  std::string buf(size_t(size) + 8, '#');
  int n = fatal_context_hook ? fatal_context_hook(&buf[0], size) : -1;
  if (written)
    *written = n;
  EXPECT_EQ(buf[size], '#') << "wrote past the given size";
  // A negative count means no hook is installed.
  if (n < 0)
    return "<no hook>";
  EXPECT_LE(n, size);
  if (n < size)
  {
    EXPECT_TRUE(n == 0 || buf[size_t(n)] == 0) << "text written is terminated";
  }
  return std::string(buf.c_str(), size_t(n < size ? n : size - 1));
}

struct ContextStack : ::testing::Test
{
  // Twenty pops are more than the stack can hold, so each test starts empty.
  void TearDown() override
  {
    for (int i = 0; i < 20; i++)
      pop_fatal_context();
  }
};
} // namespace

TEST_F(ContextStack, BlockListsNamesOldestFirst)
{
  push_fatal_context("bnl: anims/hero.bnl");
  push_fatal_context("a2d: anims/run.a2d");
  int n = 0;
  std::string block = context_block(1024, &n);
  EXPECT_EQ(block, "---fatal context---\nbnl: anims/hero.bnl\na2d: anims/run.a2d\n~~~~~~~~~~~~~~~~~~~\n");
  // The count returned is the text length, without the terminator.
  EXPECT_EQ(n, int(block.size()));

  pop_fatal_context();
  EXPECT_EQ(context_block(), "---fatal context---\nbnl: anims/hero.bnl\n~~~~~~~~~~~~~~~~~~~\n");
}

TEST_F(ContextStack, EmptyStackWritesNothing)
{
  push_fatal_context("x");
  pop_fatal_context();
  pop_fatal_context(); // nothing happens on an empty stack
  int n = -1;
  EXPECT_EQ(context_block(64, &n), "");
  // An empty stack writes no header, and the count is 0.
  EXPECT_EQ(n, 0);
}

TEST_F(ContextStack, SeventeenthPushIsIgnored)
{
  std::string expected = "---fatal context---\n";
  for (int i = 0; i < 17; i++)
  {
    std::string name = "item " + std::to_string(i);
    push_fatal_context(name.c_str());
    if (i < 16)
      expected += name + "\n";
  }
  expected += "~~~~~~~~~~~~~~~~~~~\n";
  EXPECT_EQ(context_block(), expected);

  // The seventeenth push was dropped, so this pop removes item 15.
  pop_fatal_context(); // removes item 15: item 16 was never held
  EXPECT_EQ(context_block().find("item 15"), std::string::npos);
  EXPECT_NE(context_block().find("item 14\n~~~"), std::string::npos);
}

TEST_F(ContextStack, NameIsCopied)
{
  char name[] = "bnl: first";
  push_fatal_context(name);
  // Changing the caller's buffer after the push leaves the held name as it was.
  strcpy(name, "bnl: other");
  EXPECT_NE(context_block().find("bnl: first\n"), std::string::npos);
}

TEST_F(ContextStack, BlockIsCutAtTheEndOfTheSpace)
{
  push_fatal_context("bnl: anims/hero.bnl");
  struct Case
  {
    int size;
    const char *text;
  } cases[] = {{10, "---fatal "}, {1, ""}, {21, "---fatal context---\n"}};
  for (const Case &c : cases)
  {
    int n = 0;
    EXPECT_EQ(context_block(c.size, &n), c.text) << c.size;
    EXPECT_EQ(n, c.size) << "a cut block counts as filling the space";
  }
}
