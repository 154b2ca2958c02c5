/*
 * Mouse input from Windows raw input, plus the raw-input registration that the keyboard uses too.
 * The position is not summed from raw deltas: each move re-reads the system cursor in client
 * coordinates and clamps it into the clip area, while deltas accumulate in the global
 * mouse_raw_state. With clipping on, the cursor is confined to the window, and a cursor that
 * leaves the client area is wrapped back in from the opposite side. Buttons and wheel update the
 * states on every event but reach the client only while the cursor is inside.
 */
#include "inputInternal.h"
#include <util/ost_wndProc.h>
#include <debug/ost_fatal.h>
#include <memory/ost_mem.h>
#include <string.h>

// Adds usage page 1 / usage to the registered raw-input devices unless it is there.
void register_raw_input_usage(WORD usage)
{
  RAWINPUTDEVICE list[64];
  UINT count = 64;
  // Reads up to 64 existing registrations; a failed query is treated as none, and a usage already
  // present is left as it is.
  UINT n = GetRegisteredRawInputDevices(list, &count, sizeof(RAWINPUTDEVICE));
  if (n == (UINT)-1)
    n = 0;
  for (UINT i = 0; i < n; i++)
    if (list[i].usUsagePage == 1 && list[i].usUsage == usage)
      return;
  // With 64 entries already listed, the new one takes the last slot.
  if (n >= 64)
    n = 63;
  list[n] = RAWINPUTDEVICE{1, usage, 0, nullptr};
  // The whole list is registered again with the new usage appended.
  if (!RegisterRawInputDevices(list, n + 1, sizeof(RAWINPUTDEVICE)))
    OST_FATAL("RegisterRawInputDevices() failed");
}

namespace
{
const char *const button_names[7] = {"LMB", "RMB", "MMB", "M4B", "M5B", "MWUp", "MWDown"};

// Endless travel inside a clipped window: a point outside the client area comes back in
// from the opposite side.
void wrap_point(POINT &p, int w, int h)
{
  int w1 = w - 1, h1 = h - 1;
  // A client area at most one pixel wide or high is left alone, which keeps the modulo below from
  // dividing by zero.
  if (w1 <= 0 || h1 <= 0)
    return;
  while (p.x < 0)
    p.x += w1;
  while (p.y < 0)
    p.y += h1;
  // Example: with w 800, x -5 becomes 794 and x 810 becomes 11.
  p.x %= w1;
  p.y %= h1;
}

class RawMouseDevice final : public MouseDevice, public WndProcHandler
{
public:
  MouseRawState state = {};
  MouseClient *client = nullptr;
  // The area positions are clamped into: 0 to 1024 on both axes until setClipArea changes it.
  int clipLeft = 0, clipTop = 0, clipRight = 1024, clipBottom = 1024;
  bool clipped = false;
  bool inside = false;

  RawMouseDevice()
  {
    add_wnd_proc_handler(this);
    register_raw_input_usage(2);
    clipped = false;
    POINT p;
    // The start position is the system cursor, clamped by setPosition.
    inside = cursorInClient(p);
    setPosition(p.x, p.y);
  }
  ~RawMouseDevice()
  {
    del_wnd_proc_handler(this);
    if (client)
      client->detached(this);
  }

  // The cursor in client coordinates; a failed query counts as (0, 0) and outside.
  bool cursorInClient(POINT &p)
  {
    RECT rc;
    if (!GetCursorPos(&p) || !ScreenToClient(main_hwnd, &p) || !GetClientRect(main_hwnd, &rc))
    {
      p = POINT{0, 0};
      return false;
    }
    // The right and bottom edges count as inside.
    return p.x >= 0 && p.y >= 0 && p.x <= rc.right && p.y <= rc.bottom;
  }

  const char *getName() override { return "Mouse@RawInput"; }
  const MouseRawState &getRawState() override { return state; }
  void setClient(MouseClient *c) override { switch_input_client(client, c, this); }
  MouseClient *getClient() override { return client; }
  int getButtonCount() override { return 7; }
  const char *getButtonName(int i) override { return i >= 0 && i < 7 ? button_names[i] : nullptr; }

  void clipCursor(bool clip) override
  {
    clipped = clip;
    if (!clip)
    {
      ClipCursor(nullptr);
      return;
    }
    RECT wr;
    // Confines the cursor to the whole window rectangle, frame included.
    if (GetWindowRect(main_hwnd, &wr))
      ClipCursor(&wr);
    POINT p;
    // A cursor outside the client area is wrapped in and moved there.
    if (!cursorInClient(p))
    {
      RECT rc;
      if (GetClientRect(main_hwnd, &rc))
        wrap_point(p, rc.right, rc.bottom);
      setPosition(p.x, p.y);
    }
  }
  bool isCursorClipped() override { return clipped; }

  void setClipArea(int left, int top, int right, int bottom) override
  {
    clipLeft = left, clipTop = top, clipRight = right, clipBottom = bottom;
    int x = (int)state.x, y = (int)state.y;
    // A position still inside the new area is kept as it is.
    if (x < left || x > right || y < top || y > bottom)
      setPosition(x, y); // setPosition clamps into the area
  }

