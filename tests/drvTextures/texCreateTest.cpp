/*
 * Tests 2D texture creation: format choice from flags against what the device accepts, size
 * rounding, pool and usage, multisampling and depth limits, and the driver's texture table with
 * its slot reuse and growth. It also covers survival and rebuilding of textures across a device
 * reset, creation while the device is lost, and the statistics log and memory-size counts.
 * Sampling setters, stretch copies, preallocated render targets and updates from system-memory
 * textures are checked as well. Most tests bring the driver up on a profile or caps change set
 * first and then read what the counting device saw. Every texture made is destroyed before the
 * test ends, except where the driver's shutdown is left to do it.
 */
#include "texTestUtil.h"
#include <ioSys/ost_files.h>
#include <unistd.h>
#include <fstream>
#include <sstream>

namespace
{
class TexCreateTest : public TexTest
{
};

// A device texture of a format no table knows, for the memory-size report.
struct OddTexture final : IDirect3DTexture9
{
  HRESULT QueryInterface(REFIID, void **) override { return E_NOINTERFACE; }
  // Reference counting is a no-op because the object lives on the stack and must never be freed
  // through Release.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT GetDevice(IDirect3DDevice9 **) override { return D3DERR_INVALIDCALL; }
  DWORD SetPriority(DWORD) override { return 0; }
  DWORD GetPriority() override { return 0; }
  void PreLoad() override {}
  D3DRESOURCETYPE GetType() override { return D3DRTYPE_TEXTURE; }
  DWORD SetLOD(DWORD) override { return 0; }
  DWORD GetLOD() override { return 0; }
  DWORD GetLevelCount() override { return 1; }
  HRESULT SetAutoGenFilterType(D3DTEXTUREFILTERTYPE) override { return D3D_OK; }
  D3DTEXTUREFILTERTYPE GetAutoGenFilterType() override { return D3DTEXF_LINEAR; }
  void GenerateMipSubLevels() override {}
  HRESULT GetLevelDesc(UINT, D3DSURFACE_DESC *desc) override
  {
    *desc = {D3DFMT_UYVY, D3DRTYPE_SURFACE, 0, D3DPOOL_MANAGED, D3DMULTISAMPLE_NONE, 0, 4, 4};
    return D3D_OK;
  }
  HRESULT GetSurfaceLevel(UINT, IDirect3DSurface9 **) override { return D3DERR_INVALIDCALL; }
  HRESULT LockRect(UINT, D3DLOCKED_RECT *, const RECT *, DWORD) override { return D3DERR_INVALIDCALL; }
  HRESULT UnlockRect(UINT) override { return D3DERR_INVALIDCALL; }
  HRESULT AddDirtyRect(const RECT *) override { return D3DERR_INVALIDCALL; }
};

// A missing file gives an empty list.
std::vector<std::string> read_lines(const char *name)
{
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  return lines;
}
} // namespace

// Plain flags give a managed X8R8G8B8 texture; the best-alpha render target is A8R8G8B8 in the default pool.
TEST_F(TexCreateTest, CreatedTextureHasTheFormatPoolAndUsageOfItsFlags)
{
  ASSERT_TRUE(bringUp()) << lastError();
  struct Case
  {
    int size;
    uint32_t flags;
    D3DFORMAT fmt;
    D3DPOOL pool;
    DWORD usage;
  } cases[] = {{64, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, 0},
    {32, 0xF6, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, D3DUSAGE_RENDERTARGET}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.flags);
    Tex *t = make(c.size, c.size, c.flags);
    EXPECT_EQ(t->t.format, c.fmt);
    ASSERT_FALSE(counter->creates.empty());
    EXPECT_EQ(counter->creates.back().pool, c.pool);
    EXPECT_EQ(counter->creates.back().usage, c.usage);
    EXPECT_EQ(t->getResourceType(), RES3D_TEX);
    EXPECT_EQ(t->getLevelCount(), 1);
    t->destroy();
  }
}

