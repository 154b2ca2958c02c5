/*
 * Provides Win32-style movable memory blocks and clipboard calls on top of SDL's UTF-8 clipboard
 * text. One process-wide Clipboard record holds the text read at OpenClipboard. GetClipboardData
 * converts that text on demand into a CF_TEXT or CF_UNICODETEXT block, SetClipboardData turns a
 * caller's block back into UTF-8, and CloseClipboard writes to SDL only if the session changed the
 * text. Reading, setting and emptying need an open clipboard, and every cached format block is
 * freed at the next open, close, empty or set. When SDL video is not initialised, a private copy
 * of the text acts as the system clipboard.
 */
#include "sdlwin_internal.h"
#include <win32/ost_win32_text.h>
#include <SDL.h>
#include <stdlib.h>
#include <string>

namespace
{
// Header placed in front of the payload so handles can be checked and sized. GlobalAlloc sizes
// each block as offsetof(data) plus the requested bytes.
struct GlobalBlock
{
  uint32_t magic;
  int locks;
  SIZE_T size;
  alignas(16) unsigned char data[1];
};
const uint32_t GLOBAL_MAGIC = 0x474C4F42;

// Returns null for a null handle and for any handle whose header lacks the magic value, so Lock,
// Unlock and Size reject it.
GlobalBlock *block_of(HGLOBAL h)
{
  GlobalBlock *b = (GlobalBlock *)h;
  return (b && b->magic == GLOBAL_MAGIC) ? b : nullptr;
}

struct Clipboard
{
  bool open = false;
  bool dirty = false;
  std::string text;       // UTF-8, as SDL keeps it
  std::string headless;   // the text while SDL has no clipboard
  HGLOBAL formats[2] = {}; // CF_TEXT, CF_UNICODETEXT as handed out or set
};

Clipboard &clip()
{
  // Allocated once and never deleted, so it is not destroyed at exit.
  static Clipboard *c = new Clipboard;
  return *c;
}

int slot(UINT format) { return format == CF_TEXT ? 0 : format == CF_UNICODETEXT ? 1 : -1; }

void drop_formats()
{
  for (HGLOBAL &h : clip().formats)
  {
    GlobalFree(h);
    h = nullptr;
  }
}

std::string read_system_text()
{
  if (SDL_WasInit(SDL_INIT_VIDEO))
  {
    char *t = SDL_GetClipboardText();
    std::string s = t ? t : "";
    SDL_free(t);
    // Text from SDL, or an empty answer that SDL confirms, is used as is. An empty answer with no
    // text reported falls back to the private copy.
    if (!s.empty() || SDL_HasClipboardText())
      return s;
  }
  return clip().headless;
}

void write_system_text(const std::string &s)
{
  // The private copy is always updated, so later reads fall back to the last written text.
  clip().headless = s;
  if (SDL_WasInit(SDL_INIT_VIDEO))
    SDL_SetClipboardText(s.c_str());
}

std::u16string utf8_to_utf16(const std::string &s)
{
  // With -1 as the length, the count includes the terminator, which the resize drops. For example,
  // "ab" gives n=3 and a result of length 2; a failed conversion gives 0 and an empty result.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::u16string out(n > 0 ? n : 1, u'\0');
  if (n > 0)
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

std::string utf16_to(UINT cp, const char16_t *s, int len)
{
  int n = WideCharToMultiByte(cp, 0, s, len, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(cp, 0, s, len, out.data(), n, nullptr, nullptr);
  return out;
}

HGLOBAL make_block(const void *src, SIZE_T bytes)
{
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
  if (h)
    memcpy(GlobalLock(h), src, bytes), GlobalUnlock(h);
  return h;
}
} // namespace

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes)
{
  GlobalBlock *b = (GlobalBlock *)malloc(offsetof(GlobalBlock, data) + (bytes ? bytes : 1));
  if (!b)
  {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  b->magic = GLOBAL_MAGIC;
  b->locks = 0;
  b->size = bytes;
  if (flags & GMEM_ZEROINIT)
    memset(b->data, 0, bytes);
  return (HGLOBAL)b;
}

LPVOID GlobalLock(HGLOBAL mem)
{
  GlobalBlock *b = block_of(mem);
  if (!b)
    return nullptr;
  b->locks++;
  return b->data;
}

BOOL GlobalUnlock(HGLOBAL mem)
{
  GlobalBlock *b = block_of(mem);
  if (!b || b->locks <= 0)
    return FALSE;
  // Returns TRUE while other locks remain. For example, after two locks the first unlock returns
  // TRUE and the second returns FALSE.
  return --b->locks > 0;
}

HGLOBAL GlobalFree(HGLOBAL mem)
{
  if (!mem)
    return nullptr;
  GlobalBlock *b = block_of(mem);
  // A non-null handle that is not a live block is returned unchanged, as Win32 does on failure.
  if (!b)
    return mem;
  b->magic = 0;
  free(b);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL mem)
{
  GlobalBlock *b = block_of(mem);
  return b ? b->size : 0;
}

BOOL OpenClipboard(HWND)
{
  Clipboard &c = clip();
  if (c.open)
  {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  c.open = true;
  // Re-reads the system text and discards cached blocks, so nothing from an earlier session is
  // served.
  c.dirty = false;
  c.text = read_system_text();
  drop_formats();
  return TRUE;
}

BOOL CloseClipboard()
{
  Clipboard &c = clip();
  if (!c.open)
  {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  if (c.dirty)
    write_system_text(c.text);
  c.open = false;
  c.dirty = false;
  drop_formats();
  return TRUE;
}

BOOL EmptyClipboard()
{
  Clipboard &c = clip();
  if (!c.open)
  {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  drop_formats();
  c.text.clear();
  c.dirty = true;
  return TRUE;
}

BOOL IsClipboardFormatAvailable(UINT format)
{
  if (slot(format) < 0)
    return FALSE;
  // While open, the session's unwritten text answers; while closed, SDL is asked each time.
  return clip().open ? !clip().text.empty() : !read_system_text().empty();
}

HANDLE GetClipboardData(UINT format)
{
  Clipboard &c = clip();
  int i = slot(format);
  if (!c.open)
  {
    SetLastError(ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  if (i < 0 || c.text.empty())
    return nullptr;
  // Each conversion is cached per format, so repeated calls return the same handle.
  if (!c.formats[i])
  {
    std::u16string wide = utf8_to_utf16(c.text);
    if (format == CF_UNICODETEXT)
      c.formats[i] = make_block(wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    else
    {
      std::string ansi = utf16_to(CP_ACP, wide.c_str(), (int)wide.size());
      c.formats[i] = make_block(ansi.c_str(), ansi.size() + 1);
    }
  }
  return c.formats[i];
}

HANDLE SetClipboardData(UINT format, HANDLE mem)
{
  Clipboard &c = clip();
  int i = slot(format);
  GlobalBlock *b = block_of(mem);
  if (!c.open || i < 0 || !b)
  {
    SetLastError(c.open ? ERROR_INVALID_PARAMETER : ERROR_CLIPBOARD_NOT_OPEN);
    return nullptr;
  }
  // the text ends at the first zero or at the block's end
  if (format == CF_UNICODETEXT)
  {
    const char16_t *w = (const char16_t *)b->data;
    // The block size bounds the scan, so an unterminated buffer ends at its last whole char16_t.
    // For example, a 7-byte block gives max 3.
    size_t n = 0, max = b->size / sizeof(char16_t);
    while (n < max && w[n])
      n++;
    c.text = utf16_to(CP_UTF8, w, (int)n);
  }
  else
  {
    const char *a = (const char *)b->data;
    size_t n = strnlen(a, b->size);
    // ANSI input goes through UTF-16 because utf16_to only converts from wide text.
    int wn = MultiByteToWideChar(CP_ACP, 0, a, (int)n, nullptr, 0);
    std::u16string wide(wn > 0 ? wn : 0, u'\0');
    if (wn > 0)
      MultiByteToWideChar(CP_ACP, 0, a, (int)n, wide.data(), wn);
    c.text = utf16_to(CP_UTF8, wide.c_str(), (int)wide.size());
  }
  drop_formats();
  // The caller's handle becomes this format's block and is freed with the other formats at the
  // next drop.
  c.formats[i] = mem;
  c.dirty = true;
  return mem;
}
