/*
 * Checks capture_call_stack and format_call_stack. Capture drops a number of top frames, keeps up
 * to capacity return addresses and fills every remaining entry with CALLSTACK_END. Formatting
 * prints a frame count, then one line per frame with its address and, when symbols are loaded,
 * module, symbol, offset/size, source file and line. noipa helpers give a known number of frames.
 */
#include <debug/ost_callStack.h>
#include <dbghelp/ost_dbghelp.h>
#include <win32/ost_win32_thread.h>
#include <gtest/gtest.h>
#include "regexMatch.h"
#include <string.h>
#include <string>

namespace
{
// Counts frames up to the first end mark and checks that every entry after it is also an end mark.
int captured_frames(const uintptr_t *buf, int capacity)
{
  int n = 0;
  while (n < capacity && buf[n] != CALLSTACK_END)
    n++;
  for (int i = n; i < capacity; i++)
    EXPECT_EQ(buf[i], CALLSTACK_END) << "entry " << i << " after the last frame";
  return n;
}

// noipa keeps each level a real frame, so depth d adds d + 1 frames of this function.
__attribute__((noipa)) int capture_at_depth(int depth, uintptr_t *buf, int capacity, int skip)
{
  if (depth > 0)
  {
    int n = capture_at_depth(depth - 1, buf, capacity, skip);
    // Work after the call keeps it from becoming a tail call that would drop this frame.
    __asm__ __volatile__("");
    return n;
  }
  capture_call_stack(buf, capacity, skip);
  return captured_frames(buf, capacity);
}

int capture_line = 0;

__attribute__((noipa)) void capture_here(uintptr_t *buf, int capacity)
{
  // Records the line of the capture call for comparison with the formatted line.
  capture_line = __LINE__ + 1;
  // Skipping 1 leaves capture_here as the first frame, as the format test's pattern expects.
  capture_call_stack(buf, capacity, 1);
  __asm__ __volatile__("");
}
} // namespace

TEST(CallStack, SkippedFramesAreDroppedAndTheRestIsMarked)
{
  uintptr_t all[64], skipped[64];
  int n_all = capture_at_depth(10, all, 64, 0);
  int n_skipped = capture_at_depth(10, skipped, 64, 2);
  // Over 12 frames: the 11 recursion frames plus callers; under 62, so the capture ends before the
  // 64-entry capacity.
  ASSERT_GT(n_all, 12);
  ASSERT_LT(n_all, 62);
  EXPECT_EQ(n_skipped, n_all - 2);
  // Frame i of the full capture is frame i - 2 of the skipped one.
  for (int i = 2; i <= 11; i++) // frames inside the recursion, the same in both captures
    EXPECT_EQ(skipped[i - 2], all[i]) << i;

  uintptr_t deeper[64];
  // Five more levels add exactly five frames.
  EXPECT_EQ(capture_at_depth(15, deeper, 64, 2), n_skipped + 5);
}

TEST(CallStack, CaptureStopsAtCapacity)
{
  uintptr_t buf[8];
  // Guard entry just past the given capacity must stay untouched.
  buf[4] = 0;
  EXPECT_EQ(capture_at_depth(10, buf, 4, 0), 4);
  EXPECT_EQ(buf[4], 0u) << "wrote past the capacity";
}

TEST(CallStack, BufferStartingWithEndMarkHasNoFrames)
{
  uintptr_t buf[4] = {CALLSTACK_END, 0x1234, 0x5678, CALLSTACK_END};
  // Entries after a leading end mark are ignored.
  EXPECT_STREQ(format_call_stack(buf, 4), "Call stack (0 frames):\n");
}

TEST(CallStack, FramesWithoutModuleOrSymbolAreListedByAddress)
{
  SymInitialize(GetCurrentProcess(), ".;", FALSE);
  uintptr_t buf[3] = {0x10, 0x20, CALLSTACK_END};
  EXPECT_STREQ(format_call_stack(buf, 3), "Call stack (2 frames):\n  0x10 --unknown--\n  0x20 --unknown--\n");
  // A count of 1 lists only the first entry.
  EXPECT_STREQ(format_call_stack(buf, 1), "Call stack (1 frames):\n  0x10 --unknown--\n");
}

TEST(CallStack, FrameNamesModuleSymbolOffsetSizeFileAndLine)
{
  SymInitialize(GetCurrentProcess(), ".;", FALSE);
  uintptr_t buf[64];
  capture_here(buf, 64);
  std::string text = format_call_stack(buf, 64);
  std::vector<std::string> m;
  ASSERT_TRUE(regex_find(text,
    "^Call stack \\([0-9]+ frames\\):\n"
    "  (0x[0-9a-f]+) kernel_test! \\(anonymous namespace\\)::capture_here\\(unsigned long\\*, int\\)"
    "  \\+([0-9]+)/([0-9]+)\n"
    "      ([^\n]*)\\(([0-9]+)\\)    \\+([0-9]+)\n"
    "  0x[0-9a-f]+ kernel_test! CallStack_FrameNamesModuleSymbolOffsetSizeFileAndLine_Test::TestBody\\(\\)  ",
    &m))
    << text;
  char addr[32];
  // The printed address is the same text %p gives.
  snprintf(addr, sizeof(addr), "%p", (void *)buf[0]);
  EXPECT_EQ(m[1], addr);
  EXPECT_LE(std::stoul(m[2]), std::stoul(m[3])) << "offset lies inside the symbol";
  EXPECT_EQ(m[4].substr(0, 1) == "/", false) << "leading separators are stripped";
  EXPECT_NE(m[4].find("tests/kernel/callstack_test.cpp"), std::string::npos);
  EXPECT_EQ(std::stoi(m[5]), capture_line);
}

TEST(CallStack, TextIsCutAtItsBuffer)
{
  SymInitialize(GetCurrentProcess(), ".;", FALSE);
  uintptr_t here[4];
  capture_here(here, 4);
  uintptr_t buf[64];
  for (uintptr_t &f : buf)
    f = here[0];
  const char *text = format_call_stack(buf, 64);
  // 64 symbolised frames overflow the text, which is cut to 8191 characters.
  EXPECT_EQ(strlen(text), 8191u);
  EXPECT_EQ(strncmp(text, "Call stack (64 frames):\n", 24), 0);
}
