/*
 * Checks the pixels that HlTestPage::paint returns for styled pages, and how resources requested
 * through the load callback reach the page. paint gives one 32-bit ARGB value per pixel, row by
 * row, so pixel reads index y times width plus x. Tests compare exact colours where an area is
 * uniform and count channel thresholds where text or ticks vary. The loading tests either preset
 * page.files, which the callback answers at once, or build the page with hold set so that
 * unanswered requests wait for HTMLayoutDataReady; they watch completes to see when the document
 * reports completion.
 */
#include "hlTestPage.h"
#include <gtest/gtest.h>
#include <imageWriters.h>

namespace
{

uint32_t pixel(const std::vector<uint32_t> &p, int width, int x, int y) { return p[size_t(y) * width + x]; }

// BGRA bytes of one pixel, as the writers take them.
void put_bgra(std::vector<uint8_t> &out, uint32_t argb)
{
  // Lowest byte first, so 0xFFFF0000 becomes 00 00 FF FF: blue, green, red, alpha.
  out.push_back(uint8_t(argb));
  out.push_back(uint8_t(argb >> 8));
  out.push_back(uint8_t(argb >> 16));
  out.push_back(uint8_t(argb >> 24));
}

} // namespace

TEST(HlPaint, ABoxPaintsItsColourAndDisplayNoneRemovesIt)
{
  HlTestPage page(R"(<html><body style="margin:0;background:#0000ff">
    <div id="red" style="position:absolute;left:10px;top:10px;width:50px;height:50px;background:#ff0000"></div>
    </body></html>)");
  std::vector<uint32_t> p = page.paint(200, 100);
  ASSERT_EQ(p.size(), 200u * 100u);
  // The div covers 10 to 59 on both axes, so (59,59) is still red and (60,60) is the blue body.
  EXPECT_EQ(pixel(p, 200, 20, 20), 0xFFFF0000u);
  EXPECT_EQ(pixel(p, 200, 10, 10), 0xFFFF0000u);
  EXPECT_EQ(pixel(p, 200, 59, 59), 0xFFFF0000u);
  EXPECT_EQ(pixel(p, 200, 60, 60), 0xFF0000FFu);
  EXPECT_EQ(pixel(p, 200, 150, 80), 0xFF0000FFu);
  HTMLayoutSetStyleAttribute(page.byId("red"), "display", u"none");
  // After display none and an update, the repaint shows the body colour where the div was.
  HTMLayoutUpdateElement(page.byId("red"), TRUE);
  p = page.paint(200, 100);
  EXPECT_EQ(pixel(p, 200, 20, 20), 0xFF0000FFu);
}

TEST(HlPaint, APictureFromDataReadyDrawsItsPixels)
{
  const uint32_t colours[4] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFFFFu};
  std::vector<uint8_t> bgra;
  for (uint32_t c : colours)
    put_bgra(bgra, c);
  // hold is true, so dot.png stays waiting and the document is not complete until the test
  // supplies its data.
  HlTestPage page("", 200, 100, true);
  page.load(R"(<body style="margin:0;background:#000000"><img id="pic" src="pics/dot.png"
    style="position:absolute;left:0;top:0"></body>)");
  EXPECT_EQ(page.waiting, (std::vector<std::string>{"pics/dot.png"}));
  EXPECT_EQ(page.completes, 0);
  // A 2 by 2 picture of the four colours in row order, so colours[2] is the first pixel of the
  // second row.
  std::vector<uint8_t> png = write_png(2, 2, bgra);
  ASSERT_TRUE(HTMLayoutDataReady(page.hwnd, u"pics/dot.png", png.data(), (DWORD)png.size()));
  EXPECT_EQ(page.completes, 1);
  std::vector<uint32_t> p = page.paint(200, 100);
  EXPECT_EQ(pixel(p, 200, 0, 0), colours[0]);
  EXPECT_EQ(pixel(p, 200, 1, 0), colours[1]);
  EXPECT_EQ(pixel(p, 200, 0, 1), colours[2]);
  EXPECT_EQ(pixel(p, 200, 1, 1), colours[3]);
  // (2,2) lies outside the picture drawn at its natural size, so it shows the black body.
  EXPECT_EQ(pixel(p, 200, 2, 2), 0xFF000000u);
}

TEST(HlPaint, JpegPicturesAndScaledBackgrounds)
{
  // 16 by 16 pixels of one colour at quality 100, so the decoded colour stays within a few units.
  std::vector<uint8_t> bgra;
  for (int i = 0; i < 16 * 16; i++)
    put_bgra(bgra, 0xFF20C040u);
  JpegDesc d;
  d.width = d.height = 16;
  d.quality = 100;
  // No hold: a.jpg is in files, so the callback answers it during load.
  HlTestPage page("", 100, 50);
  page.files["a.jpg"] = write_jpeg(d, bgra);
  page.load(R"html(<body style="margin:0"><img src="a.jpg" style="position:absolute;left:0;top:0;width:32px;height:32px">
    <div style="position:absolute;left:40px;top:0;width:20px;height:20px;background:url(a.jpg) no-repeat"></div></body>)html");
  std::vector<uint32_t> p = page.paint(100, 50);
  // x 1 and 30 fall in the image scaled to 32 pixels and x 45 in the div's background at 40; each
  // channel may differ by 6 from the encoded colour.
  for (int x : {1, 30, 45})
  {
    uint32_t c = pixel(p, 100, x, 10);
    EXPECT_NEAR(int((c >> 16) & 0xFF), 0x20, 6) << x;
    EXPECT_NEAR(int((c >> 8) & 0xFF), 0xC0, 6) << x;
    EXPECT_NEAR(int(c & 0xFF), 0x40, 6) << x;
  }
}

