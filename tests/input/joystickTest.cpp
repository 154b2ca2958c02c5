/*
 * Checks the XInput and DirectInput joystick class drivers against fake pads and devices.
 * XInputPads' SetUp installs clock_msec as the input clock and turns on fake pads. Each test then
 * connects a pad, gives it a gamepad report, and creates the driver through pad(), so the driver's
 * first read already sees that report. DInputPads also brings up video, a window as main_hwnd and
 * the startup modules, adds fake devices with add(), and feeds each update through state(). Both
 * TearDowns destroy whatever drv holds, so a test that destroys the driver itself must set drv to
 * null.
 */
#include <input/ost_input.h>
#include <sdlwin/ost_dinput.h>
#include <sdlwin/ost_xinput.h>
#include <sdlwin/ost_sdlwin.h>
#include <util/ost_wndProc.h>
#include <workCycle/ost_mainWindow.h>
#include <startup/ost_startup.h>
#include <gtest/gtest.h>
#include <math.h>
#include <vector>

namespace
{
// The time the input code reads once SetUp installs clock_msec. Tests move it forward by hand to
// control hold and repeat timing.
int fake_msec = 0;
int clock_msec() { return fake_msec; }

// Logs the index passed to each stateChanged call, in order, so a test can see which device was
// reported as changed.
struct JoyRecorder final : JoystickClient
{
  std::vector<int> changes;
  void attached(JoystickDevice *) override {}
  void detached(JoystickDevice *) override {}
  void stateChanged(JoystickDevice *, int index) override { changes.push_back(index); }
};

class XInputPads : public ::testing::Test
{
protected:
  // Driver under test. TearDown destroys it when it is non-null.
  JoystickClassDriver *drv = nullptr;
  void SetUp() override
  {
    set_input_msec_clock(clock_msec);
    fake_msec = 1000;
    xinput_use_fake_pads(true);
  }
  void TearDown() override
  {
    if (drv)
      drv->destroy();
    // Undoes both SetUp switches, so later suites read real pads and the real clock.
    xinput_use_fake_pads(false);
    set_input_msec_clock(nullptr);
  }
  // Creates a new driver on every call without destroying the old one, so callers must destroy drv
  // and null it first. The returned device 0 is the first connected pad, which is not always pad
  // n.
  JoystickDevice *pad(DWORD n, const XINPUT_GAMEPAD &g)
  {
    xinput_fake_connect(n, true);
    xinput_fake_set_gamepad(n, g);
    drv = create_xinput_joystick_class_driver();
    return drv->getDevice(0);
  }
};

TEST_F(XInputPads, SticksAndTriggersReadThroughTheirThresholds)
{
  // The table shows 7848 on the left stick reading 0 while 7849 passes through unchanged, so the
  // dead-zone edge lies between them. A trigger of 29 reads 0 on axis 4 yet already sets button
  // 16. A trigger of 30 reads 30*128 = 3840, and 255 reads 32640.
  struct Case
  {
    int16_t lx;
    BYTE lt;
    int x, slider0;
    bool right, ltBit;
  } cases[] = {
    {7848, 0, 0, 0, false, false},
    {7849, 0, 7849, 0, false, false},
    {16383, 29, 16383, 0, false, true},
    {16384, 30, 16384, 30 * 128, true, true},
    {-16384, 255, -16384, 32640, false, true},
  };
  for (const Case &c : cases)
  {
    XINPUT_GAMEPAD g = {};
    g.sThumbLX = c.lx;
    g.bLeftTrigger = c.lt;
    JoystickDevice *d = pad(0, g);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->getAxisPosRaw(0), c.x) << c.lx;
    EXPECT_EQ(d->getAxisPosRaw(4), c.slider0) << (int)c.lt;
    // Buttons 18 and 19 mark the halfway points: 18 needs lx >= 16384 and 19 needs lx <= -16384,
    // so 16383 sets neither.
    EXPECT_EQ(d->getButtonState(18), c.right) << c.lx;
    EXPECT_EQ(d->getButtonState(19), c.lx < -16383) << c.lx;
    EXPECT_EQ(d->getButtonState(16), c.ltBit) << (int)c.lt;
    for (int h = 0; h < 4; h++)
      EXPECT_EQ(d->getRawState().povValues[h], -1) << "a pad's hats stay centred";
    EXPECT_EQ(d->getPovHatAngle(0), -1);
    // Destroyed each round and nulled, so the next pad() starts clean and TearDown does not
    // destroy it a second time.
    drv->destroy();
    drv = nullptr;
  }
}

