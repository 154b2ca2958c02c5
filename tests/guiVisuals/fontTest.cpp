// Bitmap fonts from scripts and the layout of texture text.
#include "guiVisualsTestUtil.h"
#include <math.h>

// A numeric character is masked by 255: 321 gives 65 and replaces 'a1', and -188 gives 68, which
// is 'D'. A number passed as the texture is stored as its text "12".
TEST_F(GvLua, CharacterArgumentsSelectEntries)
{
  ASSERT_EQ(run("f = gui.createBitmapFont('digits')"
                " f:setCharTex(65, 'a1') f:setCharTex('B', 'b1') f:setCharTex(321, 12)"
                " f:setCharTex(-188, 'neg') f:setCharTex('C', {})"),
    "");
  GuiBitmapFont *f = global<GuiBitmapFont>("f");
  ASSERT_NE(f, nullptr);
  EXPECT_STREQ(f->chars[65].textureName.str(), "12") << "321 selects entry 65; a number names a picture as text";
  EXPECT_STREQ(f->chars['B'].textureName.str(), "b1");
  EXPECT_STREQ(f->chars['D'].textureName.str(), "neg") << "-188 & 255";
  EXPECT_STREQ(f->chars['C'].textureName.str(), "") << "another type stores an empty name";
  EXPECT_EQ(str("f:getName()"), "digits");
}

TEST_F(GvLua, BadCharacterArgumentsRaise)
{
  ASSERT_EQ(run("f = gui.createBitmapFont('digits')"), "");
  struct
  {
    const char *code, *error;
  } const cases[] = {
    {"f:setCharTex('', 'x')", "no character for BitmapFont(digits)"},
    {"f:setCharTex(nil, 'x')", "no character for BitmapFont(digits)"},
    {"f:setCharTex({}, 'x')", "no character for BitmapFont(digits)"},
    {"f:setCharTex('AB', 'x')", "illegal character 'AB' for BitmapFont(digits)"},
    {"f:setCharTex('\\195\\164', 'x')", "illegal character '\xC3\xA4' for BitmapFont(digits)"},
  };
  // Each case runs in a child process that must exit with the Lua error report.
  for (const auto &c : cases)
    expectLuaError(c.code, c.error);
}

TEST_F(GvLua, FontsAreFoundByNameWhateverTheCase)
{
  ASSERT_EQ(run("a = gui.createBitmapFont('Digits') b = gui.createBitmapFont('digits') c = gui.createBitmapFont(7)"
                " d = gui.createBitmapFont({})"),
    "");
  // Fonts named by a number or by a table are also created, so all four count.
  EXPECT_EQ(bitmap_font_count(), 4);
  // The lookup ignores case, and of two fonts with the same name the one created first wins.
  EXPECT_TRUE(num("gui.getBitmapFont('DIGITS') == a and 1 or 0")) << "the first of the name";
  EXPECT_TRUE(num("gui.getBitmapFont('x', 7) == c and 1 or 0")) << "the last argument";
  EXPECT_EQ(str("gui.getBitmapFont('')"), "nil");
  EXPECT_EQ(str("gui.getBitmapFont()"), "nil");
  EXPECT_EQ(str("gui.getBitmapFont('none')"), "nil");
  // A font created from a table gets an empty name, and looking up '' never finds it.
  EXPECT_EQ(str("d:getName()"), "");
  EXPECT_EQ(str("gui.getBitmapFont('')"), "nil") << "a font named \"\" is never found";
}

TEST_F(GvLua, SizesAndSpacingCopyDistances)
{
  ASSERT_EQ(run("f = gui.createBitmapFont('f')"
                " f:setDefSize(GuiDistance({pixels = 16}), GuiDistance({pixels = 24, fontHeight = 1}))"
                " f:setSpacing(GuiDistance({pixels = 2}))"
                " f:setDefSize(nil, nil) f:setSpacing(nil)"
                " s = f:getSpacing() s.pixels = 9"
                " g = gui.createBitmapFont('g') g:setDefSize(GuiDistance({fontWidth = 2}), nil)"),
    "");
  // Passing nil for a size or spacing leaves the earlier value as it was.
  EXPECT_EQ(num("f:getDefWidth()"), 16) << "nil changes nothing";
  EXPECT_EQ(num("f:getDefHeight()"), 24);
  EXPECT_EQ(num("f:getSpacing().pixels"), 2) << "getSpacing hands out a copy";
  // Only the pixels component of a distance is taken, so fontWidth = 2 gives 0.
  EXPECT_EQ(num("g:getDefWidth()"), 0) << "only the pixels component";
  expectLuaError("f:setSpacing(f)", "GuiDistance expected");
}

TEST_F(GvLua, DeletingARegisteredFontUnregistersItAndTextsLoseIt)
{
  ASSERT_EQ(run("f = gui.createBitmapFont('menu') f:setCharTex('A', 'tex/a')"
                " t = GuiTextureTextVisual() t.font = 'MENU' t.text = 'AAA'"),
    "");
  GuiTextureTextVisual *t = global<GuiTextureTextVisual>("t");
  ASSERT_NE(t, nullptr);
  // The name was assigned in capitals, but reading it back gives the font's own name.
  EXPECT_EQ(str("t.font"), "menu");
  t->setRect(nullptr, nullptr);
  // One cell is laid out for each character of "AAA".
  ASSERT_EQ(t->cells.size(), 3);
  ASSERT_EQ(run("GuiBitmapFont.delete(f)"), "");
  EXPECT_EQ(bitmap_font_count(), 0);
  EXPECT_EQ(str("gui.getBitmapFont('menu')"), "nil");
  // After the delete, the text's font reads as empty, both from Lua and from C++.
  EXPECT_EQ(str("t.font"), "");
  EXPECT_EQ(t->font.get(), nullptr);
  t->render(nullptr); // draws nothing of its own and reads no freed font
}

