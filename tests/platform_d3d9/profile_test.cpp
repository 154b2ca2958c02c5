/*
 * Checks that the D3D9 layer answers object creation, adapter enumeration, display modes, device
 * caps, format and multisample queries and device creation from a process-wide profile that tests
 * can swap. ProfileTest restores the default profile before Direct3DCreate9 and again after
 * releasing the object, so a profile set inside one test never reaches the next. Tests either
 * inspect the built-in profiles directly, swap one in with ost_d3d9_set_profile, or build one with
 * two_adapter_profile, which copies the first adapter and strips features from the copy. The
 * texture helper sends every format question through CheckDeviceFormat with a fixed device type
 * and display format.
 */
#include "d3d9_test_util.h"
#include <stdlib.h>
#include <string.h>

// The adapter, its modes, capabilities and format answers come from the swappable profile.
class ProfileTest : public ::testing::Test
{
protected:
  // Restoring before the object is created means it starts on the default card whatever an earlier
  // test swapped in.
  void SetUp() override
  {
    ost_d3d9_restore_default_profile();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
  }
  void TearDown() override
  {
    // The object is released before the profile is reset; the restore also undoes any
    // ost_d3d9_set_profile made inside the test body, including the swaps inside loops.
    d3d->Release();
    ost_d3d9_restore_default_profile();
  }
  // Asks whether format can be used with the given usage and resource type on adapter, with a HAL
  // device and an X8R8G8B8 display format, and returns CheckDeviceFormat's HRESULT unchanged so
  // tests can tell D3D_OK from D3DOK_NOAUTOGEN and from the error codes.
  HRESULT texture(UINT adapter, DWORD usage, D3DFORMAT format, D3DRESOURCETYPE type = D3DRTYPE_TEXTURE)
  {
    return d3d->CheckDeviceFormat(adapter, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, usage, type, format);
  }
  IDirect3D9 *d3d = nullptr;
};

TEST_F(ProfileTest, OnlyTheSdkVersion32CreatesTheObject)
{
  // D3D_SDK_VERSION is 32 in d3d9.h; one version lower must yield null rather than an object.
  EXPECT_EQ(Direct3DCreate9(31), nullptr);
}

TEST_F(ProfileTest, DefaultProfileIsAShaderModel30Card)
{
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
  // 0xFFFE0300 and 0xFFFF0300 are the D3DVS_VERSION(3, 0) and D3DPS_VERSION(3, 0) encodings.
  EXPECT_EQ(caps.VertexShaderVersion, 0xFFFE0300u);
  EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0300u);
  EXPECT_EQ(caps.MaxVertexShaderConst, 256u);
  EXPECT_EQ(caps.PS20Caps.NumInstructionSlots, 512);
  EXPECT_EQ(caps.PS20Caps.Caps, 0x1Fu);
  EXPECT_EQ(caps.VS20Caps.Caps, D3DVS20CAPS_PREDICATION);
  EXPECT_EQ(caps.NumSimultaneousRTs, 4u);
  EXPECT_TRUE(caps.PrimitiveMiscCaps & D3DPMISCCAPS_INDEPENDENTWRITEMASKS);
  EXPECT_GE(caps.MaxVertexShader30InstructionSlots, 512u);
  EXPECT_GE(caps.MaxPixelShader30InstructionSlots, 512u);
  EXPECT_TRUE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT);
  EXPECT_FALSE(caps.RasterCaps & D3DPRASTERCAPS_WBUFFER);
  // With one adapter, ordinal 1 is out of range and the caps query fails with D3DERR_INVALIDCALL.
  EXPECT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8), 12u);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A1R5G5B5), 0u);
  D3DDISPLAYMODE mode;
  // Index 12 is one past the twelve X8R8G8B8 modes, a bad call, whereas a format with no modes at
  // all reports D3DERR_NOTAVAILABLE even at index 0, so the two failures stay distinguishable.
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, 12, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_A1R5G5B5, 0, &mode), D3DERR_NOTAVAILABLE);
}

