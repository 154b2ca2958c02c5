#include <debug/ost_callStack.h>
#include <dbghelp/ost_dbghelp.h>
#include <util/ost_textBuf.h>
#include <win32/ost_win32_thread.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

enum
{
  CALLSTACK_TEXT_SIZE = 8192,
  SYM_NAME_SIZE = 256,
  SYM_UNDNAME_SIZE = 128,
  // Line lookups walk the line tables recursively: a thread with less stack left than this
  // (a job worker has 128 KB) has the text built on a fiber with a stack of its own.
  SYMBOL_LOOKUP_STACK = 1 << 20,
  SYMBOL_FIBER_STACK = 8 << 20,
  UNDNAME_FLAGS = UNDNAME_NO_MS_KEYWORDS | UNDNAME_NO_ALLOCATION_MODEL | UNDNAME_NO_ACCESS_SPECIFIERS | UNDNAME_NO_MEMBER_TYPE,
};

static char callstack_text[CALLSTACK_TEXT_SIZE];

__attribute__((noinline)) void capture_call_stack(uintptr_t *buf, int capacity, int skip)
{
  if (!buf || capacity <= 0)
    return;
  for (int i = 0; i < capacity; i++)
    buf[i] = CALLSTACK_END;
  RtlCaptureStackBackTrace(DWORD(skip > 0 ? skip : 0), DWORD(capacity), (void **)buf, nullptr);
  __asm__ __volatile__("" ::: "memory"); // keeps this frame out of a tail call
}

namespace
{
// Appends formatted text, cut at the end of the buffer; keeps the compiler's format checks.
struct TextWriter
{
  TextBuf out;

  __attribute__((format(printf, 2, 3))) void add(const char *fmt, ...)
  {
    va_list args;
    va_start(args, fmt);
    text_buf_vprintf(out, fmt, args);
    va_end(args);
  }
};
} // namespace

static const char *strip_leading_dots(const char *file)
{
  while (*file == '.' || *file == '\\' || *file == '/')
    file++;
  return file;
}

static const char *format_frames(const uintptr_t *buf, int capacity, bool symbols)
{
  int frames = 0;
  while (buf && frames < capacity && buf[frames] != CALLSTACK_END)
    frames++;

  TextWriter out{TextBuf(callstack_text, CALLSTACK_TEXT_SIZE)};
  callstack_text[0] = 0;
  out.add("Call stack (%d frames):\n", frames);

  HANDLE process = GetCurrentProcess();
  for (int i = 0; i < frames; i++)
  {
    uintptr_t addr = buf[i];
    // Return addresses point past the call; look up the call itself so a call that ends
    // a function is not taken for the start of the next one.
    DWORD64 query = addr ? addr - 1 : addr;
    DWORD64 back = addr - query;

    out.add("  %p", (void *)addr);
    if (!symbols)
    {
      out.add(" --unknown--\n");
      continue;
    }

    IMAGEHLP_MODULE64 module;
    memset(&module, 0, sizeof(module));
    module.SizeOfStruct = sizeof(module);
    if (SymGetModuleInfo64(process, query, &module))
      out.add(" %s!", module.ModuleName);

    alignas(IMAGEHLP_SYMBOL64) char sym_storage[sizeof(IMAGEHLP_SYMBOL64) + SYM_NAME_SIZE];
    IMAGEHLP_SYMBOL64 *sym = (IMAGEHLP_SYMBOL64 *)sym_storage;
    memset(sym_storage, 0, sizeof(sym_storage));
    sym->SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
    sym->MaxNameLength = SYM_NAME_SIZE;
    DWORD64 sym_disp = 0;
    bool has_sym = SymGetSymFromAddr64(process, query, &sym_disp, sym);

    IMAGEHLP_LINE64 line;
    memset(&line, 0, sizeof(line));
    line.SizeOfStruct = sizeof(line);
    DWORD line_disp = 0;
    bool has_line = SymGetLineFromAddr64(process, query, &line_disp, &line) && line.FileName;

    if (has_sym)
    {
      char name[SYM_NAME_SIZE];
      if (!UnDecorateSymbolName(sym->Name, name, sizeof(name), UNDNAME_FLAGS) &&
          !SymUnDName64(sym, name, SYM_UNDNAME_SIZE))
      {
        size_t len = strnlen(sym->Name, sizeof(name) - 1);
        memcpy(name, sym->Name, len);
        name[len] = 0;
      }
      if (has_line)
        out.add(" %s  +%u/%u\n      %s(%d)    +%d", name, unsigned(sym_disp + back), unsigned(sym->Size),
          strip_leading_dots(line.FileName), int(line.LineNumber), int(line_disp + back));
      else
        out.add(" %s  +%u/%u", name, unsigned(sym_disp + back), unsigned(sym->Size));
    }
    else if (has_line)
      out.add("    File=%s\n in Line=%d,Col=%d", line.FileName, int(line.LineNumber), int(line_disp + back));
    else
      out.add(" --unknown--");
    out.add("\n");
  }
  return callstack_text;
}

namespace
{
struct FiberFormat
{
  const uintptr_t *buf;
  int capacity;
  LPVOID caller;
};
} // namespace

static void WINAPI format_on_fiber(LPVOID param)
{
  FiberFormat *f = (FiberFormat *)param;
  format_frames(f->buf, f->capacity, true);
  SwitchToFiber(f->caller);
}

static size_t stack_left()
{
  ULONG_PTR low = 0, high = 0;
  GetCurrentThreadStackLimits(&low, &high);
  uintptr_t here = uintptr_t(__builtin_frame_address(0));
  return here > low && here <= high ? size_t(here - low) : 0;
}

const char *format_call_stack(const uintptr_t *buf, int capacity)
{
  if (stack_left() >= SYMBOL_LOOKUP_STACK)
    return format_frames(buf, capacity, true);
  // Without a fiber (no memory for its stack) the frames are listed by address alone.
  LPVOID self = ConvertThreadToFiber(nullptr);
  LPVOID fiber = nullptr;
  FiberFormat job{buf, capacity, self};
  if (self)
    fiber = CreateFiber(SYMBOL_FIBER_STACK, format_on_fiber, &job);
  if (!fiber)
  {
    if (self)
      ConvertFiberToThread();
    return format_frames(buf, capacity, false);
  }
  SwitchToFiber(fiber);
  DeleteFiber(fiber);
  ConvertFiberToThread();
  return callstack_text;
}
