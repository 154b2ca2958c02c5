/*
 * Runs Win32-style threads on pthreads and keeps the process's CPU affinity in Win32 mask form.
 * start_thread registers a ThreadObject handle and starts a detached pthread on thread_entry. It
 * then waits until the new thread has bound that object to itself, so the handle and thread id are
 * valid when the creator returns. The exit code is stored in the object when the start function
 * returns or the thread calls ExitThread. Affinity is cached in one AffinityState, filled on first
 * use (forced at load) from the online CPU list and the process's starting set, and only the first
 * 64 CPUs are represented.
 */
#include "kernelObjects.h"

#include <dirent.h>
#include <errno.h>
#include <fenv.h>
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

using namespace win32;

namespace
{

// Lives on the creator's stack; the creator blocks on cv until bound is set, so the new thread may
// read it only before it signals.
struct StartRecord
{
  void(__cdecl *start)(void *) = nullptr;
  unsigned(__stdcall *startEx)(void *) = nullptr;
  void *arg = nullptr;
  std::shared_ptr<ThreadObject> obj;
  std::mutex m;
  std::condition_variable cv;
  bool bound = false;
};

void *thread_entry(void *p)
{
  // Threads inherit the creator's floating-point environment; traps stay on the thread that
  // unmasked them.
  fedisableexcept(FE_ALL_EXCEPT);
  StartRecord *rec = static_cast<StartRecord *>(p);
  // Every field is copied out before signalling, since the creator may return and free rec right
  // after.
  std::shared_ptr<ThreadObject> obj = rec->obj;
  void(__cdecl *start)(void *) = rec->start;
  unsigned(__stdcall *startEx)(void *) = rec->startEx;
  void *arg = rec->arg;
  adopt_current_thread(obj);
  {
    std::lock_guard<std::mutex> lk(rec->m);
    rec->bound = true;
    rec->cv.notify_one();
  }
  // rec belongs to the creator from here on.
  DWORD code = 0;
  // An _beginthreadex start function supplies the exit code; a plain _beginthread one leaves it at
  // 0.
  if (startEx)
    code = startEx(arg);
  else
    start(arg);
  {
    std::lock_guard<std::mutex> lk(kernel_lock());
    obj->pendingExitCode = code;
  }
  return nullptr;
}

// glibc carves the guard page and static TLS out of the requested stack, so the
// request is raised to leave the caller at least stack_size of usable stack.
const size_t STACK_OVERHEAD = 64 * 1024;

uintptr_t start_thread(unsigned stack_size, void(__cdecl *start)(void *), unsigned(__stdcall *startEx)(void *),
  void *arg, bool autoClose, unsigned *thread_id)
{
  auto obj = std::make_shared<ThreadObject>();
  obj->manualReset = true;
  obj->pendingExitCode = 0;
  HANDLE h = add_handle(obj);
  if (!h)
  {
    errno = EAGAIN;
    return 0;
  }
  // Only _beginthread asks for this; the handle is recorded on the object and not handed to the
  // caller to close.
  if (autoClose)
    obj->autoCloseHandle = h;

  StartRecord rec;
  rec.start = start;
  rec.startEx = startEx;
  rec.arg = arg;
  rec.obj = obj;

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // Rounded up to whole pages after the overhead is added, e.g. 100000 bytes with 4096-byte pages:
  // 100000 + 65536 = 165536, giving 41 pages or 167936 bytes; never below PTHREAD_STACK_MIN.
  if (stack_size)
  {
    long page = sysconf(_SC_PAGESIZE);
    size_t size = ((size_t)stack_size + STACK_OVERHEAD + page - 1) / page * page;
    if (size < (size_t)PTHREAD_STACK_MIN)
      size = PTHREAD_STACK_MIN;
    pthread_attr_setstacksize(&attr, size);
  }
  pthread_t pt;
  int err = pthread_create(&pt, &attr, thread_entry, &rec);
  pthread_attr_destroy(&attr);
  if (err != 0)
  {
    obj->autoCloseHandle = nullptr;
    close_handle(h);
    errno = err;
    SetLastError(error_from_errno(err));
    return 0;
  }
  {
    std::unique_lock<std::mutex> lk(rec.m);
    // Also keeps rec alive until the new thread has copied it.
    rec.cv.wait(lk, [&] { return rec.bound; });
  }
  if (thread_id)
    *thread_id = obj->tid;
  return (uintptr_t)h;
}

bool mask_to_set(DWORD_PTR mask, cpu_set_t &set)
{
  CPU_ZERO(&set);
  // CPUs past bit 63 cannot be represented; a zero mask is reported as false.
  for (int i = 0; i < 64 && i < CPU_SETSIZE; i++)
    if (mask & ((DWORD_PTR)1 << i))
      CPU_SET(i, &set);
  return mask != 0;
}

DWORD_PTR set_to_mask(const cpu_set_t &set)
{
  DWORD_PTR mask = 0;
  for (int i = 0; i < 64 && i < CPU_SETSIZE; i++)
    if (CPU_ISSET(i, &set))
      mask |= (DWORD_PTR)1 << i;
  return mask;
}

DWORD_PTR online_mask()
{
  DWORD_PTR mask = 0;
  if (FILE *f = fopen("/sys/devices/system/cpu/online", "r"))
  {
    int a, b;
    char sep;
    // Reads the kernel's list form, e.g. 0-3,6 sets bits 0..3 and 6 (0x4F); parsing stops at the
    // first character after a range that is not a comma.
    while (fscanf(f, "%d", &a) == 1)
    {
      b = a;
      int c = fgetc(f);
      if (c == '-')
      {
        if (fscanf(f, "%d", &b) != 1)
          break;
        c = fgetc(f);
      }
      for (int i = a; i <= b && i < 64; i++)
        if (i >= 0)
          mask |= (DWORD_PTR)1 << i;
      sep = (char)c;
      if (sep != ',')
        break;
    }
    fclose(f);
  }
  // Without the file, the online count becomes the low bits, e.g. 4 CPUs give 0xF; 64 or more give
  // all bits.
  if (!mask)
  {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    mask = n >= 64 ? ~(DWORD_PTR)0 : (((DWORD_PTR)1 << (n > 0 ? n : 1)) - 1);
  }
  return mask;
}

struct AffinityState
{
  std::mutex m;
  bool known = false;
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  cpu_set_t given;
};

AffinityState &affinity()
{
  // Static storage: the engine heap, which may serve operator new, asks for system information
  // while it sets itself up.
  alignas(AffinityState) static unsigned char storage[sizeof(AffinityState)];
  // Built in place and never destroyed, so it stays usable in any later static destructor as well.
  static AffinityState *a = new (storage) AffinityState;
  std::lock_guard<std::mutex> lk(a->m);
  if (!a->known)
  {
    a->system = online_mask();
    cpu_set_t &set = a->given;
    // If the starting set cannot be read, it is taken as every online CPU.
    if (sched_getaffinity(getpid(), sizeof(set), &set) != 0)
      mask_to_set(a->system, set);
    // The process mask keeps only online CPUs; an empty intersection falls back to the system
    // mask.
    a->process = set_to_mask(set) & a->system;
    if (!a->process)
      a->process = a->system;
    a->known = true;
  }
  return *a;
}

DWORD_PTR process_mask()
{
  AffinityState &a = affinity();
  std::lock_guard<std::mutex> lk(a.m);
  return a.process;
}

bool is_current_process(HANDLE h) { return h == GetCurrentProcess(); }

// Taken at load, before the program can pin itself.
[[maybe_unused]] const bool given_set_taken = (affinity(), true);
} // namespace

