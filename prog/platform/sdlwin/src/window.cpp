/*
 * Emulates the Win32 window and message API on top of SDL. Each window is a Window record backed
 * by an SDL window that is the size of the client area, and all process-wide state lives in the
 * State returned by st(). Reading a message (take_message) pumps SDL and turns its events into
 * Win32-style input messages queued in State::input. It then answers, in this order, from the
 * mutex-guarded posted queue, a pending WM_QUIT, queued input, a synthesized WM_PAINT for an
 * invalid visible window, and a due WM_TIMER. Window procedures are called directly through
 * send(), which counts nesting so that destroyed windows stay in the graveyard until no call is
 * running. The sdlwin_fake_* functions push SDL events, so fake input goes through the same
 * translation as real input.
 */
#include "sdlwin_internal.h"
#include <win32/ost_win32_text.h>
#include <SDL.h>
#include <fenv.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <map>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace
{

// A registered class. The name is held in its own string because RegisterClassW nulls the name and
// menu pointers in the stored WNDCLASSW, so no caller memory is kept.
struct WindowClass
{
  std::u16string name;
  WNDCLASSW wc;
};

// One created window. Geometry is kept as the client rectangle in screen coordinates, and the SDL
// window is created at exactly that position and size.
struct Window
{
  HWND handle;
  WNDPROC proc;
  HCURSOR cursor;
  std::u16string title;
  std::u16string className; // empty for child windows, which are not published
  DWORD style, exStyle;
  int clientX, clientY, clientW, clientH; // client area in screen coordinates
  // sdlId is how SDL events find this window (find_sdl_window). Both fields change when
  // shape_sdl_window replaces the SDL window with a shaped one.
  SDL_Window *sdl = nullptr;
  uint32_t sdlId = 0;
  // invalid makes take_message synthesize WM_PAINT while the window is visible. BeginPaint,
  // ValidateRect and DefWindowProcW's WM_PAINT clear it.
  bool visible = false, iconic = false, invalid = false;
  LONG_PTR userData = 0;
  // hasRegion: SetWindowRgn gave a region. shaped: the SDL window was recreated as a shaped
  // window. presented: at least one frame was shown since the surface was made, so dirty
  // rectangles may limit later updates.
  bool hasRegion = false, shaped = false, presented = false;
  std::vector<RECT> region; // client coordinates
  // The region as one byte per client pixel (maskW x maskH), made for the size presented.
  std::vector<uint8_t> regionMask;
  // The client size regionMask was built for. A mismatch with clientW/clientH makes
  // update_region_mask rebuild it, and makes in_region fall back to scanning the rectangles.
  int maskW = 0, maskH = 0;
  // Scratch row reused by sdlwin_present_pixels, so each present does not allocate.
  std::vector<uint32_t> presentRow;
  struct Timer
  {
    UINT_PTR id;
    // period is in milliseconds (at least 10). due is an absolute now_ms() time, compared with a
    // signed difference so that clock wraparound is handled.
    DWORD period, due;
  };
  std::vector<Timer> timers;
};

// Per-process window state, used without a lock. Only the posted queue, kept outside this struct,
// is guarded by a mutex.
struct State
{
  std::vector<WindowClass> classes;
  std::vector<std::unique_ptr<Window>> windows;
  std::vector<std::unique_ptr<Window>> graveyard; // destroyed while a message may still run
  // Low 32 bits of the next handle. It grows by 0x10 for each window, so handles are not reused
  // within a process.
  uintptr_t nextHandle = 0x10010;
  // Number of window-procedure calls in progress through send(). take_message frees the graveyard,
  // and serves restore and foreign requests, only when this is 0.
  int sendDepth = 0;

  std::deque<MSG> input; // input messages wait behind posted ones
  // Set by PostQuitMessage. take_message reports WM_QUIT after every matching posted message and
  // before queued input; only one quit is pending at a time.
  bool quitPosted = false;
  int quitCode = 0;

  // active is also what GetForegroundWindow answers. focus receives keyboard and text messages.
  // capture receives all legacy mouse messages while set.
  HWND active = nullptr, focus = nullptr, capture = nullptr;
  // Set when Alt is pressed without a repeat, and cleared by any other fresh key press.
  // DefWindowProcW turns the release of a lone Alt into SC_KEYMENU.
  bool altAlone = false;
  // Current state of each scancode. It gives the repeat bit of key messages and the Alt/Ctrl
  // modifiers.
  bool keyDown[SDL_NUM_SCANCODES] = {};

  POINT cursor = {0, 0};
  bool clipped = false;
  RECT clip = {0, 0, 0, 0};
  // SetCursorPos records where it warped, so that the one motion event SDL reports at exactly that
  // point is swallowed and not seen as user movement.
  bool warpPending = false;
  POINT warpTarget = {0, 0};
  // The ShowCursor display counter together with whether SetCursor last got a non-null cursor. The
  // cursor shows only when both allow it (count >= 0 and a cursor set).
  int cursorCount = 0;
  bool cursorSet = true;

  // When set, later SDL windows are created with SDL_WINDOW_OPENGL. Surface fill, present, pixel
  // reads and shaping refuse such windows.
  bool openglWindows = false;
  UINT mouseButtons = 0; // MK_ bits of the buttons held
  // 0 means never polled. poll_restore_requests stores 1 when the clock reads 0, so 0 keeps that
  // meaning.
  DWORD lastRestorePoll = 0;
  // Filled by sdlwin_set_system_metric and consulted before the defaults in GetSystemMetrics, so
  // overrides also change the frame sizes.
  std::map<int, int> metrics; // overrides
  // Counts SC_KEYMENU and SC_MOUSEMENU commands that reached DefWindowProcW.
  int systemMenuCount = 0;
  // Only stored and returned; it changes nothing else here.
  DWORD priority = NORMAL_PRIORITY_CLASS;
  // Windows that get WM_DEVICECHANGE when a joystick is added or removed. A window appears once
  // per registration.
  std::vector<HWND> deviceNotify;
};

// The one State of the process, created on first use. That way calls made during static
// initialization also find it.
State &st()
{
  static State *s = new State; // outlives static destructors that may still post
  return *s;
}

// post_lock guards posted. PostMessageW appends under it, and take_message, drop_messages_for and
// sdlwin_fake_reset_queue read or clear it under it.
std::mutex post_lock;
std::deque<MSG> posted;
int video_state = 0; // 0 untried, 1 up, -1 failed
// The screen saver the program asked for; applied when the video subsystem starts.
static bool screen_saver_on = true;
// Text of the failed video start, built by sdlwin_init_video and returned by sdlwin_video_error.
char video_error[512] = "";
// SDL user event type registered when video starts, or (Uint32)-1 before that. PostMessageW pushes
// it so that SDL_WaitEventTimeout in GetMessageW returns early.
Uint32 wake_event = (Uint32)-1;
// Replacement clock installed by sdlwin_set_clock. Timers and the restore-poll interval use
// now_ms, so a replaced clock drives both.
DWORD (*clock_fn)() = nullptr;

// Milliseconds as a DWORD, which wraps. Callers compare times by difference, never by order.
DWORD now_ms()
{
  if (clock_fn)
    return clock_fn();
  using namespace std::chrono;
  return (DWORD)duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Linear search of live windows. Null handles and destroyed windows (those in the graveyard) give
// null.
Window *find_window(HWND hwnd)
{
  if (!hwnd)
    return nullptr;
  for (auto &w : st().windows)
    if (w->handle == hwnd)
      return w.get();
  return nullptr;
}

// Maps an SDL window ID from an event to our window. Callers ignore events whose ID matches no
// live window.
Window *find_sdl_window(uint32_t id)
{
  for (auto &w : st().windows)
    if (w->sdlId == id)
      return w.get();
  return nullptr;
}

// Compares with only A-Z folded to lower case. It answers 0 only when both strings end at the same
// point, so "Foo" against "FOOD" stops at i = 3 with b[3] non-zero and gives 1. Callers use only
// the equal/unequal result.
int ascii_icmp(const std::u16string &a, LPCWSTR b)
{
  size_t i = 0;
  for (; i < a.size() && b[i]; i++)
  {
    char16_t x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z')
      x += 32;
    if (y >= 'A' && y <= 'Z')
      y += 32;
    if (x != y)
      return x < y ? -1 : 1;
  }
  return (i == a.size() && !b[i]) ? 0 : 1;
}

// Class lookup by name, ignoring ASCII case. A null name finds nothing.
WindowClass *find_class(LPCWSTR name)
{
  if (!name)
    return nullptr;
  for (WindowClass &c : st().classes)
    if (ascii_icmp(c.name, name) == 0)
      return &c;
  return nullptr;
}

// Two passes: the first asks for the UTF-8 length, the second converts into a string of that size.
// A failed conversion gives an empty string.
std::string to_utf8(const std::u16string &s)
{
  if (s.empty())
    return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, s.data(), (int)s.size(), out.data(), n, nullptr, nullptr);
  return out;
}

// Message time in SDL ticks once video is up, else 0.
DWORD msg_time() { return video_state > 0 ? SDL_GetTicks() : 0; }

// Input messages carry the time and the cursor position as they were when the SDL event was
// translated.
void queue_input(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp)
{
  MSG m = {hwnd, msg, wp, lp, msg_time(), st().cursor};
  st().input.push_back(m);
}

// Frame thickness around the client area. A caption or thick frame gives the dialog frame on every
// side, and a full caption (both WS_CAPTION bits) adds the caption height on top. With default
// metrics WS_OVERLAPPEDWINDOW gives left/right/bottom 3 and top 23.
void frame_sizes(DWORD style, RECT *f)
{
  bool framed = (style & (WS_THICKFRAME | WS_CAPTION)) != 0;
  int bx = framed ? GetSystemMetrics(SM_CXDLGFRAME) : 0, by = framed ? GetSystemMetrics(SM_CYDLGFRAME) : 0;
  f->left = f->right = bx;
  f->bottom = by;
  f->top = by + ((style & WS_CAPTION) == WS_CAPTION ? GetSystemMetrics(SM_CYCAPTION) : 0);
}

// The region's mask for the client size; its rectangles are looked at only here.
void update_region_mask(Window *w)
{
  // Nothing to do without a region, or when a non-empty mask already matches the client size.
  // SetWindowRgn clears the mask to force a rebuild.
  if (!w->hasRegion || (w->maskW == w->clientW && w->maskH == w->clientH && !w->regionMask.empty()))
    return;
  w->maskW = w->clientW;
  w->maskH = w->clientH;
  w->regionMask.assign((size_t)w->maskW * w->maskH, 0);
  for (const RECT &r : w->region)
  {
    // Rectangles are clipped to the mask. For example {-5,2,10,4} on an 8x8 client fills columns
    // 0-7 of rows 2 and 3, and a rectangle lying wholly outside writes nothing.
    int left = std::max<int>(r.left, 0), right = std::min<int>(r.right, w->maskW);
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, w->maskH) && left < right; y++)
      memset(&w->regionMask[(size_t)y * w->maskW + left], 1, right - left);
  }
}

