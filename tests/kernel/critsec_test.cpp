/*
 * Checks the CriticalSection wrappers: the owner may enter again, another thread's try_enter fails
 * while any entry is held, destroy zeroes the storage and takes null, and WinAutoLock leaves at
 * scope end or at unlock.
 */
#include <osApiWrappers/ost_critSec.h>
#include <gtest/gtest.h>
#include <atomic>
#include <string.h>
#include <thread>

TEST(CriticalSection, OtherThreadCannotEnterWhileHeld)
{
  CriticalSection cs;
  create_critical_section(&cs);
  enter_critical_section(&cs);
  // The owner's second entry must be matched by a second leave.
  EXPECT_TRUE(try_enter_critical_section(&cs)) << "the owner enters again";
  leave_critical_section(&cs);

  bool entered = true;
  // One entry is still held, so the other thread fails.
  std::thread([&] { entered = try_enter_critical_section(&cs); }).join();
  EXPECT_FALSE(entered);

  leave_critical_section(&cs);
  std::thread([&] {
    entered = try_enter_critical_section(&cs);
    if (entered)
      leave_critical_section(&cs);
  }).join();
  EXPECT_TRUE(entered);
  destroy_critical_section(&cs);
}

TEST(CriticalSection, DestroyZeroesStorageAndIgnoresNull)
{
  CriticalSection cs;
  create_critical_section(&cs);
  destroy_critical_section(&cs);
  CriticalSection zero;
  memset((void *)&zero, 0, sizeof(zero));
  // After destroy the object must be all zero bytes.
  EXPECT_EQ(memcmp(&cs, &zero, sizeof(cs)), 0);
  destroy_critical_section(nullptr);
}

TEST(CriticalSection, ScopeGuardLeavesAtItsEnd)
{
  CriticalSection cs;
  create_critical_section(&cs);
  std::atomic<bool> entered{true};
  {
    WinAutoLock lock(&cs);
    // The guard holds the section, so another thread cannot enter.
    std::thread([&] { entered = try_enter_critical_section(&cs); }).join();
    EXPECT_FALSE(entered);
  }
  std::thread([&] {
    entered = try_enter_critical_section(&cs);
    if (entered)
      leave_critical_section(&cs);
  }).join();
  EXPECT_TRUE(entered);

  {
    WinAutoLock lock(&cs);
    lock.unlock(); // leaves early, and not again at the end
  }
  destroy_critical_section(&cs);
}
