/*
 * Tests String, a counted character buffer whose num includes the terminator, whose total is its
 * capacity and which keeps the allocator it was made with. The tests cover assignment, append,
 * insert and join, and printf with a reserve argument and engine-specific % sequences.
 * SimpleString keeps a single owned copy or nothing, and the string-array helpers duplicate and
 * free arrays of C strings. A death test checks that a request beyond the heap exits with code 1.
 */
#include <util/ost_simpleString.h>
#include <util/ost_string.h>
#include <gtest/gtest.h>
#include <new>
#include <string>

TEST(String, CountIncludesTheTerminator)
{
  String none;
  EXPECT_EQ(none.num, 0);
  EXPECT_EQ(none.data, nullptr);
  EXPECT_STREQ(none.str(), "");
  EXPECT_EQ(none.getAllocator(), string_allocator);

  // A null source leaves the string with no storage, just like the default constructor.
  String fromNull((const char *)nullptr);
  EXPECT_EQ(fromNull.num, 0);

  // The empty literal still stores its terminator, so num is 1 while length is 0.
  String empty("");
  EXPECT_EQ(empty.num, 1);
  EXPECT_EQ(empty.length(), 0);
  EXPECT_TRUE(empty.equals(""));

  String abc("abc");
  EXPECT_EQ(abc.num, 4);
  EXPECT_EQ(abc.length(), 3);
  EXPECT_EQ(abc.data[3], 0);
}

TEST(String, AssigningTheEmptyTextKeepsTheStorage)
{
  String s("hello");
  char *data = s.data;
  int total = s.total;
  // The text is cleared by setting num to 0, while data and total are kept for reuse. Such a
  // string compares equal to both "" and nullptr.
  s = "";
  EXPECT_EQ(s.length(), 0);
  EXPECT_EQ(s.num, 0);
  EXPECT_EQ(s.data, data);
  EXPECT_EQ(s.total, total);
  EXPECT_TRUE(s.equals(""));
  EXPECT_TRUE(s == nullptr);
  s = (const char *)nullptr;
  EXPECT_EQ(s.data, data);
}

TEST(String, AssignGrowsAndTakesTheBlockSize)
{
  String s("ab");
  s = "a much longer text than before";
  EXPECT_STREQ(s.str(), "a much longer text than before");
  // 30 characters and the terminator make 31. total takes the allocator's real block size, which
  // may be larger.
  EXPECT_EQ(s.num, 31);
  EXPECT_EQ((size_t)s.total, string_allocator->getSize(s.data));
  // The source lies inside the buffer being overwritten, yet the result must be the tail of the
  // old text.
  s = s.str() + 7; // a tail of its own text
  EXPECT_STREQ(s.str(), "longer text than before");
}

TEST(String, CopyTakesTheSourceAllocatorAndExactCount)
{
  String src(global_allocator);
  src = "text";
  String copy(src);
  EXPECT_EQ(copy.getAllocator(), global_allocator);
  // The copy has the exact count (4 characters + terminator) and its own buffer from the source's
  // allocator.
  EXPECT_EQ(copy.num, 5);
  EXPECT_NE(copy.data, src.data);
  EXPECT_TRUE(copy == src);
}

TEST(String, AppendToEmptyTerminates)
{
  String s;
  // append returns the position where the new text begins: 0 for an empty string, 5 after "hello".
  EXPECT_EQ(s.append("hello world", 5), 0);
  EXPECT_EQ(s.num, 6);
  EXPECT_STREQ(s.str(), "hello");
  EXPECT_EQ(s.append(nullptr, 3), 5); // spaces
  EXPECT_STREQ(s.str(), "hello   ");
  s += "!";
  s += String("?");
  s.appendStr(nullptr);
  s.appendStr("");
  EXPECT_STREQ(s.str(), "hello   !?");
  EXPECT_EQ(s.num, 11);
}

