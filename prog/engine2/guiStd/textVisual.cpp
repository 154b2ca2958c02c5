// The rich text visual: words with colour and font tags laid out into lines (wrapped at blanks,
// aligned or justified), drawn as fragments; the same layout run measures texts for scripts.
#include <guiLua/ost_guiStd.h>
#include <guiLua/ost_guiIds.h>
#include <gui/ost_stdGuiRender.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

OST_DEFINE_HANDLER_CLASS(StdGuiTextVisual)

static const char *const align_names[] = {"left", "right", "center", "justify", "top", "bottom"};

int gui_text_align_code(const char *name)
{
  // Names are matched case-insensitively.
  if (name)
    for (int i = 0; i < 6; i++)
      if (strcasecmp(name, align_names[i]) == 0)
        return i;
  // A null or unknown name gives 2, which is "center".
  return 2;
}

const char *gui_text_align_name(int code) { return code >= 0 && code < 6 ? align_names[code] : "???"; }

namespace
{
// The codes are indexes into align_names, with left as 0.
enum
{
  ALIGN_RIGHT = 1,
  ALIGN_CENTER = 2,
  ALIGN_JUSTIFY = 3,
  ALIGN_TOP = 4,
  ALIGN_BOTTOM = 5,
};

struct LineWord
{
  // Index of the word's fragment in the visual's fragments.
  int fragment;
  // A glued word has no justify gap after it.
  bool glued;
  float width;
};

// relayout runs this with vis set, to build fragments; gui_measure_text runs it with vis null,
// where only lineY, lineHeight and lastWordEnd matter.
struct TextLayoutState
{
  StdGuiTextVisual *vis = nullptr;
  float x = 0, y = 0, width = 0, height = 0;
  Z3DCOLOR color = Z3DCOLOR(0u);
  int font = 0;
  int alignX = 0, alignY = 0;
  // penX and lineY are relative to the box, and relayout adds the rect offsets afterwards.
  float penX = 0, lineY = 0;
  float addLinespacing = 0;
  float lineHeight = 0, spaceWidth = 1, fontHeight = 1;
  float lineWidth = 0;
  float firstLineHeight = 0;
  bool firstLine = true;
  bool prevGlued = false;
  // -1 means no height limit.
  int heightLimit = -1;
  float baselineShift = 0;
  const char *lastWordEnd = nullptr;
  Tab<LineWord> words{container_allocator};
  Tab<char> scratch{container_allocator};

  void selectFont(int index)
  {
    font = index;
    const StdGuiRender::FontRec *f =
      index >= 0 && index < StdGuiRender::get_font_count() ? StdGuiRender::get_font_rec(index) : nullptr;
    if (f && f->loaded && f->glyphCount)
    {
      // The line step includes the visual's extra spacing.
      lineHeight = float(f->lineSpacing) + addLinespacing;
      spaceWidth = float(f->glyph8(' ')->advance);
      fontHeight = float(f->height);
    }
    else
    {
      // Without a usable font, lines step only by the extra spacing.
      lineHeight = addLinespacing;
      spaceWidth = 1;
      fontHeight = 1;
    }
  }

