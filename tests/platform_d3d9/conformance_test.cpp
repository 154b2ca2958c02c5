/*
 * Checks a Direct3D 9 device from D3DDeviceTest against documented behaviour. Some cases compare
 * return codes and queried state. Others draw, read the back buffer with readBackBuffer, and
 * compare single pixels through colour_near. ConformanceTest adds helpers that draw a
 * pre-transformed quad, clear the target, and set up point-sprite state. spriteSetup creates a 2 x
 * 2 texture and two pixel shaders held in fixture fields, and only spriteTeardown releases them,
 * so the two calls must be paired. Tests restore some of the state they change, and some call
 * Reset to return to defaults. SizeZeroSpriteTest reruns its checks on a second device profile by
 * overriding profile().
 */
#include "d3d9_test_util.h"
#include <functional>
#include <math.h>
#include <string.h>

// Cases where Direct3D 9's documented behaviour is easy to get wrong: answers of the API, and
// pixels drawn headless and read back (tolerance 1 per channel).

namespace
{
// Compares only the three colour channels (bits 0 to 23) and ignores alpha; each channel may
// differ by 1, so a red of 0x80 matches 0x7F but not 0x7E.
bool colour_near(DWORD got, DWORD expected)
{
  for (int shift = 0; shift < 24; shift += 8)
  {
    int a = (int)((got >> shift) & 0xFF), b = (int)((expected >> shift) & 0xFF);
    if (a - b > 1 || b - a > 1)
      return false;
  }
  return true;
}

#define EXPECT_COLOUR(got, expected) \
  EXPECT_PRED2(colour_near, (DWORD)(got), (DWORD)(expected)) << std::hex << "got 0x" << (got)

const DWORD RED = 0xFFFF0000, GREEN = 0xFF00FF00, BLUE = 0xFF0000FF, BLACK = 0xFF000000;
} // namespace

