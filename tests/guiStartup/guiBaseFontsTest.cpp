#include "guiStartTestUtil.h"
#include <ioSys/ost_files.h>
#include <sys/stat.h>

using namespace StdGuiRender;

namespace
{
// A file of fonts named by `names`, all over the box font's texture.
QfbFile gf_fonts(std::vector<const char *> names)
{
  QfbFile f = qfb_box_font(names[0], 12);
  for (size_t i = 1; i < names.size(); i++)
  {
    f.fonts.push_back(f.fonts[0]);
    f.fonts.back().name = names[i];
  }
  return f;
}

class GuiBaseFonts : public GuiStartTest
{
protected:
  // The module as the start-up made it (create_gui_base_module would name "gui/fonts.blk" again).
  StartupModule *module()
  {
    for (int i = 0; i < get_startup_module_count(); i++)
      if (strcmp(get_startup_module(i)->getName(), "GUIbase") == 0)
        return get_startup_module(i);
    return nullptr;
  }
  // Writes the description and reloads the module with it at the screen height.
  void reload(const std::string &blk_text, int h = 720)
  {
    module()->term(33);
    writeText("fonts.blk", blk_text);
    set_gui_base_fonts_file((tmp + "/fonts.blk").c_str());
    font_screen_height = h;
    module()->init(33);
  }
  void writeText(const std::string &name, const std::string &text)
  {
    writeFile(name, std::vector<uint8_t>(text.begin(), text.end()));
  }
  std::string fontbins(std::vector<std::string> bases)
  {
    std::string s = "fontbins{\n";
    for (const std::string &b : bases)
      s += "  f:t=\"" + tmp + "/" + b + "\"\n";
    return s + "}\n";
  }
};

struct GfSearchCase
{
  int height;
  std::vector<const char *> files; // heights as text, "" for the plain name
  const char *expect;              // the font loaded, null for the fatal report
};
} // namespace

// The sized file for h, then the next standard height up (1440 at most), then every standard
// height below that down to 480, then the plain file; never a larger one.
TEST_F(GuiBaseFonts, HeightCandidatesInOrder)
{
  const GfSearchCase cases[] = {
    {700, {"700", "720"}, "f700"},
    {700, {"720", "600"}, "f720"},
    {700, {"600", "576"}, "f600"},
    {700, {"576", "480"}, "f576"},
    {700, {"480", ""}, "f480"},
    {700, {""}, "f"},
    {1600, {"1440", "1200"}, "f1440"},
    {1600, {"1200", "1080"}, "f1200"},
    {400, {"480", ""}, "f480"},
    {400, {"400", "480"}, "f400"},
    {1080, {"1050", "1200"}, "f1050"},
    {1440, {""}, "f"},
  };
  int n = 0;
  for (const GfSearchCase &c : cases)
  {
    std::string dir = "s" + std::to_string(n++);
    mkdir((tmp + "/" + dir).c_str(), 0755);
    for (const char *h : c.files)
    {
      std::string name = std::string("f") + h;
      writeFile(dir + "/font" + (*h ? std::string(".") + h : "") + ".bin", write_qfb(gf_fonts({name.c_str()})));
    }
    reload(fontbins({dir + "/font"}), c.height);
    ASSERT_EQ(get_font_count(), 1) << c.height << " " << dir;
    EXPECT_STREQ(get_font_name(0), c.expect) << c.height << " " << dir;
  }
}

TEST_F(GuiBaseFonts, NoCandidateIsFatal)
{
  mkdir((tmp + "/up").c_str(), 0755);
  writeFile("up/font.768.bin", write_qfb(gf_fonts({"f768"})));
  std::string base = tmp + "/up/font";
  EXPECT_DEATH(reload(fontbins({"up/font"}), 700), fatal_report_starts("cannot find font file for: <" + base + ">, h=700"));
}