TEST(String, InsertClampsThePosition)
{
  struct Case
  {
    int at;
    int answer;
    const char *result;
  } cases[] = {{-5, 0, "XYabc"}, {0, 0, "XYabc"}, {2, 2, "abXYc"}, {3, 3, "abcXY"}, {99, 3, "abcXY"}};
  for (const Case &c : cases)
  {
    String s("abc");
    EXPECT_EQ(s.insert(c.at, "XY", 2), c.answer) << c.at;
    EXPECT_STREQ(s.str(), c.result) << c.at;
    EXPECT_EQ(s.num, 6);
  }
  String s("abc");
  EXPECT_EQ(s.insert(1, "XY", 0), 1);
  EXPECT_STREQ(s.str(), "abc");
  // The inserted text lies inside the buffer being changed.
  s.insert(1, s.str() + 1, 2); // from its own text
  EXPECT_STREQ(s.str(), "abcbc");
}

TEST(String, JoinCopiesTheOtherWhenOneIsEmpty)
{
  String abc("abc"), none, empty("");
  // Joining with an empty side copies the other side. Two strings without storage give a result
  // without storage (num 0).
  String r = abc + none;
  EXPECT_EQ(r.num, 4);
  EXPECT_STREQ(r.str(), "abc");
  r = empty + abc;
  EXPECT_EQ(r.num, 4);
  EXPECT_STREQ(r.str(), "abc");
  r = abc + String("de");
  EXPECT_EQ(r.num, 6);
  EXPECT_STREQ(r.str(), "abcde");
  r = none + none;
  EXPECT_EQ(r.num, 0);
}

TEST(String, PrintfFillsTheWholeBlockExactly)
{
  String s;
  s.printf(16, "%d", 1);
  EXPECT_STREQ(s.str(), "1");
  EXPECT_EQ(s.num, 2);
  int total = s.total;
  ASSERT_GE(total, 2);

  // total - 1 characters plus the terminator fill the block exactly, so num reaches total without
  // growth.
  std::string fill(total - 1, 'x');
  EXPECT_EQ(s.printf(1, "%s", fill.c_str()), total - 1);
  EXPECT_EQ(s.num, total);
  EXPECT_EQ(s.data[total - 1], 0);
  EXPECT_EQ(s.str(), fill);

  // One character more than fits forces a larger block. The return value is still the character
  // count.
  std::string longer(total, 'y');
  EXPECT_EQ(s.printf(1, "%s", longer.c_str()), total);
  EXPECT_EQ(s.num, total + 1);
  EXPECT_EQ(s.str(), longer);
  EXPECT_GE(s.total, s.num);
}

TEST(String, PrintfLongerThanTheReserveFormatsAgain)
{
  // A reserve of 8 is too small for the 26 characters, so the string is formatted again into a
  // larger block.
  String s(8, "%s-%d", "a long piece of text", 12345);
  EXPECT_STREQ(s.str(), "a long piece of text-12345");
  EXPECT_EQ(s.num, 27);
  EXPECT_EQ(s.getAllocator(), string_allocator);
}

TEST(String, PrintfExpandsEngineSequences)
{
  String s;
  // %~p3 consumes three doubles and prints them as a parenthesised tuple. %~b2 consumes four, as
  // two corner pairs.
  EXPECT_GT(s.printf(32, "pos = %~p3", 1.0, 2.5, -3.0), 0);
  EXPECT_STREQ(s.str(), "pos = (1.000000, 2.500000, -3.000000)");
  s.aprintf(8, " box %~b2", 0.0, 0.0, 1.0, 1.0);
  EXPECT_STREQ(s.str(), "pos = (1.000000, 2.500000, -3.000000) box (0.000000, 0.000000)..(1.000000, 1.000000)");
}

TEST(String, FailedFormattingLeavesAnEmptyTerminatedText)
{
  String s("old");
  // a wide character that the C locale cannot convert
  EXPECT_LT(s.printf(16, "%ls", L"\u00e9"), 0);
  // On failure the return value is negative and the old text is gone, but a terminator is still
  // present.
  EXPECT_EQ(s.length(), 0);
  ASSERT_GE(s.num, 1);
  EXPECT_EQ(s.data[0], 0);
}

