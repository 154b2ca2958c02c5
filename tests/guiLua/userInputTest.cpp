/*
 * Tests the user input queue, a ring buffer of messages read back as engine events by
 * user_input_read_event. Each message is written between UserInput::beginMessage and endMessage as
 * a kind and a length, then the payload. The fixture resets the queue and installs fake mouse and
 * keyboard devices that write messages. After each test it removes them, clears the joystick hook
 * and releases the queue. The tests cover dropped messages, wrapping at the ring end, messages no
 * device can read, fatal errors, event-to-button mapping, the Lua view of events and button names.
 */
#include "guiCore/guiCoreTestUtil.h"
#include <guiLua/ost_userInput.h>
#include "guiLua/guiInputFakes.h"
#include <util/ost_wndProc.h>
#include <gui/ost_shortcuts.h>
#include <sdlwin/ost_xinput.h>
#include <string.h>
#include <memory>
#include <vector>

namespace
{
// A message of any kind with a payload of raw bytes.
void ui_write_message(int kind, const std::vector<uint8_t> &payload)
{
  UserInput::beginMessage(kind);
  user_input->saver().write(payload.data(), int(payload.size()));
  UserInput::endMessage();
}

std::vector<uint8_t> ui_read_bytes(int n)
{
  // Reads exactly n raw bytes from the queue without interpreting them.
  std::vector<uint8_t> v(n);
  user_input->loader().read(v.data(), n);
  return v;
}

// The bytes depend on both position and seed, so a read from a wrong offset or of the wrong
// message shows as a mismatch; the values wrap within a byte.
std::vector<uint8_t> ui_pattern(int n, int seed)
{
  std::vector<uint8_t> v(n);
  for (int i = 0; i < n; i++)
    v[i] = uint8_t(i * 7 + seed);
  return v;
}

// The queue's joystick device as the game installs one: it reads the state a message carries.
struct UiJoystick final : GuiInputDevice
{
  int selected = -1;
  void selectJoystick(int index) override { selected = index; }
  void writeState(IGenSave &) override {}
  GuiInputState *readState(IGenLoad &cb) override
  {
    GuiJoystickState *s = new GuiJoystickState;
    // The message carries exactly sizeof(JoystickRawState) bytes of raw state after its header
    // fields.
    cb.read(&s->raw, sizeof(s->raw));
    s->owner = this;
    return s;
  }
  const char *getButtonName(int) override { return nullptr; }
};
UiJoystick ui_joystick;
GuiInputDevice *ui_joystick_hook() { return &ui_joystick; }

std::vector<uint8_t> ui_joystick_payload(int device, int input_id, int button, uint32_t buttons)
{
  // The payload is four 32-bit ints (device, input id, button and a zero), followed by the raw
  // joystick state with only its button mask set.
  std::vector<uint8_t> p(16 + sizeof(JoystickRawState));
  int32_t head[4] = {device, input_id, button, 0};
  memcpy(p.data(), head, 16);
  JoystickRawState raw = {};
  raw.buttons = buttons;
  memcpy(p.data() + 16, &raw, sizeof(raw));
  return p;
}

class UserInputQueue : public GuiCoreTest
{
protected:
  FakeGuiInputRig rig;
  void SetUp() override
  {
    GuiCoreTest::SetUp();
    reset_user_input();
    rig.install();
  }
  void TearDown() override
  {
    rig.remove();
    // joystick_device_hook is global, so a test that sets it must not leave it set for the next
    // test.
    joystick_device_hook = nullptr;
    release_user_input();
    shortcuts_shutdown();
    GuiCoreTest::TearDown();
  }
};
} // namespace

