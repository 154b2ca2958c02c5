/*
 * Holds the main instance and window handles and a fixed table of message handlers that run in
 * slot order before default processing.
 */
#include <util/ost_wndProc.h>

HINSTANCE main_hinstance = nullptr;
HWND main_hwnd = nullptr;
WndProcHandler *wnd_proc_handlers[WND_PROC_HANDLER_SLOTS] = {};

void add_wnd_proc_handler(WndProcHandler *h)
{
  // Null and already-present handlers are ignored; when no slot is free, the handler is not added.
  if (!h)
    return;
  for (WndProcHandler *slot : wnd_proc_handlers)
    if (slot == h)
      return;
  for (WndProcHandler *&slot : wnd_proc_handlers)
    if (!slot)
    {
      slot = h;
      return;
    }
}

void del_wnd_proc_handler(WndProcHandler *h)
{
  for (WndProcHandler *&slot : wnd_proc_handlers)
    if (slot == h)
      slot = nullptr;
}

bool run_wnd_proc_handlers(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT *result)
{
  // Stops at the first HANDLED (returns true) or STOP (returns false); any other result moves on
  // to the next slot. False lets the caller go on with its own handling.
  for (WndProcHandler *h : wnd_proc_handlers)
    if (h)
      switch (h->handleMessage(hwnd, msg, wparam, lparam, result))
      {
        case WndProcHandler::HANDLED: return true;
        case WndProcHandler::STOP: return false;
        default: break;
      }
  return false;
}
