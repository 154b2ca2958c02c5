/*
 * Implements the Win32-style message box through SDL: it maps the MB_ icon and button bits onto an
 * SDL box and returns the ID of the button picked. When there is no display, or SDL fails to show
 * the box, it hands the same arguments to win32_headless_message_box. sdlwin_install_message_box
 * must run before win32 message-box calls reach it.
 */
#include "sdlwin_internal.h"
#include <win32/ost_win32_process.h>
#include <SDL.h>

static int sdl_message_box(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type)
{
  if (!sdlwin_has_display())
    return win32_headless_message_box(hwnd, text, caption, type);
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  // Only MB_ICONERROR and MB_ICONWARNING change the SDL kind; every other icon value, none
  // included, shows as information.
  UINT icon = type & 0xF0;
  if (icon == MB_ICONERROR)
    flags = SDL_MESSAGEBOX_ERROR;
  else if (icon == MB_ICONWARNING)
    flags = SDL_MESSAGEBOX_WARNING;
  // The buttons of the box's kind: OK, OK and Cancel, or Yes and No; Enter takes the first,
  // Escape the last.
  SDL_MessageBoxButtonData buttons[2];
  int count = 1;
  // Button kinds other than MB_YESNO and MB_OKCANCEL fall back to a single OK button.
  UINT kind = type & 0xF;
  if (kind == MB_YESNO)
  {
    buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDYES, "Yes"};
    buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDNO, "No"};
    count = 2;
  }
  else if (kind == MB_OKCANCEL)
  {
    buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, IDOK, "OK"};
    buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDCANCEL, "Cancel"};
    count = 2;
  }
  else
    buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, IDOK, "OK"};
  // Null caption or text become empty strings, since SDL reads both fields.
  SDL_MessageBoxData box = {flags, sdlwin_get_sdl_window(hwnd), caption ? caption : "", text ? text : "", count,
    buttons, nullptr};
  int chosen = 0;
  // An SDL failure still gets an answer, from the headless handler.
  if (SDL_ShowMessageBox(&box, &chosen) != 0)
    return win32_headless_message_box(hwnd, text, caption, type);
  // A non-positive chosen ID falls back to the last button, the same one Escape picks: No, Cancel
  // or OK.
  return chosen > 0 ? chosen : buttons[count - 1].buttonid;
}

void sdlwin_install_message_box() { win32_set_message_box_handler(sdl_message_box); }