TEST_F(UserInputQueue, WritingBeforeTheQueueExistsIsFatal)
{
  // Runs in a child process. Releasing the queue first means beginMessage finds no buffer, which
  // is fatal with exit code 1 and this message.
  EXPECT_EXIT(
    {
      install_child_hooks();
      release_user_input();
      UserInput::beginMessage(STD_PC_INPUT_EVENT);
      _exit(0);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is("msgBuffer is not initialized yet!"));
}

TEST_F(UserInputQueue, ResetEmptiesTheQueueAndTheShortcutHistory)
{
  // A key press both queues a message and adds an entry to the shortcut history.
  rig.k().key(30, true, 'a');
  EXPECT_GT(user_input->used, 0);
  EXPECT_EQ(shortcut_history_size(), 1);
  reset_user_input();
  EXPECT_EQ(user_input->used, 0);
  EXPECT_EQ(user_input->writePos, 0);
  EXPECT_EQ(shortcut_history_size(), 0);
  EXPECT_EQ(user_input_read_event(), nullptr);
}

TEST_F(UserInputQueue, MessageLargerThanTheFreeSpaceIsDroppedWhole)
{
  const int size = UserInput::BUFFER_SIZE;
  ui_write_message(TIMESTEP_EVENT, ui_pattern(1000, 1));
  // Each header is 8 bytes (kind and length), so 1008 + (size - 1116 + 8) = size - 100, which
  // leaves exactly 100 bytes free.
  ui_write_message(TIMESTEP_EVENT, ui_pattern(size - 1000 - 16 - 100, 2));
  int committed = user_input->committedWritePos, used = user_input->used;
  ui_write_message(TIMESTEP_EVENT, ui_pattern(200, 3)); // 208 bytes, 100 free
  EXPECT_EQ(user_input->used, used);
  EXPECT_EQ(user_input->writePos, committed);
  // A dropped message does not set the overflow flag: the write position returns to the last
  // committed message.
  EXPECT_FALSE(user_input->writeOverflow);
  ui_write_message(TIMESTEP_EVENT, ui_pattern(92, 4)); // exactly fits
  EXPECT_EQ(user_input->used, size);
  // Even an empty message needs 8 header bytes, and none are free.
  ui_write_message(TIMESTEP_EVENT, {}); // not even the header fits
  EXPECT_EQ(user_input->used, size);

  struct Expect
  {
    int len, seed;
  } expect[] = {{1000, 1}, {size - 1116, 2}, {92, 4}};
  for (const Expect &e : expect)
  {
    EXPECT_EQ(user_input->loader().readInt(), TIMESTEP_EVENT);
    EXPECT_EQ(user_input->loader().readInt(), e.len);
    EXPECT_EQ(ui_read_bytes(e.len), ui_pattern(e.len, e.seed));
  }
  // Reading all three messages back empties the queue.
  EXPECT_EQ(user_input->used, 0);
}

TEST_F(UserInputQueue, MessageWrappingTheRingEndReadsBackIdentically)
{
  for (int shift : {1, 3, 4, 6, 9, 30})
  {
    reset_user_input();
    // Move the positions to a few bytes before the end.
    int filler = UserInput::BUFFER_SIZE - 8 - shift;
    ui_write_message(TIMESTEP_EVENT, ui_pattern(filler, 0));
    user_input->loader().read(nullptr, 0);
    EXPECT_EQ(user_input->loader().readInt(), TIMESTEP_EVENT);
    EXPECT_EQ(user_input->loader().readInt(), filler);
    ui_read_bytes(filler);
    ASSERT_EQ(user_input->readPos, UserInput::BUFFER_SIZE - shift);
    rig.m().state.x = 123.5f;
    rig.m().state.y = -7.25f;
    rig.m().button(1, true);
    rig.k().key(200, true);
    rig.k().key(200, false);
    std::unique_ptr<Event> e(user_input_read_event());
    ASSERT_NE(e, nullptr) << shift;
    StdPcInputEvent *pc = dynamic_cast<StdPcInputEvent *>(e.get());
    ASSERT_NE(pc, nullptr);
    // The right button is button 1, so the mouse state's button mask has bit 1 set, which is the
    // value 2.
    EXPECT_TRUE(event_class_ids_equal(pc->inputEventId, MOUSE_RBDOWN_EVENT));
    EXPECT_EQ(pc->buttonId, 1);
    EXPECT_EQ(pc->secondValue, 0);
    EXPECT_EQ(pc->mouseState->x, 123.5f);
    EXPECT_EQ(pc->mouseState->y, -7.25f);
    EXPECT_EQ(pc->mouseState->buttons, 2u);
    e.reset(user_input_read_event());
    pc = dynamic_cast<StdPcInputEvent *>(e.get());
    ASSERT_NE(pc, nullptr);
    EXPECT_TRUE(event_class_ids_equal(pc->inputEventId, KEYBOARD_DOWN_EVENT));
    EXPECT_EQ(pc->buttonId, 200);
    EXPECT_TRUE(pc->keyboardState->isButtonDown(200));
    e.reset(user_input_read_event());
    pc = dynamic_cast<StdPcInputEvent *>(e.get());
    ASSERT_NE(pc, nullptr);
    EXPECT_FALSE(pc->keyboardState->isButtonDown(200));
    EXPECT_EQ(user_input->used, 0);
    // Releasing the button and discarding that event keeps the held button from carrying into the
    // next round.
    rig.m().button(1, false);
    delete user_input_read_event();
  }
}

TEST_F(UserInputQueue, ReadingAnEmptyQueueMovesNothing)
{
  ui_write_message(TIMESTEP_EVENT, ui_pattern(10, 0));
  user_input->loader().readInt();
  user_input->loader().readInt();
  ui_read_bytes(10);
  int rp = user_input->readPos, wp = user_input->writePos;
  // With the queue empty, reading returns null and moves neither position, and tryRead gets 0
  // bytes.
  EXPECT_EQ(user_input_read_event(), nullptr);
  EXPECT_EQ(user_input->readPos, rp);
  EXPECT_EQ(user_input->writePos, wp);
  EXPECT_EQ(user_input->used, 0);
  uint8_t b[4];
  EXPECT_EQ(user_input->loader().tryRead(b, 4), 0);
}

TEST_F(UserInputQueue, MessageNoDeviceTakesIsSkippedByItsLength)
{
  rig.m().moveTo(5, 6);
  rig.k().key(2, true, '1');
  ui_write_message(JOYSTICK_INPUT_EVENT, ui_joystick_payload(3, JOYSTICK_BUTTON_UP_EVENT, 4, 0));
  ui_write_message(JOYSTICK_INPUT_EVENT, ui_joystick_payload(3, JOYSTICK_BUTTON_DOWN_EVENT, 7, 1u << 7));
  // With the adapters released, the mouse and keyboard messages still become events but carry no
  // states. The first joystick message finds no joystick device and yields null, and it is skipped
  // by its length so the queue stays aligned.
  release_gui_input_adapters();
  for (int input : {MOUSE_MOVE_EVENT, KEYBOARD_DOWN_EVENT})
  {
    std::unique_ptr<Event> e(user_input_read_event());
    StdPcInputEvent *pc = dynamic_cast<StdPcInputEvent *>(e.get());
    ASSERT_NE(pc, nullptr) << "a message without adapters reads without states";
    EXPECT_TRUE(event_class_ids_equal(pc->inputEventId, input));
    EXPECT_EQ(pc->mouseState, nullptr);
    EXPECT_EQ(pc->keyboardState, nullptr);
  }
  EXPECT_EQ(user_input_read_event(), nullptr) << "joystick message without a joystick device";
  // Only the second joystick message is left, and it now reads through the hooked device.
  joystick_device_hook = ui_joystick_hook;
  std::unique_ptr<Event> e(user_input_read_event());
  JoystickInputEvent *j = dynamic_cast<JoystickInputEvent *>(e.get());
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->deviceNumber, 3);
  EXPECT_EQ(j->buttonId, 7);
  EXPECT_TRUE(event_class_ids_equal(j->inputEventId, JOYSTICK_BUTTON_DOWN_EVENT));
  EXPECT_TRUE(j->joyState->isButtonDown(7));
  EXPECT_EQ(user_input->used, 0);
}

