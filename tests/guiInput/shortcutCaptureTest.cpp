/*
 * Tests capture_shortcut_buttons, which makes a node hold the mouse capture and keyboard focus and
 * keeps running shortcut_capture_pass until a combination is complete. The fixture swaps that pass
 * for capture_scripted_pass, so each pass delivers one scripted event, and capture() turns the up
 * to three buttons found into (device, button) pairs. Cases cover keys that end, cancel or are
 * ignored, input swallowed meanwhile, lost activation, nested or impossible captures, a node
 * deleted mid-capture and pad stick directions. capture_script and capture_step must be set before
 * each capture call.
 */
#include "guiInputTestUtil.h"
#include <sdlwin/ost_xinput.h>
#include <workCycle/ost_workCycle.h>
#include <functional>

namespace
{
// A scripted main loop: each pass runs the next step; passes beyond the script fail the test.
std::vector<std::function<void()>> capture_script;
size_t capture_step = 0;
void capture_scripted_pass()
{
  // A pass beyond the script means the capture did not end where its script expected.
  if (capture_step >= capture_script.size())
  {
    ADD_FAILURE() << "the capture ran past its script";
    app_active = false; // ends the wait
    return;
  }
  capture_script[capture_step++]();
}

class CaptureFixture : public GuiInputTest
{
protected:
  GuiOsWindow *win = nullptr;
  GuiNode *field = nullptr;
  void SetUp() override
  {
    GuiInputTest::SetUp();
    win = get_or_create_gui_os_window((HWND)0x50);
    field = gct::named_node("field");
    win->getRoot()->addChild(field);
    capture_script.clear();
    capture_step = 0;
    // Installs the scripted pass and marks the app active, since a cleared app_active ends a
    // capture with Escape.
    shortcut_capture_pass = capture_scripted_pass;
    app_active = true;
  }
  void TearDown() override
  {
    // Restores the real pass so later tests run the work cycle again.
    shortcut_capture_pass = run_work_cycle;
    app_active = true;
    GuiInputTest::TearDown();
  }
  // A keyboard or mouse event as the dispatcher gives it to the window.
  void input(int window_event, int kind, int button)
  {
    // The kind goes into inputEventId and the button into buttonId; the id is then set to the
    // window-level one that the window routes on.
    StdPcInputEvent e(nullptr, false, kind, int16_t(button), 0, 0, nullptr, nullptr, false);
    e.setId(window_event);
    win->handleEvent(&e, nullptr);
  }
  std::function<void()> key(int k, bool down)
  {
    return [=, this] { input(GUI_KEYBOARD_EVENT, down ? KEYBOARD_DOWN_EVENT : KEYBOARD_UP_EVENT, k); };
  }
  std::function<void()> mouse(int kind, int b)
  {
    return [=, this] { input(GUI_MOUSE_EVENT, kind, b); };
  }
  std::vector<std::pair<int, int>> capture(int cancel = 0, GuiNode *node = nullptr)
  {
    ShortcutButton out[3] = {};
    // count starts at -1 so the value seen is the one the capture writes; only the first count
    // entries are converted.
    int count = -1;
    capture_shortcut_buttons(node ? node : field, out, count, cancel);
    std::vector<std::pair<int, int>> v;
    for (int i = 0; i < count; i++)
      v.push_back({out[i].devId, out[i].btnId});
    return v;
  }
};
using Buttons = std::vector<std::pair<int, int>>;
} // namespace