TEST_F(TexCreateTest, FormatSelectionSkipsWhatTheDeviceRefuses)
{
  // With R3G3B2, R5G6B5, L8 and V16U16 refused, the choice falls to the next format each flag
  // allows: X1R5G5B5 for the smallest, A8L8 for luminance, and V8U8 for bump even when the
  // smallest is asked.
  ost_d3d9_set_profile(profile_with(
    [](OstD3D9Adapter &a) { a.refusedFormats = {D3DFMT_R3G3B2, D3DFMT_R5G6B5, D3DFMT_L8, D3DFMT_V16U16}; }));
  ASSERT_TRUE(bringUp());
  struct Case
  {
    uint32_t flags;
    D3DFORMAT fmt;
  } cases[] = {{0, D3DFMT_X8R8G8B8}, {TEXCF_SMALLEST, D3DFMT_X1R5G5B5}, {TEXCF_ALPHA1 | TEXCF_16BIT, D3DFMT_A1R5G5B5},
    {TEXCF_ALPHA4, D3DFMT_A8R8G8B8}, {TEXCF_LUMINANCE, D3DFMT_A8L8}, {TEXCF_BUMP, D3DFMT_V8U8},
    {TEXCF_BUMP | TEXCF_SMALLEST, D3DFMT_V8U8}, {TEXCF_PALETTE, D3DFMT_UNKNOWN}, {TEXFMT_DXT5, D3DFMT_DXT5},
    {TEXFMT_DEPTH24, (D3DFORMAT)MAKEFOURCC('D', 'F', '2', '4')}, {0x19000000u, D3DFMT_UNKNOWN}, {4, D3DFMT_UNKNOWN}};
  for (const Case &c : cases)
    EXPECT_EQ(drv_format_for_flags(c.flags), c.fmt) << std::hex << c.flags;
}

TEST_F(TexCreateTest, DepthCompatibleTargetsFollowTheDepthBufferColourBits)
{
  useSettings("video{ resolution:t=\"64x64\"; } directx{ zbits_same_as_render:b=yes; }");
  ASSERT_TRUE(bringUp());
  ASSERT_EQ(drv.depthColorBits, 32);
  // The depth buffer's colour side is 32 bits, so a target that must match it stays X8R8G8B8 even
  // when the smallest format is asked; without SCREENDEPTH the smallest is R5G6B5.
  EXPECT_EQ(drv_format_for_flags(TEXCF_RTARGET | TEXCF_SCREENDEPTH | TEXCF_SMALLEST), D3DFMT_X8R8G8B8);
  EXPECT_EQ(drv_format_for_flags(TEXCF_RTARGET | TEXCF_SMALLEST), D3DFMT_R5G6B5);
}

TEST_F(TexCreateTest, SizesRoundToTheNearerPowerOfTwoWithinTheAspectLimit)
{
  use_caps([](D3DCAPS9 &c) { c.MaxTextureAspectRatio = 4; });
  ASSERT_TRUE(bringUp());
  struct Case
  {
    int w, h, expectW, expectH;
  } cases[] = {{800, 300, 1024, 256}, {768, 768, 512, 512}, {2048, 128, 2048, 512}, {3, 5, 2, 4}, {1, 1, 1, 1},
    {9000, 100, 4096, 1024}, {96, 1, 64, 16}};
  for (const Case &c : cases)
  {
    Tex *t = make(c.w, c.h, 0);
    TextureInfo info;
    ASSERT_TRUE(t->getinfo(info, 0));
    EXPECT_EQ(info.w, c.expectW) << c.w << "x" << c.h;
    EXPECT_EQ(info.h, c.expectH) << c.w << "x" << c.h;
    t->destroy();
  }
}