// Whether a client point is inside the window's region. Without a region every point is. The byte
// mask is used when it matches the client size, otherwise the rectangles are scanned.
bool in_region(const Window *w, int x, int y)
{
  if (!w->hasRegion)
    return true;
  if (w->maskW == w->clientW && w->maskH == w->clientH && !w->regionMask.empty())
    return x >= 0 && y >= 0 && x < w->maskW && y < w->maskH && w->regionMask[(size_t)y * w->maskW + x];
  for (const RECT &r : w->region)
    if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
      return true;
  return false;
}

// The legacy mouse message of a pointer event at client (x, y) of w: to the capture window, else
// to w when the point lies in its client area and region.
void legacy_mouse(Window *w, UINT msg, int x, int y)
{
  // With capture set, the point is converted from w's client coordinates to the capture window's.
  // It is delivered even outside that client area or region; without w it is passed on unchanged.
  State &s = st();
  Window *target = w;
  if (s.capture)
  {
    target = find_window(s.capture);
    if (!target)
      return;
    if (w)
      x += w->clientX - target->clientX, y += w->clientY - target->clientY;
  }
  else if (!w || x < 0 || y < 0 || x >= w->clientW || y >= w->clientH || !in_region(w, x, y))
    return;
  // wParam carries the MK_ bits of the buttons held, and lParam the client point packed as two
  // 16-bit halves.
  queue_input(target->handle, msg, s.mouseButtons, MAKELPARAM(x, y));
}


// Calls the window procedure directly and returns its result; a missing window or a cleared proc
// gives 0. The procedure may destroy windows, so callers look the window up again by handle after
// each send.
LRESULT send(Window *w, UINT msg, WPARAM wp, LPARAM lp)
{
  if (!w || !w->proc)
    return 0;
  st().sendDepth++;
  LRESULT r = w->proc(w->handle, msg, wp, lp);
  st().sendDepth--;
  return r;
}


// Order: WM_ACTIVATE inactive, WM_ACTIVATEAPP FALSE only when no other window of ours takes over
// (next is null), then WM_KILLFOCUS if it had focus. Active is cleared before the first message,
// and the window is re-found after each send.
void deactivate(Window *w, Window *next)
{
  State &s = st();
  if (!w || s.active != w->handle)
    return;
  s.active = nullptr;
  HWND keep = w->handle;
  send(w, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, w->iconic ? 1 : 0), (LPARAM)(next ? next->handle : nullptr));
  if ((w = find_window(keep)) != nullptr && !next)
    send(w, WM_ACTIVATEAPP, FALSE, 0);
  if (s.focus == keep)
  {
    s.focus = nullptr;
    if ((w = find_window(keep)) != nullptr)
      send(w, WM_KILLFOCUS, (WPARAM)(next ? next->handle : nullptr), 0);
  }
}

// The previous window is deactivated with w as next, so it gets no WM_ACTIVATEAPP. w gets
// WM_ACTIVATEAPP TRUE only when nothing was active, then WM_ACTIVATE. Focus is given only if w is
// still active after its WM_ACTIVATE handler ran.
void activate(Window *w)
{
  State &s = st();
  if (!w || s.active == w->handle)
    return;
  Window *prev = find_window(s.active);
  if (prev)
    deactivate(prev, w);
  HWND keep = w->handle;
  s.active = keep;
  if (!prev)
    send(w, WM_ACTIVATEAPP, TRUE, 0);
  if ((w = find_window(keep)) != nullptr)
    send(w, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, w->iconic ? 1 : 0), (LPARAM)(prev ? prev->handle : nullptr));
  if ((w = find_window(keep)) != nullptr && s.active == keep)
  {
    s.focus = keep;
    send(w, WM_SETFOCUS, 0, 0);
  }
}

// The clip rectangle's right and bottom edges are exclusive, so with clip {0,0,100,50} the point
// (120,60) becomes (99,49).
void clamp_to_clip(POINT &p)
{
  State &s = st();
  if (!s.clipped)
    return;
  if (p.x < s.clip.left)
    p.x = s.clip.left;
  if (p.x > s.clip.right - 1)
    p.x = s.clip.right - 1;
  if (p.y < s.clip.top)
    p.y = s.clip.top;
  if (p.y > s.clip.bottom - 1)
    p.y = s.clip.bottom - 1;
}

void apply_cursor_visibility()
{
  if (video_state > 0)
    SDL_ShowCursor((st().cursorSet && st().cursorCount >= 0) ? SDL_ENABLE : SDL_DISABLE);
}

// Builds a relative-motion mouse record for the window registered under usage 2 (focus is used
// when no window is known). The message carries the stored record's handle; take_message or
// drop_messages_for later tells the store it was taken or dropped.
void raw_mouse(Window *w, LONG dx, LONG dy, WORD flags, WORD data)
{
  HWND target;
  if (!sdlwin_raw_input_target(2, w ? w->handle : st().focus, &target))
    return;
  RAWINPUT r;
  memset(&r, 0, sizeof(r));
  r.header.dwType = RIM_TYPEMOUSE;
  r.header.dwSize = sizeof(RAWINPUT);
  r.header.hDevice = (HANDLE)(uintptr_t)1;
  r.data.mouse.usFlags = MOUSE_MOVE_RELATIVE;
  r.data.mouse.usButtonFlags = flags;
  r.data.mouse.usButtonData = data;
  r.data.mouse.lLastX = dx;
  r.data.mouse.lLastY = dy;
  queue_input(target, WM_INPUT, 0, (LPARAM)sdlwin_store_raw_input(r));
}

void update_cursor_from(Window *w, int x, int y)
{
  if (!w)
    return;
  st().cursor.x = w->clientX + x;
  st().cursor.y = w->clientY + y;
}

// A key event gives first a raw keyboard record (when the scancode has a make code and usage 6 is
// registered), then a legacy key message to the focus window. keyDown is updated before the
// modifiers are read, so Alt's own press counts as Alt held.
void translate_key(const SDL_KeyboardEvent &e)
{
  State &s = st();
  int sc = e.keysym.scancode;
  if (sc < 0 || sc >= SDL_NUM_SCANCODES)
    return;
  bool down = e.type == SDL_KEYDOWN;
  bool was_down = s.keyDown[sc];
  s.keyDown[sc] = down;
  HWND focus = s.focus;

  WORD make = 0;
  bool e0 = false;
  BYTE vk = sdlwin_scancode_to_vk(sc);
  bool mapped = sdlwin_scancode_to_make_code(sc, &make, &e0);
  HWND target;
  if (mapped && sdlwin_raw_input_target(6, focus, &target))
  {
    RAWINPUT r;
    memset(&r, 0, sizeof(r));
    r.header.dwType = RIM_TYPEKEYBOARD;
    r.header.dwSize = sizeof(RAWINPUT);
    r.header.hDevice = (HANDLE)(uintptr_t)2;
    r.data.keyboard.MakeCode = make;
    r.data.keyboard.Flags = (down ? RI_KEY_MAKE : RI_KEY_BREAK) | (e0 ? RI_KEY_E0 : 0);
    r.data.keyboard.VKey = vk;
    r.data.keyboard.Message = down ? WM_KEYDOWN : WM_KEYUP;
    queue_input(target, WM_INPUT, 0, (LPARAM)sdlwin_store_raw_input(r));
  }
  if (!focus || !vk)
    return;

  bool alt = s.keyDown[SDL_SCANCODE_LALT] || s.keyDown[SDL_SCANCODE_RALT];
  bool ctrl = s.keyDown[SDL_SCANCODE_LCTRL] || s.keyDown[SDL_SCANCODE_RCTRL];
  bool is_alt = vk == VK_MENU;
  if (down && !e.repeat)
    s.altAlone = is_alt;
  // Alt without Ctrl, F10, or the Alt key itself give the SYS variants. Alt's own release still
  // counts as sys because is_alt holds after keyDown cleared it, while Ctrl+Alt+X gives plain
  // WM_KEYDOWN.
  bool sys = (alt && !ctrl) || vk == VK_F10 || (is_alt && !ctrl);
  // Win32 key lParam: repeat count 1, scan code from bit 16, extended bit 24, context bit 29 while
  // Alt is held. Bit 30 is set for auto-repeat of a held key and bits 30 and 31 on release. Alt+F4
  // down therefore carries bit 29, which DefWindowProcW turns into SC_CLOSE.
  LPARAM lp = 1 | ((LPARAM)make << 16) | (e0 ? (1 << 24) : 0) | (alt ? (1 << 29) : 0);
  if (down && was_down)
    lp |= 1 << 30;
  if (!down)
    lp |= (1 << 30) | (LPARAM)(1u << 31);
  UINT msg = down ? (sys ? WM_SYSKEYDOWN : WM_KEYDOWN) : (sys ? WM_SYSKEYUP : WM_KEYUP);
  queue_input(focus, msg, vk, lp);
}

