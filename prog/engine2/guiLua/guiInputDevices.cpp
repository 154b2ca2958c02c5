// The GUI keyboard and mouse: the adapters over device 0 of the class drivers, the driver
// clients that turn every callback into one queued message, and their start-up modules.
#include <guiLua/ost_userInput.h>
#include <guiLua/ost_gui.h>
#include <gui/ost_shortcuts.h>
#include <startup/ost_startup.h>
#include <util/ost_wndProc.h>
#include <memory/ost_mem.h>
#include <new>
#include <string.h>

// writeState writes the whole record, and readState reads three 4-byte fields followed by
// deviceData. This assertion fixes the written size at 24 bytes, so a change to the record stops
// the build instead of silently changing the message layout.
static_assert(sizeof(MouseRawState) == 24, "the mouse state record of a message is 24 bytes");

// These adapters stay null until create_input_module allocates them with new, and they return to
// null in release_gui_input_adapters. begin_input_message skips writing the state of a null
// adapter.
GuiKeyboardInput *gui_keyboard_input = nullptr;
GuiMouseInput *gui_mouse_input = nullptr;

uint32_t user_input_target_window()
{
  // The window field of every input message is the script handle of the GuiOsWindow found for
  // main_hwnd, or 0 when none is found.
  GuiOsWindow *w = find_gui_os_window(main_hwnd);
  return w ? script_handle_of(w) : 0;
}

// The layout is a 4-byte shift mask, one byte for each key code from 0 to 254 that is down, then
// the byte 255. The loop stops before 255, so the terminator can never be a key. Example: with
// keys 30 and 42 down, the record is 4 mask bytes, 30, 42, 255.
void GuiKeyboardInput::writeState(IGenSave &cb)
{
  // With no device, the mask is 0 and no key bytes follow, so the record is only 5 bytes: the mask
  // and the terminator.
  uint32_t mask = device ? device->getRawState().shifts : 0;
  cb.write(&mask, 4);
  if (device)
    for (int k = 0; k < 255; k++)
      if (keyboard_raw_state.isKeyDown(k))
      {
        uint8_t b = uint8_t(k);
        cb.write(&b, 1);
      }
  uint8_t end = 255;
  cb.write(&end, 1);
}

GuiInputState *GuiKeyboardInput::readState(IGenLoad &cb)
{
  // The snapshot is newly allocated and returned; this function keeps no pointer to it.
  KeyboardStateSnapshot *s = new KeyboardStateSnapshot;
  s->owner = this;
  cb.read(&s->mask, 4);
  // A missing terminator ends at the message's end (the read fails there).
  for (;;)
  {
    uint8_t b = 255;
    if (cb.tryRead(&b, 1) != 1)
    {
      // When tryRead cannot supply a byte, the plain read is issued so that its failure handling
      // applies. The loop ends in either case.
      cb.read(&b, 1);
      break;
    }
    if (b == 255)
      break;
    // Keys are bits in 32-bit words: b >> 5 selects the word and b & 31 the bit. For example, key
    // 42 sets bit 10 of word 1. Codes 0 to 254 span 8 words.
    s->keys[b >> 5] |= 1u << (b & 31);
  }
  return s;
}

const char *GuiKeyboardInput::getButtonName(int key) { return device ? device->getKeyName(key) : nullptr; }
uint32_t GuiKeyboardInput::getStateWord() const { return device ? device->getRawState().shifts : 0; }
// This query and getStateWord read the live device state, not a snapshot from a message.
bool GuiKeyboardInput::isButtonDown(int key) const { return device && device->getRawState().isKeyDown(key); }

void GuiMouseInput::writeState(IGenSave &cb)
{
  // The record is zeroed and still written when there is no device, so the mouse part of a message
  // keeps the same size either way.
  MouseRawState r = {};
  if (device)
    r = device->getRawState();
  cb.write(&r, sizeof(r));
}

GuiInputState *GuiMouseInput::readState(IGenLoad &cb)
{
  MouseStateSnapshot *s = new MouseStateSnapshot;
  s->owner = this;
  cb.read(&s->buttons, 4);
  cb.read(&s->x, 4);
  cb.read(&s->y, 4);
  cb.read(s->deviceData, sizeof(s->deviceData));
  return s;
}

const char *GuiMouseInput::getButtonName(int button) { return device ? device->getButtonName(button) : nullptr; }
uint32_t GuiMouseInput::getStateWord() const { return device ? device->getRawState().buttons : 0; }
// The range test keeps the shift within 0..31, where shifting a 32-bit value is defined. Example:
// b = 1 with a state word of 0b10 gives true, while b = 32 gives false without any shift.
bool GuiMouseInput::isButtonDown(int b) const { return b >= 0 && b < 32 && (getStateWord() >> b & 1); }

