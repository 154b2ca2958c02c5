/*
 * Implements HlTestPage, an HTMLayout view driven by direct calls, plus helpers that read element
 * ids, values and text as plain strings. Each page registers hl_test_notify with itself as the
 * parameter, so load requests, completion and behaviour attachment are recorded into that page's
 * requests, waiting, completes and behaviors. Input helpers feed window messages to
 * HTMLayoutProcND, and EventLog attaches one handler to every element to log mouse and behaviour
 * events.
 */
#include "hlTestPage.h"
#include <gtest/gtest.h>
#include <string.h>

// Counter for the handle each new page takes, so pages made one after another get different
// handles.
static int hl_test_next_window = 1;

static LRESULT CALLBACK hl_test_notify(UINT msg, WPARAM, LPARAM lParam, LPVOID param)
{
  HlTestPage *page = (HlTestPage *)param;
  NMHDR *hdr = (NMHDR *)lParam;
  switch (hdr->code)
  {
  case HLN_LOAD_DATA:
  {
    NMHL_LOAD_DATA *nm = (NMHL_LOAD_DATA *)hdr;
    // Every request is recorded, whether it is answered or not.
    std::string uri = hl_test_utf8(nm->uri);
    page->requests.push_back(uri);
    auto it = page->files.find(uri);
    // Held pages leave unknown files pending: LOAD_OK with no data, and the URI kept in waiting
    // for the test to supply.
    if (it == page->files.end() && page->holdRequests)
    {
      page->waiting.push_back(uri);
      return LOAD_OK;
    }
    // Without hold, an unknown file is discarded, which lets the page complete without it.
    if (it == page->files.end())
      return LOAD_DISCARD;
    // Known files are delivered right away, while the request is still being handled.
    HTMLayoutDataReady(page->hwnd, nm->uri, it->second.data(), (DWORD)it->second.size());
    return LOAD_OK;
  }
  case HLN_DOCUMENT_COMPLETE:
    page->completes++;
    return 0;
  case HLN_ATTACH_BEHAVIOR:
  {
    NMHL_ATTACH_BEHAVIOR *nm = (NMHL_ATTACH_BEHAVIOR *)hdr;
    // Every behaviour name is recorded, even one that find_behavior does not know.
    page->behaviors.push_back(hl_test_id(nm->element) + ":" + nm->behaviorName);
    // A known behaviour gets the shared element_proc with its handler as tag, subscribed to the
    // handler's own event groups; otherwise the element gets no handler.
    if (htmlayout::event_handler *h = htmlayout::find_behavior(nm->behaviorName))
    {
      nm->elementProc = htmlayout::event_handler::element_proc;
      nm->elementTag = h;
      nm->elementEvents = h->subscribed_event_groups;
    }
    return 0;
  }
  }
  return 0;
}

HlTestPage::HlTestPage(const std::string &html, int width, int height, bool hold) :
  hwnd((HWND)(uintptr_t)(0x10000 + 16 * hl_test_next_window++)), holdRequests(hold)
{
  // The callback is set before any load so that the first requests are seen.
  HTMLayoutSetCallback(hwnd, hl_test_notify, this);
  HTMLayoutSetMode(hwnd, 0);
  BOOL handled;
  // WM_SIZE gives the view its size before any layout.
  HTMLayoutProcND(hwnd, WM_SIZE, 0, MAKELPARAM(width, height), &handled);
  // An empty html skips loading, so tests can fill files first and call load themselves.
  if (!html.empty())
    load(html);
}

HlTestPage::~HlTestPage() { HTMLayoutDestroyWindow(hwnd); }

void HlTestPage::load(const std::string &html) { HTMLayoutLoadHtml(hwnd, (LPCBYTE)html.data(), (UINT)html.size()); }

HELEMENT HlTestPage::root() const
{
  HELEMENT r = nullptr;
  HTMLayoutGetRootElement(hwnd, &r);
  return r;
}

static BOOL CALLBACK hl_test_first(HELEMENT he, LPVOID param)
{
  *(HELEMENT *)param = he;
  return TRUE;
}

HELEMENT HlTestPage::byId(const char *id) const
{
  HELEMENT found = nullptr;
  std::u16string wide(id, id + strlen(id));
  // hl_test_first stores the element and returns TRUE, which stops the visit at the first match;
  // the id is widened byte by byte.
  HTMLayoutVisitElements(root(), nullptr, "id", wide.c_str(), hl_test_first, &found, 0);
  return found;
}

std::string HlTestPage::html(HELEMENT he) const
{
  LPBYTE bytes = nullptr;
  // Returns "<fail>" when the library gives no HTML.
  if (HTMLayoutGetElementHtml(he, &bytes, FALSE) != HLDOM_OK || !bytes)
    return "<fail>";
  return (const char *)bytes;
}

std::string HlTestPage::text(HELEMENT he) const
{
  LPWSTR words = nullptr;
  if (HTMLayoutGetElementInnerText16(he, &words) != HLDOM_OK || !words)
    return "<fail>";
  return hl_test_utf8(words);
}

UINT HlTestPage::state(HELEMENT he) const
{
  UINT bits = 0;
  HTMLayoutGetElementState(he, &bits);
  return bits;
}

