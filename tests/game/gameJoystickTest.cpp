// The game joystick over SDL virtual pads: hats, the current pad, the GUI messages and the
// shortcut presses, the button names and the start-up module.
#include <gameJoystickDevice.h>
#include <gui/ost_shortcuts.h>
#include <guiLua/ost_guiIds.h>
#include <input/ost_input.h>
#include <sdlwin/ost_sdlwin.h>
#include <sdlwin/ost_xinput.h>
#include <startup/ost_startup.h>
#include <workCycle/ost_mainWindow.h>
#include <workCycle/ost_workCycle.h>
#include <gtest/gtest.h>
#include <SDL.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
// One JOYSTICK_INPUT_EVENT message as the queue holds it.
struct GjMessage
{
  // source is the device class, event the down or up event id, and raw the device state sent with
  // the message.
  int source, event, button;
  JoystickRawState raw;
};

// Each message holds a 4-byte kind and a 4-byte length, then source, event, button and window (16
// bytes), then the raw state. A read error drops the partly read message and stops. A null or
// empty queue gives an empty vector.
std::vector<GjMessage> gj_drain_messages()
{
  std::vector<GjMessage> out;
  while (user_input && user_input->used > 0)
  {
    int32_t kind = 0, len = 0;
    user_input->read(&kind, 4);
    user_input->read(&len, 4);
    EXPECT_EQ(kind, JOYSTICK_INPUT_EVENT);
    EXPECT_EQ(len, 16 + int(sizeof(JoystickRawState)));
    GjMessage m;
    int32_t window = 0;
    user_input->read(&m.source, 4);
    user_input->read(&m.event, 4);
    user_input->read(&m.button, 4);
    user_input->read(&window, 4);
    user_input->read(&m.raw, sizeof(m.raw));
    if (user_input->readError)
      break;
    out.push_back(m);
  }
  return out;
}

// "+33" for a press of button 33, "-32" for a release.
std::string gj_text(const std::vector<GjMessage> &msgs)
{
  std::string s;
  for (const GjMessage &m : msgs)
  {
    // Every message must come from source 3, the game joystick's device class.
    EXPECT_EQ(m.source, 3);
    s += (s.empty() ? "" : " ") + std::string(m.event == JOYSTICK_BUTTON_DOWN_EVENT ? "+" : "-") + std::to_string(m.button);
  }
  return s;
}

// An SDL virtual device: a game controller (an XInput pad) or a plain joystick with one hat (a
// DirectInput joystick).
struct GjVirtualDevice
{
  // -1, with joy null, when the attachment fails.
  int index = -1;
  SDL_Joystick *joy = nullptr;
  explicit GjVirtualDevice(bool pad)
  {
    SDL_VirtualJoystickDesc desc = {};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // A pad gets every controller axis and button and no hat; a plain joystick gets 4 axes, 12
    // buttons and one hat.
    desc.type = pad ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = pad ? SDL_CONTROLLER_AXIS_MAX : 4;
    desc.nbuttons = pad ? SDL_CONTROLLER_BUTTON_MAX : 12;
    desc.nhats = pad ? 0 : 1;
    // distinct products: the DirectInput stand-in leaves out the products of game controllers
    static Uint16 product = 0x100;
    desc.vendor_id = 0x1209;
    desc.product_id = product++;
    index = SDL_JoystickAttachVirtualEx(&desc);
    joy = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
  }
  ~GjVirtualDevice()
  {
    if (!joy)
      return;
    // the device index of attachment moves as other devices leave
    SDL_JoystickID id = SDL_JoystickInstanceID(joy);
    SDL_JoystickClose(joy);
    for (int i = 0; i < SDL_NumJoysticks(); i++)
      if (SDL_JoystickGetDeviceInstanceID(i) == id)
        SDL_JoystickDetachVirtual(i);
  }
  // Sets hat 0 only.
  void hat(Uint8 v) { SDL_JoystickSetVirtualHat(joy, 0, v); }
  void button(int b, bool down) { SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0); }
};

