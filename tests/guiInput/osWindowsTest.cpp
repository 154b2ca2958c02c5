/*
 * Tests GuiOsWindow, the event hub made once per OS window handle. It covers lookup and creation
 * through the gui_os_windows slots, and mouse capture and keyboard focus held by one node of one
 * window. It also covers input routed to the capture or focus node before the root, and what
 * deleting a window or its root leaves behind. InputRecorder on a window's otherList logs capture
 * and focus events with their sender into gct::calls. The last test uses a real window made
 * through sdlwin to check OS focus.
 */
#include "guiInputTestUtil.h"
#include <sdlwin/ost_sdlwin.h>

using gct::calls;
using git::InputRecorder;

// A new window starts with a 640 x 480 screen and 8 x 15 font metrics, which its root uses as its
// screen; after recalc, the root fills that whole screen.
TEST_F(GuiInputTest, NewWindowHasTheDefaultScreenRecordAndAFullRoot)
{
  GuiOsWindow *w = get_or_create_gui_os_window((HWND)0x10);
  GuiScreenMetrics &m = w->getMetrics();
  EXPECT_EQ(m.screenWidth, 640);
  EXPECT_EQ(m.screenHeight, 480);
  EXPECT_EQ(m.fontWidth, 8);
  EXPECT_EQ(m.fontHeight, 15);
  ASSERT_NE(w->getRoot(), nullptr);
  EXPECT_EQ(w->getRoot()->getScreen(), &m);
  w->recalc();
  EXPECT_EQ(w->getRoot()->rect.x, 0);
  EXPECT_EQ(w->getRoot()->rect.width, 640);
  EXPECT_EQ(w->getRoot()->rect.height, 480);
  EXPECT_EQ(w->captureNode(), nullptr);
  EXPECT_EQ(w->focusNode(), nullptr);
  EXPECT_STREQ(w->getClassName(), "GuiOsWindow");
  EXPECT_TRUE(w->isSubOf(CLSID_GuiOsWindow) && w->isSubOf(CLSID_EventHandlerHub));
  EXPECT_EQ(get_or_create_gui_os_window((HWND)0x10), w) << "one window per OS window";
}

TEST_F(GuiInputTest, DestroyedWindowsSlotGoesToTheNext)
{
  GuiOsWindow *a = get_or_create_gui_os_window((HWND)1), *b = get_or_create_gui_os_window((HWND)2),
              *c = get_or_create_gui_os_window((HWND)3);
  EXPECT_EQ(gui_os_windows.size(), 3);
  // Deleting a window empties its slot instead of shifting the others; the next window created
  // takes that empty slot, so the count stays 3.
  delete b;
  EXPECT_EQ(gui_os_windows[1], nullptr);
  EXPECT_EQ(find_gui_os_window((HWND)2), nullptr);
  EXPECT_EQ(find_gui_os_window((HWND)9), nullptr);
  GuiOsWindow *d = get_or_create_gui_os_window((HWND)4);
  EXPECT_EQ(gui_os_windows.size(), 3);
  EXPECT_EQ(gui_os_windows[1], d);
  EXPECT_EQ(find_gui_os_window((HWND)3), c);
  // find_node_os_window goes from a node up through its parents to a window's root; a node under
  // no root, or null, gives null.
  GuiNode *n = gct::named_node("n"), *n1 = gct::named_node("n1");
  d->getRoot()->addChild(n);
  n->addChild(n1);
  EXPECT_EQ(find_node_os_window(n1), d);
  EXPECT_EQ(find_node_os_window(a->getRoot()), a);
  GuiNode loose;
  EXPECT_EQ(find_node_os_window(&loose), nullptr);
  EXPECT_EQ(find_node_os_window(nullptr), nullptr);
  // Unregistering null is accepted.
  unregister_gui_os_window(nullptr);
}

