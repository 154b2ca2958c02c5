// The component's calls: windows, elements, content, controls and event handlers.
#include "hlPaint.h"
#include "hlWindow.h"
#include <htmlayout/ost_htmlayout_behavior.h>
#include <string.h>
#include <strings.h>

using namespace hl;

// The mutex is recursive, so a handler or callback that calls back into the component on the same
// thread, while the lock is held, can take it again.
#define HL_LOCK std::lock_guard<std::recursive_mutex> hlGuard(dom_lock())
// Turns a handle into its Element through el. When el gives null, the enclosing function returns
// HLDOM_INVALID_HANDLE.
#define HL_ELEMENT(var, he)                                                                                            \
  Element *var = el(he);                                                                                               \
  if (!var)                                                                                                            \
  return HLDOM_INVALID_HANDLE

// A query that answers one thing of a live element through an out parameter.
template <class T, class Fn>
static HLDOM_RESULT answer(HELEMENT he, T *out, Fn &&fn)
{
  HL_LOCK;
  // The handle is checked before the out pointer, so a dead handle reports INVALID_HANDLE even
  // when out is null.
  HL_ELEMENT(e, he);
  if (!out)
    return HLDOM_INVALID_PARAMETER;
  *out = fn(e);
  return HLDOM_OK;
}

LRESULT HTMLayoutProcND(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, BOOL *pbHandled)
{
  HL_LOCK;
  BOOL handled = FALSE;
  LRESULT result = 0;
  // WM_NCDESTROY forgets the window instead of passing the message on. Any other message goes to
  // handle_input, and the handled flag is still written when no window is found.
  if (msg == WM_NCDESTROY)
    destroy_window(hwnd);
  else if (Window *w = find_window(hwnd, true))
    result = handle_input(w, msg, wParam, lParam, &handled);
  if (pbHandled)
    *pbHandled = handled;
  return result;
}

void HTMLayoutSetCallback(HWND hwnd, LPHTMLAYOUT_NOTIFY cb, LPVOID cbParam)
{
  HL_LOCK;
  if (Window *w = find_window(hwnd, true))
  {
    w->callback = cb;
    w->callbackParam = cbParam;
  }
}

BOOL HTMLayoutSetMode(HWND hwnd, int mode)
{
  HL_LOCK;
  Window *w = find_window(hwnd, true);
  if (!w)
    return FALSE;
  w->mode = mode;
  return TRUE;
}

BOOL HTMLayoutLoadHtml(HWND hwnd, LPCBYTE html, UINT htmlSize)
{
  HL_LOCK;
  Window *w = find_window(hwnd, true);
  // A null buffer with size 0 is allowed and loads an empty page; a null buffer with a size is
  // refused.
  if (!w || (!html && htmlSize))
    return FALSE;
  clear_input_state(w);
  if (Element *old = w->root)
  {
    // The old root loses its window link before its reference is dropped, so a handle still held
    // elsewhere answers as a detached element.
    old->window = nullptr;
    w->root = nullptr;
    unuse(old);
  }
  // The new page starts with no resources fetched and none outstanding, and complete stays false
  // until check_complete finds nothing pending.
  w->resources.clear();
  w->requested.clear();
  w->pending.clear();
  w->complete = false;
  Element *root = parse_page((const char *)html, htmlSize);
  root->window = w;
  w->root = root;
  init_controls(root);
  w->painter->treeChanged();
  // Answers given at once must not complete the page before its last request is made.
  w->requesting = true;
  request_page_resources(w);
  w->requesting = false;
  // Completion is checked only after requesting is cleared. A page whose requests were all
  // answered inside the loop, or which made none, completes here.
  check_complete(w);
  return TRUE;
}

BOOL HTMLayoutDataReady(HWND hwnd, LPCWSTR uri, LPCBYTE data, DWORD dataLength)
{
  HL_LOCK;
  Window *w = find_window(hwnd, false);
  if (!w || !uri || (!data && dataLength))
    return FALSE;
  // The uri is read up to its zero and converted to UTF-8 before data_arrived is called.
  data_arrived(w, to_utf8(std::u16string(uri)), data, dataLength);
  check_complete(w);
  return TRUE;
}