// An input update polls the system (SDL's controller list) once: the driver's reads of the four
// pads, its devices' queries and later reads, however long after, answer that poll.
TEST_F(XInputPads, AnInputUpdatePollsTheSystemOnce)
{
  // Fake pads are switched off here, so the driver goes through the system poll that
  // xinput_poll_count counts.
  xinput_use_fake_pads(false);
  drv = create_xinput_joystick_class_driver();
  for (int frame = 1; frame <= 3; frame++)
  {
    const int before = xinput_poll_count();
    // The fake clock moves 50 ms before the update and before each direct read. Even so, the count
    // must grow by exactly one per frame.
    xinput_fake_advance_clock(50);
    drv->updateDevices();
    for (int i = 0; i < drv->getDeviceCount(); i++)
      drv->getDevice(i)->isConnected();
    XINPUT_STATE xs;
    for (DWORD i = 0; i < XUSER_MAX_COUNT; i++)
    {
      xinput_fake_advance_clock(50);
      XInputGetState(i, &xs);
    }
    EXPECT_EQ(xinput_poll_count() - before, 1) << "frame " << frame;
  }
}

TEST_F(XInputPads, RumbleIsScaledTo16BitSpeedsAndRetriedWhileBusy)
{
  JoystickDevice *d = pad(0, XINPUT_GAMEPAD{});
  // Creating the driver in pad() already sent one vibration of 0, 0.
  EXPECT_EQ(xinput_fake_vibration_count(0), 1); // the first update sends 0, 0
  d->setRumble(1.0f, 0.5f);
  // With the pad busy, the next update sends nothing and the count stays 1. The update after that
  // delivers the pending values.
  xinput_fake_set_busy(0, 1);
  drv->updateDevices();
  EXPECT_EQ(xinput_fake_vibration_count(0), 1);
  drv->updateDevices();
  EXPECT_EQ(xinput_fake_vibration_count(0), 2);
  // 1.0 scales to 65535 and 0.5 to 32767, since 0.5*65535 = 32767.5 is truncated.
  EXPECT_EQ(xinput_fake_vibration(0).wLeftMotorSpeed, 65535);
  EXPECT_EQ(xinput_fake_vibration(0).wRightMotorSpeed, 32767);
  // 7.0 clamps to 1.0, giving 65535, and -3.0 clamps to 0.
  d->setRumble(7.0f, -3.0f); // out of range: clamped
  drv->updateDevices();
  EXPECT_EQ(xinput_fake_vibration(0).wLeftMotorSpeed, 65535);
  EXPECT_EQ(xinput_fake_vibration(0).wRightMotorSpeed, 0);
}

TEST_F(XInputPads, SecondPadAloneIsDeviceZeroWithUserIdOne)
{
  // Only pad 1 is connected, so it is device 0 named "Gamepad #2" with user id 1, and index 1 is
  // past the count of 1.
  JoystickDevice *d = pad(1, XINPUT_GAMEPAD{});
  EXPECT_EQ(drv->getDeviceCount(), 1);
  EXPECT_STREQ(d->getName(), "Gamepad #2");
  EXPECT_EQ(d->getUserId(), 1);
  EXPECT_EQ(drv->getDeviceByUserId(1), d);
  EXPECT_EQ(drv->getDevice(1), nullptr);
  // Button 12 is "A", the same bit 12 that the auto-default test sees when A is pressed.
  EXPECT_STREQ(d->getButtonName(12), "A");
  EXPECT_EQ(d->getButtonId("RS.Down"), 25);
  EXPECT_EQ(d->getAxisId("r.trigger"), -1);
}

