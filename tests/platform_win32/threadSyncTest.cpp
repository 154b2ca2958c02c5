/*
 * Tests the layer's synchronization and thread APIs: critical sections, auto- and manual-reset
 * events, checking of stale or foreign handles, threads started by _beginthread or start_thread,
 * exit codes and ids, asynchronous procedure calls delivered in alertable waits, and affinity
 * masks. Workers come from start_thread and run_on_thread in win32TestThreads.h. eventually polls
 * for a condition when a result arrives on another thread. Manual-reset events act as gates, so
 * the main thread decides when a worker may go on and can do its own steps first.
 */
#include "win32TestThreads.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <vector>

// A critical section counts nested entries by its owner. Other threads cannot enter until the
// count is back to zero. OwningThread holds the owner's thread id, and 0 when the section is free.
TEST(CriticalSection, IsRecursiveAndTryEnterFailsWhileAnotherThreadHoldsIt)
{
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(cs.RecursionCount, 2);
  EXPECT_EQ((DWORD)cs.OwningThread, GetCurrentThreadId());

  // other starts as TRUE, so the FALSE check below cannot pass unless the worker's TryEnter
  // actually ran and failed.
  BOOL other = TRUE;
  run_on_thread([&] { other = TryEnterCriticalSection(&cs); });
  EXPECT_FALSE(other);

  LeaveCriticalSection(&cs);
  run_on_thread([&] { other = TryEnterCriticalSection(&cs); });
  EXPECT_FALSE(other) << "one level of recursion is still held";

  LeaveCriticalSection(&cs);
  EXPECT_EQ((DWORD)cs.OwningThread, 0u);
  // A successful entry is left again inside the lambda, so the section is not held by a thread
  // that has already ended.
  run_on_thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other)
      LeaveCriticalSection(&cs);
  });
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

