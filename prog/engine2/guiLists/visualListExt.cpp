// The extended visual list: a list beside a slider with a button at each end, kept in step.
#include <guiLua/ost_guiLists.h>

OST_DEFINE_HANDLER_CLASS(GuiVisualListExt)

GuiVisualListExt::GuiVisualListExt() { createParts(); }
GuiVisualListExt::GuiVisualListExt(lua_State *L) : GuiNode(L) { createParts(); }

void GuiVisualListExt::pushToLua(lua_State *L) { push_lua_object(L, this); }

// The name ids are registered only long enough to fetch the renderer and hittester instances, then
// released.
template <class T>
static void ext_part_look(T *part, const char *renderer, const char *hittester)
{
  int rid = gui_name_map().addNameId(renderer), hid = gui_name_map().addNameId(hittester);
  part->renderer = gui_named_renderers.instanceFor(rid, part);
  part->hittester = gui_named_hittesters.instanceFor(hid, part);
  release_gui_name(rid);
  release_gui_name(hid);
}

static void ext_part_rect(GuiNode *part, int align, GuiDistance w, GuiDistance h)
{
  part->rect.align = align;
  part->rect.xOffset = GuiDistance();
  part->rect.yOffset = GuiDistance();
  part->rect.xSize = w;
  part->rect.ySize = h;
}

// The timing defaults are set first. The parts are then built in order: a list beside the slider
// column, a slider shortened by two slider widths, and an up and a down button in the space left
// at its ends.
void GuiVisualListExt::createParts()
{
  sliderWidth = GuiDistance(20.f);
  buttonStep = buttonHoldTime = 0.f;
  buttonHeld = buttonRepeating = false;
  stepScroll = 0.1f;
  delayTime = 0.3f;
  float sw = sliderWidth.pixels;

  GuiVisualList *l = new GuiVisualList;
  GuiDistance full_h;
  full_h.parentHeight = 100.f;
  GuiDistance list_w;
  list_w.parentWidth = 100.f;
  list_w.pixels = -sw;
  ext_part_rect(l, GuiRect::ALIGN_LEFT | GuiRect::ALIGN_VCENTER, list_w, full_h);
  ext_part_look(l, "StdVisualList", "SolidBox");
  l->initControlHandlers();
  addChild(l);
  list = l;

  GuiSlider *s = new GuiSlider;
  GuiDistance slider_h = full_h;
  slider_h.pixels = -2.f * sw;
  ext_part_rect(s, GuiRect::ALIGN_RIGHT | GuiRect::ALIGN_VCENTER, sliderWidth, slider_h);
  s->horizontal = false;
  ext_part_look(s, "StdGuiSliderRenderer", "GuiSliderHittester");
  s->initControlHandlers();
  // One wheel step of the slider equals one item height, evaluated at construction. max stays 0
  // until recalcSlider runs.
  s->wheelScrollSize = l->fixedItemHeight.evaluate(screen, &rect);
  s->max = 0.f;
  s->setPos(s->pos, GUI_SLIDER_POS_CHANGED);
  addChild(s);
  slider = s;

  for (int k = 0; k < 2; k++)
  {
    // k 0 builds the up button at the top right and k 1 the down button at the bottom right.
    GuiButton *b = new GuiButton;
    ext_part_rect(b, GuiRect::ALIGN_RIGHT | (k ? GuiRect::ALIGN_BOTTOM : GuiRect::ALIGN_TOP), sliderWidth, sliderWidth);
    ext_part_look(b, "StdButton", "SolidBox");
    b->initControlHandlers();
    addChild(b);
    (k ? downButton : upButton) = b;
  }
}

void GuiVisualListExt::initControlHandlers()
{
  // The time step drives repeat while a button is held. List, slider and button notifications all
  // go to onPartEvent.
  handler_list_add_last(*getEventList(TIMESTEP_EVENT), this, static_cast<EventHandlerMethod>(&GuiVisualListExt::onTimeStep));
  for (int id : {GUI_LIST_ITEM_SCROLL, GUI_LIST_ITEM_SIZE, GUI_SLIDER_POS_CHANGED, GUI_SLIDER_POS_CHANGING, GUI_BUTTON_UP_EVENT,
         GUI_BUTTON_DOWN_EVENT})
    handler_list_add_last(*getEventList(id), this, static_cast<EventHandlerMethod>(&GuiVisualListExt::onPartEvent));
}

// The slider range is the overflow T-V, and the page is the visible share of that range. Example:
// T 500 and V 200 give max 300 and a page of 0.4*300 = 120. When the content fits, max is 0 and
// pageSize keeps its old value.
void GuiVisualListExt::recalcSlider()
{
  GuiVisualList *l = list.get();
  GuiSlider *s = slider.get();
  if (!l || !s)
    return;
  GuiVisualList::Geometry g = l->geometry();
  float r = 0.f;
  if (!(g.V > g.T))
  {
    r = g.T - g.V;
    float page = g.T > 0.f ? g.V / g.T * r : 0.f;
    s->pageSize = page > 0.f ? page : 0.f;
  }
  s->max = r;
  s->setPos(s->pos, GUI_SLIDER_POS_CHANGED);
}

void GuiVisualListExt::setUseSlider(bool on)
{
  useSlider = on;
  if (GuiSlider *s = slider.get())
    s->show(on);
  if (GuiButton *b = upButton.get())
    b->show(on);
  if (GuiButton *b = downButton.get())
    b->show(on);
}

