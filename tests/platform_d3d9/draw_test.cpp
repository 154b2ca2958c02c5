#include "d3d9_test_util.h"
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <thread>

// Draws through a vertex buffer with the hand-assembled vs_2_0 / ps_2_0 pair.
class ShaderDrawTest : public D3DDeviceTest
{
protected:
  void SetUp() override
  {
    D3DDeviceTest::SetUp();
    ASSERT_EQ(device->CreateVertexShader(VS20_COLOUR, &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(PS20_COLOUR, &ps), D3D_OK);
    ASSERT_EQ(device->CreateVertexDeclaration(COLOUR_DECL, &decl), D3D_OK);
    ASSERT_EQ(device->CreateVertexBuffer(64 * sizeof(ColourVertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb,
                nullptr),
      D3D_OK);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(decl);
    device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
    set_identity_position_constants(device);
  }
  void TearDown() override
  {
    if (device)
    {
      device->SetStreamSource(0, nullptr, 0, 0);
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      device->SetVertexDeclaration(nullptr);
    }
    for (IUnknown *o : {(IUnknown *)vb, (IUnknown *)decl, (IUnknown *)ps, (IUnknown *)vs})
    {
      if (o)
      {
        EXPECT_EQ(o->Release(), 0u);
      }
    }
    D3DDeviceTest::TearDown();
  }
  void fill(const ColourVertex *v, UINT count)
  {
    void *p = nullptr;
    ASSERT_EQ(vb->Lock(0, count * sizeof(ColourVertex), &p, 0), D3D_OK);
    memcpy(p, v, count * sizeof(ColourVertex));
    ASSERT_EQ(vb->Unlock(), D3D_OK);
  }
  void drawQuad(float x0, float y0, float x1, float y1, DWORD colour)
  {
    ColourVertex v[6];
    quad_vertices(v, x0, y0, x1, y1, colour, WIDTH, HEIGHT);
    fill(v, 6);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
  }

  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexDeclaration9 *decl = nullptr;
  IDirect3DVertexBuffer9 *vb = nullptr;
};

TEST_F(ShaderDrawTest, QuadOnPixelEdgesCoversExactlyItsPixels)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  // Edges half a pixel before pixel centres 8..23 and 4..19: Direct3D 9 centres sit on integers.
  drawQuad(7.5f, 3.5f, 23.5f, 19.5f, 0xFFFF0000);
  std::vector<DWORD> image = readBackBuffer();
  ASSERT_EQ(image.size(), WIDTH * HEIGHT);
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 23, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 8, 19, 0xFFFF0000);
  EXPECT_PIXEL(image, 23, 19, 0xFFFF0000);
  EXPECT_PIXEL(image, 7, 4, 0xFF0000FF);
  EXPECT_PIXEL(image, 24, 4, 0xFF0000FF);
  EXPECT_PIXEL(image, 8, 3, 0xFF0000FF);
  EXPECT_PIXEL(image, 8, 20, 0xFF0000FF);
  // The top of the picture is row 0 of the read-back.
  EXPECT_PIXEL(image, 8, HEIGHT - 5, 0xFF0000FF);
}

TEST_F(ShaderDrawTest, QuadOnPixelCentresIsShiftedByHalfAPixel)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Edges on the centres of pixels 8 and 24: the top-left fill rule takes 8..23, as Direct3D 9 does.
  drawQuad(8.0f, 8.0f, 24.0f, 24.0f, 0xFF00FF00);
  std::vector<DWORD> image = readBackBuffer();
  ASSERT_EQ(image.size(), WIDTH * HEIGHT);
  EXPECT_PIXEL(image, 8, 8, 0xFF00FF00);
  EXPECT_PIXEL(image, 23, 23, 0xFF00FF00);
  EXPECT_PIXEL(image, 7, 8, 0xFF000000);
  EXPECT_PIXEL(image, 24, 23, 0xFF000000);
  EXPECT_PIXEL(image, 8, 24, 0xFF000000);
}

TEST_F(ShaderDrawTest, VertexShaderConstantsTransformPositions)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // c0 scales, c1 offsets: the quad drawn at [0, 16) lands at [32, 48) horizontally.
  const float c[8] = {1, 1, 1, 1, 1.0f, 0, 0, 0};
  device->SetVertexShaderConstantF(0, c, 2);
  drawQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 32, 0, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 47, 15, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 31, 0, 0xFF000000);
  EXPECT_PIXEL(image, 0, 0, 0xFF000000);
}