TEST_F(UserInputQueue, UnknownKindIsFatal)
{
  ui_write_message(TIMESTEP_EVENT, {});
  // TIMESTEP_EVENT is not a message kind the reader handles, so reading it is fatal, and the
  // message names the id and its name.
  std::string msg = "unknown user input event in buffer: id=" + std::to_string(TIMESTEP_EVENT) + " 'TIMESTEP_EVENT'";
  EXPECT_EXIT(
    {
      install_child_hooks();
      user_input_read_event();
      _exit(0);
    },
    ::testing::ExitedWithCode(1), lua_fatal_is(msg));
}

TEST_F(UserInputQueue, TargetWindowIsAHandleNotAPointer)
{
  HWND saved = main_hwnd;
  main_hwnd = (HWND)0x5150;
  rig.m().button(0, true);
  // The window is created between the press and the release. The first event's target is therefore
  // 0, and the second's is the window's script handle rather than its address.
  GuiOsWindow *win = get_or_create_gui_os_window(main_hwnd);
  rig.m().button(0, false);
  uint32_t h = script_handle_of(win);
  std::unique_ptr<Event> a(user_input_read_event()), b(user_input_read_event());
  main_hwnd = saved;
  EXPECT_EQ(static_cast<StdPcInputEvent *>(a.get())->targetWindow, 0);
  EXPECT_EQ(uint32_t(static_cast<StdPcInputEvent *>(b.get())->targetWindow), h);
  EXPECT_EQ(script_handle_object(h), win);
  delete win;
}

