#pragma once
#include <win32/ost_win32_types.h>

// Text conversion between code pages and UTF-16 (WCHAR is 16-bit, see ost_win32_types.h).
// The ANSI code page (CP_ACP, CP_THREAD_ACP) is Windows-1252: bytes 0x80..0x9F map to
// the 1252 characters (the five unassigned ones to U+0081, U+008D, U+008F, U+0090,
// U+009D, as the system does), 0xA0..0xFF to U+00A0..U+00FF. Converting to it, a
// character outside the page becomes the default character ('?').
// CP_UTF8: an invalid sequence becomes U+FFFD, or fails the call with
// ERROR_NO_UNICODE_TRANSLATION under MB_ERR_INVALID_CHARS / WC_ERR_INVALID_CHARS;
// an unpaired surrogate converting to UTF-8 likewise becomes U+FFFD or fails.
// Sizes follow the system: a source length of -1 converts through the terminating
// zero (counted in the answer); an output size of 0 answers the size needed; a short
// output fails with ERROR_INSUFFICIENT_BUFFER.

#define CP_ACP 0u
#define CP_OEMCP 1u
#define CP_THREAD_ACP 3u
#define CP_UTF8 65001u
#define CP_WINDOWS_1252 1252u

#define MB_PRECOMPOSED 0x00000001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_NO_BEST_FIT_CHARS 0x00000400u
#define WC_ERR_INVALID_CHARS 0x00000080u

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_bytes, LPWSTR dst, int dst_chars);
// For CP_UTF8, default_char and used_default must be null (else ERROR_INVALID_PARAMETER).
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_chars, LPSTR dst, int dst_bytes,
  LPCSTR default_char, LPBOOL used_default);

UINT GetACP();

// Case mapping of the ANSI code page. A pointer value below 0x10000 is one character
// (in the low byte) and the answer is that character converted, as on the system.
LPSTR CharUpperA(LPSTR text);
LPSTR CharLowerA(LPSTR text);
DWORD CharUpperBuffA(LPSTR text, DWORD length);
DWORD CharLowerBuffA(LPSTR text, DWORD length);