TEST_F(TexCreateTest, NonPowerOfTwoKeepsItsSizeWithOneLevelAndClampedLinearSampling)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(800, 600, TEXCF_NONPOW2, 0);
  TextureInfo info;
  ASSERT_TRUE(t->getinfo(info, 0));
  EXPECT_EQ(info.w, 800);
  EXPECT_EQ(info.h, 600);
  EXPECT_EQ(t->getLevelCount(), 1);
  EXPECT_EQ(t->t.addrU, D3DTADDRESS_CLAMP);
  EXPECT_EQ(t->t.addrV, D3DTADDRESS_CLAMP);
  // Non-power-of-two textures get one level, clamp addressing and filter modes 2 and 1 whatever
  // the flags say.
  EXPECT_EQ(t->t.filterMode, 2);
  EXPECT_EQ(t->t.mipFilterMode, 1);
  t->destroy();
}

TEST_F(TexCreateTest, NonPowerOfTwoFailsWithoutTheCapability)
{
  use_caps([](D3DCAPS9 &c) { c.TextureCaps &= ~D3DPTEXTURECAPS_NONPOW2CONDITIONAL; });
  ASSERT_TRUE(bringUp());
  EXPECT_EQ(create_tex(nullptr, 800, 600, TEXCF_NONPOW2, 1, "n"), nullptr);
  EXPECT_EQ(lastError(), "Non-power-2 textures not supported");
}

TEST_F(TexCreateTest, ScreenDepthTargetIsClampedToTheDepthBuffer)
{
  ost_d3d9_set_profile(profile_with([](OstD3D9Adapter &a) { a.desktopMode = {1920, 1080, 60, D3DFMT_X8R8G8B8}; }));
  useSettings("video{ resolution:t=\"1280x1024\"; }");
  ASSERT_TRUE(bringUp()) << lastError();
  ASSERT_EQ(drv.bb.depthW, 1280);
  ASSERT_EQ(drv.bb.depthH, 1024);
  // The depth buffer is 1280x1024, and 1024 is the largest power of two that fits both sides, so
  // 2048 becomes 1024 each way.
  Tex *t = make(2048, 2048, TEXCF_RTARGET | TEXCF_SCREENDEPTH);
  EXPECT_EQ(t->width, 1024);
  EXPECT_EQ(t->height, 1024);
  t->destroy();
}

TEST_F(TexCreateTest, MultisampledFlagStaysOnlyOnTargetsWithinTheBackBuffer)
{
  useSettings("video{ resolution:t=\"64x64\"; } directx{ maxaa:i=4; }");
  ASSERT_TRUE(bringUp());
  ASSERT_NE(drv.maxaa, 0);
  struct Case
  {
    uint32_t flags;
    int size;
    bool kept;
  } cases[] = {{TEXCF_RTARGET | TEXCF_MULTISAMPLED, 32, true}, {TEXCF_RTARGET | TEXCF_MULTISAMPLED, 128, false},
    {TEXCF_MULTISAMPLED, 32, false}};
  for (const Case &c : cases)
  {
    Tex *t = make(c.size, c.size, c.flags);
    EXPECT_EQ((t->t.flags & TEXCF_MULTISAMPLED) != 0, c.kept) << c.flags << " " << c.size;
    t->destroy();
  }
}

TEST_F(TexCreateTest, UnknownFormatCodeOrKindIsRefused)
{
  ASSERT_TRUE(bringUp());
  for (uint32_t flags : {0x19000000u, 4u, 0xFu})
  {
    EXPECT_EQ(create_tex(nullptr, 16, 16, (int)flags, 1, "bad"), nullptr);
    EXPECT_EQ(lastError(), "texture format not supported");
  }
  EXPECT_EQ(create_tex(nullptr, 0, 16, 0, 1, "bad"), nullptr);
  EXPECT_EQ(lastError(), "create_tex: no size specified");
  // None of the failed creations leaves an entry in the texture table.
  EXPECT_EQ(drv_texture_table_size(), 0);
}

