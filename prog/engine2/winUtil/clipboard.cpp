/*
 * Converts single UTF-16 units to UTF-8 or the ANSI code page, and moves text between the Windows
 * clipboard and caller buffers of CLIPBOARD_TEXT_BUF_SIZE bytes. The readers open the clipboard
 * for main_hwnd, lock the global block, copy at most the buffer size minus one and write a
 * terminator. The writers empty the clipboard and hand it a new movable block copied from the
 * caller. Each successful OpenClipboard is matched by CloseClipboard before returning.
 */
#include <util/ost_winUtil.h>
#include <memory/ost_mem.h>
#include <util/ost_wndProc.h>
#include <win32/ost_win32_text.h>
#include <stdlib.h>
#include <string.h>

// Writes one converted unit and its terminator, so buf needs up to 9 bytes; a failed conversion
// returns null.
static char *wchar_to_cp(UINT cp, char16_t c, char *buf)
{
  enum
  {
    ASKED = 9,
  };
  char tmp[ASKED];
  int n = WideCharToMultiByte(cp, 0, &c, 1, tmp, ASKED, nullptr, nullptr);
  if (n <= 0)
    return nullptr;
  if (n > ASKED - 1)
    n = ASKED - 1;
  memcpy(buf, tmp, n);
  buf[n] = 0;
  return buf;
}

char *wchar_to_utf8(char16_t c, char *buf) { return buf ? wchar_to_cp(CP_UTF8, c, buf) : nullptr; }
char *wchar_to_acp(char16_t c, char *buf) { return buf ? wchar_to_cp(CP_ACP, c, buf) : nullptr; }

// Length of the text in a clipboard block, never past the block's end.
static size_t block_text_len(HANDLE h, const void *p, size_t unit)
{
  // unit is 1 for CF_TEXT bytes and 2 for CF_UNICODETEXT units.
  size_t max = GlobalSize(h) / unit;
  size_t n = 0;
  if (unit == 1)
    while (n < max && ((const char *)p)[n])
      n++;
  else
    while (n < max && ((const char16_t *)p)[n])
      n++;
  return n;
}

bool clipboard_get_text(char *buf)
{
  if (!buf || !OpenClipboard(main_hwnd))
    return false;
  // Cleared first, so the caller gets an empty string when no text of this format is present; true
  // means only that the clipboard opened.
  buf[0] = 0;
  HANDLE h = GetClipboardData(CF_TEXT);
  if (const char *p = h ? (const char *)GlobalLock(h) : nullptr)
  {
    size_t n = block_text_len(h, p, 1);
    if (n > CLIPBOARD_TEXT_BUF_SIZE - 1)
      n = CLIPBOARD_TEXT_BUF_SIZE - 1;
    memcpy(buf, p, n);
    buf[n] = 0;
    GlobalUnlock(h);
  }
  CloseClipboard();
  return true;
}

bool clipboard_get_text_utf8(char *buf)
{
  if (!buf || !OpenClipboard(main_hwnd))
    return false;
  buf[0] = 0;
  HANDLE h = GetClipboardData(CF_UNICODETEXT);
  if (const char16_t *p = h ? (const char16_t *)GlobalLock(h) : nullptr)
  {
    // a text longer than the buffer is cut at a character boundary
    int len = (int)block_text_len(h, p, 2), cut = 0, bytes = 0;
    while (cut < len)
    {
      char16_t c = p[cut];
      // UTF-8 length per unit is 1 below 0x80, 2 below 0x800 and 3 otherwise, while a high
      // surrogate followed by a low one is a single 4-byte character spanning two units. For
      // example, if 2 bytes of room remain, a 3-byte character ends the loop.
      int n = c < 0x80 ? 1 : c < 0x800 ? 2 : 3, units = 1;
      if (c >= 0xD800 && c <= 0xDBFF && cut + 1 < len && p[cut + 1] >= 0xDC00 && p[cut + 1] <= 0xDFFF)
        n = 4, units = 2;
      if (bytes + n > CLIPBOARD_TEXT_BUF_SIZE - 1)
        break;
      bytes += n;
      cut += units;
    }
    // Only the counted units are converted, so the output fits before the terminator.
    int n = cut ? WideCharToMultiByte(CP_UTF8, 0, p, cut, buf, CLIPBOARD_TEXT_BUF_SIZE - 1, nullptr, nullptr) : 0;
    buf[n > 0 ? n : 0] = 0;
    // The last byte stays a terminator whatever the conversion wrote.
    buf[CLIPBOARD_TEXT_BUF_SIZE - 1] = 0;
    GlobalUnlock(h);
  }
  CloseClipboard();
  return true;
}

// The block is freed here only if SetClipboardData refuses it; once accepted, the clipboard owns
// it.
static bool put_clipboard(UINT format, const void *data, size_t bytes)
{
  if (!OpenClipboard(main_hwnd))
    return false;
  EmptyClipboard();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, bytes);
  if (h)
  {
    memcpy(GlobalLock(h), data, bytes);
    GlobalUnlock(h);
    if (!SetClipboardData(format, h))
      GlobalFree(h);
  }
  CloseClipboard();
  return true;
}

bool clipboard_set_text(const char *text)
{
  if (!text || !*text)
    return false;
  // The copy includes the terminator.
  return put_clipboard(CF_TEXT, text, strlen(text) + 1);
}

bool clipboard_set_text_utf8(const char *utf8_text)
{
  if (!utf8_text || !*utf8_text)
    return false;
  // The first call measures the wide text including its terminator (length -1) and the second
  // fills it, so n units are handed over.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, nullptr, 0);
  if (n <= 0)
    return false;
  WCHAR *wide = (WCHAR *)default_allocator->alloc(sizeof(WCHAR) * n);
  MultiByteToWideChar(CP_UTF8, 0, utf8_text, -1, wide, n);
  bool ok = put_clipboard(CF_UNICODETEXT, wide, sizeof(WCHAR) * n);
  default_allocator->free(wide);
  return ok;
}