TEST_F(GvLua, UnknownFontNamesFallBackToDefault)
{
  ASSERT_EQ(run("t = GuiTextureTextVisual() t.font = 'none'"), "");
  // An unknown name gives no font until a font named 'default' exists; after that the unknown name
  // falls back to it.
  EXPECT_EQ(str("t.font"), "");
  ASSERT_EQ(run("d = gui.createBitmapFont('default') t.font = 'none'"), "");
  EXPECT_EQ(str("t.font"), "default");
}

namespace
{
// Each case gives the alignment, the font's and the text's own gap, and the expected first cell
// corner and layout width.
struct TextLayoutCase
{
  const char *text;
  float alignX, alignY, fontGap, ownGap;
  float firstX, firstY, layoutWidth;
};
} // namespace

TEST_F(GvPictures, TextureTextLaysCellsOutInItsRectangle)
{
  factory.sizes["tex/a"] = {16, 16};
  GuiBitmapFont *f = create_bitmap_font("f");
  f->defWidth = GuiDistance(16);
  f->defHeight = GuiDistance(24);
  f->setCharTex('a', "tex/a");
  // rectangle (10, 20) 200 x 40
  const TextLayoutCase cases[] = {
    {"abc", -1, -1, 2, 1, 10, 20, 57},
    {"abc", 1, 1, 2, 1, 153, 36, 57}, // the last gap ends at the right edge: 153 + 57 = 210
    {"abc", 0, 0, 2, 1, 82, 28, 57},  // floor(10 + 143 / 2 + 0.5), floor(20 + 8 + 0.5)
    {"ab", -1, 0, -20, 0, 10, 28, -8},
    {"a", 3, 0, 0, 0, 378, 28, 16}, // other values extrapolate
  };
  // The step is 16 + 2 + 1 = 19 and the width counts every gap: 3 x 19 = 57. Position is rect +
  // (align + 1) / 2 x (free space), so alignX 3 gives 10 + 2 x (200 - 16) = 378.
  for (const auto &c : cases)
  {
    GuiTextureTextVisual t;
    t.rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
    t.rect.xOffset = GuiDistance(10);
    t.rect.yOffset = GuiDistance(20);
    t.rect.xSize = GuiDistance(200);
    t.rect.ySize = GuiDistance(40);
    t.font = f;
    f->spacing = GuiDistance(c.fontGap);
    t.spacing = GuiDistance(c.ownGap);
    t.alignX = c.alignX, t.alignY = c.alignY;
    t.setText(c.text);
    t.setRect(nullptr, nullptr);
    int n = int(strlen(c.text));
    ASSERT_EQ(t.cells.size(), n) << c.text;
    EXPECT_FLOAT_EQ(t.layoutWidth, c.layoutWidth) << c.text << " " << c.alignX;
    EXPECT_FLOAT_EQ(t.cells[0].p[0], c.firstX) << c.text << " " << c.alignX;
    EXPECT_FLOAT_EQ(t.cells[0].p[1], c.firstY) << c.text << " " << c.alignY;
    float step = 16 + c.fontGap + c.ownGap;
    for (int i = 0; i < n; i++)
    {
      const float *p = t.cells[i].p;
      float x = c.firstX + i * step, y = c.firstY;
      // The corners go top-left, bottom-left, bottom-right, top-right; each cell is 16 wide and 24
      // high.
      const float want[8] = {x, y, x, y + 24, x + 16, y + 24, x + 16, y};
      for (int k = 0; k < 8; k++)
        EXPECT_FLOAT_EQ(p[k], want[k]) << c.text << " cell " << i << " " << k;
    }
  }
  // 'a' has its picture now; 'b' and 'c' have none (they draw nothing)
  EXPECT_GE(f->chars['a'].pictureId, 0);
  EXPECT_EQ(f->chars['b'].pictureId, -1);
  clear_bitmap_fonts();
}

TEST_F(GvPictures, ReplacingAndDestroyingFontsReleaseTheirPictures)
{
  factory.sizes["tex/a"] = {16, 16};
  factory.sizes["tex/b"] = {16, 16};
  GuiBitmapFont *f = create_bitmap_font("f");
  f->setCharTex('a', "tex/a");
  // Acquiring the character loads its picture, so there is a texture for the replacement to
  // release.
  int id = f->acquireChar('a').pictureId;
  ASSERT_GE(id, 0);
  // Replacing the texture name destroys the acquired texture and sets pictureId back to -1.
  f->setCharTex('a', "tex/b");
  EXPECT_EQ(factory.destroyed, 1);
  EXPECT_EQ(f->chars['a'].pictureId, -1);
  // The new picture is acquired again, so clearing the fonts has a second texture to destroy.
  f->acquireChar('a');
  clear_bitmap_fonts();
  EXPECT_EQ(factory.destroyed, 2);
  EXPECT_EQ(bitmap_font_count(), 0);
}