  void finishLine(bool last_of_paragraph, bool advance)
  {
    if (vis && words.size())
    {
      Tab<TextFragment> &frags = vis->fragments;
      float shift = 0;
      // Right alignment shifts by the free width, and centring by half of it; for example width
      // 200 and lineWidth 150 give shifts of 50 and 25.
      if (alignX == ALIGN_RIGHT)
        shift = floorf(width - lineWidth + 0.5f);
      else if (alignX == ALIGN_CENTER)
        shift = floorf((width - lineWidth) * 0.5f + 0.5f);
      if (shift != 0)
        for (const LineWord &w : words)
          frags[w.fragment].x += shift;
      // Justification skips the last line of a paragraph and lines with a single word.
      if (alignX == ALIGN_JUSTIFY && !last_of_paragraph && words.size() >= 2)
      {
        int gaps = 0;
        // Gaps are counted after each word except the last, leaving out glued words.
        for (int j = 0; j + 1 < words.size(); j++)
          gaps += !words[j].glued;
        // For example width 200, lineWidth 170 and 3 gaps give extra = 10, so the second, third
        // and fourth words move by 10, 20 and 30.
        float extra = gaps > 0 ? (width - lineWidth) / float(gaps) : 0.f;
        // An overfull line gives a negative extra, and it is left as it is.
        if (gaps > 0 && extra > 0)
        {
          int d = 0;
          for (int j = 1; j < words.size(); j++)
          {
            d += !words[j - 1].glued;
            TextFragment &f = frags[words[j].fragment];
            f.x = floorf(f.x + float(d) * extra + 0.5f);
          }
        }
      }
    }
    // At the end of the text the line is not advanced, so lineY stays at the top of the last line.
    if (advance)
    {
      penX = 0;
      lineY += lineHeight;
      lineWidth = 0;
    }
    words.clear();
    firstLine = false;
    prevGlued = false;
  }

  // False when the height limit stops the run.
  bool placeWord(const char *start, const char *end, char sep)
  {
    // Runs of separators give empty words, and these place nothing.
    int len = int(end - start);
    if (len <= 0)
      return true;
    // The word on its own (the measure of UTF-8 text reads up to the terminating zero): in the
    // visual's pool, or in scratch room when measuring.
    Tab<char> &room = vis ? vis->textPool : scratch;
    // When measuring, only the width is needed, so the scratch room holds one word at a time.
    if (!vis)
      room.clear();
    int ofs = room.append(len + 1, nullptr, 4096);
    memcpy(&room[ofs], start, len);
    room[ofs + len] = 0;
    // Words are measured without kerning.
    StdGuiRender::Rect box = StdGuiRender::get_str_bbox_of(font, 0, &room[ofs], -1);
    float wordWidth = box.x0 <= box.x1 ? box.x1 - box.x0 : 0.f;
    // A space is counted only when the line already has text.
    float needed = lineWidth + (lineWidth > 0 ? spaceWidth : 0.f) + wordWidth;
    if (needed > width)
    {
      // The word that would start a line past the limit is dropped from the pool, and the run
      // stops.
      if (heightLimit >= 0 && lineY + lineHeight > float(heightLimit))
      {
        room.resize(ofs);
        return false;
      }
      finishLine(false, true);
    }
    if (lineWidth > 0 && !prevGlued)
    {
      penX += spaceWidth;
      lineWidth += spaceWidth;
    }
    lastWordEnd = end;
    // A tab or the end of the text glues the word to the next one: no space is put between them,
    // and there is no justify gap.
    bool glued = sep == '\t' || sep == '\0';
    if (vis)
    {
      TextFragment f;
      f.color = color;
      f.font = font;
      f.x = penX;
      f.y = lineY + baselineShift;
      // The pool may still grow during the run, so the pointer is filled in after layout from
      // textOfs.
      f.text = nullptr;
      f.textOfs = ofs;
      int idx = vis->fragments.push_back(f, 20);
      words.push_back(LineWord{idx, glued, wordWidth}, 8);
    }
    prevGlued = glued;
    penX += wordWidth;
    lineWidth += wordWidth;
    // The tallest font used on the first line sets firstLineHeight, which relayout uses for
    // vertical alignment.
    if (firstLine && fontHeight > firstLineHeight)
      firstLineHeight = fontHeight;
    return true;
  }

  int fontHeightOf(int index)
  {
    const StdGuiRender::FontRec *f =
      index >= 0 && index < StdGuiRender::get_font_count() ? StdGuiRender::get_font_rec(index) : nullptr;
    return f && f->loaded && f->glyphCount ? f->height : 1;
  }