TEST_F(TexCreateTest, DestroyUnbindsEveryStageThatHoldsTheTexture)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(16, 16, 0), *other = make(16, 16, 0);
  ASSERT_TRUE(settex(t, 0));
  ASSERT_TRUE(settex(other, 1));
  ASSERT_TRUE(settex(t, 3));
  counter->clearLog();
  t->destroy();
  // Only the stages holding t get SetTexture with null; stage 1 keeps the other texture.
  EXPECT_EQ(counter->textureLog, (CountingDevice::TextureLog{{0, nullptr}, {3, nullptr}}));
  EXPECT_EQ(drv_state_cache.stageTex[0], nullptr);
  EXPECT_EQ(drv_state_cache.stageTex[1], other);
  EXPECT_EQ(drv_state_cache.stageTex[3], nullptr);
  other->destroy();
}

TEST_F(TexCreateTest, DestroyOfTheCurrentTargetReturnsToTheBackBuffer)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(32, 32, TEXCF_RTARGET);
  ASSERT_TRUE(set_render_target(t, 0, false)) << lastError();
  t->destroy();
  RenderTargetDesc desc;
  get_render_target_desc(desc);
  // A null texture in the description means drawing has returned to the back buffer.
  EXPECT_EQ(desc.tex, nullptr);
}

// Entries the table's block holds by the allocator's own count of its size.
static int table_block_entries()
{
  const void *block = drv_texture_table_block();
  // The allocator may return a larger block than was asked for, so the count comes from the
  // block's real size.
  return block ? (int)(container_allocator->getSize(const_cast<void *>(block)) / sizeof(ResettableResource *)) : 0;
}

TEST_F(TexCreateTest, TableReusesFreedSlotsAndGrowsBy32)
{
  ASSERT_TRUE(bringUp());
  std::vector<Tex *> texs;
  for (int i = 0; i < 3; i++)
    texs.push_back(make(4, 4, 0));
  EXPECT_EQ(texs[1]->t.tableIndex, 1);
  // Capacity is what the allocator's block of the 32 asked for holds.
  int first = drv_texture_table_capacity();
  EXPECT_EQ(first, table_block_entries());
  EXPECT_GE(first, 32);
  EXPECT_LT(first, 64);
  texs[1]->destroy();
  Tex *again = make(4, 4, 0);
  EXPECT_EQ(again->t.tableIndex, 1);
  texs[1] = again;
  // One more than the block holds: the table grows to the next multiple of 32.
  while ((int)texs.size() <= first)
    texs.push_back(make(4, 4, 0));
  EXPECT_EQ(texs[first]->t.tableIndex, first);
  // The first index past the block asks for the next multiple of 32; with a first capacity of 32,
  // index 32 asks for 64.
  int asked = (first + 1 + 31) / 32 * 32;
  EXPECT_EQ(drv_texture_table_capacity(), table_block_entries());
  EXPECT_GE(drv_texture_table_capacity(), asked);
  EXPECT_LT(drv_texture_table_capacity(), asked + 32);
  reserve_textures(100);
  EXPECT_GE(drv_texture_table_capacity(), 100);
  reserve_textures(10);
  // Asking for fewer than the table holds never shrinks it.
  EXPECT_GE(drv_texture_table_capacity(), 100);
  // The rest goes with the driver.
}

