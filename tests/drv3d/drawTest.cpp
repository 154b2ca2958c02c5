/*
 * Draws a red triangle through the driver into a 64 x 64 window and reads the window back,
 * checking which pixels came out red and which kept the blue clear. The fixture creates shaders, a
 * declaration and a managed vertex buffer directly on the device. Buffers reach the driver as
 * TestBuffer structs through the buffer seam installed in SetUp, so as_vb(buf) only works once
 * buf.vb is filled. The tests also cover frames that must not be presented, losing and resetting
 * the device, clear masks chosen by depth format, failed and indexed draws, null streams and a
 * back buffer larger than the window.
 */
#include "drvTestUtil.h"
#include <string.h>

namespace
{
// Both colours are A8R8G8B8 with alpha FF, the form windowPixels returns after forcing alpha.
const DWORD CLEAR_BLUE = 0xFF0000FF, RED = 0xFFFF0000;

// A red triangle over the upper-left half of the screen, clockwise as Direct3D keeps it.
const TestVertex TRIANGLE[3] = {{-1, 1, 0.5f, 1, RED}, {1, 1, 0.5f, 1, RED}, {-1, -1, 0.5f, 1, RED}};

class DriverDrawTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    // presents_seen is one inline global shared by every test in the process, so each test starts
    // it at zero.
    presents_seen = 0;
    // Must follow DriverTest::SetUp, which puts back the default buffer seam; in the other order
    // the test seam would be overwritten.
    install_test_buffer_seam();
  }
  void TearDown() override
  {
    // Runs before the base TearDown shuts the driver down, so the device still exists to unbind
    // from; releasePipeline also copes with a null device.
    releasePipeline();
    DriverTest::TearDown();
  }

  // The shaders and the managed vertex buffer, made through the device.
  void makePipeline()
  {
    IDirect3DDevice9 *d = get_d3d_device();
    // A failing ASSERT here returns only from makePipeline, not from the test that called it.
    ASSERT_EQ(d->CreateVertexShader(TEST_VS20, &vs), D3D_OK);
    ASSERT_EQ(d->CreatePixelShader(TEST_PS20, &ps), D3D_OK);
    ASSERT_EQ(d->CreateVertexDeclaration(TEST_DECL, &decl), D3D_OK);
    // Managed pool, so the buffer outlives a device reset; LostDeviceIsResetAndDrawsAgain only
    // rebinds it afterwards and never recreates it.
    ASSERT_EQ(d->CreateVertexBuffer(sizeof(TRIANGLE), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buf.vb, nullptr),
      D3D_OK);
    void *p = nullptr;
    // Offset 0 and size 0 lock the whole buffer, all three vertices.
    ASSERT_EQ(buf.vb->Lock(0, 0, &p, 0), D3D_OK);
    memcpy(p, TRIANGLE, sizeof(TRIANGLE));
    buf.vb->Unlock();
    bindPipeline();
  }
  void bindPipeline()
  {
    IDirect3DDevice9 *d = get_d3d_device();
    d->SetVertexShader(vs);
    d->SetPixelShader(ps);
    d->SetVertexDeclaration(decl);
    // c0 = (1,1,1,1) and c1 = 0 make the vertex shader's mad oPos, v0, c0, c1 pass positions
    // through unchanged: (-1, 1, 0.5, 1) stays (-1, 1, 0.5, 1).
    const float c[8] = {1, 1, 1, 1, 0, 0, 0, 0};
    // Two four-float registers, c0 and c1, so eight floats.
    d->SetVertexShaderConstantF(0, c, 2);
  }
  void releasePipeline()
  {
    if (IDirect3DDevice9 *d = get_d3d_device())
    {
      // Unbinds everything first, so the device no longer refers to these objects when their
      // references are released below.
      d->SetStreamSource(0, nullptr, 0, 0);
      d->SetVertexShader(nullptr);
      d->SetPixelShader(nullptr);
      d->SetVertexDeclaration(nullptr);
    }
    // Null entries, left when makePipeline never ran or failed partway, are skipped.
    for (IUnknown *o : {(IUnknown *)buf.vb, (IUnknown *)decl, (IUnknown *)ps, (IUnknown *)vs})
      if (o)
        o->Release();
    // Clearing the pointers makes a second call release nothing.
    buf.vb = nullptr;
    decl = nullptr;
    ps = nullptr;
    vs = nullptr;
  }
  void drawFrame()
  {
    ASSERT_TRUE(beginscene());
    ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(CLEAR_BLUE), 1.0f));
    // The stride is 20 bytes, four floats and a colour, matching TEST_DECL's offsets 0 and 16.
    ASSERT_TRUE(setvsrc(0, as_vb(buf), 0, sizeof(TestVertex)));
    // Start vertex 0 and one triangle-list primitive, so vertices 0 to 2.
    ASSERT_TRUE(draw(D3DPT_TRIANGLELIST, 0, 1));
    ASSERT_TRUE(endscene());
  }
  std::vector<DWORD> windowPixels()
  {
    std::vector<DWORD> px(64 * 64);
    // Reads through realDevice() so that a counting wrapper, if present, sees no extra calls.
    EXPECT_TRUE(ost_d3d9_read_window_pixels(realDevice(), 0, 0, 64, 64, px.data()));
    // Alpha is forced to FF, so the comparisons ignore whatever alpha the readback holds.
    for (DWORD &p : px)
      p |= 0xFF000000;
    return px;
  }
  void expectTriangle()
  {
    std::vector<DWORD> px = windowPixels();
    // The index is row * 64 + column. The triangle's edge runs from the top-right corner to the
    // bottom-left one, so a pixel is red roughly when column + row < 63: (5,5), (60,2) and (2,60)
    // are inside, while (58,58) at 116 and (40,40) at 80 are outside.
    EXPECT_EQ(px[5 * 64 + 5], RED);
    EXPECT_EQ(px[2 * 64 + 60], RED);
    EXPECT_EQ(px[60 * 64 + 2], RED);
    EXPECT_EQ(px[58 * 64 + 58], CLEAR_BLUE);
    EXPECT_EQ(px[40 * 64 + 40], CLEAR_BLUE);
  }

  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexDeclaration9 *decl = nullptr;
  // Stays zero-initialised; as_vb passes its address, and the seam reads vb back out of it.
  TestBuffer buf = {nullptr, nullptr};
};
} // namespace

