/*
 * Translates SDL scancodes into PC set-1 make codes plus an E0 flag, and into virtual-key codes,
 * by scanning one static table. It also turns the make-code bits of a key message's lparam back
 * into an English key name. The scancode functions read only key_map. GetKeyNameTextW reads only
 * plain_names and extended_names, so the two directions agree only as far as those tables agree by
 * hand. Nothing here is mutable, so every function can be called in any order.
 */
#include "sdlwin_internal.h"
#include <SDL.h>

// SDL scancodes to PC set-1 make codes (E0 = extended) and virtual keys. Pause is taken as
// E0 45 (the system sends E1 1D 45), so that it gets a key code of its own.
struct KeyMapEntry
{
  // SDL_Scancode value to match; find_key compares it with ==, so an entry only ever answers for
  // this one scancode.
  int scancode;
  // Set-1 make code without the E0 prefix. Several entries share a byte and differ only in e0, as
  // Return and keypad Enter do, or share both, as Backslash and NonUSHash do.
  BYTE make;
  // True when the key's make code needs the E0 prefix; callers need it together with make to tell
  // apart keys that share a make byte.
  bool e0;
  // Virtual-key code handed out by sdlwin_scancode_to_vk; 0 here cannot be told apart from an
  // unknown scancode.
  BYTE vk;
};

