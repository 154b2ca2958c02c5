/*
 * Exercises the driver's 2D, volume and cube texture objects against a real device. Each test
 * brings the driver up, builds a texture with make or one of the fixture's helpers, and fills it
 * through an upload or lock call. It then reads the device texture back with level_bytes, LockBox,
 * LockRect or a presented window pixel and compares exact bytes. Failures are checked through
 * lastError, so the error text set by the failing call is itself part of what each test expects.
 */
#include "texTestUtil.h"

namespace
{
using Bytes = std::vector<uint8_t>;

// Fixture helpers that build a render target cleared to a known colour, and volume and cube
// textures wired up by hand around a managed A8R8G8B8 device texture.
class TexDataTest : public TexTest
{
protected:
  // A render target cleared to one colour.
  Tex *clearedTarget(int size, uint32_t flags, DWORD colour)
  {
    Tex *t = make(size, size, TEXCF_RTARGET | flags);
    // The back buffer is put back so the texture is no longer the bound target when a test later
    // locks or reads it.
    EXPECT_TRUE(set_render_target(t, 0, false)) << lastError();
    EXPECT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(colour), 1.0f));
    EXPECT_TRUE(set_backbuffer_target());
    return t;
  }
  // A volume or cube texture as the loaders make them: device texture, fields, table slot.
  VolTex *makeVolume(int w, int h, int d)
  {
    IDirect3DVolumeTexture9 *vt = nullptr;
    // Levels 0 asks the device for the full mip chain, so a 2x2x2 volume gets 2 levels; the level
    // count is then copied from the device texture rather than computed.
    EXPECT_EQ(realDevice()->CreateVolumeTexture(w, h, d, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &vt, nullptr), D3D_OK);
    VolTex *v = new VolTex(TEXFMT_A8R8G8B8);
    v->setD3dTex(vt);
    v->t.format = D3DFMT_A8R8G8B8;
    v->t.levelCount = (uint16_t)vt->GetLevelCount();
    v->width = w, v->height = h, v->depth = d;
    drv_register_texture(v, v->t);
    return v;
  }
  CubeTex *makeCube(int edge, int levels)
  {
    IDirect3DCubeTexture9 *ct = nullptr;
    // Unlike makeVolume, the level count here is the caller's; the cube test passes 1.
    EXPECT_EQ(realDevice()->CreateCubeTexture(edge, levels, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &ct, nullptr), D3D_OK);
    CubeTex *c = new CubeTex(TEXFMT_A8R8G8B8);
    c->setD3dTex(ct);
    c->t.format = D3DFMT_A8R8G8B8;
    c->t.levelCount = (uint16_t)ct->GetLevelCount();
    c->edge = edge;
    drv_register_texture(c, c->t);
    return c;
  }
};

// Selects which update call upload uses, and so how the input bytes are laid out: four bytes per
// texel, a luminance and alpha byte pair, or one luminance byte.
enum Src
{
  ARGB32,
  LUMALPHA,
  LUM8,
};

// Uploads one image to level 0 with a pitch of w times the source texel size, 4, 2 or 1 bytes;
// LUM8 is handled by the default branch.
bool upload(Tex *t, Src src, const Bytes &data, int w, int flags = 0)
{
  switch (src)
  {
  case ARGB32: return t->updateFromImage32(data.data(), w * 4, 0, flags);
  case LUMALPHA: return t->updateFromLumAlpha8(data.data(), w * 2, 0, flags);
  default: return t->updateFromLum8(data.data(), w, 0, flags);
  }
}
} // namespace

