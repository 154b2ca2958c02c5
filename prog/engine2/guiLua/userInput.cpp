// The GUI input queue: the ring stream, its messages, the input events read from it and the
// GUI devices that write them.
#include <guiLua/ost_userInput.h>
#include <guiLua/ost_gui.h>
#include <gui/ost_shortcuts.h>
#include <memory/ost_mem.h>
#include <math.h>
#include <string.h>

// The queue's joystick state records have a fixed size of 140 bytes, and this fails the build if
// that changes.
static_assert(sizeof(JoystickRawState) == 140, "the joystick state record of the queue is 140 bytes");

// The single queue, made by reset_user_input and freed by release_user_input. beginMessage,
// endMessage and user_input_read_event all work on it.
UserInput *user_input = nullptr;
// Ring offset of the length slot of the message being written, or -1 when no message is open or
// its header did not fit.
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
  // A msgRest of -1 means reads are not bound to any message.
  msgRest = -1;
  msg_len_pos = -1;
  memset(msgBuffer, 0, bufSize);
}

void UserInput::beginMessage(int kind)
{
  UserInput *q = user_input;
  if (!q || !q->msgBuffer)
    OST_FATAL("msgBuffer is not initialized yet!");
  // The overflow flag covers one message: it is cleared here and checked in endMessage.
  q->writeOverflow = false;
  q->saver().writeInt(kind);
  // The header is the kind, then a 4-byte length slot that endMessage fills in. The slot's ring
  // offset is kept because the slot may wrap around the ring's end.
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
    // The stored length counts only the payload, because openBytes includes the 8 header bytes. A
    // message that wrote 20 bytes stores 12.
    int32_t len = q->openBytes - 8;
    const uint8_t *src = (const uint8_t *)&len;
    // Written byte by byte with modulo since the slot can straddle the ring's end: with bufSize 16
    // and the slot at 14, the bytes go to 14, 15, 0 and 1.
    for (int i = 0; i < 4; i++)
      q->msgBuffer[(msg_len_pos + i) % q->bufSize] = src[i];
  }
  msg_len_pos = -1;
  if (q->writeOverflow)
  {
    // A message that did not fit is dropped whole by rolling the write position back. used is
    // untouched, so readers never see any of it.
    q->writePos = q->committedWritePos;
    q->writeOverflow = false;
  }
  else
  {
    // Only here do the bytes become readable: reads check used, which grows by the whole message
    // at once.
    q->used += q->openBytes;
    q->committedWritePos = q->writePos;
  }
  q->openBytes = 0;
}

void UserInput::write(const void *ptr, int size)
{
  if (size < 1)
    return;
  // The room check counts the still-open bytes too. A failed write leaves the position alone, and
  // the flag stays set, so endMessage drops the message even if later, smaller writes fit.
  if (used + openBytes + size > bufSize)
  {
    writeOverflow = true;
    return;
  }
  // The copy is split at the ring's end. With bufSize 16, writePos 14 and size 4, two bytes go to
  // 14..15, two go to 0..1, and writePos becomes 2. When the data fits before the end, the second
  // copy is empty.
  int first = size < bufSize - writePos ? size : bufSize - writePos;
  memcpy(msgBuffer + writePos, ptr, first);
  memcpy(msgBuffer, (const uint8_t *)ptr + first, size - first);
  writePos = (writePos + size) % bufSize;
  openBytes += size;
}

// Takes size bytes from readPos with the same split as write, or only advances when ptr is null.
// It checks nothing itself, so callers must bound size by used and msgRest.
static void ring_take(UserInput &q, void *ptr, int size)
{
  if (q.msgRest >= 0)
    q.msgRest -= size;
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
  // A read that would run past the committed bytes or the current payload fails whole, moves
  // nothing and sets readError. The flag stays set until user_input_read_event clears it.
  if (used < size || (msgRest >= 0 && msgRest < size))
  {
    readError = true;
    return;
  }
  ring_take(*this, ptr, size);
}

int UserInput::tryRead(void *ptr, int size)
{
  // Reads whatever is there, up to size and never past the payload, then returns the count. It
  // never sets readError.
  int n = size < used ? size : used;
  if (msgRest >= 0 && n > msgRest)
    n = msgRest;
  if (n <= 0)
    return 0;
  ring_take(*this, ptr, n);
  return n;
}

void UserInput::skip(int size)
{
  if (size <= 0)
    return;
  if (used < size || (msgRest >= 0 && msgRest < size))
  {
    readError = true;
    return;
  }
  ring_take(*this, nullptr, size);
}

void reset_user_input()
{
  // Created once in the global allocator with placement new, then reset on every call.
  if (!user_input)
    user_input = new (global_allocator->alloc(sizeof(UserInput))) UserInput;
  user_input->reset();
  reset_shortcut_input();
}