class ConformanceTest : public D3DDeviceTest
{
protected:
  // A pre-transformed quad over the pixels [x0, x1) x [y0, y1) with texture coordinates 0..1.
  void drawRhwQuad(float x0, float y0, float x1, float y1, DWORD diffuse, float z = 0.5f)
  {
    // Shifting by half a pixel puts the quad's edges on pixel boundaries, so drawRhwQuad(0, 0, 16,
    // 16) covers exactly columns and rows 0 to 15 under Direct3D 9's pixel-centre rule.
    x0 -= 0.5f, y0 -= 0.5f, x1 -= 0.5f, y1 -= 0.5f;
    // The triangle strip runs top-left, top-right, bottom-left, bottom-right, and w is 1 for every
    // vertex.
    RhwVertex v[4] = {{x0, y0, z, 1, diffuse, 0, 0}, {x1, y0, z, 1, diffuse, 1, 0}, {x0, y1, z, 1, diffuse, 0, 1},
      {x1, y1, z, 1, diffuse, 1, 1}};
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(RhwVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
  }
  // Clears only the render target; depth and stencil are left as they are.
  void clear(DWORD colour) { ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK); }
  // Point sprites on, stage 0 showing a 2 x 2 texture of these texels (top row first), and the pixel
  // shaders that show it too: ps_1_1 (tex t0; mov r0, t0) and ps_2_0.
  void spriteSetup(const DWORD *texels)
  {
    // Each row copies its 2 texels (8 bytes) to the start of its own row, because lr.Pitch may be
    // wider than 8.
    ASSERT_EQ(device->CreateTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &spriteTexture, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(spriteTexture->LockRect(0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; y++)
      memcpy((char *)lr.pBits + y * lr.Pitch, texels + 2 * y, 8);
    spriteTexture->UnlockRect(0);
    // Stage 0 selects the texture alone, so the fixed-function path shows texels unmodulated.
    device->SetTexture(0, spriteTexture);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, TRUE);
    const DWORD ps11[] = {0xFFFF0101, 0x00000042, 0xB00F0000, 0x00000001, 0x800F0000, 0xB0E40000, 0x0000FFFF};
    // The shader byte codes go to CreatePixelShader unchanged; the 1.1 shader must land in
    // spriteShaders[0], because spritePixelSide names the paths by that slot.
    ASSERT_EQ(device->CreatePixelShader(ps11, &spriteShaders[0]), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(PS20_TEXTURE, &spriteShaders[1]), D3D_OK);
  }
  void spriteTeardown()
  {
    // Shader, sprite mode and texture are unbound before anything is released, and each pointer is
    // nulled, so a second teardown releases nothing.
    device->SetPixelShader(nullptr);
    device->SetRenderState(D3DRS_POINTSPRITEENABLE, FALSE);
    device->SetTexture(0, nullptr);
    for (IDirect3DPixelShader9 *&ps : spriteShaders)
      if (ps)
        ps->Release(), ps = nullptr;
    if (spriteTexture)
      spriteTexture->Release(), spriteTexture = nullptr;
  }
  const char *spritePixelSide(IDirect3DPixelShader9 *ps) const
  {
    // Used only in trace messages: null is the fixed-function path, and any shader other than slot
    // 0 is reported as ps_2_0.
    return ps == spriteShaders[0] ? "ps_1_1" : ps ? "ps_2_0" : "fixed function";
  }
  IDirect3DTexture9 *spriteTexture = nullptr;
  IDirect3DPixelShader9 *spriteShaders[2] = {};
};

// API answers

TEST_F(ConformanceTest, DefaultStatesAndStreamFrequencyAnswers)
{
  DWORD token = 0;
  // The token is read before anything sets it, so this checks the device's default.
  ASSERT_EQ(device->GetRenderState(D3DRS_DEBUGMONITORTOKEN, &token), D3D_OK);
  EXPECT_EQ(token, 0xBAADCAFEu);

  struct Case
  {
    UINT stream, setting;
    HRESULT expected;
  } cases[] = {
    {0, 0, D3DERR_INVALIDCALL},
    {1, 0, D3DERR_INVALIDCALL},
    {0, 1, D3D_OK},
    {2, 3, D3D_OK},
    {0, D3DSTREAMSOURCE_INDEXEDDATA | 4, D3D_OK},
    {1, D3DSTREAMSOURCE_INSTANCEDATA | 1, D3D_OK},
    {0, D3DSTREAMSOURCE_INSTANCEDATA | 1, D3DERR_INVALIDCALL},
  };
  // Frequency 0 is refused on every stream, instance data is refused on stream 0, and plain or
  // indexed-data settings are accepted; only accepted settings are expected to read back.
  for (const Case &c : cases)
  {
    EXPECT_EQ(device->SetStreamSourceFreq(c.stream, c.setting), c.expected)
      << "stream " << c.stream << " setting 0x" << std::hex << c.setting;
    UINT back = 0;
    device->GetStreamSourceFreq(c.stream, &back);
    if (c.expected == D3D_OK)
    {
      EXPECT_EQ(back, c.setting);
    }
    // Each case ends by setting frequency 1, so the next case starts from the plain setting.
    device->SetStreamSourceFreq(c.stream, 1);
  }
  // a refused frequency leaves the stream's setting alone
  UINT back = 0;
  device->SetStreamSourceFreq(3, 2);
  device->SetStreamSourceFreq(3, 0);
  device->GetStreamSourceFreq(3, &back);
  EXPECT_EQ(back, 2u);
  // Puts stream 3 back to the plain setting for later tests.
  device->SetStreamSourceFreq(3, 1);
}

TEST_F(ConformanceTest, CapsAdvertiseOnlyWhatTheDeviceDraws)
{
  D3DCAPS9 caps;
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  struct Case
  {
    const char *what;
    DWORD value, mustBeClear;
  } cases[] = {
    {"fixed-function bump mapping", caps.TextureOpCaps, D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE},
    {"lights", caps.VertexProcessingCaps,
      D3DVTXPCAPS_DIRECTIONALLIGHTS | D3DVTXPCAPS_POSITIONALLIGHTS | D3DVTXPCAPS_LOCALVIEWER},
    {"texture coordinate generation", caps.VertexProcessingCaps, D3DVTXPCAPS_TEXGEN},
    {"active lights", caps.MaxActiveLights, 0xFFFFFFFF},
    {"user clip planes", caps.MaxUserClipPlanes, 0xFFFFFFFF},
  };
  // A mask of 0xFFFFFFFF on a count field requires the count itself to be 0, so no lights and no
  // user clip planes are advertised.
  for (const Case &c : cases)
    EXPECT_EQ(c.value & c.mustBeClear, 0u) << c.what;
  // what the stages do draw stays advertised
  EXPECT_TRUE(caps.TextureOpCaps & D3DTEXOPCAPS_MODULATE);
  EXPECT_TRUE(caps.TextureOpCaps & D3DTEXOPCAPS_DOTPRODUCT3);
  EXPECT_TRUE(caps.VertexProcessingCaps & D3DVTXPCAPS_MATERIALSOURCE7);
}

TEST_F(ConformanceTest, ResetIsRefusedWhileSwapChainSurfacesAreHeld)
{
  D3DPRESENT_PARAMETERS pp = presentParameters();
  pp.EnableAutoDepthStencil = TRUE;
  pp.AutoDepthStencilFormat = D3DFMT_D24S8;
  // The first Reset adds an automatic D24S8 depth surface, so all three surfaces below exist.
  ASSERT_EQ(device->Reset(&pp), D3D_OK);

  struct Case
  {
    const char *what;
    std::function<IDirect3DSurface9 *()> take;
  } cases[] = {
    {"back buffer",
      [&] {
        IDirect3DSurface9 *s = nullptr;
        device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &s);
        return s;
      }},
    {"render target 0",
      [&] {
        IDirect3DSurface9 *s = nullptr;
        device->GetRenderTarget(0, &s);
        return s;
      }},
    {"implicit depth surface",
      [&] {
        IDirect3DSurface9 *s = nullptr;
        device->GetDepthStencilSurface(&s);
        return s;
      }},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    IDirect3DSurface9 *held = c.take();
    ASSERT_NE(held, nullptr);
    // A refused Reset leaves the device needing one: TestCooperativeLevel reports DEVICENOTRESET
    // on repeated calls until a Reset succeeds.
    EXPECT_EQ(device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    held->Release();
    EXPECT_EQ(device->Reset(&pp), D3D_OK);
    EXPECT_EQ(device->TestCooperativeLevel(), D3D_OK);
  }
  // the implicit depth surface is the device's own even while unbound
  device->SetDepthStencilSurface(nullptr);
  // Unbinding the implicit depth surface does not block Reset; afterwards an automatic depth
  // surface is bound again, and the clear plus read-back shows the device draws normally.
  EXPECT_EQ(device->Reset(&pp), D3D_OK);
  IDirect3DSurface9 *depth = nullptr;
  ASSERT_EQ(device->GetDepthStencilSurface(&depth), D3D_OK);
  depth->Release();
  clear(GREEN);
  EXPECT_COLOUR(pixel(readBackBuffer(), 5, 5), GREEN);
}

TEST_F(ConformanceTest, StateBlockCaptureTakesTheCurrentValuesOfItsItems)
{
  IDirect3DTexture9 *texA = nullptr, *texB = nullptr;
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texA, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texB, nullptr), D3D_OK);
  IDirect3DVertexBuffer9 *vbA = nullptr, *vbB = nullptr;
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vbA, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateVertexBuffer(64, 0, 0, D3DPOOL_MANAGED, &vbB, nullptr), D3D_OK);
  IDirect3DPixelShader9 *psA = nullptr, *psB = nullptr;
  ASSERT_EQ(device->CreatePixelShader(PS20_COLOUR, &psA), D3D_OK);
  ASSERT_EQ(device->CreatePixelShader(PS20_CONSTANT, &psB), D3D_OK);
  D3DMATRIX view;
  memset(&view, 0, sizeof(view));

  // One setter per item: value 0 is recorded, 1 captured, 2 set afterwards.
  auto set = [&](int which) {
    const DWORD cull[] = {D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW};
    device->SetRenderState(D3DRS_CULLMODE, cull[which]);
    device->SetSamplerState(1, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP + which);
    device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1 + which);
    view._11 = view._22 = view._33 = view._44 = (float)(which + 2);
    device->SetTransform(D3DTS_VIEW, &view);
    const float constant[4] = {(float)which, 1, 2, 3};
    device->SetVertexShaderConstantF(5, constant, 1);
    const int integer[4] = {which, 0, 0, 0};
    device->SetPixelShaderConstantI(2, integer, 1);
    device->SetTexture(0, which == 1 ? texB : texA);
    device->SetStreamSource(1, which == 1 ? vbB : vbA, 0, 16 + which * 4);
    device->SetPixelShader(which == 1 ? psB : psA);
    D3DVIEWPORT9 vp = {(DWORD)which, 0, 16, 16, 0.0f, 1.0f};
    device->SetViewport(&vp);
  };
  set(2);
  ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
  set(0);
  IDirect3DStateBlock9 *block = nullptr;
  ASSERT_EQ(device->EndStateBlock(&block), D3D_OK);
  set(1);
  // Capture replaces the block's values with the current ones, set(1)'s, but only for the items
  // recorded; after set(2), Apply must bring set(1)'s values back.
  ASSERT_EQ(block->Capture(), D3D_OK);
  set(2);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER); // not in the block
  // the block keeps what it captured alive
  texB->Release();
  vbB->Release();
  psB->Release();
  // Apply must succeed even though texB, vbB and psB were released above.
  ASSERT_EQ(block->Apply(), D3D_OK);

  // Worked values for set(1): cull entry 1 is D3DCULL_CW, D3DTADDRESS_WRAP + 1 is MIRROR,
  // D3DTOP_SELECTARG1 + 1 is SELECTARG2, the view scale 1 + 2 is 3, the viewport X is 1, and the
  // stream stride 16 + 1 x 4 is 20.
  DWORD v = 0;
  device->GetRenderState(D3DRS_CULLMODE, &v);
  EXPECT_EQ(v, (DWORD)D3DCULL_CW);
  device->GetSamplerState(1, D3DSAMP_ADDRESSU, &v);
  EXPECT_EQ(v, (DWORD)D3DTADDRESS_MIRROR);
  device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
  EXPECT_EQ(v, (DWORD)D3DTOP_SELECTARG2);
  device->GetRenderState(D3DRS_ZFUNC, &v);
  EXPECT_EQ(v, (DWORD)D3DCMP_GREATER);
  D3DMATRIX m;
  device->GetTransform(D3DTS_VIEW, &m);
  EXPECT_EQ(m._11, 3.0f);
  float constant[4];
  device->GetVertexShaderConstantF(5, constant, 1);
  EXPECT_EQ(constant[0], 1.0f);
  D3DVIEWPORT9 vp;
  device->GetViewport(&vp);
  EXPECT_EQ(vp.X, 1u);
  IDirect3DBaseTexture9 *tex = nullptr;
  device->GetTexture(0, &tex);
  EXPECT_EQ(tex, texB);
  IDirect3DVertexBuffer9 *vb = nullptr;
  UINT offset = 0, stride = 0;
  device->GetStreamSource(1, &vb, &offset, &stride);
  EXPECT_EQ(vb, vbB);
  EXPECT_EQ(stride, 20u);
  IDirect3DPixelShader9 *ps = nullptr;
  device->GetPixelShader(&ps);
  EXPECT_EQ(ps, psB);
  // Each Get call above added a reference, released here so the counts balance.
  for (IUnknown *o : {(IUnknown *)tex, (IUnknown *)vb, (IUnknown *)ps})
    if (o)
      o->Release();

  // Capture belongs outside recording.
  ASSERT_EQ(device->BeginStateBlock(), D3D_OK);
  // Capture is refused while a block is being recorded, and the recording is then ended so the
  // device is no longer recording.
  EXPECT_EQ(block->Capture(), D3DERR_INVALIDCALL);
  IDirect3DStateBlock9 *other = nullptr;
  ASSERT_EQ(device->EndStateBlock(&other), D3D_OK);
  other->Release();

  // Bindings are cleared before the last releases, so the device holds none of these objects.
  device->SetTexture(0, nullptr);
  device->SetStreamSource(1, nullptr, 0, 0);
  device->SetPixelShader(nullptr);
  block->Release();
  texA->Release();
  vbA->Release();
  psA->Release();
}