// The ps 2.0-class card differs from the default one only in its shader fields and identifier.
TEST_F(ProfileTest, Ps20ProfileDiffersOnlyInTheShaderFields)
{
  // Copies of the first adapter of each built-in profile; reading them needs no IDirect3D9 call
  // and leaves the active profile as it is.
  OstD3D9Adapter sm3 = ost_d3d9_sm3_profile().adapters[0], ps20 = ost_d3d9_ps20_profile().adapters[0];
  EXPECT_EQ(ps20.caps.VertexShaderVersion, 0xFFFE0200u);
  EXPECT_EQ(ps20.caps.PixelShaderVersion, 0xFFFF0200u);
  EXPECT_EQ(ps20.caps.PS20Caps.NumInstructionSlots, 96);
  EXPECT_EQ(ps20.caps.VertexTextureFilterCaps, 0u);
  EXPECT_STRNE(ps20.identifier.Description, sm3.identifier.Description);
  // a starts as the 3.0 card's caps and receives the ps 2.0 card's value in every field allowed to
  // differ; memcmp then compares raw bytes, so any other field that differs between the two
  // profiles, including a difference added later and not listed here, fails the test.
  D3DCAPS9 a = sm3.caps, b = ps20.caps;
  a.VertexShaderVersion = b.VertexShaderVersion;
  a.PixelShaderVersion = b.PixelShaderVersion;
  a.VS20Caps = b.VS20Caps;
  a.PS20Caps = b.PS20Caps;
  a.MaxPShaderInstructionsExecuted = b.MaxPShaderInstructionsExecuted;
  a.MaxVertexShader30InstructionSlots = b.MaxVertexShader30InstructionSlots;
  a.MaxPixelShader30InstructionSlots = b.MaxPixelShader30InstructionSlots;
  a.VertexTextureFilterCaps = b.VertexTextureFilterCaps;
  // Clearing the bit in a matches b only if the ps 2.0 card lacks independent write masks, which
  // the 3.0 card is checked to have.
  a.PrimitiveMiscCaps &= ~D3DPMISCCAPS_INDEPENDENTWRITEMASKS;
  EXPECT_EQ(memcmp(&a, &b, sizeof(a)), 0);
  // Vertex textures: the 32-bit float formats on the shader model 3.0 card only.
  for (bool three : {true, false})
  {
    // Swapping the profile after Direct3DCreate9 still changes this object's answers; TearDown
    // puts the default back.
    ost_d3d9_set_profile(three ? ost_d3d9_sm3_profile() : ost_d3d9_ps20_profile());
    HRESULT ok = three ? D3D_OK : D3DERR_NOTAVAILABLE;
    EXPECT_EQ(texture(0, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DFMT_R32F), ok);
    EXPECT_EQ(texture(0, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DFMT_A32B32G32R32F), ok);
    // The 8-bit and 16-bit float formats are refused as vertex textures on both cards.
    EXPECT_EQ(texture(0, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DFMT_A8R8G8B8), D3DERR_NOTAVAILABLE);
    EXPECT_EQ(texture(0, D3DUSAGE_QUERY_VERTEXTEXTURE, D3DFMT_A16B16G16R16F), D3DERR_NOTAVAILABLE);
  }
}

// OST_D3D9_PROFILE=ps20 makes the ps 2.0-class card the default.
TEST(ProfileSettingTest, EnvironmentSelectsThePs20Card)
{
  // setenv and unsetenv are POSIX; the variable is removed right after the call so later tests in
  // the process never see it.
  setenv("OST_D3D9_PROFILE", "ps20", 1);
  OstD3D9Profile chosen = ost_d3d9_default_profile();
  unsetenv("OST_D3D9_PROFILE");
  // The second call, made after unsetenv, gets the 3.0 card back, so the variable is read on each
  // call of ost_d3d9_default_profile rather than once.
  EXPECT_EQ(chosen.adapters[0].caps.PixelShaderVersion, 0xFFFF0200u);
  EXPECT_EQ(ost_d3d9_default_profile().adapters[0].caps.PixelShaderVersion, 0xFFFF0300u);
}

