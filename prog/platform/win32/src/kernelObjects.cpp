/*
 * Maps handle values to shared-ownership kernel objects through a slot table whose per-slot
 * generation makes a closed or reused handle fail to resolve. Thread objects are created on first
 * use or adopted from the creating thread, indexed by tid, and ended by a thread_local destructor
 * that sets the exit code, drops queued calls, signals waiters and closes an auto-close handle.
 * The handles mutex guards the slots and tid map, while the kernel mutex guards signalled state,
 * waiter lists and call queues; the thread-end path takes them one after the other. The file also
 * keeps the per-thread last error and maps errno values to error codes.
 */
#include "kernelObjects.h"

#include <errno.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <unordered_map>

namespace win32
{

namespace
{

struct HandleSlot
{
  std::shared_ptr<KernelObject> obj;
  // Bumped each time the slot is filled, so a handle from an earlier fill no longer matches.
  uint32_t generation = 0;
};

// Process-wide tables live until the process ends (never destroyed, so threads still
// running during static destruction find them intact).
struct Tables
{
  std::mutex kernel;
  std::mutex handles;
  std::vector<HandleSlot> slots;
  std::vector<uint32_t> freeSlots;
  std::unordered_map<DWORD, std::weak_ptr<ThreadObject>> threads;
};

Tables &tables()
{
  static Tables *t = new Tables;
  return *t;
}

// Handle value: generation in the high 32 bits, (slot + 1) * 4 in the low ones, so it
// is never null and never one of the pseudo-handles -1 and -2.
HANDLE make_handle(uint32_t slot, uint32_t generation)
{
  // For example, slot 0 with generation 1 gives 0x100000004.
  return (HANDLE)(uintptr_t)(((uint64_t)generation << 32) | ((uint64_t)(slot + 1) << 2));
}

bool decode_handle(HANDLE h, uint32_t &slot, uint32_t &generation)
{
  uint64_t v = (uint64_t)(uintptr_t)h;
  uint32_t low = (uint32_t)v;
  // Rejects a zero low half, a low half that is not a multiple of 4, generation 0 and a set top
  // bit; -1 and -2 have their top bit set. For example, 0x100000004 decodes to slot 0, generation
  // 1.
  if (low == 0 || (low & 3) != 0 || (v >> 32) == 0 || (int64_t)v < 0)
    return false;
  slot = (low >> 2) - 1;
  generation = (uint32_t)(v >> 32);
  return true;
}

// Ends the thread's object when the thread ends, however it ends (return, ExitThread).
struct ThreadBinding
{
  std::shared_ptr<ThreadObject> obj;
  ~ThreadBinding()
  {
    if (!obj)
      return;
    HANDLE autoClose = nullptr;
    {
      std::lock_guard<std::mutex> lk(tables().kernel);
      obj->ended = true;
      obj->exitCode = obj->pendingExitCode;
      obj->calls.clear();
      autoClose = obj->autoCloseHandle;
      obj->autoCloseHandle = nullptr;
      signal_locked(*obj);
    }
    {
      std::lock_guard<std::mutex> lk(tables().handles);
      auto it = tables().threads.find(obj->tid);
      // The tid may already belong to a newer registered thread, so only an entry still pointing
      // to this object is erased.
      if (it != tables().threads.end() && it->second.lock() == obj)
        tables().threads.erase(it);
    }
    // The handle is closed after both locks are released, because closing may destroy objects.
    if (autoClose)
      close_handle(autoClose);
    obj.reset();
  }
};

thread_local ThreadBinding t_binding;
thread_local DWORD t_last_error = 0;
thread_local DWORD t_tid = 0;

void register_thread(const std::shared_ptr<ThreadObject> &t)
{
  std::lock_guard<std::mutex> lk(tables().handles);
  tables().threads[t->tid] = t;
}

} // namespace

std::mutex &kernel_lock() { return tables().kernel; }

DWORD current_tid()
{
  // The gettid result is cached per thread.
  if (t_tid == 0)
    t_tid = (DWORD)syscall(SYS_gettid);
  return t_tid;
}

HANDLE add_handle(std::shared_ptr<KernelObject> obj)
{
  Tables &t = tables();
  std::lock_guard<std::mutex> lk(t.handles);
  uint32_t slot;
  if (!t.freeSlots.empty())
  {
    slot = t.freeSlots.back();
    t.freeSlots.pop_back();
  }
  else
  {
    // The cap keeps (slot + 1) * 4 within 32 bits: the highest slot, 0x3FFFFFFE, encodes as
    // 0xFFFFFFFC.
    if (t.slots.size() >= 0x3FFFFFFF)
      return nullptr;
    slot = (uint32_t)t.slots.size();
    t.slots.emplace_back();
  }
  HandleSlot &s = t.slots[slot];
  s.obj = std::move(obj);
  // The generation wraps back to 1 before it reaches 0 or sets the top bit, both of which
  // decode_handle rejects. For example, a slot reused after a close goes from generation 1 to 2,
  // so the old handle stops resolving.
  if (++s.generation == 0 || s.generation >= 0x80000000u)
    s.generation = 1;
  return make_handle(slot, s.generation);
}

std::shared_ptr<KernelObject> get_object(HANDLE h)
{
  uint32_t slot, generation;
  if (!decode_handle(h, slot, generation))
    return nullptr;
  Tables &t = tables();
  std::lock_guard<std::mutex> lk(t.handles);
  if (slot >= t.slots.size() || t.slots[slot].generation != generation)
    return nullptr;
  return t.slots[slot].obj;
}

bool close_handle(HANDLE h)
{
  uint32_t slot, generation;
  if (!decode_handle(h, slot, generation))
    return false;
  std::shared_ptr<KernelObject> released;
  {
    Tables &t = tables();
    std::lock_guard<std::mutex> lk(t.handles);
    // A second close of the same handle fails, because the slot's object is already empty while
    // its generation is unchanged until reuse.
    if (slot >= t.slots.size() || t.slots[slot].generation != generation || !t.slots[slot].obj)
      return false;
    released = std::move(t.slots[slot].obj);
    t.slots[slot].obj.reset();
    t.freeSlots.push_back(slot);
  }
  // The object may be destroyed here, outside the table lock.
  return true;
}

std::shared_ptr<ThreadObject> current_thread()
{
  // A thread that never called adopt_current_thread, such as the first thread, gets a fresh object
  // here.
  if (!t_binding.obj)
  {
    auto t = std::make_shared<ThreadObject>();
    t->tid = current_tid();
    t_binding.obj = t;
    register_thread(t);
  }
  return t_binding.obj;
}

void adopt_current_thread(const std::shared_ptr<ThreadObject> &t)
{
  {
    std::lock_guard<std::mutex> lk(kernel_lock());
    t->tid = current_tid();
  }
  t_binding.obj = t;
  register_thread(t);
}

std::shared_ptr<ThreadObject> find_thread(DWORD tid)
{
  // The calling thread is served through current_thread, which also creates its object if it has
  // none.
  if (tid == current_tid())
    return current_thread();
  std::lock_guard<std::mutex> lk(tables().handles);
  auto it = tables().threads.find(tid);
  return it == tables().threads.end() ? nullptr : it->second.lock();
}

std::shared_ptr<ThreadObject> thread_from_handle(HANDLE h)
{
  if (h == GetCurrentThread())
    return current_thread();
  return get_object_of<ThreadObject>(h, KernelObject::KIND_THREAD);
}

bool post_call(ThreadObject &t, const AsyncCall &call)
{
  std::lock_guard<std::mutex> lk(kernel_lock());
  if (t.ended)
    return false;
  t.calls.push_back(call);
  t.wake.notify_one();
  return true;
}

void signal_locked(Waitable &w)
{
  w.signalled = true;
  // Every waiter is woken on its own condition variable; nothing here resets signalled.
  for (ThreadObject *waiter : w.waiters)
    waiter->wake.notify_one();
}

const char *strip_object_namespace(const char *name)
{
  // Strips at most one prefix, case-sensitively, so "Global\\Local\\x" gives "Local\\x".
  for (const char *prefix : {"Global\\", "Local\\"})
    if (strncmp(name, prefix, strlen(prefix)) == 0)
      return name + strlen(prefix);
  return name;
}

DWORD error_from_errno(int err)
{
  switch (err)
  {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC: return ERROR_DISK_FULL;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EIO: return ERROR_READ_FAULT;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    // Any errno not listed becomes ERROR_GEN_FAILURE.
    default: return ERROR_GEN_FAILURE;
  }
}

} // namespace win32

DWORD GetLastError() { return win32::t_last_error; }
void SetLastError(DWORD code) { win32::t_last_error = code; }

BOOL CloseHandle(HANDLE handle)
{
  // Closing the pseudo-handles of the current thread or process does nothing and succeeds.
  if (handle == GetCurrentThread() || handle == GetCurrentProcess())
    return TRUE;
  if (!win32::close_handle(handle))
  {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
