// The node list: scroll bounds, vertical arranging, insertion at a place, the wheel, and its
// renderer.
#include <guiLua/ost_guiLists.h>
#include <guiLua/ost_userInput.h>
#include <gui/ost_stdGuiRender.h>
#include <math.h>

OST_DEFINE_HANDLER_CLASS(GuiNodeList)

GuiNodeList::GuiNodeList() = default;
GuiNodeList::GuiNodeList(lua_State *L) : GuiNode(L) {}

void GuiNodeList::pushToLua(lua_State *L) { push_lua_object(L, this); }

void GuiNodeList::initControlHandlers()
{
  // onWheel goes on the list's mouse-processing event list after any handlers already there, so
  // earlier handlers see wheel input first.
  handler_list_add_last(*getEventList(GUI_PROCESS_MOUSE_EVENT), this, static_cast<EventHandlerMethod>(&GuiNodeList::onWheel));
}

// A rectangle recalculation is handled here in full and is not passed to GuiNode::onEvent. The
// children recalculate against this node's rectangle shifted back by the scroll offsets. Example:
// rect.y 100 and vertScroll 30 give the children an origin of 70, so a child 10 below the top
// lands at 80.
int GuiNodeList::onEvent(Event *e)
{
  const char *name = e->getIdName();
  if (name == event_class_id_name(RECALC_GUI_RECT_EVENT))
  {
    // The node's own rectangle first, so the children follow where it is now.
    rect.recalc(screen, parent ? &parent->rect : nullptr);
    if (GuiVisual *v = backVisual.get())
      v->setRect(screen, &rect);
    if (GuiVisual *v = frontVisual.get())
      v->setRect(screen, &rect);
    float x = rect.x, y = rect.y;
    rect.x = x - horScroll;
    rect.y = y - vertScroll;
    int res = childrenHub.handleEvent(e, this);
    // The real position is restored after the children have used the shifted one, because hit
    // testing and rendering read rect as the node's true place.
    rect.x = x;
    rect.y = y;
    return res;
  }
  // A mouse event is dropped (0) unless this list's hittester reports the pointer inside the list.
  // Without that check, children scrolled outside the list's area would still receive clicks.
  if (name == event_class_id_name(GUI_MOUSE_EVENT))
  {
    const StdPcInputEvent *pc = e->asPcInput();
    if (!pc || !pc->mouseState || !hittester || !hittester->hitTest(this, pc->mouseState->x, pc->mouseState->y, 0))
      return 0;
  }
  return GuiNode::onEvent(e);
}

// Bounds are measured with the scroll at zero, so the children's rectangles are unscrolled. The
// box around all children, relative to the list origin, is widened by spacing plus border and
// always contains 0. Example: children spanning 5..300, height 200 and margin 8 give vertical
// bounds min(-3,0) = -3 and max(108,0) = 108.
void GuiNodeList::initScrollParams()
{
  float vs = vertScroll, hs = horScroll;
  vertScrollBase = horScrollBase = 0.f;
  vertScroll = horScroll = 0.f;
  sendEvent(RECALC_GUI_RECT_EVENT);
  // With no children the method returns early. The old bounds stay, scrollParamsValid is not set,
  // and the saved scroll offsets are not restored, so the list stays at 0.
  if (!children.size())
    return;
  float minY = 0, maxY = 0, minX = 0, maxX = 0;
  for (int i = 0; i < children.size(); i++)
  {
    const GuiRect &c = children[i]->rect;
    float top = c.y - rect.y, bottom = top + c.height, left = c.x - rect.x, right = left + c.width;
    if (i == 0 || top < minY)
      minY = top;
    if (i == 0 || bottom > maxY)
      maxY = bottom;
    if (i == 0 || left < minX)
      minX = left;
    if (i == 0 || right > maxX)
      maxX = right;
  }
  float margin = itemSpacing.pixels + borderSize.pixels;
  minVertScroll = fminf(minY - margin, vertScrollBase);
  maxVertScroll = fmaxf(maxY - rect.height + margin, vertScrollBase);
  minHorScroll = fminf(minX - margin, horScrollBase);
  maxHorScroll = fmaxf(maxX - rect.width + margin, horScrollBase);
  // The previous offsets come back unclamped. Only setVertScroll and setHorScroll clamp them.
  vertScroll = vs;
  horScroll = hs;
  scrollParamsValid = true;
  sendEvent(RECALC_GUI_RECT_EVENT);
}

void GuiNodeList::ensureScrollParams()
{
  // Bounds are computed lazily, on the first scroll after they were marked invalid.
  if (!scrollParamsValid)
    initScrollParams();
}

// A value that is no number (0/0 from a script) keeps the old position.
static float clamp_scroll(float v, float old, float lo, float hi)
{
  // Example: v 150 with bounds [-3,108] returns 108. The bounds from initScrollParams always
  // satisfy lo <= 0 <= hi, so the result lies in range.
  if (isnan(v))
    v = old;
  if (v < lo)
    v = lo;
  if (v > hi)
    v = hi;
  return v;
}