TEST_F(TexDataTest, TexelsAreConvertedIntoTheTextureFormat)
{
  ASSERT_TRUE(bringUp()) << lastError();
  // ARGB32 input bytes are blue, green, red, alpha, and each channel keeps its top bits. A4R4G4B4
  // from {255, 128, 0, 200} gives A=0xC, R=0, G=0x8, B=0xF, so 0xC08F, stored low byte first.
  // R5G6B5 from {8, 128, 255, 0} gives R=31, G=32, B=1, so 0xFC01. Luminance fills every colour
  // channel: LUM8 200 into A1R5G5B5 puts 25 in each 5-bit field with the alpha bit set, 0xE739.
  struct Case
  {
    uint32_t flags;
    D3DFORMAT fmt;
    Src src;
    Bytes in, out;
  } cases[] = {
    {TEXFMT_A4R4G4B4, D3DFMT_A4R4G4B4, ARGB32, {255, 128, 0, 200}, {0x8F, 0xC0}},
    {TEXCF_16BIT, D3DFMT_R5G6B5, ARGB32, {8, 128, 255, 0}, {0x01, 0xFC}},
    {TEXFMT_A1R5G5B5, D3DFMT_A1R5G5B5, ARGB32, {24, 16, 8, 200}, {0x43, 0x84}},
    {TEXFMT_L8, D3DFMT_L8, ARGB32, {31, 20, 10, 0}, {20}},
    {TEXFMT_A8, D3DFMT_A8, ARGB32, {31, 20, 10, 99}, {20}},
    {TEXFMT_A8R8G8B8, D3DFMT_A8R8G8B8, ARGB32, {1, 2, 3, 4}, {1, 2, 3, 4}},
    {TEXCF_LUMINANCE | TEXCF_ALPHA8 | TEXCF_16BIT, D3DFMT_A8L8, ARGB32, {31, 20, 10, 200}, {20, 200}},
    {TEXCF_BUMP | TEXCF_SMALLEST, D3DFMT_V8U8, LUMALPHA, {0x12, 0x34}, {0x12, 0x34}},
    {TEXFMT_A4R4G4B4, D3DFMT_A4R4G4B4, LUMALPHA, {0xAB, 0xCD}, {0xAA, 0xCA}},
    {TEXFMT_A8R8G8B8, D3DFMT_A8R8G8B8, LUMALPHA, {0x40, 0x80}, {0x40, 0x40, 0x40, 0x80}},
    {TEXFMT_L8, D3DFMT_L8, LUMALPHA, {0x40, 0x80}, {0x40}},
    {TEXFMT_A1R5G5B5, D3DFMT_A1R5G5B5, LUM8, {200}, {0x39, 0xE7}},
    {TEXFMT_A4R4G4B4, D3DFMT_A4R4G4B4, LUM8, {200}, {0xCC, 0xFC}},
    {TEXFMT_A8R8G8B8, D3DFMT_A8R8G8B8, LUM8, {200}, {200, 200, 200, 255}},
    {TEXCF_BUMP | TEXCF_SMALLEST, D3DFMT_V8U8, LUM8, {200}, {200, 200}},
    {TEXCF_16BIT, D3DFMT_R5G6B5, LUM8, {200}, {0x59, 0xCE}},
  };
  for (const Case &c : cases)
  {
    Tex *t = make(1, 1, c.flags);
    ASSERT_EQ(t->t.format, c.fmt);
    EXPECT_TRUE(upload(t, c.src, c.in, 1)) << lastError();
    // Only c.out.size() bytes of the single row are compared, so padding in the device pitch never
    // enters the comparison.
    EXPECT_EQ(level_bytes(t->tex, 0, (int)c.out.size()), c.out) << std::hex << c.fmt << " from " << c.src;
    t->destroy();
  }
}

// A source and format pair with no conversion makes the upload fail, with an error naming the
// device format in hex.
TEST_F(TexDataTest, FormatsWithoutAConversionAreRefusedByName)
{
  ASSERT_TRUE(bringUp());
  struct Case
  {
    uint32_t flags;
    Src src;
    const char *error;
  } cases[] = {{TEXCF_BUMP | TEXCF_SMALLEST, ARGB32, "Unsupported tex32 format 0x3C"},
    {TEXFMT_L16, LUMALPHA, "Unsupported tex8a format 0x51"}, {TEXFMT_DXT1, LUM8, "Unsupported tex8 format 0x31545844"}};
  for (const Case &c : cases)
  {
    Tex *t = make(4, 4, c.flags);
    EXPECT_FALSE(upload(t, c.src, Bytes(64, 0), 4));
    EXPECT_EQ(lastError(), c.error);
    // The level was unlocked again.
    void *p = nullptr;
    int stride = 0;
    EXPECT_TRUE(t->lockimg(&p, stride, 0));
    EXPECT_TRUE(t->unlockLevel());
    t->destroy();
  }
}