void release_user_input()
{
  if (!user_input)
    return;
  // Destroyed the way it was made: explicit destructor, then the allocator's free.
  user_input->~UserInput();
  global_allocator->free(user_input);
  user_input = nullptr;
}

GuiInputDevice *(*joystick_device_hook)() = nullptr;

GuiInputDevice *user_input_device(int n)
{
  switch (n)
  {
    case 1: return gui_mouse_input;
    case 2: return gui_keyboard_input;
  }
  // Numbers 3 to 35 are joysticks. The hook's device is pointed at joystick n - 3, so 5 selects
  // joystick 2.
  if (n < 3 || n > 35 || !joystick_device_hook)
    return nullptr;
  GuiInputDevice *j = joystick_device_hook();
  if (j)
    j->selectJoystick(n - 3);
  return j;
}

const char *user_input_button_name(int button, int n)
{
  // "?dev" marks a device number with no device slot. "?" marks a device that is missing or has no
  // name for the button.
  if (n < 1 || n > 35 || (n >= 3 && !joystick_device_hook))
    return "?dev";
  GuiInputDevice *d = user_input_device(n);
  const char *name = d ? d->getButtonName(button) : nullptr;
  return name ? name : "?";
}

static int read_int(IGenLoad &cb)
{
  // A failed read leaves v untouched, so read_int gives 0 and the caller must check readError.
  int32_t v = 0;
  cb.read(&v, 4);
  return v;
}

Event *user_input_read_event()
{
  UserInput *q = user_input;
  if (!q)
    return nullptr;
  // The header is read while msgRest is still -1. An empty queue fails the kind read and gives
  // null, which ends the caller's loop.
  q->readError = false;
  IGenLoad &cb = q->loader();
  int kind = read_int(cb);
  if (q->readError)
    return nullptr;
  int len = read_int(cb);
  if (q->readError || len < 0)
    return nullptr;
  // Reads of the payload stop at its end: a short or broken state never reads the next message.
  q->msgRest = len < q->used ? len : q->used;
  Event *e = nullptr;
  if (event_class_ids_equal(kind, STD_PC_INPUT_EVENT))
  {
    // The states follow as the adapters wrote them; without an adapter a message has none.
    int input_id = read_int(cb);
    int16_t button = 0, second = 0;
    cb.read(&button, 2);
    cb.read(&second, 2);
    int window = read_int(cb);
    MouseStateSnapshot *m = gui_mouse_input ? static_cast<MouseStateSnapshot *>(gui_mouse_input->readState(cb)) : nullptr;
    KeyboardStateSnapshot *k =
      gui_keyboard_input ? static_cast<KeyboardStateSnapshot *>(gui_keyboard_input->readState(cb)) : nullptr;
    // On a failed read, the states read so far are freed and no event is made.
    if (q->readError)
    {
      delete m;
      delete k;
    }
    else
    {
      // The event copies the input id into its own reference, so this local one is released.
      int id = event_class_id_from_number(input_id);
      e = new StdPcInputEvent(nullptr, false, id, button, second, window, m, k, true);
      event_class_ids_release(1, &id);
    }
  }
  else if (event_class_ids_equal(kind, JOYSTICK_INPUT_EVENT))
  {
    int device = read_int(cb);
    // A device number with no device makes no event; its payload is skipped below.
    GuiInputDevice *d = q->readError ? nullptr : user_input_device(device);
    if (d)
    {
      int input_id = read_int(cb);
      int button = read_int(cb);
      int window = read_int(cb);
      GuiInputState *s = d->readState(cb);
      // Only a joystick state is accepted; any other state is freed.
      GuiJoystickState *js = dynamic_cast<GuiJoystickState *>(s);
      if (q->readError || !js)
        delete s;
      else
      {
        int id = event_class_id_from_number(input_id);
        e = new JoystickInputEvent(nullptr, false, id, button, device, window, js, true);
        event_class_ids_release(1, &id);
      }
    }
  }
  else
    OST_FATAL("unknown user input event in buffer: id=%d '%s'", kind, event_class_id_name(kind));
  // Whatever of the payload was not read (a message no device takes) is skipped.
  int rest = q->msgRest;
  q->msgRest = -1;
  if (rest > 0)
    q->skip(rest);
  return e;
}

// An id matches only when it equals the named id and has a non-empty name.
static bool id_named(int id, int named) { return event_class_ids_equal(id, named) && event_class_id_name(id)[0]; }

bool input_event_to_button(Event *e, int &device, int &button)
{
  // device and button stay 0 unless a recognised input kind sets them. The return value tells a
  // press from a release.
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
    // Keyboard up sets the device but returns false, while down and repeat count as presses. Mouse
    // wheel steps count as releases.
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
    // Any joystick input other than button up counts as a press.
    return !id_named(j->inputEventId, JOYSTICK_BUTTON_UP_EVENT);
  }
  return false;
}
