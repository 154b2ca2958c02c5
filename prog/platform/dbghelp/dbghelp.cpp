/*
 * Provides Windows-style debug-help calls on Linux. Stack capture uses backtrace(), and module,
 * symbol and source-line lookups go through one shared libdwfl session over the running process.
 * SymInitialize opens that session and SymCleanup ends it, and the address lookups answer FALSE or
 * 0 while it is closed. Modules are listed from the live process, and the list is read again when
 * a lookup misses, so libraries loaded later are found.
 */
#include <dbghelp/ost_dbghelp.h>
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <link.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Like the original, the symbol handler is not thread-safe: callers serialise lookups.
static Dwfl *dwfl = nullptr;
static DWORD sym_options = 0;
static char *debuginfo_path = nullptr;
// Finds ELF files from the process's own memory map and finds debug info through libdw's standard
// search.
static const Dwfl_Callbacks dwfl_callbacks = {
  dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, &debuginfo_path};

// Copies at most cap - 1 bytes and terminates the result whenever cap is nonzero, so with cap 4
// "abcdef" becomes "abc".
static void copy_cut(char *dst, size_t cap, const char *src)
{
  if (!cap)
    return;
  size_t n = strlen(src);
  if (n >= cap)
    n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

// Rebuilds the module list from this process's maps and answers true only when that report
// succeeded.
static bool report_modules()
{
  dwfl_report_begin(dwfl);
  int r = dwfl_linux_proc_report(dwfl, getpid());
  dwfl_report_end(dwfl, nullptr, nullptr);
  return r == 0;
}

// Modules loaded after SymInitialize are picked up by reporting the process again once.
static Dwfl_Module *find_module(DWORD64 addr)
{
  if (!dwfl)
    return nullptr;
  Dwfl_Module *mod = dwfl_addrmodule(dwfl, addr);
  if (!mod && report_modules())
    mod = dwfl_addrmodule(dwfl, addr);
  return mod;
}

__attribute__((noinline)) WORD RtlCaptureStackBackTrace(DWORD frames_to_skip, DWORD frames_to_capture, void **back_trace,
  DWORD *back_trace_hash)
{
  enum
  {
    MAX_FRAMES = 512
  };
  void *frames[MAX_FRAMES];
  void *caller = __builtin_return_address(0);
  // Four spare frames cover this function and any wrappers in front of it, so a skip of 2 with a
  // capture of 10 asks backtrace for 16 frames.
  DWORD want = frames_to_skip + frames_to_capture + 4;
  int n = backtrace(frames, want < MAX_FRAMES ? int(want) : MAX_FRAMES);

  // Interposed wrappers (sanitizers) may add frames in front: start at our caller's return address.
  int first = 1;
  // When the caller is not found, first stays 1, which is the frame after this function's own.
  for (int i = 0; i < n; i++)
    if (frames[i] == caller)
    {
      first = i;
      break;
    }

  DWORD stored = 0, hash = 0;
  // Skipping counts from the marker, so with frames_to_skip 0 entry 0 is the caller's return
  // address. The hash is the wrapped 32-bit sum of the stored addresses.
  for (int i = first + int(frames_to_skip); i < n && stored < frames_to_capture; i++)
  {
    back_trace[stored++] = frames[i];
    hash += DWORD(uintptr_t(frames[i]));
  }
  if (back_trace_hash)
    *back_trace_hash = hash;
  __asm__ __volatile__("" ::: "memory");
  return WORD(stored);
}

// The arguments are ignored, and a second call while a session is open just answers TRUE. If the
// first report fails, the session is closed again so that a later call can retry.
BOOL SymInitialize(HANDLE process, const char *user_search_path, BOOL invade_process)
{
  if (dwfl)
    return TRUE;
  dwfl = dwfl_begin(&dwfl_callbacks);
  if (!dwfl)
    return FALSE;
  if (!report_modules())
  {
    dwfl_end(dwfl);
    dwfl = nullptr;
    return FALSE;
  }
  return TRUE;
}

BOOL SymCleanup(HANDLE process)
{
  if (!dwfl)
    return FALSE;
  dwfl_end(dwfl);
  dwfl = nullptr;
  return TRUE;
}

DWORD SymSetOptions(DWORD options)
{
  sym_options = options;
  return sym_options;
}

DWORD SymGetOptions() { return sym_options; }

// Reads the process again, then answers the start address of the module that contains base_of_dll,
// or 0. The file, name and size arguments are ignored.
DWORD64 SymLoadModule64(HANDLE process, HANDLE file, const char *image_name, const char *module_name, DWORD64 base_of_dll,
  DWORD size_of_dll)
{
  if (!dwfl || !report_modules())
    return 0;
  Dwfl_Module *mod = dwfl_addrmodule(dwfl, base_of_dll);
  if (!mod)
    return 0;
  Dwarf_Addr start = 0;
  dwfl_module_info(mod, nullptr, &start, nullptr, nullptr, nullptr, nullptr, nullptr);
  return start;
}

BOOL SymGetModuleInfo64(HANDLE process, DWORD64 addr, IMAGEHLP_MODULE64 *module_info)
{
  Dwfl_Module *mod = find_module(addr);
  if (!mod || !module_info)
    return FALSE;
  Dwarf_Addr start = 0, end = 0;
  const char *path = dwfl_module_info(mod, nullptr, &start, &end, nullptr, nullptr, nullptr, nullptr);
  if (!path)
    return FALSE;
  // ModuleName is the part after the last slash, so "/opt/game/bin/app" gives "app", cut to 31
  // characters by its 32-byte field.
  const char *slash = strrchr(path, '/');
  module_info->BaseOfImage = start;
  module_info->ImageSize = DWORD(end - start);
  copy_cut(module_info->ModuleName, sizeof(module_info->ModuleName), slash ? slash + 1 : path);
  copy_cut(module_info->ImageName, sizeof(module_info->ImageName), path);
  copy_cut(module_info->LoadedImageName, sizeof(module_info->LoadedImageName), path);
  return TRUE;
}

BOOL SymGetSymFromAddr64(HANDLE process, DWORD64 addr, DWORD64 *displacement, IMAGEHLP_SYMBOL64 *symbol)
{
  if (!dwfl || !symbol)
    return FALSE;
  const char *name = nullptr;
  DWORD64 start = 0, size = 0;

  // dladdr only knows dynamic symbols and answers the nearest one below; take it only when it holds addr.
  Dl_info info;
  const ElfW(Sym) *entry = nullptr;
  if (dladdr1((void *)uintptr_t(addr), &info, (void **)&entry, RTLD_DL_SYMENT) && info.dli_sname && entry &&
      entry->st_size && addr >= uintptr_t(info.dli_saddr) && addr < uintptr_t(info.dli_saddr) + entry->st_size)
  {
    name = info.dli_sname;
    start = uintptr_t(info.dli_saddr);
    size = entry->st_size;
  }
  else if (Dwfl_Module *mod = find_module(addr))
  {
    GElf_Off offset = 0;
    GElf_Sym sym;
    name = dwfl_module_addrinfo(mod, addr, &offset, &sym, nullptr, nullptr, nullptr);
    if (name)
    {
      start = addr - offset;
      size = sym.st_size;
    }
  }
  if (!name)
    return FALSE;

  symbol->Address = start;
  symbol->Size = DWORD(size);
  symbol->Flags = 0;
  copy_cut(symbol->Name, symbol->MaxNameLength, name);
  // An address of 0x1010 inside a symbol that starts at 0x1000 gives a displacement of 0x10.
  if (displacement)
    *displacement = addr - start;
  return TRUE;
}

BOOL SymGetLineFromAddr64(HANDLE process, DWORD64 addr, DWORD *displacement, IMAGEHLP_LINE64 *line)
{
  Dwfl_Module *mod = find_module(addr);
  if (!mod || !line)
    return FALSE;
  Dwfl_Line *src = dwfl_module_getsrc(mod, addr);
  if (!src)
    return FALSE;
  Dwarf_Addr line_addr = 0;
  int line_no = 0;
  const char *file = dwfl_lineinfo(src, &line_addr, &line_no, nullptr, nullptr, nullptr);
  if (!file)
    return FALSE;
  line->Key = nullptr;
  line->LineNumber = DWORD(line_no);
  line->FileName = file;
  line->Address = line_addr;
  if (displacement)
    *displacement = DWORD(addr - line_addr);
  return TRUE;
}

// flags is ignored and the name goes through the C++ ABI demangler. A name that is not mangled
// C++, such as a plain C name like main, answers 0, and a longer result is cut to max_length - 1
// characters.
DWORD UnDecorateSymbolName(const char *name, char *output, DWORD max_length, DWORD flags)
{
  if (!name || !output || !max_length)
    return 0;
  int status = 0;
  char *plain = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (!plain)
    return 0;
  copy_cut(output, max_length, plain);
  free(plain);
  return DWORD(strlen(output));
}

// Undecorates symbol->Name into output, and answers FALSE for a null symbol or whenever the name
// cannot be undecorated.
BOOL SymUnDName64(IMAGEHLP_SYMBOL64 *symbol, char *output, DWORD length)
{
  if (!symbol)
    return FALSE;
  return UnDecorateSymbolName(symbol->Name, output, length, UNDNAME_COMPLETE) != 0;
}