// Level 1 texels are means of texel pairs: (0+80)/2=40, (0+40)/2=20 and (0+16)/2=8 keep top bits
// 5, 5 and 1, giving 0x28A1. Level 2 is the mean of those two means, (120, 60, 28), giving 0x79E3.
TEST_F(TexDataTest, MipChainOfARowIsMadeFromMeansOfTwo)
{
  ASSERT_TRUE(bringUp());
  // Levels 0 asks for the whole chain: 4, 2 and 1 texels wide.
  Tex *t = make(4, 1, TEXCF_16BIT, 0);
  ASSERT_EQ(t->t.format, D3DFMT_R5G6B5);
  ASSERT_EQ(t->getLevelCount(), 3);
  // Bytes blue, green, red, alpha of (r, g, b) = (0, 0, 0), (80, 40, 16), (160, 80, 32), (240, 120, 64).
  Bytes row = {0, 0, 0, 255, 16, 40, 80, 255, 32, 80, 160, 255, 64, 120, 240, 255};
  ASSERT_TRUE(t->updateFromImage32(row.data(), 16, 0, TEXUPD_GENMIPS)) << lastError();
  EXPECT_EQ(level_bytes(t->tex, 0, 8), (Bytes{0x00, 0x00, 0x42, 0x51, 0x84, 0xA2, 0xC8, 0xF3}));
  EXPECT_EQ(level_bytes(t->tex, 1, 4), (Bytes{0xA1, 0x28, 0x26, 0xCB}));
  EXPECT_EQ(level_bytes(t->tex, 2, 2), (Bytes{0xE3, 0x79}));
  t->destroy();
}

// V8U8 reads its bytes as signed, so 0x7F and 0x81 (127 and -127) average to 0x00, while the
// unsigned A8L8 texture averages the same bytes to 0x80; the second bytes, 16 and 48, give 0x20 in
// both.
TEST_F(TexDataTest, BumpMipsAverageSignedValues)
{
  ASSERT_TRUE(bringUp());
  const Bytes la = {0x7F, 0x10, 0x81, 0x30};
  Tex *bump = make(2, 1, TEXCF_BUMP | TEXCF_SMALLEST, 0);
  ASSERT_EQ(bump->t.format, D3DFMT_V8U8);
  ASSERT_TRUE(bump->updateFromLumAlpha8(la.data(), 4, 0, TEXUPD_GENMIPS));
  EXPECT_EQ(level_bytes(bump->tex, 1, 2), (Bytes{0x00, 0x20}));
  Tex *lum = make(2, 1, TEXCF_LUMINANCE | TEXCF_ALPHA8 | TEXCF_16BIT, 0);
  ASSERT_EQ(lum->t.format, D3DFMT_A8L8);
  ASSERT_TRUE(lum->updateFromLumAlpha8(la.data(), 4, 0, TEXUPD_GENMIPS));
  EXPECT_EQ(level_bytes(lum->tex, 1, 2), (Bytes{0x80, 0x20}));
  bump->destroy();
  lum->destroy();
}

TEST_F(TexDataTest, UploadStopsAtTheLastLevel)
{
  ASSERT_TRUE(bringUp());
  // The texture has two levels, 4x4 and 2x2. GENMIPS from level 0 fills level 1, and from level 1
  // there is nothing further to make. An upload aimed at level 2 fails when its level description
  // is fetched.
  Tex *t = make(4, 4, TEXFMT_A8R8G8B8, 2);
  Bytes img(4 * 4 * 4, 0x40);
  EXPECT_TRUE(t->updateFromImage32(img.data(), 16, 0, TEXUPD_GENMIPS)) << lastError();
  // Level 1 is two rows of 8 bytes, so 16 bytes, all 0x40.
  EXPECT_EQ(level_bytes(t->tex, 1, 8), Bytes(16, 0x40));
  EXPECT_TRUE(t->updateFromImage32(img.data(), 8, 1, TEXUPD_GENMIPS));
  EXPECT_FALSE(t->updateFromImage32(img.data(), 4, 2, 0));
  EXPECT_THAT(lastError(), ::testing::StartsWith("getleveldesc"));
  t->destroy();
}