TEST_F(XInputPads, UnpluggingSetsTheChangedFlagAndTheDeviceStaysQuiet)
{
  JoyRecorder rec;
  JoystickDevice *d = pad(0, XINPUT_GAMEPAD{});
  drv->setClient(&rec);
  // After an unplug, the update raises the changed flag but keeps the old device at index 0 and
  // reports no state change to the client.
  xinput_fake_connect(0, false);
  drv->updateDevices();
  EXPECT_TRUE(drv->isDeviceListChanged());
  EXPECT_EQ(drv->getDevice(0), d);
  EXPECT_TRUE(rec.changes.empty());
  // Only refreshDeviceList rebuilds the list, which drops the count to 0 and clears the flag.
  drv->refreshDeviceList();
  EXPECT_EQ(drv->getDeviceCount(), 0);
  EXPECT_FALSE(drv->isDeviceListChanged());
  // Detached before rec goes out of scope, because drv lives on until TearDown.
  drv->setClient(nullptr);
}

TEST_F(XInputPads, AutoDefaultTakesTheFirstPadWithAPressAndHoldTimesGrow)
{
  JoystickDevice *d = pad(0, XINPUT_GAMEPAD{});
  // With auto default on, no pad is the default until one gives input.
  drv->enableAutoDefault(true);
  EXPECT_EQ(drv->getDefaultJoystick(), nullptr);
  XINPUT_GAMEPAD g = {};
  g.wButtons = XINPUT_GAMEPAD_A;
  xinput_fake_set_gamepad(0, g);
  fake_msec += 16;
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), d);
  // joystick_raw_state follows the default pad: A sets bit 12.
  EXPECT_EQ(joystick_raw_state.buttons, 1u << 12);
  fake_msec += 100;
  drv->updateDevices(); // nothing new: the hold time grows
  // The press was seen at 1016. The update at 1116 sees nothing new, so the hold time grows to
  // 100.
  EXPECT_EQ(joystick_raw_state.holdTimes[12], 100);
  EXPECT_EQ(joystick_raw_state.repeatTick, 0);
  fake_msec += 450;
  // repeatTick is 0 at a 100 ms hold and 1 after the further 450 ms, so the first repeat threshold
  // lies between those holds.
  drv->updateDevices(); // 566 ms after the press: the first repeat
  EXPECT_EQ(joystick_raw_state.repeatTick, 1);
}

// A stick moved past its dead zone is input: it chooses the default pad as a press does, though it
// stays below halfway (no direction bit); a stick inside its dead zone chooses nothing.
TEST_F(XInputPads, AutoDefaultTakesAPadWhoseStickLeavesItsDeadZone)
{
  // 7849 on the left stick and 8689 on the right are the first values outside their dead zones;
  // 7848 and 8688 stay inside. ±15000 is outside the dead zone but below the 16384 halfway mark,
  // so no direction bit is set.
  struct Case
  {
    int16_t lx, ly, rx, ry;
    bool chosen;
  } cases[] = {
    {0, -15000, 0, 0, true},
    {0, 15000, 0, 0, true},
    {7849, 0, 0, 0, true},
    {0, 0, 8689, 0, true},
    {0, 0, 0, -8689, true},
    {7848, -7848, 8688, -8688, false},
  };
  for (const Case &c : cases)
  {
    // A fresh driver for each case, so a default chosen in one case does not carry over to the
    // next.
    JoystickDevice *d = pad(0, XINPUT_GAMEPAD{});
    drv->enableAutoDefault(true);
    XINPUT_GAMEPAD g = {};
    g.sThumbLX = c.lx;
    g.sThumbLY = c.ly;
    g.sThumbRX = c.rx;
    g.sThumbRY = c.ry;
    xinput_fake_set_gamepad(0, g);
    fake_msec += 16;
    drv->updateDevices();
    EXPECT_EQ(drv->getDefaultJoystick(), c.chosen ? d : nullptr) << c.lx << " " << c.ly << " " << c.rx << " " << c.ry;
    EXPECT_EQ(d->getRawState().buttons, 0u) << "below halfway: no direction bit";
    if (c.chosen)
      EXPECT_EQ(joystick_raw_state.y, c.ly) << "the default's state is the pad's";
    drv->destroy();
    drv = nullptr;
  }
}

