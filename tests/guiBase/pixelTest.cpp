/*
 * Checks GUI drawing pixel by pixel: each test draws into a 1280 x 720 frame and builds the
 * expected frame on the CPU. RefFrame starts from the clear colour and blends source over
 * destination in floats. mismatches counts the pixels where any of red, green or blue differs by
 * more than 1, and EXPECT_FRAME reports the first of them. GuiPixels adds a model of the box
 * font's glyph coverage, so the text tests can predict pixels from the pen position alone.
 */
#include "guiTestUtil.h"
#include <3d/ost_drvTextures.h>
#include <math.h>

using namespace StdGuiRender;

namespace
{
// The expected frame, blended on the CPU in floats (0..1 per channel).
struct RefFrame
{
  // Three floats per pixel, row-major: red, green, blue at (y * W + x) * 3.
  std::vector<float> c;
  explicit RefFrame(DWORD clear) : c(size_t(GuiTest::W) * GuiTest::H * 3)
  {
    // The alpha byte is ignored; clear 0xFF404040 gives 64 / 255 ≈ 0.251 in each channel.
    for (size_t i = 0; i < c.size(); i += 3)
      c[i] = ((clear >> 16) & 0xFF) / 255.f, c[i + 1] = ((clear >> 8) & 0xFF) / 255.f, c[i + 2] = (clear & 0xFF) / 255.f;
  }
  void blend(int x, int y, float r, float g, float b, float a)
  {
    // Writes outside the frame are dropped, so glyph and shadow loops may run past the edges.
    if (x < 0 || y < 0 || x >= GuiTest::W || y >= GuiTest::H)
      return;
    float *p = &c[(size_t(y) * GuiTest::W + x) * 3];
    p[0] = r * a + p[0] * (1 - a), p[1] = g * a + p[1] * (1 - a), p[2] = b * a + p[2] * (1 - a);
  }
  // Pixels farther than 1/255 in a channel (with the first one described).
  int mismatches(const std::vector<DWORD> &px, std::string &first) const
  {
    int bad = 0;
    for (size_t i = 0; i < px.size(); i++)
      for (int k = 0; k < 3; k++)
      {
        // k = 0 takes bits 16..23 (red), 1 green, 2 blue; the expected value is rounded, so 0.5
        // gives 127.5, which lroundf turns into 128.
        int got = int((px[i] >> (16 - 8 * k)) & 0xFF), want = int(lroundf(c[i * 3 + k] * 255));
        if (abs(got - want) > 1)
        {
          if (!bad++)
            first = "pixel " + std::to_string(i % GuiTest::W) + "," + std::to_string(i / GuiTest::W) + " channel " +
                    std::to_string(k) + ": " + std::to_string(got) + " instead of " + std::to_string(want);
          // Stops at the first bad channel, so each pixel counts at most once.
          break;
        }
      }
    return bad;
  }
};

// do/while (0) makes the macro one statement and keeps `first` local to each use.
#define EXPECT_FRAME(ref, px)                        \
  do                                                 \
  {                                                  \
    std::string first;                               \
    EXPECT_EQ((ref).mismatches(px, first), 0) << first; \
  } while (0)

class GuiPixels : public GuiTest
{
protected:
  // Coverage of a box-font glyph at a pixel, texel byte / 255 (0 outside its box).
  float coverage(char c, float pen_x, float pen_y, int x, int y)
  {
    // Glyph width is c % 4 + 5, starting one pixel right of the truncated pen and 12 rows above
    // the baseline. For 'A' (65) at pen 50 and baseline 300 that is x 51..56 and y 288..299. Even
    // columns give 255 / 255, odd columns 160 / 255 ≈ 0.627.
    int w = c % 4 + 5, gx = x - int(pen_x) - 1, gy = y - (int(pen_y) - 12);
    if (gx < 0 || gx >= w || gy < 0 || gy >= 12)
      return 0;
    return (gx % 2 ? 160 : 255) / 255.f;
  }
};

TEST_F(GuiPixels, SolidRectangle)
{
  std::vector<DWORD> px = guiFrame(0xFF000000, [] {
    set_color(Z3DCOLOR(200, 100, 50, 255));
    render_rect(100, 50, 300, 120);
  });
  RefFrame ref(0xFF000000);
  // Half-open: columns 100..299, rows 50..119.
  for (int y = 50; y < 120; y++)
    for (int x = 100; x < 300; x++)
      ref.blend(x, y, 200 / 255.f, 100 / 255.f, 50 / 255.f, 1);
  EXPECT_FRAME(ref, px);
}

TEST_F(GuiPixels, TextureDrawnRightToLeftIsMirrored)
{
  const int TW = 16, TH = 8;
  std::vector<uint32_t> img(TW * TH);
  for (int j = 0; j < TH; j++)
    for (int i = 0; i < TW; i++)
      img[j * TW + i] = 0xFF000000u | uint32_t(i * 16) << 16 | uint32_t(j * 32) << 8 | uint32_t(255 - i * 16);
  BaseTexture *tex = create_tex(nullptr, TW, TH, TEXCF_RGB | TEXFMT_A8R8G8B8, 1, "mirror");
  ASSERT_NE(tex, nullptr);
  ASSERT_TRUE(static_cast<Texture *>(tex)->updateFromImage32((const uint8_t *)img.data(), TW * 4, 0, 0));
  TextureId id = add_managed_texture_basetex("gui_mirror", tex);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] {
    set_texture(id);
    // x0 = 516 lies right of x1 = 500, so screen column i is expected to show texel column TW - 1
    // - i.
    render_rect_t(500 + TW, 300, 500, 300 + TH);
  });
  RefFrame ref(0xFF000000);
  for (int j = 0; j < TH; j++)
    for (int i = 0; i < TW; i++)
    {
      uint32_t t = img[j * TW + (TW - 1 - i)];
      ref.blend(500 + i, 300 + j, ((t >> 16) & 0xFF) / 255.f, ((t >> 8) & 0xFF) / 255.f, (t & 0xFF) / 255.f, 1);
    }
  EXPECT_FRAME(ref, px);
  remove_managed_texture(id);
  tex->destroy();
}

