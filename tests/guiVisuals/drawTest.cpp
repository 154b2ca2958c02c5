// Drawing on the headless driver: texture text in a two-colour bitmap font, an effect visual
// clipped by the node around it, the effect's placement and scale.
#include "../guiBase/guiTestUtil.h"
#include <guiLua/ost_guiVisuals.h>
#include <guiLua/ost_guiLists.h>
#include <guiLua/ost_guiIds.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_texCreators.h>
#include <fx/ost_effectObject.h>
#include <ioSys/ost_files.h>
#include <imageWriters.h>
#include <math.h>

namespace
{
// One large additive particle: a 400 x 400 quad around the effect's placement, drawn by the
// fixed-function pipeline in pass 1.
class GvParticleFx : public EffectObject
{
public:
  // This is the world matrix delivered through setParam with HUID_TM. It is identity until the
  // visual places the effect, and the tests read its translation.
  TMatrix tm;
  // Every pass that render was called with is recorded here in order, including passes that draw
  // nothing.
  std::vector<int> passes;
  // Blue 200 is 0x0000C8 in the frame, which is the value the tests look for.
  Z3DCOLOR color = Z3DCOLOR(0, 0, 200, 255);
  GvParticleFx() { tm.identity(); }
  // The clone starts from the defaults and copies neither tm nor color.
  EffectObject *clone() override { return new GvParticleFx; }
  bool loadParamsData(const char *, int, EffectLoadCB *) override { return true; }
  void setParam(uint32_t id, void *v) override
  {
    if (id == HUID_TM)
      tm = *(TMatrix *)v;
  }
  void *getParam(uint32_t, void *) override { return nullptr; }
  void update(float) override {}
  // Only pass 1 draws. Additive blending on a black frame leaves exactly `color`, which lets the
  // tests count covered pixels.
  void render(int pass) override
  {
    passes.push_back(pass);
    if (pass != 1)
      return;
    // The layout must match D3DFVF_XYZ | D3DFVF_DIFFUSE: three floats, then a packed colour.
    struct V
    {
      float x, y, z;
      uint32_t c;
    } q[4] = {{-200, -200, 0, color.u}, {-200, 200, 0, color.u}, {200, -200, 0, color.u}, {200, 200, 0, color.u}};
    settm(TM_WORLD, tm);
    // A value of -1 unbinds both shaders, so the fixed-function stage set up next decides the
    // colour.
    set_vertex_shader(-1);
    set_pixel_shader(-1);
    settex(nullptr, 0);
    get_d3d_device()->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The colour comes from the vertex diffuse alone, because no texture is bound.
    get_d3d_device()->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    set_depth_test(false);
    set_cull_mode(D3DCULL_NONE);
    enable_alpha_blend(D3DBLEND_ONE, D3DBLEND_ONE);
    set_fvf_vdecl(D3DFVF_XYZ | D3DFVF_DIFFUSE);
    draw_up(D3DPT_TRIANGLESTRIP, 2, q, sizeof(V));
  }
};

// A renderer that clips a node to its rectangle, as a scrolled list does.
class GvClipRenderer : public GuiRenderer
{
public:
  // The viewport is set to the node's rectangle, the node is drawn as usual, and then the viewport
  // is popped. Leaving the pop out would leave the viewport depth above 1, which the tests check.
  void render(GuiNode *node, Event *e) override
  {
    StdGuiRender::set_viewport({node->rect.x, node->rect.y, node->rect.x + node->rect.width, node->rect.y + node->rect.height});
    GuiRenderer::render(node, e);
    StdGuiRender::restore_viewport();
  }
};

void gv_place(GuiRect &r, float x, float y, float w, float h)
{
  r.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  r.xOffset = GuiDistance(x);
  r.yOffset = GuiDistance(y);
  r.xSize = GuiDistance(w);
  r.ySize = GuiDistance(h);
}

// This drops alpha so pixels compare as plain RGB.
DWORD gv_rgb(DWORD p) { return p & 0xFFFFFF; }
} // namespace