TEST_F(TexCreateTest, ResetKeepsOnlyTexturesOutsideTheDefaultPool)
{
  ASSERT_TRUE(bringUp());
  struct Case
  {
    uint32_t flags;
    bool keeps;
  } cases[] = {{TEXFMT_A8R8G8B8, true}, {TEXFMT_A8R8G8B8 | TEXCF_DYNAMIC | TEXCF_SYSMEMPOOL, true},
    {TEXFMT_A8R8G8B8 | TEXCF_DYNAMIC, false}, {TEXCF_RTARGET, false}};
  std::vector<Tex *> texs;
  const uint8_t px[4] = {1, 2, 3, 4};
  for (const Case &c : cases)
  {
    Tex *t = make(1, 1, c.flags);
    if (!(c.flags & TEXCF_RTARGET))
    {
      ASSERT_TRUE(t->updateFromImage32(px, 4, 0, 0)) << lastError();
    }
    texs.push_back(t);
  }
  std::vector<IDirect3DTexture9 *> before;
  for (Tex *t : texs)
    before.push_back(t->tex);
  ASSERT_TRUE(loseAndReset()) << lastError();
  for (size_t i = 0; i < texs.size(); i++)
  {
    ASSERT_NE(texs[i]->tex, nullptr);
    if (cases[i].keeps)
    {
      EXPECT_EQ(texs[i]->tex, before[i]);
      EXPECT_EQ(level_bytes(texs[i]->tex, 0, 4), std::vector<uint8_t>(px, px + 4));
    }
    else if (!(cases[i].flags & TEXCF_RTARGET))
    {
      // The recreated default-pool texture is expected to read back zeros instead of the uploaded
      // pixel.
      EXPECT_EQ(level_bytes(texs[i]->tex, 0, 4), std::vector<uint8_t>(4, 0));
    }
  }
  for (Tex *t : texs)
    t->destroy();
}

TEST_F(TexCreateTest, DepthTextureIsRebuiltAfterAReset)
{
  // Clearing the unsampled depth formats lets depth formats be created as textures on this
  // profile.
  ost_d3d9_set_profile(profile_with([](OstD3D9Adapter &a) { a.unsampledDepthFormats.clear(); }));
  ASSERT_TRUE(bringUp());
  BaseTexture *bt = create_tex(nullptr, 64, 64, TEXFMT_D24S8, 1, "depth");
  if (!bt)
    GTEST_SKIP() << "no depth textures on this device";
  Tex *t = asTex(bt);
  ASSERT_TRUE(loseAndReset()) << lastError();
  EXPECT_NE(t->tex, nullptr);
  t->destroy();
}

TEST_F(TexCreateTest, UsageAndPoolFollowTheFlags)
{
  struct Case
  {
    uint32_t flags;
    DWORD usage;
    D3DPOOL pool;
  } cases[] = {{0, 0, D3DPOOL_MANAGED}, {TEXCF_RTARGET, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT},
    {TEXFMT_D24S8, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT},
    {TEXFMT_DEPTH16 | TEXCF_RTARGET, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT},
    {TEXCF_DYNAMIC | TEXCF_AUTOGENMIPS, D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP, D3DPOOL_DEFAULT},
    {TEXCF_DYNAMIC | TEXCF_SYSMEMPOOL, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM}, {TEXCF_SYSMEMPOOL, 0, D3DPOOL_MANAGED}};
  for (const Case &c : cases)
  {
    EXPECT_EQ(drv_tex_usage(c.flags), c.usage) << std::hex << c.flags;
    EXPECT_EQ(drv_tex_pool(c.flags), c.pool) << std::hex << c.flags;
  }
}

TEST_F(TexCreateTest, TextureCreatedWhileTheDeviceIsLostAnswersItsSizeAndGetsADeviceTextureAfterReset)
{
  ASSERT_TRUE(bringUp());
  // CreateTexture reports a lost device during make, so the texture object exists with no device
  // texture.
  counter->loseCreateTexture = true;
  Tex *t = make(128, 64, 0, 0);
  counter->loseCreateTexture = false;
  EXPECT_EQ(t->tex, nullptr);
  TextureInfo info;
  ASSERT_TRUE(t->getinfo(info, 0));
  EXPECT_EQ(info.w, 128);
  EXPECT_EQ(info.h, 64);
  // The object still answers the asked size; a full chain for 128x64 has 8 levels, down to 1x1.
  EXPECT_EQ(t->getLevelCount(), 8);
  EXPECT_EQ(t->getMemorySize(), 0);
  void *p = &info;
  int stride = 1;
  EXPECT_TRUE(t->lockimg(&p, stride, 0));
  // Locking succeeds but gives a null pointer, so callers must check it before writing.
  EXPECT_EQ(p, nullptr);
  ASSERT_TRUE(loseAndReset()) << lastError();
  ASSERT_NE(t->tex, nullptr);
  EXPECT_EQ(t->getLevelCount(), 8);
  t->destroy();
}