// Clear

TEST_F(ConformanceTest, ClearFollowsScissorAndRectangleCount)
{
  const D3DRECT rect = {4, 4, 20, 20};
  struct Case
  {
    const char *what;
    bool scissor;
    DWORD count;
    const D3DRECT *rects;
    RECT cleared; // expected red area
  } cases[] = {
    {"whole viewport", false, 0, nullptr, {0, 0, 32, 32}},
    {"scissor test limits the clear", true, 0, nullptr, {8, 10, 24, 28}},
    {"scissor and rectangle intersect", true, 1, &rect, {8, 10, 20, 20}},
    {"count 0 with a rectangle list clears nothing", false, 0, &rect, {0, 0, 0, 0}},
    {"count 1 with no list clears the viewport", false, 1, nullptr, {0, 0, 32, 32}},
  };
  const RECT scissor = {8, 10, 24, 28};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    // Each case first clears the whole target black, with scissor off and a full viewport, so only
    // this case's Clear can leave red.
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    D3DVIEWPORT9 whole = {0, 0, WIDTH, HEIGHT, 0.0f, 1.0f};
    device->SetViewport(&whole);
    clear(BLACK);
    D3DVIEWPORT9 vp = {0, 0, 32, 32, 0.0f, 1.0f};
    device->SetViewport(&vp);
    device->SetScissorRect(&scissor);
    device->SetRenderState(D3DRS_SCISSORTESTENABLE, c.scissor);
    ASSERT_EQ(device->Clear(c.count, c.rects, D3DCLEAR_TARGET, RED, 1.0f, 0), D3D_OK);
    std::vector<DWORD> image = readBackBuffer();
    // Every second pixel on each axis is checked; the first mismatch stops the case and reports
    // its position.
    for (LONG y = 0; y < (LONG)HEIGHT; y += 2)
      for (LONG x = 0; x < (LONG)WIDTH; x += 2)
      {
        // The right and bottom edges of the expected rectangle are exclusive, as in a RECT.
        bool inside = x >= c.cleared.left && x < c.cleared.right && y >= c.cleared.top && y < c.cleared.bottom;
        ASSERT_EQ(pixel(image, x, y), inside ? RED : BLACK) << "at (" << x << ", " << y << ")";
      }
  }
  device->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
}

