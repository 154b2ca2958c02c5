#pragma once
#include <win32/ost_win32_memory.h>
#include <win32/ost_win32_types.h>

// Named shared memory between the processes of a user, over shm_open ("/ostrel-<uid>-<name>",
// mode 0600; "Global\" and "Local\" name the same memory). Only pagefile-backed mappings
// (INVALID_HANDLE_VALUE as the file) exist. A memory is new and zeroed when no process holds
// it; every handle holds it with a shared flock, and the last handle closed removes the name.
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

// GetLastError is ERROR_ALREADY_EXISTS when the memory existed; an existing smaller one grows.
HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES sa, DWORD protect, DWORD size_high, DWORD size_low,
  LPCSTR name);
// bytes 0 maps the whole memory; offsets are not offered (must be 0).
LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offset_high, DWORD offset_low, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);
