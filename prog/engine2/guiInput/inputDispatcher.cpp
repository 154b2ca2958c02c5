// The GUI input dispatcher with the double-click check, and the default skin.
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_guiLists.h>
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_userInput.h>
#include <perfMon/ost_perfTimer.h>
#include <util/ost_nameMap.h>

// Routes raw input to GUI windows. An event that carries a target window handle goes only to that
// window, if it is still listed, as a copy recast to the GUI joystick, keyboard or mouse id.
// Before that, mouse button presses and releases become double-click kinds when they fall close
// enough in time and place to the last press. An event without a target is offered to each listed
// window in turn until one returns nonzero. The millisecond clock behind the double-click check
// can be swapped, and init_default_gui_skin builds the default renderers and hittesters and
// registers them under fixed names.
GuiInputDispatcher *gui_input_dispatcher = nullptr;

// The clock is cut to 32 bits; checkDoubleClick subtracts as unsigned, so a gap across the wrap
// still comes out small, e.g. from 4294967290 to 10 gives 16.
static uint32_t default_msec_clock() { return uint32_t(qpc_msec_since_start()); }
static uint32_t (*msec_clock)() = default_msec_clock;

uint32_t gui_input_msec() { return msec_clock(); }
// Null restores the default clock.
void set_gui_input_msec_clock(uint32_t (*clock)()) { msec_clock = clock ? clock : default_msec_clock; }

GuiInputDispatcher::GuiInputDispatcher()
{
  uint32_t now = gui_input_msec();
  for (uint32_t &t : lastPressTime)
    t = now;
}

namespace
{
// The four kinds of a button: press, release, double press, double release.
struct ButtonKinds
{
  int down, up, dblDown, dblUp;
};
// Index 0 is the left button, 1 the right and 2 the middle; b must lie in 0..2.
const ButtonKinds &button_kinds(int b)
{
  static const ButtonKinds kinds[3] = {
    {MOUSE_LBDOWN_EVENT, MOUSE_LBUP_EVENT, MOUSE_LB_DBLDOWN_EVENT, MOUSE_LB_DBLUP_EVENT},
    {MOUSE_RBDOWN_EVENT, MOUSE_RBUP_EVENT, MOUSE_RB_DBLDOWN_EVENT, MOUSE_RB_DBLUP_EVENT},
    {MOUSE_MBDOWN_EVENT, MOUSE_MBUP_EVENT, MOUSE_MB_DBLDOWN_EVENT, MOUSE_MB_DBLUP_EVENT},
  };
  return kinds[b];
}

bool same_event(int a, int b) { return event_class_id_name(a) == event_class_id_name(b); }

// The window a handle names when it is a listed window; null for a dead or reused handle.
GuiOsWindow *listed_window(uint32_t handle)
{
  GuiOsWindow *w = dynamic_cast<GuiOsWindow *>(script_handle_object(handle));
  return is_gui_os_window_listed(w) ? w : nullptr;
}
} // namespace

// May rewrite kind. Example with doubleClickTime 300: a press at 1000 ms at (10,10), then a press
// at 1200 ms at (12,11), gives a squared distance of 5. With doubleClickDistance at least 5, the
// second press becomes the double-press kind, and the next release inside the window becomes the
// double-release kind. doubleClickDistance is compared with a squared length.
void GuiInputDispatcher::checkDoubleClick(int b, int &kind, float x, float y)
{
  const ButtonKinds &k = button_kinds(b);
  float dx = x - lastPressX, dy = y - lastPressY;
  uint32_t now = gui_input_msec();
  if (now - lastPressTime[b] <= doubleClickTime && dx * dx + dy * dy <= doubleClickDistance)
  {
    if (same_event(kind, k.down))
    {
      kind = k.dblDown;
      doubleClick[b] = 1;
    }
    else if (doubleClick[b])
      kind = k.dblUp;
  }
  else
    doubleClick[b] = 0;
  // Only a press left as a plain press is recorded, so a double press does not restart the window:
  // a third press at 1400 ms is measured against 1000 ms and stays plain. The position is shared
  // by all three buttons.
  if (same_event(kind, k.down))
  {
    lastPressTime[b] = now;
    lastPressX = x;
    lastPressY = y;
  }
}