// Texture stages

TEST_F(ConformanceTest, StageWithoutTexturePassesItsInput)
{
  struct StageState
  {
    DWORD stage;
    D3DTEXTURESTAGESTATETYPE type;
    DWORD value;
  };
  struct Case
  {
    const char *what;
    std::vector<StageState> stages;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;
    DWORD diffuse, background, expected;
  } cases[] = {
    {"SELECTARG1(TEXTURE) gives the vertex colour",
      {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE}}, {}, 0x4000FF00, BLACK, GREEN},
    {"default stage 0 blends on vertex alpha", {},
      {{D3DRS_ALPHABLENDENABLE, TRUE}, {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA}},
      0x40FF0000, BLUE, 0xFF4000BF},
    {"default stage 0 alpha test discards low vertex alpha", {},
      {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL}, {D3DRS_ALPHAREF, 0x80}}, 0x40FF0000,
      BLACK, BLACK},
    {"default stage 0 alpha test keeps high vertex alpha", {},
      {{D3DRS_ALPHATESTENABLE, TRUE}, {D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL}, {D3DRS_ALPHAREF, 0x80}}, 0xC0FF0000,
      BLACK, RED},
    {"a later stage adding its missing texture passes CURRENT",
      {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG1}, {0, D3DTSS_COLORARG1, D3DTA_DIFFUSE}, {1, D3DTSS_COLOROP, D3DTOP_ADD},
        {1, D3DTSS_COLORARG1, D3DTA_TEXTURE}, {1, D3DTSS_COLORARG2, D3DTA_CURRENT}},
      {}, 0xFF204060, BLACK, 0xFF204060},
    {"an operation that does not read the texture still runs",
      {{0, D3DTSS_COLOROP, D3DTOP_SELECTARG2}, {0, D3DTSS_COLORARG1, D3DTA_TEXTURE},
        {0, D3DTSS_COLORARG2, D3DTA_TFACTOR}},
      {{D3DRS_TEXTUREFACTOR, 0xFF306090}}, 0xFF00FF00, BLACK, 0xFF306090},
  };
  // In the blending row, vertex alpha 0x40 (64 of 255) keeps 64/255 of red, 0x40, and 191/255 of
  // the blue background, 0xBF, giving 0xFF4000BF; in the alpha-test rows, 0x40 fails and 0xC0
  // passes the reference 0x80.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    D3DPRESENT_PARAMETERS pp = presentParameters();
    ASSERT_EQ(device->Reset(&pp), D3D_OK); // back to the default states
    // States are set after the Reset, so each case runs with the defaults plus only its own rows.
    for (const StageState &s : c.stages)
      device->SetTextureStageState(s.stage, s.type, s.value);
    for (const auto &r : c.states)
      device->SetRenderState(r.first, r.second);
    clear(c.background);
    drawRhwQuad(0, 0, 16, 16, c.diffuse);
    EXPECT_COLOUR(pixel(readBackBuffer(), 8, 8), c.expected);
  }
}