TEST_F(TexCreateTest, TextureFromAnImageIsRescaledToItsSize)
{
  ASSERT_TRUE(bringUp());
  std::vector<uint32_t> mem(1 + 5 * 2, 0xFF204080u);
  // TexImage32's header takes the first 32-bit word of mem, and the 5x2 texels follow it.
  TexImage32 *img = (TexImage32 *)mem.data();
  img->w = 5;
  img->h = 2;
  Tex *t = make(0, 0, TEXFMT_A8R8G8B8, 0, img);
  // 5 goes to the nearer power of two, 4; 2 stays.
  EXPECT_EQ(t->width, 4);
  EXPECT_EQ(t->height, 2);
  std::vector<uint8_t> level0 = level_bytes(t->tex, 0, 16), level2 = level_bytes(t->tex, 2, 4);
  EXPECT_EQ(std::vector<uint8_t>(level0.begin(), level0.begin() + 4), (std::vector<uint8_t>{0x80, 0x40, 0x20, 0xFF}));
  // Every texel has the same colour, so each mip level holds it; level 2 of the 4x2 chain is 1x1.
  // The bytes are 80 40 20 FF because the word is stored little-endian.
  EXPECT_EQ(level2, (std::vector<uint8_t>{0x80, 0x40, 0x20, 0xFF}));
  t->destroy();
}

TEST_F(TexCreateTest, TextureFromAnImageInAFormatWithoutConversionIsNotKept)
{
  ASSERT_TRUE(bringUp());
  std::vector<uint32_t> mem(1 + 4, 0);
  TexImage32 *img = (TexImage32 *)mem.data();
  img->w = 2;
  img->h = 2;
  EXPECT_EQ(create_tex(img, 0, 0, TEXFMT_DXT1, 1, "dxt"), nullptr);
  EXPECT_EQ(lastError(), "Unsupported tex32 format 0x31545844");
  // The failed texture still counts in the table size, but its slot is free and the next texture
  // takes index 0.
  EXPECT_EQ(drv_texture_table_size(), 1);
  Tex *t = make(4, 4, 0);
  EXPECT_EQ(t->t.tableIndex, 0);
  t->destroy();
}

TEST_F(TexCreateTest, StatisticsFileSumsToZeroOverCreateAndDestroy)
{
  char dir[] = "/tmp/texlogXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string base = std::string(dir) + "/", log = base + "texlog.csv";
  clear_base_paths();
  add_base_path(base.c_str());
  // A stale file is written first to show the log is rewritten when the driver starts, not
  // appended to.
  FILE *old = fopen(log.c_str(), "w");
  fputs("stale\n", old);
  fclose(old);

  useGameParams("debug{ textureStatistics:b=yes; }");
  ASSERT_TRUE(bringUp());
  Tex *t = make(256, 256, TEXFMT_A8R8G8B8, 0);
  void *ptr = t->tex;
  t->destroy();
  std::vector<std::string> lines = read_lines(log.c_str());
  char created[128], destroyed[128];
  // 349524 is every level of a 256x256 four-byte texture: 262144 + 65536 + 16384 + 4096 + 1024 +
  // 256 + 64 + 16 + 4.
  snprintf(created, sizeof(created), "test;%p;create_tex;256;256;0;256;256;349524", ptr);
  snprintf(destroyed, sizeof(destroyed), "NULL;%p;Tex::destroy;256;256;0;256;256;-349524", ptr);
  EXPECT_EQ(lines, (std::vector<std::string>{"name;pointer;created;max W;max H;mip;real W;real H;size", created,
                     destroyed}));
  shutdown_driver();
  clear_base_paths();
  unlink(log.c_str());
  rmdir(dir);
}