TEST_F(CaptureFixture, CombinationsAndCancels)
{
  const int F1 = 0x3B;
  // Each case holds the events fed one per pass, the cancel key (0 for none) and the expected
  // pairs, with device 2 the keyboard and 1 the mouse. Releasing a key pressed during the capture
  // ends it, and releasing Escape or grave gives that key alone. Ctrl+Alt+Del with either side's
  // keys gives Escape, and releasing the cancel key gives nothing.
  struct Case
  {
    const char *what;
    std::vector<std::function<void()>> script;
    int cancel;
    Buttons want;
  } cases[] = {
    {"Ctrl+S", {key(ZKEY_LCONTROL, true), key(ZKEY_S, true), key(ZKEY_S, false)}, 0, {{2, 29}, {2, 31}}},
    {"four keys give the first three",
      {key(ZKEY_A, true), key(ZKEY_B, true), key(ZKEY_C, true), key(ZKEY_D, true), key(ZKEY_D, false)}, 0,
      {{2, ZKEY_A}, {2, ZKEY_B}, {2, ZKEY_C}}},
    {"a key pressed twice counts once", {key(ZKEY_A, true), key(ZKEY_A, true), key(ZKEY_A, false)}, 0, {{2, ZKEY_A}}},
    {"Escape released", {key(ZKEY_A, true), key(ZKEY_ESCAPE, false)}, 0, {{2, ZKEY_ESCAPE}}},
    {"grave released", {key(ZKEY_GRAVE, false)}, 0, {{2, ZKEY_GRAVE}}},
    {"Escape pressed drops what is held",
      {key(ZKEY_A, true), key(ZKEY_ESCAPE, true), key(ZKEY_B, true), key(ZKEY_B, false)}, 0, {{2, ZKEY_B}}},
    {"reserved keys are ignored", {key(ZKEY_LWIN, true), key(ZKEY_A, true), key(ZKEY_A, false)}, 0, {{2, ZKEY_A}}},
    {"a wheel step ends at once",
      {key(ZKEY_A, true), mouse(MOUSE_WHEEL_UP_EVENT, 5)}, 0, {{2, ZKEY_A}, {1, 5}}},
    {"mouse buttons", {mouse(MOUSE_RBDOWN_EVENT, 1), mouse(MOUSE_MOVE_EVENT, -1), mouse(MOUSE_RBUP_EVENT, 1)}, 0, {{1, 1}}},
    {"Ctrl+Alt+Del", {key(ZKEY_LCONTROL, true), key(ZKEY_LALT, true), key(ZKEY_DELETE, true), key(ZKEY_DELETE, false)},
      0, {{2, ZKEY_ESCAPE}}},
    {"right Ctrl, right Alt, pad Delete",
      {key(ZKEY_RALT, true), key(ZKEY_RCONTROL, true), key(ZKEY_DECIMAL, true), key(ZKEY_RALT, false)}, 0,
      {{2, ZKEY_ESCAPE}}},
    {"Ctrl+Del is kept", {key(ZKEY_RCONTROL, true), key(ZKEY_DELETE, true), key(ZKEY_DELETE, false)}, 0,
      {{2, ZKEY_RCONTROL}, {2, ZKEY_DELETE}}},
    {"cancel key released", {key(ZKEY_A, true), key(F1, false)}, F1, {}},
    {"a key held before does not end it", {key(ZKEY_S, false), key(ZKEY_A, true), key(ZKEY_A, false)}, 0, {{2, ZKEY_A}}},
  };
  for (const Case &c : cases)
  {
    capture_script = c.script;
    capture_step = 0;
    EXPECT_EQ(capture(c.cancel), c.want) << c.what;
    // Every scripted event was used, so the capture ended on the last one and no earlier.
    EXPECT_EQ(capture_step, c.script.size()) << c.what;
    // After each capture, both holders are released and the handler it put on field is gone.
    EXPECT_EQ(mouse_capture_window, nullptr) << c.what;
    EXPECT_EQ(keyboard_focus_window, nullptr) << c.what;
    EXPECT_EQ(field->preList.size(), 0) << c.what;
  }
}

// While capturing, the node holds both and sees no input; other events pass.
TEST_F(CaptureFixture, InputIsSwallowedWhileCapturing)
{
  // Added last, this recorder sees only what gets past the capture's own handler on field.
  gct::RecordingHandler seen("field", 0);
  handler_list_add_last(field->preList, &seen, &EventHandlerNode::handleEvent);
  capture_script = {[&] {
                      EXPECT_EQ(win->captureNode(), field);
                      EXPECT_EQ(win->focusNode(), field);
                      input(GUI_MOUSE_EVENT, MOUSE_MOVE_EVENT, -1);
                      TimeStepEvent step(0.01f);
                      field->handleEvent(&step, nullptr);
                    },
    key(ZKEY_A, true), key(ZKEY_A, false)};
  EXPECT_EQ(capture(), (Buttons{{2, ZKEY_A}}));
  // The mouse move never reaches the recorder; the time step does, as do the capture and focus
  // events that open and close the capture.
  EXPECT_EQ(gct::calls, (std::vector<std::string>{"field:SET_MOUSE_CAPTURE_EVENT", "field:SET_KEYBOARD_FOCUS_EVENT",
                          "field:TIMESTEP_EVENT", "field:RELEASE_MOUSE_CAPTURE_EVENT", "field:RELEASE_KEYBOARD_FOCUS_EVENT"}));
  // Only the test's recorder is left on field.
  EXPECT_EQ(field->preList.size(), 1);
}

