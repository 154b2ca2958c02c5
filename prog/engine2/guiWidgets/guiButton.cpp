// The push button and its standard renderer.
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_userInput.h>
#include <util/ost_nameMap.h>

// A push button that turns mouse input into hilite, pressed and click notifications, plus the
// standard renderer that draws it. initControlHandlers hooks onMouse, onHide and onCaptureLoss
// into the node's event lists. Those handlers change the state bits through setHilite and
// setPressed, take or drop mouse capture, and send PassUpEvents whose names sit in three id fields
// that scripts can rename through GuiButtonProps. Any notification may run a handler that destroys
// the button, so a ScriptRef is checked after each one. StdGuiButtonRenderer layers its own
// visuals, the node's back and front visuals and the button's per-state visuals around the
// children.
OST_DEFINE_HANDLER_CLASS(GuiButton)

GuiButton::GuiButton()
{
  // Right clicks report GUI_BUTTON_PRESSED_EVENT too, until rclickEventName is set to another name
  // through the properties.
  event_class_id_copy(pressEventName, GUI_BUTTON_PRESSED_EVENT);
  event_class_id_copy(rclickEventName, GUI_BUTTON_PRESSED_EVENT);
  event_class_id_copy(dblclickEventName, GUI_BUTTON_DBLCLICK_EVENT);
}

GuiButton::GuiButton(lua_State *L) : GuiNode(L)
{
  event_class_id_copy(pressEventName, GUI_BUTTON_PRESSED_EVENT);
  event_class_id_copy(rclickEventName, GUI_BUTTON_PRESSED_EVENT);
  event_class_id_copy(dblclickEventName, GUI_BUTTON_DBLCLICK_EVENT);
}

// The three event-name ids and the click sound's name id each hold a reference in their name map,
// and all of them are dropped here.
GuiButton::~GuiButton()
{
  upVisual.destroy();
  downVisual.destroy();
  hiliteVisual.destroy();
  grayedVisual.destroy();
  if (clickSound >= 0)
    gui_sounds_name_map().delRef(clickSound);
  clickSound = -1;
  event_class_ids_release(1, &dblclickEventName);
  event_class_ids_release(1, &rclickEventName);
  event_class_ids_release(1, &pressEventName);
}

void GuiButton::pushToLua(lua_State *L) { push_lua_object(L, this); }

void GuiButton::initControlHandlers()
{
  handler_list_add_last(*getEventList(GUI_PROCESS_MOUSE_EVENT), this, static_cast<EventHandlerMethod>(&GuiButton::onMouse));
  handler_list_add_last(*getEventList(GUI_HIDE_EVENT), this, static_cast<EventHandlerMethod>(&GuiButton::onHide));
  handler_list_add_last(*getEventList(RELEASE_MOUSE_CAPTURE_EVENT), this,
    static_cast<EventHandlerMethod>(&GuiButton::onCaptureLoss));
}

// The node's own visuals are searched first, then the up, down, hilite and grayed visuals in that
// order. Null state visuals are skipped and the first match wins.
GuiVisual *GuiButton::findVisual(int name_id)
{
  if (GuiVisual *v = GuiNode::findVisual(name_id))
    return v;
  for (GuiVisual *v : {upVisual.get(), downVisual.get(), hiliteVisual.get(), grayedVisual.get()})
    if (v)
      if (GuiVisual *f = v->findVisual(name_id))
        return f;
  return nullptr;
}

// Notifications go out as a PassUpEvent handed to the button's own handleEvent, with no hub.
void GuiButton::sendPassUp(int event_id)
{
  PassUpEvent e(this, event_id);
  handleEvent(&e, nullptr);
}

// Only the STATE_PRESSED bit is touched. An event goes out only when that bit actually flips and
// notify is set, so pressing an already pressed button sends nothing.
void GuiButton::setPressed(bool pressed, bool notify)
{
  int old = state;
  state = pressed ? state | STATE_PRESSED : state & ~STATE_PRESSED;
  if (old != state && notify)
    sendPassUp(pressed ? GUI_BUTTON_DOWN_EVENT : GUI_BUTTON_UP_EVENT);
}

// The node inside the window that holds mouse capture, or null when no window holds it.
static GuiNode *capture_holder() { return mouse_capture_window ? mouse_capture_window->captureNode() : nullptr; }