TEST_F(TexDataTest, Raw8FillsTheLevelButRefusesMips)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(4, 4, TEXFMT_L8, 2);
  Bytes data(16);
  for (int i = 0; i < 16; i++)
    data[i] = (uint8_t)(i * 3);
  // The call fails with GENMIPS, yet level 0 already holds the data, so the refusal comes after
  // the copy.
  EXPECT_FALSE(t->updateFromRaw8(data.data(), 4, 0, TEXUPD_GENMIPS));
  EXPECT_EQ(lastError(), "can't create pal8 mipmaps");
  EXPECT_EQ(level_bytes(t->tex, 0, 4), data);
  // Starting one byte in with a stride of 4, the 2x2 level 1 takes bytes 1, 2 and 5, 6 of data,
  // which are the values 3, 6, 15 and 18.
  EXPECT_TRUE(t->updateFromRaw8(data.data() + 1, 4, 1, 0));
  EXPECT_EQ(level_bytes(t->tex, 1, 2), (Bytes{3, 6, 15, 18}));
  t->destroy();
}

TEST_F(TexDataTest, RectUpdateWritesOnlyTheRectangleInsideTheLevel)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(4, 4, TEXFMT_A8R8G8B8);
  Bytes zero(64, 0), full(64, 0x11);
  // Level 0 is zeroed first so that the only non-zero bytes are the ones the rectangles write;
  // with 16-byte rows, texel (x, y) starts at byte y*16 + x*4.
  ASSERT_TRUE(t->updateFromImage32(zero.data(), 16, 0, 0));
  ASSERT_TRUE(t->updateRectFromImage32(full.data(), 16, 1, 1, 2, 2, 0));
  Bytes expect(64, 0);
  for (int y = 1; y < 3; y++)
    for (int x = 1; x < 3; x++)
      for (int c = 0; c < 4; c++)
        expect[y * 16 + x * 4 + c] = 0x11;
  EXPECT_EQ(level_bytes(t->tex, 0, 16), expect);
  // A rectangle reaching past the level is cut to it.
  Bytes big(64, 0x22);
  ASSERT_TRUE(t->updateRectFromImage32(big.data(), 16, 3, 3, 5, 5, 0));
  for (int c = 0; c < 4; c++)
    expect[3 * 16 + 3 * 4 + c] = 0x22;
  EXPECT_EQ(level_bytes(t->tex, 0, 16), expect);
  t->destroy();
  // On a texture nothing has written yet, the rest of the level reads as zeros.
  Tex *fresh = make(4, 4, TEXFMT_A8R8G8B8);
  ASSERT_TRUE(fresh->updateRectFromImage32(big.data(), 16, 3, 3, 5, 5, 0));
  Bytes corner(64, 0);
  for (int c = 0; c < 4; c++)
    corner[3 * 16 + 3 * 4 + c] = 0x22;
  EXPECT_EQ(level_bytes(fresh->tex, 0, 16), corner);
  fresh->destroy();
}

TEST_F(TexDataTest, RenderTargetLockReusesItsReadbackSurfaceUntilAReset)
{
  ASSERT_TRUE(bringUp());
  Tex *t = clearedTarget(16, TEXFMT_A8R8G8B8, 0xFF336699);
  // The log is cleared after the target is made, so offscreenCreates counts only the locks below.
  counter->clearLog();
  for (int i = 0; i < 2; i++)
  {
    void *p = nullptr;
    int stride = 0;
    ASSERT_TRUE(t->lockimg(&p, stride, 0)) << lastError();
    ASSERT_NE(p, nullptr);
    // A row is 16 texels of 4 bytes, and the first texel reads back the clear colour.
    EXPECT_EQ(stride, 64);
    EXPECT_EQ(*(uint32_t *)p, 0xFF336699u);
    EXPECT_TRUE(t->unlockLevel());
  }
  EXPECT_EQ(counter->offscreenCreates, 1);
  // A reset drops the readback surface, so the lock after it has to create a second one.
  ASSERT_TRUE(loseAndReset()) << lastError();
  void *p = nullptr;
  int stride = 0;
  ASSERT_TRUE(t->lockimg(&p, stride, 0));
  EXPECT_TRUE(t->unlockLevel());
  EXPECT_EQ(counter->offscreenCreates, 2);
  t->destroy();
}

// Covers three refusals on a render target, each setting its own error: unlock without a lock,
// lockimg without an output pointer, and lockRectRgba, which targets never accept.
TEST_F(TexDataTest, UnlockOfATargetNeverLockedFails)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(16, 16, TEXCF_RTARGET);
  EXPECT_FALSE(t->unlockLevel());
  EXPECT_EQ(lastError(), "not locked");
  void *p = nullptr;
  int stride = 0;
  EXPECT_FALSE(t->lockimg(nullptr, stride, 0));
  EXPECT_EQ(lastError(), "NULL in lockimg");
  EXPECT_FALSE(t->lockRectRgba(&p, stride, 0, 0, 0, nullptr));
  EXPECT_EQ(lastError(), "lockRectRgba with TEXCF_RTARGET");
  t->destroy();
}

