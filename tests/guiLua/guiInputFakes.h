/*
 * The rig saves the global class driver pointers, replaces them with the fakes and starts the GUI
 * keyboard and mouse modules; remove stops and unregisters the modules, restores the saved drivers
 * and clears the global keyboard state. A fake driver passes its client straight to its single
 * device, so a test drives input through the devices' moveTo, button, wheel and key, which update
 * the raw state before calling the client. Calls the GUI makes on the mouse, such as clip area,
 * position, capture and release, are logged as strings in calls.
 */
#pragma once
// Recording mouse and keyboard devices with their class drivers, installed in place of the real
// drivers; the test sets their states and calls the clients the drivers were given.
#include <guiLua/ost_userInput.h>
#include <input/ost_input.h>
#include <startup/ost_startup.h>
#include <string.h>
#include <string>
#include <vector>

class FakeGuiMouse final : public MouseDevice
{
public:
  MouseRawState state = {};
  MouseClient *client = nullptr;
  std::vector<std::string> calls;
  // Returned by isMouseActive; a test can set it to false.
  bool active = true;

  const char *getName() override { return "fake mouse"; }
  const MouseRawState &getRawState() override { return state; }
  void setClient(MouseClient *c) override { client = c; }
  MouseClient *getClient() override { return client; }
  int getButtonCount() override { return 7; }
  const char *getButtonName(int i) override
  {
    static const char *const names[7] = {"LMB", "RMB", "MMB", "M4B", "M5B", "MWUp", "MWDown"};
    // Indexes outside 0..6 give nullptr.
    return i >= 0 && i < 7 ? names[i] : nullptr;
  }
  void clipCursor(bool) override {}
  bool isCursorClipped() override { return false; }
  void setClipArea(int l, int t, int r, int b) override
  {
    // setClipArea(0, 0, 640, 480) logs "clip 0 0 640 480".
    calls.push_back("clip " + std::to_string(l) + " " + std::to_string(t) + " " + std::to_string(r) + " " +
      std::to_string(b));
  }
  // Clamps to 0..1023 like a device area, then reports a zero-length move.
  void setPosition(int x, int y) override
  {
    calls.push_back("pos " + std::to_string(x) + " " + std::to_string(y));
    // setPosition(-5, 2000) logs "pos -5 2000" and stores (0, 1023).
    state.x = float(x < 0 ? 0 : x > 1023 ? 1023 : x);
    state.y = float(y < 0 ? 0 : y > 1023 ? 1023 : y);
    if (client)
      client->mouseMove(this, 0, 0);
  }
  void captureMouse(HWND h) override { calls.push_back("capture " + std::to_string(uintptr_t(h))); }
  void releaseMouse() override { calls.push_back("release"); }
  bool isMouseActive() override { return active; }

  void moveTo(float x, float y)
  {
    // The state is updated before the client hears of the move, so a client reading getRawState
    // sees the new position along with the delta.
    float dx = x - state.x, dy = y - state.y;
    state.x = x;
    state.y = y;
    if (client)
      client->mouseMove(this, dx, dy);
  }
  void button(int b, bool down)
  {
    // Button b is bit b, so button(2, true) sets the value 4; the state again changes before the
    // client is called.
    state.buttons = down ? state.buttons | 1u << b : state.buttons & ~(1u << b);
    if (client)
      down ? client->mouseButtonDown(this, b) : client->mouseButtonUp(this, b);
  }
  void wheel(int delta)
  {
    if (client)
      client->mouseWheel(this, delta);
  }
};

class FakeGuiKeyboard final : public KeyboardDevice
{
public:
  KeyboardRawState state = {};
  KeyboardClient *client = nullptr;

  const char *getName() override { return "fake keyboard"; }
  const KeyboardRawState &getRawState() override { return state; }
  void setClient(KeyboardClient *c) override { client = c; }
  KeyboardClient *getClient() override { return client; }
  int getKeyCount() override { return 256; }
  const char *getKeyName(int k) override
  {
    switch (k)
    {
      case 1: return "Esc";
      case 29: return "LCtrl";
      case 30: return "A";
      case 31: return "S";
      case 88: return "F12";
      default: return nullptr;
    }
  }

  // Presses or releases a key in the device and the global held set, then calls the client.
  void key(int k, bool down, int character = 0, bool repeat = false)
  {
    // Key k lives in word k >> 5 at bit k & 31: key 88 is word 2, bit 24. The word is copied to
    // keyboard_raw_state so the global held set matches the device.
    uint32_t bit = 1u << (k & 31);
    state.bitKeys[k >> 5] = down ? state.bitKeys[k >> 5] | bit : state.bitKeys[k >> 5] & ~bit;
    keyboard_raw_state.bitKeys[k >> 5] = state.bitKeys[k >> 5];
    // Without a client only the held state changes.
    if (!client)
      return;
    if (down)
      client->keyDown(this, k, repeat, character);
    else
      client->keyUp(this, k);
  }
};

template <class Base, class Device, class Client>
class FakeGuiInputDriver final : public Base
{
public:
  Device device;
  Client *client = nullptr;
  void enable(bool) override {}
  void acquireDevices() override {}
  void unacquireDevices() override {}
  void destroy() override {}
  void refreshDeviceList() override {}
  int getDeviceCount() override { return 1; }
  void updateDevices() override {}
  Device *getDevice(int i) override { return i == 0 ? &device : nullptr; }
  void setClient(Client *c) override
  {
    // Forwarding to the device makes the device's calls reach the client the GUI gave the driver.
    client = c;
    device.setClient(c);
  }
};

using FakeGuiMouseDriver = FakeGuiInputDriver<MouseClassDriver, FakeGuiMouse, MouseClient>;
using FakeGuiKeyboardDriver = FakeGuiInputDriver<KeyboardClassDriver, FakeGuiKeyboard, KeyboardClient>;

// Fake drivers in place of the real ones, and the GUI input modules up on them.
struct FakeGuiInputRig
{
  FakeGuiMouseDriver mouse;
  FakeGuiKeyboardDriver kbd;
  MouseClassDriver *savedMouse = nullptr;
  KeyboardClassDriver *savedKbd = nullptr;
  StartupModule *kbdModule = nullptr, *mouseModule = nullptr;

  FakeGuiMouse &m() { return mouse.device; }
  FakeGuiKeyboard &k() { return kbd.device; }

  void install()
  {
    // The real drivers are saved for remove, and the keyboard state is cleared so keys held by an
    // earlier test don't carry over.
    savedMouse = mouse_class_driver;
    savedKbd = keyboard_class_driver;
    mouse_class_driver = &mouse;
    keyboard_class_driver = &kbd;
    memset(&keyboard_raw_state, 0, sizeof(keyboard_raw_state));
    // The modules are created and initialized only after the fake drivers are in place.
    kbdModule = create_gui_kbd_module();
    mouseModule = create_gui_mouse_module();
    kbdModule->init(5);
    mouseModule->init(5);
  }
  void remove()
  {
    // The modules are stopped and unregistered before the saved drivers come back.
    kbdModule->term(5);
    mouseModule->term(5);
    unregister_startup_module(kbdModule);
    unregister_startup_module(mouseModule);
    mouse_class_driver = savedMouse;
    keyboard_class_driver = savedKbd;
    memset(&keyboard_raw_state, 0, sizeof(keyboard_raw_state));
    release_gui_input_adapters();
  }
};