// Fog

// Table fog steps at the start; vertex fog fogs every untransformed vertex fully.
TEST_F(ConformanceTest, LinearFogWithStartEqualToEnd)
{
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, BLUE);
  device->SetRenderState(D3DRS_FOGSTART, float_bits(0.5f));
  device->SetRenderState(D3DRS_FOGEND, float_bits(0.5f));
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  for (bool table : {false, true})
  {
    SCOPED_TRACE(table ? "table fog" : "vertex fog");
    device->SetRenderState(D3DRS_FOGVERTEXMODE, table ? D3DFOG_NONE : D3DFOG_LINEAR);
    device->SetRenderState(D3DRS_FOGTABLEMODE, table ? D3DFOG_LINEAR : D3DFOG_NONE);
    clear(BLACK);
    // identity transforms: the view distance and the depth are both z
    // three strips: before, at and beyond the start
    for (float z : {0.25f, 0.5f, 0.75f})
    {
      // x0 maps z 0.25 to x -1 .. -0.5, z 0.5 to -0.5 .. 0, and z 0.75 to 0 .. 0.5, so the sampled
      // columns 8, 24 and 40 fall in those strips in order.
      float x0 = (z - 0.25f) * 2.0f - 1.0f, x1 = x0 + 0.5f;
      XyzVertex v[4] = {{x0, 1, z, GREEN}, {x1, 1, z, GREEN}, {x0, -1, z, GREEN}, {x1, -1, z, GREEN}};
      ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
      ASSERT_EQ(device->BeginScene(), D3D_OK);
      ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(XyzVertex)), D3D_OK);
      ASSERT_EQ(device->EndScene(), D3D_OK);
    }
    std::vector<DWORD> image = readBackBuffer();
    // Table fog leaves the strips before and at the start unfogged; vertex fog turns all three
    // strips blue.
    EXPECT_COLOUR(pixel(image, 8, 32), table ? GREEN : BLUE);
    EXPECT_COLOUR(pixel(image, 24, 32), table ? GREEN : BLUE);
    EXPECT_COLOUR(pixel(image, 40, 32), BLUE);
  }
  // Pre-transformed vertices keep their fog in the specular alpha.
  struct SpecularVertex
  {
    float x, y, z, rhw;
    DWORD diffuse, specular;
  };
  device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  clear(BLACK);
  SpecularVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, GREEN, 0x80000000}, {63.5f, -0.5f, 0.5f, 1, GREEN, 0x80000000},
    {-0.5f, 63.5f, 0.5f, 1, GREEN, 0x80000000}, {63.5f, 63.5f, 0.5f, 1, GREEN, 0x80000000}};
  ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR), D3D_OK);
  ASSERT_EQ(device->BeginScene(), D3D_OK);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(SpecularVertex)), D3D_OK);
  ASSERT_EQ(device->EndScene(), D3D_OK);
  // A specular alpha of 0x80 gives a factor near one half, so green and blue each end up near
  // 0x80, within the tolerance of 1.
  EXPECT_COLOUR(pixel(readBackBuffer(), 32, 32), 0xFF007F80);
}

