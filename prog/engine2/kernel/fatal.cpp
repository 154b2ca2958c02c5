#include <debug/ost_fatal.h>
#include <debug/ost_callStack.h>
#include <debug/ost_format.h>
#include <util/ost_textBuf.h>
#include <osApiWrappers/ost_critSec.h>
#include <win32/ost_win32_process.h>
#include <stdio.h>
#include <string.h>

enum
{
  FATAL_STACK_DEPTH = 64,
  FATAL_STACK_SKIP = 2,
  REPORT_BUF_SIZE = 4096,
  MESSAGE_BOX_BUF_SIZE = 8192,
};

struct FatalCallStack
{
  uintptr_t frames[FATAL_STACK_DEPTH];
  constexpr FatalCallStack() : frames()
  {
    for (uintptr_t &f : frames)
      f = CALLSTACK_END;
  }
};

// Each thread records its own place and frames: a second thread failing while a report
// is being written must not change the report.
static thread_local const char *fatal_file = "<unknown>";
static thread_local int fatal_line = 0;
static thread_local FatalCallStack fatal_stack;
static char report_buf[REPORT_BUF_SIZE];

static CriticalSection main_critical_section;
static bool main_critical_section_created = false;

int (*fatal_context_hook)(char *buf, int buf_size) = nullptr;
void (*fatal_shutdown_hook)() = nullptr;
#if OSTREL_LAUNCHER
void (*fatal_message_hook)(const char *caption, const char *report, const char *call_stack) = nullptr;
#else
void (*fatal_message_hook)(const char *caption, const char *report, const char *call_stack) = default_fatal_message_hook;
#endif
bool fatal_quiet = false;

void create_main_critical_section()
{
  if (main_critical_section_created)
    return;
  create_critical_section(&main_critical_section);
  main_critical_section_created = true;
}

// The first thread to report or quit keeps the section for good; any other ends itself.
static void enter_main_critical_section()
{
  if (main_critical_section_created && !TryEnterCriticalSection(&main_critical_section))
    ExitThread(13);
}

__attribute__((noinline)) void set_fatal_location(const char *file, int line)
{
  if (file && line >= 0)
  {
    while (*file == '.' || *file == '\\' || *file == '/')
      file++;
    fatal_file = file;
    fatal_line = line;
  }
  capture_call_stack(fatal_stack.frames, FATAL_STACK_DEPTH, FATAL_STACK_SKIP);
  __asm__ __volatile__("" ::: "memory"); // keeps this frame out of a tail call
}

void show_fatal_text(const char *caption, const char *text)
{
  if (fatal_quiet)
    win32_headless_message_box(nullptr, text, caption, MB_ICONERROR);
  else
    MessageBoxA(nullptr, text, caption, MB_ICONERROR);
}

void default_fatal_message_hook(const char *caption, const char *report, const char *call_stack)
{
  static char text[MESSAGE_BOX_BUF_SIZE];
  snprintf(text, sizeof(text), "%s\n%s", report, call_stack);
  show_fatal_text(caption, text);
}

// Steps shared by both builds: location line, message, context block and call-stack text.
static const char *build_report(const char *fmt, va_list args)
{
  TextBuf out(report_buf, REPORT_BUF_SIZE);
  text_buf_printf(out, "%s,%d:\n    ", fatal_file, fatal_line);
  text_buf_vprintf(out, fmt, args);
  if (fatal_context_hook && out.left > 0)
  {
    int n = fatal_context_hook(out.next, out.left);
    if (n >= out.left)
    {
      report_buf[REPORT_BUF_SIZE - 1] = 0;
      out.left = 0;
    }
    else if (n > 0)
      out.next += n, out.left -= n;
  }
  text_buf_end(out);
  return format_call_stack(fatal_stack.frames, FATAL_STACK_DEPTH);
}

#if OSTREL_LAUNCHER

// The launcher goes on after a report: the section is held only while the shared buffers are in use.
void fatal_handler(bool shutdown, const char *fmt, va_list args)
{
  if (main_critical_section_created)
    EnterCriticalSection(&main_critical_section);
  const char *call_stack = build_report(fmt, args);
  if (fatal_message_hook)
    fatal_message_hook("FATAL ERROR", report_buf, call_stack);
  OstrelException e(report_buf, call_stack, shutdown ? 1 : -1);
  if (main_critical_section_created)
    LeaveCriticalSection(&main_critical_section);
  throw e;
}

#else

// The report being shown: a fatal raised by the shutdown hook of an earlier one (on the thread that
// holds the section) keeps the first report as the headline; its own text follows it on one line.
static const char *first_call_stack = nullptr;
static bool second_seen = false;

// A message step that throws (the fuzz drivers end an input that way) leaves the process running:
// the next fatal is a first one again.
struct FirstReportScope
{
  ~FirstReportScope()
  {
    first_call_stack = nullptr;
    second_seen = false;
  }
};

void fatal_handler(bool shutdown, const char *fmt, va_list args)
{
  enter_main_critical_section();
  if (first_call_stack)
  {
    if (second_seen) // the message step itself failed
      quit_application(-1, false);
    second_seen = true;
    char second[512];
    int n = snprintf(second, sizeof(second), "%s,%d: ", fatal_file, fatal_line);
    if (n >= 0 && n < int(sizeof(second)))
      vsnprintf(second + n, sizeof(second) - n, preprocess_ostrel_format_str(nullptr, 0, fmt), args);
    if (fatal_message_hook)
      fatal_message_hook("FATAL ERROR", report_buf, first_call_stack);
    fprintf(stderr, "another fatal error during the shutdown that followed: %s\n", second);
    quit_application(-1, false);
  }
  first_call_stack = build_report(fmt, args);
  FirstReportScope scope;
  if (shutdown && fatal_shutdown_hook)
    fatal_shutdown_hook();
  if (fatal_message_hook)
    fatal_message_hook("FATAL ERROR", report_buf, first_call_stack);
  quit_application(shutdown ? 1 : -1, false);
}

#endif

void fatal(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  fatal_handler(true, fmt, args);
}

void fatal_no_shutdown(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  fatal_handler(false, fmt, args);
}

void quit_application(int exit_code, bool restart)
{
  enter_main_critical_section();
  if (exit_code != -1 && fatal_shutdown_hook)
    fatal_shutdown_hook();
  if (restart)
  {
    STARTUPINFOA si;
    PROCESS_INFORMATION pi;
    memset(&si, 0, sizeof(si));
    memset(&pi, 0, sizeof(pi));
    if (CreateProcessA(nullptr, GetCommandLineA(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    {
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
    }
  }
  fflush(stdout);
  fflush(stdin);
  fflush(stderr);
  // -1 only skips the shutdown hook: a fatal without shutdown still ends with 1, as every fatal does
  ExitProcess(exit_code == -1 ? 1u : UINT(exit_code));
}