TEST_F(DriverDrawTest, TriangleFromVertexBufferIsPresentedIntoTheWindow)
{
  ASSERT_TRUE(bringUp()) << lastError();
  int w = 0, h = 0;
  get_screen_size(w, h);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 64);
  set_present_callback(count_present);
  makePipeline();
  drawFrame();
  ASSERT_TRUE(present_frame(true));
  // Exactly one present for one frame that contained a draw.
  EXPECT_EQ(presents_seen, 1);
  expectTriangle();
}

TEST_F(DriverDrawTest, FrameWithNothingDrawnIsNotPresented)
{
  // A scene that has only begin and end, with no clear and no draw, succeeds at every step yet is
  // never shown.
  ASSERT_TRUE(bringUp());
  set_present_callback(count_present);
  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(endscene());
  EXPECT_TRUE(present_frame(true));
  EXPECT_TRUE(present_frame(false));
  EXPECT_EQ(presents_seen, 0);
}

TEST_F(DriverDrawTest, LostDeviceIsResetAndDrawsAgain)
{
  ASSERT_TRUE(bringUp());
  makePipeline();
  drawFrame();
  ASSERT_TRUE(present_frame(true));

  // Loses the real device. The two reset_3d_device calls below show that the first attempt still
  // fails and the next one works.
  ost_d3d9_lose_device(realDevice(), 4);
  EXPECT_FALSE(beginscene());
  EXPECT_EQ(lastError(), "device lost");
  // Presenting a lost device reports success for true and failure for false.
  EXPECT_TRUE(present_frame(true));
  EXPECT_FALSE(present_frame(false));
  // Still lost: nothing to reset yet.
  EXPECT_FALSE(reset_3d_device());
  // Can be reset now.
  ASSERT_TRUE(reset_3d_device()) << lastError();
  // Resetting a device that already works also succeeds.
  EXPECT_TRUE(reset_3d_device());

  int x, y, w, h;
  float zn, zf;
  ASSERT_TRUE(getview(x, y, w, h, zn, zf));
  EXPECT_EQ(w, 64);
  // Only rebinds: the shaders, declaration and managed buffer are reused, but the bindings set
  // before the reset are set again.
  bindPipeline();
  drawFrame();
  ASSERT_TRUE(present_frame(true));
  expectTriangle();
}

TEST_F(DriverDrawTest, ClearWithStencilOnFormatWithoutStencilClearsTargetAndDepth)
{
  // Without a callback the deepest format wins: D32, no stencil bits.
  ASSERT_TRUE(bringUp(true));
  EXPECT_EQ(drv.bb.depthFmt, D3DFMT_D32);
  // 3 is D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER; 7 below adds D3DCLEAR_STENCIL.
  EXPECT_EQ(drv.clearMask, 3);
  // Asking for a stencil clear on D32 still succeeds, since the mask drops the stencil bit.
  EXPECT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, Z3DCOLOR(0u), 1.0f));

  shutdown_driver();
  AcceptAllCallbacks cb;
  callbacks = &cb;
  // With callbacks that accept every device, the depth format becomes D24S8 and the stencil bit
  // enters the mask.
  ASSERT_TRUE(bringUp());
  EXPECT_EQ(drv.bb.depthFmt, D3DFMT_D24S8);
  EXPECT_EQ(drv.clearMask, 7);
}