void GuiMouseInput::getPosition(float &x, float &y) const
{
  x = device ? device->getRawState().x : 0.f;
  y = device ? device->getRawState().y : 0.f;
}

// Float to int as the C cast does, without its undefined result outside the int range.
static int pixel_of(float v)
{
  // NaN is the only value unequal to itself, so NaN maps to 0.
  if (!(v == v))
    return 0;
  // 2147483520 is the largest float below 2^31; float spacing there is 128. Every value at or
  // above it clamps to it, so 3e9 gives 2147483520 rather than INT_MAX.
  if (v >= 2147483520.f)
    return 2147483520;
  // -2^31 is exactly representable as a float, so lower values clamp to INT_MIN. The sum
  // -2147483647 - 1 spells INT_MIN without the literal 2147483648, which would not fit an int.
  if (v <= -2147483648.f)
    return -2147483647 - 1;
  // The cast truncates toward zero, so 12.9 gives 12 and -1.7 gives -1.
  return int(v);
}

void GuiMouseInput::setPosition(float x, float y)
{
  // Coordinates pass through pixel_of before reaching the device, so NaN and out-of-range floats
  // arrive as defined ints.
  if (device)
    device->setPosition(pixel_of(x), pixel_of(y));
}

void GuiMouseInput::setClipArea(int left, int top, int right, int bottom)
{
  if (device)
    device->setClipArea(left, top, right, bottom);
}

void GuiMouseInput::setCapture(HWND os_window)
{
  if (device)
    device->captureMouse(os_window);
}

void GuiMouseInput::releaseCapture()
{
  if (device)
    device->releaseMouse();
}

bool GuiMouseInput::isPointerInWindow() const { return device && device->isMouseActive(); }

// Begins a message, writes the body and the states; the caller records the shortcut input and
// ends it.
static void begin_input_message(int input_event_id, uint32_t button_field)
{
  // The message holds the event id, the 4-byte button field, the 4-byte window, the mouse record
  // and then the keyboard record. The record of a missing adapter is left out entirely, not
  // zeroed.
  UserInput::beginMessage(STD_PC_INPUT_EVENT);
  IGenSave &cb = user_input->saver();
  cb.writeInt(input_event_id);
  cb.write(&button_field, 4);
  uint32_t window = user_input_target_window();
  cb.write(&window, 4);
  if (gui_mouse_input)
    gui_mouse_input->writeState(cb);
  if (gui_keyboard_input)
    gui_keyboard_input->writeState(cb);
}

// The key goes in the low 16 bits and the character in the high 16. Example: key 30 with character
// 97 gives 0x0061001E.
static uint32_t key_field(int key, int character) { return uint32_t(key & 0xFFFF) | uint32_t(character & 0xFFFF) << 16; }

void GuiKeyboardClient::keyDown(KeyboardDevice *, int key, bool, int character)
{
  // The unnamed bool is not used, so every key-down callback becomes KEYBOARD_DOWN_EVENT. The
  // shortcut is recorded while the message is still open.
  begin_input_message(KEYBOARD_DOWN_EVENT, key_field(key, character));
  shortcut_key_down(key);
  UserInput::endMessage();
}

void GuiKeyboardClient::keyUp(KeyboardDevice *, int key)
{
  // A key-up carries no character, so the high half of the field is 0.
  begin_input_message(KEYBOARD_UP_EVENT, key_field(key, 0));
  shortcut_key_up(key);
  UserInput::endMessage();
}

void GuiMouseClient::mouseMove(MouseDevice *, float, float)
{
  // The move coordinates passed in are ignored; the position travels in the mouse state record.
  // The all-ones button field marks that no button is involved, and no shortcut hook runs.
  begin_input_message(MOUSE_MOVE_EVENT, 0xFFFFFFFFu);
  UserInput::endMessage();
}

// Only buttons 0, 1 and 2 have their own events. Button 3, or any other number including
// negatives, maps to the EXTBTN events.
static int mouse_button_event(int button, bool down)
{
  switch (button)
  {
    case 0: return down ? MOUSE_LBDOWN_EVENT : MOUSE_LBUP_EVENT;
    case 1: return down ? MOUSE_RBDOWN_EVENT : MOUSE_RBUP_EVENT;
    case 2: return down ? MOUSE_MBDOWN_EVENT : MOUSE_MBUP_EVENT;
    default: return down ? MOUSE_EXTBTN_DOWN_EVENT : MOUSE_EXTBTN_UP_EVENT;
  }
}

void GuiMouseClient::mouseButtonDown(MouseDevice *, int button)
{
  begin_input_message(mouse_button_event(button, true), uint32_t(button));
  shortcut_mouse_down(button);
  UserInput::endMessage();
}

void GuiMouseClient::mouseButtonUp(MouseDevice *, int button)
{
  begin_input_message(mouse_button_event(button, false), uint32_t(button));
  shortcut_mouse_up(button);
  UserInput::endMessage();
}

