// Page events: element attributes calling script functions, window drag, the add-on list rule
// and setStyleAttribute.
#include "pageEvents.h"
#include "appWnd.h"
#include "docInterface.h"
#include "guiTask.h"
#include "launcherLog.h"
#include "launcherScript.h"
#include "launcherUtils.h"
#include <util/ost_string.h>
#include <string.h>

PageEventHandler page_event_handler;
std::string lastEventElementId;
bool lastEventIsMod = false;
int dragOriginX = 0, dragOriginY = 0;

const std::string &PageEventHandler::readAttribute(HELEMENT he, const char *name)
{
  // attrText is shared: the returned reference holds only until the next readAttribute.
  attrText.clear();
  LPCWSTR value = nullptr;
  if (HTMLayoutGetAttributeByName(he, name, &value) == HLDOM_OK && value && *value)
  {
    Tab<char> ansi;
    wide_to_ansi((const char16_t *)value, ansi);
    attrText = ansi.data;
  }
  return attrText;
}

bool PageEventHandler::call(const std::string &name, bool *result)
{
  if (name.empty())
    return false;
  std::string copy = name; // the script may raise events that reuse attrText
  return invoke_script_function(copy.c_str(), result, true);
}

void PageEventHandler::reset()
{
  pressedElements.clear();
  // The capture is released only when this handler took it for a drag.
  if (mouseCaptured)
    ReleaseCapture();
  mouseCaptured = false;
}

void PageEventHandler::attached(HELEMENT he)
{
  std::string name = readAttribute(he, "onCreate");
  if (name.empty())
    return;
  bool keep = true;
  call(name, &keep);
  // An onCreate function whose result is false hides the element through a posted style task; with
  // no result, keep stays true.
  if (!keep)
    post_gui_task(new SetStyleTask(he, "visibility", u"hidden"));
}

void PageEventHandler::detached(HELEMENT he) { call(readAttribute(he, "onDestroy")); }

// lastEventElementId and lastEventIsMod from the element.
static void note_click_source(PageEventHandler &h, HELEMENT he)
{
  LPCWSTR id = nullptr, mod = nullptr;
  lastEventElementId.clear();
  if (HTMLayoutGetAttributeByName(he, "id", &id) == HLDOM_OK && id && *id)
  {
    Tab<char> ansi;
    wide_to_ansi((const char16_t *)id, ansi);
    lastEventElementId = ansi.data;
  }
  // Only a value beginning with '1' marks a mod; a missing attribute gives false.
  lastEventIsMod = HTMLayoutGetAttributeByName(he, "mod", &mod) == HLDOM_OK && mod && mod[0] == u'1';
}

// The element or an ancestor has a control type other than none and unknown.
static bool inside_control(HELEMENT he)
{
  while (he)
  {
    UINT type = CTL_NO;
    // CTL_NO and CTL_UNKNOWN are not controls; the walk climbs the parents until one is a control,
    // the chain ends or a lookup fails.
    if (HTMLayoutControlGetType(he, &type) == HLDOM_OK && type != CTL_NO && type != CTL_UNKNOWN)
      return true;
    HELEMENT parent = nullptr;
    if (HTMLayoutGetParentElement(he, &parent) != HLDOM_OK)
      return false;
    he = parent;
  }
  return false;
}

