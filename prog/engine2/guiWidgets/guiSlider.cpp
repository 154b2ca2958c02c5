// The slider, its standard renderer and its hit tester.
#include <guiLua/ost_guiWidgets.h>
#include <guiLua/ost_userInput.h>
#include <math.h>

// A slider whose value pos stays inside min..max and is rounded to unit. It can be moved by
// dragging its knob, by clicking the track, which steps and repeats while held, or by the mouse
// wheel. onMouse uses the hit tester's codes (0 outside, 1 knob, 2 and 3 on either side) to start
// a drag or arm a repeat, and onTimeStep steps until the knob reaches the pointer. recalcKnob
// derives the knob rect from pos, or from the pointer while dragging, and runs before every hit
// test, drag step and knob draw. Changes go out as PassUpEvents: GUI_SLIDER_POS_CHANGING during a
// drag, and GUI_SLIDER_POS_CHANGED otherwise and when a drag ends.
OST_DEFINE_HANDLER_CLASS(GuiSlider)

GuiSlider::GuiSlider() = default;
GuiSlider::GuiSlider(lua_State *L) : GuiNode(L) {}

void GuiSlider::pushToLua(lua_State *L) { push_lua_object(L, this); }

void GuiSlider::initControlHandlers()
{
  handler_list_add_last(*getEventList(GUI_PROCESS_MOUSE_EVENT), this, static_cast<EventHandlerMethod>(&GuiSlider::onMouse));
  handler_list_add_last(*getEventList(TIMESTEP_EVENT), this, static_cast<EventHandlerMethod>(&GuiSlider::onTimeStep));
  handler_list_add_last(*getEventList(GUI_HIDE_EVENT), this, static_cast<EventHandlerMethod>(&GuiSlider::onHide));
}

// Rounded to unit and clamped to the range; NaN when the value (or the range) gives no number.
float GuiSlider::value(float v) const
{
  // Example: unit 0.5 and v 1.3 give floor(2.6 + 0.5) * 0.5 = 1.5. The clamp uses the smaller and
  // the larger of min and max, so a reversed range clamps the same way, and a NaN fails both
  // comparisons and passes through.
  if (unit > 0.f)
    v = floorf(v / unit + 0.5f) * unit;
  float lo = fminf(min, max), hi = fmaxf(min, max);
  if (v < lo)
    v = lo;
  if (v > hi)
    v = hi;
  return v;
}

// event_id is sent only when pos actually changes, so setting the value pos already holds sends
// nothing.
void GuiSlider::setPos(float v, int event_id)
{
  v = value(v);
  // A value that is no number leaves pos as it was.
  if (isnan(v))
    return;
  float old = pos;
  pos = v;
  if (old != pos)
  {
    PassUpEvent e(this, event_id);
    handleEvent(&e, nullptr);
  }
}

// Applies the same rounding and clamping as setPos but sends no event.
void GuiSlider::setPosQuiet(float v)
{
  v = value(v);
  if (!isnan(v))
    pos = v;
}

void GuiSlider::step(int n)
{
  // Moves n pages, or ten units when pageSize is 0. For example, unit 1, no page and n = -1 move
  // pos by -10.
  float delta = pageSize > 0.f ? n * pageSize : n * unit * 10.f;
  setPos(pos + delta, GUI_SLIDER_POS_CHANGED);
}

// Rounds half up to a whole pixel.
static float round_px(float v) { return floorf(v + 0.5f); }

