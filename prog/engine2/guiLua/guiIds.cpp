// The GUI's class and event ids, registered by static initialisation in a fixed order.
#include <guiLua/ost_guiIds.h>
#include <util/ost_nameMap.h>

// One reference per registration, also for a name registered before (addNameId gives a present
// name two).
int name_id_with_one_ref(GlobalNameMap &map, const char *name)
{
  // getNameId is tried first and only a negative result, meaning the name is absent, leads to
  // addNameId. So a name that another file already registered keeps one reference per registration
  // rather than gaining two here, and both paths return the same id for the same name.
  int id = map.getNameId(name);
  return id >= 0 ? id : map.addNameId(name);
}
// Each of the three wrappers ties an id kind to one map: class ids go to event_handler_name_map,
// event ids to event_class_name_map, and gui ids to gui_name_map. GuiIdsRelease below picks the
// release call by the same pairing, so a wrapper and its release call must change together.
static int register_class_id_name(const char *name) { return name_id_with_one_ref(event_handler_name_map(), name); }
static int register_event_id_name(const char *name) { return name_id_with_one_ref(event_class_name_map(), name); }
static int register_gui_id_name(const char *name) { return name_id_with_one_ref(gui_name_map(), name); }

// These globals get their values by dynamic initialisation, which C++ runs top to bottom within
// this file. A map therefore hands out ids in this order to names it does not yet hold. Code in
// another file that reads one of these globals during its own static initialisation may still see
// zero, because the order across files is unspecified.
int CLSID_EventHandlerNode = register_class_id_name("CLSID_EventHandlerNode");
int CLSID_ScriptEventHandler = register_class_id_name("CLSID_ScriptEventHandler");
int CLSID_EventHandlerHub = register_class_id_name("CLSID_EventHandlerHub");
int CLSID_StdGuiBoxVisual = register_class_id_name("CLSID_StdGuiBoxVisual");
int CLSID_StdGuiSimpleTextVisual = register_class_id_name("CLSID_StdGuiSimpleTextVisual");
int CLSID_StdGuiFxTextVisual = register_class_id_name("CLSID_StdGuiFxTextVisual");
int CLSID_StdGuiTextVisual = register_class_id_name("CLSID_StdGuiTextVisual");
int CLSID_GuiHLSwitchVisual = register_class_id_name("CLSID_GuiHLSwitchVisual");
int CLSID_StdGuiPictureVisual = register_class_id_name("CLSID_StdGuiPictureVisual");
int CLSID_GuiOsWindow = register_class_id_name("CLSID_GuiOsWindow");
int CLSID_GuiNode = register_class_id_name("CLSID_GuiNode");
int CLSID_GuiButton = register_class_id_name("CLSID_GuiButton");
int CLSID_GuiTextEdit = register_class_id_name("CLSID_GuiTextEdit");
int CLSID_GuiVisual = register_class_id_name("CLSID_GuiVisual");
int CLSID_GuiRenderer = register_class_id_name("CLSID_GuiRenderer");
int CLSID_GuiButtonRenderer = register_class_id_name("CLSID_GuiButtonRenderer");
// Event ids begin here and go to a different map from the class ids above, so an event id and a
// class id may hold the same number without clashing.
int RECALC_GUI_RECT_EVENT = register_event_id_name("RECALC_GUI_RECT_EVENT");
int RENDER_GUI_NODE_EVENT = register_event_id_name("RENDER_GUI_NODE_EVENT");
int GUI_HIDE_EVENT = register_event_id_name("GUI_HIDE_EVENT");
int GUI_UNHIDE_EVENT = register_event_id_name("GUI_UNHIDE_EVENT");
int GUI_MOUSE_EVENT = register_event_id_name("GUI_MOUSE_EVENT");
int GUI_PROCESS_MOUSE_EVENT = register_event_id_name("GUI_PROCESS_MOUSE_EVENT");
int SET_MOUSE_CAPTURE_EVENT = register_event_id_name("SET_MOUSE_CAPTURE_EVENT");
int RELEASE_MOUSE_CAPTURE_EVENT = register_event_id_name("RELEASE_MOUSE_CAPTURE_EVENT");
int GUI_KEYBOARD_EVENT = register_event_id_name("GUI_KEYBOARD_EVENT");
int GUI_PROCESS_KEYBOARD_EVENT = register_event_id_name("GUI_PROCESS_KEYBOARD_EVENT");
int GUI_JOYSTICK_EVENT = register_event_id_name("GUI_JOYSTICK_EVENT");
int SET_KEYBOARD_FOCUS_EVENT = register_event_id_name("SET_KEYBOARD_FOCUS_EVENT");
int RELEASE_KEYBOARD_FOCUS_EVENT = register_event_id_name("RELEASE_KEYBOARD_FOCUS_EVENT");
int GUI_HILITE_ON_EVENT = register_event_id_name("GUI_HILITE_ON_EVENT");
int GUI_HILITE_OFF_EVENT = register_event_id_name("GUI_HILITE_OFF_EVENT");
int TIMESTEP_EVENT = register_event_id_name("TIMESTEP_EVENT");
int EVENT_HUB_PRE_LIST = register_event_id_name("EVENT_HUB_PRE_LIST");
int EVENT_HUB_OTHER_LIST = register_event_id_name("EVENT_HUB_OTHER_LIST");
int STD_PC_INPUT_EVENT = register_event_id_name("STD_PC_INPUT_EVENT");
int MOUSE_MOVE_EVENT = register_event_id_name("MOUSE_MOVE_EVENT");
int MOUSE_LBDOWN_EVENT = register_event_id_name("MOUSE_LBDOWN_EVENT");
int MOUSE_RBDOWN_EVENT = register_event_id_name("MOUSE_RBDOWN_EVENT");
int MOUSE_MBDOWN_EVENT = register_event_id_name("MOUSE_MBDOWN_EVENT");
int MOUSE_LBUP_EVENT = register_event_id_name("MOUSE_LBUP_EVENT");
int MOUSE_RBUP_EVENT = register_event_id_name("MOUSE_RBUP_EVENT");
int MOUSE_MBUP_EVENT = register_event_id_name("MOUSE_MBUP_EVENT");
int MOUSE_WHEEL_UP_EVENT = register_event_id_name("MOUSE_WHEEL_UP_EVENT");
int MOUSE_WHEEL_DOWN_EVENT = register_event_id_name("MOUSE_WHEEL_DOWN_EVENT");
int MOUSE_EXTBTN_UP_EVENT = register_event_id_name("MOUSE_EXTBTN_UP_EVENT");
int MOUSE_EXTBTN_DOWN_EVENT = register_event_id_name("MOUSE_EXTBTN_DOWN_EVENT");
int MOUSE_LB_DBLDOWN_EVENT = register_event_id_name("MOUSE_LB_DBLDOWN_EVENT");
int MOUSE_RB_DBLDOWN_EVENT = register_event_id_name("MOUSE_RB_DBLDOWN_EVENT");
int MOUSE_MB_DBLDOWN_EVENT = register_event_id_name("MOUSE_MB_DBLDOWN_EVENT");
int MOUSE_LB_DBLUP_EVENT = register_event_id_name("MOUSE_LB_DBLUP_EVENT");
int MOUSE_RB_DBLUP_EVENT = register_event_id_name("MOUSE_RB_DBLUP_EVENT");
int MOUSE_MB_DBLUP_EVENT = register_event_id_name("MOUSE_MB_DBLUP_EVENT");
int KEYBOARD_UP_EVENT = register_event_id_name("KEYBOARD_UP_EVENT");
int KEYBOARD_DOWN_EVENT = register_event_id_name("KEYBOARD_DOWN_EVENT");
int KEYBOARD_REPEAT_EVENT = register_event_id_name("KEYBOARD_REPEAT_EVENT");
int JOYSTICK_BUTTON_DOWN_EVENT = register_event_id_name("JOYSTICK_BUTTON_DOWN_EVENT");
int JOYSTICK_BUTTON_UP_EVENT = register_event_id_name("JOYSTICK_BUTTON_UP_EVENT");
int JOYSTICK_INPUT_EVENT = register_event_id_name("JOYSTICK_INPUT_EVENT");
int GUI_BUTTON_DOWN_EVENT = register_event_id_name("GUI_BUTTON_DOWN_EVENT");
int GUI_BUTTON_UP_EVENT = register_event_id_name("GUI_BUTTON_UP_EVENT");
int GUI_BUTTON_PRESSED_EVENT = register_event_id_name("GUI_BUTTON_PRESSED_EVENT");
int GUI_BUTTON_DBLCLICK_EVENT = register_event_id_name("GUI_BUTTON_DBLCLICK_EVENT");
int GUI_BUTTON_HILITE_EVENT = register_event_id_name("GUI_BUTTON_HILITE_EVENT");
// This class id sits among the events so that its line and its table entry keep the same relative
// place. Whatever the position, the registration goes to the class map.
int CLSID_GuiTextureTextVisual = register_class_id_name("CLSID_GuiTextureTextVisual");
// Unlike every other registration here, the map key "normal" differs from the variable name. Lua
// code sees this id through the GUI_CURSOR_NORMAL global that lua_register_gui_functions sets.
int GUI_CURSOR_NORMAL = register_gui_id_name("normal");
int GUI_TEXT_EDIT_CHANGED = register_event_id_name("GUI_TEXT_EDIT_CHANGED");
int GUI_TEXT_EDIT_ENTER_KEY = register_event_id_name("GUI_TEXT_EDIT_ENTER_KEY");
int GUI_SLIDER_POS_CHANGED = register_event_id_name("GUI_SLIDER_POS_CHANGED");
int GUI_SLIDER_POS_CHANGING = register_event_id_name("GUI_SLIDER_POS_CHANGING");
int CLSID_GuiSlider = register_class_id_name("CLSID_GuiSlider");
int CLSID_GuiNodeList = register_class_id_name("CLSID_GuiNodeList");
int GUI_LIST_ITEM_SELECTED = register_event_id_name("GUI_LIST_ITEM_SELECTED");
int GUI_LIST_ITEM_UNSELECTED = register_event_id_name("GUI_LIST_ITEM_UNSELECTED");
int GUI_LIST_ITEM_CHOOSEN = register_event_id_name("GUI_LIST_ITEM_CHOOSEN");
int GUI_LIST_ITEM_CLICK = register_event_id_name("GUI_LIST_ITEM_CLICK");
int GUI_LIST_ITEM_DBLCLICK = register_event_id_name("GUI_LIST_ITEM_DBLCLICK");
int GUI_LIST_ITEM_HILITE_ON_EVENT = register_event_id_name("GUI_LIST_ITEM_HILITE_ON_EVENT");
int GUI_LIST_ITEM_HILITE_OFF_EVENT = register_event_id_name("GUI_LIST_ITEM_HILITE_OFF_EVENT");
int GUI_LIST_ITEM_SCROLL = register_event_id_name("GUI_LIST_ITEM_SCROLL");
int GUI_LIST_ITEM_SIZE = register_event_id_name("GUI_LIST_ITEM_SIZE");
int CLSID_GuiVisualList = register_class_id_name("CLSID_GuiVisualList");
int CLSID_GuiVisualListExt = register_class_id_name("CLSID_GuiVisualListExt");
int CLSID_GuiConsoleList = register_class_id_name("CLSID_GuiConsoleList");
int CLSID_GuiMorphingVisual = register_class_id_name("CLSID_GuiMorphingVisual");
int CLSID_GuiPropEdit = register_class_id_name("CLSID_GuiPropEdit");
int GUI_PROPEDIT_PROP_CHANGED = register_event_id_name("GUI_PROPEDIT_PROP_CHANGED");
int CLSID_GuiTilerVisual = register_class_id_name("CLSID_GuiTilerVisual");

