#pragma once
#include <stdarg.h>

// The launcher's two diagnostic paths. launcher_log writes one line to the debugger output.
// The leveled writer (debug_internal::vlog) sends a line only to destinations that were given
// a path; the launcher gives none, so its lines are formatted and dropped.

enum
{
  LOGLEVEL_FATAL = 0,
  LOGLEVEL_ERR = 1,
  LOGLEVEL_WARN = 2,
  LOGLEVEL_DEBUG = 3,
  LOGLEVEL_REMARK = 4,
};

// Formats one line (a line feed is added unless the text ends with one) to OutputDebugStringA.
void launcher_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// vlog at debug level with a line feed, then clears the floating-point flags and sets the
// exception masks (all masked, or only inexact and underflow with the traps switch on).
void log_debug(const char *fmt, ...);
namespace debug_internal
{
// A level outside LOGLEVEL_FATAL..LOGLEVEL_REMARK is a failed assertion (fatal).
void vlog(int lev, bool newline, const char *fmt, va_list args);
void log(int lev, bool newline, const char *fmt, ...);
} // namespace debug_internal
// The source place printed in the next line only (leading '.', '/', '\' stripped).
void set_log_location(const char *file, int line);
void flush_log_files();

// Destinations and switches. The launcher sets none; tests do through these.
enum LauncherLogFile
{
  LOGFILE_MAIN,
  LOGFILE_ERROR,
  LOGFILE_WARNING,
  LOGFILE_FATAL,
  LOGFILE_NAME, // receives the main file's path without its last five characters, once
};
enum
{
  LOGBIT_ERROR = 2,
  LOGBIT_WARNING = 4,
  LOGBIT_MAIN = 8,
};
void launcher_log_set_path(LauncherLogFile which, const char *path);
void launcher_log_set_enable_bits(int bits);
int launcher_log_enable_bits();
void launcher_log_set_switches(bool time_prefix, bool flush_each_line, bool fp_traps);
// Closes the files and clears every path, bit, switch and the pending place.
void launcher_log_reset();

// The engine services' reports into the leveled writer: the settings reader's messages at the
// error level, and fatal reports as "FATAL ERROR:\n%s\n%s" (report, call stack) at the fatal
// level. Fatal errors of the launcher: launcher_exit writes
// "Exit with code %d\n" at debug level and ends the process. A failed assertion of launcher
// code is a fatal error that ends the launcher at once with exit code 1.
void install_launcher_log_hooks();
[[noreturn]] void launcher_exit(int code);
[[noreturn]] void launcher_assert_failed(const char *file, int line, const char *func, const char *cond);

#define LAUNCHER_ASSERT(cond) ((cond) ? (void)0 : launcher_assert_failed(__FILE__, __LINE__, __func__, #cond))