  void setPosition(int x, int y) override
  {
    // Example: with the default area, x 1500 becomes 1024 and x -3 becomes 0.
    x = x < clipLeft ? clipLeft : x > clipRight ? clipRight : x;
    y = y < clipTop ? clipTop : y > clipBottom ? clipBottom : y;
    state.x = mouse_raw_state.x = (float)x;
    state.y = mouse_raw_state.y = (float)y;
    POINT p = {x, y};
    if (ClientToScreen(main_hwnd, &p))
      SetCursorPos(p.x, p.y);
    // The client is told of the move with zero deltas.
    if (client)
      client->mouseMove(this, 0, 0);
  }

  void captureMouse(HWND hwnd) override { SetCapture(hwnd); }
  void releaseMouse() override { ReleaseCapture(); }
  bool isMouseActive() override { return inside || clipped; }

  int handleMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT *) override
  {
    if (msg == WM_ACTIVATE)
    {
      WORD how = LOWORD(wparam);
      // Activation reapplies the remembered clip; deactivation frees the cursor but keeps clipped,
      // so the next activation restores it.
      if (how == WA_ACTIVE || how == WA_CLICKACTIVE)
        clipCursor(clipped);
      else
        ClipCursor(nullptr);
      return CONTINUE;
    }
    if (msg != WM_INPUT)
      return CONTINUE;
    RAWINPUT raw;
    UINT size = sizeof(raw);
    if (GetRawInputData((HRAWINPUT)lparam, RID_INPUT, &raw, &size, sizeof(RAWINPUTHEADER)) == (UINT)-1 ||
        raw.header.dwType != RIM_TYPEMOUSE)
      return CONTINUE;
    onRawMouse(raw.data.mouse);
    return STOP;
  }

  void onRawMouse(const RAWMOUSE &m)
  {
    if (m.lLastX || m.lLastY)
    {
      // Only the global state sums motion; the device state's deltaX and deltaY are only cleared,
      // in releaseHeld.
      mouse_raw_state.deltaX += (float)m.lLastX;
      mouse_raw_state.deltaY += (float)m.lLastY;
      POINT p;
      RECT rc = {0, 0, 0, 0};
      GetClientRect(main_hwnd, &rc);
      inside = cursorInClient(p);
      // When clipped, a cursor that left the client area is wrapped and the system cursor moved
      // there, but inside stays false for this event.
      if (clipped && !inside)
      {
        wrap_point(p, rc.right, rc.bottom);
        POINT s = p;
        if (ClientToScreen(main_hwnd, &s))
          SetCursorPos(s.x, s.y);
      }
      int x = p.x, y = p.y;
      // A position outside the client area is stored unclamped.
      if (inside)
      {
        x = x < clipLeft ? clipLeft : x > clipRight ? clipRight : x;
        y = y < clipTop ? clipTop : y > clipBottom ? clipBottom : y;
      }
      state.x = mouse_raw_state.x = (float)x;
      state.y = mouse_raw_state.y = (float)y;
      if (client)
        client->mouseMove(this, (float)m.lLastX, (float)m.lLastY);
    }

    // Each release flag is the press flag shifted left by one, which both loops below rely on.
    static const WORD down_flags[5] = {RI_MOUSE_LEFT_BUTTON_DOWN, RI_MOUSE_RIGHT_BUTTON_DOWN,
      RI_MOUSE_MIDDLE_BUTTON_DOWN, RI_MOUSE_BUTTON_4_DOWN, RI_MOUSE_BUTTON_5_DOWN};
    WORD f = m.usButtonFlags;
    for (int i = 0; i < 5; i++)
    {
      if (f & down_flags[i])
        state.buttons |= 1u << i;
      if (f & (down_flags[i] << 1))
        state.buttons &= ~(1u << i);
    }
    // The wheel amount is signed; it is added to both states only when the wheel flag is set.
    short wheel = (short)m.usButtonData;
    if (f & RI_MOUSE_WHEEL)
    {
      state.deltaZ += wheel;
      mouse_raw_state.deltaZ += wheel;
    }
    mouse_raw_state.buttons = state.buttons;

    // Buttons and wheel reach the client only while the cursor is inside; the states above change
    // regardless.
    if (client && inside)
    {
      for (int i = 0; i < 5; i++)
        if (f & down_flags[i])
          client->mouseButtonDown(this, i);
        else if (f & (down_flags[i] << 1))
          client->mouseButtonUp(this, i);
      if (f & RI_MOUSE_WHEEL)
        client->mouseWheel(this, wheel);
    }
  }

  void releaseHeld()
  {
    // Each held button is reported released before the state is cleared.
    for (int i = 0; i < 32; i++)
      if (state.buttons & (1u << i))
      {
        state.buttons &= ~(1u << i);
        if (client)
          client->mouseButtonUp(this, i);
      }
    state.buttons = 0;
    state.deltaX = state.deltaY = state.deltaZ = 0;
  }
};

using RawMouseClassDriver = SingleDeviceClassDriver<MouseClassDriver, RawMouseDevice, MouseDevice, MouseClient, mouse_enabled, mouse_present>;
} // namespace

void raw_mouse_release_held(MouseDevice *dev)
{
  if (RawMouseDevice *m = dynamic_cast<RawMouseDevice *>(dev))
    m->releaseHeld();
}

MouseClassDriver *create_mouse_class_driver()
{
  memset(&mouse_raw_state, 0, sizeof(mouse_raw_state));
  RawMouseClassDriver *d = new_obj<RawMouseClassDriver>();
  d->refreshDeviceList();
  if (d->device)
    d->enable(true);
  return d;
}