TEST(HlPaint, StateBitsBecomePseudoClasses)
{
  struct Case
  {
    UINT bit;
    const char *selector;
  } cases[] = {{STATE_HOVER, "hover"}, {STATE_ACTIVE, "active"}, {STATE_CHECKED, "checked"},
    {STATE_DISABLED, "disabled"}, {STATE_EXPANDED, "expanded"}, {STATE_CURRENT, "current"}};
  // Each case builds a fresh page where #b is red unless the named pseudo-class applies, then sets
  // and clears the state bit, expecting green and then red again.
  for (const Case &c : cases)
  {
    std::string html = std::string("<style>#b { background: #ff0000 } #b:") + c.selector +
      " { background: #00ff00 }</style><body style='margin:0'><div id='b' style='width:20px;height:20px'></div>";
    HlTestPage page(html, 50, 50);
    EXPECT_EQ(pixel(page.paint(50, 50), 50, 5, 5), 0xFFFF0000u) << c.selector;
    HTMLayoutSetElementState(page.byId("b"), c.bit, 0, TRUE);
    EXPECT_EQ(pixel(page.paint(50, 50), 50, 5, 5), 0xFF00FF00u) << c.selector;
    HTMLayoutSetElementState(page.byId("b"), 0, c.bit, TRUE);
    EXPECT_EQ(pixel(page.paint(50, 50), 50, 5, 5), 0xFFFF0000u) << c.selector;
  }
}

TEST(HlPaint, TextIsDrawnInTheDefaultFace)
{
  HlTestPage page("<body style='margin:0;background:white;color:black;font-size:20px'>WWWW</body>", 100, 30);
  std::vector<uint32_t> p = page.paint(100, 30);
  int dark = 0;
  // The low byte is blue; on white a value under 0x80 counts as ink, and four 20-pixel W glyphs
  // must give more than 40 such pixels.
  for (uint32_t c : p)
    dark += (c & 0xFF) < 0x80;
  EXPECT_GT(dark, 40);
  // The same page without text must be pure white, so the ink above comes from the glyphs.
  HlTestPage empty("<body style='margin:0;background:white'></body>", 100, 30);
  p = empty.paint(100, 30);
  for (uint32_t c : p)
    ASSERT_EQ(c, 0xFFFFFFFFu);
}

TEST(HlPaint, HitTestingFindsOurElements)
{
  HlTestPage page(R"(<body style="margin:0"><div id="outer" style="position:absolute;left:0;top:0;width:100px;height:50px">
    <span id="inner">text</span></div></body>)");
  HELEMENT he = nullptr;
  // (90,40) is inside outer but beyond the short span text, so outer is hit; (2,5) is on the text,
  // so the span is hit.
  ASSERT_EQ(HTMLayoutFindElement(page.hwnd, POINT{90, 40}, &he), HLDOM_OK);
  EXPECT_EQ(hl_test_id(he), "outer");
  HTMLayout_UnuseElement(he);
  ASSERT_EQ(HTMLayoutFindElement(page.hwnd, POINT{2, 5}, &he), HLDOM_OK);
  EXPECT_EQ(hl_test_id(he), "inner");
  HTMLayout_UnuseElement(he);
}

TEST(HlLoading, ResourcesWaitForDataOrDiscardBeforeCompletion)
{
  HlTestPage page("", 200, 100, true);
  page.load(R"html(<html><head><link rel="stylesheet" href="css/page.css"></head>
    <body><img src="img/a.png"><div style="background: url('bg.png')"></div></body></html>)html");
  // Requests come in document order: the sheet, the image, then the div background.
  EXPECT_EQ(page.requests, (std::vector<std::string>{"css/page.css", "img/a.png", "bg.png"}));
  EXPECT_EQ(page.completes, 0);
  const char css[] = "div { background-image: url(../img/b.png) } body { color: red }";
  HTMLayoutDataReady(page.hwnd, u"css/page.css", (LPCBYTE)css, sizeof css - 1);
  EXPECT_EQ(page.requests.back(), "img/b.png"); // relative to the sheet
  EXPECT_EQ(page.completes, 0);
  // 16 bytes are 2 by 2 pixels of 4 bytes each, all 0xFF.
  std::vector<uint8_t> bgra(16, 0xFF);
  std::vector<uint8_t> png = write_png(2, 2, bgra);
  HTMLayoutDataReady(page.hwnd, u"img/a.png", png.data(), (DWORD)png.size());
  HTMLayoutDataReady(page.hwnd, u"bg.png", png.data(), (DWORD)png.size());
  // Completion waits for every request, including img/b.png, which the sheet added.
  EXPECT_EQ(page.completes, 0);
  HTMLayoutDataReady(page.hwnd, u"img/b.png", png.data(), (DWORD)png.size());
  EXPECT_EQ(page.completes, 1);
  EXPECT_FALSE(page.paint(200, 100).empty());
  EXPECT_EQ(page.requests.size(), 4u); // nothing asked twice
}

