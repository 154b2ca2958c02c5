/*
 * Covers device loss, Reset, state blocks and queries, drawing through the shader pair. SetUp
 * creates the shaders and declaration and binds them with bindPipeline; createBuffer writes an
 * orange quad over pixels 0..31 each way and binds it to stream 0; drawQuad clears and draws it,
 * returning the first failure so lost-device answers can be checked. Reset returns every binding
 * to the creation defaults, so a test that resets calls bindPipeline and createBuffer again before
 * drawing. Tests that release vb themselves set it to nullptr so TearDown skips it.
 */
#include "d3d9_test_util.h"
#include <string.h>

// Device loss and Reset, state blocks and queries, drawn through the shader pair.
class LifecycleTest : public D3DDeviceTest
{
protected:
  void SetUp() override
  {
    D3DDeviceTest::SetUp();
    ASSERT_EQ(device->CreateVertexShader(VS20_COLOUR, &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(PS20_COLOUR, &ps), D3D_OK);
    ASSERT_EQ(device->CreateVertexDeclaration(COLOUR_DECL, &decl), D3D_OK);
    bindPipeline();
  }
  // Unbinds everything before releasing so the device holds none of these objects when they go;
  // reference counts are not checked here.
  void TearDown() override
  {
    if (device)
    {
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      device->SetVertexDeclaration(nullptr);
      device->SetStreamSource(0, nullptr, 0, 0);
    }
    for (IUnknown *o : {(IUnknown *)vb, (IUnknown *)decl, (IUnknown *)ps, (IUnknown *)vs})
      if (o)
        o->Release();
    D3DDeviceTest::TearDown();
  }
  // Kept apart from SetUp because Reset drops the shaders, declaration and constants; the Reset
  // test calls it again afterwards.
  void bindPipeline()
  {
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(decl);
    set_identity_position_constants(device);
  }
  void createBuffer(D3DPOOL pool)
  {
    ASSERT_EQ(device->CreateVertexBuffer(6 * sizeof(ColourVertex), 0, 0, pool, &vb, nullptr), D3D_OK);
    ColourVertex v[6];
    // Covers pixels 0..31 in each direction: 32 × 32 = 1024 pixels, the sample count
    // OcclusionQueryCountsSamples expects.
    quad_vertices(v, -0.5f, -0.5f, 31.5f, 31.5f, 0xFFFF8000, WIDTH, HEIGHT);
    void *p;
    ASSERT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
    memcpy(p, v, sizeof(v));
    ASSERT_EQ(vb->Unlock(), D3D_OK);
    device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  }
  // EndScene runs even when BeginScene fails and its result is ignored; the value returned is
  // BeginScene's failure or else DrawPrimitive's result.
  HRESULT drawQuad()
  {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    HRESULT hr = device->BeginScene();
    if (hr == D3D_OK)
      hr = device->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2);
    device->EndScene();
    return hr;
  }

  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexDeclaration9 *decl = nullptr;
  IDirect3DVertexBuffer9 *vb = nullptr;
};