TEST_F(XInputPads, AxisLimitsMapTheRawRange)
{
  XINPUT_GAMEPAD g = {};
  g.sThumbLX = 32000;
  g.bRightTrigger = 250;
  JoystickDevice *d = pad(0, g);
  // Axis 0 is limited to -1..1, so 32000 reads 1.0. Axis 5 is the right trigger: 250*128 = 32000
  // raw, which over 0..1 gives 32000/32000.
  d->setAxisLimits(0, -1, 1);
  d->setAxisLimits(5, 0, 1);
  EXPECT_FLOAT_EQ(d->getAxisPos(0), 1.0f);
  EXPECT_FLOAT_EQ(d->getAxisPos(5), 32000 / 32000.0f);
  // An axis index past the count reads 0.
  EXPECT_EQ(d->getAxisPos(9), 0);
}

class DInputPads : public ::testing::Test
{
protected:
  JoystickClassDriver *drv = nullptr;
  void SetUp() override
  {
    ASSERT_TRUE(sdlwin_init_video());
    set_input_msec_clock(clock_msec);
    fake_msec = 1000;
    dinput_use_fake_devices(true);
    // The window class is registered once per process, and later SetUps reuse it.
    static bool registered = false;
    if (!registered)
    {
      WNDCLASSW wc = {0, main_window_proc, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"DInputTest"};
      RegisterClassW(&wc);
      registered = true;
    }
    // main_hwnd is set before init_startup_modules(4), which is then expected to have created
    // direct_input.
    main_hwnd = CreateWindowExW(0, u"DInputTest", u"t", WS_POPUP, 0, 0, 320, 200, nullptr, nullptr, nullptr, nullptr);
    ShowWindow(main_hwnd, SW_SHOWNORMAL);
    register_dinput8_module();
    init_startup_modules(4);
    ASSERT_NE(direct_input, nullptr);
  }
  void TearDown() override
  {
    if (drv)
      drv->destroy();
    term_startup_modules(4);
    DestroyWindow(main_hwnd);
    dinput_use_fake_devices(false);
    set_input_msec_clock(nullptr);
  }
  int add(const char *product, bool xinput = false, bool ff = false)
  {
    // Static, so every fake device added in any test gets a distinct product id. All devices share
    // vendor 0x054C and the instance name "Pad 1".
    static WORD product_id = 0x100;
    DInputFakeDeviceDesc d = {"Pad 1", product, 0x054C, product_id++, xinput, 4, 12, 1, ff};
    return dinput_fake_add_device(d);
  }
  // Only x, y and the first hat vary. The other hats are 0xFFFFFFFF, which reads as centred (-1),
  // and the chosen button byte gets 0x80 for pressed.
  void state(int id, LONG x, LONG y, DWORD pov, int button = -1)
  {
    LONG axes[6] = {x, y, 0, 0, 0, 0};
    DWORD povs[4] = {pov, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    BYTE b[128] = {};
    if (button >= 0)
      b[button] = 0x80;
    dinput_fake_set_state(id, axes, povs, b);
  }
};

// Raw fake values scale into -32000..32000: v * 64000 / 65535 - 32000 + 32768 * 64000 / 65535.
LONG raw_for(int value) { return (LONG)ceil((value + 32000) * 65535.0 / 64000 - 32768); }

TEST_F(DInputPads, HatAndStickThresholds)
{
  int id = add("Generic Pad");
  drv = create_dinput_joystick_class_driver();
  ASSERT_EQ(drv->getDeviceCount(), 1);
  JoystickDevice *d = drv->getDevice(0);
  struct Case
  {
    int x;
    DWORD pov;
    uint32_t bits;
  } cases[] = {
    {0, 4500, 0x9},             // D.Up and D.Right
    {0, 0xFFFFFFFFu, 0},        // centred
    {0, 18000, 0x2},            // D.Down
    {0, 31500, 0x5},            // D.Up and D.Left
    {16384, 0xFFFFFFFFu, 1u << 18},
    {16383, 0xFFFFFFFFu, 0},
    {-16384, 0xFFFFFFFFu, 1u << 19},
  };
  for (const Case &c : cases)
  {
    state(id, raw_for(c.x), raw_for(0), c.pov);
    drv->updateDevices();
    EXPECT_EQ(d->getAxisPosRaw(0), c.x);
    EXPECT_EQ(d->getRawState().buttons, c.bits) << c.x << " " << c.pov;
    int want = c.pov == 0xFFFFFFFFu ? -1 : int(c.pov);
    EXPECT_EQ(d->getRawState().povValues[0], want) << "the hat's value, -1 when centred";
    EXPECT_EQ(d->getPovHatAngle(0), want);
    EXPECT_EQ(d->getRawState().povValues[1], -1) << "no second hat";
  }
  state(id, raw_for(0), raw_for(0), 9000);
  drv->updateDevices();
  state(id, raw_for(0), raw_for(0), 18000);
  drv->updateDevices();
  // povValuesPrev keeps the previous update's 9000 after 18000 arrives.
  EXPECT_EQ(d->getRawState().povValuesPrev[0], 9000) << "the previous update's value";
  // 2499 falls inside the dead zone and reads 0. -2500 on y is just outside it and reads +2500
  // after the y reversal.
  state(id, raw_for(2499), raw_for(-2500), 0xFFFFFFFFu);
  drv->updateDevices();
  EXPECT_EQ(d->getAxisPosRaw(0), 0);
  EXPECT_EQ(d->getAxisPosRaw(1), 2500); // y is reversed
}

TEST_F(DInputPads, ThirdButtonDependsOnThePadMaker)
{
  int ps = add("PLAYSTATION(R)3 Controller");
  int other = add("Generic Pad");
  drv = create_dinput_joystick_class_driver();
  ASSERT_EQ(drv->getDeviceCount(), 2);
  // Both pads press button index 2. The PLAYSTATION pad maps it to bit 12 named "X", while the
  // generic pad maps it to bit 13 named "B3". Button 10 has an empty name and 26 is out of range,
  // giving null.
  state(ps, raw_for(0), raw_for(0), 0xFFFFFFFFu, 2);
  state(other, raw_for(0), raw_for(0), 0xFFFFFFFFu, 2);
  drv->updateDevices();
  EXPECT_EQ(drv->getDevice(0)->getRawState().buttons, 1u << 12);
  EXPECT_STREQ(drv->getDevice(0)->getButtonName(12), "X");
  EXPECT_EQ(drv->getDevice(1)->getRawState().buttons, 1u << 13);
  EXPECT_STREQ(drv->getDevice(1)->getButtonName(13), "B3");
  EXPECT_STREQ(drv->getDevice(1)->getButtonName(10), "");
  EXPECT_EQ(drv->getDevice(1)->getButtonName(26), nullptr);
  EXPECT_EQ(drv->getDevice(0)->getUserId(), drv->getDevice(1)->getUserId()); // same instance name
}

TEST_F(DInputPads, XInputControllersAreLeftToXInput)
{
  add("Xbox Controller", true);
  add("Generic Pad");
  // DInputPads' TearDown does not reset the XInput fakes, so this test turns them off itself at
  // the end.
  xinput_use_fake_pads(true);
  xinput_fake_connect(0, true);
  drv = create_xinput_joystick_class_driver();
  JoystickClassDriver *di = create_dinput_joystick_class_driver();
  drv->setSecondaryDriver(di);
  // The device flagged as XInput is not listed by DirectInput. The XInput pad comes first and the
  // secondary driver's generic pad second, for a count of 2.
  EXPECT_EQ(drv->getDeviceCount(), 2);
  EXPECT_STREQ(drv->getDevice(0)->getName(), "Gamepad #1");
  EXPECT_STREQ(drv->getDevice(1)->getName(), "Pad 1");
  EXPECT_EQ(drv->getDevice(2), nullptr);
  xinput_use_fake_pads(false);
}

TEST_F(DInputPads, AutoDefaultAndReleaseOnDeactivation)
{
  int id = add("Generic Pad");
  drv = create_dinput_joystick_class_driver();
  JoyRecorder rec;
  drv->setClient(&rec);
  // enableAutoDefault is never called here, yet a press on button index 0 (bit 14) still makes the
  // pad the default.
  state(id, raw_for(0), raw_for(0), 0xFFFFFFFFu, 0);
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), drv->getDevice(0));
  EXPECT_EQ(joystick_raw_state.buttons, 1u << 14);
  // release_held_input reaches the driver through the global joystick_class_driver. The global is
  // cleared right after, so nothing keeps pointing at a driver that TearDown will destroy.
  joystick_class_driver = drv;
  rec.changes.clear();
  release_held_input();
  joystick_class_driver = nullptr;
  // Releasing reports device 0 to the client once and clears its buttons.
  EXPECT_EQ(rec.changes, (std::vector<int>{0}));
  EXPECT_EQ(drv->getDevice(0)->getRawState().buttons, 0u);
  drv->setClient(nullptr);
}

