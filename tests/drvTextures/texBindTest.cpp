/*
 * Tests how binding a texture with settex turns its sampling settings into device sampler states,
 * and how the stage functions set texture stage and render states. A counting device logs sampler,
 * texture and render-state calls. The driver's per-stage caches in drv_state_cache decide what is
 * sent: a state is sent when it differs from the cache, except while a state block is being
 * recorded. Tests clear the log right before the call under test so only that call's traffic is
 * compared.
 */
#include "texTestUtil.h"

namespace
{
using Call = CountingDevice::SamplerCall;
using Calls = std::vector<Call>;

class TexBindTest : public TexTest
{
protected:
  // Gives only the state types from the sampler log, for tests that check whether a type was sent
  // at all.
  static std::vector<D3DSAMPLERSTATETYPE> types()
  {
    std::vector<D3DSAMPLERSTATETYPE> out;
    for (const Call &c : counter->samplerLog)
      out.push_back(c.type);
    return out;
  }
  // A cube texture object without device texture: enough for what binding sends.
  static CubeTex *bareCube() { return new CubeTex(0); }
};

// Values that tests pass through setLodBias to switch four-texel fetch on and off.
const DWORD GET4 = 0x34544547, GET1 = 0x31544547;

// Reinterprets the bits as a float so setLodBias carries the exact bit pattern, which a numeric
// conversion would change.
float bits_float(DWORD bits)
{
  float f;
  memcpy(&f, &bits, 4);
  return f;
}
} // namespace

TEST_F(TexBindTest, FirstBindSendsWhatDiffersFromTheResetCaches)
{
  ASSERT_TRUE(bringUp()) << lastError();
  Tex *t = make(16, 16, TEXFMT_A8R8G8B8, 0);
  counter->clearLog();
  ASSERT_TRUE(settex(t, 0)) << lastError();
  // After bring-up the caches hold values that differ from a new texture's wrap addressing and
  // linear filters, so exactly these five states go out.
  EXPECT_EQ(counter->samplerLog, (Calls{{0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP}, {0, D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
                               {0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}, {0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
                               {0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR}}));
  EXPECT_EQ(drv_state_cache.stageTex[0], t);
  t->destroy();
}

// The same texture again, or null to unbind the stage.
TEST_F(TexBindTest, SecondBindOfTheSameTextureOrNullSendsNoSamplerState)
{
  ASSERT_TRUE(bringUp());
  for (bool unbind : {false, true})
  {
    SCOPED_TRACE(unbind ? "null" : "same texture");
    Tex *t = make(16, 16, TEXFMT_A8R8G8B8);
    // The null case uses stage 2 so both cases bind on a stage that starts with the texture made
    // in that iteration.
    const int stage = unbind ? 2 : 0;
    ASSERT_TRUE(settex(t, stage));
    counter->clearLog();
    ASSERT_TRUE(settex(unbind ? nullptr : t, stage));
    IDirect3DBaseTexture9 *bound = unbind ? nullptr : t->tex;
    // SetTexture is still issued once for the stage, even though no sampler state follows.
    EXPECT_EQ(counter->textureLog, (CountingDevice::TextureLog{{stage, bound}}));
    EXPECT_TRUE(counter->samplerLog.empty());
    EXPECT_EQ(drv_state_cache.stageTex[stage], unbind ? nullptr : t);
    t->destroy();
  }
}

TEST_F(TexBindTest, StageBeyondTheLastIsRefused)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(16, 16, TEXFMT_A8R8G8B8);
  // Stage 16 is past the last stage, so the bind fails with an error starting "settex error".
  EXPECT_FALSE(settex(t, 16));
  EXPECT_THAT(lastError(), ::testing::StartsWith("settex error"));
  t->destroy();
}

TEST_F(TexBindTest, OnlyTheDifferingAddressModeIsSent)
{
  ASSERT_TRUE(bringUp());
  Tex *a = make(16, 16, TEXFMT_A8R8G8B8), *b = make(16, 16, TEXFMT_A8R8G8B8);
  b->setAddressModeU(D3DTADDRESS_MIRROR);
  ASSERT_TRUE(settex(a, 1));
  counter->clearLog();
  ASSERT_TRUE(settex(b, 1));
  // Both textures match in every setting but addrU, so only that one state is sent.
  EXPECT_EQ(counter->samplerLog, (Calls{{1, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR}}));
  a->destroy();
  b->destroy();
}

TEST_F(TexBindTest, AddressModeZeroIsNeverSentButCached)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(16, 16, TEXFMT_A8R8G8B8);
  t->setAddressModeU(0);
  counter->clearLog();
  ASSERT_TRUE(settex(t, 0));
  EXPECT_THAT(types(), ::testing::Not(::testing::Contains(D3DSAMP_ADDRESSU)));
  // The cache still records 0, so a later bind with 0 is also skipped while any other mode is
  // sent.
  EXPECT_EQ(drv_state_cache.addressU[0], 0);
  t->destroy();
}