TEST_F(ProfileTest, FormatAnswersOfTheDefaultProfile)
{
  // One format question: what names the row in failure output, the other fields go to the texture
  // helper and are compared with expected.
  struct Case
  {
    const char *what;
    DWORD usage;
    D3DRESOURCETYPE type;
    D3DFORMAT format;
    HRESULT expected;
  } cases[] = {
    {"A8R8G8B8 texture", 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
    {"DXT5 texture", 0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
    {"DXT1 volume", 0, D3DRTYPE_VOLUMETEXTURE, D3DFMT_DXT1, D3D_OK},
    {"P8 palettised", 0, D3DRTYPE_TEXTURE, D3DFMT_P8, D3DERR_NOTAVAILABLE},
    {"R5G6B5 render target", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R5G6B5, D3D_OK},
    {"DXT1 render target", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DERR_NOTAVAILABLE},
    {"D24S8 depth surface", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3D_OK},
    {"D24S8 without depth usage", 0, D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
    {"A8R8G8B8 as depth", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
    {"autogen A8R8G8B8", D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
    {"autogen DXT1", D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE, D3DFMT_DXT1, D3DOK_NOAUTOGEN},
    {"filtering R32F", D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3DERR_NOTAVAILABLE},
    {"blending A16B16G16R16F", D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
    {"instancing INST", 0, D3DRTYPE_SURFACE, (D3DFORMAT)MAKEFOURCC('I', 'N', 'S', 'T'), D3D_OK},
    {"depth texture DF24", 0, D3DRTYPE_SURFACE, (D3DFORMAT)MAKEFOURCC('D', 'F', '2', '4'), D3DERR_NOTAVAILABLE},
    // Shadow maps: no D24S8 or "DF16" sampled as depth, R16F and R32F targets instead.
    {"D24S8 depth texture", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
    {"DF16 depth texture", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, (D3DFORMAT)MAKEFOURCC('D', 'F', '1', '6'),
      D3DERR_NOTAVAILABLE},
    {"D16 depth texture", D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_TEXTURE, D3DFMT_D16, D3D_OK},
    {"R16F render target", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R16F, D3D_OK},
    {"R32F render target", D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
  };
  // Each failing row is reported by name, and all rows run because EXPECT_EQ does not stop the
  // test. D3DOK_NOAUTOGEN is a success code, so the DXT1 autogen row expects a usable format
  // without automatic mipmaps.
  for (const Case &c : cases)
    EXPECT_EQ(texture(0, c.usage, c.format, c.type), c.expected) << c.what;
  // A windowed A8R8G8B8 back buffer on an X8R8G8B8 display is accepted, while a full-screen R5G6B5
  // back buffer on the same display is refused.
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, TRUE), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, FALSE), D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D16), D3D_OK);
  DWORD levels = 0;
  // levels receives the quality-level count: one for 4 samples and two for
  // D3DMULTISAMPLE_NONMASKABLE; the same variable is reused across calls.
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &levels),
    D3D_OK);
  EXPECT_EQ(levels, 1u);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_8_SAMPLES, &levels),
    D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_NONMASKABLE, &levels),
    D3D_OK);
  EXPECT_EQ(levels, 2u);
}

// Builds a two-adapter profile whose second adapter starts as a copy of the first and then loses
// features: another identifier, two modes of which only 1024 x 768 is X8R8G8B8, shader versions
// 1.4 and 1.1, no table fog, three refused formats, quality levels cut to the first entry and no
// instancing FourCC. It starts from ost_d3d9_default_profile, so OST_D3D9_PROFILE also shapes both
// adapters.
static OstD3D9Profile two_adapter_profile()
{
  OstD3D9Profile p = ost_d3d9_default_profile();
  OstD3D9Adapter second = p.adapters[0];
  strcpy(second.identifier.Description, "NVIDIA PerfHUD");
  second.identifier.VendorId = 0x8086;
  second.identifier.DeviceId = 0x2582;
  second.modes = {{800, 600, 60, D3DFMT_R5G6B5}, {1024, 768, 85, D3DFMT_X8R8G8B8}};
  second.caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
  second.caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
  second.caps.RasterCaps &= ~D3DPRASTERCAPS_FOGTABLE;
  second.refusedFormats = {D3DFMT_DXT5, D3DFMT_A16B16G16R16F, D3DFMT_D24S8};
  // Every quality-level entry is zeroed first so only the one set next stays nonzero; otherwise
  // the copy would keep the first adapter's counts.
  for (DWORD &l : second.multiSampleQualityLevels)
    l = 0;
  second.multiSampleQualityLevels[0] = 1;
  second.acceptsInstancingFourCC = false;
  p.adapters.push_back(second);
  return p;
}