TEST_F(TexCreateTest, StatisticsAreOffWithoutTheSwitch)
{
  useGameParams("debug{ textureStatistics:b=no; }");
  ASSERT_TRUE(bringUp());
  EXPECT_FALSE(drv_texture_statistics);
}

TEST_F(TexCreateTest, MemorySizeCountsEveryLevelByFormat)
{
  ASSERT_TRUE(bringUp());
  struct Case
  {
    uint32_t flags;
    int w, h, levels, stats, size;
  } cases[] = {{TEXFMT_A8R8G8B8, 256, 256, 0, 349524, 349524}, {TEXFMT_DXT1, 64, 64, 0, 2730, 2744},
    {TEXFMT_DXT5, 8, 4, 1, 32, 32}, {TEXFMT_L8, 16, 16, 2, 320, 320}, {TEXFMT_A4R4G4B4, 4, 4, 1, 32, 32}};
  for (const Case &c : cases)
  {
    Tex *t = make(c.w, c.h, c.flags, c.levels);
    EXPECT_EQ(get_texture_memory_size(t->tex), c.stats) << std::hex << c.flags;
    EXPECT_EQ(t->getMemorySize(), c.size) << std::hex << c.flags;
    t->destroy();
  }
}

TEST_F(TexCreateTest, MemorySizeOfAnUnknownFormatIsFatal)
{
  EXPECT_EXIT(
    {
      fatal_message_hook = report_to_stderr;
      OddTexture odd;
      get_texture_memory_size(&odd);
    },
    ::testing::ExitedWithCode(1), "unsupported fmt: 59565955");
}

TEST_F(TexCreateTest, FormatCapsAnswerEachUsageOfTheSelectedFormat)
{
  ASSERT_TRUE(bringUp());
  EXPECT_EQ(get_texture_format_caps(TEXFMT_A8R8G8B8), 1 | 4 | 8 | 16 | 32);
  EXPECT_EQ(get_texture_format_caps(TEXFMT_DXT1), 1 | 16);
  EXPECT_EQ(get_texture_format_caps(0x19000000), 0);
  // An unknown format code gives no capabilities.
  EXPECT_TRUE(is_texture_format_usable(0xF6));
  EXPECT_TRUE(is_texture_format_usable(TEXFMT_DXT5));
  EXPECT_FALSE(is_texture_format_usable(TEXCF_RTARGET | TEXFMT_L8));
  EXPECT_TRUE(is_depth_format(TEXFMT_DEPTH16));
  EXPECT_FALSE(is_depth_format(TEXFMT_A4R4G4B4));
}

TEST_F(TexCreateTest, SamplingSettersAreStoredWithinTheirLimits)
{
  use_caps([](D3DCAPS9 &c) { c.MaxAnisotropy = 8; });
  ASSERT_TRUE(bringUp());
  Tex *t = make(4, 4, 0);
  EXPECT_TRUE(t->setAnisotropyLevel(16));
  // 16 is clamped to the device's MaxAnisotropy of 8, and 0 is raised to 1.
  EXPECT_EQ(t->t.anisotropy, 8);
  EXPECT_TRUE(t->setAnisotropyLevel(0));
  EXPECT_EQ(t->t.anisotropy, 1);
  EXPECT_TRUE(t->setMaxMipLevel(7, 2));
  // The second argument is what is stored as the maximum mip level.
  EXPECT_EQ(t->t.maxMipLevel, 2);
  EXPECT_TRUE(t->setAddressMode(D3DTADDRESS_MIRROR));
  EXPECT_EQ(t->t.addrU, D3DTADDRESS_MIRROR);
  EXPECT_EQ(t->t.addrV, D3DTADDRESS_MIRROR);
  t->destroy();
}