BOOL HTMLayoutPaint(HWND hwnd, void *pixels, int width, int height, int pitch)
{
  HL_LOCK;
  Window *w = find_window(hwnd, false);
  // pitch is in bytes and must hold a whole row of 4-byte pixels: width 100 needs a pitch of at
  // least 400, and one that divides by 4, because the painter gets pitch / 4 pixels per row.
  if (!w || !pixels || width <= 0 || height <= 0 || pitch < width * 4 || pitch % 4)
    return FALSE;
  // Only a real size change marks the layout stale. The painter lays the page out again during
  // this paint.
  if (w->width != width || w->height != height)
  {
    w->width = width;
    w->height = height;
    w->painter->layoutChanged();
  }
  return w->painter->paint((uint32_t *)pixels, width, height, pitch / 4) ? TRUE : FALSE;
}

UINT HTMLayoutGetChangeCount(HWND hwnd)
{
  HL_LOCK;
  Window *w = find_window(hwnd, false);
  // An unknown window answers 0.
  return w ? w->painter->changeCount() : 0;
}

void HTMLayoutDestroyWindow(HWND hwnd)
{
  HL_LOCK;
  destroy_window(hwnd);
}

HLDOM_RESULT HTMLayout_UseElement(HELEMENT he)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  use(e);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayout_UnuseElement(HELEMENT he)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  unuse(e);
  return HLDOM_OK;
}

// A query of a window's document that answers one element.
template <class Fn>
static HLDOM_RESULT answer_of_window(HWND hwnd, HELEMENT *phe, Fn &&fn)
{
  HL_LOCK;
  if (!phe)
    return HLDOM_INVALID_PARAMETER;
  *phe = nullptr;
  Window *w = find_window(hwnd, false);
  if (!w)
    return HLDOM_INVALID_HWND;
  // A window with no page fails instead of answering null with OK.
  if (!w->root)
    return HLDOM_OPERATION_FAILED;
  *phe = fn(w);
  return *phe ? HLDOM_OK : HLDOM_OPERATION_FAILED;
}

HLDOM_RESULT HTMLayoutGetRootElement(HWND hwnd, HELEMENT *phe)
{
  return answer_of_window(hwnd, phe, [](Window *w) { return w->root; });
}

static bool visit_matches(const Element *e, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue)
{
  // A null, empty or "*" tag matches any element; any other tag is compared without case, so "DIV"
  // matches div.
  if (tagName && *tagName && strcmp(tagName, "*") != 0 && strcasecmp(tagName, e->tag.c_str()) != 0)
    return false;
  if (!attributeName || !*attributeName)
    return true;
  const std::u16string *v = find_attr(e, attributeName);
  // With no value pattern, any element that has the attribute matches, even one whose value is
  // empty.
  return v && (!attributeValue || wildcard_match(attributeValue, *v));
}

