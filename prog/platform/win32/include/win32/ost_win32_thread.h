#pragma once
#include <win32/ost_win32_types.h>

// Threads, critical sections, events, waits and asynchronous procedure calls.
//
// Alertable waits: each thread has its own queue of asynchronous procedure calls
// (QueueUserAPC, and the completion routines of ReadFileEx issued by that thread).
// They run only on that thread, only inside its alertable waits and sleeps
// (WaitForSingleObjectEx or SleepEx with alertable TRUE). Such a wait first runs
// every call queued so far and then answers WAIT_IO_COMPLETION, as the system does.

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

#define SYNCHRONIZE 0x00100000u
#define THREAD_ALL_ACCESS 0x001FFFFFu
#define THREAD_SET_INFORMATION 0x0020u
#define THREAD_QUERY_INFORMATION 0x0040u
#define EVENT_ALL_ACCESS 0x001F0003u

// Recursive lock. Storage is the caller's; use only through the calls below.
// OwningThread and RecursionCount are kept for diagnostics (read them only while held).
typedef struct _CRITICAL_SECTION {
  alignas(8) unsigned char LockStorage[48];
  volatile DWORD OwningThread;
  LONG RecursionCount;
  DWORD SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION cs);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spin_count);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// Events. Names are not supported: a non-null name fails with ERROR_NOT_SUPPORTED.
HANDLE CreateEventA(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCSTR name);
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCWSTR name);
inline HANDLE CreateEvent(LPSECURITY_ATTRIBUTES sa, BOOL manual_reset, BOOL initial_state, LPCSTR name)
{
  return CreateEventA(sa, manual_reset, initial_state, name);
}
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);

// Closes any handle of this layer (event, thread, file, process).
BOOL CloseHandle(HANDLE handle);

// Events and thread handles are waitable (a thread is signalled when it has ended).
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForSingleObjectEx(HANDLE handle, DWORD milliseconds, BOOL alertable);

// Sleep(0) yields the processor; SleepEx answers 0 when the time has passed and
// WAIT_IO_COMPLETION when it was alertable and queued calls ran.
void Sleep(DWORD milliseconds);
DWORD SleepEx(DWORD milliseconds, BOOL alertable);
BOOL SwitchToThread();

typedef void(CALLBACK *PAPCFUNC)(ULONG_PTR data);
// Queues fn(data) to the thread; answers non-zero on success.
DWORD QueueUserAPC(PAPCFUNC fn, HANDLE thread, ULONG_PTR data);

// Pseudo-handles for the calling thread and process; they need no closing.
HANDLE GetCurrentThread();
HANDLE GetCurrentProcess();
// Thread ids are the kernel's thread ids (gettid).
DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
DWORD GetThreadId(HANDLE thread);
// A handle to a thread of this process that has used this layer (or was started by it).
HANDLE OpenThread(DWORD access, BOOL inherit, DWORD thread_id);

// C runtime thread start. The stack size is honoured (0 means the system default):
// the thread gets at least that much usable stack. _beginthread answers the thread's
// handle or (uintptr_t)-1; that handle is closed by itself when the thread ends, as
// on the system. _beginthreadex answers a handle the caller closes, or 0.
uintptr_t _beginthread(void(__cdecl *start)(void *), unsigned stack_size, void *arg);
uintptr_t _beginthreadex(void *security, unsigned stack_size, unsigned(__stdcall *start)(void *), void *arg,
  unsigned init_flags, unsigned *thread_id);
void _endthread();
void _endthreadex(unsigned code);

// Ends the calling thread only (pthread_exit); the rest of the process runs on, and
// the code becomes the thread's exit code (GetExitCodeThread). The stack is unwound,
// so destructors of the thread's frames run. Other threads are not stopped; when the
// main thread ends this way, the process lives until its last thread ends.
[[noreturn]] void ExitThread(DWORD code);
BOOL GetExitCodeThread(HANDLE thread, LPDWORD code);

// Affinity masks: bit n is processor n (processors 0..63). The system mask holds the
// online processors; the process mask starts as the main thread's affinity.
// SetProcessAffinityMask applies the mask to every thread of the process; programs the process
// starts (CreateProcessA, ShellExecuteA) run on the set it was started with, not on that mask.
DWORD_PTR SetThreadAffinityMask(HANDLE thread, DWORD_PTR mask);
BOOL GetProcessAffinityMask(HANDLE process, PDWORD_PTR process_mask, PDWORD_PTR system_mask);
BOOL SetProcessAffinityMask(HANDLE process, DWORD_PTR mask);

// The calling thread's stack: the lowest usable address and the address just past its top.
void GetCurrentThreadStackLimits(ULONG_PTR *low_limit, ULONG_PTR *high_limit);

// Fibers: code run on a stack of its own by the thread that switches to it. A thread first
// becomes a fiber (ConvertThreadToFiber) to be switched back to. Stacks are reserved from
// the system, not the heap, and touched only as they are used. A fiber routine that returns
// ends its thread, as on the system; DeleteFiber of the running fiber is not supported.
typedef void(WINAPI *LPFIBER_START_ROUTINE)(LPVOID parameter);
LPVOID ConvertThreadToFiber(LPVOID parameter);
BOOL ConvertFiberToThread();
LPVOID CreateFiber(SIZE_T stack_size, LPFIBER_START_ROUTINE start, LPVOID parameter);
void DeleteFiber(LPVOID fiber);
void SwitchToFiber(LPVOID fiber);