TEST_F(ShaderDrawTest, CounterClockwiseTrianglesAreCulledByDefault)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ColourVertex v[6];
  quad_vertices(v, -0.5f, -0.5f, 31.5f, 31.5f, 0xFFFFFFFF, WIDTH, HEIGHT);
  std::swap(v[1], v[2]); // first triangle counter-clockwise
  fill(v, 6);
  device->BeginScene();
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
  device->EndScene();
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 28, 2, 0xFF000000);  // in the culled triangle (upper right half)
  EXPECT_PIXEL(image, 2, 28, 0xFFFFFFFF);  // in the kept one (lower left half)

  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->BeginScene();
  device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
  device->EndScene();
  image = readBackBuffer();
  EXPECT_PIXEL(image, 28, 2, 0xFFFFFFFF);
}

TEST_F(ShaderDrawTest, PresentShowsTheBackBufferInTheWindowAndFrontBuffer)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF202020, 1.0f, 0);
  drawQuad(-0.5f, -0.5f, 15.5f, 7.5f, 0xFF00FF00);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

  std::vector<DWORD> window(WIDTH * HEIGHT);
  ASSERT_TRUE(ost_d3d9_read_window_pixels(device, 0, 0, WIDTH, HEIGHT, window.data()));
  EXPECT_EQ(window[0] | 0xFF000000, 0xFF00FF00u);
  EXPECT_EQ(window[7 * WIDTH + 15] | 0xFF000000, 0xFF00FF00u);
  EXPECT_EQ(window[8 * WIDTH + 15] | 0xFF000000, 0xFF202020u);
  EXPECT_EQ(window[63 * WIDTH + 63] | 0xFF000000, 0xFF202020u);

  D3DDISPLAYMODE mode;
  ASSERT_EQ(device->GetDisplayMode(0, &mode), D3D_OK);
  IDirect3DSurface9 *front = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(mode.Width, mode.Height, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front,
              nullptr),
    D3D_OK);
  ASSERT_EQ(device->GetFrontBufferData(0, front), D3D_OK);
  int wx = 0, wy = 0;
  extern void test_window_position(IDirect3DDevice9 *, int *, int *);
  test_window_position(device, &wx, &wy);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(front->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  auto at = [&](int x, int y) { return ((const DWORD *)((const char *)lr.pBits + (wy + y) * lr.Pitch))[wx + x]; };
  EXPECT_EQ(at(0, 0), 0xFF00FF00u);
  EXPECT_EQ(at(15, 8), 0xFF202020u);
  front->UnlockRect();
  front->Release();
}

TEST_F(ShaderDrawTest, PixelShaderConstantsColourPixels)
{
  IDirect3DPixelShader9 *constant = nullptr;
  ASSERT_EQ(device->CreatePixelShader(PS20_CONSTANT, &constant), D3D_OK);
  device->SetPixelShader(constant);
  const float c0[4] = {1.0f, 0.5f, 0.0f, 1.0f};
  device->SetPixelShaderConstantF(0, c0, 1);
  drawQuad(-0.5f, -0.5f, 63.5f, 63.5f, 0xFF000000);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 10, 10, 0xFFFF8000);
  device->SetPixelShader(ps);
  constant->Release();
}

TEST_F(ShaderDrawTest, DrawOutsideSceneIsInvalid)
{
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->EndScene(), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->BeginScene(), D3D_OK);
  EXPECT_EQ(device->BeginScene(), D3DERR_INVALIDCALL);
  // Reading past the end of the vertex buffer is refused rather than handed to GL.
  EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 60, 2), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->EndScene(), D3D_OK);
}

// The same pixels without GL_ARB_clip_control: y is flipped and depth remapped in the shaders.
class NoClipControlDrawTest : public ShaderDrawTest
{
protected:
  void SetUp() override
  {
    setenv("OST_D3D9_NO_CLIP_CONTROL", "1", 1);
    ShaderDrawTest::SetUp();
    unsetenv("OST_D3D9_NO_CLIP_CONTROL");
  }
};