// The same for a DirectInput pad: a stick past its dead zone chooses it, one inside it does not.
TEST_F(DInputPads, AutoDefaultTakesAPadWhoseStickLeavesItsDeadZone)
{
  int id = add("Generic Pad");
  drv = create_dinput_joystick_class_driver();
  drv->enableAutoDefault(true);
  // ±2499 is inside the dead zone. Raw y of -15000 becomes +15000 after reversal, which is below
  // halfway, so no direction bit is set.
  state(id, raw_for(2499), raw_for(-2499), 0xFFFFFFFFu);
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), nullptr) << "inside the dead zone";
  state(id, raw_for(0), raw_for(-15000), 0xFFFFFFFFu);
  drv->updateDevices();
  EXPECT_EQ(drv->getDefaultJoystick(), drv->getDevice(0));
  EXPECT_EQ(drv->getDevice(0)->getRawState().buttons, 0u) << "below halfway: no direction bit";
  EXPECT_EQ(joystick_raw_state.y, 15000);
}

TEST_F(DInputPads, DeviceChangeMessagesSetTheChangedFlag)
{
  add("Generic Pad");
  drv = create_dinput_joystick_class_driver();
  EXPECT_FALSE(drv->isDeviceListChanged());
  // A fake joystick-added message, once pumped through the window procedure, raises the changed
  // flag.
  sdlwin_fake_joystick_added(true);
  pump_window_messages();
  EXPECT_TRUE(drv->isDeviceListChanged());
}

