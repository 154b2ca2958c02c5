#pragma once
#include <stdarg.h>

// Process-wide fatal routine of the debug kernel. Every fatal site records its source
// place and call stack first (OST_FATAL does both), then reports; the calls never return.

void set_fatal_location(const char *file, int line);

[[noreturn]] void fatal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_no_shutdown(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_handler(bool shutdown, const char *fmt, va_list args);
[[noreturn]] void quit_application(int exit_code, bool restart);

#define OST_FATAL(...) (set_fatal_location(__FILE__, __LINE__), fatal(__VA_ARGS__))
#define OST_FATAL_NO_SHUTDOWN(...) (set_fatal_location(__FILE__, __LINE__), fatal_no_shutdown(__VA_ARGS__))
