/*
 * Tests the process's stack capture and debug-help symbol lookups. Probe::where recurses to a
 * chosen depth and then captures the stack, storing the source line of that capture in probe_line.
 * The DbgHelp fixture initialises the symbol handler before each test. The tests then resolve
 * captured addresses to a module, a mangled and demangled name, and a file and line. They also
 * check frame skipping, capacity limits, name truncation, a libc function, and failure on unmapped
 * addresses or without initialisation.
 */
#include <dbghelp/ost_dbghelp.h>
#include <win32/ost_win32_thread.h>
#include <gnu/libc-version.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>

// Set by Probe::where to the line holding its capture call, so the line lookup can be compared
// with it.
static int probe_line = 0;

namespace ns
{
// Scoped in ns so the captured symbol's mangled and demangled names carry both ns and Probe.
struct Probe
{
  // noipa is the GCC attribute that blocks inlining, cloning and other interprocedural changes, so
  // every recursion level is a real frame under the plain mangled name.
  __attribute__((noipa)) static int where(int depth, void **frames, int capacity, DWORD skip);
};

int Probe::where(int depth, void **frames, int capacity, DWORD skip)
{
  // Each level adds one frame, so depth 5 puts six where frames on the stack: five waiting on the
  // recursive call and the innermost one that captures.
  if (depth > 0)
  {
    int n = where(depth - 1, frames, capacity, skip);
    // The empty volatile asm must run after the recursive call returns, which keeps that call out
    // of tail position, so the frame is not reused.
    __asm__ __volatile__("");
    return n;
  }
  // __LINE__ + 1 names the return statement below, the line that an address just inside the
  // capture call maps back to.
  probe_line = __LINE__ + 1;
  // frames[0] is the return address inside this innermost where. The count is capped at capacity,
  // and skip drops that many innermost frames first.
  return RtlCaptureStackBackTrace(skip, DWORD(capacity), frames, nullptr);
}
} // namespace ns

struct DbgHelp : ::testing::Test
{
  // Uses ".;" as the search path and FALSE as the last argument. A failure here fails the test
  // before its body relies on symbols.
  void SetUp() override { ASSERT_TRUE(SymInitialize(GetCurrentProcess(), ".;", FALSE)); }
};

// A plain TEST does not use the fixture, so no SymInitialize runs first and a module lookup on
// malloc's address must fail.
TEST(DbgHelpNoInit, LookupsFailBeforeInitialisation)
{
  IMAGEHLP_MODULE64 module = {};
  module.SizeOfStruct = sizeof(module);
  EXPECT_FALSE(SymGetModuleInfo64(GetCurrentProcess(), DWORD64(uintptr_t(&malloc)), &module));
}

TEST_F(DbgHelp, CaptureStartsAtTheCallerAndSkipsFrames)
{
  void *frames[64], *skipped[64];
  int n = ns::Probe::where(5, frames, 64, 0);
  int m = ns::Probe::where(5, skipped, 64, 3);
  // Six where frames plus the test body and its gtest callers give more than 8 frames.
  ASSERT_GT(n, 8);
  EXPECT_EQ(m, n - 3);
  // Indices 3 to 5 are return addresses inside where, equal for both captures. From index 6 on,
  // the return into the test body comes from two different call sites, so those entries differ.
  for (int i = 3; i <= 5; i++)
    EXPECT_EQ(skipped[i - 3], frames[i]);
  // A capacity of 4 cuts the capture short even though the stack is deeper.
  EXPECT_EQ(ns::Probe::where(5, frames, 4, 0), 4) << "no more than the capacity";
}

