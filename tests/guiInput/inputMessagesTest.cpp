/*
 * Checks how callbacks of the fake mouse and keyboard devices become STD_PC_INPUT_EVENT messages
 * in the user_input queue, and how reading them back rebuilds StdPcInputEvent objects. Two helpers
 * read the raw queue: msg_next_payload strips the kind and length header and returns the body, and
 * msg_u32 reads one 32-bit field from that body. The tests cover the body layout, the device
 * snapshots decoded from it, the window field, and messages made without adapters or with a
 * cut-short keyboard state. They also cover pointer calls passed through to the device, module
 * setup and event_to_shortcut, each relying on the fixture having reset the queue and installed
 * the rig.
 */
#include "guiInputTestUtil.h"
#include <gui/ost_shortcuts.h>
#include <util/ost_wndProc.h>

namespace
{
// The raw bytes of the next message (kind and length checked), or empty.
std::vector<uint8_t> msg_next_payload()
{
  // The header is two ints, kind then length, so fewer than 8 used bytes means no message is
  // waiting.
  if (user_input->used < 8)
    return {};
  int kind = user_input->loader().readInt();
  int len = user_input->loader().readInt();
  // A wrong kind only fails the check; the body is still read, so the loader stays in step with
  // the queue.
  EXPECT_EQ(kind, STD_PC_INPUT_EVENT);
  std::vector<uint8_t> v(len);
  // Reading exactly len bytes is what leaves the loader on the header of the following message.
  user_input->loader().read(v.data(), len);
  return v;
}

uint32_t msg_u32(const std::vector<uint8_t> &v, int at)
{
  // memcpy takes the 4 bytes at any offset, so fields need no alignment within the payload.
  uint32_t x = 0;
  memcpy(&x, v.data() + at, 4);
  return x;
}
} // namespace

// Every driver callback is one message: its event, button field and shortcut record.
TEST_F(GuiInputTest, CallbacksBecomeOneMessageEach)
{
  // Each case holds one callback, the expected inputEventId, the expected buttonId and
  // secondValue, and the shortcut history records it should add. A wheel delta of 0 counts as up
  // (button 5), and a move carries -1 in both fields and adds no record.
  struct Case
  {
    const char *what;
    std::function<void()> act;
    int event;
    int button, second;
    int records;
  } cases[] = {
    {"wheel 0", [&] { rig.m().wheel(0); }, MOUSE_WHEEL_UP_EVENT, 5, 0, 1},
    {"wheel up", [&] { rig.m().wheel(120); }, MOUSE_WHEEL_UP_EVENT, 5, 0, 1},
    {"wheel down", [&] { rig.m().wheel(-1); }, MOUSE_WHEEL_DOWN_EVENT, 6, 0, 1},
    {"left down", [&] { rig.m().button(0, true); }, MOUSE_LBDOWN_EVENT, 0, 0, 1},
    {"right up", [&] { rig.m().button(1, false); }, MOUSE_RBUP_EVENT, 1, 0, 1},
    {"middle down", [&] { rig.m().button(2, true); }, MOUSE_MBDOWN_EVENT, 2, 0, 1},
    {"button 3 down", [&] { rig.m().button(3, true); }, MOUSE_EXTBTN_DOWN_EVENT, 3, 0, 1},
    {"button 4 up", [&] { rig.m().button(4, false); }, MOUSE_EXTBTN_UP_EVENT, 4, 0, 1},
    {"move", [&] { rig.m().moveTo(7, 8); }, MOUSE_MOVE_EVENT, -1, -1, 0},
    {"key down", [&] { rig.k().key(30, true, 'a'); }, KEYBOARD_DOWN_EVENT, 30, 'a', 1},
    {"key repeat", [&] { rig.k().key(30, true, 'a', true); }, KEYBOARD_DOWN_EVENT, 30, 'a', 1},
    {"key up", [&] { rig.k().key(30, false); }, KEYBOARD_UP_EVENT, 30, 0, 1},
  };
  for (const Case &c : cases)
  {
    // Each case counts records from zero and reads only its own message, so it relies on this
    // reset clearing what the case before left.
    reset_user_input();
    c.act();
    EXPECT_EQ(shortcut_history_size(), c.records) << c.what;
    std::unique_ptr<Event> e = next();
    StdPcInputEvent *pc = dynamic_cast<StdPcInputEvent *>(e.get());
    ASSERT_NE(pc, nullptr) << c.what;
    EXPECT_STREQ(pc->getIdName(), "STD_PC_INPUT_EVENT");
    EXPECT_STREQ(event_class_id_name(pc->inputEventId), event_class_id_name(c.event)) << c.what;
    EXPECT_EQ(pc->buttonId, c.button) << c.what;
    EXPECT_EQ(pc->secondValue, c.second) << c.what;
    // A second read finding nothing shows the callback queued exactly one message.
    EXPECT_EQ(next(), nullptr) << c.what << ": one message";
  }
}

