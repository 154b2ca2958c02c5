#pragma once
#include <win32/ost_win32_types.h>

// Virtual memory: reservations of address space, committed in pages.
// Reservations are 64 KiB aligned (the allocation granularity); commit and decommit
// work on whole pages inside one reservation. Reserving maps PROT_NONE with
// MAP_NORESERVE, committing is mprotect, decommitting is madvise(MADV_DONTNEED) +
// PROT_NONE (the pages read as zero once committed again), releasing is munmap.
// MEM_TOP_DOWN is accepted and has no effect (the system already maps from the top).

#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define MEM_FREE 0x00010000u
#define MEM_PRIVATE 0x00020000u
#define MEM_MAPPED 0x00040000u
#define MEM_TOP_DOWN 0x00100000u

#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_EXECUTE 0x10u
#define PAGE_EXECUTE_READ 0x20u
#define PAGE_EXECUTE_READWRITE 0x40u

#define PROCESSOR_ARCHITECTURE_AMD64 9

typedef struct _MEMORY_BASIC_INFORMATION {
  PVOID BaseAddress;
  PVOID AllocationBase;
  DWORD AllocationProtect;
  SIZE_T RegionSize;
  DWORD State;
  DWORD Protect;
  DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;

typedef struct _SYSTEM_INFO {
  union {
    DWORD dwOemId;
    struct {
      WORD wProcessorArchitecture;
      WORD wReserved;
    };
  };
  DWORD dwPageSize;
  LPVOID lpMinimumApplicationAddress;
  LPVOID lpMaximumApplicationAddress;
  DWORD_PTR dwActiveProcessorMask;
  DWORD dwNumberOfProcessors;
  DWORD dwProcessorType;
  DWORD dwAllocationGranularity;
  WORD wProcessorLevel;
  WORD wProcessorRevision;
} SYSTEM_INFO, *LPSYSTEM_INFO;

// MEM_RESERVE, MEM_COMMIT or both. With an address, MEM_RESERVE reserves there (rounded
// down to 64 KiB) only when the range is free; MEM_COMMIT alone commits pages of an
// existing reservation; MEM_COMMIT alone without an address reserves and commits.
// Answers the base of the reserved or committed range, or null (GetLastError).
LPVOID VirtualAlloc(LPVOID address, SIZE_T size, DWORD allocation_type, DWORD protect);
// MEM_RELEASE needs the reservation's base and size 0; MEM_DECOMMIT takes a page range
// inside one reservation (size 0 with the base: the whole reservation).
BOOL VirtualFree(LPVOID address, SIZE_T size, DWORD free_type);
BOOL VirtualProtect(LPVOID address, SIZE_T size, DWORD new_protect, PDWORD old_protect);
// Describes the run of pages from the page holding address that share one state.
// Memory not reserved through VirtualAlloc is described page by page: MEM_COMMIT when
// something is mapped there, MEM_FREE otherwise. Answers the bytes written, 0 on failure.
SIZE_T VirtualQuery(LPCVOID address, PMEMORY_BASIC_INFORMATION info, SIZE_T length);

// Page size of the system, allocation granularity 64 KiB, online processors.
void GetSystemInfo(LPSYSTEM_INFO info);
