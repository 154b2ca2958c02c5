#include "d3d9_test_util.h"
#include <string.h>
#include <thread>

// Samples textures with the vs_2_0 / ps_2_0 texture pair into an A8R8G8B8 render-target texture.
class TextureTest : public D3DDeviceTest
{
protected:
  void SetUp() override
  {
    D3DDeviceTest::SetUp();
    ASSERT_EQ(device->CreateVertexShader(VS20_COLOUR, &vs), D3D_OK);
    ASSERT_EQ(device->CreatePixelShader(PS20_TEXTURE, &ps), D3D_OK);
    ASSERT_EQ(device->CreateVertexDeclaration(TEXTURED_DECL, &decl), D3D_OK);
    ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target,
                nullptr),
      D3D_OK);
    ASSERT_EQ(target->GetSurfaceLevel(0, &targetSurface), D3D_OK);
    device->SetRenderTarget(0, targetSurface);
    device->SetVertexShader(vs);
    device->SetPixelShader(ps);
    device->SetVertexDeclaration(decl);
    set_identity_position_constants(device);
  }
  void TearDown() override
  {
    if (device)
    {
      IDirect3DSurface9 *bb = nullptr;
      device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
      device->SetRenderTarget(0, bb);
      bb->Release();
      device->SetTexture(0, nullptr);
      device->SetVertexShader(nullptr);
      device->SetPixelShader(nullptr);
      device->SetVertexDeclaration(nullptr);
    }
    for (IUnknown *o : {(IUnknown *)targetSurface, (IUnknown *)target, (IUnknown *)decl, (IUnknown *)ps, (IUnknown *)vs})
      if (o)
        o->Release();
    D3DDeviceTest::TearDown();
  }
  // Maps the texture 1:1 onto pixels [x, x + w) x [y, y + h).
  void drawTexture(IDirect3DBaseTexture9 *texture, float x, float y, float w, float h)
  {
    float l = clip_x(x - 0.5f, WIDTH), r = clip_x(x + w - 0.5f, WIDTH);
    float t = clip_y(y - 0.5f, HEIGHT), b = clip_y(y + h - 0.5f, HEIGHT);
    TexturedVertex v[4] = {{l, t, 0.5f, 1, 0, 0}, {r, t, 0.5f, 1, 1, 0}, {l, b, 0.5f, 1, 0, 1}, {r, b, 0.5f, 1, 1, 1}};
    device->SetTexture(0, texture);
    ASSERT_EQ(device->BeginScene(), D3D_OK);
    ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TexturedVertex)), D3D_OK);
    ASSERT_EQ(device->EndScene(), D3D_OK);
  }

  IDirect3DVertexShader9 *vs = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  IDirect3DVertexDeclaration9 *decl = nullptr;
  IDirect3DTexture9 *target = nullptr;
  IDirect3DSurface9 *targetSurface = nullptr;
};

TEST_F(TextureTest, PointSampledTexelsLandOneToOneOnPixels)
{
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  EXPECT_EQ(lr.Pitch, 16);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = 0xFF000000 | (x * 0x40) << 16 | (y * 0x40) << 8 | 0x11;
  ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  drawTexture(tex, 16, 16, 4, 4);
  std::vector<DWORD> image = readTarget(targetSurface);
  ASSERT_EQ(image.size(), WIDTH * HEIGHT);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      EXPECT_PIXEL(image, 16 + x, 16 + y, 0xFF000000 | (x * 0x40) << 16 | (y * 0x40) << 8 | 0x11);
  EXPECT_PIXEL(image, 15, 16, 0u);
  EXPECT_PIXEL(image, 20, 19, 0u);
  tex->Release();
}

// A 4 x 4 managed texture of one A8R8G8B8 colour.
static IDirect3DTexture9 *solid_texture(IDirect3DDevice9 *device, DWORD colour)
{
  IDirect3DTexture9 *tex = nullptr;
  if (device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr) != D3D_OK)
    return nullptr;
  D3DLOCKED_RECT lr;
  if (tex->LockRect(0, &lr, nullptr, 0) == D3D_OK)
  {
    for (int y = 0; y < 4; y++)
      for (int x = 0; x < 4; x++)
        ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = colour;
    tex->UnlockRect(0);
  }
  return tex;
}