TEST(HlLoading, AnswersGivenAtOnceCompleteThePageOnlyAfterTheLastRequest)
{
  HlTestPage page("", 100, 50, true);
  const char css[] = "p { color: red }";
  // a.css is in files, so the callback answers it during load, while b.png is absent and is held.
  page.files["a.css"].assign(css, css + sizeof css - 1);
  page.load("<link rel='stylesheet' href='a.css'><img src='b.png'><p>x</p>");
  EXPECT_EQ(page.requests, (std::vector<std::string>{"a.css", "b.png"}));
  EXPECT_EQ(page.completes, 0);
  std::vector<uint8_t> png = write_png(1, 1, std::vector<uint8_t>(4, 0xFF));
  HTMLayoutDataReady(page.hwnd, u"b.png", png.data(), (DWORD)png.size());
  EXPECT_EQ(page.completes, 1);
}

TEST(HlLoading, MissingFilesAreDiscardedAndThePageStillCompletes)
{
  // No hold and no files, so both requests are discarded during the constructor's load and the
  // page completes at once.
  HlTestPage page("<link rel='stylesheet' href='none.css'><img src='none.png'><p>x</p>");
  EXPECT_EQ(page.requests, (std::vector<std::string>{"none.css", "none.png"}));
  EXPECT_EQ(page.completes, 1);
  EXPECT_FALSE(page.paint(100, 50).empty());
}

TEST(HlLoading, StyleSheetsFromDataReadyStyleThePage)
{
  HlTestPage page("", 50, 50);
  const char css[] = "#b { background: #00ff00; width: 10px; height: 10px }";
  page.files["s.css"].assign(css, css + sizeof css - 1);
  page.load("<link rel='stylesheet' href='s.css'><body style='margin:0;background:#000000'><div id='b'></div>");
  std::vector<uint32_t> p = page.paint(50, 50);
  // The sheet sizes #b to 10 pixels, so (5,5) is green and (15,5) is the black body.
  EXPECT_EQ(pixel(p, 50, 5, 5), 0xFF00FF00u);
  EXPECT_EQ(pixel(p, 50, 15, 5), 0xFF000000u);
}

TEST(HlLoading, BrokenPicturesAreSkipped)
{
  HlTestPage page("", 50, 50);
  page.files["bad.png"] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  page.files["bad.jpg"] = {0xFF, 0xD8, 0xFF, 0xE0, 0, 0};
  page.load("<body style='margin:0;background:#000000'><img src='bad.png'><img src='bad.jpg'>"
            "<div style='width:10px;height:10px;background:url(bad.png)'></div>");
  std::vector<uint32_t> p = page.paint(50, 50);
  ASSERT_FALSE(p.empty());
  // The page must still paint, with the body black at a point no picture covers.
  EXPECT_EQ(pixel(p, 50, 40, 40), 0xFF000000u);
}

// A checked box shows a tick, dark on a light box and light on a dark one; an unchecked box none.
TEST(HlPaint, ACheckedBoxDrawsATick)
{
  HlTestPage page(R"(<html><body style="margin:0;background:#808080">
    <input id="light" type="checkbox" style="position:absolute;left:10px;top:10px;width:16px;height:16px;background:#ffffff">
    <input id="dark" type="checkbox" style="position:absolute;left:40px;top:10px;width:16px;height:16px;background:#101010">
    </body></html>)");
  // Counts pixels inside the 16-pixel box, from one pixel in, whose green byte is below 0x40 for a
  // dark tick or above 0xC0 for a light one; an unchecked box must count zero against its own
  // background.
  auto ticked = [&](int left, bool dark_tick) {
    std::vector<uint32_t> p = page.paint(200, 100);
    int marked = 0;
    for (int y = 11; y < 27; y++)
      for (int x = left + 1; x < left + 17; x++)
      {
        int g = (pixel(p, 200, x, y) >> 8) & 0xFF;
        marked += dark_tick ? g < 0x40 : g > 0xC0;
      }
    return marked;
  };
  EXPECT_EQ(ticked(10, true), 0);
  EXPECT_EQ(ticked(40, false), 0);
  // Checking both boxes must mark more than 12 such pixels in each.
  HTMLayoutSetElementState(page.byId("light"), STATE_CHECKED, 0, TRUE);
  HTMLayoutSetElementState(page.byId("dark"), STATE_CHECKED, 0, TRUE);
  EXPECT_GT(ticked(10, true), 12);
  EXPECT_GT(ticked(40, false), 12);
}