// Scanned from the front by find_key, so if a scancode were listed twice only its first entry
// would ever be used.
static const KeyMapEntry key_map[] = {
  {SDL_SCANCODE_A, 0x1E, false, 'A'}, {SDL_SCANCODE_B, 0x30, false, 'B'}, {SDL_SCANCODE_C, 0x2E, false, 'C'},
  {SDL_SCANCODE_D, 0x20, false, 'D'}, {SDL_SCANCODE_E, 0x12, false, 'E'}, {SDL_SCANCODE_F, 0x21, false, 'F'},
  {SDL_SCANCODE_G, 0x22, false, 'G'}, {SDL_SCANCODE_H, 0x23, false, 'H'}, {SDL_SCANCODE_I, 0x17, false, 'I'},
  {SDL_SCANCODE_J, 0x24, false, 'J'}, {SDL_SCANCODE_K, 0x25, false, 'K'}, {SDL_SCANCODE_L, 0x26, false, 'L'},
  {SDL_SCANCODE_M, 0x32, false, 'M'}, {SDL_SCANCODE_N, 0x31, false, 'N'}, {SDL_SCANCODE_O, 0x18, false, 'O'},
  {SDL_SCANCODE_P, 0x19, false, 'P'}, {SDL_SCANCODE_Q, 0x10, false, 'Q'}, {SDL_SCANCODE_R, 0x13, false, 'R'},
  {SDL_SCANCODE_S, 0x1F, false, 'S'}, {SDL_SCANCODE_T, 0x14, false, 'T'}, {SDL_SCANCODE_U, 0x16, false, 'U'},
  {SDL_SCANCODE_V, 0x2F, false, 'V'}, {SDL_SCANCODE_W, 0x11, false, 'W'}, {SDL_SCANCODE_X, 0x2D, false, 'X'},
  {SDL_SCANCODE_Y, 0x15, false, 'Y'}, {SDL_SCANCODE_Z, 0x2C, false, 'Z'},
  {SDL_SCANCODE_1, 0x02, false, '1'}, {SDL_SCANCODE_2, 0x03, false, '2'}, {SDL_SCANCODE_3, 0x04, false, '3'},
  {SDL_SCANCODE_4, 0x05, false, '4'}, {SDL_SCANCODE_5, 0x06, false, '5'}, {SDL_SCANCODE_6, 0x07, false, '6'},
  {SDL_SCANCODE_7, 0x08, false, '7'}, {SDL_SCANCODE_8, 0x09, false, '8'}, {SDL_SCANCODE_9, 0x0A, false, '9'},
  {SDL_SCANCODE_0, 0x0B, false, '0'},
  {SDL_SCANCODE_RETURN, 0x1C, false, 0x0D}, {SDL_SCANCODE_ESCAPE, 0x01, false, 0x1B},
  {SDL_SCANCODE_BACKSPACE, 0x0E, false, 0x08}, {SDL_SCANCODE_TAB, 0x0F, false, 0x09},
  {SDL_SCANCODE_SPACE, 0x39, false, 0x20}, {SDL_SCANCODE_MINUS, 0x0C, false, 0xBD},
  {SDL_SCANCODE_EQUALS, 0x0D, false, 0xBB}, {SDL_SCANCODE_LEFTBRACKET, 0x1A, false, 0xDB},
  {SDL_SCANCODE_RIGHTBRACKET, 0x1B, false, 0xDD}, {SDL_SCANCODE_BACKSLASH, 0x2B, false, 0xDC},
  {SDL_SCANCODE_NONUSHASH, 0x2B, false, 0xDC}, {SDL_SCANCODE_SEMICOLON, 0x27, false, 0xBA},
  {SDL_SCANCODE_APOSTROPHE, 0x28, false, 0xDE}, {SDL_SCANCODE_GRAVE, 0x29, false, 0xC0},
  {SDL_SCANCODE_COMMA, 0x33, false, 0xBC}, {SDL_SCANCODE_PERIOD, 0x34, false, 0xBE},
  {SDL_SCANCODE_SLASH, 0x35, false, 0xBF}, {SDL_SCANCODE_CAPSLOCK, 0x3A, false, 0x14},
  {SDL_SCANCODE_F1, 0x3B, false, 0x70}, {SDL_SCANCODE_F2, 0x3C, false, 0x71}, {SDL_SCANCODE_F3, 0x3D, false, 0x72},
  {SDL_SCANCODE_F4, 0x3E, false, 0x73}, {SDL_SCANCODE_F5, 0x3F, false, 0x74}, {SDL_SCANCODE_F6, 0x40, false, 0x75},
  {SDL_SCANCODE_F7, 0x41, false, 0x76}, {SDL_SCANCODE_F8, 0x42, false, 0x77}, {SDL_SCANCODE_F9, 0x43, false, 0x78},
  {SDL_SCANCODE_F10, 0x44, false, 0x79}, {SDL_SCANCODE_F11, 0x57, false, 0x7A},
  {SDL_SCANCODE_F12, 0x58, false, 0x7B}, {SDL_SCANCODE_F13, 0x64, false, 0x7C},
  {SDL_SCANCODE_F14, 0x65, false, 0x7D}, {SDL_SCANCODE_F15, 0x66, false, 0x7E},
  {SDL_SCANCODE_PRINTSCREEN, 0x37, true, 0x2C}, {SDL_SCANCODE_SCROLLLOCK, 0x46, false, 0x91},
  {SDL_SCANCODE_PAUSE, 0x45, true, 0x13}, {SDL_SCANCODE_INSERT, 0x52, true, 0x2D},
  {SDL_SCANCODE_HOME, 0x47, true, 0x24}, {SDL_SCANCODE_PAGEUP, 0x49, true, 0x21},
  {SDL_SCANCODE_DELETE, 0x53, true, 0x2E}, {SDL_SCANCODE_END, 0x4F, true, 0x23},
  {SDL_SCANCODE_PAGEDOWN, 0x51, true, 0x22}, {SDL_SCANCODE_RIGHT, 0x4D, true, 0x27},
  {SDL_SCANCODE_LEFT, 0x4B, true, 0x25}, {SDL_SCANCODE_DOWN, 0x50, true, 0x28}, {SDL_SCANCODE_UP, 0x48, true, 0x26},
  {SDL_SCANCODE_NUMLOCKCLEAR, 0x45, false, 0x90}, {SDL_SCANCODE_KP_DIVIDE, 0x35, true, 0x6F},
  {SDL_SCANCODE_KP_MULTIPLY, 0x37, false, 0x6A}, {SDL_SCANCODE_KP_MINUS, 0x4A, false, 0x6D},
  {SDL_SCANCODE_KP_PLUS, 0x4E, false, 0x6B}, {SDL_SCANCODE_KP_ENTER, 0x1C, true, 0x0D},
  {SDL_SCANCODE_KP_1, 0x4F, false, 0x61}, {SDL_SCANCODE_KP_2, 0x50, false, 0x62},
  {SDL_SCANCODE_KP_3, 0x51, false, 0x63}, {SDL_SCANCODE_KP_4, 0x4B, false, 0x64},
  {SDL_SCANCODE_KP_5, 0x4C, false, 0x65}, {SDL_SCANCODE_KP_6, 0x4D, false, 0x66},
  {SDL_SCANCODE_KP_7, 0x47, false, 0x67}, {SDL_SCANCODE_KP_8, 0x48, false, 0x68},
  {SDL_SCANCODE_KP_9, 0x49, false, 0x69}, {SDL_SCANCODE_KP_0, 0x52, false, 0x60},
  {SDL_SCANCODE_KP_PERIOD, 0x53, false, 0x6E}, {SDL_SCANCODE_NONUSBACKSLASH, 0x56, false, 0xE2},
  {SDL_SCANCODE_APPLICATION, 0x5D, true, 0x5D}, {SDL_SCANCODE_KP_EQUALS, 0x59, false, 0x92},
  {SDL_SCANCODE_LCTRL, 0x1D, false, 0x11}, {SDL_SCANCODE_LSHIFT, 0x2A, false, 0x10},
  {SDL_SCANCODE_LALT, 0x38, false, 0x12}, {SDL_SCANCODE_LGUI, 0x5B, true, 0x5B},
  {SDL_SCANCODE_RCTRL, 0x1D, true, 0x11}, {SDL_SCANCODE_RSHIFT, 0x36, false, 0x10},
  {SDL_SCANCODE_RALT, 0x38, true, 0x12}, {SDL_SCANCODE_RGUI, 0x5C, true, 0x5C},
  {SDL_SCANCODE_MUTE, 0x20, true, 0xAD}, {SDL_SCANCODE_VOLUMEDOWN, 0x2E, true, 0xAE},
  {SDL_SCANCODE_VOLUMEUP, 0x30, true, 0xAF}, {SDL_SCANCODE_AUDIONEXT, 0x19, true, 0xB0},
  {SDL_SCANCODE_AUDIOPREV, 0x10, true, 0xB1}, {SDL_SCANCODE_AUDIOSTOP, 0x24, true, 0xB2},
  {SDL_SCANCODE_AUDIOPLAY, 0x22, true, 0xB3},
  {SDL_SCANCODE_F16, 0x67, false, 0x7F}, {SDL_SCANCODE_F17, 0x68, false, 0x80},
  {SDL_SCANCODE_F18, 0x69, false, 0x81}, {SDL_SCANCODE_F19, 0x6A, false, 0x82},
  {SDL_SCANCODE_F20, 0x6B, false, 0x83}, {SDL_SCANCODE_F21, 0x6C, false, 0x84},
  {SDL_SCANCODE_F22, 0x6D, false, 0x85}, {SDL_SCANCODE_F23, 0x6E, false, 0x86},
  {SDL_SCANCODE_F24, 0x76, false, 0x87}, {SDL_SCANCODE_SYSREQ, 0x54, false, 0x2C},
  {SDL_SCANCODE_INTERNATIONAL2, 0x70, false, 0x15}, // Kana
  {SDL_SCANCODE_INTERNATIONAL1, 0x73, false, 0xC1}, // Ro
  {SDL_SCANCODE_INTERNATIONAL4, 0x79, false, 0x1C}, // Henkan
  {SDL_SCANCODE_INTERNATIONAL5, 0x7B, false, 0x1D}, // Muhenkan
  {SDL_SCANCODE_INTERNATIONAL3, 0x7D, false, 0xDC}, // Yen
  {SDL_SCANCODE_KP_COMMA, 0x7E, false, 0xC2},
  {SDL_SCANCODE_CALCULATOR, 0x21, true, 0xB7}, {SDL_SCANCODE_AC_HOME, 0x32, true, 0xAC},
  {SDL_SCANCODE_POWER, 0x5E, true, 0}, {SDL_SCANCODE_SLEEP, 0x5F, true, 0x5F},
  {SDL_SCANCODE_AC_SEARCH, 0x65, true, 0xAA}, {SDL_SCANCODE_AC_BOOKMARKS, 0x66, true, 0xAB},
  {SDL_SCANCODE_AC_REFRESH, 0x67, true, 0xA8}, {SDL_SCANCODE_AC_STOP, 0x68, true, 0xA9},
  {SDL_SCANCODE_AC_FORWARD, 0x69, true, 0xA7}, {SDL_SCANCODE_AC_BACK, 0x6A, true, 0xA6},
  {SDL_SCANCODE_COMPUTER, 0x6B, true, 0xB6}, {SDL_SCANCODE_MAIL, 0x6C, true, 0xB4},
  {SDL_SCANCODE_MEDIASELECT, 0x6D, true, 0xB5},
};

