// Standard visuals drawn on the headless driver: hiding, own logical screens, empty texts,
// visibility factors, fonts by name, the hilite switch.
#include "guiStdTestUtil.h"

using GuiStdVisuals = GuiStdDraw;

TEST_F(GuiStdVisuals, VisFactorScalesEveryChannel)
{
  struct
  {
    Z3DCOLOR in;
    float f;
    Z3DCOLOR out;
  } const cases[] = {
    {Z3DCOLOR(32, 64, 128, 255), 0.5f, Z3DCOLOR(16, 32, 64, 128)},
    {Z3DCOLOR(32, 64, 128, 255), 1.0f, Z3DCOLOR(32, 64, 128, 255)},
    {Z3DCOLOR(32, 64, 128, 255), 2.0f, Z3DCOLOR(32, 64, 128, 255)},
    {Z3DCOLOR(255, 255, 255, 255), 0.999f, Z3DCOLOR(255, 255, 255, 255)},
    {Z3DCOLOR(10, 20, 30, 40), 0.0f, Z3DCOLOR(0, 0, 0, 0)},
    {Z3DCOLOR(10, 20, 30, 40), -1.0f, Z3DCOLOR(0, 0, 0, 0)},
  };
  // The packed .u value is compared so that all four channels are checked at once, and the factor
  // is streamed out to name a failing case.
  for (const auto &c : cases)
    EXPECT_EQ(gui_vis_factor_color(c.in, c.f).u, c.out.u) << c.f;
}

TEST_F(GuiStdVisuals, HiddenVisualHidesItsSubtree)
{
  StdGuiBoxVisual parent(Z3DCOLOR(255, 0, 0, 255), Z3DCOLOR(255, 0, 0, 255), 0);
  StdGuiBoxVisual *child = new StdGuiBoxVisual(Z3DCOLOR(0, 255, 0, 255), Z3DCOLOR(0, 255, 0, 255), 0);
  placeLeftTop(parent.rect, 10, 10, 100, 100);
  // The child's offsets are relative to the parent, so it covers pixels 20 to 40 and pixel (15,
  // 15) keeps the parent's red.
  placeLeftTop(child->rect, 10, 10, 20, 20);
  parent.addChild(child);
  GuiScreenMetrics m;
  m.screenWidth = W, m.screenHeight = H;
  // Rectangles are only computed here, against a W x H screen, so this call must come before
  // rendering.
  parent.setRect(&m, nullptr);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] { parent.render(nullptr); });
  EXPECT_EQ(px[15 * W + 15] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[25 * W + 25] & 0xFFFFFF, 0x00FF00u);
  // Only the parent gets the hidden flag; the child's own flags stay unchanged.
  parent.flags |= GuiVisual::FLAG_HIDDEN;
  // A new scene is begun for the second frame, and whether it began is kept in the fixture's
  // inScene.
  inScene = beginscene();
  px = guiFrame(0xFF000000, [&] { parent.render(nullptr); });
  // Both points come out black, so hiding the parent also suppressed the child drawn inside it.
  EXPECT_EQ(px[15 * W + 15] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[25 * W + 25] & 0xFFFFFF, 0u);

}

TEST_F(GuiStdVisuals, OverrideResDrawsChildrenOnItsOwnScreen)
{
  GuiVisual parent;
  StdGuiBoxVisual *child = new StdGuiBoxVisual(Z3DCOLOR(0, 0, 255, 255), Z3DCOLOR(0, 0, 255, 255), 0);
  placeLeftTop(parent.rect, 0, 0, 800, 600);
  placeLeftTop(child->rect, 0, 0, 400, 300);
  parent.addChild(child);
  parent.overrideRes = true;
  // The fractional resolution is still treated as an 800 x 600 logical screen, as the child's
  // half-frame size below shows.
  parent.resWidth = 800.7f, parent.resHeight = 600.2f;
  GuiScreenMetrics m;
  m.screenWidth = 800, m.screenHeight = 600;
  parent.setRect(&m, nullptr);
  float lw = 0, lh = 0;
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] {
    parent.render(nullptr);
    // This is queried after the parent has rendered, so it reports the outer logical screen, W x
    // H, that the parent handed back.
    StdGuiRender::get_logical_size(lw, lh);
    StdGuiRender::set_color(Z3DCOLOR(255, 0, 0, 255));
    // This is drawn in frame coordinates after the parent, to show that later drawing is not
    // scaled by the parent's own screen.
    StdGuiRender::render_rect(1270, 710, 1280, 720);
  });
  EXPECT_EQ(lw, float(W));
  EXPECT_EQ(lh, float(H));
  // 400 x 300 of 800 x 600 is half the frame each way.
  EXPECT_EQ(px[359 * W + 639] & 0xFFFFFF, 0x0000FFu);
  // The child ends at frame pixel (640, 360): just inside is blue, just past it is black.
  EXPECT_EQ(px[361 * W + 641] & 0xFFFFFF, 0u);
  EXPECT_EQ(px[715 * W + 1275] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(px[715 * W + 1265] & 0xFFFFFF, 0u);
}

