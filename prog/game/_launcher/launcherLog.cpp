// The launcher log: launcher_log to the debugger output and the silent leveled writer.
#include "launcherLog.h"
#include <debug/ost_fatal.h>
#include <debug/ost_format.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <perfMon/ost_perfTimer.h>
#include <util/ost_string.h>
#include <win32/ost_win32_process.h>
#include <fenv.h>
#include <stdio.h>
#include <string.h>

// PATH_SIZE bounds each stored path (snprintf cuts longer ones). A debugger copy of a main-file
// line keeps at most DEBUG_COPY_CUT characters of text, so the added line feed and the terminator
// still fit in DEBUG_COPY_SIZE.
enum
{
  PATH_SIZE = 260,
  DEBUG_COPY_SIZE = 8192,
  DEBUG_COPY_CUT = 8189,
  FORMAT_BUF_SIZE = 2048,
};

// Indexed by level, so the letters follow LOGLEVEL_FATAL..LOGLEVEL_REMARK: a warning prints [W].
static const char level_letters[] = "FEWDR";

// Indexed by LauncherLogFile. An empty path turns that destination off.
static char log_paths[5][PATH_SIZE];
static int enable_bits = 0;
// Opened on first use by log_file and kept open until launcher_log_reset.
static FILE *open_files[3]; // main, error, warning
static bool time_switch = false, flush_switch = false, fp_traps_switch = false;
// False after a piece written without a line feed, so only the first piece of a line gets a time
// stamp.
static bool at_line_start = true;
// Kept as a pointer, not copied, so the caller's string must live until the next line is written.
static const char *pending_file = nullptr;
static int pending_line = 0;

void launcher_log(const char *fmt, ...)
{
  String text;
  va_list args;
  va_start(args, fmt);
  text.vprintf(1024, fmt, args);
  va_end(args);
  // An empty result also gets the line feed, so each call outputs at least one line.
  if (text.empty() || text.str()[text.length() - 1] != '\n')
    text += "\n";
  OutputDebugStringA(text.str());
}

void set_log_location(const char *file, int line)
{
  // Example: "../src/a.cpp" is stored as "src/a.cpp". A null file stays null, and no place is
  // printed.
  while (file && (*file == '.' || *file == '/' || *file == '\\'))
    file++;
  pending_file = file;
  pending_line = line;
}

void launcher_log_set_path(LauncherLogFile which, const char *path)
{
  // A null path stores an empty string, which disables the destination.
  snprintf(log_paths[which], PATH_SIZE, "%s", path ? path : "");
}
void launcher_log_set_enable_bits(int bits) { enable_bits = bits; }
int launcher_log_enable_bits() { return enable_bits; }
void launcher_log_set_switches(bool time_prefix, bool flush_each_line, bool fp_traps)
{
  time_switch = time_prefix;
  flush_switch = flush_each_line;
  fp_traps_switch = fp_traps;
}

void launcher_log_reset()
{
  for (FILE *&f : open_files)
  {
    if (f)
      fclose(f);
    f = nullptr;
  }
  for (char *p : log_paths)
    p[0] = 0;
  enable_bits = 0;
  time_switch = flush_switch = fp_traps_switch = false;
  at_line_start = true;
  pending_file = nullptr;
  pending_line = 0;
}

void flush_log_files()
{
  for (FILE *f : open_files)
    if (f)
      fflush(f);
}

// Once, when the first log file opens: the main file's path without its last five characters.
static void write_log_name_file()
{
  // Clearing the path at the end is what makes this run once. An empty path means it already ran
  // or was never set.
  char *name = log_paths[LOGFILE_NAME];
  if (!name[0])
    return;
  create_file_folders(name);
  if (FILE *f = fopen(name, "w"))
  {
    size_t len = strlen(log_paths[LOGFILE_MAIN]);
    // Example: "out/main.clog" (13 characters) writes "out/main". A main path of five characters
    // or fewer gives an empty file.
    fwrite(log_paths[LOGFILE_MAIN], 1, len > 5 ? len - 5 : 0, f);
    fclose(f);
  }
  name[0] = 0;
}

// Opens file slot i on first use when its bit is set and its path given; a failed open clears the bit.
static FILE *log_file(int slot, LauncherLogFile path_id, int bit)
{
  // An open file is never reopened, and the bit cleared after a failed open stops later attempts.
  if (!open_files[slot] && (enable_bits & bit) && log_paths[path_id][0])
  {
    create_file_folders(log_paths[path_id]);
    write_log_name_file();
    open_files[slot] = fopen(log_paths[path_id], "w");
    if (!open_files[slot])
      enable_bits &= ~bit;
  }
  return open_files[slot];
}