class GameJoystickPads : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(sdlwin_init_video());
    XINPUT_STATE xs;
    XInputGetState(0, &xs); // SDL's joysticks up
    // The window class is registered once per process.
    static bool registered = false;
    if (!registered)
    {
      WNDCLASSW wc = {0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"GameJoystickTest"};
      RegisterClassW(&wc);
      registered = true;
    }
    main_hwnd = CreateWindowExW(0, u"GameJoystickTest", u"t", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(main_hwnd, SW_SHOWNORMAL);
    SetForegroundWindow(main_hwnd);
    // app_active is saved and forced on, since nothing is sent while the window is inactive;
    // TearDown puts it back.
    savedActive = app_active;
    app_active = true;
    reset_user_input();
    create_game_joystick();
  }
  void TearDown() override
  {
    // The start-up modules are shut down before the virtual devices are detached and the window
    // destroyed.
    term_startup_modules(STARTUP_ALL_GROUPS);
    devices.clear();
    DestroyWindow(main_hwnd);
    main_hwnd = nullptr;
    app_active = savedActive;
    release_user_input();
    reset_shortcut_input();
  }
  GjVirtualDevice &add(bool pad)
  {
    // Devices added before start are seen by the first drivers; later ones need a device rescan.
    devices.push_back(std::make_unique<GjVirtualDevice>(pad));
    EXPECT_NE(devices.back()->joy, nullptr) << SDL_GetError();
    return *devices.back();
  }
  // The drivers made by the module's initialisation see the devices attached so far.
  void start()
  {
    init_startup_modules(STARTUP_ALL_GROUPS);
  }
  void act()
  {
    // One driver update: this is where the queued messages and shortcut changes are produced.
    game_joystick_class_driver->updateDevices();
  }
  std::vector<std::unique_ptr<GjVirtualDevice>> devices;
  bool savedActive = false;
};

TEST(GameJoystickHats, DecodingTable)
{
  struct Case
  {
    int v, h, vert;
  } cases[] = {
    {-1, 0, 0}, {-100, 0, 0}, {0, 0, 1}, {3000, 0, 1}, {3001, 1, 1}, {4500, 1, 1}, {5999, 1, 1}, {6000, 1, 0},
    {9000, 1, 0}, {12000, 1, 0}, {12001, 1, -1}, {13500, 1, -1}, {14999, 1, -1}, {15000, 0, -1}, {18000, 0, -1},
    {21000, 0, -1}, {21001, -1, -1}, {23999, -1, -1}, {24000, -1, 0}, {27000, -1, 0}, {30000, -1, 0},
    {30001, -1, 1}, {31500, -1, 1}, {32999, -1, 1}, {33000, 0, 1}, {35999, 0, 1},
  };
  for (const Case &c : cases)
  {
    // Both outputs start at 9, so a value that was not written would fail.
    int h = 9, v = 9;
    decode_joystick_hat(c.v, h, v);
    EXPECT_EQ(h, c.h) << c.v;
    EXPECT_EQ(v, c.vert) << c.v;
    // Each direction test must agree with the sign decode_joystick_hat gives.
    EXPECT_EQ(is_joystick_hat_direction_down(c.v, GAME_JOY_HAT_UP), c.vert > 0) << c.v;
    EXPECT_EQ(is_joystick_hat_direction_down(c.v, GAME_JOY_HAT_RIGHT), c.h > 0) << c.v;
    EXPECT_EQ(is_joystick_hat_direction_down(c.v, GAME_JOY_HAT_DOWN), c.vert < 0) << c.v;
    EXPECT_EQ(is_joystick_hat_direction_down(c.v, GAME_JOY_HAT_LEFT), c.h < 0) << c.v;
  }
}

