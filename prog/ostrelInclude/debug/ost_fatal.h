#pragma once
#include <stdarg.h>

// Process-wide fatal routine of the debug kernel. Every fatal site records its source
// place and call stack first (OST_FATAL does both), then reports; the calls never return.

void set_fatal_location(const char *file, int line);

// No printf format attribute: formats may carry the engine's "%~" sequences.
[[noreturn]] void fatal(const char *fmt, ...);
[[noreturn]] void fatal_no_shutdown(const char *fmt, ...);
[[noreturn]] void fatal_handler(bool shutdown, const char *fmt, va_list args);
[[noreturn]] void quit_application(int exit_code, bool restart);

#define OST_FATAL(...) (set_fatal_location(__FILE__, __LINE__), fatal(__VA_ARGS__))
#define OST_FATAL_NO_SHUTDOWN(...) (set_fatal_location(__FILE__, __LINE__), fatal_no_shutdown(__VA_ARGS__))

// Hooks, set directly by their owners.
// Context: writes extra text into the free part of the report; answers the characters written.
extern int (*fatal_context_hook)(char *buf, int buf_size);
// Shutdown: runs before the process ends on a report and on a quit with a code other than -1.
extern void (*fatal_shutdown_hook)();
// Message: shows the report. The default shows "%s\n%s" of both texts with show_fatal_text.
extern void (*fatal_message_hook)(const char *caption, const char *report, const char *call_stack);
void default_fatal_message_hook(const char *caption, const char *report, const char *call_stack);
// Set from the command line's "quiet" switch: the message step shows no box.
extern bool fatal_quiet;
// The report's text in a message box (MessageBoxA); with fatal_quiet only on stderr, as the
// headless box writes it ("caption: text").
void show_fatal_text(const char *caption, const char *text);

// The main critical section: made by the program's entry; from then on the first thread that
// reports or quits keeps it, and every other thread that tries ends itself with exit code 13.
void create_main_critical_section();

// Names of the work in progress, shown in reports (at most 16; further pushes are ignored).
void push_fatal_context(const char *name);
void pop_fatal_context();

#if OSTREL_LAUNCHER
#include <exception>
#include <string>

// The launcher's build: a report throws this instead of ending the process.
class OstrelException : public std::exception
{
public:
  OstrelException(const char *report_text, const char *call_stack_text, int exit_code) :
    report(report_text), callStack(call_stack_text), code(exit_code)
  {}
  const char *what() const noexcept override { return report.c_str(); }

  std::string report;    // "%s,%d:\n    " place, message and context block
  std::string callStack; // the call-stack text
  int code;              // the exit code the game build would end with: 1, or -1 without shutdown
};
#endif
