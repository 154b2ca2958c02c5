#include "kernelObjects.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>

using namespace win32;

extern char **environ;

namespace
{

struct CommandLine
{
  std::mutex m;
  bool captured = false;
  std::vector<std::string> args;
  std::vector<const char *> argv;
  std::string text;
};

CommandLine &command_line()
{
  static CommandLine *c = new CommandLine;
  return *c;
}

// Quotes one argument so that the system's command-line splitting gives it back.
void append_quoted(std::string &out, const std::string &arg)
{
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos)
  {
    out += arg;
    return;
  }
  out += '"';
  size_t backslashes = 0;
  for (char c : arg)
  {
    if (c == '\\')
    {
      backslashes++;
      continue;
    }
    if (c == '"')
      out.append(backslashes * 2 + 1, '\\');
    else
      out.append(backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
}

void set_args_locked(CommandLine &c, std::vector<std::string> args)
{
  c.args = std::move(args);
  c.argv.clear();
  c.text.clear();
  for (size_t i = 0; i < c.args.size(); i++)
  {
    if (i)
      c.text += ' ';
    append_quoted(c.text, c.args[i]);
    c.argv.push_back(c.args[i].c_str());
  }
  c.argv.push_back(nullptr);
  c.captured = true;
}

CommandLine &captured_command_line()
{
  CommandLine &c = command_line();
  std::lock_guard<std::mutex> lk(c.m);
  if (!c.captured)
  {
    std::vector<std::string> args;
    if (FILE *f = fopen("/proc/self/cmdline", "rb"))
    {
      std::string cur;
      int ch;
      bool any = false;
      while ((ch = fgetc(f)) != EOF)
      {
        any = true;
        if (ch == 0)
        {
          args.push_back(cur);
          cur.clear();
        }
        else
          cur += (char)ch;
      }
      if (any && !cur.empty())
        args.push_back(cur);
      fclose(f);
    }
    set_args_locked(c, std::move(args));
  }
  return c;
}

struct ProcessObject : KernelObject
{
  ProcessObject() : KernelObject(KIND_PROCESS) {}
  pid_t pid = 0;
};

// Closes every descriptor from 3 up, except keep.
void close_descriptors_except(int keep)
{
#ifdef SYS_close_range
  bool ranged = true;
  if (keep > 3)
    ranged = syscall(SYS_close_range, 3u, (unsigned)keep - 1, 0u) == 0;
  if (ranged && syscall(SYS_close_range, (unsigned)keep + 1, ~0u, 0u) == 0)
    return;
#endif
  for (int fd = 3; fd < 65536; fd++)
    if (fd != keep)
      close(fd);
}

struct SpawnReport
{
  int pid;
  int error;
};

std::atomic<Win32MessageBoxHandler> message_box_handler{win32_headless_message_box};

bool home_folder(std::string &out)
{
  const char *home = getenv("HOME");
  if (home && *home)
  {
    out = home;
    return true;
  }
  struct passwd pw, *res = nullptr;
  char buf[4096];
  if (getpwuid_r(getuid(), &pw, buf, sizeof(buf), &res) == 0 && res && res->pw_dir && *res->pw_dir)
  {
    out = res->pw_dir;
    return true;
  }
  return false;
}

bool make_folders(const std::string &path)
{
  struct stat st;
  if (stat(path.c_str(), &st) == 0)
    return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !make_folders(path.substr(0, slash)))
    return false;
  return mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

} // namespace

// A middle process forks the new one and ends at once, and is reaped here, so nothing is
// left to wait for; a failed exec is reported through the pipe.
pid_t win32::spawn_detached(const char *program, bool search_path, char *const *argv, const char *directory)
{
  // The launcher pins itself to one processor; what it starts gets the set it was given.
  cpu_set_t processors = given_processor_set();
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0)
    return -1;
  pid_t middle = fork();
  if (middle < 0)
  {
    int err = errno;
    close(report[0]);
    close(report[1]);
    errno = err;
    return -1;
  }
  if (middle == 0)
  {
    // Only async-signal-safe calls from here on.
    pid_t child = fork();
    if (child != 0)
    {
      SpawnReport msg = {child, child < 0 ? errno : 0};
      (void)!write(report[1], &msg, sizeof(msg));
      _exit(0);
    }
    close_descriptors_except(report[1]);
    sched_setaffinity(0, sizeof(processors), &processors);
    SpawnReport msg = {-1, 0};
    if (directory && chdir(directory) != 0)
      msg.error = errno;
    else
    {
      if (search_path)
        execvp(program, argv);
      else
        execv(program, argv);
      msg.error = errno;
    }
    (void)!write(report[1], &msg, sizeof(msg));
    _exit(127);
  }
  close(report[1]);
  int status;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR)
  {
  }
  SpawnReport started = {-1, ECHILD}, failed = {0, 0};
  ssize_t n;
  while ((n = read(report[0], &started, sizeof(started))) < 0 && errno == EINTR)
  {
  }
  if (n == (ssize_t)sizeof(started) && started.pid > 0)
  {
    // End of file here means exec succeeded and closed the descriptor.
    while ((n = read(report[0], &failed, sizeof(failed))) < 0 && errno == EINTR)
    {
    }
    if (n == (ssize_t)sizeof(failed))
      started = {-1, failed.error ? failed.error : ENOEXEC};
  }
  else if (n != (ssize_t)sizeof(started))
    started = {-1, ECHILD};
  close(report[0]);
  if (started.pid <= 0)
  {
    errno = started.error ? started.error : ECHILD;
    return -1;
  }
  return started.pid;
}

