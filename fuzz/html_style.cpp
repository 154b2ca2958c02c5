// Style attributes for the HTML layout component: parsed into name and value pairs, written back
// and parsed again (the pairs must match), then queried, set on a page element and painted.
#include "fuzzCommon.h"
#include "../prog/platform/htmlayout/src/hlDom.h"
#include <htmlayout/ost_htmlayout.h>
#include <string>

static LRESULT CALLBACK fuzz_style_notify(UINT, WPARAM, LPARAM lParam, LPVOID)
{
  return ((NMHDR *)lParam)->code == HLN_LOAD_DATA ? LOAD_DISCARD : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 12)
    return 0;
  std::u16string text = hl::to_utf16((const char *)data, size);
  text.resize(std::u16string(text.c_str()).size()); // the API takes zero-terminated text
  hl::NameValues pairs = hl::parse_style(text);
  hl::NameValues again = hl::parse_style(hl::to_utf16(hl::style_text(pairs)));
  if (again != pairs)
    __builtin_trap();

  HWND hwnd = (HWND)(uintptr_t)0x4100;
  static const char page[] = "<body style='margin:0'><div id='t'>text <b>bold</b></div></body>";
  HTMLayoutSetCallback(hwnd, fuzz_style_notify, nullptr);
  HTMLayoutLoadHtml(hwnd, (LPCBYTE)page, sizeof page - 1);
  HELEMENT root = nullptr, body = nullptr, t = nullptr;
  HTMLayoutGetRootElement(hwnd, &root);
  HTMLayoutGetNthChild(root, 0, &body);
  HTMLayoutGetNthChild(body, 0, &t);
  HTMLayoutSetAttributeByName(t, "style", text.c_str());
  for (const auto &p : pairs)
  {
    LPCWSTR v = nullptr;
    HTMLayoutGetStyleAttribute(t, p.first.c_str(), &v);
    if (!v || p.second != v)
      __builtin_trap();
  }
  LPCWSTR v = nullptr;
  HTMLayoutGetStyleAttribute(t, "behavior", &v);
  HTMLayoutUpdateElement(t, TRUE);
  std::vector<uint32_t> pixels(48 * 32);
  HTMLayoutPaint(hwnd, pixels.data(), 48, 32, 48 * 4);
  return 0;
}
