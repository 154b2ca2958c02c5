/*
 * Sets the main window's title from UTF-8, converting into a static buffer of TITLE_BUF_CHARS wide
 * units.
 */
#include <util/ost_winUtil.h>
#include <memory/ost_mem.h>
#include <util/ost_wndProc.h>
#include <win32/ost_win32_text.h>
#include <stdlib.h>

enum
{
  TITLE_BUF_CHARS = 4096,
};

bool win_set_title(const char *utf8_title)
{
  // Returns false before a window exists; a null title gives an empty one.
  if (!main_hwnd)
    return false;
  static WCHAR title[TITLE_BUF_CHARS];
  const char *src = utf8_title ? utf8_title : "";
  // malformed sequences become U+FFFD (no MB_ERR_INVALID_CHARS)
  int n = MultiByteToWideChar(CP_UTF8, 0, src, -1, title, TITLE_BUF_CHARS);
  // A result of 0 also covers a buffer that is too small. The text is then converted whole into
  // heap memory and cut to TITLE_BUF_CHARS-1 units, and a cut that ends on a high surrogate drops
  // it as well: e.g. keep 4095 becomes 4094.
  if (n <= 0 || n >= TITLE_BUF_CHARS)
  {
    int need = MultiByteToWideChar(CP_UTF8, 0, src, -1, nullptr, 0);
    if (need <= 0)
      return false;
    WCHAR *all = (WCHAR *)default_allocator->alloc(sizeof(WCHAR) * need);
    MultiByteToWideChar(CP_UTF8, 0, src, -1, all, need);
    int keep = need - 1 < TITLE_BUF_CHARS - 1 ? need - 1 : TITLE_BUF_CHARS - 1;
    if (keep > 0 && all[keep - 1] >= 0xD800 && all[keep - 1] <= 0xDBFF)
      keep--; // never split a surrogate pair
    memcpy(title, all, sizeof(WCHAR) * keep);
    title[keep] = 0;
    default_allocator->free(all);
  }
  return SetWindowTextW(main_hwnd, title) != FALSE;
}