TEST_F(GuiInputTest, RepeatsArePressesAgain)
{
  // One press and four auto-repeats: repeats are not filtered out, giving five history records and
  // five KEYBOARD_DOWN messages.
  rig.k().key(30, true);
  for (int i = 0; i < 4; i++)
    rig.k().key(30, true, 0, true);
  EXPECT_EQ(shortcut_history_size(), 5);
  for (int i = 0; i < 5; i++)
  {
    std::unique_ptr<Event> e = next();
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(event_class_id_name(static_cast<StdPcInputEvent *>(e.get())->inputEventId), "KEYBOARD_DOWN_EVENT");
  }
  EXPECT_EQ(next(), nullptr);
}

// The body: event id, button field, window, the 24-byte mouse record, the keyboard's mask, its
// held keys ascending and 255.
TEST_F(GuiInputTest, MessageLayoutAndKeyboardSnapshotRoundTrip)
{
  // Mask and held keys are set before the message under test so they appear in its snapshot; 200
  // is pressed before 2, yet the body lists them in ascending order.
  rig.k().state.shifts = KEYMOD_LCTRL | KEYMOD_OTHER;
  rig.k().key(200, true);
  rig.k().key(2, true);
  rig.m().state.buttons = 5;
  rig.m().state.x = 12.5f;
  rig.m().state.y = -3.f;
  rig.m().state.deltaZ = 240.f;
  rig.k().key(30, true, 'a');
  // Drops the messages queued so far while the device keeps its state, so key 30 is still held and
  // pressing it again gives the one message read below.
  reset_user_input();
  rig.k().key(30, true, 'a');
  std::vector<uint8_t> p = msg_next_payload();
  // The body is 12 bytes of header fields, the 24-byte mouse record, the 4-byte mask, then 4 key
  // bytes: 2, 30, 200 and the 255 terminator.
  ASSERT_EQ(p.size(), 12u + 24u + 4u + 4u);
  EXPECT_EQ(msg_u32(p, 0), uint32_t(KEYBOARD_DOWN_EVENT));
  // The button field packs the scan code in the low half and the character from bit 16: 30 | 97 <<
  // 16 = 6357022.
  EXPECT_EQ(msg_u32(p, 4), 30u | uint32_t('a') << 16);
  EXPECT_EQ(msg_u32(p, 8), 0u) << "no window for the main window";
  EXPECT_EQ(memcmp(p.data() + 12, &rig.m().state, 24), 0);
  EXPECT_EQ(msg_u32(p, 36), KEYMOD_LCTRL | KEYMOD_OTHER);
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 40, p.end()), (std::vector<uint8_t>{2, 30, 200, 255}));

  reset_user_input();
  // The release of key 2 is already applied in the snapshot this message carries, so only 30 and
  // 200 read as down.
  rig.k().key(2, false);
  std::unique_ptr<Event> e = next();
  StdPcInputEvent *pc = static_cast<StdPcInputEvent *>(e.get());
  ASSERT_NE(pc->keyboardState, nullptr);
  EXPECT_EQ(pc->keyboardState->getOwner(), gui_keyboard_input);
  EXPECT_EQ(pc->keyboardState->getStateWord(), KEYMOD_LCTRL | KEYMOD_OTHER);
  for (int k = 0; k < 256; k++)
    EXPECT_EQ(pc->keyboardState->isButtonDown(k), k == 30 || k == 200) << k;
  EXPECT_EQ(pc->mouseState->getOwner(), gui_mouse_input);
  EXPECT_EQ(pc->mouseState->getStateWord(), 5u);
  EXPECT_EQ(pc->mouseState->x, 12.5f);
  // deviceData holds the 12 bytes that start at deltaX in the device state.
  EXPECT_EQ(memcmp(pc->mouseState->deviceData, &rig.m().state.deltaX, 12), 0);
}