// A stage left without a texture reads opaque black, whatever an earlier draw sampled there or
// whenever textures were deleted: the draw's result may not depend on which textures came and
// went before it (the crates of a level drew with no texture, and came out in a colour that
// changed from run to run).
TEST_F(TextureTest, AStageWithoutATextureSamplesOpaqueBlack)
{
  IDirect3DTexture9 *white = solid_texture(device, 0xFFFFFFFF);
  ASSERT_NE(white, nullptr);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00336699, 1.0f, 0);
  drawTexture(white, 0, 0, 8, 8);
  drawTexture(nullptr, 8, 0, 8, 8);
  std::vector<DWORD> image = readTarget(targetSurface);
  EXPECT_PIXEL(image, 4, 4, 0xFFFFFFFFu);
  EXPECT_PIXEL(image, 12, 4, 0xFF000000u) << "the empty stage kept the white texture";
  // the texture a draw sampled last is deleted before any other draw, and a new one made (GL may
  // give it the deleted one's name): the new one is sampled
  drawTexture(white, 0, 8, 8, 8);
  device->SetTexture(0, nullptr);
  white->Release();
  IDirect3DTexture9 *green = solid_texture(device, 0xFF00FF00);
  ASSERT_NE(green, nullptr);
  drawTexture(green, 16, 0, 8, 8);
  drawTexture(nullptr, 24, 0, 8, 8);
  drawTexture(green, 32, 0, 8, 8);
  image = readTarget(targetSurface);
  EXPECT_PIXEL(image, 20, 4, 0xFF00FF00u);
  EXPECT_PIXEL(image, 28, 4, 0xFF000000u);
  EXPECT_PIXEL(image, 36, 4, 0xFF00FF00u);
  green->Release();
}

struct FormatCase
{
  const char *name;
  D3DFORMAT format;
  std::vector<unsigned char> texel; // bytes of the whole 4x4 level, one repeated unit
  DWORD expected;
};

static std::vector<unsigned char> repeat(std::vector<unsigned char> unit, size_t total)
{
  std::vector<unsigned char> out;
  while (out.size() < total)
    out.insert(out.end(), unit.begin(), unit.end());
  out.resize(total);
  return out;
}

