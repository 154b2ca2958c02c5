/*
 * Drives GuiInputDispatcher with raw STD_PC_INPUT_EVENTs and other events, and checks what the
 * listed GuiOsWindows receive. The fixture records the first window's otherList into gct::calls.
 * Its at() helper sets the fake clock, addresses an event to a window by script handle and answers
 * the last recorded call. The cases cover double-click detection by time and distance, keyboard
 * and joystick routing, dropping input for a gone window, and offering other events to windows in
 * order. The last tests check the solid-box hittester and the default skin's registrations.
 */
#include "guiInputTestUtil.h"
#include <guiLua/ost_guiStd.h>

using gct::calls;
using git::InputRecorder;

namespace
{
class DispatchFixture : public GuiInputTest
{
protected:
  GuiOsWindow *win = nullptr;
  std::unique_ptr<GuiInputDispatcher> disp;
  // Answers 0 so the window never stops handling; "w" prefixes each recorded call.
  InputRecorder log{"w", 0};
  void SetUp() override
  {
    GuiInputTest::SetUp();
    win = get_or_create_gui_os_window((HWND)0x30);
    git::record_on(win->otherList, &log);
    disp.reset(new GuiInputDispatcher);
  }
  // An input event for the window at (x, y), at the time t; answers the kind the window saw.
  std::string at(uint32_t t, int kind, float x, float y, GuiOsWindow *target = nullptr)
  {
    git::fake_msec = t;
    gct::MouseAt in(STD_PC_INPUT_EVENT, kind, x, y);
    // The dispatcher finds the target from this handle; a handle that matches no listed window
    // drops the event.
    in.event.targetWindow = int32_t(script_handle_of(target ? target : win));
    calls.clear();
    disp->handleEvent(&in.event, nullptr);
    // Only the last call matters: it is what the window finally saw.
    return calls.empty() ? "" : calls.back();
  }
};
} // namespace

