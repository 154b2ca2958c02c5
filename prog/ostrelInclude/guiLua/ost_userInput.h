#pragma once
#include <guiLua/ost_eventSys.h>
#include <ioSys/ost_genIo.h>
#include <input/ost_input.h>
#include <stdint.h>

// The GUI input queue: the GUI mouse and keyboard devices and the joystick hook write one
// message per input occurrence (with the device states of that moment) into a 64 KiB ring; the
// GUI act reads them back as input events. Messages: int32 kind (an event id), int32 payload
// length, payload. A message that does not fit is dropped whole. Main thread only.

// The state interface of an input device: the live state of a GUI adapter, or the snapshot of
// it that a queued message carried.
class GuiInputState
{
public:
  virtual ~GuiInputState() = default;
  // The adapter that made it, null for none.
  virtual class GuiInputDevice *getOwner() const { return nullptr; }
  // Keyboard: the modifier mask; mouse: the button mask; joystick: the button mask.
  virtual uint32_t getStateWord() const { return 0; }
  virtual bool isButtonDown(int button) const = 0;
};

// The mouse state of a message: the mouse device's 24-byte record (button mask, pointer x and
// y in window client coordinates, 12 bytes of the device's own), stored verbatim.
struct MouseStateSnapshot final : GuiInputState
{
  uint32_t buttons = 0;
  float x = 0.f, y = 0.f;
  uint8_t deviceData[12] = {};
  GuiInputDevice *owner = nullptr;

  GuiInputDevice *getOwner() const override { return owner; }
  uint32_t getStateWord() const override { return buttons; }
  bool isButtonDown(int b) const override { return b >= 0 && b < 32 && (buttons >> b & 1); }
};

// The keyboard state of a message: the modifier mask and the held keys.
struct KeyboardStateSnapshot final : GuiInputState
{
  uint32_t mask = 0;
  uint32_t keys[8] = {};
  GuiInputDevice *owner = nullptr;

  GuiInputDevice *getOwner() const override { return owner; }
  uint32_t getStateWord() const override { return mask; }
  bool isButtonDown(int k) const override { return k >= 0 && k < 256 && (keys[k >> 5] >> (k & 31) & 1); }
};

// The joystick state of a message: the device's 140-byte state record, stored verbatim. A
// joystick device may answer more buttons of it (hat directions) through a state of its own.
struct GuiJoystickState : GuiInputState
{
  JoystickRawState raw = {};
  GuiInputDevice *owner = nullptr;

  GuiInputDevice *getOwner() const override { return owner; }
  uint32_t getStateWord() const override { return raw.buttons; }
  bool isButtonDown(int b) const override { return b >= 0 && b < 32 && (raw.buttons >> b & 1); }
};

// A device of the queue (1 mouse, 2 keyboard, 3 to 35 the joystick of index number - 3): the
// adapter through which messages carry its state.
class GuiInputDevice
{
public:
  virtual ~GuiInputDevice() = default;
  // 1 keyboard, 2 mouse, 0 other.
  virtual int getDeviceClass() { return 0; }
  virtual bool isOfClass(int device_class) { return device_class != 0 && device_class == getDeviceClass(); }
  // The live state, null for none.
  virtual GuiInputState *getStateInterface() { return nullptr; }
  virtual void writeState(IGenSave &cb) = 0;
  // A new state, or null on a short read.
  virtual GuiInputState *readState(IGenLoad &cb) = 0;
  // Null when the device has no name for it.
  virtual const char *getButtonName(int button) = 0;
  // The joystick device picks the joystick of that index (device number - 3) for what follows.
  virtual void selectJoystick(int) {}
};

// Stream operations a ring has no use for (the two interfaces disagree on beginBlock, so each
// side keeps its own).
class UserInputSaveSide : public IGenSave
{
public:
  int tell() override { return 0; }
  void seekto(int) override {}
  void seektoend(int) override {}
  void beginBlock() override {}
  void beginTaggedBlock(int) override {}
  void endBlock() override {}
  int getBlockLevel() override { return 0; }
};
class UserInputLoadSide : public IGenLoad
{
public:
  int tell() override { return 0; }
  void seekto(int) override {}
  void seekrel(int) override {}
  int beginBlock() override { return 0; }
  int beginTaggedBlock() override { return 0; }
  void endBlock() override {}
  int getBlockLength() override { return 0; }
  int getBlockRest() override { return 0; }
  int getBlockLevel() override { return 0; }
};