  // The tags and words of the text; base colour and font are those of the visual when there is one.
  void run(const char *text, Z3DCOLOR base_color, int base_font)
  {
    color = base_color;
    selectFont(base_font);
    lastWordEnd = text;
    const char *p = text, *word = nullptr;
    // pending places the word that started at word and ends at p; with no word started it passes
    // an empty range, which places nothing.
    auto pending = [&](char sep) {
      bool ok = placeWord(word ? word : p, p, sep);
      word = nullptr;
      return ok;
    };
    for (;;)
    {
      char c = *p;
      if (c == '\0')
      {
        // The last line is treated as the end of a paragraph, so it is not justified and not
        // advanced.
        if (pending('\0'))
          finishLine(true, false);
        break;
      }
      if (c == ' ' || c == '\t')
      {
        if (!pending(c))
          break;
        p++;
        continue;
      }
      if (c == '\n')
      {
        if (!pending(c))
          break;
        // A newline always advances, even on an empty line, so blank lines add height.
        finishLine(true, true);
        p++;
        continue;
      }
      if (c == '<' && strncmp(p, "<color=#", 8) == 0)
      {
        // A tag ends the current word as if it were a blank.
        if (!pending(' '))
          break;
        p += 8;
        uint32_t v = 0xFF00FFFFu;
        // Hex digits overwrite v from the top nibble down and stop at the first non-hex character,
        // so a short value keeps the default's lower nibbles; for example i=0 writes bits 28..31.
        for (int i = 0; i < 8; i++, p++)
        {
          int d;
          if (*p >= '0' && *p <= '9')
            d = *p - '0';
          else if (*p >= 'a' && *p <= 'f')
            d = *p - 'a' + 10;
          else if (*p >= 'A' && *p <= 'F')
            d = *p - 'A' + 10;
          else
            break;
          int sh = 28 - i * 4;
          v = (v & ~(0xFu << sh)) | uint32_t(d) << sh;
        }
        // The four bytes of v, from the top, go to the colour in constructor order.
        color = Z3DCOLOR(int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF));
        // The closing character, never the end of the text.
        if (*p)
          p++;
        continue;
      }
      if (c == '<' && strncmp(p, "</color>", 8) == 0)
      {
        if (!pending(' '))
          break;
        if (vis)
          color = base_color;
        p += 8;
        continue;
      }
      if (c == '<' && strncmp(p, "<font=", 6) == 0)
      {
        if (!pending(' '))
          break;
        // The font name runs up to the next '>'.
        const char *name = p + 6, *close = strchr(name, '>');
        if (!close)
        {
          // Only the tag and the character after it are skipped, never the end of the text.
          p += 6;
          if (*p)
            p++;
          continue;
        }
        String n(name, int(close - name));
        int id = StdGuiRender::get_font_id(n.str());
        // An unknown font name keeps the current font and baseline shift.
        if (id >= 0)
        {
          float prev_height = float(fontHeightOf(font));
          selectFont(id);
          // Words in a smaller font are moved down by half the height difference; for example a
          // previous height of 20 and a new height of 12 give +4 in y.
          baselineShift = (prev_height - float(fontHeightOf(id))) * 0.5f;
        }
        p = close + 1;
        continue;
      }
      if (c == '<' && strncmp(p, "</font>", 7) == 0)
      {
        if (!pending(' '))
          break;
        if (vis)
          selectFont(base_font);
        // Closing a font tag always clears the baseline shift.
        baselineShift = 0;
        p += 7;
        continue;
      }
      // A word starts at its first character that is not a separator or a tag.
      if (!word)
        word = p;
      p++;
    }
  }
};
} // namespace

void StdGuiTextVisual::clearFragments()
{
  fragments.clear();
  textPool.clear();
}

