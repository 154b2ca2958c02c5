#pragma once

// UTF-8 to wide text: UTF-16 code units (char16_t, the platform layer's WCHAR); characters
// beyond the basic plane take two units; malformed sequences become U+FFFD.

constexpr int WIDE_FROM_UTF8_CAPACITY = 256;

// Converts into a 256-unit buffer owned by the function (valid until its next call);
// null when the conversion fails, which includes a text that needs more than 256 units
// with its terminator.
const char16_t *wide_from_utf8(const char *s);
// Converts count bytes (all of s when count < 0; a zero inside ends the text) into one
// growable buffer shared by all callers; null for an empty text, else the terminated buffer,
// valid until the next call.
const char16_t *utf8_to_wide_tmp(int count, const char *s);
// Releases the shared buffer (done at exit).
void utf8_to_wide_tmp_release();