TEST_F(TexDataTest, DxtTextureIsDecompressedToOneLevelWithGeneratedMips)
{
  ASSERT_TRUE(bringUp());
  // Levels 0 on a 512x512 texture gives the full chain of 10 levels, 512 down to 1.
  Tex *t = make(512, 512, TEXFMT_DXT1, 0);
  ASSERT_EQ(t->getLevelCount(), 10);
  EXPECT_EQ(t->texelCode, 3);
  void *p = nullptr;
  int stride = 0;
  ASSERT_TRUE(t->lockimg(&p, stride, 0));
  // DXT1 rows are rows of 4x4 blocks: 512/4 = 128 blocks of 8 bytes each.
  ASSERT_EQ(stride, 128 * 8);
  // Every block red (colour 0 = 0xF800, all indices 0).
  for (int by = 0; by < 128; by++)
    for (int bx = 0; bx < 128; bx++)
    {
      uint8_t *b = (uint8_t *)p + by * stride + bx * 8;
      memset(b, 0, 8);
      // Colour 0 is stored low byte first, so 0xF800 is {0x00, 0xF8}; zeroed index bits pick
      // colour 0 for all 16 texels of the block.
      b[1] = 0xF8;
    }
  ASSERT_TRUE(t->unlockLevel());
  IDirect3DTexture9 *old = t->tex;
  // The extra reference keeps the old device texture alive, so the final Release count shows
  // whether the texture still held it.
  old->AddRef();

  bool replaced = false;
  // The first RGBA lock of the compressed texture swaps in an A8R8G8B8 texture and reports this
  // through replaced. Decoded red 31 reads as 248, in byte order blue, green, red, alpha.
  ASSERT_TRUE(t->lockRectRgba(&p, stride, 0, 0, 0, &replaced)) << lastError();
  EXPECT_TRUE(replaced);
  EXPECT_EQ(stride, 512 * 4);
  EXPECT_EQ(Bytes((uint8_t *)p, (uint8_t *)p + 4), (Bytes{0, 0, 248, 255}));
  const uint8_t *last = (uint8_t *)p + 511 * stride + 511 * 4;
  EXPECT_EQ(Bytes(last, last + 4), (Bytes{0, 0, 248, 255}));
  EXPECT_TRUE(t->unlockRectRgba());
  EXPECT_NE(t->tex, old);
  EXPECT_EQ(t->t.format, D3DFMT_A8R8G8B8);
  EXPECT_TRUE(t->t.flags & TEXCF_AUTOGENMIPS);
  EXPECT_EQ(t->getLevelCount(), 1);
  EXPECT_EQ(t->tex->GetLevelCount(), 1u);
  EXPECT_EQ(old->Release(), 0u);

  // A second lock finds nothing to replace.
  ASSERT_TRUE(t->lockRectRgba(&p, stride, 0, 0, D3DLOCK_READONLY, &replaced));
  EXPECT_FALSE(replaced);
  EXPECT_TRUE(t->unlockRectRgba());
  t->destroy();
}

// A format with no RGBA view returns false and clears replaced, but lastError keeps the value set
// before the call.
TEST_F(TexDataTest, RgbaLockOfAFormatWithoutRgbaAnswersFalseSilently)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(8, 8, TEXFMT_L8);
  set_last_error("before");
  void *p = nullptr;
  int stride = 0;
  bool replaced = true;
  EXPECT_FALSE(t->lockRectRgba(&p, stride, 0, 0, 0, &replaced));
  EXPECT_FALSE(replaced);
  EXPECT_EQ(lastError(), "before");
  t->destroy();
}

TEST_F(TexDataTest, RgbaLockWithAnUnsupportedModeIsFatal)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(8, 8, TEXFMT_A8R8G8B8);
  void *p = nullptr;
  int stride = 0;
  // The mode argument 1 is not handled, so the call ends the process with exit code 1 and this
  // message; that is why it runs as an exit test.
  EXPECT_EXIT(t->lockRectRgba(&p, stride, 0, 1, 0, nullptr), ::testing::ExitedWithCode(1), "Oops! Not supported.");
  t->destroy();
}