void GuiSlider::recalcKnob()
{
  // The knob starts as the whole slider rect, and only the axis along the track is replaced
  // afterwards.
  knob.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  knob.xOffset = GuiDistance();
  knob.yOffset = GuiDistance();
  knob.xSize = GuiDistance(rect.width);
  knob.ySize = GuiDistance(rect.height);
  float min_len = minKnobSize.evaluate(screen, &rect);
  float range = fabsf(max - min);
  float track = horizontal ? rect.width : rect.height;
  float len, at;
  // A unit or page larger than the range leaves nothing to scroll, so the knob fills the track
  // from its start.
  if (unit > range || pageSize > range)
  {
    len = track;
    at = 0.f;
  }
  else
  {
    // A zero range with no unit and no page: the knob covers the track.
    float denom = unit + range;
    // The knob length is pageSize measured against unit + range and capped at the track. Example:
    // track 200, range 100, unit 0 and page 25 give a 50 px knob. At pos 50 with min 0 and max 100
    // it sits at 50/100 * 150 = 75.
    float ratio = denom > 0.f ? fminf(1.f, pageSize / denom) : 1.f;
    len = ratio * track;
    if (min_len > len)
      len = min_len;
    // With a reversed range both differences are negative, so the fraction still runs from 0 to 1.
    at = max != min ? (pos - min) / (max - min) * (track - len) : 0.f;
    if (isnan(at))
      at = 0.f;
  }
  // While dragging, the knob follows the pointer less the grab offset, clamped to the free track,
  // instead of following pos.
  if (dragging)
  {
    at = dragPos - grabOffset;
    if (at < 0.f)
      at = 0.f;
    else if (at > track - len)
      at = track - len;
  }
  if (horizontal)
  {
    knob.xOffset.pixels = at;
    knob.xSize.pixels = len;
  }
  else
  {
    knob.yOffset.pixels = at;
    knob.ySize.pixels = len;
  }
  // The pixel rect is rounded, and negative sizes become 0.
  knob.x = round_px(rect.x + knob.xOffset.pixels);
  knob.y = round_px(rect.y + knob.yOffset.pixels);
  knob.width = round_px(fmaxf(0.f, knob.xSize.pixels));
  knob.height = round_px(fmaxf(0.f, knob.ySize.pixels));
}

// Inverts the knob placement, mapping the pointer to the knob centre. It reads the current knob
// rect, so recalcKnob comes first. Example: rect.x 0, width 200, a knob 50 wide and the pointer at
// 100 give (100 - 25) * (100 / 150) = 50 for min 0 and max 100.
float GuiSlider::valueAtPointer(float px, float py)
{
  float length = horizontal ? knob.width : knob.height;
  float free_len = horizontal ? rect.width - knob.width : rect.height - knob.height;
  // No free track: the knob cannot move.
  if (!(free_len > 0.f))
    return pos;
  float p = horizontal ? px - rect.x : py - rect.y;
  return min + (p - length * 0.5f) * ((max - min) / free_len);
}

int GuiSlider::onMouse(Event *e, EventHandlerHub *)
{
  const StdPcInputEvent *pc = e->asPcInput();
  if (!pc)
    return 0;
  const char *kind = event_class_id_name(pc->inputEventId);
  auto is = [kind](int id) { return kind == event_class_id_name(id); };
  float px = pc->mouseState ? pc->mouseState->x : 0.f, py = pc->mouseState ? pc->mouseState->y : 0.f;
  ScriptRef<GuiSlider> alive(this);

  if (is(MOUSE_LBUP_EVENT))
  {
    // Releasing the left button before the repeat has started gives one single step, so a short
    // click on the track moves one page. The release also ends any repeat.
    if (!repeatStarted && !dragging)
      step(int(repeatDirection));
    if (!alive.get())
      return 1;
    repeatActive = false;
    repeatStarted = false;
  }
  if (is(MOUSE_MOVE_EVENT))
  {
    // Stored for onTimeStep, which hit-tests the last known pointer position.
    lastMouseX = px;
    lastMouseY = py;
  }

  // Wheel up moves toward min in a normal range and toward max in a reversed one.
  if (is(MOUSE_WHEEL_UP_EVENT))
    setPos(max > min ? pos - wheelScrollSize : pos + wheelScrollSize, GUI_SLIDER_POS_CHANGED);
  else if (is(MOUSE_WHEEL_DOWN_EVENT))
    setPos(max > min ? pos + wheelScrollSize : pos - wheelScrollSize, GUI_SLIDER_POS_CHANGED);
  else if (is(MOUSE_MOVE_EVENT) && dragging)
  {
    // A slider with zero width or height ignores drag moves.
    if (rect.width != 0.f && rect.height != 0.f)
    {
      // The knob size is refreshed first because valueAtPointer reads it. dragPos is stored
      // afterwards and places the knob at the next recalcKnob.
      recalcKnob();
      setPos(valueAtPointer(px, py), GUI_SLIDER_POS_CHANGING);
      if (alive.get())
        dragPos = horizontal ? px - rect.x : py - rect.y;
    }
  }
  else if (is(MOUSE_LBUP_EVENT) && dragging)
  {
    // Ending a drag releases capture and sends a final POS_CHANGED for the value reached through
    // the POS_CHANGING steps.
    set_mouse_capture(nullptr);
    if (!alive.get())
      return 1;
    dragging = false;
    PassUpEvent changed(this, GUI_SLIDER_POS_CHANGED);
    handleEvent(&changed, nullptr);
  }
  else if (hittester)
  {
    // Hilite and capture follow the hit test, so the slider keeps getting mouse events while the
    // pointer is over any part of it.
    int code = hittester->hitTest(this, px, py, 1);
    setHilite(code != 0, true);
    if (!alive.get())
      return 1;
    set_mouse_capture(code ? this : nullptr);
    if (!alive.get())
      return 1;
    bool press = is(MOUSE_LBDOWN_EVENT);
    if (code == 0)
    {
      repeatActive = false;
      return 0;
    }
    // A press on the knob, or any press inside when alwaysDragKnob is set, starts a drag.
    if (code == 1 || alwaysDragKnob)
    {
      if (press && !dragging)
      {
        recalcKnob();
        dragging = true;
        set_mouse_capture(this);
        if (!alive.get())
          return 1;
        float along = horizontal ? px : py;
        float knob_start = horizontal ? knob.x : knob.y, knob_len = horizontal ? knob.width : knob.height;
        // grabOffset keeps the pointer at the same spot on the knob. With alwaysDragKnob the knob
        // is centred on the pointer and the value jumps there at once.
        grabOffset = alwaysDragKnob ? knob_len * 0.5f : along - knob_start;
        dragPos = along - (horizontal ? rect.x : rect.y);
        if (alwaysDragKnob)
          setPos(valueAtPointer(px, py), GUI_SLIDER_POS_CHANGING);
      }
    }
    else if (press)
    {
      // A press on the track arms the repeat: code 2 steps by -1 and code 3 by +1.
      repeatTime = 0.f;
      repeatDirection = code == 2 ? -1.f : 1.f;
      repeatActive = true;
    }
  }
  // Every PC mouse event is consumed, except where the hit test finds the pointer outside.
  return 1;
}

