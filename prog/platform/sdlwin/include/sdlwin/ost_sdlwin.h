#pragma once
#include <sdlwin/ost_winuser.h>

// The SDL side of the window stand-in, and the seam through which tests feed it input.

struct SDL_Window;

// Starts SDL's video and event subsystems once (also done by the first window call).
// Without a display, or when SDL_VIDEODRIVER names a driver that cannot start, the
// "offscreen" driver is used.
bool sdlwin_init_video();
// The folder FindWindowA reads (see ost_winuser.h); "" when it cannot be used.
const char *sdlwin_window_directory();
// Why SDL's first choice of video driver (and, after a failed start-up, the offscreen
// driver) could not start, with SDL's reasons; "" when nothing failed.
const char *sdlwin_video_error();
// The video driver in use, or "" before sdlwin_init_video.
const char *sdlwin_video_driver();
// True when windows can be seen: a video driver other than "offscreen" and "dummy".
bool sdlwin_has_display();

// The SDL window of a handle (null for an unknown one); fits Direct3D's window resolver.
SDL_Window *sdlwin_get_sdl_window(HWND hwnd);
// Windows created from now on carry SDL_WINDOW_OPENGL, so that a GL context can render
// into them (the Direct3D stand-in needs that). Off by default.
void sdlwin_set_opengl_windows(bool on);

// Fills a window that has no GL context with one colour (0xAARRGGBB) and shows it; false
// for an OpenGL window or when SDL cannot give the window a surface.
bool sdlwin_fill_window(HWND hwnd, uint32_t argb);

// Copies 32-bit pixels (blue, green, red, alpha bytes; pitch in bytes) into the client area
// of a window without a GL context and shows them; pixels outside the window's region become
// transparent black. With a dirty rectangle, once the window has been presented whole, only the
// pixels inside it are copied and shown. False when SDL gives the window no surface.
bool sdlwin_present_pixels(HWND hwnd, const void *pixels, int width, int height, int pitch,
  const RECT *dirty = nullptr);
// A presented pixel of the client area as 0xAARRGGBB (alpha 0 outside the region); false
// outside the client area or before anything was presented.
bool sdlwin_read_window_pixel(HWND hwnd, int x, int y, uint32_t *argb);
// Whether the window's SDL counterpart was given the region's shape by the video driver.
bool sdlwin_window_is_shaped(HWND hwnd);

// Windows has the program swallow SC_SCREENSAVE; SDL has no such command, so the screen saver is
// switched off instead (applied when the video subsystem starts, if it has not). On at start, as on
// Windows.
void sdlwin_enable_screen_saver(bool on);
bool sdlwin_screen_saver_enabled();

// The clock of timers and message times, in milliseconds; null restores the steady clock.
void sdlwin_set_clock(DWORD (*clock)());
// Overrides a GetSystemMetrics answer; a negative value restores the computed one.
void sdlwin_set_system_metric(int index, int value);

// Installs MessageBoxA through SDL_ShowSimpleMessageBox while a display exists (the
// headless handler of the Win32 layer otherwise).
void sdlwin_install_message_box();

// How often the default window procedure opened the system menu (SC_KEYMENU, SC_MOUSEMENU).
int sdlwin_system_menu_count();
// The visibility that SetCursor and ShowCursor left the pointer in.
bool sdlwin_cursor_shown();

// Raw-input key code form of an SDL scancode: the set-1 make code and whether it comes
// with the E0 prefix; false for scancodes without one.
bool sdlwin_scancode_to_make_code(int sdl_scancode, WORD *make_code, bool *e0);

// Fake input: each call pushes the SDL event that the device would produce (so the same
// translation into window messages runs); it reaches the windows at the next message read.
// Window-relative calls take the window's client coordinates.
void sdlwin_fake_key(int sdl_scancode, bool down, bool repeat = false);
void sdlwin_fake_text(const char *utf8);
// Moves the pointer to (x, y) of the window's client area, reporting the movement dx, dy.
void sdlwin_fake_mouse_motion(HWND hwnd, int x, int y, int dx, int dy);
// Buttons in SDL numbering: 1 left, 2 middle, 3 right, 4 and 5 the side buttons. Besides
// raw input, the pointer's motion and the left and right buttons reach the window under it
// (or the capture window) as WM_MOUSEMOVE and WM_[LR]BUTTON{DOWN,UP} with client coordinates.
void sdlwin_fake_mouse_button(HWND hwnd, int sdl_button, bool down);
// Wheel notches (positive = away from the user).
void sdlwin_fake_mouse_wheel(HWND hwnd, int notches);
// Focus gained or lost, minimised, restored, the close button.
void sdlwin_fake_focus(HWND hwnd, bool gained);
void sdlwin_fake_minimize(HWND hwnd);
void sdlwin_fake_restore(HWND hwnd);
void sdlwin_fake_close_button(HWND hwnd);
// A joystick plugged in or out.
void sdlwin_fake_joystick_added(bool added);
// Sets the pointer's screen position directly (no event).
void sdlwin_fake_set_cursor_pos(int x, int y);
// RegisterRawInputDevices fails while on.
void sdlwin_fake_refuse_raw_input(bool on);
// Drops every queued message and pending SDL event, and the raw-input registrations.
void sdlwin_fake_reset_queue();