TEST_F(NoClipControlDrawTest, QuadOnPixelEdgesCoversExactlyItsPixels)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  drawQuad(7.5f, 3.5f, 23.5f, 19.5f, 0xFFFF0000);
  drawQuad(40.0f, 40.0f, 48.0f, 48.0f, 0xFF00FF00);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 23, 19, 0xFFFF0000);
  EXPECT_PIXEL(image, 7, 4, 0xFF0000FF);
  EXPECT_PIXEL(image, 8, 20, 0xFF0000FF);
  EXPECT_PIXEL(image, 40, 40, 0xFF00FF00);
  EXPECT_PIXEL(image, 47, 47, 0xFF00FF00);
  EXPECT_PIXEL(image, 48, 47, 0xFF0000FF);
  EXPECT_PIXEL(image, 40, 48, 0xFF0000FF);
}

// A fresh buffer's bytes are the writer's after a whole write lock; a partial or read-only first
// lock finds zeros around what is written, and the card draws what the copy holds.
TEST_F(ShaderDrawTest, FreshBuffersReadAsZerosUnlessWhollyWritten)
{
  auto all_bytes = [](IDirect3DVertexBuffer9 *b, UINT size) {
    void *p = nullptr;
    EXPECT_EQ(b->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
    std::vector<unsigned char> out((unsigned char *)p, (unsigned char *)p + size);
    b->Unlock();
    return out;
  };
  const UINT size = 12 * sizeof(ColourVertex);
  ColourVertex v[6];
  quad_vertices(v, 7.5f, 3.5f, 15.5f, 11.5f, 0xFFFF0000, WIDTH, HEIGHT);
  // A partial write of vertices 6..11 keeps zeros before it; the draw reads the written part.
  IDirect3DVertexBuffer9 *part = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(size, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &part, nullptr), D3D_OK);
  void *p = nullptr;
  ASSERT_EQ(part->Lock(6 * sizeof(ColourVertex), sizeof(v), &p, 0), D3D_OK);
  memcpy(p, v, sizeof(v));
  ASSERT_EQ(part->Unlock(), D3D_OK);
  std::vector<unsigned char> want(size, 0);
  memcpy(want.data() + 6 * sizeof(ColourVertex), v, sizeof(v));
  EXPECT_EQ(all_bytes(part, size), want);
  device->SetStreamSource(0, part, 0, sizeof(ColourVertex));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  // the zeros of vertices 0..5 make no pixels
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 16, 4, 0xFF0000FF);
  EXPECT_PIXEL(image, 0, 0, 0xFF0000FF);
  // A later partial write (the colours to the end) reaches the card as well.
  ASSERT_EQ(part->Lock(6 * sizeof(ColourVertex) + offsetof(ColourVertex, colour), 0, &p, 0), D3D_OK);
  for (int i = 0; i < 6; i++)
    *(DWORD *)((char *)p + i * sizeof(ColourVertex)) = 0xFF00FF00;
  ASSERT_EQ(part->Unlock(), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 6, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 4, 0xFF00FF00);
  EXPECT_PIXEL(image, 15, 11, 0xFF00FF00);
  device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  part->Release();

  // A read-only first lock sees zeros; a whole write then holds and draws.
  IDirect3DVertexBuffer9 *whole = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(sizeof(v), 0, 0, D3DPOOL_MANAGED, &whole, nullptr), D3D_OK);
  EXPECT_EQ(all_bytes(whole, sizeof(v)), std::vector<unsigned char>(sizeof(v), 0));
  ASSERT_EQ(whole->Lock(0, 0, &p, 0), D3D_OK);
  memcpy(p, v, sizeof(v));
  ASSERT_EQ(whole->Unlock(), D3D_OK);
  EXPECT_EQ(all_bytes(whole, sizeof(v)), std::vector<unsigned char>((unsigned char *)v, (unsigned char *)v + sizeof(v)));
  device->SetStreamSource(0, whole, 0, sizeof(ColourVertex));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  whole->Release();

  // A buffer nothing wrote draws as zeros: no pixels.
  IDirect3DVertexBuffer9 *unwritten = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(sizeof(v), 0, 0, D3DPOOL_MANAGED, &unwritten, nullptr), D3D_OK);
  device->SetStreamSource(0, unwritten, 0, sizeof(ColourVertex));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 4, 0xFF0000FF);
  device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  unwritten->Release();
}