TEST(CriticalSection, TryEnterFailsOnTheOwnerSideWhenAnotherThreadHoldsIt)
{
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  HANDLE entered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The worker holds the section until release is set, so the main thread's attempts below happen
  // while another thread is the owner.
  HANDLE t = start_thread([&] {
    EnterCriticalSection(&cs);
    SetEvent(entered);
    WaitForSingleObject(release, INFINITE);
    LeaveCriticalSection(&cs);
  });
  ASSERT_EQ(WaitForSingleObject(entered, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(TryEnterCriticalSection(&cs));
  // Leaving a section this thread does not hold changes nothing.
  LeaveCriticalSection(&cs);
  // The stray Leave above must not have freed the worker's hold.
  EXPECT_FALSE(TryEnterCriticalSection(&cs));
  SetEvent(release);
  WaitForSingleObject(t, INFINITE);
  // The worker has left the section and ended, so the section is free.
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  LeaveCriticalSection(&cs);
  CloseHandle(t);
  CloseHandle(entered);
  CloseHandle(release);
  DeleteCriticalSection(&cs);
}

// Four threads each increment 20000 times, for 80000 in all. The increment is a plain read and
// write, so any overlap between threads would lose updates and lower the count. Each thread enters
// twice, so nested entry is used under contention.
TEST(CriticalSection, ExcludesOtherThreads)
{
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  int counter = 0;
  std::vector<HANDLE> threads;
  for (int t = 0; t < 4; t++)
    threads.push_back(start_thread([&] {
      for (int i = 0; i < 20000; i++)
      {
        EnterCriticalSection(&cs);
        EnterCriticalSection(&cs);
        counter = counter + 1;
        LeaveCriticalSection(&cs);
        LeaveCriticalSection(&cs);
      }
    }));
  for (HANDLE h : threads)
  {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  EXPECT_EQ(counter, 80000);
  DeleteCriticalSection(&cs);
}

TEST(Event, AutoResetSignalWakesExactlyOneWaiter)
{
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(ev, nullptr);
  std::atomic<int> woken{0};
  std::vector<HANDLE> threads;
  for (int t = 0; t < 3; t++)
    threads.push_back(start_thread([&] {
      // The wait is alertable, but no calls are queued to these threads, so the only way to return
      // WAIT_OBJECT_0 is the event.
      if (WaitForSingleObjectEx(ev, INFINITE, TRUE) == WAIT_OBJECT_0)
        woken++;
    }));
  // Gives the three waiters time to start waiting before the first signal.
  Sleep(20);
  EXPECT_EQ(woken.load(), 0);
  for (int expected = 1; expected <= 3; expected++)
  {
    ASSERT_TRUE(SetEvent(ev));
    ASSERT_TRUE(eventually([&] { return woken.load() == expected; }));
    // The extra pause lets a second waiter wake if one signal wrongly released two.
    Sleep(20);
    EXPECT_EQ(woken.load(), expected) << "one signal released more than one waiter";
  }
  for (HANDLE h : threads)
  {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  CloseHandle(ev);
}

TEST(Event, AutoResetSignalIsConsumedByOneWaitAndKeptUntilThen)
{
  // Created signalled. The first wait with timeout 0 takes the signal, and the next one finds it
  // gone.
  HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  SetEvent(ev);
  // Two sets before anyone waits leave a single signal, not a count of two.
  SetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(ev, 10), WAIT_TIMEOUT) << "two signals without a waiter count once";
  CloseHandle(ev);
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset)
{
  HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> woken{0};
  std::vector<HANDLE> threads;
  for (int t = 0; t < 3; t++)
    threads.push_back(start_thread([&] {
      if (WaitForSingleObject(ev, INFINITE) == WAIT_OBJECT_0)
        woken++;
    }));
  SetEvent(ev);
  EXPECT_TRUE(eventually([&] { return woken.load() == 3; }));
  // A manual-reset event stays signalled after releasing all waiters, until ResetEvent clears it.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_OBJECT_0);
  ResetEvent(ev);
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  for (HANDLE h : threads)
  {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  CloseHandle(ev);
}

TEST(Handle, ClosedOrForeignHandlesFailWithoutCrashing)
{
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // After the first close, the same value fails every use: close again, set and wait.
  ASSERT_TRUE(CloseHandle(ev));
  EXPECT_FALSE(CloseHandle(ev));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetEvent(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
  // The next event is expected to get a different handle value, so the stale value cannot reach
  // the new object.
  HANDLE reused = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_NE(reused, ev) << "a stale handle must not name the object that reuses its slot";
  EXPECT_FALSE(SetEvent((HANDLE)(uintptr_t)0x1234567));
  // Named events are not supported, and creating one returns nullptr.
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, "named"), nullptr);
  CloseHandle(reused);
}

// The thread is asked for a 0x20000-byte stack. From inside, it reads its real stack bounds with
// pthread_getattr_np. usable is the distance from the low end of the stack to a local variable,
// which is what the thread's own function can still use.
TEST(Thread, StackSizeIsHonoured)
{
  size_t stack_size = 0, usable = 0;
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Args
  {
    size_t *size, *usable;
    HANDLE done;
  } args = {&stack_size, &usable, done};
  uintptr_t h = _beginthread(
    [](void *p) {
      Args *a = static_cast<Args *>(p);
      pthread_attr_t attr;
      pthread_getattr_np(pthread_self(), &attr);
      void *low;
      size_t size;
      pthread_attr_getstack(&attr, &low, &size);
      pthread_attr_destroy(&attr);
      char here;
      *a->size = size;
      *a->usable = (size_t)(&here - (char *)low);
      // Use most of the stack for real.
      struct Deep
      {
        static int go(int depth)
        {
          // volatile, with both ends of the block written, keeps the compiler from removing the 1
          // KiB frames. That makes 100 levels use about 100 KiB of the 128 KiB for real.
          volatile char block[1024];
          block[0] = (char)depth;
          block[1023] = (char)depth;
          return depth == 0 ? block[0] : go(depth - 1) + block[1023];
        }
      };
      Deep::go(100);
      SetEvent(a->done);
    },
    0x20000, &args);
  ASSERT_NE(h, (uintptr_t)-1);
  ASSERT_EQ(WaitForSingleObject(done, 5000), WAIT_OBJECT_0);
  EXPECT_GE(stack_size, 0x20000u);
  // As on Windows, where the size asked for is the whole stack, the thread's function finds it
  // less the frames that started the thread: within a page of it, whatever the C library and a
  // sanitizer's runtime (ThreadSanitizer's per-thread state) keep at the top of the stack.
  EXPECT_GE(usable, 0x20000u - 4096);
  // An upper bound of 1 MiB fails if the thread got a default-sized stack instead.
  EXPECT_LT(stack_size, 0x100000u) << "the stack size asked for was not used";
  CloseHandle(done);
}

TEST(Thread, BeginthreadHandleClosesItselfWhenTheThreadEnds)
{
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The thread waits on go, so the handle is still valid when GetThreadId is first asked.
  uintptr_t h = _beginthread([](void *ev) { WaitForSingleObject((HANDLE)ev, INFINITE); }, 0, go);
  ASSERT_NE(h, (uintptr_t)-1);
  EXPECT_NE(GetThreadId((HANDLE)h), 0u);
  SetEvent(go);
  // Once the thread returns, its _beginthread handle is closed for it. GetThreadId then gives 0
  // and leaves ERROR_INVALID_HANDLE.
  EXPECT_TRUE(eventually([&] { return GetThreadId((HANDLE)h) == 0; }));
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_HANDLE);
  CloseHandle(go);
}

TEST(Thread, ExitThreadEndsOnlyTheCallingThreadWithItsCode)
{
  HANDLE t = start_thread([] { ExitThread(13); });
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 13u);
  CloseHandle(t);

  // The thread sleeps 50 ms, so it is most likely still running when GetExitCodeThread is called
  // right away, which gives STILL_ACTIVE.
  HANDLE running = start_thread([] { Sleep(50); });
  ASSERT_TRUE(GetExitCodeThread(running, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  WaitForSingleObject(running, INFINITE);
  CloseHandle(running);
}

TEST(Thread, ExitThreadUnwindsTheThreadStack)
{
  // static because the lambda passed to start_thread captures nothing, so it cannot reach a local
  // flag.
  static std::atomic<bool> destroyed{false};
  struct Guard
  {
    ~Guard() { destroyed = true; }
  };
  HANDLE t = start_thread([] {
    Guard g;
    // The destructor of g runs only if ExitThread unwinds the stack rather than ending the thread
    // on the spot.
    ExitThread(2);
  });
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  EXPECT_TRUE(destroyed.load());
}

TEST(Thread, IdsAreKernelThreadIdsAndOpenThreadFindsThem)
{
  DWORD main_id = GetCurrentThreadId();
  // Thread ids are the kernel ids that gettid returns.
  EXPECT_EQ(main_id, (DWORD)gettid());
  DWORD other_id = 0;
  HANDLE t = start_thread([&] { other_id = GetCurrentThreadId(); });
  WaitForSingleObject(t, INFINITE);
  EXPECT_NE(other_id, main_id);
  CloseHandle(t);

  // OpenThread finds a thread by that id and gives a handle that reports the same id.
  HANDLE self = OpenThread(THREAD_ALL_ACCESS, FALSE, main_id);
  ASSERT_NE(self, nullptr);
  EXPECT_EQ(GetThreadId(self), main_id);
  CloseHandle(self);
}

// Stores the id of the thread that runs the call into the atomic whose address came as data, so a
// test can see where and whether it ran.
static void CALLBACK record_call(ULONG_PTR data)
{
  auto *tid = reinterpret_cast<std::atomic<DWORD> *>(data);
  tid->store(GetCurrentThreadId());
}

// The worker and the main thread take turns through stage. At 1 the worker is ready and the call
// is queued. At 2 the worker does a non-alertable timed wait and a plain Sleep, and neither may
// run the call. At 3 the main thread checks the call has not run. At 4 the worker's alertable
// SleepEx runs the call and returns WAIT_IO_COMPLETION at once, not after 5 seconds.
TEST(AlertableWait, QueuedCallsRunOnlyInTheTargetThreadsAlertableWaits)
{
  std::atomic<DWORD> ran_on{0};
  std::atomic<int> stage{0};
  DWORD target_id = 0, sleep_result = 0, timed_wait_result = 0;
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = start_thread([&] {
    target_id = GetCurrentThreadId();
    stage = 1;
    while (stage.load() != 2)
      Sleep(1);
    timed_wait_result = WaitForSingleObject(never, 30);
    Sleep(10);
    stage = 3;
    while (stage.load() != 4)
      Sleep(1);
    sleep_result = SleepEx(5000, TRUE);
  });
  ASSERT_TRUE(eventually([&] { return stage.load() == 1; }));
  ASSERT_NE(QueueUserAPC(record_call, t, (ULONG_PTR)&ran_on), 0u);
  // Plain sleeps and waits of the target, and alertable sleeps of other threads, run nothing.
  EXPECT_EQ(SleepEx(20, TRUE), 0u);
  stage = 2;
  ASSERT_TRUE(eventually([&] { return stage.load() == 3; }));
  EXPECT_EQ(timed_wait_result, WAIT_TIMEOUT);
  EXPECT_EQ(ran_on.load(), 0u);
  stage = 4;
  WaitForSingleObject(t, INFINITE);
  EXPECT_EQ(sleep_result, WAIT_IO_COMPLETION);
  EXPECT_EQ(ran_on.load(), target_id);
  CloseHandle(t);
  CloseHandle(never);
}

TEST(AlertableWait, QueuedCallsRunBeforeASignalledObjectIsTaken)
{
  std::atomic<DWORD> ran_on{0};
  HANDLE ev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(QueueUserAPC(record_call, GetCurrentThread(), (ULONG_PTR)&ran_on), 0u);
  // The queued call runs first, and the wait returns WAIT_IO_COMPLETION without taking the
  // auto-reset event's signal.
  EXPECT_EQ(WaitForSingleObjectEx(ev, 0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(ran_on.load(), GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObjectEx(ev, 0, TRUE), WAIT_OBJECT_0) << "the signal is still there";
  // The queue is empty now, so an alertable sleep of 0 returns 0.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  CloseHandle(ev);
}

TEST(AlertableWait, AQueuedCallWakesAnInfiniteAlertableWait)
{
  HANDLE never = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> ran_on{0};
  DWORD result = 0;
  std::atomic<bool> waiting{false};
  HANDLE t = start_thread([&] {
    waiting = true;
    result = WaitForSingleObjectEx(never, INFINITE, TRUE);
  });
  ASSERT_TRUE(eventually([&] { return waiting.load(); }));
  // waiting is set just before the wait begins. The short sleep makes it likely the worker is
  // already blocked when the call is queued.
  Sleep(10);
  QueueUserAPC(record_call, t, (ULONG_PTR)&ran_on);
  ASSERT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(result, WAIT_IO_COMPLETION);
  EXPECT_EQ(ran_on.load(), GetThreadId(t));
  CloseHandle(t);
  CloseHandle(never);
}

TEST(Affinity, MasksDescribeTheProcessorsAndPinTheThread)
{
  DWORD_PTR process = 0, system = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process, &system));
  ASSERT_NE(process, 0u);
  EXPECT_EQ(process & ~system, 0u);

  // Keeps only the lowest set bit. For process = 0b1100, ~process + 1 is ...0100, the AND gives
  // 0b0100, and cpu is 2.
  DWORD_PTR first = process & (~process + 1);
  int cpu = __builtin_ctzll(first);
  DWORD_PTR previous = SetThreadAffinityMask(GetCurrentThread(), first);
  ASSERT_NE(previous, 0u);
  // Sleep(0) yields, so the scheduler can move the thread onto its new processor before
  // sched_getcpu reads it.
  Sleep(0);
  EXPECT_EQ(sched_getcpu(), cpu);
  // Setting a mask returns the mask it replaces, so putting previous back must return first.
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), previous), first);

  // A zero thread mask is refused with ERROR_INVALID_PARAMETER.
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0), 0u);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_INVALID_PARAMETER);
  // ~system is zero only when all 64 bits are processors. Otherwise a mask made of processors that
  // do not exist must fail.
  if (~system)
  {
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), ~system), 0u) << "processors outside the system";
  }
}