HLDOM_RESULT HTMLayoutVisitElements(HELEMENT he, LPCSTR tagName, LPCSTR attributeName, LPCWSTR attributeValue,
  HTMLayoutElementCallback *callback, LPVOID param, DWORD depth)
{
  HL_LOCK;
  HL_ELEMENT(start, he);
  if (!callback)
    return HLDOM_INVALID_PARAMETER;
  // Matches are gathered first, so a callback that changes the tree does not upset the walk.
  std::vector<Element *> found;
  std::vector<std::pair<Element *, DWORD>> stack;
  // Children are pushed in reverse so that the first child is popped first, which gives document
  // order. Text nodes are skipped, and direct children are level 1.
  for (size_t i = start->nodes.size(); i-- > 0;)
    if (!start->nodes[i]->isText())
      stack.push_back({start->nodes[i], 1});
  while (!stack.empty())
  {
    auto [e, level] = stack.back();
    stack.pop_back();
    if (visit_matches(e, tagName, attributeName, attributeValue))
    {
      // Each match holds a reference while it waits for its turn, so an element detached by an
      // earlier callback is not freed first.
      use(e);
      found.push_back(e);
    }
    // With depth 2, children (level 1) and grandchildren (level 2) are visited, and nothing at
    // level 3 is pushed.
    if (depth == 0 || level < depth)
      for (size_t i = e->nodes.size(); i-- > 0;)
        if (!e->nodes[i]->isText())
          stack.push_back({e->nodes[i], level + 1});
  }
  bool stopped = false;
  for (Element *e : found)
  {
    // Matches that an earlier callback left dead are skipped. After a stop, the loop still runs to
    // drop every reference it took.
    if (!stopped && is_live(e) && callback(e, param))
      stopped = true;
    unuse(e);
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetChildrenCount(HELEMENT he, UINT *count)
{
  return answer(he, count, [](Element *e) { return (UINT)element_count(e); });
}

HLDOM_RESULT HTMLayoutGetNthChild(HELEMENT he, UINT n, HELEMENT *phe)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (!phe)
    return HLDOM_INVALID_PARAMETER;
  *phe = nth_element(e, n);
  // An n at or past the number of element children gives INVALID_PARAMETER and null.
  return *phe ? HLDOM_OK : HLDOM_INVALID_PARAMETER;
}

HLDOM_RESULT HTMLayoutGetParentElement(HELEMENT he, HELEMENT *p_parent_he)
{
  // A root or detached element answers a null parent with OK.
  return answer(he, p_parent_he, [](Element *e) { return (HELEMENT)e->parent; });
}

HLDOM_RESULT HTMLayoutGetElementType(HELEMENT he, LPCSTR *p_type)
{
  return answer(he, p_type, [](Element *e) { return e->tag.c_str(); });
}

HLDOM_RESULT HTMLayoutCreateElement(LPCSTR tagname, LPCWSTR textOrNull, HELEMENT *phe)
{
  HL_LOCK;
  if (!phe || !tagname || !*tagname)
    return HLDOM_INVALID_PARAMETER;
  // The element keeps the caller's reference. The text child's creation reference is dropped once
  // it is inserted, so the element's hold on it is the one left.
  Element *e = new_element(tagname);
  if (textOrNull && *textOrNull)
  {
    Element *t = new_text(to_utf8(std::u16string(textOrNull)));
    insert_node(e, t, 0);
    unuse(t);
  }
  *phe = e;
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutInsertElement(HELEMENT he, HELEMENT hparent, UINT index)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  HL_ELEMENT(parent, hparent);
  // The call is refused when e is a window's root or when is_ancestor(e, parent) holds.
  if (e->window || is_ancestor(e, parent))
    return HLDOM_INVALID_PARAMETER;
  if (depth_of(parent) + 1 + height_of(e) > kMaxDepth)
    return HLDOM_OPERATION_FAILED;
  // The extra reference keeps e alive between take_out and insert_node, since the unuse that
  // follows drops the old parent's hold, which may otherwise be the last.
  use(e);
  if (e->parent)
  {
    invalidate(e->parent, true);
    take_out(e);
    unuse(e);
  }
  // node_index_of_element turns an index among element children into a position among all nodes,
  // text included.
  insert_node(parent, e, node_index_of_element(parent, index));
  // This drops the guard taken above, so the count ends raised only by the new parent's hold.
  unuse(e);
  init_controls(e);
  invalidate(parent, true);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutDetachElement(HELEMENT he)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (e->parent)
  {
    // The old parent is invalidated while e is still under it. The unuse then drops the parent's
    // hold, which frees e when no other reference remains.
    invalidate(e->parent, true);
    take_out(e);
    unuse(e);
  }
  return HLDOM_OK;
}

// Deleting is detaching: the element lives on for as long as other references to it remain.
HLDOM_RESULT HTMLayoutDeleteElement(HELEMENT he) { return HTMLayoutDetachElement(he); }

HLDOM_RESULT HTMLayoutUpdateElement(HELEMENT he, BOOL remeasure)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  // A detached element has no window, and nothing is done. Otherwise the layout is marked stale,
  // and on a completed page attach_behaviors runs again.
  if (Window *w = window_of(e))
  {
    w->painter->layoutChanged();
    if (w->complete)
      attach_behaviors(w);
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR *p_value)
{
  if (!name)
    return HLDOM_INVALID_PARAMETER;
  // The answer points into the attribute's storage; a missing attribute gives null with OK.
  return answer(he, p_value, [name](Element *e) {
    const std::u16string *v = find_attr(e, name);
    return v ? v->c_str() : nullptr;
  });
}

// An attribute (removed by a null value) or an inline style (removed by a null or empty value).
static HLDOM_RESULT set_named(HELEMENT he, LPCSTR name, LPCWSTR value, bool style)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (!name || !*name)
    return HLDOM_INVALID_PARAMETER;
  // A null value becomes an empty string. For a style both remove it; an attribute gets nullptr
  // only for null, so an empty value is stored as empty.
  std::u16string v = value ? std::u16string(value) : std::u16string();
  if (style)
    set_style(e, name, &v);
  else
    set_attr(e, name, value ? &v : nullptr);
  // The second argument is true here, as after every tree change in this file; a state change
  // passes it only when STATE_POPUP flips.
  invalidate(e, true);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetAttributeByName(HELEMENT he, LPCSTR name, LPCWSTR value)
{
  return set_named(he, name, value, false);
}

HLDOM_RESULT HTMLayoutGetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR *p_value)
{
  if (!name)
    return HLDOM_INVALID_PARAMETER;
  // The inline style wins. Otherwise the painter's cascaded value is looked up by the lowered name
  // ("Color" becomes "color") and kept in scratch16, which the next style or text query on the
  // same element overwrites.
  return answer(he, p_value, [name](Element *e) -> LPCWSTR {
    if (const std::u16string *v = find_style(e, name))
      return v->c_str();
    Window *w = window_of(e);
    const char *cascaded = w ? w->painter->cascadedStyle(e, lower(name).c_str()) : nullptr;
    if (!cascaded)
      return nullptr;
    e->scratch16 = to_utf16(std::string(cascaded));
    return e->scratch16.c_str();
  });
}