TEST(GameJoystickDevice, ButtonNamesAreThePadGlyphs)
{
  create_game_joystick();
  GameJoystick *j = get_game_joystick();
  ASSERT_NE(j, nullptr);
  // Indexed by button bit. Bits 4, 10, 11 and 18-25 have empty names, and any index outside 0-25
  // also gives "".
  const char *want[26] = {"^x:DU^", "^x:DD^", "^x:DL^", "^x:DR^", "", "^x:BACK^", "^x:L3^", "^x:R3^", "^x:LB^",
    "^x:RB^", "", "", "^x:A^", "^x:B^", "^x:X^", "^x:Y^", "^x:LT^", "^x:RT^", "", "", "", "", "", "", "", ""};
  for (int i = 0; i < 26; i++)
    EXPECT_STREQ(j->getButtonName(i), want[i]) << i;
  for (int i : {-1, 26, 32, 1000})
    EXPECT_STREQ(j->getButtonName(i), "") << i;
  // the GUI finds it through the hook, for every joystick number
  ASSERT_NE(joystick_device_hook, nullptr);
  EXPECT_EQ(joystick_device_hook(), j);
  // Every device number maps to the one game joystick.
  EXPECT_EQ(user_input_device(3), j);
  EXPECT_EQ(user_input_device(35), j);
  // The first argument is the button: 12 is A, while 4 has no name.
  EXPECT_STREQ(user_input_button_name(12, 4), "^x:A^");
  EXPECT_STREQ(user_input_button_name(4, 3), "");
  EXPECT_EQ(j->getDeviceClass(), 3);
  EXPECT_TRUE(j->isOfClass(3));
  EXPECT_TRUE(j->isOfClass(1));
  EXPECT_FALSE(j->isOfClass(2));
  EXPECT_EQ(j->getStateInterface()->getOwner(), j);
  // without a driver there is no device: nothing is down
  EXPECT_EQ(get_game_joystick_device(), nullptr);
  EXPECT_EQ(j->getStateWord(), 0u);
  EXPECT_FALSE(j->isButtonDown(0));
  EXPECT_FALSE(j->isButtonDown(32));
}

TEST_F(GameJoystickPads, ModuleChainsTheDriversAndTermClearsThem)
{
  GjVirtualDevice &pad = add(true);
  GjVirtualDevice &stick = add(false);
  ASSERT_TRUE(SDL_IsGameController(pad.index));
  ASSERT_FALSE(SDL_IsGameController(stick.index));
  start();
  ASSERT_NE(game_joystick_class_driver, nullptr);
  EXPECT_EQ(joystick_class_driver, game_joystick_class_driver);
  // The drivers list the pad first, then the joystick, and both report to the one game joystick
  // client.
  ASSERT_EQ(game_joystick_class_driver->getDeviceCount(), 2) << "the pad, then the joystick";
  EXPECT_STREQ(game_joystick_class_driver->getDevice(0)->getName(), "Gamepad #1");
  EXPECT_EQ(game_joystick_class_driver->getDevice(0)->getClient(), game_joystick_client());
  EXPECT_EQ(game_joystick_class_driver->getDevice(1)->getClient(), game_joystick_client());
  EXPECT_EQ(get_game_joystick_device(), nullptr) << "none until input occurs";
  // term clears both the game driver and the generic joystick driver.
  game_joystick_module()->term(STARTUP_ALL_GROUPS);
  EXPECT_EQ(game_joystick_class_driver, nullptr);
  EXPECT_EQ(joystick_class_driver, nullptr);
}

TEST_F(GameJoystickPads, DiagonalHatHoldsTwoDirections)
{
  GjVirtualDevice &stick = add(false);
  start();
  stick.hat(SDL_HAT_RIGHTUP); // 4500
  act();
  ASSERT_NE(get_game_joystick_device(), nullptr) << "the first input chooses the device";
  GameJoystick *j = get_game_joystick();
  EXPECT_EQ(get_game_joystick_device()->getRawState().povValues[0], 4500);
  bool want[4] = {true, true, false, false}; // up, right, down, left
  for (int d = 0; d < 4; d++)
    EXPECT_EQ(j->isButtonDown(GAME_JOY_HAT_BUTTON + d), want[d]) << d;
  // Hats 1-3 take four buttons each after hat 0's four, so none of these can be down. Index +16
  // lies past the hats, and -1 lies below every button.
  for (int b = GAME_JOY_HAT_BUTTON + 4; b < GAME_JOY_HAT_BUTTON + 16; b++)
    EXPECT_FALSE(j->isButtonDown(b)) << "hats 1-3 are centred: " << b;
  EXPECT_FALSE(j->isButtonDown(GAME_JOY_HAT_BUTTON + 16));
  EXPECT_FALSE(j->isButtonDown(-1));
}