TEST_F(TextureTest, FormatsSampleAsDirect3DDefinesThem)
{
  // DXT1 block: colour0 = red 565, colour1 = blue, all indices 0.
  std::vector<unsigned char> dxt1 = {0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
  // DXT3 block: explicit alpha 8 (of 15) everywhere, then the DXT1 colour block.
  std::vector<unsigned char> dxt3 = {0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x88, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
  // DXT5 block: alpha0 = 0x80, alpha1 = 0, all alpha indices 0, then red.
  std::vector<unsigned char> dxt5 = {0x80, 0x00, 0, 0, 0, 0, 0, 0, 0x00, 0xF8, 0x1F, 0x00, 0, 0, 0, 0};
  const FormatCase cases[] = {
    {"A8R8G8B8", D3DFMT_A8R8G8B8, {0x30, 0x20, 0x10, 0x80}, 0x80102030},
    {"X8R8G8B8", D3DFMT_X8R8G8B8, {0x30, 0x20, 0x10, 0x00}, 0xFF102030},
    {"R5G6B5", D3DFMT_R5G6B5, {0x00, 0xF8}, 0xFFFF0000},
    {"A1R5G5B5", D3DFMT_A1R5G5B5, {0x1F, 0x80}, 0xFF0000FF},
    {"A1R5G5B5 clear", D3DFMT_A1R5G5B5, {0xE0, 0x03}, 0x0000FF00},
    {"A4R4G4B4", D3DFMT_A4R4G4B4, {0xF0, 0x8F}, 0x88FFFF00},
    {"L8", D3DFMT_L8, {0x80}, 0xFF808080},
    {"A8", D3DFMT_A8, {0x80}, 0x80000000},
    {"A8L8", D3DFMT_A8L8, {0x40, 0x80}, 0x80404040},
    // Formats GL lacks, expanded on upload; signed channels below 0 clamp to 0 in the target.
    {"R3G3B2", D3DFMT_R3G3B2, {0xE0}, 0xFFFF0000},
    {"A8R3G3B2", D3DFMT_A8R3G3B2, {0x1C, 0x80}, 0x8000FF00},
    {"A4L4", D3DFMT_A4L4, {0x8F}, 0x88FFFFFF},
    {"X8L8V8U8", D3DFMT_X8L8V8U8, {0x7F, 0x81, 0x80, 0x00}, 0xFFFF0080},
    {"L6V5U5", D3DFMT_L6V5U5, {0x0F, 0xFC}, 0xFFFF00FF},
    {"CxV8U8", D3DFMT_CxV8U8, {0x00, 0x00}, 0xFF0000FF},
    {"A2W10V10U10", D3DFMT_A2W10V10U10, {0xFF, 0x01, 0x00, 0xC0}, 0xFFFF0000},
    {"Q16W16V16U16", D3DFMT_Q16W16V16U16, {0xFF, 0x7F, 0, 0, 0, 0, 0xFF, 0x7F}, 0xFFFF0000},
    {"DXT1", D3DFMT_DXT1, dxt1, 0xFFFF0000},
    {"DXT3", D3DFMT_DXT3, dxt3, 0x88FF0000},
    {"DXT5", D3DFMT_DXT5, dxt5, 0x80FF0000},
  };
  for (const FormatCase &c : cases)
  {
    SCOPED_TRACE(c.name);
    IDirect3DTexture9 *tex = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    bool compressed = (DWORD)c.format > 0xFFFF; // four-character codes
    size_t bytes = compressed ? c.texel.size() : lr.Pitch * 4;
    std::vector<unsigned char> data = compressed ? c.texel : repeat(c.texel, lr.Pitch * 4);
    memcpy(lr.pBits, data.data(), bytes);
    ASSERT_EQ(tex->UnlockRect(0), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x12345678, 1.0f, 0);
    drawTexture(tex, 8, 8, 4, 4);
    std::vector<DWORD> image = readTarget(targetSurface);
    ASSERT_EQ(image.size(), WIDTH * HEIGHT);
    EXPECT_PIXEL(image, 9, 9, c.expected);
    tex->Release();
  }
}

TEST_F(TextureTest, LockedLevelsAreContiguousWithPackedPitch)
{
  struct Case
  {
    D3DFORMAT format;
    UINT width, height;
    INT pitch;
  } cases[] = {{D3DFMT_A8R8G8B8, 5, 3, 20}, {D3DFMT_R5G6B5, 5, 3, 12}, {D3DFMT_L8, 5, 3, 8}, {D3DFMT_L8, 8, 2, 8},
    {D3DFMT_DXT1, 8, 8, 16}, {D3DFMT_DXT5, 8, 8, 32}, {D3DFMT_DXT1, 2, 2, 8}};
  for (const Case &c : cases)
  {
    IDirect3DTexture9 *tex = nullptr;
    ASSERT_EQ(device->CreateTexture(c.width, c.height, 0, 0, c.format, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
    D3DLOCKED_RECT lr;
    ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
    EXPECT_EQ(lr.Pitch, c.pitch) << "format " << c.format << " width " << c.width;
    // The whole level can be written as one block.
    UINT rows = c.format == D3DFMT_DXT1 || c.format == D3DFMT_DXT5 ? (c.height + 3) / 4 : c.height;
    memset(lr.pBits, 0x5A, lr.Pitch * rows);
    EXPECT_EQ(tex->UnlockRect(0), D3D_OK);
    tex->Release();
  }
}

TEST_F(TextureTest, MipChainAndLockRules)
{
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  EXPECT_EQ(tex->GetLevelCount(), 5u);
  D3DSURFACE_DESC desc;
  ASSERT_EQ(tex->GetLevelDesc(4, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);
  EXPECT_EQ(tex->GetLevelDesc(5, &desc), D3DERR_INVALIDCALL);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(1, &lr, nullptr, 0), D3D_OK);
  EXPECT_EQ(tex->LockRect(1, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(tex->UnlockRect(1), D3D_OK);
  EXPECT_EQ(tex->UnlockRect(1), D3DERR_INVALIDCALL);
  RECT r = {2, 1, 4, 2};
  ASSERT_EQ(tex->LockRect(0, &lr, &r, 0), D3D_OK);
  void *offsetBits = lr.pBits;
  tex->UnlockRect(0);
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  EXPECT_EQ((char *)offsetBits - (char *)lr.pBits, 1 * 64 + 2 * 4);
  tex->UnlockRect(0);
  RECT outside = {0, 0, 17, 1};
  EXPECT_EQ(tex->LockRect(0, &lr, &outside, 0), D3DERR_INVALIDCALL);
  EXPECT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3DERR_INVALIDCALL);
  tex->Release();

  IDirect3DTexture9 *tooMany = nullptr;
  EXPECT_EQ(device->CreateTexture(16, 4, 6, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tooMany, nullptr), D3DERR_INVALIDCALL);
  IDirect3DTexture9 *autogen = nullptr;
  ASSERT_EQ(device->CreateTexture(16, 16, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &autogen, nullptr),
    D3D_OK);
  EXPECT_EQ(autogen->GetLevelCount(), 1u);
  autogen->Release();
  IDirect3DTexture9 *rt = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &rt, nullptr), D3D_OK);
  EXPECT_EQ(rt->LockRect(0, &lr, nullptr, 0), D3DERR_INVALIDCALL);
  rt->Release();
  EXPECT_EQ(device->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &rt, nullptr),
    D3DERR_INVALIDCALL);
}

// A fresh level's bytes are the application's to fill after a whole-level write lock; every other
// first use (a partial or read-only lock, sampling a level nothing wrote, UpdateTexture from it)
// finds zeros, and what was written stays.
TEST_F(TextureTest, FreshLevelsReadAsZerosUnlessWhollyWritten)
{
  auto level_is = [](const D3DLOCKED_RECT &lr, UINT w, UINT h, DWORD value) {
    for (UINT y = 0; y < h; y++)
      for (UINT x = 0; x < w; x++)
        if (((const DWORD *)((const char *)lr.pBits + y * lr.Pitch))[x] != value)
          return false;
    return true;
  };
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  // Level 0: a partial write keeps zeros around it.
  RECT part = {2, 2, 4, 4};
  ASSERT_EQ(tex->LockRect(0, &lr, &part, 0), D3D_OK);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++)
      ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = 0xFF123456;
  tex->UnlockRect(0);
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(((DWORD *)((char *)lr.pBits + 2 * lr.Pitch))[3], 0xFF123456u);
  EXPECT_EQ(((DWORD *)((char *)lr.pBits + 2 * lr.Pitch))[4], 0u);
  EXPECT_EQ(((DWORD *)lr.pBits)[0], 0u);
  tex->UnlockRect(0);
  // Level 1: a read-only first lock sees zeros; a whole write then holds.
  ASSERT_EQ(tex->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_TRUE(level_is(lr, 4, 4, 0));
  tex->UnlockRect(1);
  ASSERT_EQ(tex->LockRect(1, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = 0xFFABCDEF;
  tex->UnlockRect(1);
  ASSERT_EQ(tex->LockRect(1, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_TRUE(level_is(lr, 4, 4, 0xFFABCDEF));
  tex->UnlockRect(1);
  // Level 2 was never written: it samples as zeros (transparent black).
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 2);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  drawTexture(tex, 0, 0, 2, 2);
  std::vector<DWORD> image = readTarget(targetSurface);
  EXPECT_PIXEL(image, 0, 0, 0x00000000);
  device->SetSamplerState(0, D3DSAMP_MAXMIPLEVEL, 0);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
  tex->Release();

  // UpdateTexture from a level nothing wrote copies zeros, never stale bytes.
  IDirect3DTexture9 *staging = nullptr, *dyn = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &dyn, nullptr), D3D_OK);
  ASSERT_EQ(dyn->LockRect(0, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = 0xFFFFFFFF;
  dyn->UnlockRect(0);
  ASSERT_EQ(device->UpdateTexture(staging, dyn), D3D_OK);
  ASSERT_EQ(dyn->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_TRUE(level_is(lr, 4, 4, 0));
  dyn->UnlockRect(0);
  dyn->Release();
  staging->Release();
}

TEST_F(TextureTest, SurfaceFromTextureKeepsItAlive)
{
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  IDirect3DSurface9 *level = nullptr;
  ASSERT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
  EXPECT_EQ(tex->Release(), 1u);
  D3DSURFACE_DESC desc;
  EXPECT_EQ(level->GetDesc(&desc), D3D_OK);
  EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(level->Release(), 0u);
}

TEST_F(TextureTest, StretchRectCopiesBetweenRenderTargets)
{
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  IDirect3DSurface9 *bb = nullptr;
  device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
  device->SetRenderTarget(0, bb);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  RECT src = {0, 0, 8, 8}, dst = {32, 0, 48, 16};
  ASSERT_EQ(device->StretchRect(bb, &src, targetSurface, &dst, D3DTEXF_POINT), D3D_OK);
  std::vector<DWORD> image = readTarget(targetSurface);
  EXPECT_PIXEL(image, 32, 0, 0xFF0000FF);
  EXPECT_PIXEL(image, 47, 15, 0xFF0000FF);
  EXPECT_PIXEL(image, 48, 0, 0xFF00FF00);
  EXPECT_PIXEL(image, 32, 16, 0xFF00FF00);
  EXPECT_EQ(device->StretchRect(bb, nullptr, bb, nullptr, D3DTEXF_NONE), D3DERR_INVALIDCALL);
  device->SetRenderTarget(0, targetSurface);
  bb->Release();
}

TEST_F(TextureTest, UpdateTextureCopiesSystemMemoryLevels)
{
  IDirect3DTexture9 *staging = nullptr, *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(8, 8, 2, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(staging->LockRect(1, &lr, nullptr, 0), D3D_OK);
  for (int y = 0; y < 4; y++)
    for (int x = 0; x < 4; x++)
      ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = 0xFFC0FFEE;
  staging->UnlockRect(1);
  ASSERT_EQ(device->UpdateTexture(staging, tex), D3D_OK);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  drawTexture(tex, 0, 0, 4, 4);
  std::vector<DWORD> image = readTarget(targetSurface);
  EXPECT_PIXEL(image, 1, 1, 0xFFC0FFEE);
  EXPECT_EQ(device->UpdateTexture(tex, staging), D3DERR_INVALIDCALL);
  tex->Release();
  staging->Release();
}

TEST_F(TextureTest, TexturesMadeOnALoadingThreadSampleOnTheDeviceThread)
{
  IDirect3DTexture9 *tex = nullptr;
  IDirect3DTexture9 *old = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &old, nullptr), D3D_OK);
  std::thread loader([&] {
    if (device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr) != D3D_OK)
      return;
    D3DLOCKED_RECT lr;
    if (tex->LockRect(0, &lr, nullptr, 0) == D3D_OK)
    {
      for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
          ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = 0xFF8040C0;
      tex->UnlockRect(0);
    }
    old->Release(); // its GL texture goes at the device thread's next frame
  });
  loader.join();
  ASSERT_NE(tex, nullptr);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
  drawTexture(tex, 0, 0, 4, 4);
  EXPECT_PIXEL(readTarget(targetSurface), 2, 2, 0xFF8040C0);

  // Relocked on the loading thread after first use: the new contents reach the next draw.
  std::thread update([&] {
    D3DLOCKED_RECT lr;
    if (tex->LockRect(0, &lr, nullptr, 0) == D3D_OK)
    {
      ((DWORD *)lr.pBits)[0] = 0xFF00FF00;
      tex->UnlockRect(0);
    }
  });
  update.join();
  drawTexture(tex, 0, 0, 4, 4);
  EXPECT_PIXEL(readTarget(targetSurface), 0, 0, 0xFF00FF00);
  device->SetTexture(0, nullptr);
  tex->Release();
}

TEST_F(TextureTest, SamplerStatesChooseAddressingAndFiltering)
{
  IDirect3DTexture9 *tex = nullptr;
  ASSERT_EQ(device->CreateTexture(2, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(tex->LockRect(0, &lr, nullptr, 0), D3D_OK);
  ((DWORD *)lr.pBits)[0] = 0xFF000000;
  ((DWORD *)lr.pBits)[1] = 0xFFFFFFFF;
  tex->UnlockRect(0);
  // Four pixels over u = 0..2: wrapping repeats the texels, clamping stretches the last one.
  auto drawWide = [&]() {
    float l = clip_x(-0.5f, WIDTH), r = clip_x(3.5f, WIDTH), t = clip_y(-0.5f, HEIGHT), b = clip_y(0.5f, HEIGHT);
    TexturedVertex v[4] = {{l, t, 0.5f, 1, 0, 0}, {r, t, 0.5f, 1, 2, 0}, {l, b, 0.5f, 1, 0, 1}, {r, b, 0.5f, 1, 2, 1}};
    device->SetTexture(0, tex);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TexturedVertex));
    device->EndScene();
    return readTarget(targetSurface);
  };
  std::vector<DWORD> image = drawWide();
  EXPECT_PIXEL(image, 2, 0, 0xFF000000);
  EXPECT_PIXEL(image, 3, 0, 0xFFFFFFFF);
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  image = drawWide();
  EXPECT_PIXEL(image, 2, 0, 0xFFFFFFFF);
  // Linear filtering between the two texels at the seam.
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
  device->SetTexture(0, tex);
  float l = clip_x(-0.5f, WIDTH), r = clip_x(7.5f, WIDTH), t = clip_y(-0.5f, HEIGHT), b = clip_y(0.5f, HEIGHT);
  TexturedVertex v[4] = {{l, t, 0.5f, 1, 0, 0}, {r, t, 0.5f, 1, 1, 0}, {l, b, 0.5f, 1, 0, 1}, {r, b, 0.5f, 1, 1, 1}};
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(TexturedVertex));
  device->EndScene();
  image = readTarget(targetSurface);
  DWORD mid = pixel(image, 3, 0) & 0xFF;
  EXPECT_GT(mid, 0x40u);
  EXPECT_LT(mid, 0xC0u);
  device->SetTexture(0, nullptr);
  tex->Release();
}

struct DirectionVertex
{
  float x, y, z, w;
  float s, t, r, q;
};

// Samples a cube or volume texture with one coordinate for the whole quad.
static DWORD sample_with(IDirect3DDevice9 *device, IDirect3DBaseTexture9 *texture, const DWORD *psTokens, float s,
  float t, float r)
{
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
    {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9 *decl = nullptr;
  IDirect3DPixelShader9 *ps = nullptr;
  device->CreateVertexDeclaration(elements, &decl);
  if (device->CreatePixelShader(psTokens, &ps) != D3D_OK)
    return 0xDEADBEEF;
  device->SetVertexDeclaration(decl);
  device->SetPixelShader(ps);
  device->SetTexture(0, texture);
  DirectionVertex v[4] = {{-1, 1, 0.5f, 1, s, t, r, 1}, {1, 1, 0.5f, 1, s, t, r, 1}, {-1, -1, 0.5f, 1, s, t, r, 1},
    {1, -1, 0.5f, 1, s, t, r, 1}};
  device->BeginScene();
  device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, v, sizeof(DirectionVertex));
  device->EndScene();
  device->SetTexture(0, nullptr);
  device->SetVertexDeclaration(nullptr);
  device->SetPixelShader(nullptr);
  ps->Release();
  decl->Release();
  IDirect3DSurface9 *rt = nullptr;
  device->GetRenderTarget(0, &rt);
  D3DSURFACE_DESC desc;
  rt->GetDesc(&desc);
  IDirect3DSurface9 *copy = nullptr;
  device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy, nullptr);
  device->GetRenderTargetData(rt, copy);
  D3DLOCKED_RECT lr;
  copy->LockRect(&lr, nullptr, D3DLOCK_READONLY);
  DWORD result = ((const DWORD *)lr.pBits)[0];
  copy->UnlockRect();
  copy->Release();
  rt->Release();
  return result;
}

TEST_F(TextureTest, CubeFacesAndVolumeSlicesSampleWhereDirect3DPutsThem)
{
  // ps_2_0: dcl t0; dcl_cube s0 (or dcl_volume s0); texld r0, t0, s0; mov oC0, r0
  const DWORD psCube[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0x98000000, 0xA00F0800,
    0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};
  const DWORD psVolume[] = {0xFFFF0200, 0x0200001F, 0x80000000, 0xB00F0000, 0x0200001F, 0xA0000000, 0xA00F0800,
    0x03000042, 0x800F0000, 0xB0E40000, 0xA0E40800, 0x02000001, 0x800F0800, 0x80E40000, 0x0000FFFF};
  const DWORD faceColours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
  IDirect3DCubeTexture9 *cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (int f = 0; f < 6; f++)
  {
    D3DLOCKED_RECT lr;
    ASSERT_EQ(cube->LockRect((D3DCUBEMAP_FACES)f, 0, &lr, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 2; x++)
        ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = faceColours[f];
    cube->UnlockRect((D3DCUBEMAP_FACES)f, 0);
  }
  EXPECT_EQ(sample_with(device, cube, psCube, 1, 0, 0), faceColours[D3DCUBEMAP_FACE_POSITIVE_X]);
  EXPECT_EQ(sample_with(device, cube, psCube, 0, -1, 0), faceColours[D3DCUBEMAP_FACE_NEGATIVE_Y]);
  EXPECT_EQ(sample_with(device, cube, psCube, 0, 0, -1), faceColours[D3DCUBEMAP_FACE_NEGATIVE_Z]);
  cube->Release();

  IDirect3DVolumeTexture9 *volume = nullptr;
  ASSERT_EQ(device->CreateVolumeTexture(2, 2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
  D3DLOCKED_BOX box;
  ASSERT_EQ(volume->LockBox(0, &box, nullptr, 0), D3D_OK);
  EXPECT_EQ(box.RowPitch, 8);
  EXPECT_EQ(box.SlicePitch, 16);
  for (int z = 0; z < 2; z++)
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 2; x++)
        ((DWORD *)((char *)box.pBits + z * box.SlicePitch + y * box.RowPitch))[x] = z ? 0xFF102030 : 0xFF405060;
  ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
  EXPECT_EQ(sample_with(device, volume, psVolume, 0.25f, 0.25f, 0.25f), 0xFF405060u);
  EXPECT_EQ(sample_with(device, volume, psVolume, 0.25f, 0.25f, 0.75f), 0xFF102030u);
  volume->Release();
}

TEST_F(TextureTest, DepthTexturesTakeDepthAndSampleIt)
{
  IDirect3DSurface9 *mainDepth = nullptr;
  device->GetDepthStencilSurface(&mainDepth);
  // The shader model 3.0 card samples no D24S8 (nor "DF16"): a depth-stencil surface only.
  IDirect3DTexture9 *refused = nullptr;
  EXPECT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &refused,
              nullptr),
    D3DERR_INVALIDCALL);
  for (D3DFORMAT format : {D3DFMT_D16, (D3DFORMAT)MAKEFOURCC('D', 'F', '2', '4')})
  {
    SCOPED_TRACE(format);
    IDirect3DTexture9 *depthTex = nullptr;
    ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 1, D3DUSAGE_DEPTHSTENCIL, format, D3DPOOL_DEFAULT, &depthTex,
                nullptr),
      D3D_OK);
    IDirect3DSurface9 *depthSurf = nullptr;
    ASSERT_EQ(depthTex->GetSurfaceLevel(0, &depthSurf), D3D_OK);
    ASSERT_EQ(device->SetDepthStencilSurface(depthSurf), D3D_OK);
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 0.25f, 0), D3D_OK);
    device->SetDepthStencilSurface(mainDepth);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    drawTexture(depthTex, 8, 8, 4, 4);
    std::vector<DWORD> image = readTarget(targetSurface);
    ASSERT_EQ(image.size(), WIDTH * HEIGHT);
    DWORD red = (image[9 * WIDTH + 9] >> 16) & 0xFF;
    EXPECT_NEAR((int)red, 0x40, 1);
    device->SetTexture(0, nullptr);
    depthSurf->Release();
    depthTex->Release();
  }
  // Colour formats are no depth textures, and depth textures are no cube maps.
  IDirect3DTexture9 *bad = nullptr;
  EXPECT_EQ(device->CreateTexture(16, 16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &bad, nullptr),
    D3DERR_INVALIDCALL);
  IDirect3DCubeTexture9 *badCube = nullptr;
  EXPECT_EQ(device->CreateCubeTexture(16, 1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DPOOL_DEFAULT, &badCube, nullptr),
    D3DERR_INVALIDCALL);
  if (mainDepth)
    mainDepth->Release();
}