HLDOM_RESULT HTMLayoutSetStyleAttribute(HELEMENT he, LPCSTR name, LPCWSTR value)
{
  return set_named(he, name, value, true);
}

HLDOM_RESULT HTMLayoutGetElementState(HELEMENT he, UINT *pstateBits)
{
  return answer(he, pstateBits, [](Element *e) { return e->state; });
}

HLDOM_RESULT HTMLayoutSetElementState(HELEMENT he, UINT stateBitsToSet, UINT stateBitsToClear, BOOL updateView)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  UINT old = e->state;
  // The clear mask is applied after the set mask, so a bit named in both ends cleared: state 0x2
  // with set 0x6 and clear 0x2 gives 0x4.
  e->state = (e->state | stateBitsToSet) & ~stateBitsToClear;
  // Only a real change invalidates, and it asks for the fuller update only when STATE_POPUP flips.
  if (e->state != old)
    invalidate(e, ((old ^ e->state) & STATE_POPUP) != 0);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementHtml(HELEMENT he, LPBYTE *utf8bytes, BOOL outer)
{
  return answer(he, utf8bytes, [outer](Element *e) {
    e->scratch8.clear();
    // scratch8 is rebuilt on each call, so the returned pointer is good until the next such call
    // on the element.
    write_html(e, e->scratch8, outer != FALSE);
    return (LPBYTE)e->scratch8.c_str();
  });
}

HLDOM_RESULT HTMLayoutSetElementHtml(HELEMENT he, LPCBYTE html, DWORD htmlLength, UINT where)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if ((!html && htmlLength) || where > SIH_APPEND_AFTER_LAST)
    return HLDOM_INVALID_PARAMETER;
  // The reference keeps e alive through parsing and control setup, which may drop other holds on
  // it.
  use(e);
  if (where == SIH_REPLACE_CONTENT)
    clear_children(e);
  // parse_into appends the new nodes, and rotate moves them in front of the old ones: old [a,b]
  // with parsed [x] becomes [a,b,x], then [x,a,b].
  size_t before = e->nodes.size();
  parse_into(e, (const char *)html, htmlLength);
  if (where == SIH_INSERT_AT_START)
    std::rotate(e->nodes.begin(), e->nodes.begin() + before, e->nodes.end());
  init_controls(e);
  invalidate(e, true);
  unuse(e);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutGetElementInnerText16(HELEMENT he, LPWSTR *utf16words)
{
  return answer(he, utf16words, [](Element *e) {
    std::string text;
    write_text(e, text);
    // This shares scratch16 with GetStyleAttribute, so each answer replaces the other's.
    e->scratch16 = to_utf16(text);
    return e->scratch16.data();
  });
}

static void set_inner_text(Element *e, const std::string &utf8)
{
  // An editable input keeps its text as its control value rather than as child nodes.
  if (e->tag == "input" && is_edit(e))
  {
    HLVALUE v;
    HTMLayoutValueInit(&v);
    std::u16string wide = to_utf16(utf8);
    HTMLayoutValueString(&v, wide.data(), (UINT)wide.size());
    set_value(e, &v);
    HTMLayoutValueClear(&v);
    return;
  }
  clear_children(e);
  if (!utf8.empty())
  {
    Element *t = new_text(utf8);
    insert_node(e, t, 0);
    unuse(t);
  }
  invalidate(e, true);
}

