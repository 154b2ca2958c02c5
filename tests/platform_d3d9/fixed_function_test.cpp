/*
 * Exercises drawing without shaders: pre-transformed XYZRHW quads drawn from user memory,
 * transformed XYZ vertices through the world transform and lighting, and the texture-stage,
 * alpha-test, blend, depth, stencil, scissor and point-list paths. Each test sets state, clears,
 * draws through drawRhwQuad or DrawPrimitiveUP, then reads the back buffer and checks single
 * pixels with EXPECT_PIXEL. drawRhwQuad sets the FVF and opens and closes its own scene, so a test
 * can call it several times in a row. RHW_FVF must match the RhwVertex field order: position with
 * rhw, diffuse, then one texture coordinate pair.
 */
#include "d3d9_test_util.h"
#include <string.h>

// Draws without shaders: pre-transformed and transformed FVF vertices through the texture stages.
static const DWORD RHW_FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1;

// Adds no state of its own; every test gets its device and back-buffer read-back from
// D3DDeviceTest.
class FixedFunctionTest : public D3DDeviceTest
{
protected:
  // Edges are in pixels with centres on integers, so x0 = 3.5 and x1 = 9.5 cover pixels 4 through
  // 9. Texture coordinates span 0..1 across the quad, which
  // TextureStagesCombineTextureFactorAndTexture relies on to hit each texel once.
  void drawRhwQuad(float x0, float y0, float x1, float y1, DWORD diffuse)
  {
    // Triangle-strip order: top-left, top-right, bottom-left, bottom-right; z 0.5 and rhw 1 keep
    // every vertex at the same depth.
    RhwVertex v[4] = {{x0, y0, 0.5f, 1, diffuse, 0, 0}, {x1, y0, 0.5f, 1, diffuse, 1, 0},
      {x0, y1, 0.5f, 1, diffuse, 0, 1}, {x1, y1, 0.5f, 1, diffuse, 1, 1}};
    // Set on every call because tests switch to other vertex formats between draws; the stride
    // passed below must agree with this layout.
    ASSERT_EQ(device->SetFVF(RHW_FVF), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
  }
};

// Rows 5.5..7.5 cover only pixel rows 6 and 7, so rows 5 and 8 must stay at the clear colour, as
// columns 3 and 10 must.
TEST_F(FixedFunctionTest, PretransformedVerticesUseDirect3DPixelCentres)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Default stage 0 has no texture to modulate: it passes the diffuse colour on.
  drawRhwQuad(3.5f, 5.5f, 9.5f, 7.5f, 0xFF40C080);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 4, 6, 0xFF40C080);
  EXPECT_PIXEL(image, 9, 7, 0xFF40C080);
  EXPECT_PIXEL(image, 3, 6, 0xFF000000);
  EXPECT_PIXEL(image, 10, 6, 0xFF000000);
  EXPECT_PIXEL(image, 4, 5, 0xFF000000);
  EXPECT_PIXEL(image, 4, 8, 0xFF000000);
}

TEST_F(FixedFunctionTest, TextureStagesCombineTextureFactorAndTexture)
{
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const DWORD texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  // Copies two texels (8 bytes) per row and steps by Pitch, because a row in the locked rect may
  // be wider than the texels it holds.
  for (int y = 0; y < 2; y++)
    memcpy((char *)lr.pBits + y * lr.Pitch, texels + y * 2, 8);
  tex->UnlockRect(0);
  device->SetTexture(0, tex);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
  device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF808080);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // The quad covers pixels 0..1, so pixel centres fall at u and v 0.25 and 0.75, the centres of
  // the four texels; pixel (1,0) reads the green texel whatever the filter.
  drawRhwQuad(-0.5f, -0.5f, 1.5f, 1.5f, 0xFFFFFFFF);
  std::vector<DWORD> image = readBackBuffer();
  // MODULATE multiplies texel by the 0x80 factor per channel: 0xFF × 0x80 / 0xFF = 0x80, so the
  // red texel becomes 0x800000 and white becomes 0x808080.
  EXPECT_PIXEL(image, 0, 0, 0xFF800000);
  EXPECT_PIXEL(image, 1, 0, 0xFF008000);
  EXPECT_PIXEL(image, 0, 1, 0xFF000080);
  EXPECT_PIXEL(image, 1, 1, 0xFF808080);
  device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(FixedFunctionTest, DisabledStageZeroOutputsDiffuse)
{
  // With colour disabled on stage 0 the diffuse colour passes straight through, texture or not.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  drawRhwQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0xFF123456);
  EXPECT_PIXEL(readBackBuffer(), 3, 3, 0xFF123456);
}