TEST_F(DInputPads, EffectsConvertTheirDescription)
{
  int id = add("Wheel", false, true);
  drv = create_dinput_joystick_class_driver();
  JoystickDevice *d = drv->getDevice(0);
  // Polar, two axes {0, 1}, direction 1.0 and a 0.5 duration. 1.0 radian is 57.29°, which in
  // hundredths of a degree gives 5729. 0.5 s becomes 500000 µs.
  ForceFeedbackEffectDesc polar = {ForceFeedbackEffectDesc::COORD_POLAR, 2, {0, 1, 0}, {1.0f, 2.0f, 0}, 0.5f};
  ConditionEffect *spring = d->createConditionEffect(ConditionEffect::SPRING, polar);
  ASSERT_NE(spring, nullptr);
  DInputFakeEffect e;
  ASSERT_TRUE(dinput_fake_get_effect(id, 0, &e));
  EXPECT_TRUE(IsEqualGUID(e.type, GUID_Spring));
  EXPECT_EQ(e.flags, DIEFF_OBJECTOFFSETS | DIEFF_POLAR);
  EXPECT_EQ(e.direction[0], 5729);
  EXPECT_EQ(e.direction[1], 0);
  EXPECT_EQ(e.axes[0], (DWORD)DIJOFS_X);
  EXPECT_EQ(e.axes[1], (DWORD)DIJOFS_Y);
  EXPECT_EQ(e.duration, 500000u);
  EXPECT_EQ(e.gain, 10000u);
  DICONDITION c;
  memcpy(&c, e.typeSpecific, sizeof(c));
  EXPECT_EQ(c.lDeadBand, 10000);

  // -2.0 clamps to -1, which becomes -10000. A saturation of 0.25 becomes 2500 on the same 10000
  // scale.
  spring->setCoefficient(true, -2.0f); // clamped to -1
  spring->setSaturation(true, 0.25f);
  EXPECT_TRUE(spring->applyParams());
  ASSERT_TRUE(dinput_fake_get_effect(id, 0, &e));
  memcpy(&c, e.typeSpecific, sizeof(c));
  EXPECT_EQ(c.lNegativeCoefficient, -10000);
  EXPECT_EQ(c.dwPositiveSaturation, 2500u);

  // Starting with the second argument true sets INFINITE iterations and the DIES_SOLO flag.
  EXPECT_TRUE(spring->start(0, true));
  EXPECT_TRUE(spring->isPlaying());
  ASSERT_TRUE(dinput_fake_get_effect(id, 0, &e));
  EXPECT_EQ(e.iterations, INFINITE);
  EXPECT_EQ(e.startFlags, DIES_SOLO);

  // Three rejected descriptions, each giving null: four axes, axis index 6, and coordSys 4.
  ForceFeedbackEffectDesc bad = polar;
  bad.axisCount = 4;
  EXPECT_EQ(d->createConstantForceEffect(bad, 1), nullptr);
  bad = polar;
  bad.axes[1] = 6;
  EXPECT_EQ(d->createRampForceEffect(bad, 0, 1), nullptr);
  bad = polar;
  bad.coordSys = 4;
  EXPECT_EQ(d->createPeriodicEffect(PeriodicEffect::SINE, bad), nullptr);

  // A duration of 0 becomes INFINITE, and the sine is sent on the x axis only.
  ForceFeedbackEffectDesc cart = {ForceFeedbackEffectDesc::COORD_CARTESIAN, 2, {0, 1, 0}, {0.5f, -1.0f, 0}, 0};
  PeriodicEffect *sine = d->createPeriodicEffect(PeriodicEffect::SINE, cart);
  ASSERT_NE(sine, nullptr);
  ASSERT_TRUE(dinput_fake_get_effect(id, 1, &e));
  EXPECT_EQ(e.axisCount, 1u); // periodic effects run on the x axis
  EXPECT_EQ(e.duration, INFINITE);
  // A period of 0 is raised to 1, and a phase of -1 is wrapped into 0..35999.
  sine->setPeriod(0);
  sine->setPhase(-1.0f);
  sine->applyParams();
  ASSERT_TRUE(dinput_fake_get_effect(id, 1, &e));
  DIPERIODIC p;
  memcpy(&p, e.typeSpecific, sizeof(p));
  EXPECT_EQ(p.dwPeriod, 1u);
  EXPECT_LT(p.dwPhase, 36000u);

  spring->destroy();
  EXPECT_EQ(dinput_fake_effect_count(id), 1);
  sine->destroy();
}