BOOL PageEventHandler::handle_mouse(HELEMENT he, MOUSE_PARAMS &params)
{
  std::string name;
  bool result = false, release = false, drag = false;
  if (params.cmd == MOUSE_ENTER || params.cmd == MOUSE_LEAVE || params.cmd == MOUSE_MOVE)
  {
    static const char *const names[] = {"onMouseEnter", "onMouseLeave", "onMouseMove"};
    name = readAttribute(he, names[params.cmd]);
  }
  if (params.button_state == MAIN_MOUSE_BUTTON)
  {
    if (params.cmd == MOUSE_UP)
    {
      // onClick runs only on a release over an element that saw the press, so pressing elsewhere
      // and releasing here runs nothing.
      if (pressedElements.count(he))
      {
        UINT type = CTL_UNKNOWN;
        if (HTMLayoutControlGetType(he, &type) != HLDOM_OK)
          type = CTL_UNKNOWN;
        // Buttons, checkboxes and radios get their onClick from BUTTON_CLICK in handle_event;
        // skipping them here keeps it from running twice.
        if (type != CTL_BUTTON && type != CTL_CHECKBOX && type != CTL_RADIO)
        {
          std::string click = readAttribute(he, "onClick");
          if (!click.empty())
          {
            note_click_source(*this, he);
            call(click);
            result = true;
          }
        }
      }
      HELEMENT root = nullptr;
      // When the release reaches the root element the pressed set is emptied, so a press is never
      // counted for a later release.
      if (app_window_handle && HTMLayoutGetRootElement(app_window_handle, &root) == HLDOM_OK && root == he)
        pressedElements.clear();
      release = true;
      name = readAttribute(he, "onMouseUp");
    }
    else if (params.cmd == MOUSE_DOWN)
    {
      // Each element the press reaches on its way up is marked as pressed.
      pressedElements.insert(he);
      // A press inside a control does not drag, also where it bubbles to the page around it.
      drag = !inside_control(he) && !inside_control(params.target);
      name = readAttribute(he, "onMouseDown");
    }
  }
  // A release, and any event with a script function, ends a running drag.
  if (!name.empty())
    release = true;
  if (release && mouseCaptured)
  {
    ReleaseCapture();
    mouseCaptured = false;
  }
  // A script function found for this event marks it handled, and no drag starts.
  if (!name.empty())
  {
    call(name);
    return TRUE;
  }
  if (drag && !mouseCaptured && app_window_handle)
  {
    POINT p = {0, 0};
    GetCursorPos(&p);
    dragOriginX = p.x;
    dragOriginY = p.y;
    SetCapture(app_window_handle);
    mouseCaptured = true;
  }
  return result ? TRUE : FALSE;
}

BOOL PageEventHandler::handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS &params)
{
  switch (params.cmd)
  {
    case BUTTON_CLICK:
    {
      std::string name = readAttribute(he, "onClick");
      note_click_source(*this, he);
      call(name);
      return TRUE;
    }
    case BUTTON_STATE_CHANGED:
    // Button state changes and edit changes both call the element's onChange.
    case EDIT_VALUE_CHANGED: call(readAttribute(he, "onChange")); return TRUE;
    case SELECT_SELECTION_CHANGED:
    {
      LPCWSTR target_id = nullptr, own_id = nullptr;
      // The add-on list rule: a selection change in "ADDONS_LIST" seen by an element whose id
      // begins with "addon_opt_" (10 characters) switches the shown add-on panel.
      if (params.heTarget && HTMLayoutGetAttributeByName(params.heTarget, "id", &target_id) == HLDOM_OK && target_id &&
          std::u16string((const char16_t *)target_id) == u"ADDONS_LIST" &&
          HTMLayoutGetAttributeByName(he, "id", &own_id) == HLDOM_OK && own_id &&
          std::u16string((const char16_t *)own_id).compare(0, 10, u"addon_opt_") == 0)
      {
        // Every child of "CUR_ADDON" is hidden first, so only the chosen panel stays shown.
        if (HELEMENT cur = find_element_by_id("CUR_ADDON"))
        {
          UINT count = 0;
          HTMLayoutGetChildrenCount(cur, &count);
          for (UINT i = 0; i < count; i++)
          {
            HELEMENT child = nullptr;
            if (HTMLayoutGetNthChild(cur, i, &child) == HLDOM_OK)
              post_gui_task(new SetStyleTask(child, "display", u"none"));
          }
        }
        Tab<char> ansi;
        // The id suffix picks the panel: "addon_opt_foo" shows the element "addon_foo".
        wide_to_ansi((const char16_t *)own_id + 10, ansi);
        String id;
        id.printf(128, "addon_%s", ansi.data);
        setStyleAttribute(id.str(), "display", "block");
        // This path returns FALSE and calls no onChange.
        return FALSE;
      }
      // Other selection changes call the onChange of the event's target when it has one, else of
      // this element.
      call(readAttribute(params.heTarget ? params.heTarget : he, "onChange"));
      return TRUE;
    }
    default: return FALSE;
  }
}

void setStyleAttribute(const char *id, const char *name, const char *value)
{
  run_on_ui_thread([&] {
    HELEMENT he = find_element_by_id(id);
    if (!he)
    {
      launcher_log("element %s not found, params were %s = %s", id, name, value);
      return;
    }
    Tab<char16_t> wide;
    ansi_to_wide(value, wide);
    // The value goes through the system code page into zero-terminated UTF-16 for the posted style
    // task.
    post_gui_task(new SetStyleTask(he, name, wide.data));
    launcher_log("element %s attr set: %s = %s", id, name, value);
  });
}