int GuiInputDispatcher::onEvent(Event *e)
{
  const char *name = e->getIdName();
  const StdPcInputEvent *pc = name == event_class_id_name(STD_PC_INPUT_EVENT) ? e->asPcInput() : nullptr;
  const JoystickInputEvent *joy =
    name == event_class_id_name(JOYSTICK_INPUT_EVENT) ? dynamic_cast<const JoystickInputEvent *>(e) : nullptr;
  // Zero means the event names no target window.
  uint32_t handle = pc ? uint32_t(pc->targetWindow) : joy ? uint32_t(joy->targetWindow) : 0;
  if (handle)
  {
    GuiOsWindow *w = listed_window(handle);
    // Events for a window that is no longer listed are dropped with 0.
    if (!w)
      return 0;
    if (joy)
    {
      // The GUI id goes on a copy, so the incoming event keeps its own id.
      JoystickInputEvent copy(*joy);
      copy.setId(GUI_JOYSTICK_EVENT);
      return w->handleEvent(&copy, nullptr);
    }
    int kind = pc->inputEventId;
    bool keyboard = same_event(kind, KEYBOARD_UP_EVENT) || same_event(kind, KEYBOARD_DOWN_EVENT) ||
                    same_event(kind, KEYBOARD_REPEAT_EVENT);
    StdPcInputEvent copy(*pc);
    if (keyboard)
      copy.setId(GUI_KEYBOARD_EVENT);
    else
    {
      // Without mouse state, the position counts as (0,0).
      float x = pc->mouseState ? pc->mouseState->x : 0.f, y = pc->mouseState ? pc->mouseState->y : 0.f;
      for (int b = 0; b < 3; b++)
        if (same_event(kind, button_kinds(b).down) || same_event(kind, button_kinds(b).up))
          checkDoubleClick(b, kind, x, y);
      // The possibly rewritten kind is stored into the copy.
      event_class_id_assign(kind, copy.inputEventId);
      copy.setId(GUI_MOUSE_EVENT);
    }
    return w->handleEvent(&copy, nullptr);
  }
  // Windows may come and go while one handles the event: the list is read afresh each step.
  for (int i = 0; i < gui_os_windows.size(); i++)
    if (GuiOsWindow *w = gui_os_windows[i])
      if (int res = w->handleEvent(e, nullptr))
        return res;
  return 0;
}

// A box over the whole of its parent.
static StdGuiBoxVisual *skin_box(uint32_t fill, uint32_t frame, float width)
{
  StdGuiBoxVisual *box = new StdGuiBoxVisual(Z3DCOLOR(fill), Z3DCOLOR(frame), width);
  box->rect.xSize.parentWidth = 100.f;
  box->rect.ySize.parentHeight = 100.f;
  return box;
}

template <class T>
static void register_skin_object(GuiNamedTable<T> &table, T *obj, const char *name)
{
  int id = gui_name_map().addNameId(name);
  table.registerObject(obj, id);
  release_gui_name(id);
}

// The explicit <GuiRenderer> argument is needed wherever the object is a derived renderer:
// otherwise T would be deduced as two different types and the call would not compile.
void init_default_gui_skin()
{
  GuiRenderer *box = new GuiRenderer;
  box->setBackVisual(skin_box(0xFF969696u, 0xFF101010u, 1.f), nullptr);
  register_skin_object(gui_named_renderers, box, "StdBox");

  StdGuiButtonRenderer *button = new StdGuiButtonRenderer;
  button->upVisual.set(skin_box(0xFFB4B4B4u, 0xFF000000u, 1.f), nullptr);
  button->downVisual.set(skin_box(0xFFAAAAAAu, 0xFF000000u, 2.f), nullptr);
  button->hiliteVisual.set(skin_box(0xFFC8C8C8u, 0xFF000000u, 1.f), nullptr);
  register_skin_object<GuiRenderer>(gui_named_renderers, button, "StdButton");

  register_skin_object<GuiRenderer>(gui_named_renderers, new StdGuiTextEditRenderer, "StdTextEdit");

  StdGuiVisualListRenderer *visual_list = new StdGuiVisualListRenderer;
  visual_list->setBackVisual(skin_box(0xFF787878u, 0xFF101010u, 1.f), nullptr);
  visual_list->selectedHilight.set(skin_box(0xFF646464u, 0xFF000000u, 0.f), nullptr);
  register_skin_object<GuiRenderer>(gui_named_renderers, visual_list, "StdVisualList");

  StdGuiNodeListRenderer *node_list = new StdGuiNodeListRenderer;
  node_list->setBackVisual(skin_box(0xFF787878u, 0xFF101010u, 1.f), nullptr);
  register_skin_object<GuiRenderer>(gui_named_renderers, node_list, "StdNodeList");

  StdGuiSliderRenderer *slider = new StdGuiSliderRenderer;
  slider->knobVisual.set(skin_box(0xFF787878u, 0xFF101010u, 1.f), nullptr);
  register_skin_object<GuiRenderer>(gui_named_renderers, slider, "StdGuiSliderRenderer");

  register_skin_object<GuiHittester>(gui_named_hittesters, new GuiSolidBoxHittester, "SolidBox");
  register_skin_object<GuiHittester>(gui_named_hittesters, new GuiSliderHittester, "GuiSliderHittester");
}