TEST_F(DInputPads, ReacquiringReloadsAndRestartsEndlessEffects)
{
  int id = add("Wheel", false, true);
  drv = create_dinput_joystick_class_driver();
  JoystickDevice *d = drv->getDevice(0);
  // A duration of 0 makes this constant force endless, as with the sine above.
  ForceFeedbackEffectDesc desc = {ForceFeedbackEffectDesc::COORD_CARTESIAN, 1, {0, 0, 0}, {1, 0, 0}, 0};
  ConstantForceEffect *e = d->createConstantForceEffect(desc, 0.5f);
  ASSERT_NE(e, nullptr);
  e->start(0, false);
  // Unacquiring stops the effect. Acquiring again downloads it and restarts it.
  drv->unacquireDevices();
  DInputFakeEffect rec;
  ASSERT_TRUE(dinput_fake_get_effect(id, 0, &rec));
  EXPECT_FALSE(rec.playing);
  drv->acquireDevices();
  ASSERT_TRUE(dinput_fake_get_effect(id, 0, &rec));
  EXPECT_TRUE(rec.downloaded);
  EXPECT_TRUE(rec.playing);

  // a send that finds the input lost acquires again and succeeds
  dinput_fake_lose_input(id, 1);
  drv->updateDevices();
  e->setMagnitude(-0.25f);
  EXPECT_TRUE(e->applyParams());
  ASSERT_TRUE(dinput_fake_get_effect(id, 0, &rec));
  DICONSTANTFORCE cf;
  memcpy(&cf, rec.typeSpecific, sizeof(cf));
  // -0.25 scales to -2500 on the ±10000 range.
  EXPECT_EQ(cf.lMagnitude, -2500);
  e->destroy();
}
} // namespace