class UserInput final : public UserInputSaveSide, public UserInputLoadSide
{
public:
  static constexpr int BUFFER_SIZE = 65536;

  UserInput();
  ~UserInput() override;
  UserInput(const UserInput &) = delete;
  UserInput &operator=(const UserInput &) = delete;

  void reset();
  // Opens a message of that kind in the queue; fatal before the queue exists.
  static void beginMessage(int kind);
  // Commits the open message, or drops it when anything of it did not fit.
  static void endMessage();

  void write(const void *ptr, int size) override;
  void read(void *ptr, int size) override;
  int tryRead(void *ptr, int size) override;
  void skip(int size);

  IGenSave &saver() { return *this; }
  IGenLoad &loader() { return *this; }

  bool readError = false, writeOverflow = false;
  uint8_t *msgBuffer = nullptr;
  int bufSize = 0;
  int used = 0, openBytes = 0;
  // Bytes left of the message being read (reads stop there), -1 outside a message.
  int msgRest = -1;
  int readPos = 0, writePos = 0, committedWritePos = 0;
};

// The queue, null before the first reset.
extern UserInput *user_input;

void reset_user_input();
// Frees the queue (exit).
void release_user_input();
Event *user_input_read_event();
GuiInputDevice *user_input_device(int device_number);
const char *user_input_button_name(int button, int device_number);
// Whether the event is a press; device 0 and button 0 for events that are no button.
bool input_event_to_button(Event *e, int &device_number, int &button_id);

// The target window of messages: the 32-bit handle of the GUI window of the main OS window, 0
// for none.
uint32_t user_input_target_window();

// The GUI keyboard and mouse adapters ("GUI kbd" and "GUI mouse"): each is bound to device 0 of
// its class driver while its module is up; through it every message carries the device's
// state and the reader restores that state as a snapshot. Without a device an adapter answers
// an empty state. One of each, made by its module's creation and kept until the exit.
class GuiKeyboardInput final : public GuiInputDevice, public GuiInputState
{
public:
  KeyboardDevice *device = nullptr;

  int getDeviceClass() override { return 1; }
  GuiInputState *getStateInterface() override { return this; }
  // u32 modifier mask, one byte per held key (global held set, ascending), 255.
  void writeState(IGenSave &cb) override;
  GuiInputState *readState(IGenLoad &cb) override;
  const char *getButtonName(int key) override;

  GuiInputDevice *getOwner() const override { return const_cast<GuiKeyboardInput *>(this); }
  uint32_t getStateWord() const override;
  bool isButtonDown(int key) const override;
};

class GuiMouseInput final : public GuiInputDevice, public GuiInputState
{
public:
  MouseDevice *device = nullptr;

  int getDeviceClass() override { return 2; }
  bool isOfClass(int c) override { return c == 1 || c == 2; }
  GuiInputState *getStateInterface() override { return this; }
  // The device's 24-byte state record, or 24 zero bytes.
  void writeState(IGenSave &cb) override;
  GuiInputState *readState(IGenLoad &cb) override;
  const char *getButtonName(int button) override;

  GuiInputDevice *getOwner() const override { return const_cast<GuiMouseInput *>(this); }
  uint32_t getStateWord() const override;
  bool isButtonDown(int button) const override;
  // The pointer in window client coordinates; (0, 0) without a device.
  void getPosition(float &x, float &y) const;

  // Moves the pointer (truncated to whole pixels; the device clamps it and reports a move).
  void setPosition(float x, float y);
  // Confines the pointer to that rectangle of the window.
  void setClipArea(int left, int top, int right, int bottom);
  void setCapture(HWND os_window);
  void releaseCapture();
  // Whether the pointer is over the main window's client area or confined to the window.
  bool isPointerInWindow() const;
};

// The driver clients: every callback writes one STD_PC_INPUT_EVENT message (event id, u16 key or
// button, u16 character, u32 window handle, then the mouse and keyboard states of the adapters
// that exist) and records presses, releases and wheel steps for the shortcuts.
class GuiKeyboardClient final : public KeyboardClient
{
public:
  void attached(KeyboardDevice *) override {}
  void detached(KeyboardDevice *) override {}
  // Repeats are written as presses again.
  void keyDown(KeyboardDevice *dev, int key, bool repeat, int character) override;
  void keyUp(KeyboardDevice *dev, int key) override;
};

