// The GUI input queue: the ring stream, its messages, the input events read from it and the
// GUI devices that write them.
#include <guiLua/ost_userInput.h>
#include <guiLua/ost_gui.h>
#include <gui/ost_shortcuts.h>
#include <memory/ost_mem.h>
#include <math.h>
#include <string.h>

static_assert(sizeof(JoystickRawState) == 140, "the joystick state record of the queue is 140 bytes");

UserInput *user_input = nullptr;
static int msg_len_pos = -1;

UserInput::UserInput()
{
  msgBuffer = (uint8_t *)global_allocator->alloc(BUFFER_SIZE);
  bufSize = BUFFER_SIZE;
}

UserInput::~UserInput() { global_allocator->free(msgBuffer); }

void UserInput::reset()
{
  readError = writeOverflow = false;
  used = openBytes = 0;
  readPos = writePos = committedWritePos = 0;
  msg_len_pos = -1;
  memset(msgBuffer, 0, bufSize);
}

void UserInput::beginMessage(int kind)
{
  UserInput *q = user_input;
  if (!q || !q->msgBuffer)
    OST_FATAL("msgBuffer is not initialized yet!");
  q->writeOverflow = false;
  q->saver().writeInt(kind);
  msg_len_pos = q->writePos;
  q->saver().writeInt(0);
  if (q->writeOverflow)
    msg_len_pos = -1;
}

void UserInput::endMessage()
{
  UserInput *q = user_input;
  if (!q)
    return;
  if (msg_len_pos >= 0)
  {
    int32_t len = q->openBytes - 8;
    const uint8_t *src = (const uint8_t *)&len;
    for (int i = 0; i < 4; i++)
      q->msgBuffer[(msg_len_pos + i) % q->bufSize] = src[i];
  }
  msg_len_pos = -1;
  if (q->writeOverflow)
  {
    q->writePos = q->committedWritePos;
    q->writeOverflow = false;
  }
  else
  {
    q->used += q->openBytes;
    q->committedWritePos = q->writePos;
  }
  q->openBytes = 0;
}

void UserInput::write(const void *ptr, int size)
{
  if (size < 1)
    return;
  if (used + openBytes + size > bufSize)
  {
    writeOverflow = true;
    return;
  }
  int first = size < bufSize - writePos ? size : bufSize - writePos;
  memcpy(msgBuffer + writePos, ptr, first);
  memcpy(msgBuffer, (const uint8_t *)ptr + first, size - first);
  writePos = (writePos + size) % bufSize;
  openBytes += size;
}

static void ring_take(UserInput &q, void *ptr, int size)
{
  int first = size < q.bufSize - q.readPos ? size : q.bufSize - q.readPos;
  if (ptr)
  {
    memcpy(ptr, q.msgBuffer + q.readPos, first);
    memcpy((uint8_t *)ptr + first, q.msgBuffer, size - first);
  }
  q.readPos = (q.readPos + size) % q.bufSize;
  q.used -= size;
}

void UserInput::read(void *ptr, int size)
{
  if (size <= 0)
    return;
  if (used < size)
  {
    readError = true;
    return;
  }
  ring_take(*this, ptr, size);
}

int UserInput::tryRead(void *ptr, int size)
{
  int n = size < used ? size : used;
  if (n <= 0)
    return 0;
  ring_take(*this, ptr, n);
  return n;
}

void UserInput::skip(int size)
{
  if (size <= 0)
    return;
  if (used < size)
  {
    readError = true;
    return;
  }
  ring_take(*this, nullptr, size);
}

void reset_user_input()
{
  if (!user_input)
    user_input = new (global_allocator->alloc(sizeof(UserInput))) UserInput;
  user_input->reset();
  reset_shortcut_input();
}

void release_user_input()
{
  if (!user_input)
    return;
  user_input->~UserInput();
  global_allocator->free(user_input);
  user_input = nullptr;
}

uint32_t user_input_target_window() { return main_gui_window ? script_handle_of(main_gui_window) : 0; }