// With a vs_1_1-vs_2_x shader and both fog modes NONE, the shader's oFog (saturated) is the factor.
TEST_F(ConformanceTest, ShaderFogOutputBlendsWithTheFogColour)
{
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_FOGENABLE, TRUE);
  device->SetRenderState(D3DRS_FOGCOLOR, BLUE);
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
  device->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
  // dcl_position v0; mov oPos, v0; mov oD0, c0; mov oFog, c1.x (vs_1_1 and vs_2_0 forms)
  const DWORD vs11[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000001, 0xC00F0000, 0x90E40000,
    0x00000001, 0xD00F0000, 0xA0E40000, 0x00000001, 0xC00F0001, 0xA0000001, 0x0000FFFF};
  const DWORD vs20[] = {0xFFFE0200, 0x0200001F, 0x80000000, 0x900F0000, 0x02000001, 0xC00F0000, 0x90E40000,
    0x02000001, 0xD00F0000, 0xA0E40000, 0x02000001, 0xC00F0001, 0xA0000001, 0x0000FFFF};
  IDirect3DVertexShader9 *shaders[2] = {};
  ASSERT_EQ(device->CreateVertexShader(vs11, &shaders[0]), D3D_OK);
  ASSERT_EQ(device->CreateVertexShader(vs20, &shaders[1]), D3D_OK);
  IDirect3DPixelShader9 *ps = nullptr, *ps11 = nullptr;
  ASSERT_EQ(device->CreatePixelShader(PS20_COLOUR, &ps), D3D_OK);
  const DWORD ps11Colour[] = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF}; // mov r0, v0
  ASSERT_EQ(device->CreatePixelShader(ps11Colour, &ps11), D3D_OK);
  IDirect3DVertexDeclaration9 *decl = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(COLOUR_DECL, &decl), D3D_OK);
  device->SetVertexDeclaration(decl);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  const float colour[4] = {1, 0, 0, 1};
  device->SetVertexShaderConstantF(0, colour, 1);
  // Every combination is drawn: 2 vertex shaders, 3 pixel paths (fixed function, 1.1, 2.0) and 6
  // fog values.
  for (IDirect3DVertexShader9 *vs : shaders)
    for (IDirect3DPixelShader9 *pixelStage : {(IDirect3DPixelShader9 *)nullptr, ps11, ps})
      for (float fog : {-0.5f, 0.0f, 0.25f, 0.75f, 1.0f, 2.0f})
      {
        SCOPED_TRACE(fog);
        const float c1[4] = {fog, 0, 0, 0};
        device->SetVertexShaderConstantF(1, c1, 1);
        device->SetVertexShader(vs);
        device->SetPixelShader(pixelStage);
        clear(BLACK);
        ColourVertex v[6];
        // The white vertex colour does not show, because the shader's colour output comes from c0,
        // which is set to red above.
        quad_vertices(v, -0.5f, -0.5f, 63.5f, 63.5f, 0xFFFFFFFF, WIDTH, HEIGHT);
        ASSERT_EQ(device->BeginScene(), D3D_OK);
        ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(ColourVertex)), D3D_OK);
        ASSERT_EQ(device->EndScene(), D3D_OK);
        // oFog is clamped to 0..1 and weights the red colour against the blue fog: 0.25 gives red
        // (DWORD)(0.25 x 255 + 0.5) = 64 and blue (DWORD)(0.75 x 255 + 0.5) = 191; -0.5 counts as
        // 0 (all blue) and 2 as 1 (all red).
        float f = fog < 0 ? 0 : fog > 1 ? 1 : fog;
        DWORD red = (DWORD)(f * 255 + 0.5f), blue = (DWORD)((1 - f) * 255 + 0.5f);
        EXPECT_COLOUR(pixel(readBackBuffer(), 32, 32), 0xFF000000 | red << 16 | blue);
      }
  device->SetVertexShader(nullptr);
  device->SetPixelShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  for (IDirect3DVertexShader9 *vs : shaders)
    vs->Release();
  ps->Release();
  ps11->Release();
  decl->Release();
}

