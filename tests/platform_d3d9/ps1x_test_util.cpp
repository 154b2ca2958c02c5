/*
 * Renders pixel shader 1.x programs over an 8 x 8 target and reads the result back, so a test can
 * check one colour per shader. prepare runs from SetUp and restart, and it creates and binds the
 * render target, the pass-through vertex shader and its declaration. release unbinds these and
 * drops every texture collected by bind, so the fixture owns them until TearDown or restart. draw
 * adds the version and end tokens, drawTokens creates the shader, and drawShader draws one uniform
 * quad and returns its centre pixel.
 */
#include "ps1x_test_util.h"
#include <stdio.h>

namespace
{
// The layout must match VERTEX_DECL. Position sits at byte 0, the colours at 16 and 20, and the
// four float4 coordinates at 24, 40, 56 and 72, giving the 88-byte stride passed to
// DrawPrimitiveUP.
struct Vertex
{
  float x, y, z, w;
  DWORD diffuse, specular;
  float tc[4][4];
};

// vs_1_1: dcl_position v0; dcl_color0 v1; dcl_color1 v2; dcl_texcoord0-3 v3-v6;
// mov oPos, v0; mov oD0, v1; mov oD1, v2; mov oT0-oT3, v3-v6
const DWORD PASS_THROUGH_VS[] = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x0000001F, 0x8000000A, 0x900F0001,
  0x0000001F, 0x8001000A, 0x900F0002, 0x0000001F, 0x80000005, 0x900F0003, 0x0000001F, 0x80010005, 0x900F0004,
  0x0000001F, 0x80020005, 0x900F0005, 0x0000001F, 0x80030005, 0x900F0006, 0x00000001, 0xC00F0000, 0x90E40000,
  0x00000001, 0xD00F0000, 0x90E40001, 0x00000001, 0xD00F0001, 0x90E40002, 0x00000001, 0xE00F0000, 0x90E40003,
  0x00000001, 0xE00F0001, 0x90E40004, 0x00000001, 0xE00F0002, 0x90E40005, 0x00000001, 0xE00F0003, 0x90E40006,
  0x0000FFFF};

// Every element reads stream 0 at the offsets of Vertex. The usage indices COLOR 0/1 and TEXCOORD
// 0-3 tie the fields to the vertex shader's v1-v6.
const D3DVERTEXELEMENT9 VERTEX_DECL[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
  {0, 16, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0}, {0, 20, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
  {0, 24, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0}, {0, 40, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 1},
  {0, 56, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 2}, {0, 72, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 3},
  D3DDECL_END()};
} // namespace

void PixelShader1xTest::SetUp()
{
  // prepare works on the device the base SetUp leaves in device, so the base must run first.
  D3DDeviceTest::SetUp();
  prepare();
}

void PixelShader1xTest::TearDown()
{
  // release calls through device, so it runs before the base teardown.
  release();
  D3DDeviceTest::TearDown();
}

void PixelShader1xTest::prepare()
{
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->CreateRenderTarget(SIZE, SIZE, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr),
    D3D_OK);
  ASSERT_EQ(device->CreateVertexShader(PASS_THROUGH_VS, &vs), D3D_OK);
  ASSERT_EQ(device->CreateVertexDeclaration(VERTEX_DECL, &decl), D3D_OK);
  device->SetRenderTarget(0, target);
  device->SetVertexShader(vs);
  device->SetVertexDeclaration(decl);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // Point filtering on stages 0-5 makes each texture read return one texel's exact colour, not a
  // blend.
  for (DWORD s = 0; s < 6; s++)
  {
    device->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
  }
}