TEST(Affinity, AnotherThreadIsPinnedThroughItsHandle)
{
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  // Keeps only the highest set bit. For process = 0b1100, clzll gives 60, and 63 - 60 = 3 selects
  // 0b1000.
  DWORD_PTR last = (DWORD_PTR)1 << (63 - __builtin_clzll(process));
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  cpu_set_t seen;
  HANDLE t = start_thread([&] {
    WaitForSingleObject(go, INFINITE);
    sched_getaffinity(0, sizeof(seen), &seen);
  });
  // The worker is held on go, so its mask is set before it reads its own affinity.
  EXPECT_NE(SetThreadAffinityMask(t, last), 0u);
  SetEvent(go);
  WaitForSingleObject(t, INFINITE);
  EXPECT_EQ(CPU_COUNT(&seen), 1);
  EXPECT_TRUE(CPU_ISSET(63 - __builtin_clzll(process), &seen));
  // Once the thread has ended, setting its mask fails and returns 0.
  EXPECT_EQ(SetThreadAffinityMask(t, last), 0u) << "the thread has ended";
  CloseHandle(t);
  CloseHandle(go);
}

TEST(Affinity, EveryProcessorOfTheProcessCanBeTakenInTurn)
{
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  int count = 0;
  // The loop stops at the first bit above the system mask. Only processors that accept a pin are
  // counted.
  for (int i = 0; i < 64 && ((DWORD_PTR)1 << i) <= system; i++)
    if ((system & ((DWORD_PTR)1 << i)) && SetThreadAffinityMask(GetCurrentThread(), (DWORD_PTR)1 << i))
    {
      Sleep(0);
      count++;
    }
  SetThreadAffinityMask(GetCurrentThread(), process);
  // A system processor outside the process mask must refuse the pin, so the count equals the bits
  // of the process mask.
  EXPECT_EQ(count, __builtin_popcountll(process));
}

TEST(Affinity, ProcessMaskAppliesToEveryThreadAndRestrictsThreadMasks)
{
  DWORD_PTR process = 0, system = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &process, &system);
  DWORD_PTR first = process & (~process + 1);
  HANDLE go = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  cpu_set_t seen;
  HANDLE t = start_thread([&] {
    WaitForSingleObject(go, INFINITE);
    sched_getaffinity(0, sizeof(seen), &seen);
  });
  // Narrowing the process mask to one processor also limits the existing worker, which reads its
  // affinity only after go.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), first));
  DWORD_PTR now = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &now, &system);
  EXPECT_EQ(now, first);
  SetEvent(go);
  WaitForSingleObject(t, INFINITE);
  EXPECT_EQ(CPU_COUNT(&seen), 1);
  if (process != first)
  {
    // A thread mask wider than the process mask is refused. This can only be tested when the
    // original mask had more than one processor.
    EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), process), 0u) << "wider than the process mask";
  }
  EXPECT_FALSE(SetProcessAffinityMask(GetCurrentProcess(), 0));
  // The original process mask is put back so later tests see every processor again.
  ASSERT_TRUE(SetProcessAffinityMask(GetCurrentProcess(), process));
  CloseHandle(t);
  CloseHandle(go);
}