class GvDraw : public GuiTest
{
protected:
  void SetUp() override
  {
    GuiTest::SetUp();
    // The temporary folder becomes a base path, so "duo.tga" and "duo.blk" below are found by
    // their bare names.
    base = tmp + "/";
    add_base_path(base.c_str());
  }
  std::string base; // the file layer keeps the pointer
  void TearDown() override
  {
    // Fonts and pictures are cleared before the base paths and the parent fixture, while their
    // files are still reachable.
    clear_bitmap_fonts();
    PictureManager::clearAll();
    clear_base_paths();
    GuiTest::TearDown();
  }
};

TEST_F(GvDraw, TextureTextInATwoColourBitmapFont)
{
  // the atlas: a red and a green 16 x 16 cell, written by the texture writer
  TgaDesc d;
  d.width = 32, d.height = 16, d.descriptor = 0x28;
  std::vector<uint8_t> px(32 * 16 * 4);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 32; x++)
    {
      uint8_t *p = &px[(y * 32 + x) * 4];
      // Bytes go blue, green, red, alpha. Columns 0 to 15 are red and 16 to 31 are green, matching
      // the pictures r and g in the description.
      p[0] = 0, p[1] = x < 16 ? 0 : 255, p[2] = x < 16 ? 255 : 0, p[3] = 255;
    }
  writeFile("duo.tga", write_tga(d, px));
  const char desc[] = "tex { name:t=\"duo.tga\"; wd:r=32; ht:r=16\n"
                      "  pic { name:t=\"r\"; left:r=0; top:r=0; wd:r=16; ht:r=16; }\n"
                      "  pic { name:t=\"g\"; left:r=16; top:r=0; wd:r=16; ht:r=16; } }\n";
  writeFile("duo.blk", std::vector<uint8_t>(desc, desc + sizeof(desc) - 1));
  // The texture system is initialised here with its own factory, so the previous one is kept and
  // restored at the end.
  TextureFactory *oldFactory = default_texture_factory;
  init_texture_system();

  GuiBitmapFont *f = create_bitmap_font("duo");
  f->setCharTex('A', "duo#r");
  f->setCharTex('B', "duo#g");
  // Cells are 32 x 32, and a spacing of -16 makes the step 16. Each cell therefore overlaps the
  // next one by half.
  f->defWidth = GuiDistance(32);
  f->defHeight = GuiDistance(32);
  f->spacing = GuiDistance(-16);
  GuiTextureTextVisual t;
  gv_place(t.rect, 100, 100, 300, 32);
  t.alignX = t.alignY = -1;
  t.font = f;
  t.setText("A BA");
  // The layout is made for the four characters of "A BA".
  t.setRect(nullptr, nullptr);
  t.setText("A BAB"); // longer than the last layout: only the laid-out cells are drawn
  std::vector<DWORD> frame = guiFrame(0xFF000000, [&] { t.render(nullptr); });
  // Row 116 lies in the middle of the cells, which span 100 to 132.
  auto at = [&](int x) { return gv_rgb(frame[116 * W + x]); };
  // cells at 100, 116, 132, 148, each 32 wide: A, space, B, A; earlier cells cover later ones
  EXPECT_EQ(at(106), 0xFF0000u) << "A";
  EXPECT_EQ(at(124), 0xFF0000u) << "A over the space";
  EXPECT_EQ(at(140), 0x00FF00u) << "B";
  EXPECT_EQ(at(156), 0x00FF00u) << "B over the last A";
  EXPECT_EQ(at(172), 0xFF0000u) << "the last A";
  // A fifth cell would start at 164, but 188 lies past the last A's end at 180 and stays black.
  EXPECT_EQ(at(188), 0u) << "no cell for the text made longer";
  EXPECT_EQ(gv_rgb(frame[96 * W + 140]), 0u);
  // Rows 96 and 136 lie just outside the 100..132 band.
  EXPECT_EQ(gv_rgb(frame[136 * W + 140]), 0u) << "cells 32 high";

  clear_bitmap_fonts();
  PictureManager::clearAll();
  // Fonts and pictures are cleared before the factory that made their textures is put back.
  default_texture_factory = oldFactory;
}