TEST_F(UserInputQueue, EventsToButtons)
{
  struct Case
  {
    int input;
    int button;
    int device;
    bool press;
  } cases[] = {
    {KEYBOARD_UP_EVENT, 30, 2, false},
    {KEYBOARD_DOWN_EVENT, 30, 2, true},
    {KEYBOARD_REPEAT_EVENT, 31, 2, true},
    {MOUSE_LBDOWN_EVENT, 0, 1, true},
    {MOUSE_RBDOWN_EVENT, 1, 1, true},
    {MOUSE_MBDOWN_EVENT, 2, 1, true},
    {MOUSE_EXTBTN_DOWN_EVENT, 4, 1, true},
    {MOUSE_LBUP_EVENT, 0, 1, false},
    {MOUSE_RBUP_EVENT, 1, 1, false},
    {MOUSE_MBUP_EVENT, 2, 1, false},
    {MOUSE_WHEEL_UP_EVENT, 5, 1, false},
    {MOUSE_WHEEL_DOWN_EVENT, 6, 1, false},
    {MOUSE_EXTBTN_UP_EVENT, 3, 1, false},
    {MOUSE_MOVE_EVENT, -1, 0, false},
    {MOUSE_LB_DBLDOWN_EVENT, 0, 0, false},
  };
  for (const Case &c : cases)
    for (int outer : {STD_PC_INPUT_EVENT, GUI_MOUSE_EVENT, GUI_PROCESS_MOUSE_EVENT, GUI_KEYBOARD_EVENT,
           GUI_PROCESS_KEYBOARD_EVENT, TIMESTEP_EVENT})
    {
      StdPcInputEvent e(nullptr, false, c.input, int16_t(c.button), 0, 0, nullptr, nullptr, false);
      e.setId(outer);
      int dev = -5, btn = -5;
      bool press = input_event_to_button(&e, dev, btn);
      // Under a TIMESTEP_EVENT outer id nothing is recognized: the result is false and both
      // outputs are set to 0.
      bool known = outer != TIMESTEP_EVENT;
      EXPECT_EQ(press, known && c.press) << event_class_id_name(c.input) << " in " << event_class_id_name(outer);
      EXPECT_EQ(dev, known ? c.device : 0) << event_class_id_name(c.input);
      // When the device is 0 the button is reported as 0, so mouse move's -1 becomes 0.
      EXPECT_EQ(btn, known && c.device ? c.button : 0) << event_class_id_name(c.input);
    }
  for (int outer : {JOYSTICK_INPUT_EVENT, GUI_JOYSTICK_EVENT})
    for (int input : {JOYSTICK_BUTTON_DOWN_EVENT, JOYSTICK_BUTTON_UP_EVENT, MOUSE_MOVE_EVENT})
    {
      JoystickInputEvent e(nullptr, false, input, 9, 4, 0, nullptr, false);
      e.setId(outer);
      int dev = 0, btn = 0;
      // Joystick events report their own device and button whatever the input id; anything but
      // button-up counts as a press, even a mouse-move id.
      EXPECT_EQ(input_event_to_button(&e, dev, btn), input != JOYSTICK_BUTTON_UP_EVENT);
      EXPECT_EQ(dev, 4);
      EXPECT_EQ(btn, 9);
    }
}

