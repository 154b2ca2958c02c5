#pragma once
#include <win32/ost_win32_types.h>

// ShellExecuteA over posix_spawn: no shell ever reads the texts.
//
// The file is resolved with '\' taken as '/': a name with a separator as a path (relative to
// the current folder), a bare name in the current folder, then along PATH. A name ending in
// ".exe" (any letter case) that is not found is tried without that ending, so "varnok.exe"
// finds the program "varnok". An executable file is started with the parameters split by the
// system's command-line rules as its arguments, in the working folder (the current one for
// null or ""). Any other existing file, a folder or a name with "://" is handed to xdg-open.
// The verb must be null or "open". The started process is reaped by a watcher thread.
// Answers a value above 32 on success, else one of the SE_ERR_ codes below.

#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31
#define SHELL_EXECUTE_OK 42

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show_cmd);