int GuiVisualListExt::onPartEvent(Event *e, EventHandlerHub *)
{
  EventHandlerNode *from = e->getFrom();
  if (!from)
    return 0;
  const char *name = e->getIdName();
  auto is = [name](int id) { return name == event_class_id_name(id); };
  GuiVisualList *l = list.get();
  GuiSlider *s = slider.get();
  // A slider move sets the list target without notifying, so no scroll event echoes back to the
  // slider. Returning 0 leaves the event unconsumed.
  if (from == static_cast<EventHandlerNode *>(s) && (is(GUI_SLIDER_POS_CHANGED) || is(GUI_SLIDER_POS_CHANGING)))
  {
    if (l)
      l->setScrollTarget(s->pos, false);
    return 0;
  }
  if (l && from == static_cast<EventHandlerNode *>(l))
  {
    if (is(GUI_LIST_ITEM_SCROLL))
    {
      // The slider follows the list's current scroll, not its target, through the quiet setter, so
      // no slider event comes back.
      if (s)
        s->setPosQuiet(l->currentScroll);
      return 1;
    }
    if (is(GUI_LIST_ITEM_SIZE))
    {
      recalcSlider();
      return 1;
    }
    return 0;
  }
  bool up = from == static_cast<EventHandlerNode *>(upButton.get());
  bool down = from == static_cast<EventHandlerNode *>(downButton.get());
  if (!up && !down)
    return 0;
  // Pressing arms the hold timer and fixes the step as one wheel step, negative for the up button.
  if (is(GUI_BUTTON_DOWN_EVENT))
  {
    buttonHoldTime = 0.f;
    buttonHeld = true;
    float step = s ? s->wheelScrollSize : 0.f;
    buttonStep = up ? -step : step;
    return 1;
  }
  // Releasing always applies one step from the current scroll, even after repeats, and ends
  // repeating.
  if (is(GUI_BUTTON_UP_EVENT))
  {
    buttonHeld = false;
    if (l)
      l->setScrollTarget(l->currentScroll + buttonStep, true);
    buttonRepeating = false;
    return 1;
  }
  return 0;
}

// After delayTime of holding, repeating starts. From then on, each time the hold time exceeds
// stepScroll one step is applied and the timer restarts. Example: delay 0.3 and step 0.1 give a
// first repeat step at about 0.31 s, then one roughly every 0.1 s. Returning 0 leaves the time
// step for other handlers.
int GuiVisualListExt::onTimeStep(Event *e, EventHandlerHub *)
{
  const TimeStepEvent *ts = e->asTimeStep();
  if (!ts || !buttonHeld)
    return 0;
  buttonHoldTime += ts->dt;
  if (buttonHoldTime > delayTime || buttonRepeating)
  {
    buttonRepeating = true;
    if (buttonHoldTime > stepScroll)
    {
      buttonHoldTime = 0.f;
      if (GuiVisualList *l = list.get())
        l->setScrollTarget(l->currentScroll + buttonStep, true);
    }
  }
  return 0;
}

namespace
{
class GuiVisualListExtProps final : public GuiWidgetProps
{
public:
  using GuiWidgetProps::GuiWidgetProps;
  enum
  {
    P_LIST = FIRST,
    P_SLIDER,
    P_UP,
    P_DOWN,
    P_DELAY,
    P_STEP,
    P_USE_SLIDER,
  };
  // The key order matches the enum starting at FIRST, and the count of 7 matches the array.
  const Key *ownKeys(int &count) override
  {
    static const Key keys[] = {
      {"list", PROPTYPE_SUBPROP},
      {"slider", PROPTYPE_SUBPROP},
      {"upButton", PROPTYPE_SUBPROP},
      {"downButton", PROPTYPE_SUBPROP},
      {"delayTime", PROPTYPE_REAL},
      {"stepScroll", PROPTYPE_REAL},
      {"useSlider", PROPTYPE_BOOL},
    };
    count = 7;
    return keys;
  }
  GuiVisualListExt *ext() { return static_cast<GuiVisualListExt *>(node); }
  // Indexes other than the two timing fields read 0.
  float getReal(int i) override { return i == P_DELAY ? ext()->delayTime : i == P_STEP ? ext()->stepScroll : 0.f; }
  bool setReal(int i, float v) override
  {
    if (i == P_DELAY)
      ext()->delayTime = v;
    else if (i == P_STEP)
      ext()->stepScroll = v;
    else
      return false;
    return true;
  }
  bool getBool(int i) override { return i == P_USE_SLIDER ? ext()->useSlider : GuiWidgetProps::getBool(i); }
  bool setBool(int i, bool v) override
  {
    if (i != P_USE_SLIDER)
      return GuiWidgetProps::setBool(i, v);
    ext()->setUseSlider(v);
    return true;
  }
  // Each part reports its own descriptor, or null when the part is gone.
  PropertiesAccess *getSubprop(int i) override
  {
    GuiNode *part = nullptr;
    switch (i)
    {
      case P_LIST: part = ext()->getList(); break;
      case P_SLIDER: part = ext()->getSlider(); break;
      case P_UP: part = ext()->getUpButton(); break;
      case P_DOWN: part = ext()->getDownButton(); break;
      default: return GuiWidgetProps::getSubprop(i);
    }
    return part ? part->getPropertiesAccess() : nullptr;
  }
};
} // namespace

PropertiesAccess *GuiVisualListExt::getPropertiesAccess()
{
  if (!properties)
    properties = new GuiVisualListExtProps(this);
  return properties.get();
}