TEST_F(GuiStdVisuals, EmptyTextStillDrawsItsChildren)
{
  StdGuiSimpleTextVisual text(Z3DCOLOR(255, 255, 255, 255), "");
  StdGuiBoxVisual *child = new StdGuiBoxVisual(Z3DCOLOR(0, 255, 0, 255), Z3DCOLOR(0, 255, 0, 255), 0);
  placeLeftTop(text.rect, 0, 0, 100, 50);
  placeLeftTop(child->rect, 5, 5, 10, 10);
  text.addChild(child);
  text.setRect(nullptr, nullptr);
  // An empty text measures zero width, yet rendering below still reaches the child.
  EXPECT_EQ(text.textWidth, 0.f);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] { text.render(nullptr); });
  // The child at (5, 5) with size 10 x 10 covers pixels 5 to 15, so (10, 10) is green.
  EXPECT_EQ(px[10 * W + 10] & 0xFFFFFF, 0x00FF00u);
}

TEST_F(GuiStdVisuals, FontWrittenByNameUnknownSelectsFontZero)
{
  StdGuiSimpleTextVisual text(Z3DCOLOR(255, 255, 255, 255), "Hello");
  int key = propIndex(&text, "font");
  PropertiesAccess *pa = text.getPropertiesAccess();
  ASSERT_GE(key, 0);
  // Index 7 is a font without real metrics, so the height falls to 1. This shows that writing the
  // name below really changes the font.
  text.setFont(7);
  EXPECT_EQ(text.fontHeight, 1.f);
  // Writing the property as text looks the font up by name. "Box" resolves to the fixture's font,
  // which is 16 high, and the width is measured again.
  EXPECT_TRUE(pa->setText(key, "Box"));
  EXPECT_EQ(text.font, font);
  EXPECT_EQ(text.fontHeight, 16.f);
  EXPECT_EQ(text.textWidth, textWidth("Hello"));
  EXPECT_STREQ(pa->getText(key), "Box");
  // The font is reset to 7 first, so the check that follows proves an unknown name selects 0
  // rather than leaving the earlier font.
  text.setFont(7);
  EXPECT_TRUE(pa->setText(key, "NoSuchFont"));
  EXPECT_EQ(text.font, 0);
}

TEST_F(GuiStdVisuals, SimpleTextSitsByItsAlignment)
{
  StdGuiSimpleTextVisual text(Z3DCOLOR(255, 255, 255, 255), "Hi");
  text.setFont(font);
  placeLeftTop(text.rect, 100, 100, 200, 40);
  text.alignX = 1;
  text.alignY = -1;
  text.setRect(nullptr, nullptr);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] { text.render(nullptr); });
  // The scan window reaches 10 pixels past the 100..300 x 100..140 rectangle, so it catches text
  // drawn outside it.
  int minX = W, maxX = -1;
  for (int y = 90; y < 150; y++)
    for (int x = 90; x < 310; x++)
      if (gsd_lit(px[y * W + x]))
        minX = std::min(minX, x), maxX = std::max(maxX, x);
  ASSERT_GE(maxX, 0);
  // maxX + 1 is the exclusive right end of the lit pixels. Right alignment puts it at 100 + 200 =
  // 300, within 2 pixels for glyph edges.
  EXPECT_NEAR(maxX + 1, 300, 2) << "right-aligned text ends at the right edge";
}

TEST_F(GuiStdVisuals, SwitchWithOnlyAHilitedVisualShowsIt)
{
  GuiHLSwitchVisual sw;
  StdGuiBoxVisual *hl = new StdGuiBoxVisual(Z3DCOLOR(0, 255, 0, 255), Z3DCOLOR(0, 255, 0, 255), 0);
  hl->setName("hl");
  placeLeftTop(hl->rect, 0, 0, 10, 10);
  // There is no normal visual, only a hilited one, and current() returns it both with and without
  // the hilite flag.
  sw.setHilitedVisual(hl, nullptr);
  EXPECT_EQ(sw.current(), hl);
  sw.flags |= GuiVisual::FLAG_HILITED;
  EXPECT_EQ(sw.current(), hl);
  // The flag is cleared before drawing, so the green box below shows it is drawn in the
  // non-hilited state.
  sw.flags &= ~GuiVisual::FLAG_HILITED;
  sw.setRect(nullptr, nullptr);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] { sw.render(nullptr); });
  EXPECT_EQ(px[5 * W + 5] & 0xFFFFFF, 0x00FF00u);
  // The name "hl" is registered to get the id that findVisual searches by, and the reference is
  // released right after.
  int id = gui_name_map().addNameId("hl");
  EXPECT_EQ(sw.findVisual(id), hl);
  release_gui_name(id);
  // Replacing without a script destroys the one replaced.
  StdGuiBoxVisual *other = new StdGuiBoxVisual;
  sw.setHilitedVisual(other, nullptr);
  EXPECT_EQ(sw.getHilitedVisual(), other);
}

TEST_F(GuiStdVisuals, BoxRendererDrawsItsBoxUnderTheNode)
{
  GuiNode node;
  placeLeftTop(node.rect, 20, 20, 30, 30);
  // The renderer is looked up by its registered name "StdBox" and instanced for this node.
  int id = gui_name_map().getNameId("StdBox");
  node.renderer = gui_named_renderers.instanceFor(id, &node);
  release_gui_name(id);
  ASSERT_TRUE(node.renderer);
  // The node's rectangle is computed before rendering; the box is expected over 20..50 in grey
  // 0x969696 and not at 55.
  node.sendEvent(RECALC_GUI_RECT_EVENT);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] { node.sendEvent(RENDER_GUI_NODE_EVENT); });
  EXPECT_EQ(px[35 * W + 35] & 0xFFFFFF, 0x969696u);
  EXPECT_EQ(px[55 * W + 55] & 0xFFFFFF, 0u);
}