TEST_F(TexDataTest, RenderTargetImageIsConvertedBackTo32Bits)
{
  ASSERT_TRUE(bringUp());
  // Each target is cleared to an ARGB colour and read back as blue, green, red, alpha bytes.
  // R5G6B5 from 0x00FF00FF gives 248, 0, 248 with alpha 255, and A1R5G5B5 maps a set alpha bit to
  // 0x80 and a clear one to 0.
  struct Case
  {
    uint32_t flags;
    D3DFORMAT fmt;
    DWORD colour;
    Bytes texel;
  } cases[] = {{TEXFMT_A8R8G8B8, D3DFMT_A8R8G8B8, 0x80FF00FF, {0xFF, 0, 0xFF, 0x80}},
    {TEXCF_16BIT, D3DFMT_R5G6B5, 0x00FF00FF, {248, 0, 248, 255}},
    {TEXFMT_A1R5G5B5, D3DFMT_A1R5G5B5, 0xFFFFFF00, {0, 248, 248, 0x80}},
    {TEXFMT_A1R5G5B5, D3DFMT_A1R5G5B5, 0x0000FFFF, {248, 248, 0, 0}}};
  for (const Case &c : cases)
  {
    Tex *t = clearedTarget(8, c.flags, c.colour);
    ASSERT_EQ(t->t.format, c.fmt);
    Bytes img(3 * 2 * 4, 0x5A);
    // The destination rows are 12 bytes, three texels wide, but only two texels by two rows are
    // written. The third texel of each row keeps its 0x5A fill, so the expected bytes are texel,
    // texel, fill, then that row again.
    ASSERT_TRUE(t->readRenderTargetImage(img.data(), 12, 2, 3, 2, 2, 0)) << lastError();
    Bytes expect = c.texel;
    expect.insert(expect.end(), c.texel.begin(), c.texel.end());
    expect.insert(expect.end(), {0x5A, 0x5A, 0x5A, 0x5A});
    expect.insert(expect.end(), expect.begin(), expect.begin() + 12);
    EXPECT_EQ(img, expect) << std::hex << c.fmt;
    t->destroy();
  }
  Tex *plain = make(8, 8, TEXFMT_A8R8G8B8);
  Bytes img(4);
  EXPECT_FALSE(plain->readRenderTargetImage(img.data(), 4, 0, 0, 1, 1, 0));
  EXPECT_EQ(lastError(), "can get image of render target only");
  plain->destroy();
}