TEST_F(DispatchFixture, DoubleClicks)
{
  struct Step
  {
    uint32_t t;
    int kind;
    float x, y;
    const char *seen;
  };
  // The cases show the rule. A press becomes a double when it comes at most 400 ms after the same
  // button's last press and at most 2 pixels from the last press position, which all buttons
  // share; 401 ms or 3 pixels fail. Every press becomes the new reference, so the press at 14
  // doubles after the one at 13. A third press 150 ms after the second doubles again. A release
  // soon after a double press is a double release, but one 400 ms later is plain.
  struct Case
  {
    const char *what;
    std::vector<Step> steps;
  } cases[] = {
    {"300 ms and 1 pixel apart",
      {{1000, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}, {1100, MOUSE_LBUP_EVENT, 10, 10, "MOUSE_LBUP_EVENT"},
        {1300, MOUSE_LBDOWN_EVENT, 11, 10, "MOUSE_LB_DBLDOWN_EVENT"},
        {1350, MOUSE_LBUP_EVENT, 11, 10, "MOUSE_LB_DBLUP_EVENT"}}},
    {"3 pixels apart",
      {{1000, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}, {1300, MOUSE_LBDOWN_EVENT, 13, 10, "MOUSE_LBDOWN_EVENT"},
        {1400, MOUSE_LBDOWN_EVENT, 14, 10, "MOUSE_LB_DBLDOWN_EVENT"}}},
    {"401 ms apart",
      {{1000, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}, {1401, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}}},
    {"400 ms and 2 pixels apart",
      {{1000, MOUSE_RBDOWN_EVENT, 10, 10, "MOUSE_RBDOWN_EVENT"}, {1400, MOUSE_RBDOWN_EVENT, 10, 12, "MOUSE_RB_DBLDOWN_EVENT"}}},
    {"right press after a left one",
      {{1000, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}, {1100, MOUSE_RBDOWN_EVENT, 10, 10, "MOUSE_RBDOWN_EVENT"},
        {1200, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LB_DBLDOWN_EVENT"}}},
    {"right press moves the shared position",
      {{1000, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}, {1100, MOUSE_RBDOWN_EVENT, 50, 50, "MOUSE_RBDOWN_EVENT"},
        {1200, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}}},
    {"third press 350 ms after the first",
      {{1000, MOUSE_MBDOWN_EVENT, 10, 10, "MOUSE_MBDOWN_EVENT"}, {1200, MOUSE_MBDOWN_EVENT, 10, 10, "MOUSE_MB_DBLDOWN_EVENT"},
        {1350, MOUSE_MBDOWN_EVENT, 10, 10, "MOUSE_MB_DBLDOWN_EVENT"}}},
    {"a late release clears the flag",
      {{1000, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LBDOWN_EVENT"}, {1100, MOUSE_LBDOWN_EVENT, 10, 10, "MOUSE_LB_DBLDOWN_EVENT"},
        {1500, MOUSE_LBUP_EVENT, 10, 10, "MOUSE_LBUP_EVENT"}, {1550, MOUSE_LBUP_EVENT, 10, 10, "MOUSE_LBUP_EVENT"}}},
    {"other kinds pass unchanged",
      {{1000, MOUSE_MOVE_EVENT, 10, 10, "MOUSE_MOVE_EVENT"}, {1000, MOUSE_WHEEL_UP_EVENT, 10, 10, "MOUSE_WHEEL_UP_EVENT"},
        {1000, MOUSE_EXTBTN_DOWN_EVENT, 10, 10, "MOUSE_EXTBTN_DOWN_EVENT"}}},
  };
  for (const Case &c : cases)
  {
    // Presses long ago: every case starts without a reference.
    disp.reset(new GuiInputDispatcher);
    // With every reference at 0, the first press at 1000 ms is more than 400 ms later, so it stays
    // single.
    for (uint32_t &t : disp->lastPressTime)
      t = 0;
    int i = 0;
    for (const Step &s : c.steps)
      EXPECT_EQ(at(s.t, s.kind, s.x, s.y), std::string("w:GUI_MOUSE_EVENT ") + s.seen) << c.what << " step " << i++;
  }
}

TEST_F(DispatchFixture, KeyboardAndJoystickInputGoToTheirWindow)
{
  EXPECT_EQ(at(1000, KEYBOARD_DOWN_EVENT, 0, 0), "w:GUI_KEYBOARD_EVENT KEYBOARD_DOWN_EVENT");
  EXPECT_EQ(at(1000, KEYBOARD_REPEAT_EVENT, 0, 0), "w:GUI_KEYBOARD_EVENT KEYBOARD_REPEAT_EVENT");
  GuiJoystickState st;
  // Built with a joystick button kind, then re-tagged with the id the dispatcher sends to the
  // window as GUI_JOYSTICK_EVENT.
  JoystickInputEvent j(nullptr, false, JOYSTICK_BUTTON_DOWN_EVENT, 4, 3, int32_t(script_handle_of(win)), &st, false);
  j.setId(JOYSTICK_INPUT_EVENT);
  calls.clear();
  disp->handleEvent(&j, nullptr);
  EXPECT_EQ(calls, std::vector<std::string>{"w:GUI_JOYSTICK_EVENT"});
}

// Input for a window that is gone is dropped, also when another window took its slot.
TEST_F(DispatchFixture, InputForAGoneWindowIsDropped)
{
  GuiOsWindow *other = get_or_create_gui_os_window((HWND)0x31);
  uint32_t old = script_handle_of(other);
  delete other;
  GuiOsWindow *taker = get_or_create_gui_os_window((HWND)0x32);
  // The new window reuses the freed slot, so the old handle must not reach it; the dispatcher
  // answers 0.
  ASSERT_EQ(gui_os_windows[1], taker);
  InputRecorder takerLog("taker", 1);
  git::record_on(taker->otherList, &takerLog);
  gct::MouseAt in(STD_PC_INPUT_EVENT, MOUSE_LBDOWN_EVENT, 1, 1);
  in.event.targetWindow = int32_t(old);
  calls.clear();
  EXPECT_EQ(disp->handleEvent(&in.event, nullptr), 0);
  EXPECT_TRUE(calls.empty());

  // An unlisted window is no target either.
  std::unique_ptr<GuiOsWindow> unlisted(new GuiOsWindow((HWND)0x33));
  // Made directly, not through get_or_create_gui_os_window, so it is not listed and nothing is
  // recorded.
  EXPECT_EQ(at(1000, MOUSE_LBDOWN_EVENT, 1, 1, unlisted.get()), "");
}

// Every other event is offered to the listed windows in order until one handles it.
TEST_F(DispatchFixture, OtherEventsGoToEveryWindowUntilHandled)
{
  GuiOsWindow *gap = get_or_create_gui_os_window((HWND)0x41);
  GuiOsWindow *second = get_or_create_gui_os_window((HWND)0x42), *third = get_or_create_gui_os_window((HWND)0x43);
  // Leaves a hole in the window list that the dispatcher must skip.
  delete gap;
  InputRecorder l2("second", 1), l3("third", 0);
  git::record_on(second->otherList, &l2);
  git::record_on(third->otherList, &l3);
  TimeStepEvent step(0.01f);
  calls.clear();
  // second answers 1, so third is never offered the step and the dispatcher returns that 1.
  EXPECT_EQ(disp->handleEvent(&step, nullptr), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"w:TIMESTEP_EVENT", "second:TIMESTEP_EVENT"}));
  l2.result = 0;
  calls.clear();
  EXPECT_EQ(disp->handleEvent(&step, nullptr), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"w:TIMESTEP_EVENT", "second:TIMESTEP_EVENT", "third:TIMESTEP_EVENT"}));
  EXPECT_STREQ(disp->getClassName(), "EventHandlerHub");
}