TEST_F(FixedFunctionTest, AlphaTestDiscardsBelowReference)
{
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Alpha must come from the diffuse colour too, or the alpha test would not see the vertex alpha.
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
  device->SetRenderState(D3DRS_ALPHAREF, 0x80);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Alpha 0x7F is one below the reference 0x80 and fails GREATEREQUAL, so pixel (3,3) stays black;
  // the second quad's 0x80 equals the reference and passes.
  drawRhwQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0x7FFFFFFF);
  drawRhwQuad(7.5f, -0.5f, 15.5f, 7.5f, 0x80FFFFFF);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 3, 3, 0xFF000000);
  EXPECT_PIXEL(image, 11, 3, 0xFFFFFFFF);
}

TEST_F(FixedFunctionTest, SourceAlphaBlending)
{
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  // Source 0x40 red over the blue clear: red = 0xFF × 0x40/0xFF = 0x40, blue = 0xFF × (1 −
  // 0x40/0xFF) = 0xBF. The checks allow one step either way for rounding.
  drawRhwQuad(-0.5f, -0.5f, 7.5f, 7.5f, 0x40FF0000);
  DWORD p = pixel(readBackBuffer(), 3, 3);
  EXPECT_NEAR((int)((p >> 16) & 0xFF), 0x40, 1);
  EXPECT_NEAR((int)(p & 0xFF), 0xBF, 1);
}

TEST_F(FixedFunctionTest, TransformedVerticesAreLitUnlessLightingIsOff)
{
  // Identity world/view/projection: clip space equals the given positions.
  XyzVertex v[4] = {{-1, 1, 0.5f, 0xFF00FFFF}, {1, 1, 0.5f, 0xFF00FFFF}, {-1, -1, 0.5f, 0xFF00FFFF},
    {1, -1, 0.5f, 0xFF00FFFF}};
  device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE);
  // Turns off culling so the winding of the strip's triangles cannot hide part of the quad.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
  device->BeginScene();
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(XyzVertex)), D3D_OK);
  device->EndScene();
  // Lighting is on by default and no lights exist: black.
  EXPECT_PIXEL(readBackBuffer(), 10, 10, 0xFF000000);

  // The scale halves x and y, so the quad covers the middle half of the viewport; pixel 16 is its
  // first column and row, 15 lies outside and keeps the white clear colour.
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  D3DMATRIX scale = {};
  scale._11 = 0.5f;
  scale._22 = 0.5f;
  scale._33 = scale._44 = 1.0f;
  device->SetTransform(D3DTS_WORLD, &scale);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
  device->BeginScene();
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(XyzVertex)), D3D_OK);
  device->EndScene();
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 32, 32, 0xFF00FFFF);
  EXPECT_PIXEL(image, 16, 16, 0xFF00FFFF);
  EXPECT_PIXEL(image, 15, 15, 0xFFFFFFFF);
}