TEST_F(TexBindTest, BorderColourGoesOutOnlyWithBorderAddressing)
{
  ASSERT_TRUE(bringUp());
  Tex *clamped = make(16, 16, TEXFMT_A8R8G8B8), *bordered = make(16, 16, TEXFMT_A8R8G8B8);
  clamped->setAddressMode(D3DTADDRESS_CLAMP);
  clamped->setBorderColor(Z3DCOLOR(0xFF00FF00u));
  bordered->setAddressModeV(D3DTADDRESS_BORDER);
  bordered->setBorderColor(Z3DCOLOR(0xFF00FF00u));
  counter->clearLog();
  ASSERT_TRUE(settex(clamped, 0));
  // The border colour matters only with border addressing, so it is not sent for clamp even when
  // set.
  EXPECT_THAT(types(), ::testing::Not(::testing::Contains(D3DSAMP_BORDERCOLOR)));
  counter->clearLog();
  ASSERT_TRUE(settex(bordered, 0));
  // Border addressing on V alone is enough to send the colour.
  EXPECT_THAT(counter->samplerLog, ::testing::Contains(Call{0, D3DSAMP_BORDERCOLOR, 0xFF00FF00u}));
  clamped->destroy();
  bordered->destroy();
}

TEST_F(TexBindTest, AnisotropicFilterFallsBackToLinearPerDirection)
{
  // The device lacks anisotropic magnification, so mode 3 falls back to linear for MAGFILTER while
  // MINFILTER keeps anisotropic.
  use_caps([](D3DCAPS9 &c) { c.TextureFilterCaps &= ~D3DPTFILTERCAPS_MAGFANISOTROPIC; });
  ASSERT_TRUE(bringUp());
  Tex *t = make(16, 16, TEXFMT_A8R8G8B8);
  t->setFilter(3);
  counter->clearLog();
  ASSERT_TRUE(settex(t, 0));
  EXPECT_THAT(counter->samplerLog, ::testing::Contains(Call{0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR}));
  EXPECT_THAT(counter->samplerLog, ::testing::Contains(Call{0, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC}));
  t->destroy();
}

TEST_F(TexBindTest, FilterAndMipFilterModesMapToDeviceFilters)
{
  ASSERT_TRUE(bringUp());
  const int KEEP = -1; // the mode the texture was made with
  struct Case
  {
    int filter, anisotropy, mipFilter;
    std::vector<D3DSAMPLERSTATETYPE> states;
    DWORD device;
  } cases[] = {{0, 1, KEEP, {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER}, D3DTEXF_LINEAR},
    {0, 4, KEEP, {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER}, D3DTEXF_ANISOTROPIC},
    {1, 1, KEEP, {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER}, D3DTEXF_POINT},
    {2, 4, KEEP, {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER}, D3DTEXF_LINEAR},
    {3, 1, KEEP, {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER}, D3DTEXF_ANISOTROPIC},
    {4, 1, KEEP, {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER}, D3DTEXF_NONE},
    {9, 1, KEEP, {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER}, D3DTEXF_ANISOTROPIC},
    {KEEP, KEEP, 0, {D3DSAMP_MIPFILTER}, D3DTEXF_LINEAR}, {KEEP, KEEP, 1, {D3DSAMP_MIPFILTER}, D3DTEXF_NONE},
    {KEEP, KEEP, 2, {D3DSAMP_MIPFILTER}, D3DTEXF_POINT}, {KEEP, KEEP, 3, {D3DSAMP_MIPFILTER}, D3DTEXF_LINEAR}};
  for (const Case &c : cases)
  {
    SCOPED_TRACE(::testing::Message() << "filter " << c.filter << " anisotropy " << c.anisotropy
                                      << " mip " << c.mipFilter);
    Tex *t = make(16, 16, TEXFMT_A8R8G8B8);
    if (c.filter != KEEP)
      t->setFilter(c.filter);
    if (c.anisotropy != KEEP)
      t->setAnisotropyLevel(c.anisotropy);
    if (c.mipFilter != KEEP)
      t->setMipFilter(c.mipFilter);
    // Clearing the caches makes every state go out for each case, even when it matches what the
    // previous texture left.
    reset_state_caches();
    counter->clearLog();
    ASSERT_TRUE(settex(t, 0));
    for (D3DSAMPLERSTATETYPE s : c.states)
      EXPECT_THAT(counter->samplerLog, ::testing::Contains(Call{0, s, c.device}));
    t->destroy();
  }
}