// A dynamic ring as the engine drives it: discard at the start, no-overwrite behind data already
// drawn. Draws issued before a discard keep what they read; no-overwrite keeps the earlier quads.
TEST_F(ShaderDrawTest, DiscardAndNoOverwriteLocksDrawWhatEachDrawWasGiven)
{
  IDirect3DVertexBuffer9 *ring = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(12 * sizeof(ColourVertex), D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0,
              D3DPOOL_DEFAULT, &ring, nullptr),
    D3D_OK);
  auto put = [&](UINT first, float x, DWORD colour, DWORD flags) {
    ColourVertex v[6];
    quad_vertices(v, x, 3.5f, x + 8, 11.5f, colour, WIDTH, HEIGHT);
    void *p = nullptr;
    ASSERT_EQ(ring->Lock(first * sizeof(ColourVertex), sizeof(v), &p, flags), D3D_OK);
    memcpy(p, v, sizeof(v));
    ASSERT_EQ(ring->Unlock(), D3D_OK);
  };
  device->SetStreamSource(0, ring, 0, sizeof(ColourVertex));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  put(0, 7.5f, 0xFFFF0000, D3DLOCK_DISCARD);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  // Behind the first quad; both draw from the one buffer.
  put(6, 23.5f, 0xFF00FF00, D3DLOCK_NOOVERWRITE);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4), D3D_OK);
  // A discard writes only the first half and draws it; the quads drawn before stay as drawn.
  put(0, 39.5f, 0xFF0000FF, D3DLOCK_DISCARD);
  ASSERT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 15, 11, 0xFFFF0000);
  EXPECT_PIXEL(image, 24, 4, 0xFF00FF00);
  EXPECT_PIXEL(image, 40, 4, 0xFF0000FF);
  EXPECT_PIXEL(image, 47, 11, 0xFF0000FF);
  EXPECT_PIXEL(image, 48, 4, 0xFF000000);
  device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  ring->Release();
}

// A static write-only buffer of two quads (red, green) filled by one whole lock and bound.
class WholeLockTest : public ShaderDrawTest
{
protected:
  void fillWhole(D3DPOOL pool)
  {
    ASSERT_EQ(device->CreateVertexBuffer(sizeof(v), D3DUSAGE_WRITEONLY, 0, pool, &b, nullptr), D3D_OK);
    quad_vertices(v, 7.5f, 3.5f, 15.5f, 11.5f, 0xFFFF0000, WIDTH, HEIGHT);
    quad_vertices(v + 6, 23.5f, 3.5f, 31.5f, 11.5f, 0xFF00FF00, WIDTH, HEIGHT);
    void *p = nullptr;
    ASSERT_EQ(b->Lock(0, 0, &p, 0), D3D_OK);
    memcpy(p, v, sizeof(v));
    ASSERT_EQ(b->Unlock(), D3D_OK);
    device->SetStreamSource(0, b, 0, sizeof(ColourVertex));
  }
  std::vector<DWORD> drawBoth()
  {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 4), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    return readBackBuffer();
  }
  void TearDown() override
  {
    if (b)
    {
      device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
      b->Release();
    }
    ShaderDrawTest::TearDown();
  }

  IDirect3DVertexBuffer9 *b = nullptr;
  ColourVertex v[12];
};