// The hidden cursor is a plain -1 and is registered in no map. For that reason it has no entry in
// gui_id_names, and GuiIdsRelease never releases or resets it.
int GUI_CURSOR_HIDDEN = -1;

// Each entry holds a map tag, the registered name and the address of the global holding its id.
// The entries follow the registration order above. A new id needs both a registration line and an
// entry here, or its reference is never released at exit.
const GuiIdName gui_id_names[] = {
  {"class", "CLSID_EventHandlerNode", &CLSID_EventHandlerNode},
  {"class", "CLSID_ScriptEventHandler", &CLSID_ScriptEventHandler},
  {"class", "CLSID_EventHandlerHub", &CLSID_EventHandlerHub},
  {"class", "CLSID_StdGuiBoxVisual", &CLSID_StdGuiBoxVisual},
  {"class", "CLSID_StdGuiSimpleTextVisual", &CLSID_StdGuiSimpleTextVisual},
  {"class", "CLSID_StdGuiFxTextVisual", &CLSID_StdGuiFxTextVisual},
  {"class", "CLSID_StdGuiTextVisual", &CLSID_StdGuiTextVisual},
  {"class", "CLSID_GuiHLSwitchVisual", &CLSID_GuiHLSwitchVisual},
  {"class", "CLSID_StdGuiPictureVisual", &CLSID_StdGuiPictureVisual},
  {"class", "CLSID_GuiOsWindow", &CLSID_GuiOsWindow},
  {"class", "CLSID_GuiNode", &CLSID_GuiNode},
  {"class", "CLSID_GuiButton", &CLSID_GuiButton},
  {"class", "CLSID_GuiTextEdit", &CLSID_GuiTextEdit},
  {"class", "CLSID_GuiVisual", &CLSID_GuiVisual},
  {"class", "CLSID_GuiRenderer", &CLSID_GuiRenderer},
  {"class", "CLSID_GuiButtonRenderer", &CLSID_GuiButtonRenderer},
  {"event", "RECALC_GUI_RECT_EVENT", &RECALC_GUI_RECT_EVENT},
  {"event", "RENDER_GUI_NODE_EVENT", &RENDER_GUI_NODE_EVENT},
  {"event", "GUI_HIDE_EVENT", &GUI_HIDE_EVENT},
  {"event", "GUI_UNHIDE_EVENT", &GUI_UNHIDE_EVENT},
  {"event", "GUI_MOUSE_EVENT", &GUI_MOUSE_EVENT},
  {"event", "GUI_PROCESS_MOUSE_EVENT", &GUI_PROCESS_MOUSE_EVENT},
  {"event", "SET_MOUSE_CAPTURE_EVENT", &SET_MOUSE_CAPTURE_EVENT},
  {"event", "RELEASE_MOUSE_CAPTURE_EVENT", &RELEASE_MOUSE_CAPTURE_EVENT},
  {"event", "GUI_KEYBOARD_EVENT", &GUI_KEYBOARD_EVENT},
  {"event", "GUI_PROCESS_KEYBOARD_EVENT", &GUI_PROCESS_KEYBOARD_EVENT},
  {"event", "GUI_JOYSTICK_EVENT", &GUI_JOYSTICK_EVENT},
  {"event", "SET_KEYBOARD_FOCUS_EVENT", &SET_KEYBOARD_FOCUS_EVENT},
  {"event", "RELEASE_KEYBOARD_FOCUS_EVENT", &RELEASE_KEYBOARD_FOCUS_EVENT},
  {"event", "GUI_HILITE_ON_EVENT", &GUI_HILITE_ON_EVENT},
  {"event", "GUI_HILITE_OFF_EVENT", &GUI_HILITE_OFF_EVENT},
  {"event", "TIMESTEP_EVENT", &TIMESTEP_EVENT},
  {"event", "EVENT_HUB_PRE_LIST", &EVENT_HUB_PRE_LIST},
  {"event", "EVENT_HUB_OTHER_LIST", &EVENT_HUB_OTHER_LIST},
  {"event", "STD_PC_INPUT_EVENT", &STD_PC_INPUT_EVENT},
  {"event", "MOUSE_MOVE_EVENT", &MOUSE_MOVE_EVENT},
  {"event", "MOUSE_LBDOWN_EVENT", &MOUSE_LBDOWN_EVENT},
  {"event", "MOUSE_RBDOWN_EVENT", &MOUSE_RBDOWN_EVENT},
  {"event", "MOUSE_MBDOWN_EVENT", &MOUSE_MBDOWN_EVENT},
  {"event", "MOUSE_LBUP_EVENT", &MOUSE_LBUP_EVENT},
  {"event", "MOUSE_RBUP_EVENT", &MOUSE_RBUP_EVENT},
  {"event", "MOUSE_MBUP_EVENT", &MOUSE_MBUP_EVENT},
  {"event", "MOUSE_WHEEL_UP_EVENT", &MOUSE_WHEEL_UP_EVENT},
  {"event", "MOUSE_WHEEL_DOWN_EVENT", &MOUSE_WHEEL_DOWN_EVENT},
  {"event", "MOUSE_EXTBTN_UP_EVENT", &MOUSE_EXTBTN_UP_EVENT},
  {"event", "MOUSE_EXTBTN_DOWN_EVENT", &MOUSE_EXTBTN_DOWN_EVENT},
  {"event", "MOUSE_LB_DBLDOWN_EVENT", &MOUSE_LB_DBLDOWN_EVENT},
  {"event", "MOUSE_RB_DBLDOWN_EVENT", &MOUSE_RB_DBLDOWN_EVENT},
  {"event", "MOUSE_MB_DBLDOWN_EVENT", &MOUSE_MB_DBLDOWN_EVENT},
  {"event", "MOUSE_LB_DBLUP_EVENT", &MOUSE_LB_DBLUP_EVENT},
  {"event", "MOUSE_RB_DBLUP_EVENT", &MOUSE_RB_DBLUP_EVENT},
  {"event", "MOUSE_MB_DBLUP_EVENT", &MOUSE_MB_DBLUP_EVENT},
  {"event", "KEYBOARD_UP_EVENT", &KEYBOARD_UP_EVENT},
  {"event", "KEYBOARD_DOWN_EVENT", &KEYBOARD_DOWN_EVENT},
  {"event", "KEYBOARD_REPEAT_EVENT", &KEYBOARD_REPEAT_EVENT},
  {"event", "JOYSTICK_BUTTON_DOWN_EVENT", &JOYSTICK_BUTTON_DOWN_EVENT},
  {"event", "JOYSTICK_BUTTON_UP_EVENT", &JOYSTICK_BUTTON_UP_EVENT},
  {"event", "JOYSTICK_INPUT_EVENT", &JOYSTICK_INPUT_EVENT},
  {"event", "GUI_BUTTON_DOWN_EVENT", &GUI_BUTTON_DOWN_EVENT},
  {"event", "GUI_BUTTON_UP_EVENT", &GUI_BUTTON_UP_EVENT},
  {"event", "GUI_BUTTON_PRESSED_EVENT", &GUI_BUTTON_PRESSED_EVENT},
  {"event", "GUI_BUTTON_DBLCLICK_EVENT", &GUI_BUTTON_DBLCLICK_EVENT},
  {"event", "GUI_BUTTON_HILITE_EVENT", &GUI_BUTTON_HILITE_EVENT},
  {"class", "CLSID_GuiTextureTextVisual", &CLSID_GuiTextureTextVisual},
  {"gui", "normal", &GUI_CURSOR_NORMAL},
  {"event", "GUI_TEXT_EDIT_CHANGED", &GUI_TEXT_EDIT_CHANGED},
  {"event", "GUI_TEXT_EDIT_ENTER_KEY", &GUI_TEXT_EDIT_ENTER_KEY},
  {"event", "GUI_SLIDER_POS_CHANGED", &GUI_SLIDER_POS_CHANGED},
  {"event", "GUI_SLIDER_POS_CHANGING", &GUI_SLIDER_POS_CHANGING},
  {"class", "CLSID_GuiSlider", &CLSID_GuiSlider},
  {"class", "CLSID_GuiNodeList", &CLSID_GuiNodeList},
  {"event", "GUI_LIST_ITEM_SELECTED", &GUI_LIST_ITEM_SELECTED},
  {"event", "GUI_LIST_ITEM_UNSELECTED", &GUI_LIST_ITEM_UNSELECTED},
  {"event", "GUI_LIST_ITEM_CHOOSEN", &GUI_LIST_ITEM_CHOOSEN},
  {"event", "GUI_LIST_ITEM_CLICK", &GUI_LIST_ITEM_CLICK},
  {"event", "GUI_LIST_ITEM_DBLCLICK", &GUI_LIST_ITEM_DBLCLICK},
  {"event", "GUI_LIST_ITEM_HILITE_ON_EVENT", &GUI_LIST_ITEM_HILITE_ON_EVENT},
  {"event", "GUI_LIST_ITEM_HILITE_OFF_EVENT", &GUI_LIST_ITEM_HILITE_OFF_EVENT},
  {"event", "GUI_LIST_ITEM_SCROLL", &GUI_LIST_ITEM_SCROLL},
  {"event", "GUI_LIST_ITEM_SIZE", &GUI_LIST_ITEM_SIZE},
  {"class", "CLSID_GuiVisualList", &CLSID_GuiVisualList},
  {"class", "CLSID_GuiVisualListExt", &CLSID_GuiVisualListExt},
  {"class", "CLSID_GuiConsoleList", &CLSID_GuiConsoleList},
  {"class", "CLSID_GuiMorphingVisual", &CLSID_GuiMorphingVisual},
  {"class", "CLSID_GuiPropEdit", &CLSID_GuiPropEdit},
  {"event", "GUI_PROPEDIT_PROP_CHANGED", &GUI_PROPEDIT_PROP_CHANGED},
  {"class", "CLSID_GuiTilerVisual", &CLSID_GuiTilerVisual},
};
// The count is derived from the array size, so adding or removing an entry needs no edit here.
const int gui_id_name_count = int(sizeof(gui_id_names) / sizeof(gui_id_names[0]));

namespace
{
// A single static object whose destructor runs during static destruction, after main returns, and
// releases every reference the registrations above took.
struct GuiIdsRelease
{
  ~GuiIdsRelease()
  {
    // The walk goes in table order, which is registration order, not the reverse. Each id is
    // released once, matching the single reference name_id_with_one_ref gave it.
    for (const GuiIdName &n : gui_id_names)
    {
      int &id = *n.id;
      // Only the tag's first character is tested: "class" starts with 'c' and "event" with 'e'.
      // Any other tag, here only "gui", falls through to release_gui_name.
      if (n.map[0] == 'c')
        release_event_handler_name(id);
      else if (n.map[0] == 'e')
        release_event_class_name(id);
      else
        release_gui_name(id);
      // Resetting to -1 gives the global the same negative value that getNameId uses for an absent
      // name. Later readers then see no id rather than a released one.
      id = -1;
    }
  }
} gui_ids_release;
} // namespace