TEST_F(CaptureFixture, LostActivationAnswersEscape)
{
  // Losing activation mid-capture drops the held A and answers Escape.
  capture_script = {key(ZKEY_A, true), [] { app_active = false; }};
  EXPECT_EQ(capture(), (Buttons{{2, ZKEY_ESCAPE}}));
}

TEST_F(CaptureFixture, NoNodeNestedCaptureAndDyingNodeAnswerNothing)
{
  ShortcutButton out[3];
  int count = -1;
  // A null node, or a node in no window, answers 0 at once, runs no pass and adds no handler.
  capture_shortcut_buttons(nullptr, out, count, 0);
  EXPECT_EQ(count, 0);
  GuiNode loose;
  count = -1;
  capture_shortcut_buttons(&loose, out, count, 0);
  EXPECT_EQ(count, 0) << "a node of no window";
  EXPECT_EQ(loose.preList.size(), 0);
  EXPECT_EQ(capture_step, 0u);

  int nested = -1;
  capture_script = {[&] {
                      ShortcutButton inner[3];
                      // A capture started during a pass of another answers 0 at once, and the
                      // outer one goes on to its own result.
                      capture_shortcut_buttons(field, inner, nested, 0);
                    },
    key(ZKEY_A, true), key(ZKEY_A, false)};
  EXPECT_EQ(capture(), (Buttons{{2, ZKEY_A}}));
  EXPECT_EQ(nested, 0) << "a capture inside a capture answers at once";
  EXPECT_EQ(capture_step, 3u);

  // Deleting the node during the wait ends the capture with nothing and leaves neither holder set.
  capture_script = {key(ZKEY_A, true), [&] { delete field; }};
  capture_step = 0;
  EXPECT_EQ(capture(), Buttons{});
  EXPECT_EQ(mouse_capture_window, nullptr);
  EXPECT_EQ(keyboard_focus_window, nullptr);
}

TEST_F(CaptureFixture, PadStickDirectionsAreNoButtons)
{
  // Fake pads with pad 0 connected give a real xinput driver; it serves as the global joystick
  // driver for this test and is replaced by the saved one before it is destroyed.
  xinput_use_fake_pads(true);
  xinput_fake_connect(0, true);
  JoystickClassDriver *drv = create_xinput_joystick_class_driver(), *saved = joystick_class_driver;
  ASSERT_NE(drv, nullptr);
  JoystickDevice *pad = drv->getDevice(0);
  ASSERT_NE(pad, nullptr);
  drv->setDefaultJoystick(pad);
  joystick_class_driver = drv;
  int up = pad->getButtonId("LS.Up"), a = pad->getButtonId("A");
  ASSERT_GE(up, 0);
  ASSERT_GE(a, 0);
  // Builds a pad button event, delivered straight to field under the GUI_JOYSTICK_EVENT id.
  auto pad_button = [&](int b, bool down) {
    return [=, this] {
      JoystickInputEvent e(nullptr, false, down ? JOYSTICK_BUTTON_DOWN_EVENT : JOYSTICK_BUTTON_UP_EVENT, b, 3, 0,
        nullptr, false);
      e.setId(GUI_JOYSTICK_EVENT);
      field->handleEvent(&e, nullptr);
    };
  };
  capture_script = {pad_button(up, true), pad_button(a, true), pad_button(up, false), pad_button(a, false)};
  // The stick direction's press and release are ignored, so only A is captured, under device 3.
  EXPECT_EQ(capture(), (Buttons{{3, a}}));
  joystick_class_driver = saved;
  drv->destroy();
  xinput_fake_connect(0, false);
  xinput_use_fake_pads(false);
}
