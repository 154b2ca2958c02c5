#pragma once
#include <atomic>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// Recursive lock of the memory module (the statistics lock, the run-time library space lock).
// It is taken around every allocator call, so an uncontended enter and leave cost one locked
// instruction each; a contended enter sleeps on the lock word until the holder leaves. Its owners
// keep it for the life of the process: threads may still allocate during exit.
class MemLock
{
public:
  constexpr MemLock() = default;
  MemLock(const MemLock &) = delete;
  MemLock &operator=(const MemLock &) = delete;

  void enter()
  {
    const void *me = self();
    if (owner.load(std::memory_order_relaxed) == me)
    {
      depth++;
      return;
    }
    int expected = FREE;
    if (!state.compare_exchange_strong(expected, HELD, std::memory_order_acquire, std::memory_order_relaxed))
      wait();
    owner.store(me, std::memory_order_relaxed);
    depth = 1;
  }

  void leave()
  {
    if (owner.load(std::memory_order_relaxed) != self() || --depth > 0)
      return;
    owner.store(nullptr, std::memory_order_relaxed);
    if (state.exchange(FREE, std::memory_order_release) == CONTENDED)
      syscall(SYS_futex, &state, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
  }

private:
  enum : int
  {
    FREE,
    HELD,
    CONTENDED // held, and a thread may sleep on it
  };

  std::atomic<int> state{FREE};
  std::atomic<const void *> owner{nullptr};
  int depth = 0; // the owner's only

  // One address per thread: the thread's identity without a call.
  static const void *self()
  {
    static thread_local char marker;
    return &marker;
  }

  // Sleeps until the holder leaves. Spinning here costs more than it saves: the waiters' reads and
  // attempts pull the lock's and the heap's lines away from the holder (measured by the heap
  // benchmark's contended lock, four threads).
  __attribute__((noinline)) void wait()
  {
    while (state.exchange(CONTENDED, std::memory_order_acquire) != FREE)
      syscall(SYS_futex, &state, FUTEX_WAIT_PRIVATE, CONTENDED, nullptr, nullptr, 0);
  }
};
