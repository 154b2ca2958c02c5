/*
 * Tests how shortcut input treats joystick buttons with two fake xinput pads connected. SetUp
 * installs an xinput class driver with pad0 as its default and saves the global driver for later.
 * TearDown shuts shortcuts down before restoring that driver and destroying its own, then
 * disconnects the pads. The tests send button events from each pad and check the history, the
 * joystick state and the button names.
 */
#include <gui/ost_shortcuts.h>
#include <input/ost_input.h>
#include <sdlwin/ost_xinput.h>
#include <util/ost_nameMap.h>
#include <workCycle/ost_workCycle.h>
#include <gtest/gtest.h>

namespace
{
class ShortcutJoystick : public ::testing::Test
{
protected:
  JoystickClassDriver *drv = nullptr, *saved = nullptr;
  JoystickDevice *pad0 = nullptr, *pad1 = nullptr;
  void SetUp() override
  {
    xinput_use_fake_pads(true);
    xinput_fake_connect(0, true);
    xinput_fake_connect(1, true);
    drv = create_xinput_joystick_class_driver();
    ASSERT_GE(drv->getDeviceCount(), 2);
    pad0 = drv->getDevice(0);
    pad1 = drv->getDevice(1);
    // Auto default is off and pad0 is made default before installation, so every test starts with
    // pad0 current.
    drv->enableAutoDefault(false);
    drv->setDefaultJoystick(pad0);
    saved = joystick_class_driver;
    joystick_class_driver = drv;
    // Zeroes the input states and history, with this driver already installed.
    reset_shortcut_input();
  }
  void TearDown() override
  {
    shortcuts_shutdown();
    joystick_class_driver = saved;
    if (drv)
      drv->destroy();
    xinput_fake_connect(0, false);
    xinput_fake_connect(1, false);
    xinput_use_fake_pads(false);
  }
};
} // namespace

TEST_F(ShortcutJoystick, OnlyTheCurrentPadIsRecorded)
{
  // pad1 is not the current pad, so its press leaves no record.
  shortcut_joy_button_down(pad1, 3);
  EXPECT_EQ(shortcut_history_size(), 0);
  shortcut_joy_button_down(pad0, 3);
  // Button 3 sets bit 3, the value 8.
  EXPECT_EQ(shortcut_joystick_state(), 1u << 3);
  shortcut_joy_button_down(pad0, 32);
  // Button 32 does not fit the 32-bit state, so the history keeps only the one record from button
  // 3.
  EXPECT_EQ(shortcut_history_size(), 1) << "a control past the 32 buttons is no button";
}

TEST_F(ShortcutJoystick, ChangeFromAnotherPadResetsTheHistory)
{
  GlobalNameMap &map = event_class_name_map();
  int id = map.addNameId("sc/joyAction");
  ShortcutGroup *g = register_shortcut_group("sc_joy", &id, 1);
  add_shortcut_handler(g);
  ShortcutButton b[2] = {{SHORTCUT_DEV_KEYBOARD, 29}, {SHORTCUT_DEV_JOYSTICK, 0}};
  shortcut_add_combination(id, 2, b);
  shortcut_key_down(29);
  shortcut_joy_button_down(pad0, 0);
  shortcut_joy_button_up(pad0, 0);
  // Key down, joystick down, joystick up.
  EXPECT_EQ(shortcut_history_size(), 3);
  drv->setDefaultJoystick(pad1);
  shortcut_joy_button_down(pad1, 0);
  // The press on the newly current pad resets the history and then records itself; key 29 is still
  // held, so the release below completes the binding.
  EXPECT_EQ(shortcut_history_size(), 1);
  shortcut_joy_button_up(pad1, 0);
  int got = find_triggered_shortcut();
  EXPECT_EQ(got, id);
  // The answered id and the test's own reference are each dropped.
  map.delRef(got);
  map.delRef(id);
}

TEST_F(ShortcutJoystick, ButtonNamesComeFromTheCurrentPad)
{
  const char *name = pad0->getButtonName(12);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(shortcut_button_name(SHORTCUT_DEV_JOYSTICK, 12), name);
  // Compared with pad0's own name, or "?" when pad0 has none.
  EXPECT_STREQ(shortcut_button_name(SHORTCUT_DEV_JOYSTICK, 31), pad0->getButtonName(31) ? pad0->getButtonName(31) : "?");
  drv->setDefaultJoystick(nullptr);
  EXPECT_STREQ(shortcut_button_name(SHORTCUT_DEV_JOYSTICK, 12), "?");
}