TEST_F(GuiInputTest, WindowFieldNamesTheMainWindowByHandle)
{
  // main_hwnd is put back before the reads because both messages already carry their window field.
  HWND saved = main_hwnd;
  main_hwnd = (HWND)0x4242;
  get_or_create_gui_os_window((HWND)0x1111);
  // Queued while no GuiOsWindow exists for main_hwnd, so its window field is 0; the window made
  // for 0x1111 is not taken in its place.
  rig.m().button(0, true);
  GuiOsWindow *w = get_or_create_gui_os_window(main_hwnd);
  // Queued after the main window's GuiOsWindow exists, so the field holds that window's script
  // handle.
  rig.m().button(0, false);
  main_hwnd = saved;
  std::unique_ptr<Event> a = next(), b = next();
  EXPECT_EQ(static_cast<StdPcInputEvent *>(a.get())->targetWindow, 0);
  EXPECT_EQ(uint32_t(static_cast<StdPcInputEvent *>(b.get())->targetWindow), script_handle_of(w));
}

TEST_F(GuiInputTest, WithoutAdaptersAMessageHoldsNoStates)
{
  // Without adapters, the body stops after the 12 header bytes and the decoded event has no device
  // states.
  release_gui_input_adapters();
  rig.m().button(1, true);
  rig.k().key(5, true);
  for (int i = 0; i < 2; i++)
    EXPECT_EQ(msg_next_payload().size(), 12u);
  rig.m().button(1, false);
  std::unique_ptr<Event> e = next();
  StdPcInputEvent *pc = static_cast<StdPcInputEvent *>(e.get());
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->mouseState, nullptr);
  EXPECT_EQ(pc->keyboardState, nullptr);
}

// A state without its terminator stops at the end of its message; the next reads intact.
TEST_F(GuiInputTest, BrokenKeyboardStateNeverReadsTheNextMessage)
{
  // A hand-built message holds the header fields and 24 zero mouse bytes. A zero mask follows as
  // the first four key bytes, then keys 7 and 9 with no 255 terminator.
  UserInput::beginMessage(STD_PC_INPUT_EVENT);
  IGenSave &cb = user_input->saver();
  cb.writeInt(KEYBOARD_DOWN_EVENT);
  cb.writeInt(30);
  cb.writeInt(0);
  uint8_t zeros[24] = {}, keys[6] = {0, 0, 0, 0, 7, 9};
  cb.write(zeros, 24);
  cb.write(keys, 6);
  UserInput::endMessage();
  // A normal message is queued right after the broken one.
  rig.k().key(44, true);
  // The broken message reads back as no event. Its missing terminator does not pull in the next
  // message's bytes: key 7 stays up, and the queue ends empty.
  EXPECT_EQ(next(), nullptr);
  std::unique_ptr<Event> e = next();
  StdPcInputEvent *pc = dynamic_cast<StdPcInputEvent *>(e.get());
  ASSERT_NE(pc, nullptr);
  EXPECT_EQ(pc->buttonId, 44);
  EXPECT_TRUE(pc->keyboardState->isButtonDown(44));
  EXPECT_FALSE(pc->keyboardState->isButtonDown(7));
  EXPECT_EQ(user_input->used, 0);
}

