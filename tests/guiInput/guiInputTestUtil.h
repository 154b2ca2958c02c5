#pragma once
// Fixture of the GUI input tests: the core fixture, an input queue, the GUI input modules on
// fake devices, and a recorder of events with their input kind and sender.
#include "guiCore/guiCoreTestUtil.h"
#include "guiLua/guiInputFakes.h"
#include <guiLua/ost_guiInput.h>
#include <memory>

namespace git
{
// Records "<label>:<event> <input kind> from <sender>" (kind and sender only where there are).
class InputRecorder final : public EventHandlerNode
{
public:
  std::string label;
  int result;
  InputRecorder(const char *l, int r) : label(l), result(r) {}
  int handleEvent(Event *e, EventHandlerHub *) override
  {
    std::string s = label + ":" + e->getIdName();
    if (const StdPcInputEvent *pc = e->asPcInput())
      s += std::string(" ") + event_class_id_name(pc->inputEventId);
    if (EventHandlerNode *f = e->getFrom())
    {
      const char *n = f->isSubOf(CLSID_GuiNode) ? static_cast<GuiNode *>(f)->getName() : f->getClassName();
      s += std::string(" from ") + n;
    }
    gct::calls.push_back(s);
    return result;
  }
};

inline void record_on(EventHandlerList &list, InputRecorder *r)
{
  handler_list_add_first(list, r, &EventHandlerNode::handleEvent);
}

inline uint32_t fake_msec = 1000;
inline uint32_t fake_clock() { return fake_msec; }
} // namespace git

class GuiInputTest : public GuiCoreTest
{
protected:
  FakeGuiInputRig rig;
  void SetUp() override
  {
    GuiCoreTest::SetUp();
    reset_user_input();
    rig.install();
    git::fake_msec = 1000;
    set_gui_input_msec_clock(git::fake_clock);
  }
  void TearDown() override
  {
    set_gui_input_msec_clock(nullptr);
    for (GuiOsWindow *w : gui_os_windows)
      delete w;
    gui_os_windows.clearAndShrink();
    main_gui_window = nullptr;
    rig.remove();
    release_user_input();
    shortcuts_shutdown();
    GuiCoreTest::TearDown();
  }
  // The next queued event, or null.
  std::unique_ptr<Event> next() { return std::unique_ptr<Event>(user_input_read_event()); }
};