// Turns SDL window events into state changes and directly sent messages; events for unknown
// windows are dropped.
void translate_window_event(const SDL_WindowEvent &e)
{
  Window *w = find_sdl_window(e.windowID);
  if (!w)
    return;
  switch (e.event)
  {
    case SDL_WINDOWEVENT_SHOWN:
    // Only marks the window; the WM_PAINT comes from take_message later.
    case SDL_WINDOWEVENT_EXPOSED: w->invalid = true; break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      // Focus arriving at a minimized window does not activate it; the restore path activates it
      // instead.
      if (!w->iconic)
        activate(w);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST: deactivate(w, nullptr); break;
    case SDL_WINDOWEVENT_MINIMIZED:
      // The iconic flag is set first, so WM_ACTIVATE reports the minimized state. WM_SIZE
      // SIZE_MINIMIZED carries a zero size.
      if (!w->iconic)
      {
        w->iconic = true;
        HWND keep = w->handle;
        deactivate(w, nullptr);
        if ((w = find_window(keep)) != nullptr)
          send(w, WM_SIZE, SIZE_MINIMIZED, 0);
      }
      break;
    case SDL_WINDOWEVENT_RESTORED:
      // Restoring sends WM_SIZE with the unchanged client size, then activates the window if it
      // survived the handler.
      if (w->iconic)
      {
        w->iconic = false;
        w->invalid = true;
        HWND keep = w->handle;
        send(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(w->clientW, w->clientH));
        if ((w = find_window(keep)) != nullptr)
          activate(w);
      }
      break;
    case SDL_WINDOWEVENT_MOVED:
      // The SDL window is the client area, so its position is the client origin in screen
      // coordinates.
      w->clientX = e.data1;
      w->clientY = e.data2;
      send(w, WM_MOVE, 0, MAKELPARAM(e.data1, e.data2));
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      w->clientW = e.data1;
      w->clientH = e.data2;
      w->invalid = true;
      send(w, WM_SIZE, SIZE_RESTORED, MAKELPARAM(e.data1, e.data2));
      break;
    // Close goes the Win32 way: WM_SYSCOMMAND SC_CLOSE, which DefWindowProcW turns into WM_CLOSE
    // and then DestroyWindow.
    case SDL_WINDOWEVENT_CLOSE: send(w, WM_SYSCOMMAND, SC_CLOSE, 0); break;
    default: break;
  }
}

void translate_event(const SDL_Event &e)
{
  State &s = st();
  switch (e.type)
  {
    case SDL_WINDOWEVENT: translate_window_event(e.window); break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: translate_key(e.key); break;
    case SDL_TEXTINPUT:
    {
      if (!s.focus)
        break;
      WCHAR buf[64];
      // The -1 length makes the count include the terminator, hence n - 1 characters. Each UTF-16
      // unit becomes its own WM_CHAR with repeat count 1, and a failed conversion (n = 0) queues
      // nothing.
      int n = MultiByteToWideChar(CP_UTF8, 0, e.text.text, -1, buf, 64);
      for (int i = 0; i < n - 1; i++)
        queue_input(s.focus, WM_CHAR, buf[i], 1);
      break;
    }
    case SDL_MOUSEMOTION:
    {
      Window *w = find_sdl_window(e.motion.windowID);
      if (!w)
        break;
      POINT p = {w->clientX + e.motion.x, w->clientY + e.motion.y};
      // Only a motion landing exactly on the warp target is swallowed; any other motion leaves
      // warpPending set.
      if (s.warpPending && p.x == s.warpTarget.x && p.y == s.warpTarget.y)
      {
        s.warpPending = false; // the echo of our own SetCursorPos
        break;
      }
      update_cursor_from(w, e.motion.x, e.motion.y);
      raw_mouse(w, e.motion.xrel, e.motion.yrel, 0, 0);
      legacy_mouse(w, WM_MOUSEMOVE, e.motion.x, e.motion.y);
      if ((w = find_sdl_window(e.motion.windowID)) != nullptr)
        send(w, WM_SETCURSOR, (WPARAM)w->handle, MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
    {
      Window *w = find_sdl_window(e.button.windowID);
      static const WORD down_flags[] = {0, RI_MOUSE_LEFT_BUTTON_DOWN, RI_MOUSE_MIDDLE_BUTTON_DOWN,
        RI_MOUSE_RIGHT_BUTTON_DOWN, RI_MOUSE_BUTTON_4_DOWN, RI_MOUSE_BUTTON_5_DOWN};
      if (e.button.button < 1 || e.button.button > 5)
        break;
      WORD f = down_flags[e.button.button];
      bool down = e.type == SDL_MOUSEBUTTONDOWN;
      raw_mouse(w, 0, 0, down ? f : WORD(f << 1), 0);
      // Only the left and right buttons give legacy messages and MK_ bits; middle and extra
      // buttons produce raw records only.
      UINT bit = e.button.button == 1 ? MK_LBUTTON : e.button.button == 3 ? MK_RBUTTON : 0;
      if (bit)
      {
        s.mouseButtons = down ? (s.mouseButtons | bit) : (s.mouseButtons & ~bit);
        UINT msg = bit == MK_LBUTTON ? (down ? WM_LBUTTONDOWN : WM_LBUTTONUP) : (down ? WM_RBUTTONDOWN : WM_RBUTTONUP);
        // With capture set, the button reaches the capture window even when no window of ours is
        // under the pointer.
        if ((w = find_sdl_window(e.button.windowID)) != nullptr || s.capture)
          legacy_mouse(w, msg, e.button.x, e.button.y);
      }
      break;
    }
    case SDL_MOUSEWHEEL:
    {
      // Flipped wheels are inverted so positive means away from the user; one notch (y = 1) gives
      // usButtonData 120.
      int y = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      if (y)
        raw_mouse(find_sdl_window(e.wheel.windowID), 0, 0, RI_MOUSE_WHEEL, (WORD)(short)(y * WHEEL_DELTA));
      break;
    }
    case SDL_JOYDEVICEADDED:
    case SDL_JOYDEVICEREMOVED:
    {
      // Static because posted messages carry a pointer to it and are read later. Every
      // notification shares this one structure.
      static DEV_BROADCAST_DEVICEINTERFACE_A info = {sizeof(DEV_BROADCAST_DEVICEINTERFACE_A),
        DBT_DEVTYP_DEVICEINTERFACE, 0, GUID_DEVINTERFACE_USB_DEVICE, {0}};
      WPARAM what = e.type == SDL_JOYDEVICEADDED ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE;
      for (HWND h : s.deviceNotify)
        PostMessageW(h, WM_DEVICECHANGE, what, (LPARAM)&info);
      break;
    }
    case SDL_QUIT:
      // a termination signal: ask every window to close
      for (size_t i = 0; i < s.windows.size(); i++)
        PostMessageW(s.windows[i]->handle, WM_CLOSE, 0, 0);
      break;
    default: break;
  }
}

// Drains every pending SDL event into Win32 messages. Nothing happens before video starts or after
// it failed.
void pump_sdl()
{
  if (video_state <= 0)
    return;
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0)
    translate_event(e);
}

// hwnd (HWND)-1 matches only thread messages (null hwnd), null matches any window, and a 0/0 range
// matches any message.
bool message_matches(const MSG &m, HWND hwnd, UINT mn, UINT mx)
{
  if (hwnd == (HWND)(intptr_t)-1)
  {
    if (m.hwnd)
      return false;
  }
  else if (hwnd && m.hwnd != hwnd)
    return false;
  return (mn == 0 && mx == 0) || (m.message >= mn && m.message <= mx);
}

bool in_range(UINT m, UINT mn, UINT mx) { return (mn == 0 && mx == 0) || (m >= mn && m <= mx); }

void poll_restore_requests();

// The graveyard is freed only when no window procedure is running, so a procedure that destroyed
// its own window still has its record. Lookups are done in the order posted, quit, input, paint,
// timer, and the first match wins.
bool take_message(MSG *msg, HWND hwnd, UINT mn, UINT mx, bool remove)
{
  State &s = st();
  if (s.sendDepth == 0)
    s.graveyard.clear();
  pump_sdl();
  if (s.sendDepth == 0)
  {
    poll_restore_requests();
    sdlwin_serve_foreign_messages();
  }
  {
    std::lock_guard<std::mutex> lock(post_lock);
    for (auto it = posted.begin(); it != posted.end(); ++it)
      if (message_matches(*it, hwnd, mn, mx))
      {
        *msg = *it;
        if (remove)
          posted.erase(it);
        return true;
      }
  }
  if (s.quitPosted && in_range(WM_QUIT, mn, mx))
  {
    *msg = MSG{nullptr, WM_QUIT, (WPARAM)s.quitCode, 0, msg_time(), s.cursor};
    if (remove)
      s.quitPosted = false;
    return true;
  }
  for (auto it = s.input.begin(); it != s.input.end(); ++it)
    if (message_matches(*it, hwnd, mn, mx))
    {
      *msg = *it;
      if (remove)
      {
        s.input.erase(it);
        if (msg->message == WM_INPUT)
          sdlwin_raw_input_taken((HRAWINPUT)msg->lParam);
      }
      return true;
    }
  if (in_range(WM_PAINT, mn, mx))
    for (auto &w : s.windows)
      if (w->invalid && w->visible && (!hwnd || hwnd == w->handle))
      {
        *msg = MSG{w->handle, WM_PAINT, 0, 0, msg_time(), s.cursor};
        return true;
      }
  if (in_range(WM_TIMER, mn, mx))
  {
    DWORD now = now_ms();
    for (auto &w : s.windows)
      if (!hwnd || hwnd == w->handle)
        for (Window::Timer &t : w->timers)
          if ((int32_t)(now - t.due) >= 0)
          {
            *msg = MSG{w->handle, WM_TIMER, t.id, 0, msg_time(), s.cursor};
            if (remove)
              t.due = now + t.period;
            return true;
          }
  }
  return false;
}

// Carries out restore requests other processes left for our top-level windows (every 100 ms).
void poll_restore_requests()
{
  State &s = st();
  DWORD now = now_ms();
  if (s.lastRestorePoll && now - s.lastRestorePoll < 100)
    return;
  s.lastRestorePoll = now ? now : 1;
  // Handles are gathered first because ShowWindow and activate send messages that can create or
  // destroy windows while windows is being walked.
  std::vector<HWND> asked;
  for (auto &w : s.windows)
    if (!w->className.empty() && sdlwin_take_restore_request(w->handle))
      asked.push_back(w->handle);
  for (HWND h : asked)
  {
    ShowWindow(h, SW_RESTORE);
    if (Window *w = find_window(h))
    {
      if (w->sdl)
        SDL_RaiseWindow(w->sdl);
      activate(w);
    }
  }
}

// Removes every queued or posted message for a handle. For WM_INPUT the store is told each record
// was dropped unread, so it can free them.
void drop_messages_for(HWND hwnd)
{
  {
    std::lock_guard<std::mutex> lock(post_lock);
    for (auto it = posted.begin(); it != posted.end();)
      it = it->hwnd == hwnd ? posted.erase(it) : it + 1;
  }
  auto &in = st().input;
  for (auto it = in.begin(); it != in.end();)
  {
    if (it->hwnd != hwnd)
    {
      ++it;
      continue;
    }
    if (it->message == WM_INPUT)
      sdlwin_raw_input_dropped((HRAWINPUT)it->lParam);
    it = in.erase(it);
  }
}

} // namespace