// Device states in the queue: the mouse as x, y (floats) and the button mask; the keyboard as
// its 256 key bits; the joystick as the driver's 140-byte state record.
static void write_mouse_state(IGenSave &cb, const GuiMouseState &s)
{
  cb.write(&s.x, 4);
  cb.write(&s.y, 4);
  cb.write(&s.buttons, 4);
}
static GuiMouseState *read_mouse_state(IGenLoad &cb)
{
  GuiMouseState *s = new GuiMouseState;
  cb.read(&s->x, 4);
  cb.read(&s->y, 4);
  cb.read(&s->buttons, 4);
  return s;
}
static void write_keyboard_state(IGenSave &cb, const GuiKeyboardState &s) { cb.write(s.keys, sizeof(s.keys)); }
static GuiKeyboardState *read_keyboard_state(IGenLoad &cb)
{
  GuiKeyboardState *s = new GuiKeyboardState;
  cb.read(s->keys, sizeof(s->keys));
  return s;
}

GuiMouseDevice *gui_mouse_device = nullptr;
GuiKeyboardDevice *gui_keyboard_device = nullptr;
GuiJoystickDevice *(*joystick_accessor)() = nullptr;

void GuiMouseDevice::writeState(IGenSave &cb) { write_mouse_state(cb, state); }
GuiInputState *GuiMouseDevice::readState(IGenLoad &cb) { return read_mouse_state(cb); }
const char *GuiMouseDevice::getButtonName(int button)
{
  MouseDevice *d = mouse_class_driver && mouse_class_driver->getDeviceCount() > 0 ? mouse_class_driver->getDevice(0) : nullptr;
  return d ? d->getButtonName(button) : nullptr;
}

// Both states go with every mouse and keyboard message; a missing device writes an empty one.
static void write_pc_message(int input_event_id, int16_t button, int16_t second)
{
  UserInput::beginMessage(STD_PC_INPUT_EVENT);
  IGenSave &cb = user_input->saver();
  cb.writeInt(input_event_id);
  cb.write(&button, 2);
  cb.write(&second, 2);
  cb.writeInt(int(user_input_target_window()));
  write_mouse_state(cb, gui_mouse_device ? gui_mouse_device->state : GuiMouseState());
  write_keyboard_state(cb, gui_keyboard_device ? gui_keyboard_device->state : GuiKeyboardState());
  UserInput::endMessage();
}

void GuiMouseDevice::postEvent(int input_event_id, int value)
{
  // One int32 over both 16-bit fields: the button (second value 0), or -1 in both for a move.
  write_pc_message(input_event_id, int16_t(value & 0xFFFF), int16_t(value >> 16));
}

void GuiMouseDevice::setPosition(float x, float y)
{
  state.x = x;
  state.y = y;
}

void GuiMouseDevice::mouseMove(MouseDevice *dev, float dx, float dy)
{
  if (dev)
    setPosition(dev->getRawState().x, dev->getRawState().y);
  else
    setPosition(state.x + dx, state.y + dy);
  postEvent(MOUSE_MOVE_EVENT, -1);
}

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

void GuiMouseDevice::mouseButtonDown(MouseDevice *, int button)
{
  if (button < 0 || button >= 32)
    return;
  state.buttons |= 1u << button;
  shortcut_mouse_down(button);
  postEvent(mouse_button_event(button, true), button);
}

void GuiMouseDevice::mouseButtonUp(MouseDevice *, int button)
{
  if (button < 0 || button >= 32)
    return;
  state.buttons &= ~(1u << button);
  shortcut_mouse_up(button);
  postEvent(mouse_button_event(button, false), button);
}

void GuiMouseDevice::mouseWheel(MouseDevice *, int delta)
{
  if (delta == 0)
    return;
  int button = delta > 0 ? 5 : 6;
  shortcut_mouse_wheel(button);
  postEvent(delta > 0 ? MOUSE_WHEEL_UP_EVENT : MOUSE_WHEEL_DOWN_EVENT, button);
}

void GuiKeyboardDevice::writeState(IGenSave &cb) { write_keyboard_state(cb, state); }
GuiInputState *GuiKeyboardDevice::readState(IGenLoad &cb) { return read_keyboard_state(cb); }
const char *GuiKeyboardDevice::getButtonName(int button)
{
  KeyboardDevice *d =
    keyboard_class_driver && keyboard_class_driver->getDeviceCount() > 0 ? keyboard_class_driver->getDevice(0) : nullptr;
  return d ? d->getKeyName(button) : nullptr;
}

void GuiKeyboardDevice::postEvent(int input_event_id, int key, int second)
{
  write_pc_message(input_event_id, int16_t(key), int16_t(second));
}

