// GUI markup from outside: byte 0 even, a rich text (tags, tabs, line feeds) laid out in a text
// visual of the width in byte 1 and measured with the height limit in byte 2, over the box
// font; byte 0 odd, a settings text loaded into a node tree ("Node" and "Button" blocks), whose
// properties are then read back.
#include "fuzzDriver.h"
#include <guiLua/ost_guiInput.h>
#include <guiLua/ost_guiStd.h>
#include <gui/ost_stdGuiRender.h>
#include <ioSys/ost_memIo.h>
#include <qfbWrite.h>
#include <stdlib.h>

static int fuzz_font = -1;

static void fuzz_gui_set_up()
{
  static bool done = false;
  if (done)
    return;
  done = true;
  std::vector<uint8_t> bytes = write_qfb(qfb_box_font("Box", 12));
  InPlaceMemLoadCB rd(bytes.data(), int(bytes.size()));
  int before = StdGuiRender::get_font_count();
  load_font_stream(rd, "fuzz/box");
  fuzz_font = before;
  init_default_gui_skin();
}

static unsigned read_props(PropertiesAccess *pa, int depth)
{
  unsigned sum = 0;
  if (!pa || depth > 6)
    return sum;
  for (int i = 0; i < pa->getPropCount(); i++)
  {
    sum += pa->getPropType(i) + pa->getBool(i) + pa->getInt(i);
    const char *t = pa->getText(i);
    sum += t ? unsigned(strlen(t)) : 0;
    if (pa->getPropType(i) == PROPTYPE_SUBPROP && !(pa->getPropName(i) && strcmp(pa->getPropName(i), "parent") == 0))
      sum += read_props(pa->getSubprop(i), depth + 1);
  }
  return sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 3 || size > 1 << 16)
    return 0;
  fuzz_gui_set_up();
  // An exact copy with its terminating zero: a read past it is a finding.
  size_t n = size - 3;
  char *text = (char *)malloc(n + 1);
  memcpy(text, data + 3, n);
  text[n] = 0;
  unsigned sum = 0;
  fuzz_guard([&] {
    if (!(data[0] & 1))
    {
      StdGuiTextVisual t;
      t.rect.xSize = GuiDistance(float(data[1]) * 4);
      t.rect.ySize = GuiDistance(200);
      t.setRect(nullptr, nullptr);
      t.baseFont = fuzz_font;
      t.baseAlignX = data[0] >> 1 & 3;
      t.baseAlignY = data[0] >> 3 & 7;
      t.setText(text);
      t.relayout();
      for (const TextFragment &f : t.fragments)
        sum += unsigned(strlen(f.text)) + (f.x > 0) + f.color.u;
      TextMeasure m = gui_measure_text(text, fuzz_font, float(data[1]), data[0] >> 1 & 3, data[2] == 255 ? -1 : data[2]);
      sum += m.count + (m.height > 0);
    }
    else
    {
      DataBlock blk;
      if (blk.loadFromText(text, int(n)))
      {
        GuiNode root;
        root.getPropertiesAccess()->loadFromBlock(blk);
        sum += read_props(root.getPropertiesAccess(), 0);
      }
    }
  });
  free(text);
  if (sum == 0xFFFFFFFFu)
    fprintf(stderr, "%u\n", sum);
  return 0;
}
