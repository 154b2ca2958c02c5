/*
 * Checks preprocess_ostrel_format_str, which rewrites each %~ sequence in a printf format into
 * plain conversions for its components and answers the format untouched when there is none. The
 * tests cover each expansion, printing through an expanded format, the shared kernel buffer used
 * when no caller buffer is given, and how the output is cut to the given size.
 */
#include <debug/ost_format.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <string>

TEST(FormatExpansion, FormatWithoutSequenceIsAnsweredUnchanged)
{
  const char *fmt = "pos = %f, %d%%";
  char buf[64];
  // Without a %~ sequence the pointer passed in comes back itself, with or without a buffer, so
  // nothing is copied.
  EXPECT_EQ(preprocess_ostrel_format_str(buf, sizeof(buf), fmt), fmt);
  EXPECT_EQ(preprocess_ostrel_format_str(nullptr, 0, fmt), fmt);
}

TEST(FormatExpansion, EachSequenceBecomesItsComponents)
{
  struct Case
  {
    const char *fmt;
    const char *expanded;
  } cases[] = {
    {"pos = %~p3", "pos = (%f, %f, %f)"},
    {"%~p2", "(%f, %f)"},
    {"q=%~p4;", "q=(%f, %f, %f, %f);"},
    {"box %~b2", "box (%f, %f)..(%f, %f)"},
    {"box %~b3 end", "box (%f,%f,%f)..(%f,%f,%f) end"},
    {"tm:%~tm", "tm:\n(%f, %f, %f)\n(%f, %f, %f)\n(%f, %f, %f)\n(%f, %f, %f)\n"},
    {"%s %~p2 and %~p2 %d", "%s (%f, %f) and (%f, %f) %d"},
    {"100%% %~p2", "100%% (%f, %f)"},
    {"%%~p2 stays", "%%~p2 stays"},
  };
  for (const Case &c : cases)
  {
    char buf[256];
    // In the last case the %% pair is consumed as an escaped percent, so the ~ after it is plain
    // text and not a sequence.
    EXPECT_STREQ(preprocess_ostrel_format_str(buf, sizeof(buf), c.fmt), c.expanded) << c.fmt;
  }
}

TEST(FormatExpansion, ExpandedFormatPrintsEachComponentArgument)
{
  char buf[128], out[128];
  // %~b3 becomes six %f conversions with no spaces inside each triple, so six doubles are passed,
  // the first three for the min corner.
  snprintf(out, sizeof(out), preprocess_ostrel_format_str(buf, sizeof(buf), "%~b3!"), 1.0, 2.0, 3.0, 4.0, 5.0, 6.5);
  EXPECT_STREQ(out, "(1.000000,2.000000,3.000000)..(4.000000,5.000000,6.500000)!");
}

TEST(FormatExpansion, WithoutCallerBufferUsesTheKernelBuffer)
{
  const char *a = preprocess_ostrel_format_str(nullptr, 0, "%~p2");
  EXPECT_STREQ(a, "(%f, %f)");
  const char *b = preprocess_ostrel_format_str(nullptr, 7, "%~p3");
  // Both calls answer the same kernel buffer, so the second expansion overwrites the first; a
  // nonzero size with a null buffer still means no buffer.
  EXPECT_EQ(a, b);
  EXPECT_STREQ(b, "(%f, %f, %f)");

  std::string long_fmt;
  for (int i = 0; i < 100; i++)
    long_fmt += "%~p2";
  const char *c = preprocess_ostrel_format_str(nullptr, 0, long_fmt.c_str());
  // 100 copies of %~p2 would expand to 100 * 8 = 800 characters, so a length of 511 shows the
  // kernel buffer holds 511 characters plus the terminator.
  EXPECT_EQ(strlen(c), 511u);
}

// A replacement that does not fit with its terminator is cut at the last byte and copying
// stops; copying also stops with one byte left.
TEST(FormatExpansion, OutputIsCutAtTheBufferEnd)
{
  struct Case
  {
    int size;
    const char *fmt;
    const char *expected;
  } cases[] = {
    {9, "%~p2", "(%f, %f)"},
    {8, "%~p2", "(%f, %f"},
    {8, "%~p2xyz", "(%f, %f"},
    {10, "%~p2xyz", "(%f, %f)x"},
    {4, "ab%~p2", "ab("},
    {3, "ab%~p2", "ab"},
    {2, "ab%~p2", "a"},
    {1, "ab%~p2", ""},
  };
  // With size 8, the 8-character replacement for %~p2 needs 9 bytes with its terminator, so it is
  // cut to 7 and xyz is never reached; with size 10 it fits, then 'x' is copied and copying stops
  // with one byte left.
  for (const Case &c : cases)
  {
    char buf[32];
    // Filling with '#' lets the check below see whether the byte just past the given size was
    // touched.
    memset(buf, '#', sizeof(buf));
    EXPECT_STREQ(preprocess_ostrel_format_str(buf, c.size, c.fmt), c.expected) << c.size << " " << c.fmt;
    EXPECT_EQ(buf[c.size], '#') << "wrote past the given size";
  }
}