TEST_F(ProfileTest, SwappedProfileChangesAdaptersModesCapsAndFormats)
{
  ost_d3d9_set_profile(two_adapter_profile());
  ASSERT_EQ(d3d->GetAdapterCount(), 2u);
  D3DADAPTER_IDENTIFIER9 id;
  ASSERT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3D_OK);
  EXPECT_STREQ(id.Description, "NVIDIA PerfHUD");
  EXPECT_EQ(id.VendorId, 0x8086u);
  // The 800 x 600 mode is R5G6B5, so one mode counts and index 0 returns the 1024 x 768, 85 Hz
  // one.
  EXPECT_EQ(d3d->GetAdapterModeCount(1, D3DFMT_X8R8G8B8), 1u);
  D3DDISPLAYMODE mode;
  ASSERT_EQ(d3d->EnumAdapterModes(1, D3DFMT_X8R8G8B8, 0, &mode), D3D_OK);
  EXPECT_EQ(mode.Width, 1024u);
  EXPECT_EQ(mode.RefreshRate, 85u);
  D3DCAPS9 caps;
  ASSERT_EQ(d3d->GetDeviceCaps(1, D3DDEVTYPE_HAL, &caps), D3D_OK);
  // D3DPS_VERSION(1, 4) encodes as 0xFFFF0104.
  EXPECT_EQ(caps.PixelShaderVersion, 0xFFFF0104u);
  // AdapterOrdinal must read 1 for caps that were copied from adapter 0.
  EXPECT_EQ(caps.AdapterOrdinal, 1u);
  EXPECT_FALSE(caps.RasterCaps & D3DPRASTERCAPS_FOGTABLE);
  EXPECT_EQ(texture(1, 0, D3DFMT_DXT5), D3DERR_NOTAVAILABLE);
  // Refusals are per adapter: adapter 0 still answers D3D_OK for DXT5.
  EXPECT_EQ(texture(0, 0, D3DFMT_DXT5), D3D_OK);
  // A refused format is refused for depth-stencil surfaces too, and later makes
  // CheckDepthStencilMatch fail for D24S8.
  EXPECT_EQ(texture(1, D3DUSAGE_DEPTHSTENCIL, D3DFMT_D24S8, D3DRTYPE_SURFACE), D3DERR_NOTAVAILABLE);
  // With acceptsInstancingFourCC cleared, the INST FourCC query fails on this adapter.
  EXPECT_EQ(texture(1, 0, (D3DFORMAT)MAKEFOURCC('I', 'N', 'S', 'T'), D3DRTYPE_SURFACE), D3DERR_NOTAVAILABLE);
  // A null quality-level pointer is accepted; the 2-sample query fails on this adapter.
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, TRUE, D3DMULTISAMPLE_2_SAMPLES, nullptr),
    D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D24S8),
    D3DERR_NOTAVAILABLE);

  // Restoring mid-test changes the existing object's adapter count at once, so the object reads
  // the active profile on each call rather than keeping a copy from creation.
  ost_d3d9_restore_default_profile();
  EXPECT_EQ(d3d->GetAdapterCount(), 1u);
}

TEST_F(ProfileTest, DeviceOnARestrictedAdapterRefusesWhatItLacks)
{
  ost_d3d9_set_profile(two_adapter_profile());
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferWidth = pp.BackBufferHeight = 16;
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9 *device = nullptr;
  // A REF device with software vertex processing is created on the restricted adapter; its caps
  // later report D3DDEVTYPE_REF.
  ASSERT_EQ(d3d->CreateDevice(1, D3DDEVTYPE_REF, nullptr, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device), D3D_OK);
  IDirect3DTexture9 *tex = nullptr;
  // Resource creation follows the adapter's refusedFormats: DXT5 is refused while DXT1, not
  // listed, succeeds.
  EXPECT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &tex, nullptr), D3DERR_INVALIDCALL);
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &tex, nullptr), D3D_OK);
  tex->Release();
  IDirect3DPixelShader9 *ps = nullptr;
  // The adapter's pixel shader version is 1.4, and CreatePixelShader refuses PS20_COLOUR on it.
  EXPECT_EQ(device->CreatePixelShader(PS20_COLOUR, &ps), D3DERR_INVALIDCALL);
  IDirect3DSurface9 *depth = nullptr;
  EXPECT_EQ(device->CreateDepthStencilSurface(16, 16, D3DFMT_D24S8, D3DMULTISAMPLE_NONE, 0, TRUE, &depth, nullptr),
    D3DERR_INVALIDCALL);
  D3DCAPS9 caps;
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);
  // Release returning 0 shows the device held no other references once the texture was released.
  EXPECT_EQ(device->Release(), 0u);
}

TEST_F(ProfileTest, CreateDeviceChecksItsArguments)
{
  D3DPRESENT_PARAMETERS pp = {};
  pp.BackBufferFormat = D3DFMT_X8R8G8B8;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.Windowed = TRUE;
  IDirect3DDevice9 *device = nullptr;
  // Neither no vertex processing flag nor both flags together are accepted.
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, 0, &pp, &device), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr,
              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
    D3DERR_INVALIDCALL);
  // Ordinal 3 is past the single default adapter.
  EXPECT_EQ(d3d->CreateDevice(3, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
    D3DERR_INVALIDCALL);
  // 8 samples is refused by the default profile's multisample answer, and CreateDevice rejects it
  // too.
  pp.MultiSampleType = D3DMULTISAMPLE_8_SAMPLES;
  EXPECT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
    D3DERR_INVALIDCALL);
  // device stayed null through every failed call.
  EXPECT_EQ(device, nullptr);
}
