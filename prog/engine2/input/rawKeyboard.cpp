/*
 * Keyboard input from Windows raw input, delivered through the window-procedure hook. A key press
 * is held as pending: a following WM_CHAR hands it to keyDown with that character, while the next
 * raw keyboard event or the zero message sends it with no character. Each press and release
 * updates both the device state and the global keyboard_raw_state, with modifier bits from a table
 * that create_keyboard_class_driver fills before the device exists. Key names are built once from
 * the system layout into one text buffer.
 */
#include "inputInternal.h"
#include <util/ost_wndProc.h>
#include <memory/ost_mem.h>
#include <win32/ost_win32_text.h>
#include <stdio.h>
#include <string.h>

namespace
{
enum
{
  KEY_TAB = 15,
  KEY_ESCAPE = 1,
  KEY_LSHIFT = 42,
  KEY_RSHIFT = 54,
  KEY_LALT = 56,
  KEY_RALT = 184,
  KEY_PRINT_SCREEN = 183,
  KEY_COUNT = 238,
  KEY_NAME_BYTES = 255,
};

// Per key code, the bits it adds to shifts: one modifier bit for the six modifier keys,
// KEYMOD_OTHER for every other code.
uint32_t modifier_bits[256];

// Key names in one growing text buffer; offset -1 for codes without a name.
Tab<char> &key_name_text()
{
  static Tab<char> text(global_allocator);
  return text;
}
int key_name_offset[256];

void fill_modifier_table()
{
  for (uint32_t &m : modifier_bits)
    m = KEYMOD_OTHER;
  modifier_bits[42] = KEYMOD_LSHIFT;
  modifier_bits[54] = KEYMOD_RSHIFT;
  modifier_bits[29] = KEYMOD_LCTRL;
  modifier_bits[157] = KEYMOD_RCTRL;
  modifier_bits[56] = KEYMOD_LALT;
  modifier_bits[184] = KEYMOD_RALT;
}

void build_key_names()
{
  key_name_text().clear();
  for (int code = 0; code < 256; code++)
  {
    key_name_offset[code] = -1;
    WCHAR wide[64];
    char utf8[KEY_NAME_BYTES + 1];
    // Codes 69 and 197 get fixed names instead of the system lookup.
    const char *forced = code == 69 ? "Num Lock" : code == 197 ? "Pause" : nullptr;
    if (forced)
      snprintf(utf8, sizeof(utf8), "%s", forced);
    else
    {
      // The lower seven bits go into the scan-code field at bit 16 and bit 7 becomes the
      // extended-key flag at bit 24; code 184 gives scan 56 with the extended flag.
      LONG lparam = ((code & 0x7F) << 16) | ((code & 0x80) ? (1 << 24) : 0);
      int n = GetKeyNameTextW(lparam, wide, 64);
      if (n <= 0)
        continue;
      // At most KEY_NAME_BYTES bytes are written, leaving one byte for the terminator added next.
      int b = WideCharToMultiByte(CP_UTF8, 0, wide, n, utf8, KEY_NAME_BYTES, nullptr, nullptr);
      if (b <= 0)
        continue;
      utf8[b] = 0;
    }
    int len = (int)strlen(utf8) + 1;
    // The stored value is the name's start index in the shared buffer, which getKeyName indexes;
    // codes skipped above keep -1.
    key_name_offset[code] = key_name_text().append(len, utf8, 128);
  }
}

void set_key(KeyboardRawState &s, int code, bool down)
{
  // Example: code 54 sets bit 22 of bitKeys[1] and adds the right-shift modifier bit.
  uint32_t bit = 1u << (code & 31);
  if (down)
  {
    s.bitKeys[code >> 5] |= bit;
    s.shifts |= modifier_bits[code];
  }
  else
  {
    s.bitKeys[code >> 5] &= ~bit;
    s.shifts &= ~modifier_bits[code];
  }
}

class RawKeyboardDevice final : public KeyboardDevice, public WndProcHandler
{
public:
  KeyboardRawState state = {};
  KeyboardClient *client = nullptr;
  int pending = 0;

  RawKeyboardDevice()
  {
    add_wnd_proc_handler(this);
    register_raw_input_usage(6);
  }
  ~RawKeyboardDevice()
  {
    del_wnd_proc_handler(this);
    if (client)
      client->detached(this);
  }