static void write_line(FILE *f, int lev, int time_ms, const char *fmt, va_list args, bool newline)
{
  // With time_ms 12345 the line starts " 12.34 [W] ". Without a time, debug lines get no level
  // letter.
  if (time_ms >= 0)
    fprintf(f, "%3d.%02d [%c] ", time_ms / 1000, time_ms % 1000 / 10, level_letters[lev]);
  else if (lev != LOGLEVEL_DEBUG)
    fprintf(f, "[%c] ", level_letters[lev]);
  if (pending_file)
    fprintf(f, ". %s,%d: ", pending_file, pending_line);
  // The list is copied because vlog passes the same args to several destinations, and each
  // vfprintf consumes the list it is given.
  va_list copy;
  va_copy(copy, args);
  vfprintf(f, fmt, copy);
  va_end(copy);
  if (newline)
    fputc('\n', f);
}

namespace debug_internal
{
void vlog(int lev, bool newline, const char *fmt, va_list args)
{
  LAUNCHER_ASSERT(lev >= LOGLEVEL_FATAL && lev <= LOGLEVEL_REMARK);
  char fmt_buf[FORMAT_BUF_SIZE];
  fmt = preprocess_ostrel_format_str(fmt_buf, sizeof(fmt_buf), fmt ? fmt : "");
  // Read once, so every destination of this line shows the same stamp. Pieces continuing an
  // unfinished line get none.
  int time_ms = (at_line_start && time_switch) ? get_time_msec() : -1;

  // The debugger copy is made only when the main file is open.
  if (FILE *f = log_file(0, LOGFILE_MAIN, LOGBIT_MAIN))
  {
    write_line(f, lev, time_ms, fmt, args, newline);
    if (flush_switch)
      fflush(f);
    char debug_copy[DEBUG_COPY_SIZE];
    int pos = lev == LOGLEVEL_DEBUG ? 0 : snprintf(debug_copy, DEBUG_COPY_SIZE, "[%c] ", level_letters[lev]);
    va_list copy;
    va_copy(copy, args);
    // Text ends before index 8189 whatever pos is, so strcat puts the line feed at 8189 at most
    // and the terminator at 8190, inside the buffer.
    vsnprintf(debug_copy + pos, DEBUG_COPY_CUT + 1 - pos, fmt, copy);
    va_end(copy);
    if (newline)
      strcat(debug_copy, "\n");
    OutputDebugStringA(debug_copy);
  }

  if (lev == LOGLEVEL_ERR)
  {
    if (FILE *f = log_file(1, LOGFILE_ERROR, LOGBIT_ERROR))
      write_line(f, lev, time_ms, fmt, args, newline);
  }
  else if (lev == LOGLEVEL_WARN)
  {
    if (FILE *f = log_file(2, LOGFILE_WARNING, LOGBIT_WARNING))
      write_line(f, lev, time_ms, fmt, args, newline);
  }
  else if (lev == LOGLEVEL_FATAL && log_paths[LOGFILE_FATAL][0])
  {
    // Opened for appending and closed for each line, so entries from earlier runs stay and each
    // line is written out at once.
    if (FILE *f = fopen(log_paths[LOGFILE_FATAL], "a"))
    {
      write_line(f, lev, time_ms, fmt, args, newline);
      fclose(f);
    }
  }
  // The place applies to this one line only. The next call counts as a line start only when this
  // one ended its line.
  pending_file = nullptr;
  pending_line = 0;
  at_line_start = newline;
}

void log(int lev, bool newline, const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  vlog(lev, newline, fmt, args);
  va_end(args);
}
} // namespace debug_internal

void log_debug(const char *fmt, ...)
{
  va_list args;
  va_start(args, fmt);
  debug_internal::vlog(LOGLEVEL_DEBUG, true, fmt, args);
  va_end(args);
  // Runs after the log write, so flags raised while formatting are cleared as well.
  feclearexcept(FE_ALL_EXCEPT);
  fedisableexcept(FE_ALL_EXCEPT);
  if (fp_traps_switch)
    feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
}

static void launcher_fatal_message(const char *caption, const char *report, const char *call_stack)
{
  // The caption is not written.
  debug_internal::log(LOGLEVEL_FATAL, true, "FATAL ERROR:\n%s\n%s", report, call_stack);
}

static void launcher_blk_message(const char *text) { debug_internal::log(LOGLEVEL_ERR, true, "%s", text); }

void install_launcher_log_hooks()
{
  fatal_message_hook = launcher_fatal_message;
  blk_log_hook = launcher_blk_message;
}

void launcher_exit(int code)
{
  // No extra line feed is added because the format already ends with one. The flush is needed
  // because the files are buffered unless the flush switch is on.
  debug_internal::log(LOGLEVEL_DEBUG, false, "Exit with code %d\n", code);
  flush_log_files();
  quit_application(code, false);
}

void launcher_assert_failed(const char *file, int line, const char *func, const char *cond)
{
  try
  {
    set_fatal_location(file, line);
    // fatal is expected to leave by throwing OstrelException. Its code becomes the exit code.
    fatal("assert failed in %s:%d,%s() :\n\"%s\"\n", file, line, func, cond);
  }
  catch (const OstrelException &e)
  {
    launcher_exit(e.code);
  }
}