// Point sprites: the texture runs from (0, 0) at the sprite's top left to (1, 1), with the
// fixed-function stages and with pixel shaders 1.x and 2.0.
TEST_F(ConformanceTest, PointSpritesSpanTheWholeTexture)
{
  const DWORD texels[4] = {RED, GREEN, BLUE, 0xFFFFFFFF};
  spriteSetup(texels);
  device->SetRenderState(D3DRS_POINTSIZE, float_bits(32.0f));
  for (IDirect3DPixelShader9 *ps : {(IDirect3DPixelShader9 *)nullptr, spriteShaders[0], spriteShaders[1]})
  {
    SCOPED_TRACE(spritePixelSide(ps));
    device->SetPixelShader(ps);
    clear(BLACK);
    // the vertex's own coordinates would pick the white texel
    RhwVertex v = {32, 32, 0.5f, 1, 0xFFFFFFFF, 0.9f, 0.9f};
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(RhwVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    std::vector<DWORD> image = readBackBuffer();
    // Size 32 centred at (32, 32) covers pixels 16 to 47, so each sample lies in one texel quarter
    // and (10, 10) lies outside the sprite.
    EXPECT_COLOUR(pixel(image, 20, 20), RED);
    EXPECT_COLOUR(pixel(image, 44, 20), GREEN);
    EXPECT_COLOUR(pixel(image, 20, 44), BLUE);
    EXPECT_COLOUR(pixel(image, 44, 44), 0xFFFFFFFF);
    EXPECT_COLOUR(pixel(image, 10, 10), BLACK);
  }
  spriteTeardown();
}

// A sprite of size 0 (D3DRS_POINTSIZE_MIN 0 too) draws nothing. One between 0 and 1 draws the one
// pixel holding its centre and samples the sprite's centre there: on a 2 x 2 texture holding u in
// red and v in green, filtered linearly and clamped, that reads (0.5, 0.5, 0). The fixed-function
// stage and pixel shaders 1.1 and 2.0, on both cards.
class SizeZeroSpriteTest : public ConformanceTest
{
protected:
  void run()
  {
    const DWORD texels[4] = {BLACK, RED, GREEN, 0xFFFFFF00};
    spriteSetup(texels);
    // Linear filtering with clamping makes a sample at the texture centre average all four texels.
    for (DWORD s : {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER})
      device->SetSamplerState(0, (D3DSAMPLERSTATETYPE)s, D3DTEXF_LINEAR);
    device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    device->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP);
    device->SetRenderState(D3DRS_POINTSIZE_MIN, float_bits(0.0f));
    for (float size : {0.0f, 0.25f})
      for (IDirect3DPixelShader9 *ps : {(IDirect3DPixelShader9 *)nullptr, spriteShaders[0], spriteShaders[1]})
        for (float x : {20.0f, 40.3f})
        {
          SCOPED_TRACE(::testing::Message() << spritePixelSide(ps) << ", x " << x << ", size " << size);
          device->SetRenderState(D3DRS_POINTSIZE, float_bits(size));
          device->SetPixelShader(ps);
          clear(0xFF0000FF);
          // the vertex's own coordinates would pick the top-left texel
          RhwVertex v = {x, 30.7f, 0.5f, 1, 0xFFFFFFFF, 0, 0};
          ASSERT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1), D3D_OK);
          ASSERT_EQ(device->BeginScene(), D3D_OK);
          ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(RhwVertex)), D3D_OK);
          ASSERT_EQ(device->EndScene(), D3D_OK);
          std::vector<DWORD> image = readBackBuffer();
          // The draw must produce a full-size image before every pixel is counted.
          ASSERT_EQ(image.size(), (size_t)WIDTH * HEIGHT);
          int drawn = 0;
          // Any pixel whose colour channels differ from the blue background counts as drawn.
          for (DWORD c : image)
            drawn += (c & 0xFFFFFF) != 0x0000FF;
          EXPECT_EQ(drawn, size > 0 ? 1 : 0);
          if (size > 0)
            EXPECT_COLOUR(pixel(image, (UINT)lroundf(x), 31), 0xFF808000);
        }
    spriteTeardown();
  }
};

TEST_F(SizeZeroSpriteTest, DrawsNothingAndBelowOnePixelDrawsTheCentre) { run(); }

class Ps20CardSizeZeroSpriteTest : public SizeZeroSpriteTest
{
protected:
  // Runs the same checks on a device created with ost_d3d9_ps20_profile.
  OstD3D9Profile profile() const override { return ost_d3d9_ps20_profile(); }
};

TEST_F(Ps20CardSizeZeroSpriteTest, DrawsNothingAndBelowOnePixelDrawsTheCentre) { run(); }

