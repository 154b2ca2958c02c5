/*
 * Handles the main window's messages: registered handlers see each message first, then the switch
 * tracks activation, focus, closing and the cursor before the default window procedure. app_active
 * and the process priority follow activation, but never change while startup_in_progress is true.
 * pump_window_messages drains the queue each cycle, and show_error_message_box prepares the screen
 * before showing fatal text.
 */
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <workCycle/ost_driverHooks.h>
#include <input/ost_input.h>
#include <startup/ost_startup.h>
#include <debug/ost_fatal.h>
#include <win32/ost_win32_process.h>
#include <win32/ost_win32_thread.h>
#include "workCycleInternal.h"
#include <stdio.h>

bool startup_in_progress = true;
bool close_requested = false;

// Returns to normal priority, hides the cursor and resets the floating-point package; the
// app_active check makes repeated activations do nothing.
static void activate_app()
{
  if (startup_in_progress || app_active)
    return;
  SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
  SetCursor(nullptr);
  app_active = true;
  _fpreset();
}

static void deactivate_app()
{
  if (startup_in_progress || !app_active)
    return;
  SetPriorityClass(GetCurrentProcess(), IDLE_PRIORITY_CLASS);
  app_active = false;
}

LRESULT main_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam)
{
  LRESULT result = 0;
  if (run_wnd_proc_handlers(hwnd, msg, wparam, lparam, &result))
    return result;

  switch (msg)
  {
    case WM_DESTROY:
      // Clears the global handle and, if the driver still names this window, the driver's as well;
      // the application quits only after an accepted WM_CLOSE.
      main_hwnd = nullptr;
      if (driver_hooks.currentWindow && driver_hooks.currentWindow() == hwnd && driver_hooks.clearCurrentWindow)
        driver_hooks.clearCurrentWindow();
      if (close_requested)
        quit_application(0, false);
      break;

    case WM_ACTIVATE:
    {
      // Any non-zero wparam refreshes the input drivers, even an inactive state that carries only
      // the minimised flag.
      if (wparam != 0)
        refresh_input_class_drivers();
      WORD how = LOWORD(wparam);
      // A minimised window counts as inactive; held input is released before going idle, so no key
      // stays down.
      bool minimised = HIWORD(wparam) != 0 || IsIconic(hwnd);
      if (!minimised && (how == WA_ACTIVE || how == WA_CLICKACTIVE))
        activate_app();
      else if (minimised || how == WA_INACTIVE)
      {
        release_held_input();
        deactivate_app();
      }
      break;
    }

    case WM_SETFOCUS:
      SetCursor(nullptr);
      reset_work_time();
      SetPriorityClass(GetCurrentProcess(), NORMAL_PRIORITY_CLASS);
      break;

    case WM_CLOSE:
      // The hooks may refuse to close; returning 0 skips DefWindowProcW, which would otherwise
      // destroy the window.
      if (work_cycle_hooks && !work_cycle_hooks->canCloseWindow())
        return 0;
      close_requested = true;
      break;

    case WM_ACTIVATEAPP:
      if (IsIconic(hwnd) || LOWORD(wparam) == 0)
        deactivate_app();
      else
        activate_app();
      break;

    case WM_SETCURSOR:
      // The cursor is hidden everywhere except over the non-client frame of a windowed app.
      if (!(windowed && LOWORD(lparam) != HTCLIENT))
      {
        SetCursor(nullptr);
        return TRUE;
      }
      break;

    // Returned before DefWindowProcW, so the default handling of position changes is skipped.
    case WM_WINDOWPOSCHANGING: return 0;

    case WM_SYSCOMMAND:
      // Alt and F10 open no system menu
      if (wparam == SC_KEYMENU || wparam == SC_MOUSEMENU)
        return 0;
      break;

    default: break;
  }
  return DefWindowProcW(hwnd, msg, wparam, lparam);
}

void pump_window_messages()
{
  MSG msg;
  // Dispatches only while messages are queued; GetMessageA returns 0 for WM_QUIT, and its exit
  // code goes to quit_application. After each batch the handlers get one pass with a null window
  // and message 0.
  if (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE))
  {
    do
    {
      if (!GetMessageA(&msg, nullptr, 0, 0))
        quit_application((int)msg.wParam, false);
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    } while (PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE));
    LRESULT result = 0;
    run_wnd_proc_handlers(nullptr, 0, 0, 0, &result);
  }
  // While paused and inactive, each call sleeps 100 ms.
  if (pause_when_inactive && !app_active)
    work_cycle_sleep(100);
}

void show_error_message_box(const char *caption, const char *text1, const char *text2)
{
  static char text[8192];
  // Joins the two texts with a newline, treating null parts as empty; when not quiet, a fullscreen
  // app terminates all startup modules before the window is restored and the text is shown.
  snprintf(text, sizeof(text), "%s\n%s", text1 ? text1 : "", text2 ? text2 : "");
  if (fatal_quiet)
  {
    show_fatal_text(caption, text);
    return;
  }
  if (!windowed)
    term_startup_modules(STARTUP_ALL_GROUPS);
  if (main_hwnd)
    ShowWindow(main_hwnd, SW_SHOWNORMAL);
  show_fatal_text(caption, text);
}
