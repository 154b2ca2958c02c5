#pragma once
#include <win32/ost_win32.h>

#include <functional>
#include <memory>

// Runs a callable on a new thread started through _beginthreadex; the answer is a
// handle to wait on and close.
inline unsigned __stdcall run_function_thread(void *arg)
{
  // Owned here so that ExitThread, which unwinds the stack, frees it too.
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()> *>(arg));
  (*fn)();
  return 0;
}

inline HANDLE start_thread(std::function<void()> fn, unsigned stack_size = 0)
{
  auto *heap = new std::function<void()>(std::move(fn));
  return (HANDLE)_beginthreadex(nullptr, stack_size, run_function_thread, heap, 0, nullptr);
}

inline void run_on_thread(std::function<void()> fn)
{
  HANDLE h = start_thread(std::move(fn));
  WaitForSingleObject(h, INFINITE);
  CloseHandle(h);
}

// Polls cond for up to two seconds.
inline bool eventually(const std::function<bool()> &cond)
{
  for (int i = 0; i < 2000; i++)
  {
    if (cond())
      return true;
    Sleep(1);
  }
  return cond();
}