// D3DRS_POINTSCALEENABLE: viewport height x size x sqrt(1 / (A + B d + C d^2)), clamped to
// POINTSIZE_MIN and _MAX, d the eye distance.
TEST_F(ConformanceTest, ScaledPointsFollowTheDistanceFormula)
{
  device->SetRenderState(D3DRS_LIGHTING, FALSE);
  device->SetRenderState(D3DRS_POINTSCALEENABLE, TRUE);
  D3DMATRIX projection = {};
  projection._11 = projection._22 = projection._44 = 1.0f;
  projection._33 = 0.25f; // the point at z 2 lies inside the depth range
  device->SetTransform(D3DTS_PROJECTION, &projection);
  struct Case
  {
    float size, a, b, c, minSize, maxSize;
  } cases[] = {
    {0.25f, 0, 0, 1, 1, 64},   // 64 x 0.25 / 2 = 8
    {0.25f, 1, 0, 0, 1, 64},   // 16
    {0.125f, 0, 1, 0, 1, 64},  // 64 x 0.125 / sqrt(2) = 5.66
    {0.25f, 1, 0, 0, 1, 6},    // clamped to the maximum
    {0.01f, 1, 0, 0, 4, 64},   // and to the minimum
  };
  const float d = 2.0f;
  for (const Case &k : cases)
  {
    device->SetRenderState(D3DRS_POINTSIZE, float_bits(k.size));
    device->SetRenderState(D3DRS_POINTSCALE_A, float_bits(k.a));
    device->SetRenderState(D3DRS_POINTSCALE_B, float_bits(k.b));
    device->SetRenderState(D3DRS_POINTSCALE_C, float_bits(k.c));
    device->SetRenderState(D3DRS_POINTSIZE_MIN, float_bits(k.minSize));
    device->SetRenderState(D3DRS_POINTSIZE_MAX, float_bits(k.maxSize));
    // Sizes use a height of 64: the fourth row gives 64 x 0.25 x sqrt(1 / 1) = 16, clamped down to
    // the maximum 6, and the fifth gives 64 x 0.01 = 0.64, raised to the minimum 4.
    float expected = 64.0f * k.size * sqrtf(1.0f / (k.a + k.b * d + k.c * d * d));
    expected = expected < k.minSize ? k.minSize : expected > k.maxSize ? k.maxSize : expected;
    SCOPED_TRACE(expected);
    clear(BLACK);
    XyzVertex v = {0, 0, d, GREEN};
    ASSERT_EQ(device->SetFVF(D3DFVF_XYZ | D3DFVF_DIFFUSE), D3D_OK);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_POINTLIST, 1, &v, sizeof(XyzVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
    std::vector<DWORD> image = readBackBuffer();
    int lit = 0;
    // The count of lit pixels along row 32, through the point's centre, is the sprite's width in
    // pixels.
    for (int x = 0; x < 64; x++)
      lit += (pixel(image, x, 32) & 0xFFFFFF) != 0;
    // the rasterised width is the size rounded to whole pixels
    EXPECT_NEAR((float)lit, expected, 1.0f);
  }
}

// Texture LOD

TEST_F(ConformanceTest, ManagedTextureLodLimitsTheLevelsSampled)
{
  // 4 x 4 with three levels: red, green, blue.
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  const DWORD levels[3] = {RED, GREEN, BLUE};
  for (UINT l = 0; l < 3; l++)
  {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(l, &lr, nullptr, 0), D3D_OK);
    UINT size = 4 >> l;
    for (UINT y = 0; y < size; y++)
      for (UINT x = 0; x < size; x++)
        ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = levels[l];
    tex->UnlockRect(l);
  }
  // SetLOD returns the previous LOD, 0, and a request past the last level is clamped to 2, the
  // last of three levels.
  EXPECT_EQ(tex->SetLOD(5), 0u);
  EXPECT_EQ(tex->GetLOD(), 2u);
  device->SetTexture(0, tex);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  struct Case
  {
    DWORD lod, mipFilter, maxMipLevel, expected;
  } cases[] = {
    {0, D3DTEXF_POINT, 0, RED},
    {1, D3DTEXF_POINT, 0, GREEN},
    {2, D3DTEXF_LINEAR, 0, BLUE},
    {1, D3DTEXF_NONE, 0, GREEN},
    {1, D3DTEXF_POINT, 2, BLUE},  // the less detailed of the two limits wins
    {2, D3DTEXF_POINT, 1, BLUE},
    {0, D3DTEXF_POINT, 1, GREEN},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "lod " << c.lod << " mip filter " << c.mipFilter << " max level "
                                      << c.maxMipLevel);
    // SetLOD is called on every case, so no case inherits the previous case's limit.
    tex->SetLOD(c.lod);
    device->SetSamplerState(0, D3DSAMP_MIPFILTER, c.mipFilter);
    device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, c.maxMipLevel);
    clear(BLACK);
    // A 4 x 4 quad over the 4 x 4 texture maps one texel per pixel, so level 0 would be sampled if
    // nothing limited it; the LOD and MAXMIPLEVEL limits alone choose the colour, even with mip
    // filter NONE.
    drawRhwQuad(0, 0, 4, 4, 0xFFFFFFFF);
    EXPECT_COLOUR(pixel(readBackBuffer(), 1, 1), c.expected);
  }
  device->SetTexture(0, nullptr);
  tex->Release();

  // Only MANAGED textures take a LOD.
  IDirect3DTexture9 *dynamic = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 3, D3DUSAGE_DYNAMIC, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &dynamic, nullptr),
    D3D_OK);
  // For a dynamic texture in the default pool, SetLOD returns 0 and the LOD stays 0.
  EXPECT_EQ(dynamic->SetLOD(1), 0u);
  EXPECT_EQ(dynamic->GetLOD(), 0u);
  dynamic->Release();
}
