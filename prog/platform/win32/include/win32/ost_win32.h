#pragma once
// The Win32 subset the engine uses, implemented over POSIX.
#include <win32/ost_win32_types.h>
#include <win32/ost_win32_thread.h>
#include <win32/ost_win32_file.h>
#include <win32/ost_win32_memory.h>
#include <win32/ost_win32_time.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_text.h>
