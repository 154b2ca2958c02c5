// Page markup for the HTML layout component: loaded as a page, then every element's markup is
// written, parsed into a fresh element and written again (the second text must equal the first,
// style and script excepted), its inner text and control value read, and the page laid out and
// painted small, clicked and typed into. The window stays between inputs, as the launcher's does
// between pages (its fonts stay loaded).
#include "fuzzCommon.h"
#include <htmlayout/ost_htmlayout.h>
#include <string.h>
#include <string>
#include <vector>

static BOOL CALLBACK fuzz_html_collect(HELEMENT he, LPVOID param)
{
  ((std::vector<HELEMENT> *)param)->push_back(he);
  return FALSE;
}

static LRESULT CALLBACK fuzz_html_notify(UINT, WPARAM, LPARAM lParam, LPVOID)
{
  return ((NMHDR *)lParam)->code == HLN_LOAD_DATA ? LOAD_DISCARD : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 15)
    return 0;
  HWND hwnd = (HWND)(uintptr_t)0x4000;
  HTMLayoutSetCallback(hwnd, fuzz_html_notify, nullptr);
  HTMLayoutLoadHtml(hwnd, data, (UINT)size);
  HELEMENT root = nullptr;
  if (HTMLayoutGetRootElement(hwnd, &root) != HLDOM_OK)
    __builtin_trap();
  std::vector<HELEMENT> all{root};
  HTMLayoutVisitElements(root, nullptr, nullptr, nullptr, fuzz_html_collect, &all, 0);
  HELEMENT scratch = nullptr;
  HTMLayoutCreateElement("div", nullptr, &scratch);
  for (size_t i = 0; i < all.size() && i < 64; i++)
  {
    LPBYTE bytes = nullptr;
    HTMLayoutGetElementHtml(all[i], &bytes, FALSE);
    std::string first = (const char *)bytes;
    HTMLayoutSetElementHtml(scratch, (LPCBYTE)first.data(), (DWORD)first.size(), SIH_REPLACE_CONTENT);
    HTMLayoutGetElementHtml(scratch, &bytes, FALSE);
    // Style and script hold text, not markup.
    LPCSTR tag = nullptr;
    HTMLayoutGetElementType(all[i], &tag);
    bool raw = strcmp(tag, "style") == 0 || strcmp(tag, "script") == 0;
    if (!raw && strcmp(first.c_str(), (const char *)bytes) != 0)
      __builtin_trap();
    LPWSTR text = nullptr;
    HTMLayoutGetElementInnerText16(all[i], &text);
    HLVALUE v;
    HTMLayoutControlGetValue(all[i], &v);
    HTMLayoutValueClear(&v);
  }
  HTMLayout_UnuseElement(scratch);
  std::vector<uint32_t> pixels(64 * 48);
  HTMLayoutPaint(hwnd, pixels.data(), 64, 48, 64 * 4);
  BOOL handled;
  HTMLayoutProcND(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 10), &handled);
  HTMLayoutProcND(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(10, 10), &handled);
  HTMLayoutProcND(hwnd, WM_CHAR, 'a', 0, &handled);
  return 0;
}