TEST_F(UserInputQueue, LuaReadsTheFieldsOfAQueuedEvent)
{
  rig.k().key(42, true);
  rig.m().state.x = 10.5f;
  rig.m().state.y = 20;
  rig.m().button(0, true);
  rig.m().button(3, true);
  rig.m().button(0, false);
  // Four messages were queued: key 42 down, button 0 down, button 3 down and button 0 up.
  // Discarding the first three leaves the left-button release with button 3 still held, so MB4 is
  // true.
  delete user_input_read_event();
  delete user_input_read_event();
  delete user_input_read_event();
  std::unique_ptr<Event> e(user_input_read_event());
  ASSERT_NE(e, nullptr);
  setGlobal("ev", static_cast<StdPcInputEvent *>(e.get()));
  EXPECT_EQ(str("ev.x .. ',' .. ev.y"), "10.5,20");
  EXPECT_EQ(str("tostring(ev.leftMB) .. tostring(ev.rightMB) .. tostring(ev.middleMB) .. tostring(ev.MB4)"),
    "falsefalsefalsetrue");
  EXPECT_EQ(num("ev.buttonId"), 0);
  EXPECT_EQ(str("ev.inputEventName"), "MOUSE_LBUP_EVENT");
  EXPECT_EQ(num("ev.inputEventId"), MOUSE_LBUP_EVENT);
  EXPECT_EQ(str("ev.className"), "STD_PC_INPUT_EVENT");
  // isKeyPressed rounds its argument, so 41.6 tests key 42; a value as large as 1e30 gives false.
  EXPECT_EQ(str("ev:isKeyPressed(42) and ev:isKeyPressed(41.6) and not ev:isKeyPressed(43)"), "true");
  EXPECT_EQ(str("ev:isKeyPressed(1e30)"), "false");

  ui_write_message(JOYSTICK_INPUT_EVENT, ui_joystick_payload(3, JOYSTICK_BUTTON_DOWN_EVENT, 2, 1u << 2));
  joystick_device_hook = ui_joystick_hook;
  std::unique_ptr<Event> j(user_input_read_event());
  ASSERT_NE(j, nullptr);
  setGlobal("jev", static_cast<JoystickInputEvent *>(j.get()));
  EXPECT_EQ(num("jev.buttonId"), 2);
  EXPECT_EQ(str("jev.inputEventName"), "JOYSTICK_BUTTON_DOWN_EVENT");
  // Joystick events have no firstB field, so it reads as nil.
  EXPECT_EQ(str("jev.firstB"), "nil");
  EXPECT_EQ(str("jev:isKeyPressed(2) and not jev:isKeyPressed(3)"), "true");
}

