/*
 * Checks render-target switching, the multisample resolve, the projection record and the
 * preallocated render-target pool on a device made by bringUp. DriverTargetTest makes
 * render-target textures through the device and reads their pixels back through a system-memory
 * copy, so a test can see what a clear or a resolve left in a texture. Presentation is watched
 * through count_present and presents_seen, which SetUp resets, to tell whether the back buffer was
 * shown.
 */
#include "drvTestUtil.h"
#include <string.h>

namespace
{
class DriverTargetTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    presents_seen = 0;
    install_test_texture_seam();
  }
  // Gives t an A8R8G8B8 render-target texture of size x size with the given levels and flags; the
  // ASSERT leaves only this helper, so on failure the test goes on with t.tex unset.
  void makeTarget(TestTexture &t, int size, uint32_t flags, int levels = 1)
  {
    IDirect3DTexture9 *tex = nullptr;
    ASSERT_EQ(get_d3d_device()->CreateTexture(size, size, levels, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                D3DPOOL_DEFAULT, &tex, nullptr),
      D3D_OK);
    t.tex = tex;
    t.flags = flags;
  }
  // Pixel (x, y) of level 0 of a render-target texture.
  DWORD texel(TestTexture &t, int x, int y)
  {
    IDirect3DSurface9 *s = nullptr, *copy = nullptr;
    static_cast<IDirect3DTexture9 *>(t.tex)->GetSurfaceLevel(0, &s);
    D3DSURFACE_DESC desc;
    s->GetDesc(&desc);
    get_d3d_device()->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
      nullptr);
    DWORD v = 0;
    // Render-target contents can only be read after a copy to system memory; the DWORD read
    // assumes a 32-bit format, and 0 comes back if the copy fails.
    if (get_d3d_device()->GetRenderTargetData(s, copy) == D3D_OK)
    {
      D3DLOCKED_RECT lr;
      copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
      v = ((const DWORD *)((const char *)lr.pBits + y * lr.Pitch))[x];
      copy->UnlockRect();
    }
    copy->Release();
    s->Release();
    return v;
  }
};
} // namespace

TEST_F(DriverTargetTest, TextureTargetTakesTheClearAndTheBackBufferIsNotMarkedDrawn)
{
  ASSERT_TRUE(bringUp());
  set_present_callback(count_present);
  TestTexture rt = {nullptr, 0};
  // Two levels, so that level 1 exists for the call below.
  makeTarget(rt, 32, 0, 2);
  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(set_render_target(as_tex(rt), 0, true)) << lastError();
  int w, h;
  get_target_size(w, h);
  EXPECT_EQ(w, 32);
  // Another level of the current texture changes nothing.
  EXPECT_TRUE(set_render_target(as_tex(rt), 1, false));
  RenderTargetDesc desc;
  get_render_target_desc(desc);
  EXPECT_EQ(desc.tex, as_tex(rt));
  EXPECT_EQ(desc.level, 0);
  EXPECT_TRUE(desc.useDepth);
  // The clear lands in the texture, not in the back buffer.
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF00FF00u), 1.0f));
  ASSERT_TRUE(set_backbuffer_target());
  get_target_size(w, h);
  EXPECT_EQ(w, 64);
  ASSERT_TRUE(endscene());
  // The back buffer was not drawn this frame, so the present callback never runs.
  EXPECT_TRUE(present_frame(true));
  EXPECT_EQ(presents_seen, 0);
  EXPECT_EQ(texel(rt, 31, 31), 0xFF00FF00u);

  // Restoring a saved description rebinds the texture.
  ASSERT_TRUE(set_render_target_desc(desc));
  get_target_size(w, h);
  EXPECT_EQ(w, 32);
  // A description with no texture returns to the 64 x 64 back buffer.
  ASSERT_TRUE(set_render_target_desc(RenderTargetDesc{nullptr, 0, 0, true}));
  get_target_size(w, h);
  EXPECT_EQ(w, 64);
}

TEST_F(DriverTargetTest, TextureLargerThanTheDepthBufferCannotUseIt)
{
  ASSERT_TRUE(bringUp());
  TestTexture big = {nullptr, 0}, screenDepth = {nullptr, TEXCF_SCREENDEPTH};
  makeTarget(big, 128, 0);
  makeTarget(screenDepth, 128, TEXCF_SCREENDEPTH);
  // The depth buffer is 64 x 64 here, so a 128 texture may use it only when flagged
  // TEXCF_SCREENDEPTH; without depth it binds.
  EXPECT_FALSE(set_render_target(as_tex(big), 0, true));
  EXPECT_EQ(lastError(), "texture cannot use zbuffer, size exceeds screen size\n(Code 00000000)");
  int w, h;
  get_target_size(w, h);
  EXPECT_EQ(w, 64); // the record still names the back buffer
  EXPECT_TRUE(set_render_target(as_tex(big), 0, false));
  EXPECT_TRUE(set_render_target(as_tex(screenDepth), 0, true));
  EXPECT_FALSE(set_render_target(nullptr, 0, true));
  EXPECT_EQ(lastError(), "NULL in set_render_target");
  set_backbuffer_target();
}

