// Fibers over ucontext, and the calling thread's stack limits.
#include <win32/ost_win32_thread.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define OST_FIBER_ANNOTATE 1
#else
#define OST_FIBER_ANNOTATE 0
#endif

namespace
{
struct Fiber
{
  ucontext_t context;
  LPFIBER_START_ROUTINE start;
  LPVOID parameter;
  // The mapping that holds this record and the stack; null for a converted thread.
  void *mapping;
  size_t mappingSize;
  const void *stackBottom;
  size_t stackSize;
};

// The converted thread's record lives with the thread: making it takes no memory.
thread_local Fiber thread_fiber;
thread_local Fiber *current_fiber = nullptr;

const size_t DEFAULT_FIBER_STACK = 1 << 20;

// Called on the new fiber's stack, where the sanitizer learns of the switch's end.
void fiber_entry()
{
  Fiber *self = current_fiber;
#if OST_FIBER_ANNOTATE
  __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
  self->start(self->parameter);
  ExitThread(0);
}
} // namespace

void GetCurrentThreadStackLimits(ULONG_PTR *low_limit, ULONG_PTR *high_limit)
{
  void *addr = nullptr;
  size_t size = 0;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0)
  {
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
  }
  if (current_fiber && current_fiber->mapping)
  {
    addr = (void *)current_fiber->stackBottom;
    size = current_fiber->stackSize;
  }
  if (low_limit)
    *low_limit = ULONG_PTR(addr);
  if (high_limit)
    *high_limit = ULONG_PTR(addr) + size;
}

LPVOID ConvertThreadToFiber(LPVOID parameter)
{
  if (current_fiber)
    return nullptr;
  memset(&thread_fiber, 0, sizeof(thread_fiber));
  thread_fiber.parameter = parameter;
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  thread_fiber.stackBottom = (const void *)low;
  thread_fiber.stackSize = size_t(high - low);
  current_fiber = &thread_fiber;
  return &thread_fiber;
}

BOOL ConvertFiberToThread()
{
  if (current_fiber != &thread_fiber)
    return FALSE;
  current_fiber = nullptr;
  return TRUE;
}

LPVOID CreateFiber(SIZE_T stack_size, LPFIBER_START_ROUTINE start, LPVOID parameter)
{
  if (!start)
    return nullptr;
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  size_t stack = ((stack_size ? stack_size : DEFAULT_FIBER_STACK) + page - 1) / page * page;
  // A guard page below the stack, then the stack, then the record.
  size_t record = (sizeof(Fiber) + page - 1) / page * page;
  size_t total = page + stack + record;
  void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
  if (map == MAP_FAILED)
    return nullptr;
  mprotect(map, page, PROT_NONE);
  char *base = (char *)map;
  Fiber *f = (Fiber *)(base + page + stack);
  memset(f, 0, sizeof(*f));
  f->start = start;
  f->parameter = parameter;
  f->mapping = map;
  f->mappingSize = total;
  f->stackBottom = base + page;
  f->stackSize = stack;
  if (getcontext(&f->context) != 0)
  {
    munmap(map, total);
    return nullptr;
  }
  f->context.uc_stack.ss_sp = base + page;
  f->context.uc_stack.ss_size = stack;
  f->context.uc_link = nullptr;
  makecontext(&f->context, fiber_entry, 0);
  return f;
}

void DeleteFiber(LPVOID fiber)
{
  Fiber *f = (Fiber *)fiber;
  if (!f || f == current_fiber)
    return;
  if (f == &thread_fiber)
    return;
  munmap(f->mapping, f->mappingSize);
}

// getcontext and setcontext rather than swapcontext: the sanitizer learns of the switch from the
// calls around it, and its own swapcontext hook only warns.
void SwitchToFiber(LPVOID fiber)
{
  Fiber *to = (Fiber *)fiber, *from = current_fiber;
  if (!to || !from || to == from)
    return;
  volatile bool resumed = false;
#if OST_FIBER_ANNOTATE
  void *fake_stack = nullptr;
  __sanitizer_start_switch_fiber(&fake_stack, to->stackBottom, to->stackSize);
#endif
  getcontext(&from->context);
  if (!resumed)
  {
    resumed = true;
    current_fiber = to;
    setcontext(&to->context);
  }
#if OST_FIBER_ANNOTATE
  __sanitizer_finish_switch_fiber(fake_stack, nullptr, nullptr);
#endif
}