TEST_F(LifecycleTest, LostDeviceAnswersLikeDirect3D9)
{
  createBuffer(D3DPOOL_DEFAULT);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  // From here TestCooperativeLevel answers DEVICELOST twice, with a Reset in between also refused
  // as lost, then DEVICENOTRESET on every later call.
  ost_d3d9_lose_device(device, 2);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  D3DPRESENT_PARAMETERS pp = presentParameters();
  EXPECT_EQ(device->Reset(&pp), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

  // While lost: presents fail, drawing and state calls succeed and do nothing.
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
  EXPECT_EQ(device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
  EXPECT_EQ(drawQuad(), D3D_OK);
  IDirect3DQuery9 *query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  // An event query cannot complete while the device is lost, and a front-buffer copy is refused
  // the same way.
  EXPECT_EQ(query->GetData(nullptr, 0, D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
  query->Release();
  IDirect3DSurface9 *front = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(1024, 768, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &front, nullptr), D3D_OK);
  EXPECT_EQ(device->GetFrontBufferData(0, front), D3DERR_DEVICELOST);
  front->Release();
  void *p;
  // A DEFAULT-pool buffer can still be locked and unlocked while lost.
  EXPECT_EQ(vb->Lock(0, 0, &p, 0), D3D_OK);
  EXPECT_EQ(vb->Unlock(), D3D_OK);
}

TEST_F(LifecycleTest, ResetNeedsDefaultPoolResourcesReleasedAndRestoresDrawing)
{
  IDirect3DTexture9 *managed = nullptr, *defaultTexture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &defaultTexture,
              nullptr),
    D3D_OK);
  createBuffer(D3DPOOL_DEFAULT);
  IDirect3DStateBlock9 *block = nullptr;
  ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
  // Set outside the block so that reading TRUE after Reset proves Reset restored the default.
  device->SetRenderState(D3DRS_LIGHTING, FALSE);

  ost_d3d9_lose_device(device);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICELOST);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  D3DPRESENT_PARAMETERS pp = presentParameters();
  // DEFAULT-pool texture, DEFAULT-pool vertex buffer and a state block are still alive.
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
  defaultTexture->Release();
  block->Release();
  // Still refused: the DEFAULT-pool vertex buffer is alive.
  EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
  vb->Release();
  // Cleared so TearDown does not release it a second time.
  vb = nullptr;
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);

  // All state is back to the creation defaults; the managed texture keeps its contents.
  DWORD value = 0;
  device->GetRenderState(D3DRS_LIGHTING, &value);
  EXPECT_EQ(value, (DWORD)TRUE);
  IDirect3DVertexShader9 *bound = nullptr;
  device->GetVertexShader(&bound);
  EXPECT_EQ(bound, nullptr);
  D3DLOCKED_RECT lr;
  // The managed texture survives Reset and can still be locked.
  EXPECT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  managed->UnlockRect(0);
  managed->Release();

  bindPipeline();
  createBuffer(D3DPOOL_DEFAULT);
  ASSERT_EQ(drawQuad(), D3D_OK);
  std::vector<DWORD> image = readBackBuffer();
  ASSERT_EQ(image.size(), WIDTH * HEIGHT);
  EXPECT_PIXEL(image, 0, 0, 0xFFFF8000);
  EXPECT_PIXEL(image, 31, 31, 0xFFFF8000);
  EXPECT_PIXEL(image, 32, 31, 0xFF000000);
  EXPECT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
}

TEST_F(LifecycleTest, ResetChangesTheBackBufferSize)
{
  D3DPRESENT_PARAMETERS pp = presentParameters(32, 16);
  // The back buffer and the viewport both take the new 32 × 16 size.
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  IDirect3DSurface9 *bb = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb), D3D_OK);
  D3DSURFACE_DESC desc;
  bb->GetDesc(&desc);
  EXPECT_EQ(desc.Width, 32u);
  EXPECT_EQ(desc.Height, 16u);
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.Width, 32u);
  EXPECT_EQ(vp.Height, 16u);
  bb->Release();
}

TEST_F(LifecycleTest, StateBlockRecordsWithoutChangingStateAndApplies)
{
  createBuffer(D3DPOOL_MANAGED);
  ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
  // Recording cannot nest, and EndStateBlock without an open recording is refused.
  EXPECT_EQ(device->BeginStateBlock(), D3DERR_INVALIDCALL);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
  device->SetRenderState(D3DRS_COLORWRITEENABLE, D3DCOLORWRITEENABLE_GREEN);
  IDirect3DStateBlock9 *block = nullptr;
  ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
  EXPECT_EQ(device->EndStateBlock(&block), D3DERR_INVALIDCALL);

  DWORD cull = 0;
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  // Recorded calls do not change the device: culling is still the default CCW, so the quad draws
  // orange.
  EXPECT_EQ(cull, (DWORD)D3DCULL_CCW);
  ASSERT_EQ(drawQuad(), D3D_OK);
  EXPECT_PIXEL(readBackBuffer(), 4, 4, 0xFFFF8000);

  ASSERT_EQ(block->Apply(), D3D_OK);
  device->GetRenderState(D3DRS_CULLMODE, &cull);
  EXPECT_EQ(cull, (DWORD)D3DCULL_CW);
  // Clockwise quads are culled now.
  ASSERT_EQ(drawQuad(), D3D_OK);
  EXPECT_PIXEL(readBackBuffer(), 4, 4, 0xFF000000);

  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  ASSERT_EQ(drawQuad(), D3D_OK);
  // Only the green channel of 0xFFFF8000 is written; red and blue keep the black clear colour's
  // zeros, giving 0xFF008000.
  EXPECT_PIXEL(readBackBuffer(), 4, 4, 0xFF008000); // only green is written
  block->Release();
}