void GuiMouseClient::mouseWheel(MouseDevice *, int delta)
{
  // The wheel is reported as button 6 for a negative delta and button 5 otherwise. A delta of 0
  // therefore counts as up: delta 120 gives button 5 with MOUSE_WHEEL_UP_EVENT, and delta -120
  // gives button 6 with MOUSE_WHEEL_DOWN_EVENT.
  int button = delta < 0 ? 6 : 5;
  begin_input_message(delta < 0 ? MOUSE_WHEEL_DOWN_EVENT : MOUSE_WHEEL_UP_EVENT, uint32_t(button));
  shortcut_mouse_wheel(button);
  UserInput::endMessage();
}

namespace
{
// Each client is made on the first doInit that finds a driver and is reused afterwards; nothing
// here frees it.
GuiKeyboardClient *gui_keyboard_client = nullptr;
GuiMouseClient *gui_mouse_client = nullptr;

template <class T>
T *make_global()
{
  // The object is built by placement new in global_allocator memory, so it must not be destroyed
  // with delete.
  return new (global_allocator->alloc(sizeof(T))) T;
}

// "GUI kbd" and "GUI mouse": initialising hands the driver the client (made once) and binds the
// adapter to the driver's device 0; terminating unbinds it.
template <class Driver, class Client, class Adapter>
class GuiInputModule final : public StartupModule
{
public:
  // The members are references to the global pointers, so a driver or adapter assigned after the
  // module is created is still seen at doInit.
  GuiInputModule(const char *n, Driver *&drv, Client *&cl, Adapter *&ad) :
    StartupModule(100, 5), name(n), driver(drv), client(cl), adapter(ad)
  {}
  const char *getName() override { return name; }
  void doInit() override
  {
    // Without a driver, initialisation does nothing at all, and no client is created.
    if (!driver)
      return;
    if (!client)
      client = make_global<Client>();
    driver->setClient(client);
    // Only device 0 is bound. When the adapter pointer is null, the driver still receives the
    // client.
    if (adapter)
      adapter->device = driver->getDevice(0);
  }
  void doTerm() override
  {
    // Termination only unbinds the adapter; the driver keeps the client it was given.
    if (adapter)
      adapter->device = nullptr;
  }

private:
  const char *name;
  Driver *&driver;
  Client *&client;
  Adapter *&adapter;
};
using GuiKbdModule = GuiInputModule<KeyboardClassDriver, GuiKeyboardClient, GuiKeyboardInput>;
using GuiMouseModule = GuiInputModule<MouseClassDriver, GuiMouseClient, GuiMouseInput>;

GuiKbdModule *gui_kbd_module = nullptr;
GuiMouseModule *gui_mouse_module = nullptr;

template <class Module, class Driver, class Client, class Adapter>
StartupModule *create_input_module(Module *&module, const char *name, Driver *&driver, Client *&client, Adapter *&adapter)
{
  // The module is built once, but register_startup_module runs on every call, even when the module
  // already existed.
  if (!module)
    module = new (global_allocator->alloc(sizeof(Module))) Module(name, driver, client, adapter);
  register_startup_module(module);
  // The adapter uses plain new, unlike the module and the client, which is what allows
  // release_gui_input_adapters to delete it.
  if (!adapter)
    adapter = new Adapter;
  return module;
}
} // namespace

StartupModule *create_gui_kbd_module()
{
  return create_input_module(gui_kbd_module, "GUI kbd", keyboard_class_driver, gui_keyboard_client, gui_keyboard_input);
}

StartupModule *create_gui_mouse_module()
{
  return create_input_module(gui_mouse_module, "GUI mouse", mouse_class_driver, gui_mouse_client, gui_mouse_input);
}

void release_gui_input_adapters()
{
  // Because the modules hold references to these pointers, nulling them makes later doInit and
  // doTerm calls skip the adapter.
  delete gui_keyboard_input;
  delete gui_mouse_input;
  gui_keyboard_input = nullptr;
  gui_mouse_input = nullptr;
}

int event_to_shortcut(Event *e)
{
  // A null event or an empty id name gives -1 without consulting the shortcuts.
  if (!e)
    return -1;
  const char *name = e->getIdName();
  if (!name[0])
    return -1;
  // The test compares pointers, not characters. A name counts only when it is the very string
  // event_class_id_name returns for one of these seven ids; find_triggered_shortcut is asked only
  // then.
  for (int id : {STD_PC_INPUT_EVENT, GUI_MOUSE_EVENT, GUI_PROCESS_MOUSE_EVENT, GUI_KEYBOARD_EVENT,
         GUI_PROCESS_KEYBOARD_EVENT, JOYSTICK_INPUT_EVENT, GUI_JOYSTICK_EVENT})
    if (name == event_class_id_name(id))
      return find_triggered_shortcut();
  return -1;
}
