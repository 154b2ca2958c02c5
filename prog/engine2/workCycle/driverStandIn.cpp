/*
 * Supplies default_driver_hooks, a driver table that opens a plain window and draws nothing. Its
 * state is the window, a clear color, the present callback and the last error text.
 * init_driver_window creates the window, clear_view records the target color, and present_frame
 * fills the window with that color and then runs the callback. The rest of the hooks return fixed
 * values or do nothing, and driver_hooks starts as a copy of this table.
 */
#include <workCycle/ost_driverHooks.h>
#include <workCycle/ost_mainWindow.h>
#include <sdlwin/ost_sdlwin.h>
#include <win32/ost_win32_text.h>

namespace
{
HWND window = nullptr;
void (*present_callback)() = nullptr;
Z3DCOLOR clear_color(0xFF000000u);
const char *last_error = "";

// Paints are validated with BeginPaint and EndPaint so WM_PAINT is not resent; every other message
// goes to main_window_proc.
LRESULT CALLBACK driver_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  if (msg == WM_PAINT)
  {
    PAINTSTRUCT ps;
    BeginPaint(hwnd, &ps);
    EndPaint(hwnd, &ps);
    return 0;
  }
  return main_window_proc(hwnd, msg, wparam, lparam);
}

bool init_driver()
{
  // Fails only when video output can't start, leaving the text for error_text.
  if (sdlwin_init_video())
    return true;
  last_error = "no video output";
  return false;
}

HWND init_driver_window(HINSTANCE instance, const char *class_name, int show_cmd, HICON icon, const char *title,
  VideoModeCallbacks *, RECT *window_rect)
{
  WCHAR cls[64], text[256];
  // The class name and title are converted from UTF-8 into arrays of 64 and 256 units.
  MultiByteToWideChar(CP_UTF8, 0, class_name, -1, cls, 64);
  MultiByteToWideChar(CP_UTF8, 0, title, -1, text, 256);
  WNDCLASSW wc = {0, driver_window_proc, 0, 0, instance, icon, LoadCursorW(nullptr, IDC_CROSS),
    (HBRUSH)GetStockObject(HOLLOW_BRUSH), nullptr, cls};
  // A class that is already registered counts as success, so a window can be created again after
  // shutdown_driver.
  if (!RegisterClassW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
  {
    last_error = "can't register window class";
    return nullptr;
  }
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  // The requested client area, or 800x600, is grown to the outer size for this style; the window
  // is placed at 64,64.
  RECT r = window_rect ? *window_rect : RECT{0, 0, 800, 600};
  AdjustWindowRectEx(&r, style, FALSE, WS_EX_APPWINDOW);
  window = CreateWindowExW(WS_EX_APPWINDOW, cls, text, style, 64, 64, r.right - r.left, r.bottom - r.top, nullptr,
    nullptr, instance, nullptr);
  if (!window)
  {
    last_error = "can't create window";
    return nullptr;
  }
  ShowWindow(window, show_cmd);
  UpdateWindow(window);
  return window;
}

void shutdown_driver()
{
  // DestroyWindow sends WM_DESTROY, which reaches main_window_proc through driver_window_proc.
  if (window)
    DestroyWindow(window);
  window = nullptr;
}

const char *error_text() { return last_error; }
const char *error_file() { return __FILE__; }
int error_line() { return 0; }
HWND current_window() { return window; }
void clear_current_window() { window = nullptr; }
bool reset_device() { return true; }
bool begin_scene() { return true; }
bool end_scene() { return true; }

// Fills the window with the color last given to clear_view, opaque 0xFF000000 at first, then runs
// the callback; the wait flag is ignored.
bool present_frame(bool)
{
  if (window)
    sdlwin_fill_window(window, clear_color.u);
  if (present_callback)
    present_callback();
  return true;
}

bool clear_view(int flags, Z3DCOLOR color, float, int)
{
  // Only a target clear changes state; depth and stencil values are ignored.
  if (flags & CLEAR_TARGET)
    clear_color = color;
  return true;
}

bool set_view(int, int, int, int, float, float) { return true; }

bool screen_size(int *w, int *h)
{
  // The rectangle starts at zeros, and the result is false whenever there is no window.
  RECT r = {0, 0, 0, 0};
  GetClientRect(window, &r);
  *w = r.right;
  *h = r.bottom;
  return window != nullptr;
}

void nothing() {}
void set_wireframe(bool) {}
void draw_debug_line(const Point3 &, const Point3 &, Z3DCOLOR) {}
void set_gamma(float) {}
uint32_t caps_flags()
{
  return DRVCAPS_ALPHA_GOURAUD_BLEND | DRVCAPS_ADDRESS_CLAMP | DRVCAPS_ADDRESS_WRAP | DRVCAPS_HW_TRANSFORM_LIGHTING;
}
int max_textures() { return 8; }
void set_present_callback(void (*cb)()) { present_callback = cb; }
bool no() { return false; }
bool device_exists() { return window != nullptr; }
} // namespace

// A positional initialiser, so each entry must follow the member order of DriverHooks; nothing and
// no fill several unrelated slots.
const DriverHooks default_driver_hooks = {"DirectX 9", init_driver, init_driver_window, shutdown_driver,
  error_text, error_file, error_line, current_window, clear_current_window, reset_device, begin_scene, end_scene,
  present_frame, clear_view, set_view, screen_size, nothing, set_wireframe, draw_debug_line, set_gamma, caps_flags,
  max_textures, set_present_callback, no, device_exists, nothing, nothing};

// The mutable table the rest of the program calls through, starting as a copy of the defaults.
DriverHooks driver_hooks = default_driver_hooks;