TEST_F(TexBindTest, CubeWithoutMipCapabilityGetsNoMipFilter)
{
  use_caps([](D3DCAPS9 &c) { c.TextureCaps &= ~D3DPTEXTURECAPS_MIPCUBEMAP; });
  ASSERT_TRUE(bringUp());
  EXPECT_TRUE(drv_cube_mips_unsupported());
  CubeTex *cube = bareCube();
  counter->clearLog();
  ASSERT_TRUE(settex(cube, 0));
  // Without mip support for cube maps the mip filter is forced to NONE; the bare cube also brings
  // clamp addressing.
  EXPECT_THAT(counter->samplerLog, ::testing::Contains(Call{0, D3DSAMP_MIPFILTER, D3DTEXF_NONE}));
  EXPECT_THAT(counter->samplerLog, ::testing::Contains(Call{0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP}));
  cube->destroy();
  // Destroying the cube unbinds it from stage 0 in the cache.
  EXPECT_EQ(drv_state_cache.stageTex[0], nullptr);
}

TEST_F(TexBindTest, RecordingAStateBlockSendsEverySamplerState)
{
  ASSERT_TRUE(bringUp());
  Tex *wrap = make(16, 16, TEXFMT_A8R8G8B8), *border = make(16, 16, TEXFMT_A8R8G8B8);
  border->setAddressMode(D3DTADDRESS_BORDER);
  VolTex *vol = new VolTex(0);
  struct Case
  {
    BaseTexture *tex;
    size_t states;
  } cases[] = {{wrap, 8}, {border, 9}, {vol, 9}};
  for (const Case &c : cases)
  {
    ASSERT_TRUE(settex(c.tex, 0));
    ASSERT_TRUE(begin_state_block());
    counter->clearLog();
    ASSERT_TRUE(settex(c.tex, 0));
    EXPECT_EQ(counter->samplerLog.size(), c.states);
    int block = end_state_block();
    ASSERT_GE(block, 0);
    delete_state_block(block);
  }
  wrap->destroy();
  border->destroy();
  vol->destroy();
}

TEST_F(TexBindTest, FourTexelFetchIsSwitchedOffByTheNextBind)
{
  ASSERT_TRUE(bringUp());
  Tex *fetch4 = make(16, 16, TEXFMT_A8R8G8B8), *plain = make(16, 16, TEXFMT_A8R8G8B8);
  fetch4->setLodBias(bits_float(GET4));
  counter->clearLog();
  ASSERT_TRUE(settex(fetch4, 0));
  ASSERT_TRUE(settex(plain, 0));
  Calls bias;
  for (const Call &c : counter->samplerLog)
    if (c.type == D3DSAMP_MIPMAPLODBIAS)
      bias.push_back(c);
  // Binding the fetch4 texture sends GET4. The next bind first sends GET1 to switch fetching off
  // and then the plain texture's bias of 0.
  EXPECT_EQ(bias, (Calls{{0, D3DSAMP_MIPMAPLODBIAS, GET4}, {0, D3DSAMP_MIPMAPLODBIAS, GET1},
                    {0, D3DSAMP_MIPMAPLODBIAS, 0}}));
  fetch4->destroy();
  plain->destroy();
}