// Linear search over key_map that returns a pointer into the static array, so the result stays
// valid for the whole run; nullptr means the scancode is not listed.
static const KeyMapEntry *find_key(int scancode)
{
  for (const KeyMapEntry &e : key_map)
    if (e.scancode == scancode)
      return &e;
  return nullptr;
}

// Both out-pointers are optional and each is written only when non-null. On false, meaning the
// scancode is unknown, neither is touched, so callers must not read them then.
bool sdlwin_scancode_to_make_code(int sdl_scancode, WORD *make_code, bool *e0)
{
  const KeyMapEntry *e = find_key(sdl_scancode);
  if (!e)
    return false;
  if (make_code)
    *make_code = e->make;
  if (e0)
    *e0 = e->e0;
  return true;
}

// Returns 0 for an unlisted scancode, and also for SDL_SCANCODE_POWER, whose entry holds vk 0.
BYTE sdlwin_scancode_to_vk(int sdl_scancode)
{
  const KeyMapEntry *e = find_key(sdl_scancode);
  return e ? e->vk : 0;
}

// US-layout key names by make code, without and with E0.
static const char *const plain_names[0x80] = {
  nullptr, "Esc", "1", "2", "3", "4", "5", "6", "7", "8", "9", "0", "-", "=", "Backspace", "Tab",
  "Q", "W", "E", "R", "T", "Y", "U", "I", "O", "P", "[", "]", "Enter", "Ctrl", "A", "S",
  "D", "F", "G", "H", "J", "K", "L", ";", "'", "`", "Shift", "\\", "Z", "X", "C", "V",
  "B", "N", "M", ",", ".", "/", "Right Shift", "Num *", "Alt", "Space", "Caps Lock", "F1", "F2", "F3", "F4", "F5",
  "F6", "F7", "F8", "F9", "F10", "Pause", "Scroll Lock", "Num 7", "Num 8", "Num 9", "Num -", "Num 4", "Num 5", "Num 6", "Num +", "Num 1",
  "Num 2", "Num 3", "Num 0", "Num Del", "Sys Req", nullptr, "\\", "F11", "F12", "Num =", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  nullptr, nullptr, nullptr, nullptr, "F13", "F14", "F15", "F16", "F17", "F18", "F19", "F20", "F21", "F22", "F23", nullptr,
  nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "F24", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// One name for a make code that arrives with the extended bit set.
struct ExtendedName
{
  BYTE make;
  const char *name;
};
// Searched in full on every call with no early exit; each make code appears once, so at most one
// entry matches.
static const ExtendedName extended_names[] = {
  {0x1C, "Num Enter"}, {0x1D, "Right Ctrl"}, {0x35, "Num /"}, {0x37, "Prnt Scrn"}, {0x38, "Right Alt"},
  {0x45, "Num Lock"}, {0x46, "Break"}, {0x47, "Home"}, {0x48, "Up"}, {0x49, "Page Up"}, {0x4B, "Left"},
  {0x4D, "Right"}, {0x4F, "End"}, {0x50, "Down"}, {0x51, "Page Down"}, {0x52, "Insert"}, {0x53, "Delete"},
  {0x5B, "Left Windows"}, {0x5C, "Right Windows"}, {0x5D, "Application"},
};

// Key name from lparam bits 16-23 (make code) and bit 24 (extended). For example, 0x011C0000 gives
// make 0x1C with ext set and returns "Num Enter". 0x00390000 gives "Space" and returns 5. Returns
// the number of characters written, not counting the terminator.
int GetKeyNameTextW(LONG lparam, LPWSTR text, int size)
{
  // Without room for at least the terminator nothing is written and 0 comes back.
  if (!text || size <= 0)
    return 0;
  int make = (lparam >> 16) & 0xFF;
  bool ext = (lparam >> 24) & 1;
  const char *name = nullptr;
  // An extended make code is looked up only in extended_names and never falls back to plain_names,
  // so an E0 code missing from that table yields no name.
  if (ext)
  {
    for (const ExtendedName &e : extended_names)
      if (e.make == make)
        name = e.name;
  }
  else if (make < 0x80)
    name = plain_names[make];
  // Unknown keys still leave an empty, terminated string, so the buffer is safe to print after a 0
  // return.
  if (!name)
  {
    text[0] = 0;
    return 0;
  }
  int n = 0;
  // Copies at most size - 1 characters, then terminates. With size 3, "Space" becomes "Sp" and 2
  // is returned. Each byte is widened one to one, which holds because every name is plain ASCII.
  for (; name[n] && n < size - 1; n++)
    text[n] = (WCHAR)(unsigned char)name[n];
  text[n] = 0;
  return n;
}