int GuiButton::onMouse(Event *e, EventHandlerHub *)
{
  const StdPcInputEvent *pc = e->asPcInput();
  if (!pc)
    return 0;
  GuiNode *holder = capture_holder();
  // While another node holds capture, this button ignores the mouse entirely.
  if (holder && holder != this)
    return 0;
  const char *kind = event_class_id_name(pc->inputEventId);
  if (kind == event_class_id_name(MOUSE_WHEEL_DOWN_EVENT) || kind == event_class_id_name(MOUSE_WHEEL_UP_EVENT))
    return 0;
  // Without mouse state the pointer counts as 0,0 with no buttons held.
  float x = pc->mouseState ? pc->mouseState->x : 0.f, y = pc->mouseState ? pc->mouseState->y : 0.f;
  int held = pc->mouseState ? pc->mouseState->buttons & 3 : 0;
  bool from_self = e->getFrom() == this;
  // An event the button sent itself, or any event when there is no hit tester, counts as inside.
  bool inside = from_self || !hittester || hittester->hitTest(this, x, y, 1) != 0;

  // A handler may destroy the button: stop once it is gone.
  ScriptRef<GuiButton> alive(this);
  // The hilite event fires only when the pointer enters with no buttons held, before setHilite
  // sets the bit.
  if (!held && inside && !(state & STATE_HILITED))
    sendPassUp(GUI_BUTTON_HILITE_EVENT);
  if (!alive.get())
    return 1;
  setHilite(inside, true);
  if (!alive.get())
    return 1;
  // Pressed follows held && inside, so moving out while holding releases the pressed look and
  // moving back in presses it again.
  setPressed(held && inside, true);
  if (!alive.get())
    return 1;
  // Capture is held while the pointer is inside and dropped once it is outside; the call is
  // skipped when the holder would not change.
  GuiNode *want = inside ? this : nullptr;
  if (capture_holder() != want)
    set_mouse_capture(want);
  if (!alive.get())
    return 1;
  if (inside && kind == event_class_id_name(MOUSE_LB_DBLUP_EVENT))
  {
    // The answer 0 lets the window pass the event on to the tree, whose hit test brings it
    // here again from the button itself: only that delivery reports, so it reports once.
    if (from_self || !hittester)
      sendPassUp(dblclickEventName);
    return 0;
  }
  // A click is the release of the left or right button inside, with no button still held.
  bool lb_up = kind == event_class_id_name(MOUSE_LBUP_EVENT), rb_up = kind == event_class_id_name(MOUSE_RBUP_EVENT);
  if (inside && !held && (lb_up || rb_up))
  {
    if (clickSound >= 0)
    {
      // play_gui_sound calls delRef on the id it receives, so clickSound itself is not passed; an
      // id is fetched again through its name.
      int id;
      const char *name = gui_sounds_name_map().getName(clickSound);
      id = name ? gui_sounds_name_map().getNameId(name) : -1;
      play_gui_sound(id);
    }
    sendPassUp(rb_up ? rclickEventName : pressEventName);
    return 1;
  }
  // Gives 1 for events the button sent itself, 2 when the hit test placed the pointer inside, and
  // 0 otherwise.
  return from_self ? 1 : inside ? 2 : 0;
}

int GuiButton::onHide(Event *, EventHandlerHub *)
{
  ScriptRef<GuiButton> alive(this);
  // Hiding clears hilite and pressed with notifications, then drops mouse capture whichever node
  // holds it.
  setHilite(false, true);
  if (alive.get())
    setPressed(false, true);
  set_mouse_capture(nullptr);
  return 0;
}

int GuiButton::onCaptureLoss(Event *, EventHandlerHub *)
{
  // Only a button that still holds capture when the event arrives resets its hilite and pressed
  // state.
  if (capture_holder() == this)
  {
    ScriptRef<GuiButton> alive(this);
    setHilite(false, true);
    if (alive.get())
      setPressed(false, true);
  }
  return 0;
}

// A null or empty name stores -1. Otherwise an existing id is reused or a new one is added, and
// the field's previous id is released before the new one is stored.
void GuiButton::setEventName(int &field, const char *name)
{
  int id = -1;
  if (name && *name)
  {
    GlobalNameMap &map = event_class_name_map();
    id = map.getNameId(name);
    if (id < 0)
      id = map.addNameId(name);
  }
  event_class_ids_release(1, &field);
  field = id;
}

// A null or empty name clears the sound to -1. The previous id's reference is dropped only after
// the new id has been found.
void GuiButton::setClickSound(const char *name)
{
  int id = -1;
  if (name && *name)
  {
    GlobalNameMap &map = gui_sounds_name_map();
    id = map.getNameId(name);
    if (id < 0)
      id = map.addNameId(name);
  }
  if (clickSound >= 0)
    gui_sounds_name_map().delRef(clickSound);
  clickSound = id;
}