// Once held longer than delayTime, a step is taken whenever repeatTime exceeds stepScroll.
// Example: delay 0.5 and stepScroll 0.1 give the first step at the first time step past 0.5 s,
// then one about every 0.1 s. The repeat stops when the pointer lies on the knob.
int GuiSlider::onTimeStep(Event *e, EventHandlerHub *)
{
  const TimeStepEvent *ts = e->asTimeStep();
  if (!repeatActive || !ts)
    return 0;
  repeatTime += ts->dt;
  if (repeatTime > delayTime || repeatStarted)
  {
    repeatStarted = true;
    ScriptRef<GuiSlider> alive(this);
    if (repeatTime > stepScroll)
    {
      step(int(repeatDirection));
      if (!alive.get())
        return 0;
      repeatTime = 0.f;
    }
    // Without a hit tester nothing tells where the knob is: the repeat stops.
    if (!hittester || hittester->hitTest(this, lastMouseX, lastMouseY, 1) == 1)
      repeatActive = false;
  }
  return 0;
}

int GuiSlider::onHide(Event *, EventHandlerHub *)
{
  // A drag cut short by hiding ends and releases capture. setPos(pos) sends POS_CHANGED only if
  // rounding or clamping moves pos.
  if (dragging)
  {
    dragging = false;
    ScriptRef<GuiSlider> alive(this);
    set_mouse_capture(nullptr);
    if (alive.get())
      setPos(pos, GUI_SLIDER_POS_CHANGED);
  }
  return 0;
}

