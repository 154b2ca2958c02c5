/*
 * Keeps a capped on-screen message log that fades out, stored in a static list created on first
 * use. screen_log_add appends entries, screen_log_update ages and drops them using
 * screen_log_elapsed, and screen_log_draw renders them with a shadow through StdGuiRender. The
 * list owns each entry's text and frees it through string_allocator.
 */
#include <util/ost_screenLog.h>
#include <gui/ost_stdGuiRender.h>
#include <generic/ost_tab.h>

float screen_log_x = 20, screen_log_y = 20;
int screen_log_font = 0;
float screen_log_elapsed = 0;
bool screen_log_shown = true;

namespace
{
struct EntryList
{
  Tab<ScreenLogEntry> entries{container_allocator};

  void freeAll()
  {
    for (ScreenLogEntry &e : entries)
      string_allocator->free(e.text);
    entries.clearAndShrink();
  }
  ~EntryList() { freeAll(); }
};

EntryList &list()
{
  static EntryList l;
  return l;
}
} // namespace

void screen_log_add(const char *text, Z3DCOLOR color)
{
  Tab<ScreenLogEntry> &e = list().entries;
  // At the cap the oldest entry is dropped first, so the newest message always fits.
  if (e.size() >= SCREEN_LOG_MAX_ENTRIES)
  {
    string_allocator->free(e[0].text);
    e.erase(0);
  }
  ScreenLogEntry n;
  // Null or empty text is kept as a null entry: it still takes a line slot, and draw leaves that
  // line blank.
  n.text = (text && *text) ? dup_string(string_allocator, text) : nullptr;
  n.color = color;
  n.timeLeft = 1.0f;
  e.push_back(n);
}

void screen_log_update()
{
  Tab<ScreenLogEntry> &e = list().entries;
  // Walk backwards so erase(i) does not shift entries not yet visited.
  for (int i = e.size() - 1; i >= 0; i--)
  {
    // Life starts at 1.0 and drops 0.15 per unit of elapsed, so an entry lasts about 6.7 units.
    e[i].timeLeft -= screen_log_elapsed * 0.15f;
    if (e[i].timeLeft < 0)
    {
      string_allocator->free(e[i].text);
      e.erase(i);
    }
  }
  screen_log_elapsed = 0;
}

void screen_log_draw()
{
  Tab<ScreenLogEntry> &e = list().entries;
  if (!e.size() || !screen_log_shown)
    return;
  // Only open and close a render pass when none is active, so drawing inside a caller's pass
  // leaves that pass open.
  bool opened = !StdGuiRender::render_started;
  if (opened)
    StdGuiRender::start_render();
  StdGuiRender::set_font(screen_log_font);
  // without a loaded font there is nothing to measure lines or draw text with
  if (const StdGuiRender::FontRec *font = StdGuiRender::get_font_rec(StdGuiRender::get_font()))
  {
    float line = 1.5f * font->height;
    int x = (int)screen_log_x;
    for (int i = 0; i < e.size(); i++)
    {
      if (!e[i].text)
        continue;
      int y = (int)(screen_log_y + i * line);
      // Fully opaque until timeLeft falls to 0.75, then fades linearly; for example, 0.5 gives
      // alpha 127.
      int alpha = e[i].timeLeft > 0.75f ? 255 : (int)(e[i].timeLeft * 255);
      Z3DCOLOR shadow(0, 0, 0, alpha);
      Z3DCOLOR color = e[i].color;
      color.a = (uint8_t)alpha;
      // The shadow is drawn one pixel down-right first so the text lands on top of it.
      StdGuiRender::goto_xy(float(x + 1), float(y + 1));
      StdGuiRender::set_color(shadow);
      StdGuiRender::draw_str(e[i].text);
      StdGuiRender::goto_xy(float(x), float(y));
      StdGuiRender::set_color(color);
      StdGuiRender::draw_str(e[i].text);
    }
  }
  if (opened)
    StdGuiRender::end_render();
}

void screen_log_term()
{
  list().freeAll();
  screen_log_elapsed = 0;
}

void screen_log_clear()
{
  screen_log_term();
  screen_log_x = screen_log_y = 20;
  screen_log_font = 0;
}

int screen_log_count() { return list().entries.size(); }

const ScreenLogEntry *screen_log_entry(int i)
{
  Tab<ScreenLogEntry> &e = list().entries;
  return i >= 0 && i < e.size() ? &e[i] : nullptr;
}