void GuiKeyboardDevice::keyDown(KeyboardDevice *, int key, bool repeat, int character)
{
  if (key < 0 || key >= 256)
    return;
  if (!repeat)
  {
    state.keys[key >> 5] |= 1u << (key & 31);
    shortcut_key_down(key);
  }
  postEvent(repeat ? KEYBOARD_REPEAT_EVENT : KEYBOARD_DOWN_EVENT, key, character);
}

void GuiKeyboardDevice::keyUp(KeyboardDevice *, int key)
{
  if (key < 0 || key >= 256)
    return;
  state.keys[key >> 5] &= ~(1u << (key & 31));
  shortcut_key_up(key);
  postEvent(KEYBOARD_UP_EVENT, key, 0);
}

JoystickDevice *GuiJoystickDevice::current()
{
  if (!joystick_class_driver || selected < 0 || selected >= joystick_class_driver->getDeviceCount())
    return nullptr;
  return joystick_class_driver->getDevice(selected);
}

void GuiJoystickDevice::writeState(IGenSave &cb)
{
  JoystickRawState raw = {};
  if (JoystickDevice *d = current())
    raw = d->getRawState();
  cb.write(&raw, sizeof(raw));
}

GuiInputState *GuiJoystickDevice::readState(IGenLoad &cb)
{
  GuiJoystickState *s = new GuiJoystickState;
  cb.read(&s->raw, sizeof(s->raw));
  return s;
}

const char *GuiJoystickDevice::getButtonName(int button)
{
  JoystickDevice *d = current();
  return d ? d->getButtonName(button) : nullptr;
}

void gui_input_devices_enable(bool on)
{
  if (on)
  {
    if (!gui_mouse_device)
      gui_mouse_device = new GuiMouseDevice;
    if (!gui_keyboard_device)
      gui_keyboard_device = new GuiKeyboardDevice;
    if (mouse_class_driver)
      mouse_class_driver->setClient(gui_mouse_device);
    if (keyboard_class_driver)
      keyboard_class_driver->setClient(gui_keyboard_device);
    return;
  }
  if (mouse_class_driver && gui_mouse_device)
    mouse_class_driver->setClient(nullptr);
  if (keyboard_class_driver && gui_keyboard_device)
    keyboard_class_driver->setClient(nullptr);
  delete gui_mouse_device;
  delete gui_keyboard_device;
  gui_mouse_device = nullptr;
  gui_keyboard_device = nullptr;
}

void game_joystick_hook(JoystickDevice *dev)
{
  if (!dev || !user_input)
    return;
  const JoystickRawState &raw = dev->getRawState();
  uint32_t changed = raw.buttons ^ raw.buttonsPrev;
  for (int b = 0; b < 32; b++)
  {
    if (!(changed >> b & 1))
      continue;
    bool down = raw.buttons >> b & 1;
    UserInput::beginMessage(JOYSTICK_INPUT_EVENT);
    IGenSave &cb = user_input->saver();
    cb.writeInt(3);
    cb.writeInt(down ? JOYSTICK_BUTTON_DOWN_EVENT : JOYSTICK_BUTTON_UP_EVENT);
    cb.writeInt(b);
    cb.writeInt(int(user_input_target_window()));
    cb.write(&raw, sizeof(raw));
    UserInput::endMessage();
    if (down)
      shortcut_joy_button_down(dev, b);
    else
      shortcut_joy_button_up(dev, b);
  }
}

GuiInputDevice *user_input_device(int n)
{
  switch (n)
  {
    case 1: return gui_mouse_device;
    case 2: return gui_keyboard_device;
  }
  if (n < 3 || n > 35 || !joystick_accessor)
    return nullptr;
  GuiJoystickDevice *j = joystick_accessor();
  if (j)
    j->selectJoystick(n - 3);
  return j;
}

const char *user_input_button_name(int button, int n)
{
  if (n < 1 || n > 35 || (n >= 3 && !joystick_accessor))
    return "?dev";
  GuiInputDevice *d = user_input_device(n);
  const char *name = d ? d->getButtonName(button) : nullptr;
  return name ? name : "?";
}

static int read_int(IGenLoad &cb)
{
  int32_t v = 0;
  cb.read(&v, 4);
  return v;
}