// 0 -> 9000: the pad buttons the driver makes of the hat first (D.Up released, D.Right pressed),
// then the hat: nothing horizontal released, right pressed, then up released. Hat changes go to
// the GUI only.
TEST_F(GameJoystickPads, HatTurnSendsRightDownThenUpReleased)
{
  GjVirtualDevice &stick = add(false);
  start();
  stick.hat(SDL_HAT_UP);
  act();
  // A hat turned up gives the pad's D.Up (0) and the hat's up button (32). Only bit 0 reaches the
  // shortcut state.
  EXPECT_EQ(gj_text(gj_drain_messages()), "+0 +32");
  EXPECT_EQ(shortcut_joystick_state(), 1u << 0);
  int history = shortcut_history_size();

  stick.hat(SDL_HAT_RIGHT);
  act();
  std::vector<GjMessage> msgs = gj_drain_messages();
  EXPECT_EQ(gj_text(msgs), "-0 +3 +33 -32");
  ASSERT_FALSE(msgs.empty());
  // The last message still carries the new value 9000 and the previous value 0.
  EXPECT_EQ(msgs.back().raw.povValues[0], 9000) << "each message carries the device's state";
  EXPECT_EQ(msgs.back().raw.povValuesPrev[0], 0);
  // Only pad buttons 0 and 3 go to the shortcuts; the hat buttons do not.
  EXPECT_EQ(shortcut_history_size(), history + 2) << "the two buttons only";
  EXPECT_EQ(shortcut_joystick_state(), 1u << 3);

  stick.hat(SDL_HAT_CENTERED);
  act();
  EXPECT_EQ(gj_text(gj_drain_messages()), "-3 -33");

  // a hat message read as an event answers the hat's directions as of that message
  stick.hat(SDL_HAT_LEFTDOWN);
  act();
  // The first queued message is read back as an event, owned here by the unique_ptr.
  std::unique_ptr<Event> e(user_input_read_event());
  JoystickInputEvent *je = dynamic_cast<JoystickInputEvent *>(e.get());
  ASSERT_NE(je, nullptr);
  // Left-down gives D.Down (1) and D.Left (2); bit order puts D.Down first.
  EXPECT_EQ(je->buttonId, 1) << "D.Down, the first of the pad buttons";
  EXPECT_TRUE(je->joyState->isButtonDown(GAME_JOY_HAT_BUTTON + GAME_JOY_HAT_DOWN));
  EXPECT_TRUE(je->joyState->isButtonDown(GAME_JOY_HAT_BUTTON + GAME_JOY_HAT_LEFT));
  EXPECT_FALSE(je->joyState->isButtonDown(GAME_JOY_HAT_BUTTON + GAME_JOY_HAT_UP));
  EXPECT_TRUE(je->joyState->isButtonDown(1));
}

TEST_F(GameJoystickPads, ButtonsReachTheGuiAndTheShortcutsInOrder)
{
  GjVirtualDevice &pad = add(true);
  start();
  pad.button(SDL_CONTROLLER_BUTTON_B, true);
  pad.button(SDL_CONTROLLER_BUTTON_START, true);
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  act();
  // Messages follow bit order, not press order: the buttons were pressed B, Start, A.
  EXPECT_EQ(gj_text(gj_drain_messages()), "+4 +12 +13") << "Start is bit 4, A 12, B 13";
  EXPECT_EQ(shortcut_joystick_state(), (1u << 4) | (1u << 12) | (1u << 13));
  GameJoystick *j = get_game_joystick();
  EXPECT_EQ(j->getStateWord(), (1u << 4) | (1u << 12) | (1u << 13));
  EXPECT_TRUE(j->isButtonDown(12));
  EXPECT_FALSE(j->isButtonDown(GAME_JOY_HAT_BUTTON)) << "a pad's hats are centred";

  pad.button(SDL_CONTROLLER_BUTTON_A, false);
  act();
  EXPECT_EQ(gj_text(gj_drain_messages()), "-12");
  EXPECT_EQ(shortcut_joystick_state(), (1u << 4) | (1u << 13));
  // A second update with nothing changed queues nothing.
  act();
  EXPECT_EQ(gj_text(gj_drain_messages()), "") << "no change, no message";

  // the queue reads them back as joystick events of the game joystick
  pad.button(SDL_CONTROLLER_BUTTON_Y, true);
  act();
  std::unique_ptr<Event> e(user_input_read_event());
  JoystickInputEvent *je = dynamic_cast<JoystickInputEvent *>(e.get());
  ASSERT_NE(je, nullptr);
  // The event comes from device number 3 with button 15 (Y), and its state belongs to the game
  // joystick.
  EXPECT_EQ(je->deviceNumber, 3);
  EXPECT_EQ(je->buttonId, 15);
  EXPECT_TRUE(event_class_ids_equal(je->inputEventId, JOYSTICK_BUTTON_DOWN_EVENT));
  EXPECT_EQ(je->joyState->getOwner(), j);
  EXPECT_TRUE(je->joyState->isButtonDown(15));
}