class GuiMouseClient final : public MouseClient
{
public:
  void attached(MouseDevice *) override {}
  void detached(MouseDevice *) override {}
  void mouseMove(MouseDevice *dev, float dx, float dy) override;
  void mouseButtonDown(MouseDevice *dev, int button) override;
  void mouseButtonUp(MouseDevice *dev, int button) override;
  // A delta of 0 counts as a step up.
  void mouseWheel(MouseDevice *dev, int delta) override;
};

extern GuiKeyboardInput *gui_keyboard_input;
extern GuiMouseInput *gui_mouse_input;

class StartupModule;
// Make the module (priority 100, mask 5) and the adapter once and (re)register the module.
// Initialising the module hands the driver its client and binds the adapter to device 0;
// terminating it unbinds the adapter.
StartupModule *create_gui_kbd_module();
StartupModule *create_gui_mouse_module();
// Frees both adapters (exit).
void release_gui_input_adapters();

// The shortcut that the pending shortcut input completes, for input events only (by name:
// STD_PC_INPUT_EVENT, the GUI mouse, keyboard and joystick events): an id with a reference, or -1.
int event_to_shortcut(Event *e);

// Installed by the game: the joystick device of the queue (device numbers 3 to 35, selected by
// index), null without joystick support.
extern GuiInputDevice *(*joystick_device_hook)();

class StdPcInputEvent : public Event
{
public:
  StdPcInputEvent(EventHandlerNode *sender, bool pass_up, int input_event_id, int16_t button, int16_t second,
    int32_t window, MouseStateSnapshot *mouse, KeyboardStateSnapshot *kbd, bool owns);
  // A copy for one dispatch inside the source's: the same fields, the source's states (not owned).
  StdPcInputEvent(const StdPcInputEvent &src);
  // As Event's arguments; the input event id from the second-last argument when there are two or more.
  explicit StdPcInputEvent(lua_State *L);
  ~StdPcInputEvent() override;
  StdPcInputEvent &operator=(const StdPcInputEvent &) = delete;
  const StdPcInputEvent *asPcInput() const override { return this; }

  void pushToLua(lua_State *L) override;
  bool luaGet(lua_State *L) override;
  int luaIsKeyPressed(lua_State *L);

  MouseStateSnapshot *mouseState = nullptr;
  KeyboardStateSnapshot *keyboardState = nullptr;
  int32_t targetWindow = 0;
  int16_t buttonId = 0, secondValue = 0;
  int inputEventId = -1; // one reference
  bool ownsStates = false;
};

class JoystickInputEvent : public Event
{
public:
  JoystickInputEvent(EventHandlerNode *sender, bool pass_up, int input_event_id, int button, int device,
    int32_t window, GuiJoystickState *joy, bool owns);
  explicit JoystickInputEvent(lua_State *L);
  ~JoystickInputEvent() override;
  // A copy for one dispatch inside the source's: the same fields, the source's state (not owned).
  JoystickInputEvent(const JoystickInputEvent &src);
  JoystickInputEvent &operator=(const JoystickInputEvent &) = delete;

  void pushToLua(lua_State *L) override;
  bool luaGet(lua_State *L) override;
  int luaIsKeyPressed(lua_State *L);

  GuiJoystickState *joyState = nullptr;
  int32_t targetWindow = 0;
  int buttonId = 0, deviceNumber = 0;
  int inputEventId = -1; // one reference
  bool ownsStates = false;
};

void register_input_event_lua_classes(lua_State *L);

template <>
struct LuaBinding<StdPcInputEvent> : LuaBindingDefaults<StdPcInputEvent>
{
  static constexpr const char *name = "StdPcInputEvent";
  using Parent = Event;
  static constexpr LuaAccessKind access = LuaAccessKind::EVENT_FIELDS;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static const LuaMethod<StdPcInputEvent> *methods();
};
template <>
struct LuaBinding<JoystickInputEvent> : LuaBindingDefaults<JoystickInputEvent>
{
  static constexpr const char *name = "JoystickInputEvent";
  using Parent = Event;
  static constexpr LuaAccessKind access = LuaAccessKind::EVENT_FIELDS;
  static constexpr LuaDeleteKind deletion = LuaDeleteKind::DESTROY;
  static const LuaMethod<JoystickInputEvent> *methods();
};