TEST_F(FixedFunctionTest, UpDrawsUnbindStreamZeroAndIndices)
{
  IDirect3DVertexBuffer9 *vb = nullptr;
  IDirect3DIndexBuffer9 *ib = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(256, 0, 0, D3DPOOL_MANAGED, &vb, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateIndexBuffer(64, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr), D3D_OK);
  // Binds a real stream and index buffer first, so the checks after the draw show the UP call
  // cleared them.
  device->SetStreamSource(0, vb, 0, sizeof(RhwVertex));
  device->SetIndices(ib);
  const WORD indices[6] = {0, 1, 2, 2, 1, 3};
  RhwVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 0, 0}, {3.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF, 1, 0},
    {-0.5f, 3.5f, 0.5f, 1, 0xFFFFFFFF, 0, 1}, {3.5f, 3.5f, 0.5f, 1, 0xFFFFFFFF, 1, 1}};
  device->SetFVF(RHW_FVF);
  device->BeginScene();
  ASSERT_EQ(device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, v, sizeof(RhwVertex)),
    D3D_OK);
  device->EndScene();
  IDirect3DVertexBuffer9 *stream = nullptr;
  // Both start non-zero so that a stride of 0 afterwards proves GetStreamSource wrote it.
  UINT offset = 1, stride = 1;
  device->GetStreamSource(0, &stream, &offset, &stride);
  EXPECT_EQ(stream, nullptr);
  EXPECT_EQ(stride, 0u);
  IDirect3DIndexBuffer9 *bound = nullptr;
  device->GetIndices(&bound);
  EXPECT_EQ(bound, nullptr);
  // The quad from -0.5 to 3.5 covers pixels 0..3 through indices {0,1,2} and {2,1,3}.
  EXPECT_PIXEL(readBackBuffer(), 2, 2, 0xFFFFFFFF);
  vb->Release();
  ib->Release();
}

TEST_F(FixedFunctionTest, DepthTestKeepsTheNearerSurface)
{
  IDirect3DSurface9 *depth = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(WIDTH, HEIGHT, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
    D3D_OK);
  device->SetDepthStencilSurface(depth);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // Depth is cleared to 1.0, the far end, so the first quad drawn passes wherever it lands.
  ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0),
    D3D_OK);
  RhwVertex nearQuad[4] = {{-0.5f, -0.5f, 0.25f, 1, 0xFF00FF00, 0, 0}, {15.5f, -0.5f, 0.25f, 1, 0xFF00FF00, 0, 0},
    {-0.5f, 15.5f, 0.25f, 1, 0xFF00FF00, 0, 0}, {15.5f, 15.5f, 0.25f, 1, 0xFF00FF00, 0, 0}};
  RhwVertex farQuad[4] = {{-0.5f, -0.5f, 0.75f, 1, 0xFFFF0000, 0, 0}, {31.5f, -0.5f, 0.75f, 1, 0xFFFF0000, 0, 0},
    {-0.5f, 31.5f, 0.75f, 1, 0xFFFF0000, 0, 0}, {31.5f, 31.5f, 0.75f, 1, 0xFFFF0000, 0, 0}};
  device->SetFVF(RHW_FVF);
  device->BeginScene();
  // The near quad (z 0.25, pixels 0..15) is drawn before the far one (z 0.75, pixels 0..31), so
  // pixel (8,8) staying green shows the depth test, not draw order, decides; (20,20) has only the
  // far quad.
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, nearQuad, sizeof(RhwVertex));
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, farQuad, sizeof(RhwVertex));
  device->EndScene();
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 8, 8, 0xFF00FF00);
  EXPECT_PIXEL(image, 20, 20, 0xFFFF0000);
  device->SetDepthStencilSurface(nullptr);
  // Clearing depth with no depth surface bound is refused.
  EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL);
  depth->Release();
}

