#pragma once
#include <htmlayout/ost_htmlayout.h>

// The component's SDK side: a C++ event handler whose element_proc turns the component's calls
// into virtual operations, and the SDK behaviours ("tabs", "expandable-list", "collapsible-list",
// "accesskeys") found by name for the attach-behaviour notification.
namespace htmlayout
{

struct event_handler
{
  UINT subscribed_event_groups;

  explicit event_handler(UINT subscription = HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT) :
    subscribed_event_groups(subscription)
  {}
  virtual ~event_handler() = default;

  // Slot order as the component calls them.
  virtual void detached(HELEMENT he) {}
  virtual void attached(HELEMENT he) {}
  virtual BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS &params) { return FALSE; }
  virtual BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS &params) { return FALSE; }
  virtual BOOL handle_key(HELEMENT he, KEY_PARAMS &params) { return FALSE; }

  // The procedure to attach with this object as its tag.
  static BOOL CALLBACK element_proc(LPVOID tag, HELEMENT he, UINT evtg, LPVOID prms);
};

// An SDK behaviour by exact name, or null. Behaviours keep their state in the elements, so one
// object serves every element.
event_handler *find_behavior(const char *name);

} // namespace htmlayout
