// QFB font files read from memory into the font list (glyph textures made in the driver), then
// every character's glyph looked up, names and aliases matched and a text measured; unloaded.
#include "fuzzDriver.h"
#include <gui/ost_stdGuiRender.h>
#include <ioSys/ost_memIo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 18)
    return 0;
  // a report in the middle of a file leaves its fonts listed
  StdGuiRender::close_fonts();
  font_alias_clear();
  fuzz_guard([&] {
    InPlaceMemLoadCB rd(data, int(size));
    load_font_stream(rd, "fuzz/font");
    unsigned sum = 0;
    for (int i = 0; i < StdGuiRender::get_font_count(); i++)
    {
      const StdGuiRender::FontRec *f = StdGuiRender::get_font_rec(i);
      if (!f)
        continue;
      for (int c = 0; c < 256; c++)
        if (const StdGuiRender::FontGlyph *g = f->glyph8(uint8_t(c)))
          sum += g->x1 + g->advance + g->texIndex + (g->u1 > 0.5f);
      for (int c = 0; c < 0x10000; c += 37)
        if (const StdGuiRender::FontGlyph *g = f->glyphW(uint16_t(c)))
          sum += g->y1 + g->advance;
      for (int t = 0; t < f->texCount; t++)
        sum += f->textures[t] ? 1 : 0;
      font_alias_add("alias", i);
      sum += StdGuiRender::get_font_id(f->name) + StdGuiRender::get_font_id("ALIAS");
      StdGuiRender::set_font(i, 1);
      StdGuiRender::Rect r = StdGuiRender::get_str_bbox("Fuzz \x01 text");
      sum += r.x1 > 0;
    }
    StdGuiRender::set_font(-1, 0);
    if (sum == 0xFFFFFFFFu)
      fprintf(stderr, "%u\n", sum);
  });
  StdGuiRender::close_fonts();
  font_alias_clear();
  return 0;
}
