// Fibers: a routine run on a stack of its own, switched to and back by the thread that made it.
#include <win32/ost_win32_thread.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>

namespace
{
struct FiberTrip
{
  LPVOID thread = nullptr;
  std::string steps;
  ULONG_PTR low = 0, high = 0;
};

__attribute__((noinline)) int deep_sum(int n)
{
  volatile unsigned char pad[1024];
  memset((void *)pad, n & 0xff, sizeof(pad));
  return n ? (pad[n % sizeof(pad)] == (n & 0xff)) + deep_sum(n - 1) : 0;
}

void WINAPI fiber_routine(LPVOID param)
{
  FiberTrip *trip = (FiberTrip *)param;
  GetCurrentThreadStackLimits(&trip->low, &trip->high);
  trip->steps += "a";
  SwitchToFiber(trip->thread);
  // 2 MB of frames: more than the 64 KB thread that switched here has
  trip->steps += deep_sum(2048) == 2048 ? "b" : "?";
  SwitchToFiber(trip->thread);
}
} // namespace

TEST(Fiber, RunsOnItsOwnStackAndComesBackWhereItLeft)
{
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  uintptr_t here = uintptr_t(__builtin_frame_address(0));
  EXPECT_LT(low, here);
  EXPECT_GE(high, here);

  FiberTrip trip;
  trip.thread = ConvertThreadToFiber(nullptr);
  ASSERT_NE(trip.thread, nullptr);
  EXPECT_EQ(ConvertThreadToFiber(nullptr), nullptr) << "already a fiber";
  LPVOID fiber = CreateFiber(4 << 20, fiber_routine, &trip);
  ASSERT_NE(fiber, nullptr);
  SwitchToFiber(fiber);
  EXPECT_EQ(trip.steps, "a");
  EXPECT_EQ(trip.high - trip.low, ULONG_PTR(4 << 20));
  EXPECT_TRUE(here < trip.low || here >= trip.high) << "not the thread's stack";
  SwitchToFiber(fiber);
  EXPECT_EQ(trip.steps, "ab");
  DeleteFiber(fiber);
  EXPECT_TRUE(ConvertFiberToThread());
  EXPECT_FALSE(ConvertFiberToThread());
}

// A thread with a small stack runs deep work on a fiber's stack.
TEST(Fiber, ASmallStackThreadRunsDeepWorkOnAFiber)
{
  FiberTrip trip;
  HANDLE th = (HANDLE)_beginthreadex(
    nullptr, 64 * 1024,
    [](void *p) -> unsigned {
      FiberTrip *t = (FiberTrip *)p;
      t->thread = ConvertThreadToFiber(nullptr);
      LPVOID fiber = CreateFiber(4 << 20, fiber_routine, t);
      SwitchToFiber(fiber);
      SwitchToFiber(fiber);
      DeleteFiber(fiber);
      ConvertFiberToThread();
      return 0;
    },
    &trip, 0, nullptr);
  ASSERT_NE(th, nullptr);
  WaitForSingleObject(th, INFINITE);
  CloseHandle(th);
  EXPECT_EQ(trip.steps, "ab");
}