namespace
{
// Adds eight real settings, three bools and minKnobSize as sub-properties after the widget's keys.
// The enum order must match the key table.
class GuiSliderProps final : public GuiWidgetProps
{
public:
  using GuiWidgetProps::GuiWidgetProps;
  enum
  {
    P_MIN = FIRST,
    P_MAX,
    P_POS,
    P_PAGE,
    P_WHEEL,
    P_UNIT,
    P_DELAY,
    P_STEP,
    P_HORIZONTAL,
    P_VERTICAL,
    P_ALWAYS_DRAG,
    P_MIN_KNOB,
  };
  const Key *ownKeys(int &count) override
  {
    static const Key keys[] = {
      {"min", PROPTYPE_REAL},
      {"max", PROPTYPE_REAL},
      {"pos", PROPTYPE_REAL},
      {"pageSize", PROPTYPE_REAL},
      {"wheelScrollSize", PROPTYPE_REAL},
      {"unit", PROPTYPE_REAL},
      {"delayTime", PROPTYPE_REAL},
      {"stepScroll", PROPTYPE_REAL},
      {"horizontal", PROPTYPE_BOOL},
      {"vertical", PROPTYPE_BOOL},
      {"alwaysDragKnob", PROPTYPE_BOOL},
      {"minKnobSize", PROPTYPE_SUBPROP},
    };
    count = 12;
    return keys;
  }
  GuiSlider *slider() { return static_cast<GuiSlider *>(node); }
  float *realField(int i)
  {
    GuiSlider *s = slider();
    switch (i)
    {
      case P_MIN: return &s->min;
      case P_MAX: return &s->max;
      case P_POS: return &s->pos;
      case P_PAGE: return &s->pageSize;
      case P_WHEEL: return &s->wheelScrollSize;
      case P_UNIT: return &s->unit;
      case P_DELAY: return &s->delayTime;
      case P_STEP: return &s->stepScroll;
      default: return nullptr;
    }
  }
  float getReal(int i) override
  {
    float *f = realField(i);
    // An index that is not a real reads as 0.
    return f ? *f : 0.f;
  }
  bool setReal(int i, float v) override
  {
    float *f = realField(i);
    // No NaN reaches the slider: it would spread to pos and the events.
    if (!f || isnan(v))
      return false;
    GuiSlider *s = slider();
    // A negative page or unit is stored as 0.
    if ((i == P_PAGE || i == P_UNIT) && v < 0.f)
      v = 0.f;
    // pos goes through setPos for rounding, clamping and the event. Changing min or max clamps pos
    // again in the same way.
    if (i == P_POS)
      s->setPos(v, GUI_SLIDER_POS_CHANGED);
    else
    {
      *f = v;
      if (i == P_MIN || i == P_MAX)
        s->setPos(s->pos, GUI_SLIDER_POS_CHANGED);
    }
    return true;
  }
  bool getBool(int i) override
  {
    switch (i)
    {
      case P_HORIZONTAL: return slider()->horizontal;
      // vertical is the negation of horizontal, so both keys read and write the same field.
      case P_VERTICAL: return !slider()->horizontal;
      case P_ALWAYS_DRAG: return slider()->alwaysDragKnob;
      default: return GuiWidgetProps::getBool(i);
    }
  }
  bool setBool(int i, bool v) override
  {
    switch (i)
    {
      case P_HORIZONTAL: slider()->horizontal = v; return true;
      case P_VERTICAL: slider()->horizontal = !v; return true;
      case P_ALWAYS_DRAG: slider()->alwaysDragKnob = v; return true;
      default: return GuiWidgetProps::setBool(i, v);
    }
  }
  PropertiesAccess *getSubprop(int i) override
  {
    return i == P_MIN_KNOB ? slider()->minKnobSize.getPropertiesAccess() : GuiWidgetProps::getSubprop(i);
  }
};
} // namespace

PropertiesAccess *GuiSlider::getPropertiesAccess()
{
  if (!properties)
    properties = new GuiSliderProps(this);
  return properties.get();
}

// Returns 0 outside the rect or for a node that is not a slider, 1 on the knob, 2 on the side of
// smaller values and 3 on the side of larger ones.
int GuiSliderHittester::hitTest(GuiNode *node, float x, float y, int)
{
  GuiSlider *s = RTTI_cast<GuiSlider>(node);
  if (!s || !s->rect.contains(x, y))
    return 0;
  // The knob rect is rebuilt first because it depends on the current pos and rect.
  s->recalcKnob();
  if (s->knob.contains(x, y))
    return 1;
  bool before = s->horizontal ? s->knob.x > x : s->knob.y > y;
  // With min above max the smaller values lie after the knob, so the side is flipped and 2 keeps
  // meaning smaller values.
  if (s->min > s->max)
    before = !before;
  return before ? 2 : 3;
}

void StdGuiSliderRenderer::render(GuiNode *node, Event *e)
{
  GuiSlider *s = RTTI_cast<GuiSlider>(node);
  gui_draw_placed(backVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getBackVisual())
    v->render(e);
  // The knob rect is recalculated and drawn only when there is a knob visual, between the back and
  // front visuals.
  if (knobVisual.get())
  {
    s->recalcKnob();
    gui_draw_placed(knobVisual.get(), node, &s->knob, e);
  }
  gui_draw_placed(frontVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getFrontVisual())
    v->render(e);
}

void StdGuiSliderRenderer::pushToLua(lua_State *L) { push_lua_object(L, this); }