TEST_F(GuiBaseFonts, FilesLoadInOrderAndFontZeroIsCurrent)
{
  writeFile("two.bin", write_qfb(gf_fonts({"first", "second"})));
  writeFile("one.bin", write_qfb(gf_fonts({"third"})));
  reload(fontbins({"two", "one"}) + "other{ f:t=\"" + tmp + "/none\" }\n");
  ASSERT_EQ(get_font_count(), 3);
  EXPECT_STREQ(get_font_name(0), "first");
  EXPECT_STREQ(get_font_name(1), "second");
  EXPECT_STREQ(get_font_name(2), "third");
  EXPECT_EQ(get_font(), 0);
  EXPECT_STREQ(get_shader_name(), "gui_default");
}

TEST_F(GuiBaseFonts, WithoutFontbinsTheSystemFamilyLoadsAndNoAlias)
{
  mkdir((tmp + "/gui").c_str(), 0755);
  writeFile("gui/system.bin", write_qfb(gf_fonts({"sys"})));
  std::string base = tmp + "/"; // the file layer keeps the pointer
  clear_base_paths();
  add_base_path(base.c_str());
  reload("alias{ big:t=\"sys\" }\n");
  clear_base_paths();
  ASSERT_EQ(get_font_count(), 1);
  EXPECT_STREQ(get_font_name(0), "sys");
  EXPECT_EQ(font_alias_find("big"), -1);
}

TEST_F(GuiBaseFonts, AliasesResolveInBlockOrderAndNeverShadowAFont)
{
  writeFile("t.bin", write_qfb(gf_fonts({"Title", "Body"})));
  reload(fontbins({"t"}) + "alias{ B:t=\"Title\"; C:t=\"B\"; E:t=\"D\"; D:t=\"Body\"; BODY:t=\"Title\"; x:i=1 }\n");
  EXPECT_EQ(get_font_id("B"), 0);
  EXPECT_EQ(get_font_id("C"), 0) << "an alias of an alias made before it";
  EXPECT_EQ(get_font_id("D"), 1);
  EXPECT_EQ(get_font_id("E"), -1) << "named an alias made after it";
  EXPECT_EQ(get_font_id("BODY"), 1) << "named like a font in another case: skipped";
  EXPECT_EQ(font_alias_find("BODY"), -1);
}

TEST_F(GuiBaseFonts, EmptyFontbinsLoadsNothingAndAnEmptyNameReadsNoDescription)
{
  reload("fontbins{}\nalias{ a:t=\"x\" }\n");
  EXPECT_EQ(get_font_count(), 0);
  EXPECT_EQ(get_font(), -1);
  EXPECT_EQ(font_alias_find("a"), -1);
  module()->term(33);
  set_gui_base_fonts_file("");
  module()->init(33);
  EXPECT_EQ(get_font_count(), 0);
  EXPECT_STREQ(get_shader_name(), "gui_default") << "the renderer is initialised all the same";
}

TEST_F(GuiBaseFonts, TerminationDropsFontsPassAndShader)
{
  writeFile("t.bin", write_qfb(gf_fonts({"Title"})));
  reload(fontbins({"t"}));
  ASSERT_EQ(get_font_count(), 1);
  module()->term(33);
  EXPECT_EQ(get_font_count(), 0);
  EXPECT_FALSE(render_started);
  EXPECT_STREQ(get_shader_name(), "");
  // a pass without its bits leaves the module down, one with bit 5 brings it up
  module()->init(0x1E);
  EXPECT_EQ(module()->state, 0);
  module()->init(0x20);
  EXPECT_EQ(module()->state, 1);
}

// The main window's font unit is font 0's space advance and height.
class GuiBaseFontUnits : public GuiBaseFonts
{
  void beforeStartup() override
  {
    writeFile("t.bin", write_qfb(gf_fonts({"Title"})));
    writeText("fonts.blk", fontbins({"t"}));
    set_gui_base_fonts_file((tmp + "/fonts.blk").c_str());
  }
};

TEST_F(GuiBaseFontUnits, WindowTakesTheFirstFontsUnits)
{
  const FontRec *f = get_font_rec(0);
  ASSERT_NE(f, nullptr);
  GuiScreenMetrics &m = main_gui_window->getMetrics();
  EXPECT_EQ(m.fontHeight, f->height);
  EXPECT_EQ(m.fontWidth, f->glyph8(' ')->advance);
}
