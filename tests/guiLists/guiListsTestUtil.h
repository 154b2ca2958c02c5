#pragma once
// Fixture of the list tests: the widget fixture (default skin, one window, synthetic input) with
// the list classes in its Lua state, and a recorder of the list events with item and index.
#include "guiWidgets/guiWidgetsTestUtil.h"
#include <guiLua/ost_guiLib.h>
#include <guiLua/ost_guiLists.h>

namespace glt
{
// Records list events as "<event>:<item label or nil>:<index>", other pass-up events by name.
class ListEventRecorder final : public EventHandlerNode
{
public:
  std::vector<std::string> seen;
  // A veto for GUI_LIST_ITEM_SELECTED.
  bool veto = false;
  int handleEvent(Event *e, EventHandlerHub *) override
  {
    if (!e->passUp)
      return 0;
    std::string s = e->getIdName();
    if (GuiVisualListEvent *le = dynamic_cast<GuiVisualListEvent *>(e))
    {
      gct::RecordingVisual *rv = dynamic_cast<gct::RecordingVisual *>(le->getItem());
      s += ":" + (rv ? rv->label : std::string(le->getItem() ? "?" : "nil")) + ":" + std::to_string(le->itemIndex);
      if (veto && std::string(e->getIdName()) == "GUI_LIST_ITEM_SELECTED")
        le->canSelect = false;
    }
    seen.push_back(s);
    return 0;
  }
  std::string take()
  {
    std::string s = gwt::joined(seen);
    seen.clear();
    return s;
  }
};
} // namespace glt

class GuiListsTest : public GuiWidgetsTest
{
protected:
  glt::ListEventRecorder listRec;

  void SetUp() override
  {
    GuiWidgetsTest::SetUp();
    register_gui_lua_classes(L); // the GUI library's classes, the widgets and lists among them
    handler_list_add_first(win->getRoot()->otherList, &listRec, &EventHandlerNode::handleEvent);
  }
  // Mouse input of that kind through the window, with the fixture's keyboard state (modifiers).
  int mouse(int kind, float x, float y, uint32_t buttons)
  {
    MouseStateSnapshot state;
    state.x = x;
    state.y = y;
    state.buttons = buttons;
    StdPcInputEvent e(nullptr, false, kind, 0, 0, 0, &state, &keys, false);
    e.setId(GUI_MOUSE_EVENT);
    return win->handleEvent(&e, nullptr);
  }
  // A visual list with `count` recording items "i0", "i1", ... (each filling its place).
  GuiVisualList *visualList(float x, float y, float w, float h, int count, const char *renderer = "StdVisualList")
  {
    GuiVisualList *l = add<GuiVisualList>(x, y, w, h, renderer, "SolidBox");
    for (int i = 0; i < count; i++)
      l->insertItem(item(("i" + std::to_string(i)).c_str()), l->itemCount());
    listRec.seen.clear();
    rec.names.clear();
    return l;
  }
  static gct::RecordingVisual *item(const char *label)
  {
    gct::RecordingVisual *v = new gct::RecordingVisual(label);
    v->rect.xSize.parentWidth = 100.f;
    v->rect.ySize.parentHeight = 100.f;
    return v;
  }
  static std::string label(GuiVisual *v)
  {
    gct::RecordingVisual *rv = dynamic_cast<gct::RecordingVisual *>(v);
    return rv ? rv->label : v ? "?" : "nil";
  }
  static std::string selectionOf(GuiVisualList *l)
  {
    std::string s;
    for (int i = 0; i < l->selectionCount(); i++)
      s += (s.empty() ? "" : " ") + label(l->selectedAt(i));
    return s;
  }
};