// Starts SDL video once. Later calls return the cached result, and a failure is not retried. If
// the first driver fails, the offscreen driver is forced; the text of both failures is kept for
// sdlwin_video_error.
bool sdlwin_init_video()
{
  if (video_state)
    return video_state > 0;
  // With quit-on-last-window off, SDL_QUIT comes only from a termination request, which
  // translate_event turns into WM_CLOSE for each window. Click-through lets the click that focuses
  // a window reach it.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // Window surfaces are the driver's own framebuffers, not textures of a GL renderer.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // As for a Windows program the screen saver runs unless the program holds it off.
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
  {
    // No display, or SDL_VIDEODRIVER names a driver that cannot start: windows live
    // offscreen. The hint must override the variable, which otherwise wins.
    const char *asked = SDL_getenv("SDL_VIDEODRIVER");
    // With SDL_VIDEODRIVER=x11 the text reads "video driver 'x11' cannot start: <SDL error>"; with
    // the variable unset, "video driver cannot start: <SDL error>".
    snprintf(video_error, sizeof(video_error), "video driver %s%s%scannot start: %s", asked ? "'" : "",
      asked ? asked : "", asked ? "' " : "", SDL_GetError());
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "offscreen", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
    {
      size_t n = strlen(video_error);
      snprintf(video_error + n, sizeof(video_error) - n, "; offscreen driver cannot start: %s", SDL_GetError());
      video_state = -1;
      return false;
    }
  }
  video_state = 1;
  // A screen-saver request made before video started takes effect here.
  if (!screen_saver_on)
    SDL_DisableScreenSaver();
  wake_event = SDL_RegisterEvents(1);
  // Text input stays on, so SDL_TEXTINPUT arrives and becomes WM_CHAR.
  SDL_StartTextInput();
  return true;
}

const char *sdlwin_video_error() { return video_error; }

const char *sdlwin_video_driver()
{
  const char *d = video_state > 0 ? SDL_GetCurrentVideoDriver() : nullptr;
  return d ? d : "";
}

// A real display means video is up with a driver other than offscreen or dummy; warping, capture
// and shaping only happen then.
bool sdlwin_has_display()
{
  const char *d = sdlwin_video_driver();
  return *d && strcmp(d, "offscreen") != 0 && strcmp(d, "dummy") != 0;
}

SDL_Window *sdlwin_get_sdl_window(HWND hwnd)
{
  Window *w = find_window(hwnd);
  return w ? w->sdl : nullptr;
}

