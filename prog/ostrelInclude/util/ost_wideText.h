#pragma once

// UTF-8 to wide text: UTF-16 code units (char16_t, the platform layer's WCHAR); characters
// beyond the basic plane take two units; malformed sequences become U+FFFD.

constexpr int WIDE_FROM_UTF8_CAPACITY = 256;

// Converts into a 256-unit buffer of the calling thread (valid until its next call there);
// null when the conversion fails, which includes a text that needs more than 256 units
// with its terminator.
const char16_t *wide_from_utf8(const char *s);
// Converts count bytes (all of s when count < 0; a zero inside ends the text) into one
// growable buffer of the calling thread; null for an empty text, else the terminated buffer,
// valid until the thread's next call.
const char16_t *utf8_to_wide_tmp(int count, const char *s);
// Releases the calling thread's buffer (done when the thread ends).
void utf8_to_wide_tmp_release();