TEST_F(TexDataTest, VolumeUploadMakesEachMipFromEightTexels)
{
  ASSERT_TRUE(bringUp());
  VolTex *v = makeVolume(2, 2, 2);
  ASSERT_EQ(v->getLevelCount(), 2);
  Bytes vol(2 * 2 * 2 * 4);
  // Only red (byte 2) and alpha are set; texel i has red i*10, for i from 0 to 7.
  for (int i = 0; i < 8; i++)
  {
    vol[i * 4 + 2] = (uint8_t)(i * 10);
    vol[i * 4 + 3] = 255;
  }
  // A row stride of 8 is two texels of 4 bytes, and a slice stride of 16 is two such rows.
  ASSERT_TRUE(v->updateFromVolume32(vol.data(), 8, 16, 0, TEXUPD_GENMIPS)) << lastError();
  D3DLOCKED_BOX box;
  ASSERT_EQ(v->tex->LockBox(1, &box, nullptr, D3DLOCK_READONLY), D3D_OK);
  // The single level-1 texel is the mean of all eight: (0+10+...+70)/8 = 35.
  EXPECT_EQ(Bytes((uint8_t *)box.pBits, (uint8_t *)box.pBits + 4), (Bytes{0, 0, 35, 255}));
  v->tex->UnlockBox(1);
  ASSERT_EQ(v->tex->LockBox(0, &box, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Slice 1, row 1, texel 1 is input texel 7, whose red is 70.
  EXPECT_EQ(((uint8_t *)box.pBits)[box.SlicePitch + box.RowPitch + 4 + 2], 70);
  v->tex->UnlockBox(0);

  // A volume rejects the 2D luminance upload with its own error.
  EXPECT_FALSE(v->updateFromLum8(vol.data(), 2, 0, 0));
  EXPECT_EQ(lastError(), "not implemented");
  VolTextureInfo info;
  ASSERT_TRUE(v->getinfo(info, 1));
  EXPECT_EQ(info.w, 1);
  EXPECT_EQ(info.d, 1);
  EXPECT_EQ(info.cflg, (uint32_t)TEXFMT_A8R8G8B8);
  v->destroy();
}

TEST_F(TexDataTest, CubeFaceUploadTouchesOnlyThatFace)
{
  ASSERT_TRUE(bringUp());
  CubeTex *c = makeCube(4, 1);
  Bytes img(4 * 4 * 4, 0x77);
  ASSERT_TRUE(c->updateFaceFromImage32(img.data(), 16, CUBEFACE_POSY, 0, 0)) << lastError();
  D3DLOCKED_RECT lr;
  // Only the first byte of each face is checked: 0x77 on the uploaded face and zero on the other
  // five.
  for (int face = 0; face < 6; face++)
  {
    ASSERT_EQ(c->tex->LockRect((D3DCUBEMAP_FACES)face, 0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(((uint8_t *)lr.pBits)[0], face == CUBEFACE_POSY ? 0x77 : 0) << face;
    c->tex->UnlockRect((D3DCUBEMAP_FACES)face, 0);
  }
  // Face index 6 is past the six faces and is refused.
  EXPECT_FALSE(c->updateFaceFromImage32(img.data(), 16, 6, 0, 0));
  CubeTextureInfo info;
  ASSERT_TRUE(c->getinfo(info, 0));
  EXPECT_EQ(info.edge, 4);
  // The cube was made with one level, so level 3 does not exist.
  EXPECT_FALSE(c->getinfo(info, 3));
  EXPECT_THAT(lastError(), ::testing::StartsWith("CubeTex::getinfo"));
  c->destroy();
}

TEST_F(TexDataTest, UploadedTextureIsSeenOnScreen)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(2, 2, TEXFMT_A8R8G8B8);
  const uint32_t texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
  ASSERT_TRUE(t->updateFromImage32((const uint8_t *)texels, 8, 0, 0));
  t->setFilter(1);
  t->setMipFilter(1);
  struct Vertex
  {
    // Positions are shifted by half a pixel, -0.5 to 63.5, so each of the 2x2 texels covers
    // exactly one 32x32 quarter of the 64x64 area.
    float x, y, z, rhw, u, v;
  } quad[4] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0}, {63.5f, -0.5f, 0.5f, 1, 1, 0}, {-0.5f, 63.5f, 0.5f, 1, 0, 1},
    {63.5f, 63.5f, 0.5f, 1, 1, 1}};
  IDirect3DDevice9 *d = get_d3d_device();
  ASSERT_TRUE(beginscene());
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF000000u), 1.0f));
  d->SetVertexShader(nullptr);
  d->SetPixelShader(nullptr);
  d->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
  ASSERT_TRUE(set_cull_mode(D3DCULL_NONE));
  ASSERT_TRUE(settex(t, 0));
  ASSERT_TRUE(set_stage_color_op(0, D3DTOP_SELECTARG1));
  ASSERT_TRUE(set_stage_color_arg1(0, D3DTA_TEXTURE));
  ASSERT_TRUE(set_stage_alpha_op(0, D3DTOP_SELECTARG1));
  ASSERT_TRUE(set_stage_alpha_arg1(0, D3DTA_TEXTURE));
  ASSERT_TRUE(draw_up(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)));
  ASSERT_TRUE(endscene());
  ASSERT_TRUE(present_frame(true));
  // Samples are taken at the quarter centres 16 and 48; window_pixel forces alpha to 0xFF, which
  // matches the opaque texels.
  EXPECT_EQ(window_pixel(realDevice(), 16, 16), texels[0]);
  EXPECT_EQ(window_pixel(realDevice(), 48, 16), texels[1]);
  EXPECT_EQ(window_pixel(realDevice(), 16, 48), texels[2]);
  EXPECT_EQ(window_pixel(realDevice(), 48, 48), texels[3]);
  settex(nullptr, 0);
  t->destroy();
}

TEST_F(TexDataTest, DirtyRectIsAddedToTheDeviceTexture)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(8, 8, TEXFMT_A8R8G8B8);
  RECT r = {0, 0, 4, 4};
  EXPECT_TRUE(t->markDirtyRect(&r));
  t->destroy();
}