// A render target with generated mips: its lower levels follow what is cleared and drawn into it,
// also when it stayed bound for sampling while it was drawn into.
TEST_F(TextureTest, GeneratedMipsFollowWhatIsDrawnIntoTheTarget)
{
  IDirect3DTexture9 *rt = nullptr, *red = nullptr;
  ASSERT_EQ(device->CreateTexture(WIDTH, HEIGHT, 0, D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
              D3DPOOL_DEFAULT, &rt, nullptr),
    D3D_OK);
  ASSERT_EQ(device->CreateTexture(1, 1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &red, nullptr), D3D_OK);
  D3DLOCKED_RECT lr;
  ASSERT_EQ(red->LockRect(0, &lr, nullptr, 0), D3D_OK);
  *(DWORD *)lr.pBits = 0xFFFF0000;
  red->UnlockRect(0);
  IDirect3DSurface9 *rts = nullptr;
  ASSERT_EQ(rt->GetSurfaceLevel(0, &rts), D3D_OK);
  device->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
  auto smallest_level_colour = [&] {
    device->SetRenderTarget(0, targetSurface);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    drawTexture(rt, 0, 0, 1, 1); // a 64 x 64 texture on one pixel: its last level
    return readTarget(targetSurface)[0] & 0xFFFFFF;
  };
  device->SetRenderTarget(0, rts);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
  EXPECT_EQ(smallest_level_colour(), 0x00FF00u);
  // Drawn into while bound to another sampler stage (the draw samples the red texel on stage 0).
  device->SetRenderTarget(0, rts);
  device->SetTexture(1, rt);
  drawTexture(red, 0, 0, WIDTH, HEIGHT);
  EXPECT_EQ(smallest_level_colour(), 0xFF0000u);
  device->SetRenderTarget(0, targetSurface);
  device->SetTexture(0, nullptr);
  device->SetTexture(1, nullptr);
  rts->Release();
  red->Release();
  rt->Release();
}