TEST_F(GuiPixels, TextLineInABoxFont)
{
  loadBoxFont();
  const char *text = "Hello, box!";
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] {
    set_color(Z3DCOLOR(255, 200, 100, 255));
    goto_xy(50, 300);
    draw_str(text);
  });
  RefFrame ref(0xFF000000);
  float pen = 50;
  for (const char *p = text; *p; p++)
  {
    // A space draws nothing and only advances the pen by 4.
    if (*p != ' ')
      for (int y = 280; y < 310; y++)
        for (int x = int(pen); x < int(pen) + 12; x++)
          if (float m = coverage(*p, pen, 300, x, y))
            ref.blend(x, y, 1, 200 / 255.f, 100 / 255.f, m);
    // The advance is c % 4 + 7, two more than the glyph width; 'H' (72) gives 7.
    pen += *p == ' ' ? 4 : *p % 4 + 7;
  }
  EXPECT_FRAME(ref, px);
}

TEST_F(GuiPixels, ShadowedTextLine)
{
  loadBoxFont();
  const char *text = "Shade it";
  const DWORD GREY = 0xFF404040;
  std::vector<DWORD> px = guiFrame(GREY, [&] {
    // The reference treats this as a blue shadow offset 2 right and 2 down, beneath the white
    // glyph.
    set_font_fx(1, 0, 2, 2, Z3DCOLOR(0, 0, 255, 255));
    set_color(Z3DCOLOR(255, 255, 255, 255));
    goto_xy(100, 400);
    draw_str(text);
    reset_font_fx();
  });
  RefFrame ref(GREY);
  float pen = 100;
  for (const char *p = text; *p; p++)
  {
    if (*p != ' ')
    {
      // the glyph's quad grows by the shadow's reach: 2 units on every side
      int w = *p % 4 + 5, x0 = int(pen) + 1 - 2, x1 = int(pen) + 1 + w + 2;
      for (int y = 400 - 12 - 2; y < 400 + 2; y++)
        for (int x = x0; x < x1; x++)
        {
          float m = coverage(*p, pen, 400, x, y), s = coverage(*p, pen, 400, x - 2, y - 2);
          // Glyph over shadow composed first, then blended once. With m = 0 and s = 1, a = 1 and
          // the colour is pure blue. With m = 160 / 255 and s = 1, a = 1, red and green are 0.627
          // and blue is 1.
          float a = m + s * (1 - m);
          if (a > 0)
            ref.blend(x, y, m / a, m / a, (m + s * (1 - m)) / a, a);
        }
    }
    pen += *p == ' ' ? 4 : *p % 4 + 7;
  }
  EXPECT_FRAME(ref, px);
}
} // namespace