TEST_F(FixedFunctionTest, StencilMasksLaterDraws)
{
  IDirect3DSurface9 *depth = nullptr;
  ASSERT_EQ(device->CreateDepthStencilSurface(WIDTH, HEIGHT, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
    D3D_OK);
  device->SetDepthStencilSurface(depth);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // Clears stencil to 0, so after the first pass only the left quad's pixels hold 1.
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_STENCIL, 0xFF000000, 1.0f, 0);
  // Write stencil 1 under the left quad without touching colour.
  device->SetRenderState(D3DRS_STENCILENABLE, TRUE);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
  device->SetRenderState(D3DRS_STENCILREF, 1);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_REPLACE);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
  // Colour writes are masked off, so this pass changes the stencil and leaves the black clear
  // colour.
  drawRhwQuad(-0.5f, -0.5f, 7.5f, 15.5f, 0xFFFFFFFF);
  // Draw over both halves where stencil equals 1.
  device->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
  device->SetRenderState(D3DRS_STENCILFUNC, D3DCMP_EQUAL);
  device->SetRenderState(D3DRS_STENCILPASS, D3DSTENCILOP_KEEP);
  // The full quad passes EQUAL 1 only on x 0..7; pixel (12,3) keeps its black.
  drawRhwQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFF00FF00);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 3, 3, 0xFF00FF00);
  EXPECT_PIXEL(image, 12, 3, 0xFF000000);
  device->SetRenderState(D3DRS_STENCILENABLE, FALSE);
  device->SetDepthStencilSurface(nullptr);
  depth->Release();
}

TEST_F(FixedFunctionTest, ScissorRectangleLimitsDrawing)
{
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_DISABLE);
  // Left and top are inside, right and bottom outside: the rectangle admits pixels x 4..9 and y
  // 2..5, which the six checks test from both sides.
  RECT scissor = {4, 2, 10, 6};
  device->SetScissorRect(&scissor);
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  drawRhwQuad(-0.5f, -0.5f, 15.5f, 15.5f, 0xFFFFFFFF);
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 4, 2, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 9, 5, 0xFFFFFFFF);
  EXPECT_PIXEL(image, 3, 2, 0xFF000000);
  EXPECT_PIXEL(image, 10, 5, 0xFF000000);
  EXPECT_PIXEL(image, 4, 6, 0xFF000000);
  EXPECT_PIXEL(image, 4, 1, 0xFF000000);
}

TEST_F(FixedFunctionTest, PointListLightsOnePixelPerPointAndQueriesCountThem)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
  // Points sit on pixel centres so each lights exactly one pixel; the last two share (10,2), and
  // the blue one, drawn later, is what the read-back shows.
  RhwVertex pts[3] = {{4, 6, 0.5f, 1, 0xFFFF0000, 0, 0}, {10, 2, 0.5f, 1, 0xFF00FF00, 0, 0},
    {10, 2, 0.5f, 1, 0xFF0000FF, 0, 0}};
  // The instancing switch of cards that take the "INST" format leaves the point size alone.
  ASSERT_EQ(device->SetRenderState(D3DRS_POINTSIZE, MAKEFOURCC('I', 'N', 'S', 'T')), D3D_OK);
  DWORD size = 0;
  device->GetRenderState(D3DRS_POINTSIZE, &size);
  // 0x3F800000 is the bit pattern of 1.0f, so the point size stays at 1 after the unusual value.
  EXPECT_EQ(size, 0x3F800000u);
  IDirect3DQuery9 *query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  ASSERT_EQ(device->SetFVF(RHW_FVF), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 3, pts, sizeof(RhwVertex)), D3D_OK);
  ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  DWORD samples = 0;
  HRESULT hr;
  int polls = 0;
  // GetData returns S_FALSE until the result is ready; the poll count bound makes a stuck query
  // fail the EXPECT instead of hanging the run.
  while ((hr = query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH)) == S_FALSE && polls < 1000000)
    polls++;
  EXPECT_EQ(hr, D3D_OK);
  EXPECT_EQ(samples, 3u) << "overlapping points count once each";
  query->Release();
  std::vector<DWORD> image = readBackBuffer();
  EXPECT_PIXEL(image, 4, 6, 0xFFFF0000);
  EXPECT_PIXEL(image, 10, 2, 0xFF0000FF);
  EXPECT_PIXEL(image, 5, 6, 0xFF000000);
  EXPECT_PIXEL(image, 4, 7, 0xFF000000);
}
