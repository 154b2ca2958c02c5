#pragma once
#include <win32/ost_win32_types.h>

// Files with overlapped reads.
//
// ReadFileEx runs the read (pread) on a small pool of worker threads; its completion
// routine runs on the thread that issued the read, only inside that thread's alertable
// waits and sleeps (see ost_win32_thread.h). The routine gets:
//   error 0 and the bytes read (fewer than asked at the end of the file);
//   ERROR_HANDLE_EOF and 0 bytes for a read that starts at or past the end;
//   another non-zero error code and 0 bytes when the read failed.
// Closing a handle while reads are in flight is safe: the file stays open until they end.
//
// FILE_FLAG_NO_BUFFERING opens the file with O_DIRECT. Where the file system refuses
// O_DIRECT (at open, or on a read such as an unaligned one), the file is read through
// the page cache from then on; unaligned unbuffered reads are served, not refused.
// Backslashes in names are taken as folder separators. Share modes are accepted and
// not enforced (POSIX has no mandatory file sharing).

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u

#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u

#define INVALID_FILE_SIZE 0xFFFFFFFFu

#define STATUS_PENDING 0x00000103u

typedef struct _OVERLAPPED {
  ULONG_PTR Internal;     // STATUS_PENDING while the read is in flight, then 0 or the error
  ULONG_PTR InternalHigh; // bytes transferred
  union {
    struct {
      DWORD Offset;
      DWORD OffsetHigh;
    };
    PVOID Pointer;
  };
  HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef void(CALLBACK *LPOVERLAPPED_COMPLETION_ROUTINE)(DWORD error_code, DWORD bytes_transferred,
  LPOVERLAPPED overlapped);

// Internal and InternalHigh are updated on the issuing thread, just before its
// completion routine runs.
inline bool HasOverlappedIoCompleted(const OVERLAPPED *ov) { return ov->Internal != STATUS_PENDING; }

// Answers INVALID_HANDLE_VALUE on failure (GetLastError: ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_FILE_EXISTS, ...). A folder cannot
// be opened (ERROR_ACCESS_DENIED).
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
  DWORD flags_and_attributes, HANDLE template_file);
inline HANDLE CreateFile(LPCSTR name, DWORD access, DWORD share_mode, LPSECURITY_ATTRIBUTES sa, DWORD disposition,
  DWORD flags_and_attributes, HANDLE template_file)
{
  return CreateFileA(name, access, share_mode, sa, disposition, flags_and_attributes, template_file);
}

// Low 32 bits of the size, the high ones in *size_high when given; INVALID_FILE_SIZE on failure.
DWORD GetFileSize(HANDLE file, LPDWORD size_high);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);

// Starts an overlapped read at the offset Offset | OffsetHigh << 32. Answers FALSE
// (with GetLastError) when the read cannot be started; the routine then never runs.
BOOL ReadFileEx(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPOVERLAPPED ov,
  LPOVERLAPPED_COMPLETION_ROUTINE routine);

// Reads at the offset of ov (required here), completing before it returns, as the system
// may for an overlapped handle: TRUE with the bytes read in *bytes_read (fewer at the end
// of the file), FALSE with GetLastError on failure. No completion routine is involved.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytes_to_read, LPDWORD bytes_read, LPOVERLAPPED ov);

// Volume figures for the folder (or file) named; null or "" is the current folder.
// bytes_per_sector is the file system's block size, kept within 512..4096 (4096 when
// the system gives nothing usable), which is also the alignment unbuffered reads need.
BOOL GetDiskFreeSpaceA(LPCSTR root_path, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
  LPDWORD free_clusters, LPDWORD total_clusters);
