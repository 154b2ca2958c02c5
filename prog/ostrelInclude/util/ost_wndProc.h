#pragma once
#include <sdlwin/ost_winuser.h>

// The game window's handle and the table of window-message handlers through which input
// devices and other subsystems see window messages. Main thread only.

extern HINSTANCE main_hinstance;
// The game window, stored once it is created; null before that and after WM_DESTROY.
extern HWND main_hwnd;

class WndProcHandler
{
public:
  enum
  {
    CONTINUE = 0, // offer the message to the next handler
    STOP = 1,     // offer it to no further handler; the window procedure still acts on it
    HANDLED = 2,  // the window procedure answers *result
  };
  virtual int handleMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT *result) = 0;

protected:
  ~WndProcHandler() = default;
};

constexpr int WND_PROC_HANDLER_SLOTS = 32;
extern WndProcHandler *wnd_proc_handlers[WND_PROC_HANDLER_SLOTS];

// Takes the first empty slot; a handler already listed, or a full table, changes nothing.
void add_wnd_proc_handler(WndProcHandler *h);
// Clears the handler's slot, if it has one.
void del_wnd_proc_handler(WndProcHandler *h);
// Offers the message to the handlers in slot order: true as soon as one handled it, false
// when one answered STOP or none handled it.
bool run_wnd_proc_handlers(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT *result);