TEST_F(DbgHelp, SymbolModuleAndLineOfACapturedFrame)
{
  void *frames[4];
  ASSERT_EQ(ns::Probe::where(0, frames, 4, 0), 4);
  // A return address points past the call instruction, so stepping back one byte makes the lookups
  // resolve to the capture's own line, not the next one.
  DWORD64 addr = DWORD64(uintptr_t(frames[0])) - 1; // inside the call

  IMAGEHLP_MODULE64 module = {};
  module.SizeOfStruct = sizeof(module);
  ASSERT_TRUE(SymGetModuleInfo64(GetCurrentProcess(), addr, &module));
  // The module name is the executable's base name.
  EXPECT_STREQ(module.ModuleName, "platform_dbghelp_test");
  EXPECT_LE(module.BaseOfImage, addr);

  // Name is a trailing array, so the buffer adds 256 bytes after the struct for MaxNameLength.
  // alignas keeps the cast pointer properly aligned.
  alignas(IMAGEHLP_SYMBOL64) char storage[sizeof(IMAGEHLP_SYMBOL64) + 256];
  IMAGEHLP_SYMBOL64 *sym = (IMAGEHLP_SYMBOL64 *)storage;
  sym->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
  sym->MaxNameLength = 256;
  DWORD64 disp = 0;
  ASSERT_TRUE(SymGetSymFromAddr64(GetCurrentProcess(), addr, &disp, sym));
  EXPECT_STREQ(sym->Name, "_ZN2ns5Probe5whereEiPPvij");
  // Address + disp == addr together with disp < Size shows the address lies inside the symbol's
  // extent.
  EXPECT_EQ(sym->Address + disp, addr);
  EXPECT_LT(disp, sym->Size);

  char name[256];
  EXPECT_GT(UnDecorateSymbolName(sym->Name, name, sizeof(name), UNDNAME_NO_MS_KEYWORDS), 0u);
  // DWORD demangles as unsigned int.
  EXPECT_STREQ(name, "ns::Probe::where(int, void**, int, unsigned int)");
  // A length of 10 fits the 9 characters of "ns::Probe" plus the terminator, so the demangled name
  // is cut right after the class.
  EXPECT_TRUE(SymUnDName64(sym, name, 10));
  EXPECT_STREQ(name, "ns::Probe");

  IMAGEHLP_LINE64 line = {};
  line.SizeOfStruct = sizeof(line);
  DWORD line_disp = 0;
  ASSERT_TRUE(SymGetLineFromAddr64(GetCurrentProcess(), addr, &line_disp, &line));
  EXPECT_EQ(int(line.LineNumber), probe_line);
  // find is used rather than equality so the stored file name may carry a longer, absolute prefix.
  EXPECT_NE(std::string(line.FileName).find("tests/platform_dbghelp/dbghelp_test.cpp"), std::string::npos);
  EXPECT_EQ(line.Address + line_disp, addr);
}

TEST_F(DbgHelp, NamesAreCutToTheirBuffers)
{
  void *frames[1];
  ASSERT_EQ(ns::Probe::where(0, frames, 1, 0), 1);
  alignas(IMAGEHLP_SYMBOL64) char storage[sizeof(IMAGEHLP_SYMBOL64) + 8];
  // The '#' fill shows whether anything is written past the allowed name length.
  memset(storage, '#', sizeof(storage));
  IMAGEHLP_SYMBOL64 *sym = (IMAGEHLP_SYMBOL64 *)storage;
  sym->MaxNameLength = 6;
  ASSERT_TRUE(SymGetSymFromAddr64(GetCurrentProcess(), DWORD64(uintptr_t(frames[0])) - 1, nullptr, sym));
  // MaxNameLength 6 gives 5 characters plus the terminator, and Name[6] staying '#' shows nothing
  // was written beyond that.
  EXPECT_STREQ(sym->Name, "_ZN2n");
  EXPECT_EQ(sym->Name[6], '#');
}

TEST_F(DbgHelp, SharedLibraryFunctionsAreFound)
{
  // One byte past the entry point lies inside the function, so the lookup must report a
  // displacement of exactly 1.
  DWORD64 addr = DWORD64(uintptr_t(&gnu_get_libc_version)) + 1;
  IMAGEHLP_MODULE64 module = {};
  module.SizeOfStruct = sizeof(module);
  ASSERT_TRUE(SymGetModuleInfo64(GetCurrentProcess(), addr, &module));
  // rfind with position 0 is a prefix test, so any module name beginning with libc.so passes.
  EXPECT_EQ(std::string(module.ModuleName).rfind("libc.so", 0), 0u) << module.ModuleName;

  alignas(IMAGEHLP_SYMBOL64) char storage[sizeof(IMAGEHLP_SYMBOL64) + 256];
  IMAGEHLP_SYMBOL64 *sym = (IMAGEHLP_SYMBOL64 *)storage;
  sym->MaxNameLength = 256;
  DWORD64 disp = 0;
  ASSERT_TRUE(SymGetSymFromAddr64(GetCurrentProcess(), addr, &disp, sym));
  EXPECT_STREQ(sym->Name, "gnu_get_libc_version");
  EXPECT_EQ(disp, 1u);
}

TEST_F(DbgHelp, UnknownAddressesAndPlainNames)
{
  IMAGEHLP_MODULE64 module = {};
  module.SizeOfStruct = sizeof(module);
  // 0x10 lies in no loaded module, so the module, symbol and line lookups all fail.
  EXPECT_FALSE(SymGetModuleInfo64(GetCurrentProcess(), 0x10, &module));
  alignas(IMAGEHLP_SYMBOL64) char storage[sizeof(IMAGEHLP_SYMBOL64) + 64];
  IMAGEHLP_SYMBOL64 *sym = (IMAGEHLP_SYMBOL64 *)storage;
  sym->MaxNameLength = 64;
  EXPECT_FALSE(SymGetSymFromAddr64(GetCurrentProcess(), 0x10, nullptr, sym));
  IMAGEHLP_LINE64 line = {};
  EXPECT_FALSE(SymGetLineFromAddr64(GetCurrentProcess(), 0x10, nullptr, &line));

  char name[64];
  // The return value is 0 for a name that carries no decoration.
  EXPECT_EQ(UnDecorateSymbolName("main", name, sizeof(name), UNDNAME_COMPLETE), 0u) << "a plain name is not decorated";
}