void GuiNodeList::setVertScroll(float v)
{
  ensureScrollParams();
  vertScroll = clamp_scroll(v, vertScroll, minVertScroll, maxVertScroll);
  sendEvent(RECALC_GUI_RECT_EVENT);
}

void GuiNodeList::setHorScroll(float h)
{
  ensureScrollParams();
  horScroll = clamp_scroll(h, horScroll, minHorScroll, maxHorScroll);
  sendEvent(RECALC_GUI_RECT_EVENT);
}

// Each child is pinned to the top while its low two alignment bits are kept. Its top offset is
// pos+S, and pos advances by spacing plus the child's current height. Example: B 4, S 2 and
// heights 10 and 20 give offsets 6 and 18. The scroll bounds are then recomputed for the new
// layout.
void GuiNodeList::arrangeVertically()
{
  float S = itemSpacing.pixels, B = borderSize.pixels;
  float pos = B;
  for (int i = 0; i < children.size(); i++)
  {
    GuiRect &c = children[i]->rect;
    c.align = (c.align & 3) | GuiRect::ALIGN_TOP;
    c.yOffset = GuiDistance(pos + S);
    pos += S + c.height;
  }
  initScrollParams();
}

int GuiNodeList::addChildAtPos(GuiNode *node, int pos)
{
  if (!node)
    return -1;
  // GuiNode's append takes the node from its parent (and its script); then it moves to its place.
  GuiNode::addChild(node);
  int at = childIndex(node);
  if (at < 0 || node->getParent() != this)
    return -1;
  // pos is 1-based. Zero or a negative value puts the node first, and anything past the end puts
  // it last. Example: pos 3 among 5 children gives index 2.
  int want = pos > 0 ? pos - 1 : 0;
  if (want < 0)
    want = 0;
  if (want > children.size() - 1)
    want = children.size() - 1;
  if (want != at)
  {
    // Moving by erase and then insert shifts the children between the old and new index by one
    // place.
    children.erase(at);
    children.insert(want, 1, &node, 20);
  }
  // The returned index is 0-based, or -1 when the node could not be added.
  return want;
}

int GuiNodeList::childIndex(const GuiNode *node) const
{
  for (int i = 0; i < children.size(); i++)
    if (children[i] == node)
      return i;
  return -1;
}

// Wheel up adds 10 pixels to vertScroll and wheel down subtracts 10, both clamped by
// setVertScroll. The method returns 1 only for these two events.
int GuiNodeList::onWheel(Event *e, EventHandlerHub *)
{
  const StdPcInputEvent *pc = e->asPcInput();
  if (!pc)
    return 0;
  const char *kind = event_class_id_name(pc->inputEventId);
  if (kind == event_class_id_name(MOUSE_WHEEL_UP_EVENT))
    setVertScroll(vertScroll + 10.f);
  else if (kind == event_class_id_name(MOUSE_WHEEL_DOWN_EVENT))
    setVertScroll(vertScroll - 10.f);
  else
    return 0;
  return 1;
}

namespace
{
class GuiNodeListProps final : public GuiWidgetProps
{
public:
  using GuiWidgetProps::GuiWidgetProps;
  // The two keys follow the base widget keys. Their indexes FIRST and FIRST+1 are the ones
  // getSubprop maps to the two distances.
  const Key *ownKeys(int &count) override
  {
    static const Key keys[] = {
      {"itemSpacing", PROPTYPE_SUBPROP},
      {"borderSize", PROPTYPE_SUBPROP},
    };
    count = 2;
    return keys;
  }
  PropertiesAccess *getSubprop(int i) override
  {
    GuiNodeList *n = static_cast<GuiNodeList *>(node);
    if (i == FIRST)
      return n->itemSpacing.getPropertiesAccess();
    if (i == FIRST + 1)
      return n->borderSize.getPropertiesAccess();
    return GuiWidgetProps::getSubprop(i);
  }
};
} // namespace

PropertiesAccess *GuiNodeList::getPropertiesAccess()
{
  // The descriptor is built on first request and then reused from properties.
  if (!properties)
    properties = new GuiNodeListProps(this);
  return properties.get();
}

// Back visuals are drawn first. The children are then drawn inside the list rectangle shrunk by
// the border, and the viewport is restored before the front visuals.
void StdGuiNodeListRenderer::render(GuiNode *node, Event *e)
{
  GuiNodeList *list = RTTI_cast<GuiNodeList>(node);
  gui_draw_placed(backVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getBackVisual())
    v->render(e);
  const GuiRect &r = list->rect;
  // Example: a rect at 0,0 of size 100x50 with border 5 gives the viewport 5,5 to 95,45.
  float b = list->borderSize.evaluate(list->getScreen(), &r);
  StdGuiRender::set_viewport({r.x + b, r.y + b, r.x + r.width - b, r.y + r.height - b});
  bool alive = list->renderChildren(e);
  StdGuiRender::restore_viewport();
  // When renderChildren returns false, the front visuals are skipped.
  if (!alive)
    return;
  gui_draw_placed(frontVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getFrontVisual())
    v->render(e);
}

void StdGuiNodeListRenderer::pushToLua(lua_State *L) { push_lua_object(L, this); }