// Splits a command line with the system's rules: blanks separate arguments, quotes
// group, 2n backslashes before a quote give n backslashes and a quote mark toggles,
// 2n+1 give n backslashes and a literal quote.
std::vector<std::string> win32::split_command_line(const char *s)
{
  std::vector<std::string> args;
  while (*s)
  {
    while (*s == ' ' || *s == '\t')
      s++;
    if (!*s)
      break;
    std::string arg;
    bool quoted = false;
    for (; *s && (quoted || (*s != ' ' && *s != '\t')); s++)
    {
      if (*s == '\\')
      {
        size_t n = 0;
        while (*s == '\\')
        {
          n++;
          s++;
        }
        if (*s == '"')
        {
          arg.append(n / 2, '\\');
          if (n % 2)
          {
            arg += '"';
            continue;
          }
          s--;
          continue;
        }
        arg.append(n, '\\');
        s--;
        continue;
      }
      if (*s == '"')
      {
        if (quoted && s[1] == '"')
        {
          arg += '"';
          s++;
        }
        else
          quoted = !quoted;
        continue;
      }
      arg += *s;
    }
    args.push_back(arg);
  }
  return args;
}

// LeakSanitizer's own check runs at exit(), which _exit skips; present only in sanitizer builds.
extern "C" void __lsan_do_leak_check(void) __attribute__((weak));

void ExitProcess(UINT exit_code)
{
  // A failed run's leaks are its abandoned state; a clean exit must leave nothing unreachable
  // (a leak found ends the process with the sanitizer's report and exit code instead).
  if (exit_code == 0 && __lsan_do_leak_check)
  {
    fflush(stdout);
    __lsan_do_leak_check();
  }
  _exit((int)(exit_code & 0xFF));
}

void win32_set_command_line(int argc, const char *const *argv)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc && argv && argv[i]; i++)
    args.push_back(argv[i]);
  CommandLine &c = command_line();
  std::lock_guard<std::mutex> lk(c.m);
  set_args_locked(c, std::move(args));
}

LPSTR GetCommandLineA() { return captured_command_line().text.data(); }

const char *const *win32_get_argv(int *argc)
{
  CommandLine &c = captured_command_line();
  if (argc)
    *argc = (int)c.args.size();
  return c.argv.data();
}

BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line_text, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES,
  BOOL, DWORD, LPVOID environment, LPCSTR current_directory, LPSTARTUPINFOA, LPPROCESS_INFORMATION info)
{
  if (environment || (!application_name && !command_line_text))
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CommandLine &self = captured_command_line();
  std::vector<std::string> args;
  std::string program;
  bool search = false;
  if (!application_name && command_line_text && self.text == command_line_text)
  {
    // The forked child execs its own /proc/self/exe: this program's file, even if it
    // has been renamed or replaced on disk since.
    args = self.args;
    program = "/proc/self/exe";
  }
  else
  {
    args = split_command_line(command_line_text ? command_line_text : application_name);
    if (application_name)
      program = application_name;
    else if (!args.empty())
    {
      program = args[0];
      search = program.find('/') == std::string::npos;
    }
  }
  if (program.empty())
  {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
  }
  std::vector<char *> argv;
  for (std::string &a : args)
    argv.push_back(a.data());
  if (argv.empty())
    argv.push_back(program.data());
  argv.push_back(nullptr);
  pid_t pid = spawn_detached(program.c_str(), search, argv.data(), current_directory);
  if (pid < 0)
  {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : error_from_errno(errno));
    return FALSE;
  }
  if (info)
  {
    auto process = std::make_shared<ProcessObject>();
    process->pid = pid;
    info->hProcess = add_handle(process);
    info->hThread = add_handle(process);
    info->dwProcessId = (DWORD)pid;
    info->dwThreadId = (DWORD)pid;
  }
  return TRUE;
}

BOOL win32_restart_process()
{
  std::string text = GetCommandLineA();
  return CreateProcessA(nullptr, text.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, nullptr, nullptr);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size)
{
  if (module)
  {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n < 0)
  {
    SetLastError(error_from_errno(errno));
    return 0;
  }
  if (!file_name || size == 0)
  {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if ((DWORD)n >= size)
  {
    memcpy(file_name, path, size - 1);
    file_name[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  memcpy(file_name, path, (size_t)n);
  file_name[n] = 0;
  SetLastError(ERROR_SUCCESS);
  return (DWORD)n;
}

int win32_headless_message_box(HWND, LPCSTR text, LPCSTR caption, UINT)
{
  fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : "");
  fflush(stderr);
  return IDOK;
}

Win32MessageBoxHandler win32_set_message_box_handler(Win32MessageBoxHandler handler)
{
  return message_box_handler.exchange(handler ? handler : win32_headless_message_box);
}

int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type)
{
  return message_box_handler.load()(hwnd, text, caption, type);
}

static std::atomic<Win32DebugOutputSink> debug_output_sink{nullptr};

Win32DebugOutputSink win32_set_debug_output_sink(Win32DebugOutputSink sink) { return debug_output_sink.exchange(sink); }

void OutputDebugStringA(LPCSTR text)
{
  if (!text)
    return;
  fputs(text, stderr);
  if (Win32DebugOutputSink sink = debug_output_sink.load())
    sink(text);
}

static HRESULT local_app_data(int csidl, std::string &path)
{
  if ((csidl & ~CSIDL_FLAG_CREATE) != CSIDL_LOCAL_APPDATA)
    return E_INVALIDARG;
  const char *xdg = getenv("XDG_DATA_HOME");
  if (xdg && xdg[0] == '/')
    path = xdg;
  else
  {
    if (!home_folder(path))
      return E_FAIL;
    path += "/.local/share";
  }
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  if (path.size() >= MAX_PATH)
    return E_FAIL;
  if ((csidl & CSIDL_FLAG_CREATE) && !make_folders(path))
    return E_FAIL;
  return S_OK;
}

HRESULT SHGetFolderPathA(HWND, int csidl, HANDLE, DWORD, LPSTR out)
{
  if (!out)
    return E_INVALIDARG;
  out[0] = 0;
  std::string path;
  HRESULT hr = local_app_data(csidl, path);
  if (hr == S_OK)
    memcpy(out, path.c_str(), path.size() + 1);
  return hr;
}

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR out)
{
  if (!out)
    return E_INVALIDARG;
  out[0] = 0;
  std::string path;
  HRESULT hr = local_app_data(csidl, path);
  if (hr != S_OK)
    return hr;
  if (MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, out, MAX_PATH) == 0)
    return E_FAIL;
  return S_OK;
}