TEST_F(GameJoystickPads, SecondPadIsIgnoredOnceTheFirstIsCurrent)
{
  GjVirtualDevice &first = add(true);
  GjVirtualDevice &second = add(true);
  start();
  ASSERT_EQ(game_joystick_class_driver->getDeviceCount(), 2);
  // The first input picks the first pad as the current device.
  first.button(SDL_CONTROLLER_BUTTON_A, true);
  act();
  JoystickDevice *current = get_game_joystick_device();
  ASSERT_EQ(current, game_joystick_class_driver->getDevice(0));
  EXPECT_EQ(gj_text(gj_drain_messages()), "+12");
  int history = shortcut_history_size();

  second.button(SDL_CONTROLLER_BUTTON_B, true);
  act();
  EXPECT_EQ(get_game_joystick_device(), current);
  EXPECT_EQ(gj_text(gj_drain_messages()), "");
  // Once a device is current, the second pad's input produces no message, no shortcut history and
  // no button state.
  EXPECT_EQ(shortcut_history_size(), history);
  EXPECT_FALSE(get_game_joystick()->isButtonDown(13)) << "the second pad's button";
}

// A DirectInput joystick behind the pads is chosen by its first input, and that input is sent.
TEST_F(GameJoystickPads, FirstInputOfAChainedJoystickIsSent)
{
  add(true);
  GjVirtualDevice &stick = add(false);
  start();
  ASSERT_EQ(game_joystick_class_driver->getDeviceCount(), 2);
  stick.button(2, true); // the third DirectInput button: bit 13 on a pad of another maker
  act();
  // The joystick behind the pad becomes current through its own input, and that input is sent too.
  EXPECT_EQ(get_game_joystick_device(), game_joystick_class_driver->getDevice(1));
  EXPECT_EQ(gj_text(gj_drain_messages()), "+13");
}

TEST_F(GameJoystickPads, NothingIsSentWhileTheWindowIsInactive)
{
  GjVirtualDevice &pad = add(true);
  GjVirtualDevice &stick = add(false);
  start();
  // While app_active is off, neither the pad nor the hat sends messages or changes the shortcut
  // state or history.
  app_active = false;
  pad.button(SDL_CONTROLLER_BUTTON_A, true);
  act();
  stick.hat(SDL_HAT_DOWN);
  act();
  EXPECT_EQ(gj_text(gj_drain_messages()), "");
  EXPECT_EQ(shortcut_joystick_state(), 0u);
  EXPECT_EQ(shortcut_history_size(), 0);
}

// After a rescan the new devices report to the client as well.
TEST_F(GameJoystickPads, UpdateAfterHotPlugHandsNewPadsTheClient)
{
  // start with no devices attached, so the driver lists none.
  start();
  ASSERT_EQ(game_joystick_class_driver->getDeviceCount(), 0);
  GjVirtualDevice &pad = add(true);
  // A device list refresh finds the new pad, and update_game_joystick hands it the client. The
  // driver is then enabled before the press is read.
  game_joystick_class_driver->refreshDeviceList();
  update_game_joystick();
  ASSERT_EQ(game_joystick_class_driver->getDeviceCount(), 1);
  EXPECT_EQ(game_joystick_class_driver->getDevice(0)->getClient(), game_joystick_client());
  game_joystick_class_driver->enable(true);
  pad.button(SDL_CONTROLLER_BUTTON_X, true);
  act();
  EXPECT_EQ(gj_text(gj_drain_messages()), "+14");
}
} // namespace