TEST_F(LifecycleTest, StateBlockHoldsTheObjectsItNames)
{
  createBuffer(D3DPOOL_MANAGED);
  // Stream 0 is unbound first so the bind recorded in the block is the only one that can make the
  // draw appear.
  device->SetStreamSource(0, nullptr, 0, 0);
  ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
  device->SetStreamSource(0, vb, 0, sizeof(ColourVertex));
  IDirect3DStateBlock9 *block = nullptr;
  ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
  // The application's last reference goes here; the draw after Apply shows the block kept the
  // buffer usable.
  vb->Release();
  vb = nullptr;
  ASSERT_EQ(block->Apply(), D3D_OK);
  ASSERT_EQ(drawQuad(), D3D_OK);
  EXPECT_PIXEL(readBackBuffer(), 4, 4, 0xFFFF8000);
  block->Release();
}

TEST_F(LifecycleTest, EventQueryCompletesAfterFlush)
{
  IDirect3DQuery9 *query = nullptr;
  // A null output pointer only asks whether the query type is supported.
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, nullptr), D3D_OK);
  EXPECT_EQ(device->CreateQuery(D3DQUERYTYPE_VCACHE, nullptr), D3DERR_NOTAVAILABLE);
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_EVENT, &query), D3D_OK);
  BOOL done = FALSE;
  EXPECT_EQ(query->GetData(&done, sizeof(done), 0), D3D_OK); // never issued: signalled
  createBuffer(D3DPOOL_MANAGED);
  drawQuad();
  ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  HRESULT hr;
  int polls = 0;
  while ((hr = query->GetData(&done, sizeof(done), D3DGETDATA_FLUSH)) == S_FALSE && polls < 1000000)
    polls++;
  EXPECT_EQ(hr, D3D_OK);
  EXPECT_EQ(done, TRUE);
  // An event query has no begin, so BEGIN is refused.
  EXPECT_EQ(query->Issue(D3DISSUE_BEGIN), D3DERR_INVALIDCALL);
  query->Release();
}

TEST_F(LifecycleTest, OcclusionQueryCountsSamples)
{
  createBuffer(D3DPOOL_MANAGED);
  IDirect3DQuery9 *query = nullptr;
  ASSERT_EQ(device->CreateQuery(D3DQUERYTYPE_OCCLUSION, &query), D3D_OK);
  ASSERT_EQ(query->Issue(D3DISSUE_BEGIN), D3D_OK);
  drawQuad();
  ASSERT_EQ(query->Issue(D3DISSUE_END), D3D_OK);
  DWORD samples = 0;
  HRESULT hr;
  int polls = 0;
  while ((hr = query->GetData(&samples, sizeof(samples), D3DGETDATA_FLUSH)) == S_FALSE && polls < 1000000)
    polls++;
  EXPECT_EQ(hr, D3D_OK);
  // One sample per covered pixel: 32 × 32 = 1024.
  EXPECT_EQ(samples, 32u * 32u);
  query->Release();
}

// What the device keeps of released dynamic textures goes with a Reset.
TEST_F(LifecycleTest, ResetReleasesWhatTheDeviceKeptOfDynamicTextures)
{
  IDirect3DTexture9 *t = nullptr;
  ASSERT_EQ(device->CreateTexture(512, 512, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t, nullptr), D3D_OK);
  t->Release();
  // One 512 × 512 level at 4 bytes per texel is 1 << 20 bytes, kept by the device after Release
  // until Reset frees it.
  EXPECT_EQ(ost_d3d9_kept_level_bytes(device), 1u << 20);
  EXPECT_EQ(ost_d3d9_kept_gl_texture_bytes(device), 1u << 20);
  D3DPRESENT_PARAMETERS pp = presentParameters();
  ASSERT_EQ(device->Reset(&pp), D3D_OK);
  EXPECT_EQ(ost_d3d9_kept_level_bytes(device), 0u);
  EXPECT_EQ(ost_d3d9_kept_gl_texture_bytes(device), 0u);
}