TEST_F(UserInputQueue, LuaConstructorsTakeTheInputIdFromTheSecondLast)
{
  std::string kd = std::to_string(KEYBOARD_DOWN_EVENT);
  struct Case
  {
    std::string args;
    int want;
  } cases[] = {
    {"'STD_PC_INPUT_EVENT'", -1},
    {"'STD_PC_INPUT_EVENT', nil, false, " + kd + ", 0", KEYBOARD_DOWN_EVENT},
    {"'STD_PC_INPUT_EVENT', nil, " + kd + ".75, 0", KEYBOARD_DOWN_EVENT},
    {"'STD_PC_INPUT_EVENT', nil, '" + kd + "', 'x'", KEYBOARD_DOWN_EVENT},
    {"'STD_PC_INPUT_EVENT', nil, 1e9, 0", -1},
    {"'STD_PC_INPUT_EVENT', nil, -3, 0", -1},
  };
  for (const Case &c : cases)
    for (const char *cls : {"StdPcInputEvent", "JoystickInputEvent"})
    {
      run(std::string("e = ") + cls + "(" + c.args + ")");
      EXPECT_EQ(num("e.inputEventId"), c.want) << cls << "(" << c.args << ")";
      EXPECT_EQ(str("e:isKeyPressed(1)"), "false");
      if (cls[0] == 'S')
      {
        // An event built from Lua has no mouse state, so x reads as nil.
        EXPECT_EQ(str("e.x"), "nil") << "no states";
      }
      run(std::string(cls) + ".delete(e)");
    }
  // A value that is no number counts as 0: id 0 when that id is live.
  run("e = StdPcInputEvent('STD_PC_INPUT_EVENT', nil, {}, 0)");
  EXPECT_EQ(num("e.inputEventId"), event_class_name_map().getRefCount(0) > 0 ? 0 : -1);
  run("StdPcInputEvent.delete(e)");
}

TEST_F(UserInputQueue, DevicesRecordShortcutsAndNameTheirButtons)
{
  rig.m().wheel(-120);
  rig.k().key(5, true);
  rig.k().key(5, true, 0, true);
  // A wheel step and each key press, repeats included, add to the shortcut history.
  EXPECT_EQ(shortcut_history_size(), 3) << "a wheel step and two presses: a repeat is a press again";
  std::unique_ptr<Event> e(user_input_read_event());
  StdPcInputEvent *pc = static_cast<StdPcInputEvent *>(e.get());
  EXPECT_TRUE(event_class_ids_equal(pc->inputEventId, MOUSE_WHEEL_DOWN_EVENT));
  // The wheel step down reads first as button 6, with no mouse buttons held.
  EXPECT_EQ(pc->buttonId, 6);
  EXPECT_EQ(pc->mouseState->buttons, 0u);

  EXPECT_STREQ(user_input_button_name(0, 1), "LMB");
  // term(5) unbinds the mouse device, so its button names become "?" until init(5) binds it again.
  rig.mouseModule->term(5);
  EXPECT_STREQ(user_input_button_name(0, 1), "?") << "no device bound";
  rig.mouseModule->init(5);
  // Device 0, device 36 and, without a joystick hook, device 3 have no device, which gives "?dev".
  EXPECT_STREQ(user_input_button_name(0, 0), "?dev");
  EXPECT_STREQ(user_input_button_name(0, 36), "?dev");
  EXPECT_STREQ(user_input_button_name(0, 3), "?dev") << "no joystick device";
  joystick_device_hook = ui_joystick_hook;
  // With the hook set, device 5 selects joystick index 2. UiJoystick names no buttons, so the name
  // falls back to "?".
  EXPECT_STREQ(user_input_button_name(0, 5), "?");
  EXPECT_EQ(ui_joystick.selected, 2);
  EXPECT_EQ(user_input_device(36), nullptr);
  EXPECT_EQ(user_input_device(0), nullptr);
}
