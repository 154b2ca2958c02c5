#pragma once
#include <stdint.h>

// The debug-help calls the kernel uses for call stacks: capture, module, symbol and line
// lookups and name undecoration. Backed by backtrace(), dladdr and libdw.

#include <win32/ost_win32_types.h>

typedef uint64_t DWORD64;

#define SYMOPT_DEFERRED_LOADS 0x00000004

#define UNDNAME_COMPLETE 0x0000
#define UNDNAME_NO_MS_KEYWORDS 0x0002
#define UNDNAME_NO_ALLOCATION_MODEL 0x0008
#define UNDNAME_NO_ACCESS_SPECIFIERS 0x0080
#define UNDNAME_NO_MEMBER_TYPE 0x0200

typedef struct _IMAGEHLP_SYMBOL64
{
  DWORD SizeOfStruct;
  DWORD64 Address;
  DWORD Size;
  DWORD Flags;
  DWORD MaxNameLength; // room in Name, terminator included
  char Name[1];
} IMAGEHLP_SYMBOL64;

typedef struct _IMAGEHLP_MODULE64
{
  DWORD SizeOfStruct;
  DWORD64 BaseOfImage;
  DWORD ImageSize;
  char ModuleName[32];
  char ImageName[256];
  char LoadedImageName[256];
} IMAGEHLP_MODULE64;

typedef struct _IMAGEHLP_LINE64
{
  DWORD SizeOfStruct;
  void *Key;
  DWORD LineNumber;
  const char *FileName; // owned by the symbol handler, valid until SymCleanup
  DWORD64 Address;
} IMAGEHLP_LINE64;

// Stores up to frames_to_capture return addresses of the calling thread; entry 0 is the
// return address into the caller of this function, after frames_to_skip are dropped.
WORD RtlCaptureStackBackTrace(DWORD frames_to_skip, DWORD frames_to_capture, void **back_trace, DWORD *back_trace_hash);

BOOL SymInitialize(HANDLE process, const char *user_search_path, BOOL invade_process);
BOOL SymCleanup(HANDLE process);
DWORD SymSetOptions(DWORD options);
DWORD SymGetOptions();
DWORD64 SymLoadModule64(HANDLE process, HANDLE file, const char *image_name, const char *module_name, DWORD64 base_of_dll,
  DWORD size_of_dll);

BOOL SymGetModuleInfo64(HANDLE process, DWORD64 addr, IMAGEHLP_MODULE64 *module_info);
BOOL SymGetSymFromAddr64(HANDLE process, DWORD64 addr, DWORD64 *displacement, IMAGEHLP_SYMBOL64 *symbol);
BOOL SymGetLineFromAddr64(HANDLE process, DWORD64 addr, DWORD *displacement, IMAGEHLP_LINE64 *line);

// Answers the length written, 0 when the name cannot be undecorated.
DWORD UnDecorateSymbolName(const char *name, char *output, DWORD max_length, DWORD flags);
BOOL SymUnDName64(IMAGEHLP_SYMBOL64 *symbol, char *output, DWORD length);