TEST_F(DriverTargetTest, CubeFaceIsReboundOnlyWhenTheFaceChanges)
{
  ASSERT_TRUE(bringUp(true));
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(get_d3d_device()->CreateCubeTexture(16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &cube,
              nullptr),
    D3D_OK);
  TestTexture t = {cube, 0};
  ASSERT_TRUE(set_render_target(as_tex(t), 2, 0, false));
  RenderTargetDesc desc;
  get_render_target_desc(desc);
  EXPECT_EQ(desc.face, 2);
  // Repeating face 2 counts as unchanged even with depth asked for, so useDepth stays false; only
  // face 3 rebinds.
  EXPECT_TRUE(set_render_target(as_tex(t), 2, 0, true));
  get_render_target_desc(desc);
  EXPECT_FALSE(desc.useDepth); // unchanged
  EXPECT_TRUE(set_render_target(as_tex(t), 3, 0, false));
  get_render_target_desc(desc);
  EXPECT_EQ(desc.face, 3);
  set_backbuffer_target();
}

TEST_F(DriverTargetTest, MultisampledTargetIsResolvedFromTheBackBuffer)
{
  useSettings("video{ resolution:t=\"64x64\"; } directx{ maxaa:i=4; }");
  ASSERT_TRUE(bringUp(true)) << lastError();
  ASSERT_EQ(drv.msType, 4);
  set_present_callback(count_present);
  TestTexture ms = {nullptr, 0};
  makeTarget(ms, 32, TEXCF_MULTISAMPLED);
  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF0000FFu), 1.0f));
  counter->clearLog();
  // The multisampled texture is drawn through the multisampled back buffer: switching to it turns
  // antialiasing on and narrows the viewport to 32.
  ASSERT_TRUE(set_render_target(as_tex(ms), 0, true));
  EXPECT_THAT(counter->log(), ::testing::Contains(std::make_pair(D3DRS_MULTISAMPLEANTIALIAS, (DWORD)TRUE)));
  int x, y, w, h;
  float zn, zf;
  getview(x, y, w, h, zn, zf);
  EXPECT_EQ(w, 32);
  // Red is cleared over the earlier blue back-buffer clear; both corners reading red shows the
  // resolve covered the whole texture.
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFFFF0000u), 1.0f));
  counter->clearLog();
  // Switching back resolves with one StretchRect and turns antialiasing off.
  ASSERT_TRUE(set_backbuffer_target());
  EXPECT_EQ(counter->stretchRects, 1);
  EXPECT_THAT(counter->log(), ::testing::Contains(std::make_pair(D3DRS_MULTISAMPLEANTIALIAS, (DWORD)FALSE)));
  ASSERT_TRUE(endscene());
  // The resolve took the frame: nothing is presented.
  EXPECT_TRUE(present_frame(true));
  EXPECT_EQ(presents_seen, 0);
  EXPECT_EQ(texel(ms, 0, 0), 0xFFFF0000u);
  EXPECT_EQ(texel(ms, 31, 31), 0xFFFF0000u);
}

TEST_F(DriverTargetTest, ProjectionSetDirectlyDropsThePerspectiveUntilSetAgain)
{
  ASSERT_TRUE(bringUp());
  // The default perspective of creation: 1.3, 1.3 x desktop aspect, 0.1 .. 100.
  ASSERT_TRUE(capture_scene_view());
  EXPECT_TRUE(anim_view_record.perspValid);
  const D3DDISPLAYMODE &desktop = ost_d3d9_profile().adapters[0].desktopMode;
  // The default perspective's vertical scale is 1.3 times the desktop width over its height.
  EXPECT_FLOAT_EQ(anim_view_record.perspHk, 1.3f * desktop.Width / desktop.Height);

  TMatrix4 m;
  m.identity();
  // A projection set directly drops the perspective data until set_perspective is called again.
  ASSERT_TRUE(settm(TM_PROJ, m));
  EXPECT_FALSE(capture_scene_view());
  EXPECT_EQ(lastError(), "No perspective data available");
  EXPECT_FALSE(anim_view_record.perspValid);

  ASSERT_TRUE(set_perspective(2.0f, 3.0f, 1.0f, 11.0f));
  TMatrix view;
  view.identity();
  view.m[3][2] = 5.0f; // camera 5 units back
  ASSERT_TRUE(settm(TM_VIEW, view));
  ASSERT_TRUE(capture_scene_view());
  EXPECT_TRUE(anim_view_record.perspValid);
  EXPECT_FLOAT_EQ(anim_view_record.perspHk, 3.0f);
  // With 1 and 11 as the near and far planes, the z scale is 11 / (11 - 1) = 1.1 and the z offset
  // is -1 x 1.1; with the camera 5 back, row 3 gets 5 x 1.1 - 1.1 = 4.4 in z and 5 in w.
  const TMatrix4 &c = anim_view_record.wvp;
  EXPECT_FLOAT_EQ(c.m[0][0], 2.0f);
  EXPECT_FLOAT_EQ(c.m[1][1], 3.0f);
  EXPECT_FLOAT_EQ(c.m[2][2], 1.1f);
  EXPECT_FLOAT_EQ(c.m[3][2], 5.0f * 1.1f - 1.1f);
  EXPECT_FLOAT_EQ(c.m[3][3], 5.0f);
  EXPECT_FLOAT_EQ(anim_view_record.extents[0], 2.0f);
  EXPECT_FLOAT_EQ(anim_view_record.extents[3], 1.0f);

  TMatrix world;
  world.identity();
  world.m[3][0] = 7.0f;
  // A world shift of 7 in x combines with the view's 5 in z in the world-view matrix.
  ASSERT_TRUE(settm(TM_WORLD, world));
  TMatrix wv;
  get_world_view_tm(wv);
  EXPECT_FLOAT_EQ(wv.m[3][0], 7.0f);
  EXPECT_FLOAT_EQ(wv.m[3][2], 5.0f);
  TMatrix back;
  ASSERT_TRUE(gettm(TM_WORLD, &back));
  EXPECT_FLOAT_EQ(back.m[3][0], 7.0f);
  EXPECT_FALSE(gettm(TM_WORLD, (TMatrix *)nullptr));
  EXPECT_EQ(lastError(), "NULL in gettm()");
}