// Later partial, whole and read-only locks still see and keep what the whole lock wrote, and
// draws follow every change.
TEST_F(WholeLockTest, LaterLocksKeepAndSeeTheContents)
{
  fillWhole(D3DPOOL_DEFAULT);
  std::vector<DWORD> image = drawBoth();
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 24, 4, 0xFF00FF00);

  // The colours of the second quad alone: the first keeps its bytes.
  void *p = nullptr;
  ASSERT_EQ(b->Lock(6 * sizeof(ColourVertex), 0, &p, 0), D3D_OK);
  for (int i = 0; i < 6; i++)
    ((ColourVertex *)p)[i].colour = v[6 + i].colour = 0xFF0000FF;
  ASSERT_EQ(b->Unlock(), D3D_OK);
  image = drawBoth();
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 24, 4, 0xFF0000FF);

  // A whole lock that changes only the first quad's colours keeps the rest.
  ASSERT_EQ(b->Lock(0, 0, &p, 0), D3D_OK);
  for (int i = 0; i < 6; i++)
    ((ColourVertex *)p)[i].colour = v[i].colour = 0xFFFFFF00;
  ASSERT_EQ(b->Unlock(), D3D_OK);
  image = drawBoth();
  EXPECT_PIXEL(image, 8, 4, 0xFFFFFF00);
  EXPECT_PIXEL(image, 24, 4, 0xFF0000FF);
  ASSERT_EQ(b->Lock(0, 0, &p, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(memcmp(p, v, sizeof(v)), 0);
  ASSERT_EQ(b->Unlock(), D3D_OK);

  // A whole lock on another thread, then a partial one: both reach the next draw.
  quad_vertices(v, 39.5f, 3.5f, 47.5f, 11.5f, 0xFFFF00FF, WIDTH, HEIGHT);
  std::thread loader([&] {
    void *q = nullptr;
    ASSERT_EQ(b->Lock(0, 0, &q, 0), D3D_OK);
    memcpy(q, v, sizeof(v));
    ASSERT_EQ(b->Unlock(), D3D_OK);
    ASSERT_EQ(b->Lock(6 * sizeof(ColourVertex), 6 * sizeof(ColourVertex), &q, 0), D3D_OK);
    for (int i = 0; i < 6; i++)
      ((ColourVertex *)q)[i].colour = 0xFF00FFFF;
    ASSERT_EQ(b->Unlock(), D3D_OK);
  });
  loader.join();
  image = drawBoth();
  EXPECT_PIXEL(image, 8, 4, 0xFF000000);
  EXPECT_PIXEL(image, 40, 4, 0xFFFF00FF);
  EXPECT_PIXEL(image, 24, 4, 0xFF00FFFF);
}

// After the whole lock on the device thread, a partial lock on another thread reaches the card
// without the rest of the buffer.
TEST_F(WholeLockTest, PartialLockOnAnotherThreadKeepsTheRest)
{
  fillWhole(D3DPOOL_MANAGED);
  quad_vertices(v + 6, 39.5f, 3.5f, 47.5f, 11.5f, 0xFF0000FF, WIDTH, HEIGHT);
  std::thread loader([&] {
    void *q = nullptr;
    ASSERT_EQ(b->Lock(6 * sizeof(ColourVertex), 6 * sizeof(ColourVertex), &q, 0), D3D_OK);
    memcpy(q, v + 6, 6 * sizeof(ColourVertex));
    ASSERT_EQ(b->Unlock(), D3D_OK);
  });
  loader.join();
  std::vector<DWORD> image = drawBoth();
  EXPECT_PIXEL(image, 8, 4, 0xFFFF0000);
  EXPECT_PIXEL(image, 24, 4, 0xFF000000);
  EXPECT_PIXEL(image, 40, 4, 0xFF0000FF);
}

TEST_F(ShaderDrawTest, IndexedDrawAddsTheBaseVertex)
{
  ColourVertex v[12];
  quad_vertices(v, -0.5f, -0.5f, 7.5f, 7.5f, 0xFFFF0000, WIDTH, HEIGHT);
  quad_vertices(v + 6, 15.5f, -0.5f, 23.5f, 7.5f, 0xFF00FF00, WIDTH, HEIGHT);
  fill(v, 12);
  IDirect3DIndexBuffer9 *ib = nullptr;
  ASSERT_EQ(device->CreateIndexBuffer(6 * 4, 0, D3DFMT_INDEX32, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  void *p;
  ASSERT_EQ(ib->Lock(0, 0, &p, 0), D3D_OK);
  const DWORD indices[6] = {0, 1, 2, 3, 4, 5};
  memcpy(p, indices, sizeof(indices));
  ib->Unlock();
  device->SetIndices(ib);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  device->BeginScene();
  ASSERT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 6, 0, 6, 0, 2), D3D_OK);
  // Indices past the end of the buffer are refused.
  EXPECT_EQ(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 6, 3, 2), D3DERR_INVALIDCALL);
  device->EndScene();
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 3, 3, 0xFF000000);
  EXPECT_PIXEL(image, 19, 3, 0xFF00FF00);
  device->SetIndices(nullptr);
  ib->Release();
}