  const char *getName() override { return "Keyboard@RawInput"; }
  const KeyboardRawState &getRawState() override { return state; }
  void setClient(KeyboardClient *c) override { switch_input_client(client, c, this); }
  KeyboardClient *getClient() override { return client; }
  int getKeyCount() override { return KEY_COUNT; }
  const char *getKeyName(int key) override
  {
    int off = key_name_offset[key & 0xFF];
    return off >= 0 ? &key_name_text()[off] : nullptr;
  }

  void keyDown(int code, int ch)
  {
    // Alt+Tab and Alt+Esc presses are dropped.
    if ((code == KEY_TAB || code == KEY_ESCAPE) && (state.isKeyDown(KEY_LALT) || state.isKeyDown(KEY_RALT)))
      return;
    bool repeat = state.isKeyDown(code);
    set_key(state, code, true);
    set_key(keyboard_raw_state, code, true);
    if (client)
      client->keyDown(this, code, repeat, ch);
  }

  void keyUp(int code)
  {
    // Releases of keys not recorded as down are ignored, except PrintScreen, whose release passes
    // regardless.
    if (!state.isKeyDown(code) && code != KEY_PRINT_SCREEN)
      return;
    set_key(state, code, false);
    set_key(keyboard_raw_state, code, false);
    if (client)
      client->keyUp(this, code);
  }

  void flushPending(int ch)
  {
    if (!pending)
      return;
    int code = pending;
    pending = 0;
    keyDown(code, ch);
  }

  int handleMessage(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam, LRESULT *) override
  {
    if (msg == WM_CHAR)
    {
      // Control characters below 32 are passed as 0.
      int ch = wparam >= 32 ? (int)wparam : 0;
      if (pending)
        flushPending(ch);
      else
        keyDown(0, ch);
      return CONTINUE;
    }
    // A zero message with no window sends a pending press without a character.
    if (msg == 0 && !hwnd)
    {
      flushPending(0);
      return CONTINUE;
    }
    if (msg != WM_INPUT)
      return CONTINUE;
    RAWINPUT raw;
    UINT size = sizeof(raw);
    if (GetRawInputData((HRAWINPUT)lparam, RID_INPUT, &raw, &size, sizeof(RAWINPUTHEADER)) == (UINT)-1 ||
        raw.header.dwType != RIM_TYPEKEYBOARD)
      return CONTINUE;
    const RAWKEYBOARD &k = raw.data.keyboard;
    bool e0 = k.Flags & RI_KEY_E0;
    if (e0 && (k.MakeCode == KEY_LSHIFT || k.MakeCode == KEY_RSHIFT))
      return STOP; // the extra Shift codes that accompany extended keys
    // A new raw event means no WM_CHAR came for the earlier press, so that press goes out first
    // with no character.
    flushPending(0);
    // Extended keys map to 128 and up: right Alt, make code 56 with E0, becomes 184.
    int code = ((k.MakeCode & 0x7F) | (e0 ? 0x80 : 0)) & 0xFF;
    if (k.Flags & RI_KEY_BREAK)
      keyUp(code);
    else
      pending = code;
    return STOP;
  }

  void releaseHeld()
  {
    pending = 0;
    for (int code = 0; code < 256; code++)
      if (state.isKeyDown(code))
      {
        state.bitKeys[code >> 5] &= ~(1u << (code & 31));
        if (client)
          client->keyUp(this, code);
      }
    // Zeroing also clears shifts, which the loop leaves set.
    memset(&state, 0, sizeof(state));
  }
};

using RawKeyboardClassDriver = SingleDeviceClassDriver<KeyboardClassDriver, RawKeyboardDevice, KeyboardDevice, KeyboardClient, keyboard_enabled, keyboard_present>;
} // namespace

void raw_keyboard_release_held(KeyboardDevice *dev)
{
  if (RawKeyboardDevice *k = dynamic_cast<RawKeyboardDevice *>(dev))
    k->releaseHeld();
}

KeyboardClassDriver *create_keyboard_class_driver()
{
  fill_modifier_table();
  memset(&keyboard_raw_state, 0, sizeof(keyboard_raw_state));
  RawKeyboardClassDriver *d = new_obj<RawKeyboardClassDriver>();
  build_key_names();
  d->refreshDeviceList();
  if (d->device)
    d->enable(true);
  return d;
}
