#pragma once
#include <guiLua/ost_eventSys.h>
#include <ioSys/ost_genIo.h>
#include <input/ost_input.h>
#include <stdint.h>

// The GUI input queue: the GUI mouse and keyboard devices and the joystick hook write one
// message per input occurrence (with the device states of that moment) into a 64 KiB ring; the
// GUI act reads them back as input events. Messages: int32 kind (an event id), int32 payload
// length, payload. A message that does not fit is dropped whole. Main thread only.

// A device state read back from the queue.
class GuiInputState
{
public:
  virtual ~GuiInputState() = default;
  virtual bool isButtonDown(int button) const = 0;
};

struct GuiMouseState final : GuiInputState
{
  float x = 0.f, y = 0.f;
  uint32_t buttons = 0;
  bool isButtonDown(int b) const override { return b >= 0 && b < 32 && (buttons >> b & 1); }
};

struct GuiKeyboardState final : GuiInputState
{
  uint32_t keys[8] = {};
  bool isButtonDown(int k) const override { return k >= 0 && k < 256 && (keys[k >> 5] >> (k & 31) & 1); }
};

struct GuiJoystickState final : GuiInputState
{
  JoystickRawState raw = {};
  bool isButtonDown(int b) const override { return b >= 0 && b < 32 && (raw.buttons >> b & 1); }
};

// A device of the queue (1 mouse, 2 keyboard, 3 to 35 the joystick of index number - 3).
class GuiInputDevice
{
public:
  virtual ~GuiInputDevice() = default;
  virtual void writeState(IGenSave &cb) = 0;
  // A new state, or null on a short read.
  virtual GuiInputState *readState(IGenLoad &cb) = 0;
  // Null when the device has no name for it.
  virtual const char *getButtonName(int button) = 0;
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

// The target window of messages: the 32-bit handle of the main GUI window, 0 for none.
uint32_t user_input_target_window();

// The GUI mouse and keyboard devices: the clients of the class drivers that keep the GUI's
// view of the states, record the shortcut history and write the messages.
class GuiMouseDevice final : public GuiInputDevice, public MouseClient
{
public:
  void writeState(IGenSave &cb) override;
  GuiInputState *readState(IGenLoad &cb) override;
  const char *getButtonName(int button) override;

  void attached(MouseDevice *) override {}
  void detached(MouseDevice *) override {}
  void mouseMove(MouseDevice *dev, float dx, float dy) override;
  void mouseButtonDown(MouseDevice *dev, int button) override;
  void mouseButtonUp(MouseDevice *dev, int button) override;
  void mouseWheel(MouseDevice *dev, int delta) override;

  // Writes one message with the current states.
  void postEvent(int input_event_id, int value);
  void setPosition(float x, float y);

  GuiMouseState state;
};

class GuiKeyboardDevice final : public GuiInputDevice, public KeyboardClient
{
public:
  void writeState(IGenSave &cb) override;
  GuiInputState *readState(IGenLoad &cb) override;
  const char *getButtonName(int button) override;

  void attached(KeyboardDevice *) override {}
  void detached(KeyboardDevice *) override {}
  void keyDown(KeyboardDevice *dev, int key, bool repeat, int character) override;
  void keyUp(KeyboardDevice *dev, int key) override;

  void postEvent(int input_event_id, int key, int second);

  GuiKeyboardState state;
};

// The joystick device of the queue: the joystick driver's devices by index.
class GuiJoystickDevice final : public GuiInputDevice
{
public:
  void selectJoystick(int index) { selected = index; }
  JoystickDevice *current();
  void writeState(IGenSave &cb) override;
  GuiInputState *readState(IGenLoad &cb) override;
  const char *getButtonName(int button) override;
  int selected = 0;
};

extern GuiMouseDevice *gui_mouse_device;
extern GuiKeyboardDevice *gui_keyboard_device;
// Installed by the game; null without joystick support.
extern GuiJoystickDevice *(*joystick_accessor)();
// Creates (true) or destroys (false) the GUI mouse and keyboard devices, attached to the class
// drivers that exist.
void gui_input_devices_enable(bool on);
// The game's joystick hook: one message and one shortcut record per changed button.
void game_joystick_hook(JoystickDevice *dev);

class StdPcInputEvent : public Event
{
public:
  StdPcInputEvent(EventHandlerNode *sender, bool pass_up, int input_event_id, int16_t button, int16_t second,
    int32_t window, GuiMouseState *mouse, GuiKeyboardState *kbd, bool owns);
  // As Event's arguments; the input event id from the second-last argument when there are two or more.
  explicit StdPcInputEvent(lua_State *L);
  ~StdPcInputEvent() override;
  StdPcInputEvent(const StdPcInputEvent &) = delete;

  void pushToLua(lua_State *L) override;
  bool luaGet(lua_State *L) override;
  int luaIsKeyPressed(lua_State *L);

  GuiMouseState *mouseState = nullptr;
  GuiKeyboardState *keyboardState = nullptr;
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
  JoystickInputEvent(const JoystickInputEvent &) = delete;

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
