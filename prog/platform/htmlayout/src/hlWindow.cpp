// Windows: their documents, resource requests and notifications, and the input that becomes
// mouse, key and behaviour events.
#include "hlWindow.h"
#include "hlPaint.h"

namespace hl
{

// Owns each Window by its HWND; the map is a function-local static, so it is built on the first
// call and the unique_ptr deletes a Window when its entry is reset.
static std::map<HWND, std::unique_ptr<Window>> &windows()
{
  static std::map<HWND, std::unique_ptr<Window>> all;
  return all;
}

Window::Window() : painter(new Painter(this)) {}

// Input references go first, then the root's back pointer is cleared before its reference is
// released, so anything reached while the document is released finds no window; the painter is
// destroyed last.
Window::~Window()
{
  clear_input_state(this);
  if (root)
  {
    Element *r = root;
    r->window = nullptr;
    root = nullptr;
    unuse(r);
  }
  painter.reset();
}

// A null HWND gives null; a known HWND gives its existing Window even with create set, so each
// HWND gets at most one Window.
Window *find_window(HWND hwnd, bool create)
{
  if (!hwnd)
    return nullptr;
  auto &all = windows();
  auto it = all.find(hwnd);
  if (it != all.end())
    return it->second.get();
  if (!create)
    return nullptr;
  Window *w = new Window;
  w->hwnd = hwnd;
  all[hwnd].reset(w);
  return w;
}

void destroy_window(HWND hwnd)
{
  // Out of the table first: detach procedures that run while the document goes no longer find it.
  auto it = windows().find(hwnd);
  if (it == windows().end())
    return;
  std::unique_ptr<Window> w = std::move(it->second);
  windows().erase(it);
  w.reset();
}

// Assigning the pointer a slot already holds does nothing, so its reference is not released and
// retaken; otherwise the new reference is taken before the old one is released.
void set_ref(Element *&slot, Element *e)
{
  if (slot == e)
    return;
  if (e)
    use(e);
  Element *old = slot;
  slot = e;
  if (old)
    unuse(old);
}

void clear_input_state(Window *w)
{
  // The hover chain is swapped into a local first, so the window's chain is already empty while
  // its references are released.
  std::vector<Element *> chain;
  chain.swap(w->hoverChain);
  for (Element *e : chain)
    unuse(e);
  set_ref(w->pressed, nullptr);
  set_ref(w->focus, nullptr);
}

// A null element, or one whose window cannot be found, changes nothing; tree selects a structural
// change, otherwise only states changed.
void invalidate(Element *e, bool tree)
{
  Window *w = e ? window_of(e) : nullptr;
  if (!w)
    return;
  if (tree)
    w->painter->treeChanged();
  else
    w->painter->statesChanged();
}

LRESULT notify(Window *w, NMHDR *hdr)
{
  hdr->hwndFrom = w->hwnd;
  hdr->idFrom = 0;
  if (!w->callback)
    return 0;
  return w->callback(WM_NOTIFY, 0, (LPARAM)hdr, w->callbackParam);
}

// Bytes replace any earlier copy under the same URI. Only a URI recorded as a style sheet has its
// text scanned for url() references, which may request further resources; data arriving without a
// request is stored but not scanned.
void data_arrived(Window *w, const std::string &uri, const uint8_t *data, size_t size)
{
  w->resources[uri].assign(data, data + size);
  w->pending.erase(uri);
  w->painter->resourceArrived(uri);
  auto it = w->requested.find(uri);
  if (it != w->requested.end() && it->second == HLRT_DATA_STYLE)
  {
    std::string css = clean_utf8((const char *)data, size);
    scan_css_urls(w, css, uri, nullptr);
  }
}

// Answers true when the bytes are stored, false while they are still awaited or were never asked
// for. A URI already requested and unanswered is not asked for twice.
bool request_resource(Window *w, const std::string &uri, UINT type, Element *principal)
{
  if (uri.empty())
    return false;
  if (w->resources.count(uri))
    return true;
  if (w->requested.count(uri))
    return false;
  // Recorded as requested and pending before the notification, so a callback that asks for the
  // same URI again, or delivers it through data_arrived, finds it there.
  w->requested[uri] = type;
  w->pending.insert(uri);
  std::u16string wide = to_utf16(uri);
  NMHL_LOAD_DATA nm = {};
  nm.hdr.code = HLN_LOAD_DATA;
  nm.uri = wide.c_str();
  nm.dataType = type;
  nm.principal = principal;
  LRESULT answer = notify(w, &nm.hdr);
  if (w->resources.count(uri))
    return true;
  // The callback can also answer at once through outData; a LOAD_DISCARD answer ignores such data.
  if (nm.outData && answer != LOAD_DISCARD)
  {
    data_arrived(w, uri, (const uint8_t *)nm.outData, nm.outDataSize);
    return true;
  }
  // Without a callback nobody will answer, so the request is dropped as a discard is.
  if (answer == LOAD_DISCARD || !w->callback)
    w->pending.erase(uri);
  return false;
}

void check_complete(Window *w)
{
  // Completion happens once per document, and only after the page stopped requesting, every
  // request was answered or dropped, and a root exists; behaviours are attached before the
  // notification goes out.
  if (w->complete || w->requesting || !w->pending.empty() || !w->root)
    return;
  w->complete = true;
  attach_behaviors(w);
  NMHDR hdr = {};
  hdr.code = HLN_DOCUMENT_COMPLETE;
  notify(w, &hdr);
}

// Strips ASCII whitespace from both ends, for example "  tabs \n" becomes "tabs".
static std::string trim8(std::string s)
{
  while (!s.empty() && isspace((unsigned char)s.back()))
    s.pop_back();
  size_t b = 0;
  while (b < s.size() && isspace((unsigned char)s[b]))
    b++;
  return s.substr(b);
}

void attach_behaviors(Window *w)
{
  if (!w->root)
    return;
  // Without a style sheet only inline styles can name a behaviour: no layout document is needed.
  std::vector<Element *> all = subtree_of(w->root);
  bool sheets = false;
  for (Element *e : all)
    sheets = sheets || e->tag == "style" || e->tag == "link";
  // When the layout styles cannot be made, no behaviour is offered at all.
  if (sheets && !w->painter->ensureStyles())
    return;
  std::vector<std::pair<Element *, std::string>> offers;
  for (Element *e : all)
  {
    // An inline behavior style wins over the cascaded one, and only names differing from the one
    // last recorded are offered, so a repeated call offers new or changed names alone.
    const std::u16string *inl = find_style(e, "behavior");
    const char *cascaded = inl || !sheets ? nullptr : w->painter->cascadedStyle(e, "behavior");
    std::string name = trim8(inl ? to_utf8(*inl) : cascaded ? cascaded : "");
    if (!name.empty() && name != e->behavior)
    {
      // Elements are gathered with a reference before any notification, so callbacks that change
      // the tree neither disturb the walk nor free an element waiting for its offer.
      use(e);
      offers.push_back({e, name});
    }
  }
  for (auto &[e, name] : offers)
  {
    // The name is recorded before the notification, so a nested call made from the callback does
    // not offer it again.
    e->behavior = name;
    NMHL_ATTACH_BEHAVIOR nm = {};
    nm.hdr.code = HLN_ATTACH_BEHAVIOR;
    nm.element = e;
    nm.behaviorName = name.c_str();
    notify(w, &nm.hdr);
    if (nm.elementProc)
      HTMLayoutAttachEventHandlerEx(e, nm.elementProc, nm.elementTag, nm.elementEvents);
    unuse(e);
  }
}

BOOL call_handlers(Element *e, UINT group, void *params)
{
  if (e->handlers.empty())
    return FALSE;
  // Handlers run from a copy, so ones attached or detached during a call do not disturb the loop;
  // each is checked against the live list by proc and tag and skipped once it was detached.
  std::vector<Handler> snapshot = e->handlers;
  use(e);
  BOOL handled = FALSE;
  for (const Handler &h : snapshot)
  {
    // Only handlers whose mask includes the event group are called; the first to answer true ends
    // the loop.
    if (!(h.mask & group))
      continue;
    bool still = false;
    for (const Handler &cur : e->handlers)
      still = still || (cur.proc == h.proc && cur.tag == h.tag);
    if (still && h.proc(h.tag, e, group, params))
    {
      handled = TRUE;
      break;
    }
  }
  unuse(e);
  return handled;
}

// The element and its ancestors, each with a reference, for a bubbling event.
static std::vector<Element *> chain_of(Element *e)
{
  std::vector<Element *> chain;
  for (; e; e = e->parent)
  {
    use(e);
    chain.push_back(e);
  }
  return chain;
}

static void release(std::vector<Element *> &chain)
{
  for (Element *e : chain)
    unuse(e);
  chain.clear();
}

// Offers the event to the element and then each ancestor until a handler answers true.
static BOOL bubble(Element *from, UINT group, void *params)
{
  std::vector<Element *> chain = chain_of(from);
  BOOL handled = FALSE;
  // The chain is inner to outer, so the target's handlers answer before its ancestors'; every
  // reference is released whether or not a handler answered.
  for (Element *e : chain)
    if ((handled = call_handlers(e, group, params)) != FALSE)
      break;
  release(chain);
  return handled;
}

BOOL send_mouse(Window *w, Element *target, UINT cmd, POINT pt, UINT buttons, UINT alt)
{
  MOUSE_PARAMS p = {};
  p.cmd = cmd;
  p.target = target;
  // Both positions are the window point: no scrolling offset is applied.
  p.pos = p.pos_document = pt;
  p.button_state = buttons;
  p.alt_state = alt;
  return bubble(target, HANDLE_MOUSE, &p);
}

BOOL send_behavior(Element *from, UINT cmd, Element *target, Element *source)
{
  BEHAVIOR_EVENT_PARAMS p = {};
  p.cmd = cmd;
  p.heTarget = target;
  p.he = source;
  // Bubbling starts at from, which may differ from the target carried in the parameters.
  return bubble(from, HANDLE_BEHAVIOR_EVENT, &p);
}

BOOL send_key(Element *target, UINT cmd, UINT code, UINT alt)
{
  KEY_PARAMS p = {};
  p.cmd = cmd;
  p.target = target;
  p.key_code = code;
  p.alt_state = alt;
  return bubble(target, HANDLE_KEY, &p);
}

static void set_state(Element *e, UINT set, UINT clear)
{
  UINT old = e->state;
  // Clear is applied after set, so a bit named in both ends cleared; a repaint is requested only
  // when the state actually changed.
  e->state = (e->state | set) & ~clear;
  if (e->state != old)
    invalidate(e, false);
}

// Hover follows the element under the cursor: leave goes to each element that lost it (inner
// first), enter to each that gained it (outer first).
static void update_hover(Window *w, Element *target, POINT pt)
{
  // Both chains run from the element outward; for example old [a, b, body] and fresh [c, b, body]
  // send leave to a, then enter to c, while b and body hear nothing.
  std::vector<Element *> fresh = target ? chain_of(target) : std::vector<Element *>();
  std::vector<Element *> old;
  old.swap(w->hoverChain);
  auto contains = [](const std::vector<Element *> &v, Element *e) {
    for (Element *x : v)
      if (x == e)
        return true;
    return false;
  };
  auto tell = [pt](Element *e, UINT cmd) {
    set_state(e, cmd == MOUSE_ENTER ? STATE_HOVER : 0, cmd == MOUSE_LEAVE ? STATE_HOVER : 0);
    MOUSE_PARAMS p = {};
    p.cmd = cmd;
    p.target = e;
    p.pos = p.pos_document = pt;
    // Hover events go straight to the element's own handlers and do not bubble.
    call_handlers(e, HANDLE_MOUSE, &p);
  };
  for (Element *e : old)
    if (!contains(fresh, e))
      tell(e, MOUSE_LEAVE);
  for (size_t i = fresh.size(); i-- > 0;)
    if (!contains(old, fresh[i]))
      tell(fresh[i], MOUSE_ENTER);
  // The old chain's references are released after all notifications; the fresh chain's references
  // pass to the window.
  release(old);
  w->hoverChain = fresh;
}

static void set_focus(Window *w, Element *e)
{
  if (w->focus == e)
    return;
  if (w->focus)
    set_state(w->focus, 0, STATE_FOCUS);
  set_ref(w->focus, e);
  if (e)
  {
    set_state(e, STATE_FOCUS, 0);
    // A focused element gets its caret at the end of its edit text.
    e->caret = edit_text(e).size();
  }
}

// The element a click acts on: an option of a list or drop-down, else the nearest control.
static Element *clickable_of(Element *e)
{
  if (Element *o = option_of(e))
    return o;
  return control_of(e);
}

static void close_popups(Window *w, Element *keep)
{
  std::vector<Element *> open;
  if (!w->root)
    return;
  // Open popups are gathered first and closed afterwards, since closing one changes element states
  // during the walk.
  for (Element *e : subtree_of(w->root))
    if ((e->state & STATE_OWNS_POPUP) && e != keep)
      open.push_back(e);
  for (Element *e : open)
    toggle_popup(w, e, false);
}

// Keys go to the focused element, else to a body child of the root, else to the root itself.
static Element *key_target(Window *w)
{
  if (w->focus)
    return w->focus;
  if (!w->root)
    return nullptr;
  for (Element *c : w->root->nodes)
    if (c->tag == "body")
      return c;
  return w->root;
}

LRESULT handle_input(Window *w, UINT msg, WPARAM wParam, LPARAM lParam, BOOL *handled)
{
  POINT pt = {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
  // These modifiers serve mouse events only; key events carry their own alt flag below.
  UINT alt = ((wParam & 0x0008) ? CONTROL_KEY_PRESSED : 0) | ((wParam & 0x0004) ? SHIFT_KEY_PRESSED : 0);
  *handled = FALSE;
  switch (msg)
  {
  // A resize is recorded and relaid out but not reported as handled.
  case WM_SIZE:
    w->width = LOWORD(lParam);
    w->height = HIWORD(lParam);
    w->painter->layoutChanged();
    return 0;
  case WM_MOUSELEAVE:
    update_hover(w, nullptr, pt);
    *handled = TRUE;
    return 0;
  case WM_KEYDOWN:
  case WM_CHAR:
  case WM_SYSCHAR:
  {
    Element *target = key_target(w);
    if (!target)
      return 0;
    // The target is referenced across the send because handlers may change focus or remove the
    // element.
    use(target);
    UINT keyAlt = msg == WM_SYSCHAR ? ALT_KEY_PRESSED : 0;
    BOOL done = send_key(target, msg == WM_KEYDOWN ? KEY_DOWN : KEY_CHAR, (UINT)wParam, keyAlt);
    // Built-in editing runs only when no handler answered, the message is not WM_SYSCHAR, the
    // target still has focus after the handlers ran, and it is an enabled edit.
    if (!done && msg != WM_SYSCHAR && w->focus == target && is_edit(target) && !is_disabled(target))
      edit_key(w, target, msg, (UINT)wParam);
    unuse(target);
    *handled = TRUE;
    return 0;
  }
  case WM_MOUSEMOVE:
  case WM_LBUTTONDOWN:
  case WM_LBUTTONUP:
  case WM_RBUTTONDOWN:
  case WM_RBUTTONUP:
    break;
  default:
    return 0;
  }
  if (!w->root)
    return 0;
  *handled = TRUE;
  // Mouse messages count as handled once a root exists, even when nothing is hit; hover is updated
  // before the message's own event is sent.
  Element *target = w->painter->hitTest(pt.x, pt.y);
  if (!target)
    return 0;
  use(target);
  update_hover(w, target, pt);
  switch (msg)
  {
  case WM_MOUSEMOVE:
    // With both buttons down, the main button is reported.
    send_mouse(w, target, MOUSE_MOVE, pt, (wParam & MK_LBUTTON) ? MAIN_MOUSE_BUTTON : (wParam & MK_RBUTTON) ? PROP_MOUSE_BUTTON : 0, alt);
    break;
  case WM_LBUTTONDOWN:
  {
    Element *ctl = control_of(target);
    // Pressing anywhere else than an enabled edit clears focus; the hit element and all its
    // ancestors become active and the element is remembered as pressed.
    set_focus(w, ctl && is_edit(ctl) && !is_disabled(ctl) ? ctl : nullptr);
    for (Element *e = target; e; e = e->parent)
      set_state(e, STATE_ACTIVE, 0);
    set_ref(w->pressed, target);
    send_mouse(w, target, MOUSE_DOWN, pt, MAIN_MOUSE_BUTTON, alt);
    break;
  }
  case WM_LBUTTONUP:
  {
    send_mouse(w, target, MOUSE_UP, pt, MAIN_MOUSE_BUTTON, alt);
    // Active is cleared across the whole tree, not just the current chain, since the release may
    // land elsewhere than the press.
    for (Element *e : w->root ? subtree_of(w->root) : std::vector<Element *>())
      if (e->state & STATE_ACTIVE)
        set_state(e, 0, STATE_ACTIVE);
    // A local reference keeps the pressed element alive after the window drops its own.
    Element *pressed = w->pressed;
    if (pressed)
      use(pressed);
    set_ref(w->pressed, nullptr);
    Element *ctl = clickable_of(target);
    bool inPopup = false;
    // A click needs press and release on the same enabled clickable element; for example pressing
    // a button and releasing over another one clicks nothing and closes popups.
    if (ctl && pressed && clickable_of(pressed) == ctl && !is_disabled(ctl))
    {
      if (ctl->tag == "option")
      {
        inPopup = true;
        choose_option(w, ctl);
      }
      else if (control_type(ctl) == CTL_DD_SELECT)
      {
        inPopup = true;
        toggle_popup(w, ctl, !(ctl->state & STATE_OWNS_POPUP));
      }
      else
        click_control(w, ctl);
    }
    // Choosing an option or toggling a drop-down leaves other popups as they are; every other
    // release closes all of them.
    if (!inPopup)
      close_popups(w, nullptr);
    if (pressed)
      unuse(pressed);
    break;
  }
  case WM_RBUTTONDOWN:
    send_mouse(w, target, MOUSE_DOWN, pt, PROP_MOUSE_BUTTON, alt);
    break;
  case WM_RBUTTONUP:
    send_mouse(w, target, MOUSE_UP, pt, PROP_MOUSE_BUTTON, alt);
    break;
  }
  unuse(target);
  return 0;
}

} // namespace hl

namespace hl
{

void request_page_resources(Window *w)
{
  struct Need
  {
    Element *e;
    std::string uri;
    UINT type;
    bool css;
  };
  std::vector<Need> needs;
  // A stylesheet link matches rel case-insensitively by substring; one element can yield two
  // needs, for instance a link that also carries a style attribute.
  for (Element *e : subtree_of(w->root))
  {
    if (e->tag == "link" && lower(attr8(e, "rel")).find("stylesheet") != std::string::npos && find_attr(e, "href"))
      needs.push_back({e, attr8(e, "href"), HLRT_DATA_STYLE, false});
    else if (e->tag == "img" && find_attr(e, "src"))
      needs.push_back({e, attr8(e, "src"), HLRT_DATA_IMAGE, false});
    else if (e->tag == "style" && !e->nodes.empty())
    {
      std::string css;
      write_text(e, css);
      // The text of a style element, or of a style attribute, is scanned for url() references with
      // an empty base URI.
      needs.push_back({e, css, 0, true});
    }
    if (const std::u16string *style = find_attr(e, "style"))
      needs.push_back({e, to_utf8(*style), 0, true});
  }
  // All needs are referenced before any request, because callbacks answering a request may change
  // the tree; each is released after its own turn.
  for (Need &n : needs)
    use(n.e);
  for (Need &n : needs)
  {
    if (n.css)
      scan_css_urls(w, n.uri, "", n.e);
    else
      request_resource(w, n.uri, n.type, n.e);
    unuse(n.e);
  }
}

} // namespace hl
