#pragma once
#include <htmlayout/ost_htmlayout_behavior.h>
#include <set>
#include <string>

// Page events: one handler, attached to every element of the page, calls the global script
// functions that the element's attributes onClick, onMouseDown, onMouseUp, onMouseEnter,
// onMouseLeave, onMouseMove, onChange, onCreate and onDestroy name; a press on a part of the
// page that is no control drags the window.
class PageEventHandler : public htmlayout::event_handler
{
public:
  PageEventHandler() : event_handler(HANDLE_MOUSE | HANDLE_BEHAVIOR_EVENT) {}

  void detached(HELEMENT he) override;
  void attached(HELEMENT he) override;
  BOOL handle_mouse(HELEMENT he, MOUSE_PARAMS &params) override;
  BOOL handle_event(HELEMENT he, BEHAVIOR_EVENT_PARAMS &params) override;

  // Forgets the pressed elements and ends a drag (a new page, a test).
  void reset();
  bool dragging() const { return mouseCaptured; }

private:
  // The attribute in the system code page into attrText; empty when missing or empty.
  const std::string &readAttribute(HELEMENT he, const char *name);
  bool call(const std::string &name, bool *result = nullptr);

  std::string attrText;
  std::set<HELEMENT> pressedElements;
  bool mouseCaptured = false;
};

extern PageEventHandler page_event_handler;

// The element of the last click forwarded to the script: its "id" (empty without one) and
// whether its "mod" attribute begins with '1'.
extern std::string lastEventElementId;
extern bool lastEventIsMod;
// Screen position of the cursor when a drag started, moved along by the window procedure.
extern int dragOriginX, dragOriginY;

// Posts a style change for the element with the id (system code page texts); logs a missing one.
void setStyleAttribute(const char *id, const char *name, const char *value);
