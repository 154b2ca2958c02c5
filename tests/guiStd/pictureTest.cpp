// The picture visual: crop, wrap, rotation after layout, sizes through a scale function.
#include "guiStdTestUtil.h"
#include <guiLua/ost_guiLib.h>
#include <3d/ost_drvTextures.h>
#include <bindLua/ost_scriptSys.h>
#include <guiLua/ost_luaBind.h>
#include <lua.hpp>

// Fixture holding a 64×64 gradient picture registered as the managed texture "test/pic" for each
// test.
class GuiStdPicture : public GuiStdDraw
{
protected:
  void SetUp() override
  {
    GuiStdDraw::SetUp();
    img.resize(TW * TH);
    for (int j = 0; j < TH; j++)
      for (int i = 0; i < TW; i++)
        img[j * TW + i] = 0xFF000000u | uint32_t(i * 4) << 16 | uint32_t(j * 4) << 8 | uint32_t(255 - i * 4);
    tex = create_tex(nullptr, TW, TH, TEXCF_RGB | TEXFMT_A8R8G8B8, 1, "pic");
    ASSERT_NE(tex, nullptr);
    // Uploads the image with a row pitch of TW × 4 bytes, one 32-bit pixel per texel.
    ASSERT_TRUE(static_cast<Texture *>(tex)->updateFromImage32((const uint8_t *)img.data(), TW * 4, 0, 0));
    // Naming the texture lets setPicture resolve "test/pic" through the picture store.
    texId = add_managed_texture_basetex("test/pic", tex);
  }
  void TearDown() override
  {
    // The standard renderers are shut down before the texture they may still reference is removed
    // and destroyed.
    gui_std_shutdown();
    remove_managed_texture(texId);
    tex->destroy();
    GuiStdDraw::TearDown();
  }
  void write(StdGuiPictureVisual &p, const char *key, float v)
  {
    PropertiesAccess *pa = p.getPropertiesAccess();
    int i = pa->findProp(key);
    ASSERT_GE(i, 0) << key;
    // Boolean properties take any non-zero value as true; all other properties are written as
    // reals.
    if (pa->getPropType(i) == PROPTYPE_BOOL)
      EXPECT_TRUE(pa->setBool(i, v != 0));
    else
      EXPECT_TRUE(pa->setReal(i, v));
  }
  void setPicture(StdGuiPictureVisual &p, const char *name)
  {
    PropertiesAccess *pa = p.getPropertiesAccess();
    EXPECT_TRUE(pa->setText(pa->findProp("picture"), name));
  }
  static constexpr int TW = 64, TH = 64;
  std::vector<uint32_t> img;
  BaseTexture *tex = nullptr;
  TextureId texId = BAD_TEXTUREID;
};

TEST_F(GuiStdPicture, CropXDrawsTheLeftHalfUnscaled)
{
  StdGuiPictureVisual p;
  setPicture(p, "test/pic");
  placeLeftTop(p.rect, 100, 100, TW, TH);
  p.setRect(nullptr, nullptr);
  // cropX 0.5 keeps the left half of the picture. The visual stays 64×64 on screen, so the right
  // half shows the black background.
  write(p, "cropX", 0.5f);
  std::vector<DWORD> px = guiFrame(0xFF000000, [&] { p.render(nullptr); });
  int bad = 0;
  for (int j = 0; j < TH; j++)
    for (int i = 0; i < TW; i++)
    {
      DWORD got = px[(100 + j) * W + 100 + i] & 0xFFFFFF;
      // Pixels left of column 32 must match the source image and those right of it must be black,
      // with 2 levels of tolerance per colour channel.
      DWORD want = i < TW / 2 ? img[j * TW + i] & 0xFFFFFF : 0;
      // Counts one mismatch per channel that is off by more than the tolerance.
      for (int s = 0; s < 24; s += 8)
        bad += abs(int(got >> s & 0xFF) - int(want >> s & 0xFF)) > 2;
    }
  EXPECT_EQ(bad, 0);
}