// Moving the capture within a window: a release and a set, both from the new node.
TEST_F(GuiInputTest, CaptureMovesWithinAWindow)
{
  GuiOsWindow *w = get_or_create_gui_os_window((HWND)0x20);
  GuiNode *a = gct::named_node("a"), *b = gct::named_node("b");
  w->getRoot()->addChild(a);
  w->getRoot()->addChild(b);
  InputRecorder log("w", 0);
  git::record_on(w->otherList, &log);

  // With no holder, releasing the capture sends nothing.
  set_mouse_capture(nullptr);
  EXPECT_TRUE(calls.empty()) << "no capture, nothing to release";
  set_mouse_capture(a);
  EXPECT_EQ(mouse_capture_window, w);
  calls.clear();
  rig.m().calls.clear();
  // Moving the capture between nodes of one window sends a release, then a set, both with the new
  // node as sender. The device is released and captured again for the handle 0x20, shown as 32.
  set_mouse_capture(b);
  EXPECT_EQ(calls, (std::vector<std::string>{"w:RELEASE_MOUSE_CAPTURE_EVENT from b", "w:SET_MOUSE_CAPTURE_EVENT from b"}));
  EXPECT_EQ(w->captureNode(), b);
  EXPECT_EQ(rig.m().calls, (std::vector<std::string>{"release", "capture 32"}));

  calls.clear();
  // Releasing sends a release with no sender and clears both the window's capture node and
  // mouse_capture_window.
  set_mouse_capture(nullptr);
  EXPECT_EQ(calls, std::vector<std::string>{"w:RELEASE_MOUSE_CAPTURE_EVENT"});
  EXPECT_EQ(mouse_capture_window, nullptr);
  EXPECT_EQ(w->captureNode(), nullptr);

  // The focus the same way; a node of no window releases the holder and takes nothing.
  set_keyboard_focus(a);
  EXPECT_EQ(keyboard_focus_window, w);
  EXPECT_EQ(w->focusNode(), a);
  calls.clear();
  GuiNode loose;
  loose.setName("loose");
  // A node in no window takes nothing: the holder gets a release naming it, and the focus ends
  // with no window.
  set_keyboard_focus(&loose);
  EXPECT_EQ(calls, std::vector<std::string>{"w:RELEASE_KEYBOARD_FOCUS_EVENT from loose"});
  EXPECT_EQ(keyboard_focus_window, nullptr);
  EXPECT_EQ(w->focusNode(), nullptr);

  // A sender that is no node leaves the capture node empty while the OS capture is taken.
  rig.m().calls.clear();
  // A set sent straight to the window by an InputRecorder, which is not a GuiNode.
  Event set(&log, false, SET_MOUSE_CAPTURE_EVENT);
  w->handleEvent(&set, nullptr);
  EXPECT_EQ(w->captureNode(), nullptr);
  EXPECT_EQ(rig.m().calls, std::vector<std::string>{"capture 32"});
}