TEST_F(DriverDrawTest, DrawsMarkTheBackBufferOnlyWhenTheySucceed)
{
  ASSERT_TRUE(bringUp());
  set_present_callback(count_present);
  makePipeline();
  ASSERT_TRUE(beginscene());
  // Past the end of the buffer: refused, nothing drawn.
  ASSERT_TRUE(setvsrc(0, as_vb(buf), 0, sizeof(TestVertex)));
  // Start vertex 3 is past the end of a three-vertex buffer, so the draw is refused and the
  // message carries the device's code.
  EXPECT_FALSE(draw(D3DPT_TRIANGLELIST, 3, 1));
  EXPECT_THAT(lastError(), ::testing::StartsWith("draw\n(Code 8876086C)"));
  ASSERT_TRUE(endscene());
  EXPECT_TRUE(present_frame(true));
  // The refused draw did not mark the back buffer, so the frame is not presented.
  EXPECT_EQ(presents_seen, 0);

  ASSERT_TRUE(beginscene());
  TestVertex v[3];
  memcpy(v, TRIANGLE, sizeof(v));
  // A draw from user memory succeeds and marks the frame, so it is presented.
  EXPECT_TRUE(draw_up(D3DPT_TRIANGLELIST, 1, v, sizeof(TestVertex)));
  ASSERT_TRUE(endscene());
  EXPECT_TRUE(present_frame(true));
  EXPECT_EQ(presents_seen, 1);
}

TEST_F(DriverDrawTest, IndexedDrawsUseTheBaseVertexGivenWithTheIndices)
{
  ASSERT_TRUE(bringUp());
  makePipeline();
  IDirect3DDevice9 *d = get_d3d_device();
  // A stray vertex first: base vertex 1 skips it.
  TestBuffer shifted = {nullptr, nullptr};
  // The green vertex at index 0 is a decoy. With base vertex 1, indices 0,1,2 reach vertices 1 to
  // 3, the red triangle. If the base were ignored, the triangle drawn would be (1,-1), (-1,1),
  // (1,1) instead, and pixels (2,60) and (58,58) would come out wrong.
  const TestVertex v[4] = {{1, -1, 0.5f, 1, 0xFF00FF00}, TRIANGLE[0], TRIANGLE[1], TRIANGLE[2]};
  const uint16_t idx[3] = {0, 1, 2};
  ASSERT_EQ(d->CreateVertexBuffer(sizeof(v), D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &shifted.vb, nullptr), D3D_OK);
  ASSERT_EQ(
    d->CreateIndexBuffer(sizeof(idx), D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_MANAGED, &shifted.ib, nullptr),
    D3D_OK);
  void *p;
  ASSERT_EQ(shifted.vb->Lock(0, 0, &p, 0), D3D_OK);
  memcpy(p, v, sizeof(v));
  shifted.vb->Unlock();
  ASSERT_EQ(shifted.ib->Lock(0, 0, &p, 0), D3D_OK);
  memcpy(p, idx, sizeof(idx));
  shifted.ib->Unlock();

  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(CLEAR_BLUE), 1.0f));
  ASSERT_TRUE(setvsrc(0, as_vb(shifted), 0, sizeof(TestVertex)));
  // The 1 given with the indices is the base vertex the test name refers to.
  ASSERT_TRUE(setind(as_ib(shifted), 1));
  EXPECT_TRUE(drawind(D3DPT_TRIANGLELIST, 0, 3, 0, 1)) << lastError();
  ASSERT_TRUE(endscene());
  ASSERT_TRUE(present_frame(true));
  // Unbinds before the releases so the device no longer refers to the shifted buffers.
  d->SetIndices(nullptr);
  d->SetStreamSource(0, nullptr, 0, 0);
  shifted.ib->Release();
  shifted.vb->Release();
  expectTriangle();
}

TEST_F(DriverDrawTest, NullStreamBuffersAreFatal)
{
  ASSERT_TRUE(bringUp());
  // report_to_stderr, set in SetUp, prints the fatal report so fatal_report_starts can match its
  // start; the process must exit with code 1.
  EXPECT_EXIT(setvsrc(0, nullptr, 0, 16), ::testing::ExitedWithCode(1), fatal_report_starts("NULL in setvsrc"));
  EXPECT_EXIT(setind(nullptr, 0), ::testing::ExitedWithCode(1), fatal_report_starts("NULL in setind"));
}

TEST_F(DriverDrawTest, ExtendedWindowedModePresentsTheClientAreaOfALargerBackBuffer)
{
  // The window stays 64 x 64 while the back buffer may grow to 128 x 96.
  useSettings("video{ resolution:t=\"64x64\"; windowed_ext:b=yes; backbuffer_max_w:i=128; backbuffer_max_h:i=96; }");
  ASSERT_TRUE(bringUp()) << lastError();
  int w, h;
  get_screen_size(w, h);
  // The screen size reports the back buffer, not the window.
  EXPECT_EQ(w, 128);
  EXPECT_EQ(h, 96);
  RECT client;
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 64);
  set_present_callback(count_present);
  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(CLEAR_BLUE), 1.0f));
  ASSERT_TRUE(endscene());
  EXPECT_TRUE(present_frame(true));
  EXPECT_EQ(presents_seen, 1);
  // The bottom-right client pixel is blue, so the presented area covers the whole client area of
  // the window.
  EXPECT_EQ(windowPixels()[63 * 64 + 63], CLEAR_BLUE);
}