// Splits ARGB into channels, so 0x80FF0000 fills with red 255, green 0, blue 0, alpha 128.
bool sdlwin_fill_window(HWND hwnd, uint32_t argb)
{
  Window *w = find_window(hwnd);
  if (!w || !w->sdl || (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_OPENGL))
    return false;
  SDL_Surface *s = SDL_GetWindowSurface(w->sdl);
  if (!s)
    return false;
  SDL_FillRect(s, nullptr, SDL_MapRGBA(s->format, (argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF, argb >> 24));
  return SDL_UpdateWindowSurface(w->sdl) == 0;
}

void sdlwin_set_opengl_windows(bool on) { st().openglWindows = on; }

int sdlwin_system_menu_count() { return st().systemMenuCount; }

// The request is stored either way, so it can be applied when video starts later.
void sdlwin_enable_screen_saver(bool on)
{
  screen_saver_on = on;
  if (video_state <= 0)
    return;
  if (on)
    SDL_EnableScreenSaver();
  else
    SDL_DisableScreenSaver();
}

// Before video starts this answers the stored request; afterwards it asks SDL.
bool sdlwin_screen_saver_enabled() { return video_state > 0 ? SDL_IsScreenSaverEnabled() == SDL_TRUE : screen_saver_on; }

bool sdlwin_cursor_shown() { return st().cursorSet && st().cursorCount >= 0; }

HWND sdlwin_active_window() { return st().active; }

// Names are compared ignoring ASCII case, so "Foo" after "FOO" fails with
// ERROR_CLASS_ALREADY_EXISTS. The atom is 0xC000 plus the number of classes after adding, so the
// first class gets 0xC001.
ATOM RegisterClassW(const WNDCLASSW *wc)
{
  if (!wc || !wc->lpszClassName || !wc->lpfnWndProc)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (find_class(wc->lpszClassName))
  {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  WindowClass c;
  c.name = wc->lpszClassName;
  c.wc = *wc;
  c.wc.lpszClassName = nullptr;
  c.wc.lpszMenuName = nullptr;
  st().classes.push_back(c);
  return (ATOM)(0xC000 + st().classes.size());
}

// Windows already created keep their own procedure and class name, so they still work after their
// class is removed.
BOOL UnregisterClassW(LPCWSTR class_name, HINSTANCE)
{
  auto &cls = st().classes;
  for (size_t i = 0; i < cls.size(); i++)
    if (ascii_icmp(cls[i].name, class_name) == 0)
    {
      cls.erase(cls.begin() + i);
      return TRUE;
    }
  SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
  return FALSE;
}

// Outer size and position are converted to a client rectangle, and a hidden SDL window of that
// size is made. Top-level windows are published by class and title, then the window is stored
// before WM_NCCREATE so its procedure can use the handle. A FALSE from WM_NCCREATE or -1 from
// WM_CREATE destroys the window and returns null.
HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int width,
  int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param)
{
  State &s = st();
  WindowClass *c = find_class(class_name);
  if (!c)
  {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (!sdlwin_init_video())
  {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (x == CW_USEDEFAULT)
    x = y = 0;
  if (width == CW_USEDEFAULT)
    width = 640, height = 480;
  RECT f;
  frame_sizes(style, &f);
  auto w = std::make_unique<Window>();
  // The process id in the high half keeps handles apart between processes (FindWindowA
  // answers handles of other processes).
  w->handle = (HWND)(((uintptr_t)(uint32_t)getpid() << 32) | (s.nextHandle & 0xffffffffu));
  // Handles step by 0x10, so the first window of a process has low half 0x10010, the next 0x10020.
  s.nextHandle += 0x10;
  w->proc = c->wc.lpfnWndProc;
  w->cursor = c->wc.hCursor;
  w->title = title ? title : u"";
  // WS_VISIBLE is held back until creation succeeds; ShowWindow at the end sets visible.
  w->style = style & ~WS_VISIBLE;
  w->exStyle = ex_style;
  w->clientX = x + f.left;
  w->clientY = y + f.top;
  // A 200-pixel-wide WS_OVERLAPPEDWINDOW gives a 194-pixel client; a size smaller than the frame
  // gives 1, never zero or negative.
  w->clientW = width - f.left - f.right > 0 ? width - f.left - f.right : 1;
  w->clientH = height - f.top - f.bottom > 0 ? height - f.top - f.bottom : 1;

  Uint32 flags = SDL_WINDOW_HIDDEN;
  if (s.openglWindows)
    flags |= SDL_WINDOW_OPENGL;
  if (!(style & WS_CAPTION))
    flags |= SDL_WINDOW_BORDERLESS;
  if (style & WS_THICKFRAME)
    flags |= SDL_WINDOW_RESIZABLE;
  w->sdl = SDL_CreateWindow(to_utf8(w->title).c_str(), w->clientX, w->clientY, w->clientW, w->clientH, flags);
  if (!w->sdl)
  {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  w->sdlId = SDL_GetWindowID(w->sdl);
  HWND hwnd = w->handle;
  if (!parent)
  {
    w->className = c->name;
    sdlwin_publish_window(hwnd, to_utf8(w->className), to_utf8(w->title));
  }
  s.windows.push_back(std::move(w));

  // Fields in CREATESTRUCTW order, carrying the position and size after CW_USEDEFAULT was
  // replaced.
  CREATESTRUCTW cs = {param, instance, menu, parent, height, width, y, x, (LONG)style, title, class_name, ex_style};
  Window *pw = find_window(hwnd);
  // The window is re-found after each send because the procedure may destroy it. DestroyWindow
  // then still sends WM_DESTROY and WM_NCDESTROY for a half-made window.
  if (!send(pw, WM_NCCREATE, 0, (LPARAM)&cs) || !find_window(hwnd))
  {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (send(find_window(hwnd), WM_CREATE, 0, (LPARAM)&cs) == -1 || !find_window(hwnd))
  {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (style & WS_VISIBLE)
    ShowWindow(hwnd, SW_SHOW);
  return hwnd;
}

// Order: deactivate, drop focus and capture, WM_DESTROY, WM_NCDESTROY, free the SDL window and
// publication, move the record to the graveyard, then drop notifications and queued messages.
// Messages sent during WM_DESTROY still reach the procedure.
BOOL DestroyWindow(HWND hwnd)
{
  State &s = st();
  Window *w = find_window(hwnd);
  if (!w)
  {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (s.active == hwnd)
    deactivate(w, nullptr);
  if (s.focus == hwnd)
    s.focus = nullptr;
  if (s.capture == hwnd)
    s.capture = nullptr;
  if ((w = find_window(hwnd)) != nullptr)
    send(w, WM_DESTROY, 0, 0);
  if ((w = find_window(hwnd)) != nullptr)
    send(w, WM_NCDESTROY, 0, 0);
  for (size_t i = 0; i < s.windows.size(); i++)
    if (s.windows[i]->handle == hwnd)
    {
      if (s.windows[i]->sdl)
        SDL_DestroyWindow(s.windows[i]->sdl);
      if (!s.windows[i]->className.empty())
        sdlwin_unpublish_window(hwnd);
      s.windows[i]->sdl = nullptr;
      // A nulled proc makes send() return 0 for anyone still holding this record, until
      // take_message frees the graveyard.
      s.windows[i]->proc = nullptr;
      s.graveyard.push_back(std::move(s.windows[i]));
      s.windows.erase(s.windows.begin() + i);
      break;
    }
  for (size_t i = 0; i < s.deviceNotify.size(); i++)
    if (s.deviceNotify[i] == hwnd)
      s.deviceNotify.erase(s.deviceNotify.begin() + i--);
  drop_messages_for(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) { return find_window(hwnd) != nullptr; }

BOOL IsWindowVisible(HWND hwnd)
{
  Window *w = find_window(hwnd);
  return w && w->visible;
}

BOOL IsIconic(HWND hwnd)
{
  Window *w = find_window(hwnd);
  return w && w->iconic;
}

// Returns the previous visibility. A foreign handle only accepts SW_RESTORE, which becomes a
// restore request through the window directory. SW_SHOWNA never activates; other show commands
// activate only when nothing is active, except SW_RESTORE, which always does.
BOOL ShowWindow(HWND hwnd, int show_cmd)
{
  Window *w = find_window(hwnd);
  if (!w)
    return show_cmd == SW_RESTORE && sdlwin_request_foreign_restore(hwnd) ? TRUE : FALSE;
  BOOL was = w->visible;
  switch (show_cmd)
  {
    case SW_HIDE:
      w->visible = false;
      SDL_HideWindow(w->sdl);
      if (st().active == hwnd)
        deactivate(w, nullptr);
      break;
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      w->visible = true;
      SDL_ShowWindow(w->sdl);
      SDL_MinimizeWindow(w->sdl);
      if (!w->iconic)
      {
        w->iconic = true;
        deactivate(w, nullptr);
      }
      break;
    default:
      w->visible = true;
      w->invalid = true;
      SDL_ShowWindow(w->sdl);
      if (show_cmd == SW_RESTORE || show_cmd == SW_SHOWNORMAL)
      {
        if (w->iconic)
          SDL_RestoreWindow(w->sdl);
        w->iconic = false;
      }
      if (!w->iconic && show_cmd != SW_SHOWNA && (!st().active || show_cmd == SW_RESTORE))
        activate(w);
      break;
  }
  return was;
}

// Paints synchronously by sending WM_PAINT, only when the window is invalid and visible.
BOOL UpdateWindow(HWND hwnd)
{
  Window *w = find_window(hwnd);
  if (!w)
    return FALSE;
  if (w->invalid && w->visible)
    send(w, WM_PAINT, 0, 0);
  return TRUE;
}

// A top-level window is republished with its new title, so FindWindowA by title finds it.
BOOL SetWindowTextW(HWND hwnd, LPCWSTR text)
{
  Window *w = find_window(hwnd);
  if (!w)
  {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  w->title = text ? text : u"";
  SDL_SetWindowTitle(w->sdl, to_utf8(w->title).c_str());
  if (!w->className.empty())
    sdlwin_publish_window(hwnd, to_utf8(w->className), to_utf8(w->title));
  return TRUE;
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count)
{
  Window *w = find_window(hwnd);
  if (!w || !text || max_count <= 0)
    return 0;
  // Copies at most max_count - 1 units and terminates: title "Hello" with max_count 4 gives "Hel"
  // and returns 3.
  int n = (int)w->title.size() < max_count - 1 ? (int)w->title.size() : max_count - 1;
  memcpy(text, w->title.data(), n * sizeof(WCHAR));
  text[n] = 0;
  return n;
}

// Only GWLP_USERDATA and GWLP_WNDPROC are kept; other indexes store nothing and return 0. A new
// procedure is used from the next send on.
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value)
{
  Window *w = find_window(hwnd);
  if (!w)
    return 0;
  LONG_PTR old = 0;
  if (index == GWLP_USERDATA)
    old = w->userData, w->userData = value;
  else if (index == GWLP_WNDPROC)
    old = (LONG_PTR)w->proc, w->proc = (WNDPROC)value;
  return old;
}

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index)
{
  Window *w = find_window(hwnd);
  if (!w)
    return 0;
  return index == GWLP_USERDATA ? w->userData : index == GWLP_WNDPROC ? (LONG_PTR)w->proc : 0;
}

BOOL GetClientRect(HWND hwnd, LPRECT rect)
{
  Window *w = find_window(hwnd);
  if (!w || !rect)
    return FALSE;
  *rect = RECT{0, 0, w->clientW, w->clientH};
  return TRUE;
}

// The client rectangle grown by the frame: with the overlapped frame, client (3,23) 194x454 gives
// {0,0,200,480}.
BOOL GetWindowRect(HWND hwnd, LPRECT rect)
{
  Window *w = find_window(hwnd);
  if (!w || !rect)
    return FALSE;
  RECT f;
  frame_sizes(w->style, &f);
  *rect = RECT{w->clientX - f.left, w->clientY - f.top, w->clientX + w->clientW + f.right,
    w->clientY + w->clientH + f.bottom};
  return TRUE;
}

// Updates the stored geometry first, then the SDL window, and marks the window for repaint. The
// repaint argument is ignored and no WM_SIZE or WM_MOVE is sent from here.
BOOL MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL)
{
  Window *w = find_window(hwnd);
  if (!w)
    return FALSE;
  RECT f;
  frame_sizes(w->style, &f);
  w->clientX = x + f.left;
  w->clientY = y + f.top;
  w->clientW = width - f.left - f.right > 0 ? width - f.left - f.right : 1;
  w->clientH = height - f.top - f.bottom > 0 ? height - f.top - f.bottom : 1;
  SDL_SetWindowPosition(w->sdl, w->clientX, w->clientY);
  SDL_SetWindowSize(w->sdl, w->clientW, w->clientH);
  w->invalid = true;
  return TRUE;
}

// Grows a client rectangle to the window rectangle with the same frame as CreateWindowExW, so
// {0,0,640,480} with WS_OVERLAPPEDWINDOW becomes {-3,-23,643,483}. Menu and extended style change
// nothing.
BOOL AdjustWindowRectEx(LPRECT rect, DWORD style, BOOL, DWORD)
{
  if (!rect)
    return FALSE;
  RECT f;
  frame_sizes(style, &f);
  rect->left -= f.left;
  rect->top -= f.top;
  rect->right += f.right;
  rect->bottom += f.bottom;
  return TRUE;
}

// Desktop mode of display 0. It starts video as a side effect and answers 1024x768 when video or
// the query fails.
static void desktop_size(int *w, int *h)
{
  SDL_DisplayMode mode;
  if (sdlwin_init_video() && SDL_GetDesktopDisplayMode(0, &mode) == 0 && mode.w > 0 && mode.h > 0)
    *w = mode.w, *h = mode.h;
  else
    *w = 1024, *h = 768;
}

// Only SPI_GETWORKAREA is answered: display 0's usable bounds, else the whole desktop size.
BOOL SystemParametersInfoW(UINT action, UINT, PVOID pvparam, UINT)
{
  if (action != SPI_GETWORKAREA || !pvparam)
    return FALSE;
  RECT *r = (RECT *)pvparam;
  SDL_Rect b;
  if (sdlwin_init_video() && SDL_GetDisplayUsableBounds(0, &b) == 0 && b.w > 0 && b.h > 0)
    *r = RECT{b.x, b.y, b.x + b.w, b.y + b.h};
  else
  {
    int w, h;
    desktop_size(&w, &h);
    *r = RECT{0, 0, w, h};
  }
  return TRUE;
}

// Overrides win; otherwise the screen size comes from the desktop, the frame is 3, the caption 20,
// and every other metric 0.
int GetSystemMetrics(int index)
{
  auto it = st().metrics.find(index);
  if (it != st().metrics.end())
    return it->second;
  switch (index)
  {
    case SM_CXSCREEN:
    case SM_CYSCREEN:
    {
      int w, h;
      desktop_size(&w, &h);
      return index == SM_CXSCREEN ? w : h;
    }
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CYCAPTION: return 20;
    default: return 0;
  }
}

void sdlwin_set_system_metric(int index, int value)
{
  // A negative value removes the override, restoring the default.
  if (value < 0)
    st().metrics.erase(index);
  else
    st().metrics[index] = value;
}

void sdlwin_set_clock(DWORD (*clock)()) { clock_fn = clock; }

// Only window timers without a callback are accepted, with a floor of 10 ms. Setting an existing
// id restarts it with the new period. The first WM_TIMER comes one period after this call.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse_ms, TIMERPROC proc)
{
  Window *w = find_window(hwnd);
  if (!w || proc)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD period = elapse_ms < 10 ? 10 : elapse_ms;
  for (Window::Timer &t : w->timers)
    if (t.id == id)
    {
      t.period = period;
      t.due = now_ms() + period;
      return id;
    }
  w->timers.push_back(Window::Timer{id, period, now_ms() + period});
  return id;
}

// Removes the timer; a due WM_TIMER is no longer produced after this.
BOOL KillTimer(HWND hwnd, UINT_PTR id)
{
  Window *w = find_window(hwnd);
  if (!w)
    return FALSE;
  for (size_t i = 0; i < w->timers.size(); i++)
    if (w->timers[i].id == id)
    {
      w->timers.erase(w->timers.begin() + i);
      return TRUE;
    }
  return FALSE;
}

// With a display whose driver shapes windows, the SDL window is made again as a shaped one and
// given the region's mask.
static void shape_sdl_window(Window *w)
{
  // Only done with a real display and a surface-based SDL window.
  if (!sdlwin_has_display() || !w->sdl || (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_OPENGL))
    return;
  // The shaped window is made once; later regions only reshape it. The old SDL window goes and the
  // new ID replaces sdlId, so events keep finding the window. presented is cleared because the new
  // surface holds nothing yet.
  if (!w->shaped)
  {
    Uint32 flags = SDL_WINDOW_HIDDEN | (w->style & WS_CAPTION ? 0 : SDL_WINDOW_BORDERLESS);
    SDL_Window *shaped =
      SDL_CreateShapedWindow(to_utf8(w->title).c_str(), w->clientX, w->clientY, w->clientW, w->clientH, flags);
    if (!shaped)
      return;
    SDL_DestroyWindow(w->sdl);
    w->sdl = shaped;
    w->sdlId = SDL_GetWindowID(shaped);
    w->shaped = true;
    w->presented = false;
    if (w->visible)
      SDL_ShowWindow(shaped);
  }
  // The mask is opaque white inside the region and fully transparent outside; binarizing alpha at
  // 128 keeps exactly the region's pixels.
  SDL_Surface *mask = SDL_CreateRGBSurfaceWithFormat(0, w->clientW, w->clientH, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!mask)
    return;
  for (int y = 0; y < w->clientH; y++)
  {
    uint32_t *row = (uint32_t *)((uint8_t *)mask->pixels + y * mask->pitch);
    for (int x = 0; x < w->clientW; x++)
      row[x] = in_region(w, x, y) ? 0xFFFFFFFFu : 0;
  }
  SDL_WindowShapeMode mode;
  mode.mode = ShapeModeBinarizeAlpha;
  mode.parameters.binarizationCutoff = 128;
  SDL_SetWindowShape(w->sdl, mask, &mode);
  SDL_FreeSurface(mask);
}

// Region rectangles arrive in window coordinates and are moved to client ones by the frame offset:
// with frame (3,23), {3,23,103,123} becomes {0,0,100,100}. A null region removes it. A known
// region handle is deleted after use, while an unknown one leaves everything unchanged and returns
// 0.
int SetWindowRgn(HWND hwnd, HRGN rgn, BOOL redraw)
{
  Window *w = find_window(hwnd);
  if (!w)
    return 0;
  std::vector<RECT> rects;
  if (rgn && !sdlwin_region_rects(rgn, rects))
    return 0;
  RECT f;
  frame_sizes(w->style, &f);
  for (RECT &r : rects)
    r = RECT{r.left - f.left, r.top - f.top, r.right - f.left, r.bottom - f.top};
  w->hasRegion = rgn != nullptr;
  w->region.swap(rects);
  // Cleared so the mask is rebuilt even when the client size is unchanged.
  w->regionMask.clear();
  update_region_mask(w);
  if (rgn)
    DeleteObject(rgn);
  if (w->hasRegion)
    shape_sdl_window(w);
  if (redraw)
    w->invalid = true;
  return 1;
}

bool sdlwin_window_is_shaped(HWND hwnd)
{
  Window *w = find_window(hwnd);
  return w && w->shaped;
}

// Copies an ARGB8888 buffer into the window surface, converting to its format and blacking out
// pixels outside the region. The first present after the surface was made, or one without a dirty
// rectangle, updates the whole window; later ones update only the dirty part.
bool sdlwin_present_pixels(HWND hwnd, const void *pixels, int width, int height, int pitch, const RECT *dirty)
{
  Window *w = find_window(hwnd);
  if (!w || !w->sdl || !pixels || width <= 0 || height <= 0 || (SDL_GetWindowFlags(w->sdl) & SDL_WINDOW_OPENGL))
    return false;
  SDL_Surface *s = SDL_GetWindowSurface(w->sdl);
  if (!s)
    return false;
  // Limited to both sizes: a 640x480 surface and an 800x400 buffer give {0,0,640,400}. On a full
  // present the surface is cleared first, so rows 400-479 become black.
  RECT r = {0, 0, std::min(s->w, width), std::min(s->h, height)};
  if (dirty && w->presented)
    r = RECT{std::max<LONG>(r.left, dirty->left), std::max<LONG>(r.top, dirty->top),
      std::min<LONG>(r.right, dirty->right), std::min<LONG>(r.bottom, dirty->bottom)};
  else if (r.right < s->w || r.bottom < s->h)
    SDL_FillRect(s, nullptr, 0);
  if (r.left < r.right && r.top < r.bottom)
  {
    update_region_mask(w);
    bool masked = w->hasRegion && w->maskW == w->clientW && w->maskH == w->clientH && !w->regionMask.empty();
    int n = r.right - r.left;
    w->presentRow.resize(n);
    uint32_t *row = w->presentRow.data();
    for (int y = r.top; y < r.bottom; y++)
    {
      const uint32_t *src = (const uint32_t *)((const uint8_t *)pixels + (size_t)y * pitch) + r.left;
      if (masked && y < w->maskH)
      {
        const uint8_t *inside = &w->regionMask[(size_t)y * w->maskW + r.left];
        // Columns beyond the mask width count as outside the region.
        int inside_n = std::max(0, std::min(n, w->maskW - (int)r.left));
        for (int x = 0; x < n; x++)
          row[x] = x < inside_n && inside[x] ? src[x] : 0;
      }
      else if (w->hasRegion)
        for (int x = 0; x < n; x++)
          row[x] = in_region(w, r.left + x, y) ? src[x] : 0;
      else
        memcpy(row, src, (size_t)n * 4);
      uint8_t *dst = (uint8_t *)s->pixels + (size_t)y * s->pitch + (size_t)r.left * s->format->BytesPerPixel;
      if (SDL_ConvertPixels(n, 1, SDL_PIXELFORMAT_ARGB8888, row, n * 4, s->format->format, dst, s->pitch) != 0)
        return false;
    }
  }
  // Read before presented is set, so the first present always updates the whole window.
  bool whole = !dirty || !w->presented;
  w->presented = true;
  if (whole)
    return SDL_UpdateWindowSurface(w->sdl) == 0;
  SDL_Rect shown = {(int)r.left, (int)r.top, (int)std::max<LONG>(r.right - r.left, 0), (int)std::max<LONG>(r.bottom - r.top, 0)};
  return shown.w <= 0 || shown.h <= 0 || SDL_UpdateWindowSurfaceRects(w->sdl, &shown, 1) == 0;
}

// Reads back a presented pixel as ARGB with alpha forced opaque. Points outside the region read as
// 0; nothing can be read before the first present.
bool sdlwin_read_window_pixel(HWND hwnd, int x, int y, uint32_t *argb)
{
  Window *w = find_window(hwnd);
  if (!w || !w->sdl || !w->presented || !argb)
    return false;
  SDL_Surface *s = SDL_GetWindowSurface(w->sdl);
  if (!s || x < 0 || y < 0 || x >= s->w || y >= s->h)
    return false;
  uint32_t px = 0;
  if (SDL_ConvertPixels(1, 1, s->format->format, (uint8_t *)s->pixels + y * s->pitch + x * s->format->BytesPerPixel,
        s->pitch, SDL_PIXELFORMAT_ARGB8888, &px, 4) != 0)
    return false;
  *argb = in_region(w, x, y) ? (px | 0xFF000000u) : 0;
  return true;
}

HWND GetActiveWindow() { return st().active; }
HWND GetForegroundWindow() { return st().active; }
HWND GetFocus() { return st().focus; }

// Invalid handles fail with null. Focus on the current focus does nothing. Focus on a window that
// is not active activates it instead, which gives it focus. Otherwise WM_KILLFOCUS goes to the old
// window and WM_SETFOCUS to the new, unless the old one's handler moved focus. A null handle only
// removes focus.
HWND SetFocus(HWND hwnd)
{
  State &s = st();
  HWND old = s.focus;
  Window *w = nullptr;
  if (hwnd && (w = find_window(hwnd)) == nullptr)
  {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (hwnd == old)
    return old;
  if (w && s.active != hwnd)
  {
    activate(w);
    return old;
  }
  s.focus = hwnd;
  if (Window *prev = find_window(old))
    send(prev, WM_KILLFOCUS, (WPARAM)hwnd, 0);
  if (hwnd && (w = find_window(hwnd)) != nullptr && s.focus == hwnd)
    send(w, WM_SETFOCUS, (WPARAM)old, 0);
  return old;
}

// A foreign handle becomes a restore request for its process; ours is activated directly.
BOOL SetForegroundWindow(HWND hwnd)
{
  Window *w = find_window(hwnd);
  if (!w)
    return sdlwin_request_foreign_restore(hwnd) ? TRUE : FALSE;
  activate(w);
  return TRUE;
}

// Only the PM_REMOVE bit is read; the other flags do not filter.
BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove)
{
  if (!msg)
    return FALSE;
  return take_message(msg, hwnd, filter_min, filter_max, (remove & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL PeekMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove)
{
  return PeekMessageW(msg, hwnd, filter_min, filter_max, remove);
}

// Blocks by polling take_message, sleeping up to 20 ms in SDL between tries (1 ms without video).
// A post from another thread pushes the wake event to cut the wait short. Returns 0 for WM_QUIT
// and -1 for a null message or unknown window.
BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max)
{
  if (!msg)
    return -1;
  if (hwnd && hwnd != (HWND)(intptr_t)-1 && !find_window(hwnd))
  {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  while (!take_message(msg, hwnd, filter_min, filter_max, true))
  {
    if (video_state > 0)
      SDL_WaitEventTimeout(nullptr, 20);
    else
      SDL_Delay(1);
  }
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL GetMessageA(LPMSG msg, HWND hwnd, UINT filter_min, UINT filter_max)
{
  return GetMessageW(msg, hwnd, filter_min, filter_max);
}

// Only Enter, Backspace, Tab and Escape become WM_CHAR here, since printable text comes from
// SDL_TEXTINPUT. The character is posted, so it is read before queued input.
BOOL TranslateMessage(const MSG *msg)
{
  if (!msg || msg->message != WM_KEYDOWN)
    return FALSE;
  WCHAR ch = 0;
  switch (msg->wParam)
  {
    case VK_RETURN: ch = 13; break;
    case VK_BACK: ch = 8; break;
    case VK_TAB: ch = 9; break;
    case VK_ESCAPE: ch = 27; break;
    default: return FALSE;
  }
  return PostMessageW(msg->hwnd, WM_CHAR, ch, msg->lParam);
}

// Messages without a window (thread messages, WM_QUIT) are not dispatched, and unknown windows
// give 0.
LRESULT DispatchMessageW(const MSG *msg)
{
  if (!msg || !msg->hwnd)
    return 0;
  return send(find_window(msg->hwnd), msg->message, msg->wParam, msg->lParam);
}

LRESULT DispatchMessageA(const MSG *msg) { return DispatchMessageW(msg); }

// Foreign windows get the message over their socket without waiting for a result. Local posts
// carry time 0 and point (0,0), and the wake event is pushed so a waiting GetMessageW returns.
BOOL PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  if (sdlwin_is_foreign_window(hwnd))
    return sdlwin_foreign_message(hwnd, msg, wparam, lparam, false, 2000, nullptr) ? TRUE : FALSE;
  {
    std::lock_guard<std::mutex> lock(post_lock);
    posted.push_back(MSG{hwnd, msg, wparam, lparam, 0, {0, 0}});
  }
  if (video_state > 0 && wake_event != (Uint32)-1)
  {
    SDL_Event e;
    memset(&e, 0, sizeof(e));
    e.type = wake_event;
    SDL_PushEvent(&e);
  }
  return TRUE;
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  return PostMessageW(hwnd, msg, wparam, lparam);
}

// Local windows and unknown non-foreign handles are sent directly (the latter give 0). Foreign
// windows are waited on without a limit.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  Window *w = find_window(hwnd);
  if (w || !sdlwin_is_foreign_window(hwnd))
    return send(w, msg, wparam, lparam);
  LRESULT r = 0;
  sdlwin_foreign_message(hwnd, msg, wparam, lparam, true, -1, &r);
  return r;
}

// Flags are ignored and local windows are called directly whatever the timeout. The foreign
// timeout is capped at INT_MAX. A failure sets ERROR_TIMEOUT for a foreign handle and
// ERROR_INVALID_WINDOW_HANDLE otherwise.
LRESULT SendMessageTimeoutW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, UINT, UINT timeout_ms, PDWORD_PTR result)
{
  LRESULT r = 0;
  if (Window *w = find_window(hwnd))
    r = send(w, msg, wparam, lparam);
  else if (!sdlwin_foreign_message(hwnd, msg, wparam, lparam, true, (int)std::min<UINT>(timeout_ms, 0x7fffffffu), &r))
  {
    if (result)
      *result = 0;
    SetLastError(sdlwin_is_foreign_window(hwnd) ? ERROR_TIMEOUT : ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (result)
    *result = (DWORD_PTR)r;
  return 1;
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  return SendMessageW(hwnd, msg, wparam, lparam);
}

// A second call before WM_QUIT is read only replaces the exit code.
void PostQuitMessage(int exit_code)
{
  st().quitPosted = true;
  st().quitCode = exit_code;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  return proc ? proc(hwnd, msg, wparam, lparam) : 0;
}

// Default handling for the few messages it knows; every other message returns 0.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  State &s = st();
  Window *w = find_window(hwnd);
  switch (msg)
  {
    case WM_NCCREATE: return TRUE;
    case WM_CLOSE: DestroyWindow(hwnd); return 0;
    case WM_PAINT:
      if (w)
        w->invalid = false;
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETCURSOR:
      if (w && LOWORD(lparam) == HTCLIENT)
      {
        SetCursor(w->cursor);
        return TRUE;
      }
      return FALSE;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are masked off before matching, as Win32 requires.
      switch (wparam & 0xFFF0)
      {
        case SC_CLOSE: SendMessageW(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        case SC_KEYMENU:
        case SC_MOUSEMENU: s.systemMenuCount++; break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Bit 29 is the context bit translate_key sets while Alt is held, so only Alt+F4 closes, not
      // F4 alone.
      if (wparam == VK_F4 && (lparam & (1 << 29)))
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSKEYUP:
      // Alt released with no key pressed in between, or F10 released, opens the system menu once;
      // altAlone is cleared so the next release does not.
      if ((wparam == VK_MENU && s.altAlone) || wparam == VK_F10)
      {
        s.altAlone = false;
        SendMessageW(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
      }
      return 0;
    default: return 0;
  }
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

// Hands out the fixed device context 1 with the whole client area as the paint rectangle, and
// validates the window.
HDC BeginPaint(HWND hwnd, LPPAINTSTRUCT ps)
{
  Window *w = find_window(hwnd);
  if (!w)
    return nullptr;
  if (ps)
  {
    memset(ps, 0, sizeof(*ps));
    ps->hdc = (HDC)(uintptr_t)1;
    ps->rcPaint = RECT{0, 0, w->clientW, w->clientH};
  }
  w->invalid = false;
  return (HDC)(uintptr_t)1;
}

BOOL EndPaint(HWND, const PAINTSTRUCT *) { return TRUE; }

// Invalidates the whole window; the rectangle and erase flag are ignored.
BOOL InvalidateRect(HWND hwnd, const RECT *, BOOL)
{
  Window *w = find_window(hwnd);
  if (!w)
    return FALSE;
  w->invalid = true;
  return TRUE;
}

BOOL ValidateRect(HWND hwnd, const RECT *)
{
  Window *w = find_window(hwnd);
  if (!w)
    return FALSE;
  w->invalid = false;
  return TRUE;
}

// Each index maps to its own fixed handle value.
HGDIOBJ GetStockObject(int index) { return (HGDIOBJ)(uintptr_t)(0x100 + index); }

static HICON__ *placeholder_icon() { return (HICON__ *)(uintptr_t)0x1C0; }
HICON LoadIconA(HINSTANCE, LPCSTR) { return placeholder_icon(); }
HICON LoadIconW(HINSTANCE, LPCWSTR) { return placeholder_icon(); }
// The same value SetCursor starts with, so loading a cursor answers the initial one.
HCURSOR LoadCursorW(HINSTANCE, LPCWSTR) { return (HCURSOR)(uintptr_t)0x1C4; }

// Only whether a cursor is set reaches SDL: null hides the pointer, any other handle allows it.
// Returns the previously set handle.
HCURSOR SetCursor(HCURSOR cursor)
{
  static HCURSOR current = (HCURSOR)(uintptr_t)0x1C4;
  HCURSOR old = current;
  current = cursor;
  st().cursorSet = cursor != nullptr;
  apply_cursor_visibility();
  return old;
}

// From 0, ShowCursor(FALSE) gives -1 and hides the pointer, and ShowCursor(TRUE) brings it back to
// 0 and shows it again.
int ShowCursor(BOOL show)
{
  st().cursorCount += show ? 1 : -1;
  apply_cursor_visibility();
  return st().cursorCount;
}

BOOL GetCursorPos(LPPOINT point)
{
  if (!point)
    return FALSE;
  *point = st().cursor;
  return TRUE;
}

// The point is clamped to the clip and stored. With a real display the pointer is warped inside
// the first window containing it, and the resulting motion event is swallowed.
BOOL SetCursorPos(int x, int y)
{
  State &s = st();
  POINT p = {x, y};
  clamp_to_clip(p);
  s.cursor = p;
  if (sdlwin_has_display())
    for (auto &w : s.windows)
      if (p.x >= w->clientX && p.y >= w->clientY && p.x < w->clientX + w->clientW && p.y < w->clientY + w->clientH)
      {
        s.warpPending = true;
        s.warpTarget = p;
        SDL_WarpMouseInWindow(w->sdl, p.x - w->clientX, p.y - w->clientY);
        break;
      }
  return TRUE;
}

BOOL ScreenToClient(HWND hwnd, LPPOINT point)
{
  Window *w = find_window(hwnd);
  if (!w || !point)
    return FALSE;
  point->x -= w->clientX;
  point->y -= w->clientY;
  return TRUE;
}

BOOL ClientToScreen(HWND hwnd, LPPOINT point)
{
  Window *w = find_window(hwnd);
  if (!w || !point)
    return FALSE;
  point->x += w->clientX;
  point->y += w->clientY;
  return TRUE;
}

// The clip is stored in screen coordinates and the stored cursor is clamped into it. SDL confines
// the pointer only in the active window, using that window's client coordinates. A null rectangle
// clears confinement for every window.
BOOL ClipCursor(const RECT *rect)
{
  State &s = st();
  s.clipped = rect != nullptr;
  if (rect)
  {
    s.clip = *rect;
    clamp_to_clip(s.cursor);
  }
  for (auto &w : s.windows)
  {
    if (!w->sdl)
      continue;
    if (!rect)
    {
      SDL_SetWindowMouseRect(w->sdl, nullptr);
      continue;
    }
    SDL_Rect r = {rect->left - w->clientX, rect->top - w->clientY, rect->right - rect->left,
      rect->bottom - rect->top};
    if (w->handle == s.active)
      SDL_SetWindowMouseRect(w->sdl, &r);
  }
  return TRUE;
}

// Without a clip the whole desktop is reported.
BOOL GetClipCursor(LPRECT rect)
{
  if (!rect)
    return FALSE;
  if (st().clipped)
    *rect = st().clip;
  else
  {
    int w, h;
    desktop_size(&w, &h);
    *rect = RECT{0, 0, w, h};
  }
  return TRUE;
}

// Any handle is accepted. SDL mouse capture is switched only with a real display.
HWND SetCapture(HWND hwnd)
{
  HWND old = st().capture;
  st().capture = hwnd;
  if (sdlwin_has_display())
    SDL_CaptureMouse(hwnd ? SDL_TRUE : SDL_FALSE);
  return old;
}

BOOL ReleaseCapture()
{
  st().capture = nullptr;
  if (sdlwin_has_display())
    SDL_CaptureMouse(SDL_FALSE);
  return TRUE;
}

HWND GetCapture() { return st().capture; }

// Only normal, idle and high classes are accepted.
BOOL SetPriorityClass(HANDLE, DWORD priority_class)
{
  if (priority_class != NORMAL_PRIORITY_CLASS && priority_class != IDLE_PRIORITY_CLASS &&
      priority_class != HIGH_PRIORITY_CLASS)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  st().priority = priority_class;
  return TRUE;
}

DWORD GetPriorityClass(HANDLE) { return st().priority; }

// Resets the floating-point environment to its defaults.
void _fpreset() { fesetenv(FE_DFL_ENV); }

// The device interface class written into the WM_DEVICECHANGE structure that translate_event
// posts.
const GUID GUID_DEVINTERFACE_USB_DEVICE = {
  0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// Only window recipients are accepted. Joystick subsystems are started so SDL reports pads coming
// and going. The notification handle is the window handle, which UnregisterDeviceNotification
// matches.
HDEVNOTIFY RegisterDeviceNotificationA(HANDLE recipient, LPVOID filter, DWORD flags)
{
  HWND hwnd = (HWND)recipient;
  if (!find_window(hwnd) || !filter || flags != DEVICE_NOTIFY_WINDOW_HANDLE)
  {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  sdlwin_init_joysticks();
  st().deviceNotify.push_back(hwnd);
  return (HDEVNOTIFY)hwnd;
}

// Removes one registration per call.
BOOL UnregisterDeviceNotification(HDEVNOTIFY handle)
{
  auto &v = st().deviceNotify;
  for (size_t i = 0; i < v.size(); i++)
    if (v[i] == (HWND)handle)
    {
      v.erase(v.begin() + i);
      return TRUE;
    }
  return FALSE;
}

// Fake input.

static void push_event(SDL_Event &e)
{
  // Starts video if needed. The event is then translated at the next message read, like real
  // input.
  if (sdlwin_init_video())
    SDL_PushEvent(&e);
}

// 0 for an unknown handle.
static uint32_t sdl_id(HWND hwnd)
{
  Window *w = find_window(hwnd);
  return w ? w->sdlId : 0;
}

// translate_key delivers to the current focus whatever the window ID says.
void sdlwin_fake_key(int sdl_scancode, bool down, bool repeat)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = (SDL_Scancode)sdl_scancode;
  e.key.windowID = sdl_id(st().focus);
  push_event(e);
}

// The text is cut to SDL's fixed text buffer.
void sdlwin_fake_text(const char *utf8)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = SDL_TEXTINPUT;
  e.text.windowID = sdl_id(st().focus);
  snprintf(e.text.text, sizeof(e.text.text), "%s", utf8 ? utf8 : "");
  push_event(e);
}

// x and y are client coordinates, and dx and dy the relative motion the raw record carries.
void sdlwin_fake_mouse_motion(HWND hwnd, int x, int y, int dx, int dy)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = SDL_MOUSEMOTION;
  e.motion.windowID = sdl_id(hwnd);
  e.motion.x = x;
  e.motion.y = y;
  e.motion.xrel = dx;
  e.motion.yrel = dy;
  push_event(e);
}

// The press lands where the stored cursor is, relative to the window's client area.
void sdlwin_fake_mouse_button(HWND hwnd, int sdl_button, bool down)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.windowID = sdl_id(hwnd);
  e.button.button = (Uint8)sdl_button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  Window *w = find_window(hwnd);
  if (w)
  {
    e.button.x = st().cursor.x - w->clientX;
    e.button.y = st().cursor.y - w->clientY;
  }
  push_event(e);
}

// Positive notches scroll away from the user (normal direction).
void sdlwin_fake_mouse_wheel(HWND hwnd, int notches)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = SDL_MOUSEWHEEL;
  e.wheel.windowID = sdl_id(hwnd);
  e.wheel.y = notches;
  e.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
  push_event(e);
}

static void fake_window_event(HWND hwnd, Uint8 what)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = SDL_WINDOWEVENT;
  e.window.windowID = sdl_id(hwnd);
  e.window.event = what;
  push_event(e);
}

void sdlwin_fake_focus(HWND hwnd, bool gained)
{
  fake_window_event(hwnd, gained ? SDL_WINDOWEVENT_FOCUS_GAINED : SDL_WINDOWEVENT_FOCUS_LOST);
}
void sdlwin_fake_minimize(HWND hwnd) { fake_window_event(hwnd, SDL_WINDOWEVENT_MINIMIZED); }
void sdlwin_fake_restore(HWND hwnd) { fake_window_event(hwnd, SDL_WINDOWEVENT_RESTORED); }
void sdlwin_fake_close_button(HWND hwnd) { fake_window_event(hwnd, SDL_WINDOWEVENT_CLOSE); }

// Reaches every window registered for device notifications as WM_DEVICECHANGE.
void sdlwin_fake_joystick_added(bool added)
{
  SDL_Event e;
  memset(&e, 0, sizeof(e));
  e.type = added ? SDL_JOYDEVICEADDED : SDL_JOYDEVICEREMOVED;
  push_event(e);
}

// Moves only the stored position: no warp and no events.
void sdlwin_fake_set_cursor_pos(int x, int y) { st().cursor = POINT{x, y}; }

// Discards pending SDL events, posted and input messages, a pending quit and raw-input records. It
// also resets key, Alt, button and clip state and marks windows valid so no WM_PAINT is pending.
// Timers and windows stay as they are.
void sdlwin_fake_reset_queue()
{
  State &s = st();
  if (video_state > 0)
  {
    SDL_PumpEvents();
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  }
  {
    std::lock_guard<std::mutex> lock(post_lock);
    posted.clear();
  }
  s.input.clear();
  s.quitPosted = false;
  memset(s.keyDown, 0, sizeof(s.keyDown));
  s.altAlone = false;
  s.mouseButtons = 0;
  s.clipped = false;
  sdlwin_reset_raw_input();
  for (auto &w : s.windows)
    w->invalid = false;
}