// A released dynamic texture's large levels and its GL texture wait for the next texture of their
// kind (a movie makes its ring and display textures afresh at every play), within bounds: levels
// of 128 KiB and more, of the last four kinds released, at most 128 MiB. A texture made on what
// was kept reads and samples as a fresh one.
TEST_F(TextureTest, ReleasedDynamicTexturesAreKeptForTheNextOfTheirKind)
{
  const size_t KB = 1024, MB = 1024 * KB;
  auto make = [&](UINT w, UINT h, DWORD usage, D3DPOOL pool, D3DFORMAT format = D3DFMT_A8R8G8B8) {
    IDirect3DTexture9 *t = nullptr;
    EXPECT_EQ(device->CreateTexture(w, h, 1, usage, format, pool, &t, nullptr), D3D_OK);
    return t;
  };
  auto kept = [&] { return std::make_pair(ost_d3d9_kept_level_bytes(device), ost_d3d9_kept_gl_texture_bytes(device)); };
  using Kept = std::pair<size_t, size_t>;
  EXPECT_EQ(kept(), Kept(0, 0));

  // A texture written, drawn and released; the next of its size gets the same bytes and GL texture,
  // yet reads and samples as zeros where nothing wrote it.
  IDirect3DTexture9 *t = make(512, 512, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
  D3DLOCKED_RECT lr = {};
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_DISCARD), D3D_OK);
  void *first = lr.pBits;
  for (int y = 0; y < 512; y++)
    for (int x = 0; x < 512; x++)
      ((DWORD *)((char *)lr.pBits + y * lr.Pitch))[x] = 0xFF00FF00;
  t->UnlockRect(0);
  drawTexture(t, 0, 0, 8, 8);
  EXPECT_PIXEL(readTarget(targetSurface), 3, 3, 0xFF00FF00);
  device->SetTexture(0, nullptr);
  t->Release();
  EXPECT_EQ(kept(), Kept(MB, MB));
  t = make(512, 512, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT);
  EXPECT_EQ(kept(), Kept(0, 0));
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
  drawTexture(t, 0, 0, 8, 8);
  EXPECT_PIXEL(readTarget(targetSurface), 3, 3, 0x00000000);
  ASSERT_EQ(t->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(lr.pBits, first);
  EXPECT_EQ(((DWORD *)lr.pBits)[0], 0u);
  EXPECT_EQ(((DWORD *)((char *)lr.pBits + 511 * lr.Pitch))[511], 0u);
  t->UnlockRect(0);
  device->SetTexture(0, nullptr);
  t->Release();
  EXPECT_EQ(kept(), Kept(MB, MB));

  // Not kept: small textures (the heap keeps their levels) and textures that are not dynamic. A GL
  // texture of another format is another kind.
  make(128, 64, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT)->Release(); // 32 KiB
  make(512, 512, 0, D3DPOOL_MANAGED)->Release();
  make(512, 512, 0, D3DPOOL_SYSTEMMEM)->Release();
  EXPECT_EQ(kept(), Kept(MB, MB));
  t = make(512, 512, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, D3DFMT_G16R16);
  EXPECT_EQ(kept(), Kept(0, MB)); // the bytes fit, the GL texture does not
  t->Release();
  EXPECT_EQ(kept(), Kept(MB, 2 * MB));

  // The last four kinds released stay; a fifth drops the oldest.
  const struct
  {
    UINT w, h;
    Kept after;
  } kinds[] = {{256, 256, {MB + 256 * KB, 2 * MB + 256 * KB}}, {512, 256, {MB + 768 * KB, 2 * MB + 768 * KB}},
    {1024, 512, {3 * MB + 768 * KB, 3 * MB + 768 * KB}}, // the first GL texture went
    {1024, 1024, {6 * MB + 768 * KB, 6 * MB + 768 * KB}}};
  for (const auto &c : kinds)
  {
    make(c.w, c.h, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT)->Release();
    EXPECT_EQ(kept(), c.after) << c.w << " x " << c.h;
  }

  // At most 128 MiB: 40 textures of 4 MiB released together leave 32 of them.
  std::vector<IDirect3DTexture9 *> ring;
  for (int i = 0; i < 40; i++)
    ring.push_back(make(1024, 1024, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT));
  EXPECT_EQ(kept(), Kept(2 * MB + 768 * KB, 2 * MB + 768 * KB)); // the first took the 4 MiB ones
  for (IDirect3DTexture9 *r : ring)
    r->Release();
  EXPECT_EQ(kept(), Kept(128 * MB, 128 * MB));
}