Event *user_input_read_event()
{
  UserInput *q = user_input;
  if (!q)
    return nullptr;
  q->readError = false;
  IGenLoad &cb = q->loader();
  int kind = read_int(cb);
  if (q->readError)
    return nullptr;
  int len = read_int(cb);
  if (q->readError || len < 0)
    return nullptr;
  int used_before = q->used;
  Event *e = nullptr;
  if (event_class_ids_equal(kind, STD_PC_INPUT_EVENT))
  {
    // Every message carries both states, so one device is enough to read it.
    if (gui_mouse_device || gui_keyboard_device)
    {
      int input_id = read_int(cb);
      int16_t button = 0, second = 0;
      cb.read(&button, 2);
      cb.read(&second, 2);
      int window = read_int(cb);
      GuiMouseState *m = read_mouse_state(cb);
      GuiKeyboardState *k = read_keyboard_state(cb);
      if (q->readError)
      {
        delete m;
        delete k;
        return nullptr;
      }
      int id = event_class_id_from_number(input_id);
      e = new StdPcInputEvent(nullptr, false, id, button, second, window, m, k, true);
      event_class_ids_release(1, &id);
    }
  }
  else if (event_class_ids_equal(kind, JOYSTICK_INPUT_EVENT))
  {
    int device = read_int(cb);
    GuiInputDevice *d = q->readError ? nullptr : user_input_device(device);
    if (d)
    {
      int input_id = read_int(cb);
      int button = read_int(cb);
      int window = read_int(cb);
      GuiInputState *s = d->readState(cb);
      if (q->readError)
      {
        delete s;
        return nullptr;
      }
      int id = event_class_id_from_number(input_id);
      e = new JoystickInputEvent(nullptr, false, id, button, device, window, static_cast<GuiJoystickState *>(s), true);
      event_class_ids_release(1, &id);
    }
  }
  else
    OST_FATAL("unknown user input event in buffer: id=%d '%s'", kind, event_class_id_name(kind));
  // Whatever of the payload was not read (a message no device takes) is skipped.
  int rest = len - (used_before - q->used);
  if (rest > 0)
    q->skip(rest);
  return e;
}

static bool id_named(int id, int named) { return event_class_ids_equal(id, named) && event_class_id_name(id)[0]; }

bool input_event_to_button(Event *e, int &device, int &button)
{
  device = button = 0;
  if (!e)
    return false;
  int eid = e->getId();
  if (id_named(eid, STD_PC_INPUT_EVENT) || id_named(eid, GUI_MOUSE_EVENT) || id_named(eid, GUI_PROCESS_MOUSE_EVENT) ||
      id_named(eid, GUI_KEYBOARD_EVENT) || id_named(eid, GUI_PROCESS_KEYBOARD_EVENT))
  {
    StdPcInputEvent *pc = dynamic_cast<StdPcInputEvent *>(e);
    if (!pc)
      return false;
    int in = pc->inputEventId;
    auto any = [in](std::initializer_list<int> ids) {
      for (int id : ids)
        if (id_named(in, id))
          return true;
      return false;
    };
    int dev = 0;
    bool press = false;
    if (any({KEYBOARD_UP_EVENT}))
      dev = 2;
    else if (any({KEYBOARD_DOWN_EVENT, KEYBOARD_REPEAT_EVENT}))
      dev = 2, press = true;
    else if (any({MOUSE_LBDOWN_EVENT, MOUSE_RBDOWN_EVENT, MOUSE_MBDOWN_EVENT, MOUSE_EXTBTN_DOWN_EVENT}))
      dev = 1, press = true;
    else if (any({MOUSE_LBUP_EVENT, MOUSE_RBUP_EVENT, MOUSE_MBUP_EVENT, MOUSE_WHEEL_UP_EVENT, MOUSE_WHEEL_DOWN_EVENT,
               MOUSE_EXTBTN_UP_EVENT}))
      dev = 1;
    if (dev)
    {
      device = dev;
      button = pc->buttonId;
    }
    return press;
  }
  if (id_named(eid, JOYSTICK_INPUT_EVENT) || id_named(eid, GUI_JOYSTICK_EVENT))
  {
    JoystickInputEvent *j = dynamic_cast<JoystickInputEvent *>(e);
    if (!j)
      return false;
    device = j->deviceNumber;
    button = j->buttonId;
    return !id_named(j->inputEventId, JOYSTICK_BUTTON_UP_EVENT);
  }
  return false;
}