namespace
{
// Adds the button's event names as text properties and checked as a bool after the widget's keys,
// with indices from FIRST. The enum order must match the key table.
class GuiButtonProps final : public GuiWidgetProps
{
public:
  using GuiWidgetProps::GuiWidgetProps;
  enum
  {
    P_PRESS = FIRST,
    P_RCLICK,
    P_DBLCLICK,
    P_CHECKED,
  };
  const Key *ownKeys(int &count) override
  {
    static const Key keys[] = {
      {"pressEventName", PROPTYPE_TEXT},
      {"rclickEventName", PROPTYPE_TEXT},
      {"dblclickEventName", PROPTYPE_TEXT},
      {"checked", PROPTYPE_BOOL},
    };
    count = 4;
    return keys;
  }
  GuiButton *button() { return static_cast<GuiButton *>(node); }
  // Maps the three event-name indices to their fields; null sends the index on to the widget base.
  int *eventField(int i)
  {
    switch (i)
    {
      case P_PRESS: return &button()->pressEventName;
      case P_RCLICK: return &button()->rclickEventName;
      case P_DBLCLICK: return &button()->dblclickEventName;
      default: return nullptr;
    }
  }
  bool getBool(int i) override { return i == P_CHECKED ? button()->checked : GuiWidgetProps::getBool(i); }
  bool setBool(int i, bool v) override
  {
    if (i != P_CHECKED)
      return GuiWidgetProps::setBool(i, v);
    button()->checked = v;
    return true;
  }
  const char *getText(int i) override
  {
    int *f = eventField(i);
    return f ? event_class_id_name(*f) : GuiWidgetProps::getText(i);
  }
  bool setText(int i, const char *v) override
  {
    int *f = eventField(i);
    if (!f)
      return GuiWidgetProps::setText(i, v);
    // setEventName releases the id the field held before.
    button()->setEventName(*f, v);
    return true;
  }
};
} // namespace

PropertiesAccess *GuiButton::getPropertiesAccess()
{
  // Created on first request and kept in properties afterwards.
  if (!properties)
    properties = new GuiButtonProps(this);
  return properties.get();
}

// A null visual draws nothing. Otherwise the visual's rect is recomputed from place on the node's
// screen right before each render.
void gui_draw_placed(GuiVisual *v, GuiNode *node, const GuiRect *place, Event *e)
{
  if (!v)
    return;
  v->setRect(node->getScreen(), place);
  v->render(e);
}

static void draw_placed(GuiVisual *v, GuiNode *node, Event *e) { gui_draw_placed(v, node, &node->rect, e); }

// Draw order: the back or grayed renderer visual, the renderer's state visual, the node's back
// visual, the button's own state visual, the children, then the front visuals. A grayed button
// skips the state visuals and the node's back and front visuals. A node that is not a button gets
// only the back visual, its children and the front visuals.
void StdGuiButtonRenderer::render(GuiNode *node, Event *e)
{
  GuiButton *button = node->isSubOf(CLSID_GuiButton) ? static_cast<GuiButton *>(node) : nullptr;
  bool grayed = button && (button->state & GuiNode::STATE_GRAYED);
  draw_placed(grayed ? grayedVisual.get() : backVisual.get(), node, e);
  // The pressed bit and checked both draw as down, and down wins over hilite.
  bool down = button && ((button->state & GuiNode::STATE_PRESSED) || button->checked);
  bool hilited = button && (button->state & GuiNode::STATE_HILITED);
  if (button && !grayed)
    draw_placed(down ? downVisual.get() : hilited ? hiliteVisual.get() : upVisual.get(), node, e);
  if (!grayed)
    if (GuiVisual *v = node->getBackVisual())
      v->render(e);
  if (button)
  {
    GuiVisual *own = down ? button->downVisual.get() : hilited ? button->hiliteVisual.get() : button->upVisual.get();
    if (grayed && grayedVisual.get())
      own = button->grayedVisual.get();
    draw_placed(own, node, e);
  }
  // When renderChildren returns false, no front visual is drawn.
  if (!node->renderChildren(e))
    return;
  if (!grayed)
  {
    draw_placed(frontVisual.get(), node, e);
    if (GuiVisual *v = node->getFrontVisual())
      v->render(e);
  }
}

void StdGuiButtonRenderer::pushToLua(lua_State *L) { push_lua_object(L, this); }