TEST_F(GvDraw, EffectInsideAClippedNodeDrawsClippedAndTheFrameEnds)
{
  GuiNode node;
  gv_place(node.rect, 200, 200, 200, 100);
  GvClipRenderer *clip = new GvClipRenderer;
  node.renderer = clip;
  GuiFXRenderVisual *fx = new GuiFXRenderVisual;
  // The visual is initialised before an effect is attached.
  fx->init(nullptr);
  GvParticleFx *particle = new GvParticleFx;
  fx->effect = particle;
  // scrolled: the visual starts left of and above the node
  gv_place(fx->rect, -50, -50, 100, 100);
  node.setFrontVisual(fx, nullptr);
  node.sendEvent(RECALC_GUI_RECT_EVENT);
  // The viewport depth is read inside the frame, right after the node has rendered.
  int depthInside = -1;
  std::vector<DWORD> frame = guiFrame(0xFF000000, [&] {
    node.sendEvent(RENDER_GUI_NODE_EVENT);
    depthInside = StdGuiRender::get_viewport_depth();
    // the pass goes on after the node
    StdGuiRender::set_color(Z3DCOLOR(0, 255, 0, 255));
    StdGuiRender::render_rect(10, 10, 20, 20);
  });
  // A depth of 1 means only the frame's own viewport is left, so the clip renderer popped what it
  // pushed.
  EXPECT_EQ(depthInside, 1) << "the node's viewport was given back";
  // Each of the three passes ran once, in order.
  EXPECT_EQ(particle->passes, (std::vector<int>{0, 1, 2}));
  // the particle covers (0..400, 0..400) around the visual's centre (200, 200)
  EXPECT_NEAR(particle->tm.m[3][0], 200 - 640, 1e-3);
  EXPECT_NEAR(particle->tm.m[3][1], 360 - 200, 1e-3);
  int inside = 0, outside = 0;
  // Sampling every 5 pixels, the node's 200 x 100 area gives 40 x 20 = 800 samples.
  for (int y = 150; y < 350; y += 5)
    for (int x = 150; x < 450; x += 5)
    {
      bool in = x >= 200 && x < 400 && y >= 200 && y < 300;
      bool blue = gv_rgb(frame[y * W + x]) == 0x0000C8u;
      inside += in && blue;
      outside += !in && gv_rgb(frame[y * W + x]) != 0;
    }
  EXPECT_EQ(inside, 40 * 20) << "the whole node is covered";
  EXPECT_EQ(outside, 0) << "nothing outside the node";
  // The green square drawn after the node shows the pass went on with the full viewport.
  EXPECT_EQ(gv_rgb(frame[15 * W + 15]), 0x00FF00u);
}