void PixelShader1xTest::release()
{
  if (!device)
    return;
  // Unbinding everything drops the device's references, which restart relies on when it expects
  // the final Release to return 0.
  device->SetPixelShader(nullptr);
  device->SetVertexShader(nullptr);
  device->SetVertexDeclaration(nullptr);
  device->SetDepthStencilSurface(nullptr);
  for (DWORD s = 0; s < 8; s++)
    device->SetTexture(s, nullptr);
  IDirect3DSurface9 *back = nullptr;
  // GetBackBuffer adds a reference, which is released once the back buffer replaces target.
  if (device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back) == D3D_OK)
  {
    device->SetRenderTarget(0, back);
    back->Release();
  }
  for (IDirect3DBaseTexture9 *t : textures)
    t->Release();
  textures.clear();
  // depth stays null unless useDepth ran, so null pointers are skipped.
  for (IUnknown *o : {(IUnknown *)target, (IUnknown *)depth, (IUnknown *)vs, (IUnknown *)decl})
    if (o)
      o->Release();
  // Nulling the pointers keeps a second release, such as restart followed by TearDown, from
  // releasing twice.
  target = depth = nullptr;
  vs = nullptr;
  decl = nullptr;
}

// Textures and depth go with the old device, so a test binds them again afterwards. The profile is
// set before CreateDevice so the new device is created under it.
void PixelShader1xTest::restart(const OstD3D9Profile &profile)
{
  release();
  if (device)
  {
    EXPECT_EQ(device->Release(), 0u);
  }
  device = nullptr;
  ost_d3d9_set_profile(profile);
  D3DPRESENT_PARAMETERS pp = presentParameters();
  ASSERT_EQ(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
              &device),
    D3D_OK);
  prepare();
}

// A created shader is released at once; a null shader must come with a failing HRESULT, which is
// returned.
HRESULT PixelShader1xTest::create(const std::vector<DWORD> &tokens)
{
  IDirect3DPixelShader9 *ps = nullptr;
  HRESULT hr = device->CreatePixelShader(tokens.data(), &ps);
  if (ps)
    ps->Release();
  else
    EXPECT_NE(hr, D3D_OK);
  return hr;
}

// For example, draw(ps1x::V11, {ps1x::MOV, ps1x::dr(0), ps1x::v(0)}) builds the stream V11, MOV,
// dr(0), v(0), END.
DWORD PixelShader1xTest::draw(DWORD version, const std::vector<DWORD> &body, const Ps1xInputs &in)
{
  std::vector<DWORD> tokens = {version};
  tokens.insert(tokens.end(), body.begin(), body.end());
  tokens.push_back(ps1x::END);
  return drawTokens(tokens, in);
}

// With clear false, the target keeps an earlier draw's result, for example for a second draw under
// the depth test.
DWORD PixelShader1xTest::drawTokens(const std::vector<DWORD> &tokens, const Ps1xInputs &in, bool clear)
{
  IDirect3DPixelShader9 *ps = nullptr;
  HRESULT hr = device->CreatePixelShader(tokens.data(), &ps);
  EXPECT_EQ(hr, D3D_OK);
  if (!ps)
    return 0xDEADBEEF;
  DWORD centre = drawShader(ps, in, clear);
  ps->Release();
  return centre;
}

// The corners are in triangle-strip order at clip-space x and y of plus or minus 1 with w 1, so
// the quad covers the whole target. Every corner carries the same inputs, so each pixel sees
// identical values.
DWORD PixelShader1xTest::drawShader(IDirect3DPixelShader9 *ps, const Ps1xInputs &in, bool clear)
{
  device->SetPixelShader(ps);
  Vertex corners[4];
  const float xy[4][2] = {{-1, 1}, {1, 1}, {-1, -1}, {1, -1}};
  for (int i = 0; i < 4; i++)
  {
    corners[i] = {xy[i][0], xy[i][1], in.z, 1.0f, in.diffuse, in.specular, {}};
    memcpy(corners[i].tc, in.tc, sizeof(in.tc));
  }
  if (clear)
    device->Clear(0, nullptr, D3DCLEAR_TARGET | (depth ? D3DCLEAR_ZBUFFER : 0), CLEAR, 1.0f, 0);
  device->BeginScene();
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, corners, sizeof(Vertex)), D3D_OK);
  device->EndScene();
  device->SetPixelShader(nullptr);
  std::vector<DWORD> image = readTarget(target);
  if (image.size() != SIZE * SIZE)
    return 0xDEADBEEF;
  // The inputs are the same everywhere, and so is the result.
  for (DWORD p : image)
    EXPECT_EQ(p, image[0]);
  // With SIZE 8, the index is 4 * 8 + 4 = 36, which is column 4, row 4.
  return image[(SIZE / 2) * SIZE + SIZE / 2];
}

