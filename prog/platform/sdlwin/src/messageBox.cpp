#include "sdlwin_internal.h"
#include <win32/ost_win32_process.h>
#include <SDL.h>

static int sdl_message_box(HWND hwnd, LPCSTR text, LPCSTR caption, UINT type)
{
  if (!sdlwin_has_display())
    return win32_headless_message_box(hwnd, text, caption, type);
  Uint32 flags = SDL_MESSAGEBOX_INFORMATION;
  UINT icon = type & 0xF0;
  if (icon == MB_ICONERROR)
    flags = SDL_MESSAGEBOX_ERROR;
  else if (icon == MB_ICONWARNING)
    flags = SDL_MESSAGEBOX_WARNING;
  SDL_Window *owner = sdlwin_get_sdl_window(hwnd);
  if (SDL_ShowSimpleMessageBox(flags, caption ? caption : "", text ? text : "", owner) != 0)
    return win32_headless_message_box(hwnd, text, caption, type);
  return IDOK;
}

void sdlwin_install_message_box() { win32_set_message_box_handler(sdl_message_box); }