TEST_F(GuiInputTest, SolidBoxCoversLeftAndTopButNotRightAndBottom)
{
  GuiSolidBoxHittester box;
  std::unique_ptr<GuiNode> n(gct::named_node("n", 10, 20, 30, 40));
  n->rect.recalc(nullptr, nullptr);
  struct
  {
    float x, y;
    int hit;
  } cases[] = {{10, 20, 1}, {39.9f, 59.9f, 1}, {40, 20, 0}, {10, 60, 0}, {9.9f, 30, 0}, {20, 19.9f, 0}};
  // The node spans x 10 to 40 and y 20 to 60: points on the left and top edges hit, points on the
  // right and bottom edges miss.
  for (auto &c : cases)
    EXPECT_EQ(box.hitTest(n.get(), c.x, c.y, 7), c.hit) << c.x << "," << c.y;
  EXPECT_EQ(box.hitTest(nullptr, 0, 0, 0), 0);
  EXPECT_STREQ(box.getClassName(), "GuiHittester");
}

TEST_F(GuiInputTest, DefaultSkinRegistersTheBoxAndTheSolidBox)
{
  init_default_gui_skin();
  int box = gui_name_map().addNameId("StdBox"), solid = gui_name_map().addNameId("SolidBox");
  GuiRenderer *r = gui_named_renderers.find(box);
  ASSERT_NE(r, nullptr);
  StdGuiBoxVisual *v = dynamic_cast<StdGuiBoxVisual *>(r->getBackVisual());
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->backColor.u, 0xFF969696u);
  EXPECT_EQ(v->borderColor.u, 0xFF101010u);
  EXPECT_EQ(v->borderThickness, 1.f);
  EXPECT_EQ(r->getFrontVisual(), nullptr);
  GuiRect parent;
  parent.width = 200;
  parent.height = 50;
  // With a parent and no metrics, the visual stretches to the parent's 200 x 50.
  v->setRect(nullptr, &parent);
  EXPECT_EQ(v->rect.width, 200);
  EXPECT_EQ(v->rect.height, 50);
  GuiHittester *h = gui_named_hittesters.find(solid);
  ASSERT_NE(dynamic_cast<GuiSolidBoxHittester *>(h), nullptr);

  // Building it again replaces the entries.
  int renderers = gui_named_renderers.size(), testers = gui_named_hittesters.size();
  // Same counts afterwards, but a new renderer object under the same name.
  init_default_gui_skin();
  EXPECT_EQ(gui_named_renderers.size(), renderers);
  EXPECT_EQ(gui_named_hittesters.size(), testers);
  EXPECT_NE(gui_named_renderers.find(box), r);
  // Pairs with the addNameId calls above.
  release_gui_name(box);
  release_gui_name(solid);
}
