#pragma once
#include <win32/ost_win32_thread.h>
#include <win32/ost_win32_types.h>

// Named mutexes between the processes of a user: a lock file in $XDG_RUNTIME_DIR/ostrel-mutexes
// (else /tmp/ostrel-mutexes-<uid>; a folder of the user only) that every open handle holds with
// a shared flock. The mutex exists while some process holds a handle; "Global\" and "Local\"
// name the same mutex as the bare name. Ownership and waits are not offered: the launcher only
// asks whether another program holds one.
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u

// Creates or opens the mutex; GetLastError is ERROR_ALREADY_EXISTS when it existed. Null for
// an unusable name or folder.
HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES sa, BOOL initial_owner, LPCSTR name);
// Opens an existing mutex; null (ERROR_FILE_NOT_FOUND) when no process holds it.
HANDLE OpenMutexA(DWORD access, BOOL inherit, LPCSTR name);
