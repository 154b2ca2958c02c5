#pragma once
#include <win32/ost_win32_types.h>

// Process, command line, module path, message boxes, debugger output, user folders.

// Ends the process at once with the code as its exit status (the low 8 bits: -1
// gives 255). Like _exit: no atexit handlers, no static destructors, no stream
// flushing (flush stdout, stdin and stderr first where that matters). In sanitizer builds
// an exit with code 0 first runs the leak check that _exit would skip.
[[noreturn]] void ExitProcess(UINT exit_code);

// The command line of this process, quoted as the system quotes it ("a b" for an
// argument with blanks). Captured from /proc/self/cmdline on first use, or from
// win32_set_command_line when the program calls it first (at the top of main).
LPSTR GetCommandLineA();
void win32_set_command_line(int argc, const char *const *argv);
// The captured arguments, argv[0] first, null after the last; *argc gets the count.
const char *const *win32_get_argv(int *argc);

typedef struct _STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE *lpReserved2;
  HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Creation flags: accepted, nothing to do without consoles.
#define CREATE_NO_WINDOW 0x08000000u

// Starts a program with the command line (split with the system's quoting rules) and
// does not wait for it. Without an application name the first argument names the
// program (searched along PATH). A command line equal to GetCommandLineA() starts
// this program again (/proc/self/exe) with exactly the captured arguments. Descriptors
// other than 0, 1 and 2 are never passed on. The child is not a child of this process
// (it is not left behind as a zombie); its handles are not waitable. Answers FALSE when
// the program could not be started.
BOOL CreateProcessA(LPCSTR application_name, LPSTR command_line, LPSECURITY_ATTRIBUTES process_attributes,
  LPSECURITY_ATTRIBUTES thread_attributes, BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
  LPCSTR current_directory, LPSTARTUPINFOA startup_info, LPPROCESS_INFORMATION process_information);

// Starts this program again with the same arguments (see CreateProcessA); not waited for.
BOOL win32_restart_process();

// Path of the executable (module null only). Answers the length copied without the
// zero; a short buffer gets the cut path, zero-terminated, the answer is the buffer
// size and the last error ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameA(HMODULE module, LPSTR file_name, DWORD size);

#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_YESNO 0x00000004u
#define MB_ICONERROR 0x00000010u
#define MB_ICONHAND MB_ICONERROR
#define MB_ICONSTOP MB_ICONERROR
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONEXCLAMATION MB_ICONWARNING
#define MB_ICONINFORMATION 0x00000040u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7

// Shows a message box through the installed handler. The default handler is headless:
// it writes "caption: text" and a line break to stderr and answers IDOK. The window
// layer installs its own handler where a display exists.
typedef int (*Win32MessageBoxHandler)(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);
int MessageBoxA(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);
// Installs a handler (null restores the headless one); answers the previous one.
Win32MessageBoxHandler win32_set_message_box_handler(Win32MessageBoxHandler handler);
int win32_headless_message_box(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type);

// Writes the text to stderr as it is, and hands it to the installed sink (tests read the
// debugger output there). The sink may run on any thread.
void OutputDebugStringA(LPCSTR text);
typedef void (*Win32DebugOutputSink)(LPCSTR text);
// Installs a sink (null removes it); answers the previous one.
Win32DebugOutputSink win32_set_debug_output_sink(Win32DebugOutputSink sink);

// User folders. CSIDL_LOCAL_APPDATA is $XDG_DATA_HOME when it is an absolute path,
// else $HOME/.local/share (the home folder from the password database without HOME).
// CSIDL_FLAG_CREATE creates the folder when it is missing. The path (UTF-8 bytes)
// must fit MAX_PATH with its zero, else E_FAIL. Answers S_OK, E_FAIL or E_INVALIDARG.
#define CSIDL_LOCAL_APPDATA 0x001C
#define CSIDL_FLAG_CREATE 0x8000
#define SHGFP_TYPE_CURRENT 0
HRESULT SHGetFolderPathA(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPSTR path);
HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE token, DWORD flags, LPWSTR path);