void HlTestPage::move(int x, int y)
{
  BOOL handled;
  HTMLayoutProcND(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y), &handled);
}

void HlTestPage::down(int x, int y)
{
  BOOL handled;
  // Moving first brings the hover to the point, so the press follows the enter events.
  HTMLayoutProcND(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(x, y), &handled);
  HTMLayoutProcND(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y), &handled);
}

void HlTestPage::up(int x, int y)
{
  BOOL handled;
  HTMLayoutProcND(hwnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y), &handled);
}

POINT HlTestPage::at(const char *id) const
{
  // Scans a 300 by 300 area in steps of 3 and returns the first grid point, row by row, whose hit
  // element has this id; an element that contains no grid point, or is always covered by a child,
  // is not found.
  for (int y = 0; y < 300; y += 3)
    for (int x = 0; x < 300; x += 3)
    {
      HELEMENT he = nullptr;
      if (HTMLayoutFindElement(hwnd, POINT{x, y}, &he) != HLDOM_OK)
        continue;
      bool match = hl_test_id(he) == id;
      HTMLayout_UnuseElement(he);
      if (match)
        return POINT{x, y};
    }
  // The failure is recorded, but the test goes on with a point off the page.
  ADD_FAILURE() << "no point shows " << id;
  return POINT{-100, -100};
}

void HlTestPage::key(UINT msg, UINT code)
{
  BOOL handled;
  // code travels as wParam, with lParam zero.
  HTMLayoutProcND(hwnd, msg, code, 0, &handled);
}

void HlTestPage::type(const char *text)
{
  for (; *text; text++)
    key(WM_CHAR, (unsigned char)*text);
}

std::vector<uint32_t> HlTestPage::paint(int width, int height)
{
  std::vector<uint32_t> pixels(size_t(width) * height, 0);
  // The stride is width times 4 bytes; a failed paint returns an empty vector, which tests check
  // for.
  if (!HTMLayoutPaint(hwnd, pixels.data(), width, height, width * 4))
    pixels.clear();
  return pixels;
}

std::string hl_test_utf8(const char16_t *s)
{
  std::string out;
  for (; s && *s; s++)
    out += *s < 0x80 ? char(*s) : '?';
  return out;
}

std::string hl_test_id(HELEMENT he)
{
  LPCWSTR id = nullptr;
  HTMLayoutGetAttributeByName(he, "id", &id);
  // Falls back to the tag name, then to "?".
  if (id)
    return hl_test_utf8(id);
  LPCSTR tag = nullptr;
  HTMLayoutGetElementType(he, &tag);
  return tag ? tag : "?";
}

std::string hl_test_value(HELEMENT he)
{
  HLVALUE v;
  if (HTMLayoutControlGetValue(he, &v) != HLDOM_OK)
    return "<fail>";
  LPCWSTR s = nullptr;
  UINT len = 0;
  // Non-string values come back as "<kind N>" with the value's type; the value is cleared either
  // way.
  std::string out = HTMLayoutValueGetString(&v, &s, &len) ? hl_test_utf8(std::u16string(s, len).c_str())
                                                           : "<kind " + std::to_string(v.t) + ">";
  HTMLayoutValueClear(&v);
  return out;
}

BOOL CALLBACK EventLog::proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms)
{
  EventLog *self = (EventLog *)tag;
  std::string id = hl_test_id(he);
  // Mouse entries need the mouse flag, while behaviour entries are always logged.
  if (evtg == HANDLE_MOUSE && self->mouse)
  {
    // cmd indexes names directly, so only codes up to MOUSE_DOWN are used and moves are skipped.
    static const char *names[] = {"enter", "leave", "move", "up", "down"};
    MOUSE_PARAMS *p = (MOUSE_PARAMS *)prms;
    if (p->cmd != MOUSE_MOVE && p->cmd <= MOUSE_DOWN)
      self->log.push_back(std::string(names[p->cmd]) + "@" + id);
  }
  else if (evtg == HANDLE_BEHAVIOR_EVENT)
  {
    BEHAVIOR_EVENT_PARAMS *p = (BEHAVIOR_EVENT_PARAMS *)prms;
    UINT bits = 0;
    // The checked bit is read when this handler runs, which is how tests see a toggle between
    // click and change.
    HTMLayoutGetElementState(p->heTarget, &bits);
    self->log.push_back(std::to_string(p->cmd) + "@" + id + ">" + hl_test_id(p->heTarget) +
      (bits & STATE_CHECKED ? "+" : ""));
    auto it = self->answers.find(id);
    // The answer for this handler's element decides whether bubbling stops; mouse events always
    // get FALSE.
    return it != self->answers.end() ? it->second : FALSE;
  }
  return FALSE;
}

static BOOL CALLBACK hl_test_attach(HELEMENT he, LPVOID param)
{
  HTMLayoutAttachEventHandlerEx(he, EventLog::proc, param, HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT);
  // FALSE keeps the visit going to every element.
  return FALSE;
}

void EventLog::attachAll(HELEMENT root)
{
  // The root is attached directly, in addition to the elements the visit reaches.
  hl_test_attach(root, this);
  HTMLayoutVisitElements(root, nullptr, nullptr, nullptr, hl_test_attach, this, 0);
}