void StdGuiTextVisual::relayout()
{
  // The layout is marked valid first, so an empty text also counts as laid out, with no fragments.
  layoutValid = true;
  clearFragments();
  if (text.empty())
    return;
  TextLayoutState st;
  st.vis = this;
  st.x = rect.x, st.y = rect.y, st.width = rect.width, st.height = rect.height;
  st.alignX = baseAlignX;
  st.alignY = baseAlignY;
  st.addLinespacing = addLinespacingPix;
  st.run(text.str(), baseTextColor, baseFont);
  float dy;
  // Top alignment uses the first line's height, bottom alignment uses the last line's top, and
  // every other code, the horizontal ones included, centres; for example firstLineHeight 16,
  // height 100 and lineY 32 give dy = (16+100-1-32)*0.5 = 41.5.
  if (baseAlignY == ALIGN_TOP)
    dy = st.firstLineHeight - 1;
  else if (baseAlignY == ALIGN_BOTTOM)
    dy = rect.height - st.lineY - 1;
  else
    dy = (st.firstLineHeight + rect.height - 1 - st.lineY) * 0.5f;
  float oy = floorf(dy + rect.y + 0.5f);
  for (TextFragment &f : fragments)
  {
    // Fragments become absolute, and their text pointers are bound now that the pool no longer
    // grows.
    f.x += rect.x;
    f.y += oy;
    f.text = &textPool[f.textOfs];
  }
}

void StdGuiTextVisual::setText(const char *t)
{
  // Setting the same text keeps the current layout.
  if (strcmp(t ? t : "", text.str()) == 0)
    return;
  text = t ? t : "";
  // The layout is rebuilt lazily, on the next render.
  layoutValid = false;
}

void StdGuiTextVisual::setRect(const GuiScreenMetrics *metrics, const GuiRect *parent_rect)
{
  float ox = rect.x, oy = rect.y, ow = rect.width, oh = rect.height;
  GuiVisual::setRect(metrics, parent_rect);
  // Only a real change of the rect invalidates the layout.
  if (ox != rect.x || oy != rect.y || ow != rect.width || oh != rect.height)
    layoutValid = false;
}

void StdGuiTextVisual::render(Event *e)
{
  // A fully faded visual returns before any relayout and before the base render.
  if (isHidden() || visFactor <= 0.f)
    return;
  if (!layoutValid)
    relayout();
  float bottom = rect.y + rect.height;
  if (clip)
    StdGuiRender::set_viewport({rect.x, rect.y, rect.x + rect.width, bottom});
  for (const TextFragment &f : fragments)
  {
    // With clipping, the loop stops at the first fragment starting below the rect, which relies on
    // fragments coming line by line from top to bottom.
    if (clip && f.y >= bottom)
      break;
    if (clip && f.y < rect.y)
      continue;
    StdGuiRender::set_font(f.font, 0);
    StdGuiRender::goto_xy(f.x, f.y);
    StdGuiRender::set_color(gui_vis_factor_color(f.color, visFactor));
    StdGuiRender::draw_str(f.text);
  }
  StdGuiRender::set_font(-1, 0);
  GuiVisual::render(e);
  // The viewport is restored only when it was set above, so the set and restore calls stay paired.
  if (clip)
    StdGuiRender::restore_viewport();
}

TextMeasure gui_measure_text(const char *text, int font, float width, int align_x, int height_limit)
{
  TextLayoutState st;
  st.width = width;
  st.alignX = align_x;
  st.alignY = ALIGN_TOP;
  st.heightLimit = height_limit;
  const char *t = text ? text : "";
  // With no visual there are no fragments, so colour and base colour play no part in the result.
  st.run(t, Z3DCOLOR(0, 0, 0, 255), font);
  // Height is the top of the last line plus one line step; for example, if "ab cd" fits,
  // lastWordEnd is t+5 and the count is 6.
  return TextMeasure{st.lineY + st.lineHeight, int(st.lastWordEnd - t) + 1};
}