TEST_F(DriverTargetTest, PreallocatedTargetsAreHandedOutOnceAndSurviveAReset)
{
  ASSERT_TRUE(bringUp());
  DataBlock blk;
  const char *text = "rt{ size:ip2=32,32; count:i=2; }"
                     "rt{ size:ip2=16,16; levels:i=0; }"
                     "rt{ size:ip2=8,8; count:i=0; }"
                     "rt{ size:ip2=5000,8; }"
                     "rt{ size:ip2=-1,8; }"
                     "rt{ fmt:t=\"a8r8g8b8\"; size:ip2=8,8; }"
                     "rt{ size:ip2=8,8; levels:i=13; }"
                     "other{ size:ip2=8,8; }"
                     "rt{ fmt:t=\"R32F\"; backBufSz:b=yes; size:ip2=1,1; }";
  ASSERT_TRUE(blk.loadFromText(text, (int)strlen(text)));
  // Only rt blocks count, and one with a count of 0 yields no target.
  EXPECT_EQ(prealloc_render_targets(blk), 256u << 20);

  IDirect3DTexture9 *a = nullptr, *b = nullptr, *c = nullptr, *auto_mips = nullptr, *screen = nullptr;
  EXPECT_TRUE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 32, 32, 1, &a));
  EXPECT_TRUE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 32, 32, 1, &b));
  EXPECT_NE(a, b);
  // Two 32 x 32 requests use up the count of 2; no single-level 8 x 8 A8R8G8B8 target comes from
  // the blocks given, and a 16 x 16 target is found only for a request of 0 levels.
  EXPECT_FALSE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 32, 32, 1, &c));
  EXPECT_FALSE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 8, 8, 1, &c));
  EXPECT_FALSE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 16, 16, 1, &c));
  ASSERT_TRUE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 16, 16, 0, &auto_mips));
  D3DSURFACE_DESC desc;
  auto_mips->GetLevelDesc(0, &desc);
  EXPECT_TRUE(desc.Usage & D3DUSAGE_AUTOGENMIPMAP);
  // The backBufSz block answers at the 64 x 64 back-buffer size rather than its own 1 x 1.
  EXPECT_TRUE(take_prealloc_render_target(D3DFMT_R32F, 64, 64, 1, &screen));

  // Returning b hands it back to the pool and the caller drops its own reference; the next 32 x 32
  // request gets the same texture.
  EXPECT_TRUE(return_prealloc_render_target(b));
  EXPECT_FALSE(return_prealloc_render_target(nullptr));
  b->Release();
  EXPECT_TRUE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 32, 32, 1, &c));
  EXPECT_EQ(c, b);
  for (IDirect3DTexture9 *t : {a, c, auto_mips, screen})
  {
    return_prealloc_render_target(t);
    t->Release();
  }

  // The pool's targets are available again after a lost-device reset.
  ost_d3d9_lose_device(realDevice(), 0);
  ASSERT_TRUE(reset_3d_device()) << lastError();
  IDirect3DTexture9 *again = nullptr;
  ASSERT_TRUE(take_prealloc_render_target(D3DFMT_A8R8G8B8, 32, 32, 1, &again));
  again->GetLevelDesc(0, &desc);
  EXPECT_EQ(desc.Width, 32u);
  return_prealloc_render_target(again);
  again->Release();
}
