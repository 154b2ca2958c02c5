#pragma once
#include <stdint.h>

// Window title, clipboard text, one-character conversions and debugger output.

// Sets the main window's title from UTF-8 text; false while there is no main window.
// A title too long for the window (4096 UTF-16 units with its zero) is cut at a character
// boundary, and malformed UTF-8 shows as U+FFFD: a title can come from a data file.
bool win_set_title(const char *utf8_title);

// One UTF-16 character as zero-terminated UTF-8 or ANSI text in buf (at least 9 bytes);
// null when nothing converts.
char *wchar_to_utf8(char16_t c, char *buf);
char *wchar_to_acp(char16_t c, char *buf);

constexpr int CLIPBOARD_TEXT_BUF_SIZE = 2048;
// Reads the clipboard's text into buf (CLIPBOARD_TEXT_BUF_SIZE bytes; "" when the clipboard
// holds none). False for a null buffer or a clipboard that cannot be opened.
bool clipboard_get_text(char *buf);
bool clipboard_get_text_utf8(char *buf);
// Puts the text on the clipboard; false for an empty text or a clipboard that cannot be opened.
bool clipboard_set_text(const char *text);
bool clipboard_set_text_utf8(const char *utf8_text);

// Formats into one process-wide 8192-character buffer and sends it to the debugger output.
void out_debug_printf(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
