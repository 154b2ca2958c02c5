/*
 * Implements critical sections, events, waits, sleeps and queued thread calls. A critical section
 * keeps a recursive pthread mutex inside its LockStorage bytes and tracks owner and depth beside
 * it. Events and threads are Waitable objects whose state is read and changed only under
 * kernel_lock(). wait_for is the single loop behind waits and alertable sleeps: it lists the
 * calling thread in the object's waiters and sleeps on that thread's own wake condition until the
 * object is signalled, the time runs out, or queued calls arrive. Calls queued by QueueUserAPC run
 * only inside an alertable wait or sleep of the target thread.
 */
#include "kernelObjects.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

using namespace win32;

static_assert(sizeof(pthread_mutex_t) <= sizeof(CRITICAL_SECTION::LockStorage), "critical section storage too small");

static pthread_mutex_t *cs_mutex(LPCRITICAL_SECTION cs) { return reinterpret_cast<pthread_mutex_t *>(cs->LockStorage); }

void InitializeCriticalSection(LPCRITICAL_SECTION cs)
{
  memset(cs, 0, sizeof(*cs));
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(cs_mutex(cs), &attr);
  pthread_mutexattr_destroy(&attr);
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin_count)
{
  InitializeCriticalSection(cs);
  cs->SpinCount = spin_count;
  return TRUE;
}

void DeleteCriticalSection(LPCRITICAL_SECTION cs)
{
  pthread_mutex_destroy(cs_mutex(cs));
  memset(cs, 0, sizeof(*cs));
}

void EnterCriticalSection(LPCRITICAL_SECTION cs)
{
  pthread_mutex_lock(cs_mutex(cs));
  cs->OwningThread = current_tid();
  cs->RecursionCount++;
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs)
{
  if (pthread_mutex_trylock(cs_mutex(cs)) != 0)
    return FALSE;
  cs->OwningThread = current_tid();
  cs->RecursionCount++;
  return TRUE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs)
{
  // Leaving a section the thread does not hold is an error on the system too; here it
  // is ignored instead of corrupting the lock.
  if (cs->OwningThread != current_tid() || cs->RecursionCount <= 0)
    return;
  if (--cs->RecursionCount == 0)
    cs->OwningThread = 0;
  pthread_mutex_unlock(cs_mutex(cs));
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manual_reset, BOOL initial_state, LPCSTR name)
{
  if (name)
  {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  auto ev = std::make_shared<EventObject>();
  ev->manualReset = manual_reset != FALSE;
  ev->signalled = initial_state != FALSE;
  HANDLE h = add_handle(ev);
  if (!h)
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCWSTR name)
{
  if (name)
  {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  return CreateEventA(sa, manual_reset, initial_state, nullptr);
}

static BOOL set_event_state(HANDLE event, bool state)
{
  auto ev = get_object_of<EventObject>(event, KernelObject::KIND_EVENT);
  if (!ev)
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> lk(kernel_lock());
  if (state)
    signal_locked(*ev);
  else
    ev->signalled = false;
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return set_event_state(event, true); }
BOOL ResetEvent(HANDLE event) { return set_event_state(event, false); }

// Runs every queued call of the thread, one at a time without the lock held.
static void run_calls(std::unique_lock<std::mutex> &lk, ThreadObject &self)
{
  while (!self.calls.empty())
  {
    AsyncCall call = self.calls.front();
    self.calls.pop_front();
    lk.unlock();
    if (call.ioRoutine)
    {
      call.ov->Internal = call.ioError;
      call.ov->InternalHigh = call.ioBytes;
      call.ioRoutine(call.ioError, call.ioBytes, call.ov);
    }
    else
      call.fn(call.data);
    lk.lock();
  }
}

static void remove_waiter(Waitable *obj, ThreadObject *self)
{
  if (!obj)
    return;
  auto &w = obj->waiters;
  for (size_t i = 0; i < w.size(); i++)
    if (w[i] == self)
    {
      w[i] = w.back();
      w.pop_back();
      return;
    }
}

// The one wait loop behind waits and sleeps: obj null is a sleep.
static DWORD wait_for(Waitable *obj, DWORD ms, bool alertable)
{
  std::shared_ptr<ThreadObject> self = current_thread();
  using clock = std::chrono::steady_clock;
  const clock::time_point deadline = clock::now() + std::chrono::milliseconds(ms == INFINITE ? 0 : ms);
  std::unique_lock<std::mutex> lk(kernel_lock());
  bool registered = false;
  DWORD result;
  for (;;)
  {
    if (alertable && !self->calls.empty())
    {
      remove_waiter(registered ? obj : nullptr, self.get());
      run_calls(lk, *self);
      return WAIT_IO_COMPLETION;
    }
    if (obj && obj->signalled)
    {
      if (!obj->manualReset)
        obj->signalled = false;
      result = WAIT_OBJECT_0;
      break;
    }
    if (ms != INFINITE && (ms == 0 || clock::now() >= deadline))
    {
      result = WAIT_TIMEOUT;
      break;
    }
    if (obj && !registered)
    {
      obj->waiters.push_back(self.get());
      registered = true;
    }
    if (ms == INFINITE)
      self->wake.wait(lk);
    else
      self->wake.wait_until(lk, deadline);
  }
  remove_waiter(registered ? obj : nullptr, self.get());
  return result;
}

DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable)
{
  std::shared_ptr<KernelObject> obj =
    handle == GetCurrentThread() ? std::shared_ptr<KernelObject>(current_thread()) : get_object(handle);
  if (!obj || (obj->kind != KernelObject::KIND_EVENT && obj->kind != KernelObject::KIND_THREAD))
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return wait_for(static_cast<Waitable *>(obj.get()), milliseconds, alertable != FALSE);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) { return WaitForSingleObjectEx(handle, milliseconds, FALSE); }

void Sleep(DWORD milliseconds)
{
  if (milliseconds == 0)
  {
    sched_yield();
    return;
  }
  if (milliseconds == INFINITE)
  {
    for (;;)
      pause();
  }
  timespec ts = {(time_t)(milliseconds / 1000), (long)(milliseconds % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR)
  {
  }
}

DWORD SleepEx(DWORD milliseconds, BOOL alertable)
{
  if (!alertable)
  {
    Sleep(milliseconds);
    return 0;
  }
  DWORD r = wait_for(nullptr, milliseconds, true);
  if (r == WAIT_IO_COMPLETION)
    return r;
  if (milliseconds == 0)
    sched_yield();
  return 0;
}

BOOL SwitchToThread()
{
  sched_yield();
  return TRUE;
}

DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data)
{
  std::shared_ptr<ThreadObject> t = thread_from_handle(thread);
  if (!t || !fn)
  {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return 0;
  }
  AsyncCall call;
  call.fn = fn;
  call.data = data;
  if (!post_call(*t, call))
  {
    SetLastError(ERROR_GEN_FAILURE);
    return 0;
  }
  return 1;
}