TEST_F(GvDraw, EffectInsideAScrolledNodeListDrawsAtItsPlaceClippedToTheList)
{
  // A list 200 x 60 at (200, 200), border 2: its row (100 x 100, arranged at 6) scrolled by 30
  // sits at (200, 176); the effect visual fills the row.
  GuiNode root;
  GuiNodeList *list = new GuiNodeList;
  gv_place(list->rect, 200, 200, 200, 60);
  list->renderer = new StdGuiNodeListRenderer;
  root.addChild(list);
  GuiNode *row = new GuiNode;
  gv_place(row->rect, 0, 0, 100, 100);
  list->addChild(row);
  GuiFXRenderVisual *fx = new GuiFXRenderVisual;
  fx->init(nullptr);
  GvParticleFx *particle = new GvParticleFx;
  fx->effect = particle;
  // The visual's size comes from its parent rather than from pixels, so it fills the row.
  fx->rect.xSize.parentWidth = 100.f;
  fx->rect.ySize.parentHeight = 100.f;
  row->setFrontVisual(fx, nullptr);
  list->arrangeVertically();
  // The row's y is the list's 200, plus the arrangement offset of 6, minus the scroll of 30, which
  // is 176.
  list->setVertScroll(30);
  ASSERT_EQ(row->rect.y, 176.f);
  int depthInside = -1;
  std::vector<DWORD> frame = guiFrame(0xFF000000, [&] {
    root.sendEvent(RENDER_GUI_NODE_EVENT);
    depthInside = StdGuiRender::get_viewport_depth();
  });
  EXPECT_EQ(depthInside, 1) << "the list's viewport was given back";
  EXPECT_EQ(particle->passes, (std::vector<int>{0, 1, 2}));
  // The effect sits at the row's scrolled centre (250, 226).
  EXPECT_NEAR(particle->tm.m[3][0], 250 - 640, 1e-3);
  EXPECT_NEAR(particle->tm.m[3][1], 360 - 226, 1e-3);
  // Drawn only inside the list less its border: (202, 202) to (398, 258).
  int inside = 0, outside = 0;
  // Sampling every 2 pixels, the inside of 196 x 56 gives 98 x 28 samples.
  for (int y = 150; y < 320; y += 2)
    for (int x = 150; x < 450; x += 2)
    {
      bool in = x >= 202 && x < 398 && y >= 202 && y < 258;
      bool blue = gv_rgb(frame[y * W + x]) == 0x0000C8u;
      inside += in && blue;
      outside += !in && gv_rgb(frame[y * W + x]) != 0;
    }
  EXPECT_EQ(inside, 98 * 28) << "the list's inside is covered";
  EXPECT_EQ(outside, 0) << "nothing outside the list's inside";
}

TEST_F(GvDraw, EffectScaleFollowsTheLogicalScreen)
{
  GuiFXRenderVisual v;
  // A 1600 x 1200 logical screen is open only around the call, because the scale is worked out at
  // that moment.
  StdGuiRender::start_render(1600, 1200);
  v.setFxScale(1, 1, 1);
  StdGuiRender::end_render();
  // A unit scale becomes 2 on x and y, while z stays 1.
  EXPECT_FLOAT_EQ(v.transform.m[0][0], 2.f);
  EXPECT_NEAR(v.transform.m[1][1], 2.f, 1e-6f);
  EXPECT_FLOAT_EQ(v.transform.m[2][2], 1.f);
}

class GvDraw1024 : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    // The desktop is 1920 x 1080 but the settings ask for 1024 x 768, so the screen centre is
    // (512, 384).
    ost_d3d9_set_profile(profile_with([](OstD3D9Adapter &a) { a.desktopMode = {1920, 1080, 60, D3DFMT_X8R8G8B8}; }));
    useSettings("video{ resolution:t=\"1024x768\"; }");
    ASSERT_TRUE(bringUp());
  }
};

TEST_F(GvDraw1024, EffectSitsAtTheVisualsCentreInScreenPixels)
{
  GuiFXRenderVisual v;
  v.init(nullptr);
  GvParticleFx *fx = new GvParticleFx;
  v.effect = fx;
  gv_place(v.rect, 100, 100, 200, 100);
  v.setRect(nullptr, nullptr);
  v.setFxOffset(1, 2, 3);
  TMatrix4 projBefore;
  // The projection is saved before rendering, to check at the end that the render restored it.
  ASSERT_TRUE(gettm(TM_PROJ, &projBefore));
  ASSERT_TRUE(beginscene());
  v.render(nullptr);
  endscene();
  // The visual's centre is (200, 150). That gives x = 200 - 512 = -312 and y = 384 - 150 = 234,
  // with a base z of 1, and the offset (1, 2, 3) is added to each.
  EXPECT_FLOAT_EQ(fx->tm.m[3][0], -312.f + 1.f);
  EXPECT_FLOAT_EQ(fx->tm.m[3][1], 234.f + 2.f);
  EXPECT_FLOAT_EQ(fx->tm.m[3][2], 1.f + 3.f);
  TMatrix4 projAfter;
  ASSERT_TRUE(gettm(TM_PROJ, &projAfter));
  EXPECT_EQ(memcmp(&projBefore, &projAfter, sizeof(TMatrix4)), 0) << "the driver's projection is given back";
}