TEST_F(GuiStdPicture, WrapTilesAroundTheCentre)
{
  StdGuiPictureVisual p;
  setPicture(p, "test/pic");
  p.rect.align = GuiRect::ALIGN_HCENTER | GuiRect::ALIGN_TOP;
  p.rect.xSize = GuiDistance(300.6f);
  p.rect.ySize = GuiDistance(64);
  write(p, "wrapU", 1);
  GuiScreenMetrics m;
  m.screenWidth = W, m.screenHeight = H;
  p.setRect(&m, nullptr);
  // 300.6 is floored to 300 whole pixels, which later layouts use.
  EXPECT_EQ(p.rect.xSize.pixels, 300.f) << "pixels rounded down for the next layout";
  p.setRect(&m, nullptr);
  p.rebuildGeometry();
  // Centred wrapping runs symmetrically around the picture centre: half of 300/64 tiles on each
  // side, so u goes from -2.34375 to 2.34375.
  EXPECT_FLOAT_EQ(p.uv[0], -0.5f * 300.f / TW);
  EXPECT_FLOAT_EQ(p.uv[2], 0.5f * 300.f / TW);
  EXPECT_FLOAT_EQ(p.uv[1], 0.f);
  EXPECT_FLOAT_EQ(p.uv[3], 1.f);

  // Left-aligned: from the picture's start.
  p.rect.align = GuiRect::ALIGN_LEFT | GuiRect::ALIGN_TOP;
  p.setRect(&m, nullptr);
  p.rebuildGeometry();
  EXPECT_FLOAT_EQ(p.uv[0], 0.f);
  // Left-aligned wrapping starts at u 0 and spans 300/64 = 4.6875 tiles.
  EXPECT_FLOAT_EQ(p.uv[2], 300.f / TW);
}

// The driver keeps power-of-two textures: three widths of a 128-pixel texture.
TEST_F(GuiStdPicture, WrapOfThreeTextureWidthsRunsFromMinusToPlusOneAndAHalf)
{
  BaseTexture *t = create_tex(nullptr, 128, 16, TEXCF_RGB | TEXFMT_A8R8G8B8, 1, "wide");
  ASSERT_NE(t, nullptr);
  TextureId id = add_managed_texture_basetex("test/wide", t);
  {
    StdGuiPictureVisual p;
    setPicture(p, "test/wide");
    p.rect.align = GuiRect::ALIGN_HCENTER | GuiRect::ALIGN_VCENTER;
    p.rect.xSize = GuiDistance(384);
    p.rect.ySize = GuiDistance(16);
    write(p, "wrapU", 1);
    p.setRect(nullptr, nullptr);
    p.rebuildGeometry();
    // 384 pixels across a 128-pixel texture is three tiles, centred, so u runs from -1.5 to 1.5.
    EXPECT_FLOAT_EQ(p.uv[0], -1.5f);
    EXPECT_FLOAT_EQ(p.uv[2], 1.5f);
  }
  // The visual's scope has ended before the store is shut down and the wide texture is destroyed.
  gui_std_shutdown();
  remove_managed_texture(id);
  t->destroy();
}

TEST_F(GuiStdPicture, CropRectangleInPicturePixels)
{
  struct
  {
    // The crop in picture pixels, and the u/v range expected from it on the 64×64 picture.
    float left, top, width, height;
    float u0, v0, u1, v1;
  } const cases[] = {
    {16, 0, 0, 0, 0.25f, 0, 1, 1},
    {16, 8, 16, 8, 0.25f, 0.125f, 0.5f, 0.25f},
    {80, 0, 200, 0, 0, 0, 1, 1},
    {-5, 0, 64, 64, 0, 0, 1, 1},
  };
  for (const auto &c : cases)
  {
    StdGuiPictureVisual p;
    setPicture(p, "test/pic");
    placeLeftTop(p.rect, 0, 0, TW, TH);
    p.setRect(nullptr, nullptr);
    write(p, "cropLeft", c.left);
    write(p, "cropTop", c.top);
    write(p, "cropWidth", c.width);
    write(p, "cropHeight", c.height);
    p.rebuildGeometry();
    EXPECT_FLOAT_EQ(p.uv[0], c.u0) << c.left << " " << c.width;
    EXPECT_FLOAT_EQ(p.uv[1], c.v0) << c.left << " " << c.width;
    EXPECT_FLOAT_EQ(p.uv[2], c.u1) << c.left << " " << c.width;
    EXPECT_FLOAT_EQ(p.uv[3], c.v1) << c.left << " " << c.width;
  }
}

