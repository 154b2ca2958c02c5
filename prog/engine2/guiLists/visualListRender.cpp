// The visual list renderer: decorations behind the items of the visible range, clipped to the
// list's inner rectangle.
#include <guiLua/ost_guiLists.h>
#include <gui/ost_stdGuiRender.h>

// Draws back visuals, then decorations and items inside a viewport inset by the border, then front
// visuals; layoutItems runs first so item rects and the visible range are current.
void StdGuiVisualListRenderer::render(GuiNode *node, Event *e)
{
  GuiVisualList *list = RTTI_cast<GuiVisualList>(node);
  GuiScreenMetrics *screen = list->getScreen();
  gui_draw_placed(backVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getBackVisual())
    v->render(e);

  list->layoutItems();
  const GuiRect &r = list->rect;
  float b = list->borderSize.evaluate(screen, &r);
  StdGuiRender::set_viewport({r.x + b, r.y + b, r.x + r.width - b, r.y + r.height - b});

  // The visible range of the last layout, never past the items (a list emptied since).
  int count = list->itemCount();
  int first = list->firstVisible, last = list->lastVisible < count ? list->lastVisible : count - 1;
  int hilite = list->mouseHiliteIndex;
  // The mouse decoration is skipped when the hovered item is the first selected one, leaving its
  // selection highlight to show.
  if (GuiVisual *mh = mouseHilight.get())
    if (GuiVisual *item = hilite != list->selectedIndex() ? list->itemAt(hilite) : nullptr)
      gui_draw_placed(mh, node, &item->rect, e);

  if (GuiVisual *sh = selectedHilight.get(); sh && count)
    for (int k = 0; k < list->selectionCount(); k++)
      if (list->selectionRecord(k).visible)
        gui_draw_placed(sh, node, &list->selectionRecord(k).rect, e);

  // The default decoration goes behind each visible item except the hovered one and those whose
  // selection record is visible.
  if (GuiVisual *di = defaultItem.get())
    for (int i = first; i <= last; i++)
    {
      if (i == hilite)
        continue;
      GuiVisual *item = list->itemAt(i);
      bool selected_visible = false;
      for (int k = 0; k < list->selectionCount() && !selected_visible; k++)
        selected_visible = list->selectionRecord(k).visible && list->selectedAt(k) == item;
      if (!selected_visible)
        gui_draw_placed(di, node, &item->rect, e);
    }

  // Items are drawn after every decoration so they sit on top.
  for (int i = first; i <= last && i < list->itemCount(); i++)
    list->itemAt(i)->render(e);
  StdGuiRender::restore_viewport();

  gui_draw_placed(frontVisual.get(), node, &node->rect, e);
  if (GuiVisual *v = node->getFrontVisual())
    v->render(e);
}

void StdGuiVisualListRenderer::pushToLua(lua_State *L) { push_lua_object(L, this); }