HLDOM_RESULT HTMLayoutSetElementInnerText(HELEMENT he, LPCBYTE utf8bytes, UINT length)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (!utf8bytes && length)
    return HLDOM_INVALID_PARAMETER;
  // The text ends at its first zero byte, if any.
  size_t n = utf8bytes ? strnlen((const char *)utf8bytes, length) : 0;
  // The bytes go through clean_utf8 before they are stored.
  set_inner_text(e, clean_utf8((const char *)utf8bytes, n));
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutSetElementInnerText16(HELEMENT he, LPCWSTR utf16words, UINT length)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (!utf16words && length)
    return HLDOM_INVALID_PARAMETER;
  size_t n = 0;
  // The scan stops at length or at the first zero unit, whichever comes first.
  while (n < length && utf16words[n])
    n++;
  set_inner_text(e, to_utf8(utf16words, n));
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutControlGetType(HELEMENT he, UINT *pType)
{
  return answer(he, pType, [](Element *e) { return control_type(e); });
}

HLDOM_RESULT HTMLayoutControlGetValue(HELEMENT he, HLVALUE *pVal)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (!pVal)
    return HLDOM_INVALID_PARAMETER;
  // pVal is set up fresh before get_value fills it.
  HTMLayoutValueInit(pVal);
  get_value(e, pVal);
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutControlSetValue(HELEMENT he, const HLVALUE *pVal)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (!pVal)
    return HLDOM_INVALID_PARAMETER;
  // A value the control does not take gives OPERATION_FAILED.
  return set_value(e, pVal) ? HLDOM_OK : HLDOM_OPERATION_FAILED;
}

HLDOM_RESULT HTMLayoutAttachEventHandlerEx(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag, UINT subscription)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  if (!pep)
    return HLDOM_INVALID_PARAMETER;
  // A proc and tag pair that is already attached only gets its new mask; no second attach call is
  // made.
  for (Handler &h : e->handlers)
    if (h.proc == pep && h.tag == tag)
    {
      h.mask = subscription;
      return HLDOM_OK;
    }
  e->handlers.push_back({pep, tag, subscription});
  // DISABLE_INITIALIZATION skips the attach call. The reference around the call keeps e alive even
  // if the handler drops its other holds.
  if (!(subscription & DISABLE_INITIALIZATION))
  {
    use(e);
    INITIALIZATION_PARAMS p{BEHAVIOR_ATTACH};
    pep(tag, e, HANDLE_INITIALIZATION, &p);
    unuse(e);
  }
  return HLDOM_OK;
}

HLDOM_RESULT HTMLayoutDetachEventHandler(HELEMENT he, LPELEMENT_EVENT_PROC pep, LPVOID tag)
{
  HL_LOCK;
  HL_ELEMENT(e, he);
  for (size_t i = 0; i < e->handlers.size(); i++)
    if (e->handlers[i].proc == pep && e->handlers[i].tag == tag)
    {
      // The handler is copied before erase removes it, and the detach call depends on the mask it
      // had when it was attached.
      Handler h = e->handlers[i];
      e->handlers.erase(e->handlers.begin() + i);
      if (!(h.mask & DISABLE_INITIALIZATION))
      {
        use(e);
        INITIALIZATION_PARAMS p{BEHAVIOR_DETACH};
        h.proc(h.tag, e, HANDLE_INITIALIZATION, &p);
        unuse(e);
      }
      return HLDOM_OK;
    }
  // No handler with this proc and tag was attached.
  return HLDOM_OK_NOT_HANDLED;
}

HLDOM_RESULT HTMLayoutFindElement(HWND hwnd, POINT pt, HELEMENT *phe)
{
  return answer_of_window(hwnd, phe, [pt](Window *w) {
    Element *e = w->painter->hitTest(pt.x, pt.y);
    // The reference taken here belongs to the caller.
    if (e)
      use(e);
    return e;
  });
}

namespace htmlayout
{

BOOL CALLBACK event_handler::element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms)
{
  // The tag is the event_handler object given when the procedure was attached.
  event_handler *h = (event_handler *)tag;
  if (!h)
    return FALSE;
  switch (evtg)
  {
  case HANDLE_INITIALIZATION:
    // prms is cast to the record that belongs to the event group. Initialization always answers
    // TRUE, whether it attaches or detaches.
    if (((INITIALIZATION_PARAMS *)prms)->cmd == BEHAVIOR_ATTACH)
      h->attached(he);
    else
      h->detached(he);
    return TRUE;
  case HANDLE_MOUSE: return h->handle_mouse(he, *(MOUSE_PARAMS *)prms);
  case HANDLE_KEY: return h->handle_key(he, *(KEY_PARAMS *)prms);
  case HANDLE_BEHAVIOR_EVENT: return h->handle_event(he, *(BEHAVIOR_EVENT_PARAMS *)prms);
  // Any other group goes unhandled.
  default: return FALSE;
  }
}

} // namespace htmlayout