// Mouse input goes to the capture node as a process event from the window, and on to the root
// only when the capture node did not handle it; keyboard input the same with the focus.
TEST_F(GuiInputTest, InputReachesCaptureOrFocusBeforeTheRoot)
{
  GuiOsWindow *w = get_or_create_gui_os_window((HWND)0x21);
  GuiNode *root = w->getRoot();
  root->setName("root");
  GuiNode *a = gct::named_node("a");
  root->addChild(a);
  // Both recorders sit in pre lists, so each node logs an event before passing it on; a's answer
  // is set per pass of the loop.
  InputRecorder atA("a", 0), atRoot("root", 0);
  git::record_on(a->preList, &atA);
  git::record_on(root->preList, &atRoot);
  set_mouse_capture(a);
  set_keyboard_focus(a);
  struct Case
  {
    int event, kind, process;
    const char *processName, *name;
  } cases[] = {
    {GUI_MOUSE_EVENT, MOUSE_LBDOWN_EVENT, GUI_PROCESS_MOUSE_EVENT, "GUI_PROCESS_MOUSE_EVENT", "GUI_MOUSE_EVENT"},
    {GUI_KEYBOARD_EVENT, KEYBOARD_DOWN_EVENT, GUI_PROCESS_KEYBOARD_EVENT, "GUI_PROCESS_KEYBOARD_EVENT",
      "GUI_KEYBOARD_EVENT"},
  };
  for (const Case &c : cases)
    for (int answer : {0, 1})
    {
      atA.result = answer;
      gct::MouseAt in(c.event, c.kind, 5, 5);
      calls.clear();
      // The window first gives the input to a as a process event from the window. When a answers
      // 1, that is the result and the root never sees it. When a answers 0, the root gets the
      // original event and offers it to a again.
      EXPECT_EQ(w->handleEvent(&in.event, nullptr), answer);
      std::vector<std::string> want = {std::string("a:") + c.processName + " " + event_class_id_name(c.kind) +
                                       " from GuiOsWindow"};
      // The root offers it to its children in turn.
      if (!answer)
        for (const char *n : {"root:", "a:"})
          want.push_back(n + std::string(c.name) + " " + event_class_id_name(c.kind));
      EXPECT_EQ(calls, want) << c.name << " answered " << answer;
    }
  atA.result = 0;
  calls.clear();
  // A time step goes to the root and down its children, not first to the capture or focus node.
  TimeStepEvent step(0.01f);
  w->handleEvent(&step, nullptr);
  EXPECT_EQ(calls, (std::vector<std::string>{"root:TIMESTEP_EVENT", "a:TIMESTEP_EVENT"}));
}

TEST_F(GuiInputTest, DestroyedWindowLeavesTheHolders)
{
  GuiOsWindow *w = get_or_create_gui_os_window((HWND)0x22);
  GuiNode *a = gct::named_node("a");
  w->getRoot()->addChild(a);
  main_gui_window = w;
  set_mouse_capture(a);
  set_keyboard_focus(a);
  // Deleting the window clears each global that pointed at it and empties its slot.
  delete w;
  EXPECT_EQ(mouse_capture_window, nullptr);
  EXPECT_EQ(keyboard_focus_window, nullptr);
  EXPECT_EQ(main_gui_window, nullptr);
  EXPECT_EQ(gui_os_windows[0], nullptr);
}

// A root that a script deleted leaves a window that routes nothing.
TEST_F(GuiInputTest, WindowWithoutRootAnswersNothing)
{
  GuiOsWindow *w = get_or_create_gui_os_window((HWND)0x23);
  // The script deletes the root through its Lua object, after which getRoot answers null.
  setGlobal("r", w->getRoot());
  run("r:delete()");
  EXPECT_EQ(w->getRoot(), nullptr);
  gct::MouseAt in(GUI_MOUSE_EVENT, MOUSE_LBDOWN_EVENT, 1, 1);
  TimeStepEvent step(0.01f);
  // With no root, both input and a time step are answered with 0.
  EXPECT_EQ(w->handleEvent(&in.event, nullptr), 0);
  EXPECT_EQ(w->handleEvent(&step, nullptr), 0);
}

// Taking the keyboard focus gives the OS focus to the window; releasing it leaves the OS focus.
TEST_F(GuiInputTest, KeyboardFocusTakesTheOsFocus)
{
  ASSERT_TRUE(sdlwin_init_video());
  WNDCLASSW wc = {0, DefWindowProcW, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, u"GuiInputFocusTest"};
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, u"GuiInputFocusTest", u"t", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
    nullptr, nullptr);
  ASSERT_NE(hwnd, nullptr);
  SetForegroundWindow(hwnd);
  // Focus is cleared first, so the check below shows that taking the GUI focus gave the OS focus
  // to hwnd.
  SetFocus(nullptr);
  GuiOsWindow *w = get_or_create_gui_os_window(hwnd);
  GuiNode *a = gct::named_node("a");
  w->getRoot()->addChild(a);
  set_keyboard_focus(a);
  EXPECT_EQ(GetFocus(), hwnd);
  // Releasing the GUI focus does not take the OS focus back.
  set_keyboard_focus(nullptr);
  EXPECT_EQ(GetFocus(), hwnd);
  delete w;
  DestroyWindow(hwnd);
}
