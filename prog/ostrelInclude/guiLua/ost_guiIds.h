#pragma once

// Ids of the GUI's class, event and cursor-mode names, registered in this order before main
// runs (so on fresh maps each id is its rank in its map) and released at exit. Classes live in
// EventHandlerClassGlobalNameMap ("CLSID_" and the class name), events in
// EventClassGlobalNameMap, "normal" in GuiGlobalNameMap. Each variable holds one reference.

class GlobalNameMap;
// The id of the name holding exactly one new reference (the name is added when missing); -1 for
// null or "".
int name_id_with_one_ref(GlobalNameMap &map, const char *name);

extern int CLSID_EventHandlerNode;
extern int CLSID_ScriptEventHandler;
extern int CLSID_EventHandlerHub;
extern int CLSID_StdGuiBoxVisual;
extern int CLSID_StdGuiSimpleTextVisual;
extern int CLSID_StdGuiFxTextVisual;
extern int CLSID_StdGuiTextVisual;
extern int CLSID_GuiHLSwitchVisual;
extern int CLSID_StdGuiPictureVisual;
extern int CLSID_GuiOsWindow;
extern int CLSID_GuiNode;
extern int CLSID_GuiButton;
extern int CLSID_GuiTextEdit;
extern int CLSID_GuiVisual;
extern int CLSID_GuiRenderer;
extern int CLSID_GuiButtonRenderer;
extern int RECALC_GUI_RECT_EVENT;
extern int RENDER_GUI_NODE_EVENT;
extern int GUI_HIDE_EVENT;
extern int GUI_UNHIDE_EVENT;
extern int GUI_MOUSE_EVENT;
extern int GUI_PROCESS_MOUSE_EVENT;
extern int SET_MOUSE_CAPTURE_EVENT;
extern int RELEASE_MOUSE_CAPTURE_EVENT;
extern int GUI_KEYBOARD_EVENT;
extern int GUI_PROCESS_KEYBOARD_EVENT;
extern int GUI_JOYSTICK_EVENT;
extern int SET_KEYBOARD_FOCUS_EVENT;
extern int RELEASE_KEYBOARD_FOCUS_EVENT;
extern int GUI_HILITE_ON_EVENT;
extern int GUI_HILITE_OFF_EVENT;
extern int TIMESTEP_EVENT;
extern int EVENT_HUB_PRE_LIST;
extern int EVENT_HUB_OTHER_LIST;
extern int STD_PC_INPUT_EVENT;
extern int MOUSE_MOVE_EVENT;
extern int MOUSE_LBDOWN_EVENT;
extern int MOUSE_RBDOWN_EVENT;
extern int MOUSE_MBDOWN_EVENT;
extern int MOUSE_LBUP_EVENT;
extern int MOUSE_RBUP_EVENT;
extern int MOUSE_MBUP_EVENT;
extern int MOUSE_WHEEL_UP_EVENT;
extern int MOUSE_WHEEL_DOWN_EVENT;
extern int MOUSE_EXTBTN_UP_EVENT;
extern int MOUSE_EXTBTN_DOWN_EVENT;
extern int MOUSE_LB_DBLDOWN_EVENT;
extern int MOUSE_RB_DBLDOWN_EVENT;
extern int MOUSE_MB_DBLDOWN_EVENT;
extern int MOUSE_LB_DBLUP_EVENT;
extern int MOUSE_RB_DBLUP_EVENT;
extern int MOUSE_MB_DBLUP_EVENT;
extern int KEYBOARD_UP_EVENT;
extern int KEYBOARD_DOWN_EVENT;
extern int KEYBOARD_REPEAT_EVENT;
extern int JOYSTICK_BUTTON_DOWN_EVENT;
extern int JOYSTICK_BUTTON_UP_EVENT;
extern int JOYSTICK_INPUT_EVENT;
extern int GUI_BUTTON_DOWN_EVENT;
extern int GUI_BUTTON_UP_EVENT;
extern int GUI_BUTTON_PRESSED_EVENT;
extern int GUI_BUTTON_DBLCLICK_EVENT;
extern int GUI_BUTTON_HILITE_EVENT;
extern int CLSID_GuiTextureTextVisual;
extern int GUI_CURSOR_NORMAL;
extern int GUI_TEXT_EDIT_CHANGED;
extern int GUI_TEXT_EDIT_ENTER_KEY;
extern int GUI_SLIDER_POS_CHANGED;
extern int GUI_SLIDER_POS_CHANGING;
extern int CLSID_GuiSlider;
extern int CLSID_GuiNodeList;
extern int GUI_LIST_ITEM_SELECTED;
extern int GUI_LIST_ITEM_UNSELECTED;
extern int GUI_LIST_ITEM_CHOOSEN;
extern int GUI_LIST_ITEM_CLICK;
extern int GUI_LIST_ITEM_DBLCLICK;
extern int GUI_LIST_ITEM_HILITE_ON_EVENT;
extern int GUI_LIST_ITEM_HILITE_OFF_EVENT;
extern int GUI_LIST_ITEM_SCROLL;
extern int GUI_LIST_ITEM_SIZE;
extern int CLSID_GuiVisualList;
extern int CLSID_GuiVisualListExt;
extern int CLSID_GuiConsoleList;
extern int CLSID_GuiMorphingVisual;
extern int CLSID_GuiPropEdit;
extern int GUI_PROPEDIT_PROP_CHANGED;
extern int CLSID_GuiTilerVisual;

// The hidden cursor mode: not a name, always -1.
extern int GUI_CURSOR_HIDDEN;

struct GuiIdName
{
  const char *map; // "class", "event" or "gui"
  const char *name;
  int *id;
};
// The registrations in program order.
extern const GuiIdName gui_id_names[];
extern const int gui_id_name_count;