cpu_set_t win32::given_processor_set()
{
  AffinityState &a = affinity();
  std::lock_guard<std::mutex> lk(a.m);
  return a.given;
}

uintptr_t _beginthread(void(__cdecl *start)(void *), unsigned stack_size, void *arg)
{
  if (!start)
  {
    errno = EINVAL;
    return (uintptr_t)-1;
  }
  uintptr_t h = start_thread(stack_size, start, nullptr, arg, true, nullptr);
  // Failure answers -1 here, while _beginthreadex answers 0.
  return h ? h : (uintptr_t)-1;
}

uintptr_t _beginthreadex(void *, unsigned stack_size, unsigned(__stdcall *start)(void *), void *arg,
  unsigned init_flags, unsigned *thread_id)
{
  if (!start || (init_flags & CREATE_SUSPENDED))
  {
    errno = EINVAL;
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return start_thread(stack_size, nullptr, start, arg, false, thread_id);
}

void _endthread() { ExitThread(0); }
void _endthreadex(unsigned code) { ExitThread(code); }

void ExitThread(DWORD code)
{
  std::shared_ptr<ThreadObject> self = current_thread();
  {
    std::lock_guard<std::mutex> lk(kernel_lock());
    self->pendingExitCode = code;
  }
  // The reference is dropped by hand because pthread_exit leaves this frame without a normal
  // return.
  self.reset();
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE thread, LPDWORD code)
{
  std::shared_ptr<ThreadObject> t = thread_from_handle(thread);
  if (!t || !code)
  {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(kernel_lock());
  *code = t->ended ? t->exitCode : STILL_ACTIVE;
  return TRUE;
}

// The usual pseudo-handles, -2 for the current thread and -1 for the current process; they are not
// entries in the handle table.
HANDLE GetCurrentThread() { return (HANDLE)(LONG_PTR)-2; }
HANDLE GetCurrentProcess() { return (HANDLE)(LONG_PTR)-1; }
DWORD GetCurrentThreadId() { return current_tid(); }
DWORD GetCurrentProcessId() { return (DWORD)getpid(); }

DWORD GetThreadId(HANDLE thread)
{
  std::shared_ptr<ThreadObject> t = thread_from_handle(thread);
  if (!t)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  std::lock_guard<std::mutex> lk(kernel_lock());
  return t->tid;
}

HANDLE OpenThread(DWORD, BOOL, DWORD thread_id)
{
  std::shared_ptr<ThreadObject> t = find_thread(thread_id);
  if (!t)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return add_handle(t);
}

DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask)
{
  // 0 names the calling thread for sched_getaffinity and sched_setaffinity.
  pid_t tid = 0;
  if (thread != GetCurrentThread())
  {
    std::shared_ptr<ThreadObject> t = thread_from_handle(thread);
    if (!t)
    {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    std::lock_guard<std::mutex> lk(kernel_lock());
    if (t->ended)
    {
      SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    tid = (pid_t)t->tid;
  }
  cpu_set_t set;
  // The new mask must be non-empty and lie within the process mask.
  if (!mask_to_set(mask, set) || (mask & ~process_mask()) != 0)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cpu_set_t old;
  if (sched_getaffinity(tid, sizeof(old), &old) != 0)
  {
    SetLastError(error_from_errno(errno));
    return 0;
  }
  if (sched_setaffinity(tid, sizeof(set), &set) != 0)
  {
    SetLastError(errno == EINVAL ? ERROR_INVALID_PARAMETER : error_from_errno(errno));
    return 0;
  }
  DWORD_PTR previous = set_to_mask(old);
  // A previous set with no CPU among the first 64 would give 0, which means failure, so 1 is
  // answered instead.
  return previous ? previous : 1;
}

BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR process_mask, PDWORD_PTR system_mask)
{
  if (!is_current_process(process))
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!process_mask || !system_mask)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  AffinityState &a = affinity();
  std::lock_guard<std::mutex> lk(a.m);
  *process_mask = a.process;
  *system_mask = a.system;
  return TRUE;
}

BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask)
{
  if (!is_current_process(process))
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  AffinityState &a = affinity();
  cpu_set_t set;
  // Checked against the online CPUs, not the current process mask, so the process can widen its
  // mask again.
  if (!mask_to_set(mask, set) || (mask & ~a.system) != 0)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(a.m);
  // Every current thread takes the mask; threads created later inherit it from theirs.
  DIR *d = opendir("/proc/self/task");
  bool ok = true;
  if (d)
  {
    while (dirent *e = readdir(d))
    {
      // Only numeric entries are thread ids; . and .. are skipped.
      if (e->d_name[0] < '0' || e->d_name[0] > '9')
        continue;
      pid_t tid = (pid_t)atoi(e->d_name);
      // ESRCH means the thread ended after the listing was read, which is not a failure.
      if (sched_setaffinity(tid, sizeof(set), &set) != 0 && errno != ESRCH)
        ok = false;
    }
    closedir(d);
  }
  else
    ok = sched_setaffinity(0, sizeof(set), &set) == 0;
  if (!ok)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The cached mask changes only when every thread took the new one.
  a.process = mask;
  return TRUE;
}