TEST(String, AppendAndInsertFormatted)
{
  String s("ab");
  EXPECT_EQ(s.aprintf(4, "%d", 12345), 5);
  EXPECT_STREQ(s.str(), "ab12345");
  // insertPrintf inserts at position 1 and returns the number of characters inserted.
  EXPECT_EQ(s.insertPrintf(4, 1, "[%s]", "x"), 3);
  EXPECT_STREQ(s.str(), "a[x]b12345");
  String e;
  e.aprintf(2, "%s", "");
  EXPECT_EQ(e.length(), 0);
}

TEST(String, AllocExactDiscardsTheContent)
{
  String s("abc");
  // num becomes the requested 10 with the old text dropped. Asking for the same size again keeps
  // the buffer.
  s.allocExact(10);
  EXPECT_EQ(s.num, 10);
  EXPECT_EQ(s.data[0], 0);
  char *data = s.data;
  s.allocExact(10);
  EXPECT_EQ(s.data, data);
}

TEST(String, AssignFromCharacterTab)
{
  Tab<char> chars;
  String s("x");
  // An empty Tab gives empty text. A Tab holding "xyz" with no terminator gains one.
  s = chars;
  EXPECT_EQ(s.length(), 0);
  chars.append(3, "xyz");
  s = chars;
  EXPECT_STREQ(s.str(), "xyz");
}

using StringDeathTest = ::testing::Test;

TEST_F(StringDeathTest, TextBeyondTheHeapIsFatal)
{
  String s;
  // 0x7FFFFFFF characters plus the terminator need 2147483648 bytes, which is reported before the
  // process exits.
  EXPECT_EXIT(s.append(nullptr, 0x7FFFFFFF), ::testing::ExitedWithCode(1), "Not enough memory to alloc 2147483648 bytes");
}

TEST(SimpleString, KeepsOneCopyOrNull)
{
  SimpleString s;
  EXPECT_TRUE(s.empty());
  EXPECT_STREQ(s.str(), "");
  const char *text = "abc";
  s = text;
  EXPECT_STREQ(s.str(), "abc");
  EXPECT_NE(s.str(), text);
  const char *own = s.str();
  s.setStr(own); // the same pointer: nothing
  EXPECT_EQ(s.str(), own);
  s.setStr(own + 1); // inside the old copy
  EXPECT_STREQ(s.str(), "bc");
  s = "";
  EXPECT_TRUE(s.empty());
  s = "x";
  s = nullptr;
  EXPECT_TRUE(s.empty());

  SimpleString a("one");
  SimpleString b(a);
  EXPECT_NE(a.str(), b.str());
  EXPECT_STREQ(b.str(), "one");
  b.release();
  EXPECT_TRUE(b.empty());
}

TEST(SimpleString, StringArrays)
{
  const char *src[] = {"a", nullptr, "", "bcd"};
  // A null entry and an empty entry are both stored as null. free_string_array nulls each entry
  // but leaves the array itself, which is then freed through string_allocator.
  char **arr = dup_string_array(src, 4);
  ASSERT_NE(arr, nullptr);
  EXPECT_STREQ(arr[0], "a");
  EXPECT_EQ(arr[1], nullptr);
  EXPECT_EQ(arr[2], nullptr);
  EXPECT_STREQ(arr[3], "bcd");
  free_string_array(arr, 4);
  for (int i = 0; i < 4; i++)
    EXPECT_EQ(arr[i], nullptr);
  string_allocator->free(arr);

  String *strs = (String *)container_allocator->alloc(3 * sizeof(String));
  // The Strings are constructed in place on raw container_allocator memory, so free_strings is
  // given that allocator to destroy and release them.
  construct_strings(strs, 3);
  strs[1] = "text";
  EXPECT_EQ(strs[0].num, 0);
  free_strings(strs, 3, container_allocator);
}