TEST_F(GuiStdPicture, AngleShowsAfterTheNextLayout)
{
  GuiNode node;
  placeLeftTop(node.rect, 100, 100, 40, 20);
  StdGuiPictureVisual *p = new StdGuiPictureVisual;
  setPicture(*p, "test/pic");
  // parentWidth and parentHeight are percentages, so 100 makes the picture fill the node's 40×20
  // rectangle.
  p->rect.xSize.parentWidth = 100;
  p->rect.ySize.parentHeight = 100;
  node.setFrontVisual(p, nullptr);
  node.sendEvent(RECALC_GUI_RECT_EVENT);
  guiFrame(0xFF000000, [&] { node.sendEvent(RENDER_GUI_NODE_EVENT); });
  EXPECT_FLOAT_EQ(p->corners[0][0], 100.f);
  EXPECT_FLOAT_EQ(p->corners[0][1], 100.f);
  // The angle is stored now, but the corners are only recomputed by the next rectangle
  // recalculation.
  write(*p, "angle", 90);
  // A new scene is begun before each further frame is drawn.
  inScene = beginscene();
  guiFrame(0xFF000000, [&] { node.sendEvent(RENDER_GUI_NODE_EVENT); });
  EXPECT_FLOAT_EQ(p->corners[0][0], 100.f) << "not before the next layout";
  node.sendEvent(RECALC_GUI_RECT_EVENT);
  inScene = beginscene();
  guiFrame(0xFF000000, [&] { node.sendEvent(RENDER_GUI_NODE_EVENT); });
  // (100, 100) around the centre (120, 110) by 90 degrees: x' = y, y' = -x of the offset.
  EXPECT_NEAR(p->corners[0][0], 120.f - 10.f, 1e-3f);
  EXPECT_NEAR(p->corners[0][1], 110.f + 20.f, 1e-3f);
}

TEST_F(GuiStdPicture, UnknownNamesShowTheMissingPicture)
{
  StdGuiPictureVisual a, b;
  setPicture(a, "no/such#picture");
  setPicture(b, "Gui/missing");
  // An unknown name resolves to the same picture as "Gui/missing", 16 pixels wide.
  EXPECT_EQ(a.pictureId, b.pictureId);
  EXPECT_NE(a.texture, BAD_TEXTUREID);
  EXPECT_STRCASEEQ(get_managed_texture_name(a.texture), "Gui/missing");
  float ext[2], size[2];
  ASSERT_TRUE(get_picture_info(a.pictureId, ext, size));
  EXPECT_EQ(size[0], 16.f);
}

TEST_F(GuiStdPicture, PicSizeGoesThroughTheScaleFunction)
{
  lua_State *L = luaL_newstate();
  luaL_openlibs(L);
  register_gui_lua_classes(L);
  // The scale function doubles the width and returns the height plus one as a string, so
  // getPicSize gives 0, 0 with no picture and 128, 65 for the 64×64 picture.
  const char *code = "p = StdGuiPictureVisual()"
                     " p:setScaleFunc(function(w, h) return w * 2, tostring(h + 1) end)"
                     " w0, h0 = p:getPicSize()"
                     " p.picture = 'test/pic'"
                     " w1, h1 = p:getPicSize()"
                     " p.autosize = true";
  ASSERT_EQ(luaL_loadbuffer(L, code, strlen(code), "pic"), 0);
  ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
  auto global = [&](const char *name) {
    lua_getglobal(L, name);
    double v = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return v;
  };
  EXPECT_EQ(global("w0"), 0);
  EXPECT_EQ(global("h0"), 0);
  EXPECT_EQ(global("w1"), 128);
  EXPECT_EQ(global("h1"), 65);
  lua_getglobal(L, "p");
  StdGuiPictureVisual *p = lua_get_object<StdGuiPictureVisual>(L, -1);
  lua_pop(L, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->autosize);
  // With autosize the rectangle takes the scaled size in pixels.
  EXPECT_EQ(p->rect.xSize.pixels, 128.f);
  EXPECT_EQ(p->rect.ySize.pixels, 65.f);
  release_script_state_objects(L);
  lua_close(L);
}
