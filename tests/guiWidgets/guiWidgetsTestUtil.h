#pragma once
// Fixture of the widget tests: the core fixture, the default skin, one listed window of
// 640 x 480, synthetic mouse and keyboard input through it, and a recorder of the events that
// pass up to the root.
#include "guiCore/guiCoreTestUtil.h"
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiWidgets.h>
#include <gui/ost_stdGuiRender.h>
#include <string>
#include <vector>

namespace gwt
{
// Records the name of every pass-up event that reaches it.
class PassUpRecorder final : public EventHandlerNode
{
public:
  std::vector<std::string> names;
  int handleEvent(Event *e, EventHandlerHub *) override
  {
    if (e->passUp)
      names.push_back(e->getIdName());
    return 0;
  }
};

inline std::string joined(const std::vector<std::string> &v)
{
  std::string s;
  for (const std::string &x : v)
    s += (s.empty() ? "" : " ") + x;
  return s;
}

// Places a node left/top aligned in pixels.
inline void place(GuiNode *n, float x, float y, float w, float h)
{
  n->rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  n->rect.xOffset = GuiDistance(x);
  n->rect.yOffset = GuiDistance(y);
  n->rect.xSize = GuiDistance(w);
  n->rect.ySize = GuiDistance(h);
}

inline int named_id(const char *name)
{
  int id = gui_name_map().addNameId(name);
  return id;
}
} // namespace gwt

class GuiWidgetsTest : public GuiCoreTest
{
protected:
  GuiOsWindow *win = nullptr;
  gwt::PassUpRecorder rec;
  KeyboardStateSnapshot keys;

  void SetUp() override
  {
    GuiCoreTest::SetUp();
    init_default_gui_skin();
    win = gct::test_window(640, 480);
    gui_os_windows.push_back(win, 4);
    handler_list_add_first(win->getRoot()->otherList, &rec, &EventHandlerNode::handleEvent);
  }
  void TearDown() override
  {
    delete win;
    gui_os_windows.clearAndShrink();
    GuiCoreTest::TearDown();
  }
  // A widget under the root with the named renderer and hit tester, its handlers installed.
  template <class W>
  W *add(float x, float y, float w, float h, const char *renderer, const char *hittester)
  {
    W *n = new W;
    gwt::place(n, x, y, w, h);
    win->getRoot()->addChild(n);
    int rid = gui_name_map().addNameId(renderer), hid = gui_name_map().addNameId(hittester);
    n->renderer = gui_named_renderers.instanceFor(rid, n);
    n->hittester = gui_named_hittesters.instanceFor(hid, n);
    release_gui_name(rid);
    release_gui_name(hid);
    n->initControlHandlers();
    win->recalc();
    return n;
  }
  // Mouse input of that kind through the window; buttons is the held mask after the event.
  int mouse(int kind, float x, float y, uint32_t buttons)
  {
    gct::MouseAt m(GUI_MOUSE_EVENT, kind, x, y);
    m.state.buttons = buttons;
    return win->handleEvent(&m.event, nullptr);
  }
  // A key event through the window; the key is held (or not) in the snapshot afterwards.
  int key(int kind, int code, int character = 0)
  {
    bool down = kind != KEYBOARD_UP_EVENT;
    keys.keys[code >> 5] = down ? keys.keys[code >> 5] | 1u << (code & 31) : keys.keys[code >> 5] & ~(1u << (code & 31));
    StdPcInputEvent e(nullptr, false, kind, int16_t(code), int16_t(character), 0, nullptr, &keys, false);
    e.setId(GUI_KEYBOARD_EVENT);
    return win->handleEvent(&e, nullptr);
  }
  // A press and release of a key.
  int stroke(int code, int character = 0)
  {
    int r = key(KEYBOARD_DOWN_EVENT, code, character);
    key(KEYBOARD_UP_EVENT, code);
    return r;
  }
  void timeStep(float dt)
  {
    TimeStepEvent e(dt);
    win->handleEvent(&e, nullptr);
  }
  std::string events()
  {
    std::string s = gwt::joined(rec.names);
    rec.names.clear();
    return s;
  }
};