void PixelShader1xTest::constants(std::initializer_list<float> values)
{
  std::vector<float> c(values);
  // Pads with zeros to whole registers: 5 values become 8 and set c0 and c1 = (v4, 0, 0, 0). An
  // empty list sets nothing.
  c.resize((c.size() + 3) / 4 * 4);
  device->SetPixelShaderConstantF(0, c.data(), (UINT)c.size() / 4);
}

void PixelShader1xTest::stageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, float value)
{
  // Stage states are DWORDs, so ps1x::f passes the float's bit pattern for the bump-matrix states.
  device->SetTextureStageState(stage, type, ps1x::f(value));
}

void PixelShader1xTest::bumpMatrix(DWORD stage, float m00, float m01, float m10, float m11)
{
  stageState(stage, D3DTSS_BUMPENVMAT00, m00);
  stageState(stage, D3DTSS_BUMPENVMAT01, m01);
  stageState(stage, D3DTSS_BUMPENVMAT10, m10);
  stageState(stage, D3DTSS_BUMPENVMAT11, m11);
}

void PixelShader1xTest::bind(DWORD stage, IDirect3DBaseTexture9 *texture)
{
  // The fixture takes the caller's reference and frees it in release, which calls Release on each
  // entry, so texture must not be null.
  textures.push_back(texture);
  device->SetTexture(stage, texture);
}

// texels must hold width * height colours, row by row. Each row goes to its own Pitch offset, so a
// 2 x 1 texture copies 8 bytes into row 0.
void PixelShader1xTest::bindTexture2D(DWORD stage, UINT width, UINT height, std::initializer_list<DWORD> texels)
{
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  const DWORD *src = texels.begin();
  for (UINT y = 0; y < height; y++)
    memcpy((char *)lr.pBits + y * lr.Pitch, src + y * width, width * 4);
  tex->UnlockRect(0);
  bind(stage, tex);
}

// faceColours follows the D3DCUBEMAP_FACES order +X, -X, +Y, -Y, +Z, -Z, one texel each.
void PixelShader1xTest::bindCube(DWORD stage, const DWORD faceColours[6])
{
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (int face = 0; face < 6; face++)
  {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect((D3DCUBEMAP_FACES)face, 0, &lr, nullptr, 0), D3D_OK);
    *(DWORD *)lr.pBits = faceColours[face];
    cube->UnlockRect((D3DCUBEMAP_FACES)face, 0);
  }
  bind(stage, cube);
}

void PixelShader1xTest::bindVolume(DWORD stage, DWORD front, DWORD back)
{
  IDirect3DVolumeTexture9 *volume = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(1, 1, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  D3DLOCKED_BOX box;
  // Slice 1 starts SlicePitch bytes after slice 0.
  ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
  *(DWORD *)box.pBits = front;
  *(DWORD *)((char *)box.pBits + box.SlicePitch) = back;
  volume->UnlockBox(0);
  bind(stage, volume);
}

void PixelShader1xTest::useDepth()
{
  ASSERT_EQ(device->CreateDepthStencilSurface(SIZE, SIZE, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, FALSE, &depth, nullptr),
    D3D_OK);
  device->SetDepthStencilSurface(depth);
  device->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
  device->SetRenderState(D3DRS_ZWRITEENABLE, TRUE);
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
}

::testing::AssertionResult near_colour(DWORD got, DWORD expected)
{
  // All four bytes are checked, alpha included; 0x7E against 0x80 passes, 0x7D fails.
  for (int shift = 0; shift < 32; shift += 8)
  {
    int a = (int)((got >> shift) & 0xFF), b = (int)((expected >> shift) & 0xFF);
    if (a - b > 2 || b - a > 2)
    {
      char text[64];
      snprintf(text, sizeof(text), "got 0x%08X, expected 0x%08X", got, expected);
      return ::testing::AssertionFailure() << text;
    }
  }
  return ::testing::AssertionSuccess();
}