TEST_F(TexCreateTest, NewTexturesTakeTheConfiguredLodBias)
{
  useSettings("video{ resolution:t=\"64x64\"; texturelod:r=-0.5; }");
  ASSERT_TRUE(bringUp());
  Tex *t = make(4, 4, 0);
  EXPECT_EQ(t->t.lodBias, -0.5f);
  t->destroy();
}

TEST_F(TexCreateTest, StretchCopiesLevelZeroBetweenTextures)
{
  ASSERT_TRUE(bringUp());
  Tex *src = make(16, 16, TEXCF_RTARGET), *dst = make(16, 16, TEXCF_RTARGET);
  ASSERT_TRUE(set_render_target(src, 0, false));
  ASSERT_TRUE(clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFF00FF00u), 1.0f));
  ASSERT_TRUE(set_backbuffer_target());
  EXPECT_TRUE(stretch_rect(src, dst));
  std::vector<uint8_t> px(16 * 16 * 4);
  ASSERT_TRUE(dst->readRenderTargetImage(px.data(), 64, 0, 0, 16, 16, 0)) << lastError();
  // The readback bytes are B, G, R, A, so the green clear colour reads 0, FF, 0, FF.
  EXPECT_EQ(std::vector<uint8_t>(px.begin(), px.begin() + 4), (std::vector<uint8_t>{0, 0xFF, 0, 0xFF}));

  drv.backBufDrawn = false;
  // A null destination copies to the back buffer and marks it drawn.
  EXPECT_TRUE(stretch_rect(src, nullptr));
  EXPECT_TRUE(drv.backBufDrawn);
  src->destroy();
  dst->destroy();
}

TEST_F(TexCreateTest, StretchRefusesTexturesThatAreNot2D)
{
  ASSERT_TRUE(bringUp());
  CubeTex *cube = new CubeTex(0);
  Tex *t = make(16, 16, TEXCF_RTARGET);
  EXPECT_FALSE(stretch_rect(cube, t));
  EXPECT_FALSE(stretch_rect(t, cube));
  // The cube has no table slot or device texture, so it is deleted directly.
  delete cube;
  t->destroy();
}

TEST_F(TexCreateTest, PreallocatedTargetIsTakenAndGivenBack)
{
  ASSERT_TRUE(bringUp());
  DataBlock blk;
  const char *text = "rt{ size:ip2=32,32; }";
  ASSERT_TRUE(blk.loadFromText(text, (int)strlen(text)));
  prealloc_render_targets(blk);
  counter->clearLog();
  Tex *t = make(32, 32, TEXCF_RTARGET | TEXFMT_A8R8G8B8);
  // The 32x32 target comes from the preallocated pool, so no CreateTexture call is logged.
  EXPECT_TRUE(counter->creates.empty());
  IDirect3DTexture9 *pooled = t->tex;
  t->destroy();
  Tex *again = make(32, 32, TEXCF_RTARGET | TEXFMT_A8R8G8B8);
  // Destroying gave the device texture back to the pool, and the next matching target takes the
  // same one.
  EXPECT_EQ(again->tex, pooled);
  ASSERT_TRUE(loseAndReset()) << lastError();
  EXPECT_NE(again->tex, nullptr);
  again->destroy();
}

TEST_F(TexCreateTest, UpdateFromCopiesASystemMemoryTextureToTheDevice)
{
  ASSERT_TRUE(bringUp());
  Tex *src = make(4, 4, TEXFMT_A8R8G8B8 | TEXCF_DYNAMIC | TEXCF_SYSMEMPOOL);
  Tex *dst = make(4, 4, TEXFMT_A8R8G8B8 | TEXCF_DYNAMIC);
  std::vector<uint8_t> img(64, 0x3C);
  ASSERT_TRUE(src->updateFromImage32(img.data(), 16, 0, 0));
  EXPECT_TRUE(dst->updateFrom(src));
  EXPECT_EQ(level_bytes(dst->tex, 0, 16), img);
  // A null source fails instead of copying.
  EXPECT_FALSE(dst->updateFrom(nullptr));
  src->destroy();
  dst->destroy();
}
