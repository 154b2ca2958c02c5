#pragma once
#include <win32/ost_win32.h>

#include <sched.h>
#include <sys/types.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Kernel objects of the stand-in: a process-wide handle table of reference-counted
// objects, waitable objects and per-thread queues of asynchronous procedure calls.
// One process-wide lock (kernel_lock) guards every signalled state, waiter list and
// call queue; each thread sleeps on its own condition variable.

namespace win32
{

struct ThreadObject;

struct KernelObject
{
  enum Kind
  {
    KIND_EVENT,
    KIND_THREAD,
    KIND_FILE,
    KIND_PROCESS,
    KIND_NAMED_MUTEX,
    KIND_MAPPING
  };
  explicit KernelObject(Kind k) : kind(k) {}
  virtual ~KernelObject() = default;
  const Kind kind;
};

struct Waitable : KernelObject
{
  using KernelObject::KernelObject;
  bool signalled = false;
  bool manualReset = true;
  std::vector<ThreadObject *> waiters;
};

struct EventObject : Waitable
{
  EventObject() : Waitable(KIND_EVENT) {}
};

struct AsyncCall
{
  PAPCFUNC fn = nullptr;
  ULONG_PTR data = 0;
  LPOVERLAPPED_COMPLETION_ROUTINE ioRoutine = nullptr;
  DWORD ioError = 0;
  DWORD ioBytes = 0;
  LPOVERLAPPED ov = nullptr;
};

// The state of one thread: waitable (signalled when the thread has ended), its call
// queue and the condition variable it sleeps on.
struct ThreadObject : Waitable
{
  ThreadObject() : Waitable(KIND_THREAD) {}
  DWORD tid = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  DWORD pendingExitCode = 0;
  HANDLE autoCloseHandle = nullptr;
  std::condition_variable wake;
  std::deque<AsyncCall> calls;
};

std::mutex &kernel_lock();

HANDLE add_handle(std::shared_ptr<KernelObject> obj);
std::shared_ptr<KernelObject> get_object(HANDLE h);
template <class T> std::shared_ptr<T> get_object_of(HANDLE h, KernelObject::Kind kind)
{
  std::shared_ptr<KernelObject> obj = get_object(h);
  if (!obj || obj->kind != kind)
    return nullptr;
  return std::static_pointer_cast<T>(obj);
}
bool close_handle(HANDLE h);

// The calling thread's object, created on first use.
std::shared_ptr<ThreadObject> current_thread();
// Binds the calling thread to an object made by its creator (first call in a new thread).
void adopt_current_thread(const std::shared_ptr<ThreadObject> &t);
std::shared_ptr<ThreadObject> find_thread(DWORD tid);
std::shared_ptr<ThreadObject> thread_from_handle(HANDLE h);

// Queues a call to the thread; false when the thread has ended.
bool post_call(ThreadObject &t, const AsyncCall &call);
// Signals under the kernel lock and wakes the waiters.
void signal_locked(Waitable &w);

DWORD current_tid();
DWORD error_from_errno(int err);
// A kernel object name without its "Global\" or "Local\" namespace.
const char *strip_object_namespace(const char *name);

// Splits a command line with the system's rules (see process.cpp).
std::vector<std::string> split_command_line(const char *s);

// The processors the process was started with, before any SetProcessAffinityMask: the set the
// programs it starts run on.
cpu_set_t given_processor_set();

// Starts the program with argv in directory (none: the current one), detached, on the given
// processor set; searches PATH when search_path. The new process's id, or -1 with errno set.
pid_t spawn_detached(const char *program, bool search_path, char *const *argv, const char *directory);

} // namespace win32