TEST_F(TexBindTest, FailingSamplerStateStopsTheRest)
{
  ASSERT_TRUE(bringUp());
  Tex *t = make(16, 16, TEXFMT_A8R8G8B8);
  t->setAnisotropyLevel(4);
  counter->failingSamplers.insert(D3DSAMP_MAXANISOTROPY);
  counter->clearLog();
  EXPECT_FALSE(settex(t, 0));
  EXPECT_THAT(lastError(), ::testing::StartsWith("stagestate error\n(Code "));
  // No sampler call is logged, and the anisotropy cache keeps 1, so the failed value is not
  // recorded as sent.
  EXPECT_TRUE(counter->samplerLog.empty());
  EXPECT_EQ(drv_state_cache.maxAnisotropy[0], 1);
  counter->failingSamplers.clear();
  t->destroy();
}

TEST_F(TexBindTest, StageOperationsSetTheirStateAndCaches)
{
  ASSERT_TRUE(bringUp());
  IDirect3DDevice9 *d = realDevice();
  auto stage_state = [&](int stage, D3DTEXTURESTAGESTATETYPE type) {
    // 0xFFFF stands in for the value if the read fails, so a failed read does not look like a
    // match.
    DWORD v = 0xFFFF;
    d->GetTextureStageState(stage, type, &v);
    return v;
  };
  struct Case
  {
    bool (*set)(int stage, int value);
    int stage;
    DWORD value;
    D3DTEXTURESTAGESTATETYPE type;
  } cases[] = {{set_stage_color_op, 1, D3DTOP_MODULATE, D3DTSS_COLOROP},
    {set_stage_color_arg1, 2, D3DTA_TEXTURE, D3DTSS_COLORARG1},
    {set_stage_color_arg2, 2, D3DTA_DIFFUSE, D3DTSS_COLORARG2},
    {set_stage_alpha_op, 3, D3DTOP_SELECTARG2, D3DTSS_ALPHAOP},
    {set_stage_alpha_arg1, 3, D3DTA_TEXTURE, D3DTSS_ALPHAARG1},
    {set_stage_alpha_arg2, 3, D3DTA_DIFFUSE, D3DTSS_ALPHAARG2}};
  for (const Case &c : cases)
  {
    ASSERT_TRUE(c.set(c.stage, (int)c.value));
    EXPECT_EQ(stage_state(c.stage, c.type), c.value) << "state " << c.type;
  }
  EXPECT_TRUE(drv_state_cache.stageEnabled[1]);
  ASSERT_TRUE(set_stage_color_op(1, D3DTOP_DISABLE));
  EXPECT_FALSE(drv_state_cache.stageEnabled[1]);
  ASSERT_TRUE(set_stage_texture_transform(4, true));
  EXPECT_EQ(stage_state(4, D3DTSS_TEXTURETRANSFORMFLAGS), (DWORD)D3DTTFF_PROJECTED);
  EXPECT_EQ(drv_state_cache.texTransformFlags[4], (uint32_t)D3DTTFF_PROJECTED);
  ASSERT_TRUE(set_stage_texture_transform(4, false));
  EXPECT_EQ(drv_state_cache.texTransformFlags[4], (uint32_t)D3DTTFF_DISABLE);
  d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 3);
  // Device and cache are both set to 3, so reset_texcoord_index must actually send 0 for the
  // checks below to pass.
  drv_state_cache.texCoordIndex[0] = 3;
  ASSERT_TRUE(reset_texcoord_index());
  EXPECT_EQ(stage_state(0, D3DTSS_TEXCOORDINDEX), 0u);
  EXPECT_EQ(drv_state_cache.texCoordIndex[0], 0);

  // Stage 8 and stage -1 are out of range and fail with an error starting "stagestate error".
  EXPECT_FALSE(set_stage_color_op(8, D3DTOP_MODULATE));
  EXPECT_THAT(lastError(), ::testing::StartsWith("stagestate error"));
  EXPECT_FALSE(set_stage_texture_transform(-1, true));
}

TEST_F(TexBindTest, TextureFactorIsARenderState)
{
  ASSERT_TRUE(bringUp());
  counter->clearLog();
  ASSERT_TRUE(set_texture_factor(Z3DCOLOR(0x80402010u)));
  // The colour goes through as one render state with its 32-bit value unchanged.
  EXPECT_EQ(counter->log(), (CountingDevice::RenderStateLog{{D3DRS_TEXTUREFACTOR, 0x80402010u}}));
  counter->failingStates.insert(D3DRS_TEXTUREFACTOR);
  EXPECT_FALSE(set_texture_factor(Z3DCOLOR(0u)));
  EXPECT_THAT(lastError(), ::testing::StartsWith("setstate error"));
}