namespace
{
// The order must match the TK_ enum, which starts at the base's P_COUNT.
const GuiPropKey text_keys[] = {
  {"baseTextColor", PROPTYPE_Z3DCOLOR},
  {"text", PROPTYPE_TEXT},
  {"baseFont", PROPTYPE_TEXT},
  {"baseAlignX", PROPTYPE_TEXT},
  {"baseAlignY", PROPTYPE_TEXT},
  {"clip", PROPTYPE_BOOL},
  {"visFactor", PROPTYPE_REAL},
  {"addLinespacingPix", PROPTYPE_REAL},
};
enum
{
  TK_COLOR = GuiVisualProps::P_COUNT,
  TK_TEXT,
  TK_FONT,
  TK_ALIGN_X,
  TK_ALIGN_Y,
  TK_CLIP,
  TK_VIS_FACTOR,
  TK_LINESPACING,
  TK_COUNT
};

class TextProps final : public GuiVisualProps
{
public:
  explicit TextProps(StdGuiTextVisual *v) : GuiVisualProps(v), txt(v) {}
  int getPropCount() override { return TK_COUNT; }
  // The 8 is the length of text_keys.
  int getPropType(int i) override { return tableType(text_keys, 8, P_COUNT, i); }
  const char *getPropName(int i) override { return tableName(text_keys, 8, P_COUNT, i); }
  Z3DCOLOR &getColor(Z3DCOLOR &out, int i) override { return out = i == TK_COLOR ? txt->baseTextColor : Z3DCOLOR(0u); }
  const char *getText(int i) override
  {
    switch (i)
    {
      case TK_TEXT: return txt->text.str();
      case TK_FONT: return StdGuiRender::get_font_name(txt->baseFont);
      case TK_ALIGN_X: return gui_text_align_name(txt->baseAlignX);
      case TK_ALIGN_Y: return gui_text_align_name(txt->baseAlignY);
      default: return GuiVisualProps::getText(i);
    }
  }
  bool getBool(int i) override { return i == TK_CLIP ? txt->clip : GuiVisualProps::getBool(i); }
  float getReal(int i) override
  {
    return i == TK_VIS_FACTOR ? txt->visFactor : i == TK_LINESPACING ? txt->addLinespacingPix : 0.f;
  }
  bool setColor(int i, Z3DCOLOR c) override
  {
    if (i != TK_COLOR)
      return false;
    txt->baseTextColor = c;
    // Colours are copied into the fragments, so a change needs a relayout.
    txt->layoutValid = false;
    return true;
  }
  bool setText(int i, const char *v) override
  {
    switch (i)
    {
      case TK_TEXT: txt->setText(v); return true;
      case TK_FONT:
      {
        int id = v ? StdGuiRender::get_font_id(v) : -1;
        // An unknown or missing font name selects font 0.
        txt->baseFont = id < 0 ? 0 : id;
        break;
      }
      case TK_ALIGN_X: txt->baseAlignX = gui_text_align_code(v); break;
      case TK_ALIGN_Y: txt->baseAlignY = gui_text_align_code(v); break;
      default: return GuiVisualProps::setText(i, v);
    }
    // The font and both alignments shape the layout, so changing them invalidates it.
    txt->layoutValid = false;
    return true;
  }
  bool setBool(int i, bool v) override
  {
    if (i != TK_CLIP)
      return GuiVisualProps::setBool(i, v);
    // Clipping is read at draw time, so the layout is kept.
    txt->clip = v;
    return true;
  }
  bool setReal(int i, float v) override
  {
    if (i == TK_VIS_FACTOR)
      txt->visFactor = v;
    else if (i == TK_LINESPACING)
      txt->addLinespacingPix = v;
    else
      return false;
    return true;
  }

private:
  StdGuiTextVisual *txt;
};
} // namespace

PropertiesAccess *StdGuiTextVisual::getPropertiesAccess()
{
  if (!properties)
    properties = new TextProps(this);
  return properties.get();
}