// Placing the pointer goes through the device, which reports a move of zero length.
TEST_F(GuiInputTest, SetPositionAndCaptureGoToTheDevice)
{
  // Coordinates reach the device cut toward zero (10.9 to 10, -20.7 to -20), and the handle 0x33
  // appears as 51.
  gui_mouse_input->setPosition(10.9f, -20.7f);
  gui_mouse_input->setClipArea(1, 2, 300, 400);
  gui_mouse_input->setCapture((HWND)0x33);
  gui_mouse_input->releaseCapture();
  EXPECT_EQ(rig.m().calls, (std::vector<std::string>{"pos 10 -20", "clip 1 2 300 400", "capture 51", "release"}));
  std::unique_ptr<Event> e = next();
  StdPcInputEvent *pc = static_cast<StdPcInputEvent *>(e.get());
  ASSERT_NE(pc, nullptr);
  EXPECT_STREQ(event_class_id_name(pc->inputEventId), "MOUSE_MOVE_EVENT");
  EXPECT_EQ(pc->mouseState->x, 10.f);
  EXPECT_EQ(pc->mouseState->y, 0.f);
  float x, y;
  gui_mouse_input->getPosition(x, y);
  EXPECT_EQ(x, 10.f);
  EXPECT_TRUE(gui_mouse_input->isPointerInWindow());
  EXPECT_STREQ(gui_mouse_input->getButtonName(5), "MWUp");
  EXPECT_STREQ(gui_keyboard_input->getButtonName(30), "A");

  // Unbound adapters answer empty states and do nothing.
  rig.mouseModule->term(5);
  // term unbinds both adapters; from here on, calls reach no device and queries answer zero, false
  // or null.
  rig.kbdModule->term(5);
  rig.m().calls.clear();
  gui_mouse_input->setPosition(1, 1);
  gui_mouse_input->setCapture((HWND)1);
  EXPECT_TRUE(rig.m().calls.empty());
  gui_mouse_input->getPosition(x, y);
  EXPECT_EQ(x, 0.f);
  EXPECT_FALSE(gui_mouse_input->isPointerInWindow());
  EXPECT_EQ(gui_mouse_input->getButtonName(0), nullptr);
  EXPECT_EQ(gui_keyboard_input->getStateWord(), 0u);
  rig.k().key(3, true);
  std::vector<uint8_t> p = msg_next_payload();
  ASSERT_EQ(p.size(), 12u + 24u + 5u) << "zero record, mask 0 and the terminator alone";
  EXPECT_EQ(p.back(), 255);
  // init binds the adapters again before TearDown runs.
  rig.mouseModule->init(5);
  rig.kbdModule->init(5);
}

TEST_F(GuiInputTest, ModulesWithoutDriversBindNothing)
{
  rig.mouseModule->term(5);
  rig.kbdModule->term(5);
  // With both class drivers cleared, init finds no device to bind and leaves device null, while
  // name, priority and mask are still set.
  mouse_class_driver = nullptr;
  keyboard_class_driver = nullptr;
  rig.mouseModule->init(5);
  rig.kbdModule->init(5);
  EXPECT_EQ(gui_mouse_input->device, nullptr);
  EXPECT_EQ(gui_keyboard_input->device, nullptr);
  EXPECT_STREQ(rig.mouseModule->getName(), "GUI mouse");
  EXPECT_STREQ(rig.kbdModule->getName(), "GUI kbd");
  EXPECT_EQ(rig.mouseModule->priority, 100);
  EXPECT_EQ(rig.kbdModule->mask, 5u);
  // Creating the mouse module again gives back the object the rig already holds.
  EXPECT_EQ(create_gui_mouse_module(), rig.mouseModule) << "one module object";
  EXPECT_TRUE(gui_mouse_input->isOfClass(1) && gui_mouse_input->isOfClass(2) && !gui_mouse_input->isOfClass(3));
  EXPECT_TRUE(gui_keyboard_input->isOfClass(1) && !gui_keyboard_input->isOfClass(2));
}

TEST_F(GuiInputTest, EventToShortcutTakesOnlyInputEvents)
{
  // A group with one shortcut bound to key 30 alone; the key's press and release are queued as two
  // messages.
  int id = event_class_name_map().addNameId("test/shortcut");
  ShortcutGroup *g = register_shortcut_group("testGroup", &id, 1);
  add_shortcut_handler(g);
  ShortcutButton b = {SHORTCUT_DEV_KEYBOARD, 30};
  shortcut_add_combination(id, 1, &b);
  rig.k().key(30, true);
  rig.k().key(30, false);
  int before = shortcut_history_size();
  TimeStepEvent step(0.1f);
  // A non-input event maps to -1 and leaves the shortcut history unchanged.
  EXPECT_EQ(event_to_shortcut(&step), -1);
  EXPECT_EQ(shortcut_history_size(), before);
  // The press message is dropped; the release message is the one mapped to the registered
  // shortcut.
  next();
  std::unique_ptr<Event> up = next();
  int got = event_to_shortcut(up.get());
  EXPECT_STREQ(event_class_id_name(got), "test/shortcut");
  // The id returned is released like the registered one, before the group is unregistered.
  event_class_ids_release(1, &got);
  unregister_shortcut_group(g);
  event_class_ids_release(1, &id);
}
