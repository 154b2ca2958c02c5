/*
 * Checks the driver's setup choices against scripted Direct3D 9 profiles: parsing of resolution
 * and adapter GUID text, window placement, and the full-screen mode, multisample, depth format,
 * adapter and vertex-processing choices. It also checks the capability record and the shader-model
 * override. Most SelectionTest cases install a profile with ost_d3d9_set_profile before calling a
 * chooser, so the IDirect3D9 object made in SetUp answers from that profile; the profile must be
 * in place before the call. Cases that use bringUp run full device creation with the settings
 * given to useSettings, then read the outcome from drv and the driver getters.
 */
#include "drvTestUtil.h"
#include <workCycle/ost_workCycle.h>

namespace
{
// Gives each test its own IDirect3D9 object, shared with the code under test through drv.d3d, and
// sets the device type to HAL.
class SelectionTest : public DriverTest
{
protected:
  void SetUp() override
  {
    DriverTest::SetUp();
    d3d = Direct3DCreate9(D3D_SDK_VERSION);
    drv.d3d = d3d;
    drv.devType = D3DDEVTYPE_HAL;
  }
  void TearDown() override
  {
    // Clears drv.d3d only while it still holds the object made here, so a different object the
    // code under test put there is left alone; the local reference is released either way.
    if (drv.d3d == d3d)
      drv.d3d = nullptr;
    d3d->Release();
    DriverTest::TearDown();
  }
  // Wraps one adapter into a profile, so a test can edit a copy of the default adapter and install
  // it as the only one.
  static OstD3D9Profile profileWith(const OstD3D9Adapter &a)
  {
    OstD3D9Profile p;
    p.adapters.push_back(a);
    return p;
  }
  IDirect3D9 *d3d = nullptr;
};

// Accepts adapters with hardware transform and lighting only; prefers the video module's rules otherwise.
class HwTnlCallbacks : public VideoModeCallbacks
{
public:
  // Only the hardware transform-and-lighting bit decides; every other capability bit is ignored.
  bool isDeviceValid(uint32_t caps) override { return (caps & DRVCAP_HW_TNL) != 0; }
};
} // namespace

// Both numbers must lie in 1..16384, so zero, 16385, a value past the int range and a leading
// minus are refused, as are a comma, a single number and text without digits; leading spaces and a
// doubled x are accepted.
TEST(ResolutionText, IsTwoNumbersSeparatedBySpacesOrX)
{
  const struct
  {
    const char *text;
    bool ok;
    int w, h;
  } cases[] = {{"1024 x 768", true, 1024, 768}, {"1024x768", true, 1024, 768}, {"1024 768", true, 1024, 768},
    {"  800xx600", true, 800, 600}, {"4096x1", true, 4096, 1}, {"5120x1440", true, 5120, 1440},
    {"7680 x 4320", true, 7680, 4320}, {"16384x16384", true, 16384, 16384}, {"0x768", false, 0, 0}, {"1024x0", false, 0, 0},
    {"16385x768", false, 0, 0}, {"768x16385", false, 0, 0}, {"99999999999x768", false, 0, 0}, {"wide", false, 0, 0}, {"", false, 0, 0},
    {"1024", false, 0, 0}, {"1024,768", false, 0, 0}, {"-5x5", false, 0, 0}};
  for (const auto &c : cases)
  {
    // Outputs start at -1 so a refused text can be seen to leave the width unwritten.
    int w = -1, h = -1;
    EXPECT_EQ(drv_parse_resolution(c.text, w, h), c.ok) << c.text;
    if (c.ok)
    {
      EXPECT_EQ(w, c.w) << c.text;
      EXPECT_EQ(h, c.h) << c.text;
    }
    else
      EXPECT_EQ(w, -1) << c.text;
  }
}

// The work area is 1024 x 768 at (100, 50), so an 800 x 600 client sits (1024 - 800) / 2 = 112 and
// (768 - 600) / 2 = 84 inside it, and the given position (-100000, 777) plays no part; the outer
// rectangle is that client grown by the frame of the style.
TEST(WindowPlacement, CentresOnTheWorkAreaWhateverTheGivenY)
{
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT work = {100, 50, 1124, 818}, outer;
  int h = 600;
  drv_place_window(work, IPoint2(-100000, 777), false, style, 800, h, outer);
  RECT client = {100 + 112, 50 + 84, 100 + 112 + 800, 50 + 84 + 600};
  RECT expected = client;
  AdjustWindowRectEx(&expected, style, FALSE, WS_EX_APPWINDOW);
  EXPECT_EQ(outer.left, expected.left);
  EXPECT_EQ(outer.top, expected.top);
  EXPECT_EQ(outer.right, expected.right);
  EXPECT_EQ(outer.bottom, expected.bottom);
  // With the caption rule off, the back-buffer height passed by reference stays as given.
  EXPECT_EQ(h, 600);
}

TEST(WindowPlacement, CaptionRuleKeepsTheCaptionOnScreenAndShrinksTheBackBuffer)
{
  const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  RECT frame = {0, 0, 0, 0};
  // AdjustWindowRectEx on an empty rectangle leaves only the frame offsets, so frame.top is minus
  // the height of caption and border.
  AdjustWindowRectEx(&frame, style, FALSE, WS_EX_APPWINDOW);
  // A client top that puts the outer top at -30.
  IPoint2 pos(10, -30 - frame.top);
  RECT work = {0, 0, 1024, 768}, plain, kept;
  int h = 768;
  drv_place_window(work, pos, false, style, 1024, h, plain);
  ASSERT_EQ(plain.top, -30);
  EXPECT_EQ(h, 768);
  // With the rule on, the outer top moves from -30 to -3 and the bottom moves up by 5, so the
  // window loses 27 + 5 = 32 rows and the back-buffer height drops from 768 to 736.
  drv_place_window(work, pos, true, style, 1024, h, kept);
  EXPECT_EQ(kept.top, -3);
  EXPECT_EQ(kept.bottom, plain.bottom - 5);
  EXPECT_EQ(h, 736);
  // Only the vertical placement changes; the left edge stays where it was.
  EXPECT_EQ(kept.left, plain.left);
}

TEST_F(SelectionTest, FullScreenModeIsTheNearestInSizeThenInRefreshRate)
{
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  // The last mode is the only 16-bit one; the three 1024 x 768 modes differ only in refresh rate.
  a.modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {1024, 768, 60, D3DFMT_X8R8G8B8}, {800, 600, 60, D3DFMT_X8R8G8B8},
    {1024, 768, 85, D3DFMT_X8R8G8B8}, {1024, 768, 75, D3DFMT_X8R8G8B8}, {1000, 700, 60, D3DFMT_R5G6B5}};
  ost_d3d9_set_profile(profileWith(a));
  D3DDISPLAYMODE m;
  // At 32 bits the 16-bit 1000 x 700 mode is out, 1024 x 768 is nearer to 1000 x 700 than 800 x
  // 600 is, and with no rate asked for (0) the 60 Hz mode is taken.
  ASSERT_TRUE(drv_choose_display_mode(d3d, 0, 1000, 700, 0, 32, m));
  EXPECT_EQ(m.Width, 1024u);
  EXPECT_EQ(m.Height, 768u);
  EXPECT_EQ(m.RefreshRate, 60u);
  // 80 Hz is 5 away from both 75 and 85; the 85 Hz mode is the one taken.
  ASSERT_TRUE(drv_choose_display_mode(d3d, 0, 1000, 700, 80, 32, m));
  EXPECT_EQ(m.RefreshRate, 85u);
  // 700 x 500 is nearer to 640 x 480 than to 800 x 600.
  ASSERT_TRUE(drv_choose_display_mode(d3d, 0, 700, 500, 0, 32, m));
  EXPECT_EQ(m.Width, 640u);
  // At 16 bits only the R5G6B5 mode qualifies, so its 1000 x 700 size wins even though 640 x 480
  // was asked for.
  ASSERT_TRUE(drv_choose_display_mode(d3d, 0, 640, 480, 0, 16, m));
  EXPECT_EQ(m.Width, 1000u);
  EXPECT_EQ(m.Format, D3DFMT_R5G6B5);
  // 15 bits matches no mode, so the call answers false.
  EXPECT_FALSE(drv_choose_display_mode(d3d, 0, 640, 480, 0, 15, m));
}

TEST_F(SelectionTest, SixteenBitFullScreenWithoutSixteenBitModesFails)
{
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  a.modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}};
  ost_d3d9_set_profile(profileWith(a));
  drv.windowed = false;
  drv.adapter = 0;
  drv.videoBlk = nullptr;
  // Full-screen creation at 16 bits finds no 16-bit mode in this profile, so it fails, puts the
  // requested size and depth in the error text and leaves no device behind.
  EXPECT_FALSE(create_device(nullptr, 800, 600, 0, 16, 0, false));
  EXPECT_EQ(lastError(), "No suitable mode found (800x600x16 requested)");
  EXPECT_EQ(drv.device, nullptr);
}

TEST_F(SelectionTest, MultisampleCountCountsDownToTwo)
{
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  memset(a.multiSampleQualityLevels, 0, sizeof(a.multiSampleQualityLevels));
  // Quality levels per multisample type: 1 with no multisampling, 3 for the non-maskable type, 2
  // for four samples, and none for any other type.
  a.multiSampleQualityLevels[D3DMULTISAMPLE_NONE] = 1;
  a.multiSampleQualityLevels[D3DMULTISAMPLE_NONMASKABLE] = 3;
  a.multiSampleQualityLevels[D3DMULTISAMPLE_4_SAMPLES] = 2;
  ost_d3d9_set_profile(profileWith(a));
  const struct
  {
    int maxaa, type, quality;
  } cases[] = {{8, 4, 1}, {4, 4, 1}, {3, 0, 0}, {2, 0, 0}, {1, 1, 2}, {0, 0, 0}};
  for (const auto &c : cases)
  {
    // q starts at -1 so the test sees it written, to 0, even when no multisampling is chosen.
    int q = -1;
    EXPECT_EQ(drv_choose_multisample(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, true, c.maxaa, q), c.type) << c.maxaa;
    EXPECT_EQ(q, c.quality) << c.maxaa;
  }
  a.multiSampleQualityLevels[D3DMULTISAMPLE_NONMASKABLE] = 0;
  ost_d3d9_set_profile(profileWith(a));
  int q;
  // Once the non-maskable type has no quality levels, maxaa 1 falls back to no multisampling.
  EXPECT_EQ(drv_choose_multisample(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, true, 1, q), 0);
}

TEST_F(SelectionTest, MaxaaReadsTheAcceptedCountAfterCreation)
{
  // maxaa 8 asks for more samples than the default profile offers.
  useSettings("video{ resolution:t=\"64x64\"; } directx{ maxaa:i=8; }");
  ASSERT_TRUE(bringUp()) << lastError();
  // After creation drv.maxaa holds the four samples the device took, and the multisampled depth
  // buffer is separate from the plain one.
  EXPECT_EQ(drv.maxaa, 4);
  EXPECT_EQ(drv.pp.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_NE(drv.bb.msDepth, drv.bb.depth);
}

TEST_F(SelectionTest, DepthFormatByTheTableWithAndWithoutCallback)
{
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  // With D32, D16 and the other listed depth formats refused, D24X8 and D24S8 are still offered.
  a.refusedFormats = {D3DFMT_D32, D3DFMT_D15S1, D3DFMT_D16, D3DFMT_D24X4S4, D3DFMT_D16_LOCKABLE};
  ost_d3d9_set_profile(profileWith(a));
  int stencil = -1, colour = -1;
  // Without a callback the stencil-less D24X8 wins, reported with 0 stencil bits and 32 colour
  // bits for A8R8G8B8.
  EXPECT_EQ(drv_choose_depth_format(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false, nullptr, stencil,
              colour),
    D3DFMT_D24X8);
  EXPECT_EQ(stencil, 0);
  EXPECT_EQ(colour, 32);
  AcceptAllCallbacks cb;
  // With the callback an 8-bit stencil format is preferred, so D24S8 wins with stencil 8.
  EXPECT_EQ(drv_choose_depth_format(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false, &cb, stencil,
              colour),
    D3DFMT_D24S8);
  EXPECT_EQ(stencil, 8);

  // Every format offered: without a callback the deepest, with the video module's the 8-bit stencil.
  ost_d3d9_restore_default_profile();
  EXPECT_EQ(drv_choose_depth_format(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false, nullptr, stencil,
              colour),
    D3DFMT_D32);
  EXPECT_EQ(drv_choose_depth_format(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_X8R8G8B8, false, &cb, stencil,
              colour),
    D3DFMT_D24S8);
}

TEST_F(SelectionTest, DepthBitsSameAsRenderNeverTakesSixteenBitDepthOverThirtyTwoBitColour)
{
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  // Every 24- and 32-bit depth format is refused, which leaves only 16-bit ones.
  a.refusedFormats = {D3DFMT_D32, D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D24X4S4};
  ost_d3d9_set_profile(profileWith(a));
  int stencil, colour;
  EXPECT_EQ(drv_choose_depth_format(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, false, nullptr, stencil,
              colour),
    D3DFMT_D16);
  // When depth bits must match the colour bits, no remaining format fits 32-bit colour, so the
  // answer is D3DFMT_UNKNOWN; without that rule D16 is taken.
  EXPECT_EQ(drv_choose_depth_format(d3d, 0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, true, nullptr, stencil,
              colour),
    D3DFMT_UNKNOWN);
  // The same rule set through settings makes device creation fail with that error.
  useSettings("video{ resolution:t=\"64x64\"; } directx{ zbits_same_as_render:b=yes; }");
  EXPECT_FALSE(bringUp());
  EXPECT_EQ(lastError(), "No suitable z-buffer format found");
}

TEST_F(SelectionTest, AdapterChosenByCallbackAndByGuid)
{
  OstD3D9Adapter soft = test_adapter("Software card", 0x11111111), hw = test_adapter("Hardware card", 0x22222222);
  // Only the first adapter loses the hardware T&L bit, so HwTnlCallbacks accepts just the second.
  soft.caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  OstD3D9Profile p;
  p.adapters = {soft, hw};
  ost_d3d9_set_profile(p);
  windowed = false;
  // Both the global windowed flag and drv.windowed are cleared, since in windowed mode only the
  // first adapter is asked, as the end of this test shows.
  drv.windowed = false;
  DataBlock directx;

  // Without a callback the first adapter stays; the video module's comparison takes hardware T&L.
  drv_adapter_select_sleep_msec = 0;
  ASSERT_TRUE(select_adapter(nullptr, directx));
  EXPECT_EQ(drv.adapter, 0);
  AcceptAllCallbacks all;
  ASSERT_TRUE(select_adapter(&all, directx));
  EXPECT_EQ(drv.adapter, 0);
  HwTnlCallbacks hwOnly;
  VideoModeCallbacks *video = &hwOnly;
  ASSERT_TRUE(select_adapter(video, directx));
  EXPECT_EQ(drv.adapter, 1);

  // The GUID picks the adapter even against the comparison, and a rejected one is not replaced.
  directx.setStr("adapter_guid", "11111111-656C-0009-4F53443344390001");
  ASSERT_TRUE(select_adapter(&all, directx));
  EXPECT_EQ(drv.adapter, 0);
  EXPECT_FALSE(select_adapter(video, directx));
  EXPECT_EQ(lastError(), "No valid device found");
  // A text of the wrong shape is ignored.
  directx.setStr("adapter_guid", "11111111-656C-0009-4F533344390001");
  // This text is 33 characters, short of the 35 the parser needs, so the comparison picks the
  // second adapter again.
  ASSERT_TRUE(select_adapter(video, directx));
  EXPECT_EQ(drv.adapter, 1);

  p.adapters = {soft};
  ost_d3d9_set_profile(p);
  // With the T&L-less adapter alone, full-screen selection finds no device and reports a different
  // text from the windowed case below.
  EXPECT_FALSE(select_adapter(video, directx));
  EXPECT_EQ(lastError(), "No suitable devices found");
  // Windowed: only the first adapter is asked.
  drv.windowed = true;
  EXPECT_FALSE(select_adapter(video, directx));
  EXPECT_EQ(lastError(), "No valid device found");
}

// The text is 8, 4 and 4 hex digits, then 16 more for the eight Data4 bytes, with dashes at the
// three joins; case does not matter (656c reads as 0x656C), and a non-hex pair such as zz reads as
// zero.
TEST(AdapterGuid, ParsesThirtyFiveCharactersWithNonDigitsAsZero)
{
  GUID g;
  ASSERT_TRUE(drv_parse_adapter_guid("6F737472-656c-0009-4F534433443900zz", g));
  EXPECT_EQ(g.Data1, 0x6F737472u);
  EXPECT_EQ(g.Data2, 0x656C);
  EXPECT_EQ(g.Data3, 0x0009);
  EXPECT_EQ(g.Data4[0], 0x4F);
  EXPECT_EQ(g.Data4[6], 0x00);
  EXPECT_EQ(g.Data4[7], 0x00);
  // A 36th character, a plus in place of a dash and a null pointer are each refused.
  EXPECT_FALSE(drv_parse_adapter_guid("6F737472-656C-0009-4F53443344390001x", g));
  EXPECT_FALSE(drv_parse_adapter_guid("6F737472+656C-0009-4F53443344390001", g));
  EXPECT_FALSE(drv_parse_adapter_guid(nullptr, g));
}

TEST_F(SelectionTest, VertexProcessingFollowsTheDevice)
{
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  // A device with T&L gets hardware processing when it has vertex shaders and software without
  // them, whatever was configured; without T&L the one listed chip of vendor 0x8086 is forced to
  // software, while its other chips and other vendors keep the configured mode.
  const struct
  {
    const char *what;
    bool hwTnl;
    DWORD vs, vendor, device;
    int configured, expected;
  } cases[] = {{"T&L with vs 2.0", true, D3DVS_VERSION(2, 0), 0x10DE, 0x100, VPMODE_MIXED, VPMODE_HARDWARE},
    {"T&L without vertex shaders", true, 0, 0x10DE, 0x100, VPMODE_HARDWARE, VPMODE_SOFTWARE},
    {"no T&L, listed Intel chip", false, 0, 0x8086, 0x2582, VPMODE_HARDWARE, VPMODE_SOFTWARE},
    {"no T&L, other Intel chip", false, 0, 0x8086, 0x2583, VPMODE_MIXED, VPMODE_MIXED},
    {"no T&L, other vendor", false, 0, 0x1002, 0x2582, VPMODE_HARDWARE, VPMODE_HARDWARE}};
  for (const auto &c : cases)
  {
    a.caps.DevCaps = c.hwTnl ? D3DDEVCAPS_HWTRANSFORMANDLIGHT : 0;
    a.caps.VertexShaderVersion = c.vs;
    a.identifier.VendorId = c.vendor;
    a.identifier.DeviceId = c.device;
    ost_d3d9_set_profile(profileWith(a));
    int adapter = 0, mode = c.configured;
    D3DDEVTYPE type = D3DDEVTYPE_HAL;
    drv_choose_vertex_processing(d3d, adapter, type, mode);
    EXPECT_EQ(mode, c.expected) << c.what;
    // None of these cases changes the device type.
    EXPECT_EQ(type, D3DDEVTYPE_HAL) << c.what;
  }

  OstD3D9Profile p;
  // The second adapter's description makes the chooser move to it with the reference device type,
  // keeping the configured mixed mode.
  p.adapters = {test_adapter("Plain card", 1), test_adapter("NVIDIA PerfHUD", 2)};
  ost_d3d9_set_profile(p);
  int adapter = 0, mode = VPMODE_MIXED;
  D3DDEVTYPE type = D3DDEVTYPE_HAL;
  drv_choose_vertex_processing(d3d, adapter, type, mode);
  EXPECT_EQ(adapter, 1);
  EXPECT_EQ(type, D3DDEVTYPE_REF);
  EXPECT_EQ(mode, VPMODE_MIXED);
}

TEST_F(SelectionTest, CapabilityRecordFromDeviceCaps)
{
  DriverCaps caps;
  // The default card is a shader model 3.0 one.
  readDeviceCaps(caps, ost_d3d9_default_profile().adapters[0].caps, -1);
  EXPECT_EQ(caps.psModels, 0x1Fu | 0x40u);
  D3DCAPS9 c = ost_d3d9_ps20_profile().adapters[0].caps;
  // The pixel-shader 2.0 profile gives psModels 0xF, one bit 0x10 and the 0x40 bit short of the
  // default card's mask.
  readDeviceCaps(caps, c, -1);
  EXPECT_EQ(caps.psModels, 0xFu);
  EXPECT_EQ(caps.capsFlags & DRVCAP_POSITIONAL_LIGHTS, 0u); // the stand-in offers no lights
  EXPECT_TRUE(caps.capsFlags & DRVCAP_STENCIL_KEEP);
  EXPECT_TRUE(caps.capsFlags & DRVCAP_HW_TNL);
  EXPECT_TRUE(caps.capsFlags2 & DRVCAP2_INSTANCING); // "INST" accepted by the first adapter
  EXPECT_EQ(caps.maxCubeSize, 4096);
  EXPECT_EQ(caps.maxVolSize, 512);
  EXPECT_EQ(caps.maxStreams, 16);
  EXPECT_EQ(caps.maxTexCoordSets, 8);
  EXPECT_FLOAT_EQ(caps.pixelOffsetU, 0.5f);

  readDeviceCaps(caps, c, 0);
  EXPECT_EQ(caps.capsFlags & 0x7F800u, 0u); // no stencil operations without stencil bits

  c.PixelShaderVersion = D3DPS_VERSION(1, 3);
  c.VertexProcessingCaps = D3DVTXPCAPS_POSITIONALLIGHTS;
  c.TextureCaps |= D3DPTEXTURECAPS_SQUAREONLY;
  c.MaxStreams = 0;
  c.MaxVolumeExtent = 8192;
  c.TextureFilterCaps &= ~(D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC);
  c.CubeTextureFilterCaps = c.VolumeTextureFilterCaps = c.TextureFilterCaps;
  // A 1.3 pixel shader gives 0x3; square-only textures set the aspect limit to 1; a stream count
  // of 0 is read as 16; a volume extent of 8192 is capped at 4096; and without anisotropic min and
  // mag filtering the anisotropy limit is 0.
  readDeviceCaps(caps, c, 8);
  EXPECT_EQ(caps.psModels, 0x3u);
  EXPECT_EQ(caps.capsFlags & DRVCAP_POSITIONAL_LIGHTS, DRVCAP_POSITIONAL_LIGHTS);
  EXPECT_EQ(caps.maxTexAspect, 1);
  EXPECT_EQ(caps.maxStreams, 16);
  EXPECT_EQ(caps.maxVolSize, 4096);
  EXPECT_EQ(caps.maxAnisotropy, 0);

  c.PixelShaderVersion = D3DPS_VERSION(3, 0);
  // Shader model 3.0 with 512 instruction slots: the arbitrary-swizzle cap picks between bit 0x10
  // (with it) and bit 0x20 (without), and the other bits stay.
  c.PS20Caps.NumInstructionSlots = 512;
  c.PS20Caps.Caps = D3DPS20CAPS_ARBITRARYSWIZZLE;
  readDeviceCaps(caps, c, 8);
  EXPECT_EQ(caps.psModels, 0x1Fu | 0x40u);
  EXPECT_EQ(caps.psArbitrarySwizzle, 1);
  c.PS20Caps.Caps = 0;
  readDeviceCaps(caps, c, 8);
  EXPECT_EQ(caps.psModels, 0x2Fu | 0x40u);
}

TEST_F(SelectionTest, ShaderModelSettingReplacesWhatTheDeviceReports)
{
  OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
  // The device reports pixel shader 1.4 and vertex shader 1.1, which the sm setting of 2.0
  // replaces.
  a.caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
  a.caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
  ost_d3d9_set_profile(profileWith(a));
  useSettings("video{ resolution:t=\"64x64\"; sm:t=\"2.0\"; }");
  ASSERT_TRUE(bringUp()) << lastError();
  EXPECT_EQ(get_driver_caps().psModels, 0xFu);
  EXPECT_EQ(get_driver_caps().vsVersion, 0xFFFE0200u);

  DriverCaps caps = {};
  const struct
  {
    const char *sm;
    uint32_t vs, ps;
  } models[] = {{"1.1", 0xFFFE0101, 0x1}, {"1.3", 0xFFFE0101, 0x3}, {"1.4", 0xFFFE0101, 0x7}};
  for (const auto &m : models)
  {
    drv_apply_shader_model(m.sm, caps);
    EXPECT_EQ(caps.vsVersion, m.vs);
    EXPECT_EQ(caps.psModels, m.ps);
  }
  // 3.0 is not accepted as an override and ends the process with exit code 1 and a fatal report
  // about the setting.
  EXPECT_EXIT(drv_apply_shader_model("3.0", caps), ::testing::ExitedWithCode(1),
    fatal_report_starts("Invalid settings.blk/video/sm"));
}

TEST_F(SelectionTest, UnknownBackBufferFormatIsReportedAndCreationGoesOn)
{
  // A back-buffer format the settings may not use is reported through the last error, and creation
  // still goes on.
  useSettings("video{ resolution:t=\"64x64\"; backbuffer_format:t=\"R5G6B5\"; }");
  ASSERT_TRUE(bringUp());
  EXPECT_EQ(lastError(), "Invalid backbuffer_format");
  // The back buffer falls back to A8R8G8B8 and the display format to X8R8G8B8.
  EXPECT_EQ(drv.pp.BackBufferFormat, D3DFMT_A8R8G8B8);
  EXPECT_EQ(drv.displayFormat, D3DFMT_X8R8G8B8);
  // The colour depth is 0 for the 10-bit-channel format and 15 for X1R5G5B5.
  EXPECT_EQ(drv_format_color_depth(D3DFMT_A2R10G10B10), 0);
  EXPECT_EQ(drv_format_color_depth(D3DFMT_X1R5G5B5), 15);
}

TEST_F(SelectionTest, FullScreenDeviceTakesTheChosenMode)
{
  // 1000 x 700 at 70 Hz comes out as the default profile's 1024 x 768 at 75 Hz; vsync left on
  // gives one-interval presentation, and threadSafe adds the multithreaded flag to hardware vertex
  // processing.
  useSettings("video{ resolution:t=\"1000x700\"; screen_hz:i=70; } directx{ novsync:b=no; threadSafe:b=yes; }");
  windowed = false;
  ASSERT_TRUE(bringUp()) << lastError();
  int w, h;
  get_screen_size(w, h);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  EXPECT_EQ(drv.pp.FullScreen_RefreshRateInHz, 75u);
  EXPECT_EQ(drv.pp.PresentationInterval, D3DPRESENT_INTERVAL_ONE);
  EXPECT_FALSE(drv.pp.Windowed);
  D3DDEVICE_CREATION_PARAMETERS cp;
  get_d3d_device()->GetCreationParameters(&cp);
  EXPECT_EQ(cp.BehaviorFlags, (DWORD)(D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED));
  // Full-screen creation leaves the global windowed flag false.
  EXPECT_FALSE(windowed);
}

// A windowed back buffer takes the size the settings ask for; only a desktop smaller than that
// clamps it (the default profile's desktop holds each of its modes, so 1280 x 720 stays).
TEST_F(SelectionTest, WindowedDeviceTakesTheSettingsSizeUpToTheDesktop)
{
  const struct
  {
    const char *resolution;
    UINT desktopW, desktopH; // 0: the default profile's desktop
    int w, h;
  } cases[] = {
    {"1280x720", 0, 0, 1280, 720},
    {"1920x1080", 0, 0, 1920, 1080},
    {"640x360", 0, 0, 640, 360},
    {"1280x720", 1024, 768, 1024, 720},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(std::string(c.resolution) + " on " + std::to_string(c.desktopW) + "x" + std::to_string(c.desktopH));
    OstD3D9Adapter a = ost_d3d9_default_profile().adapters[0];
    if (c.desktopW)
      a.desktopMode.Width = c.desktopW, a.desktopMode.Height = c.desktopH;
    ost_d3d9_set_profile(profileWith(a));
    useSettings((std::string("video{ resolution:t=\"") + c.resolution + "\"; }").c_str());
    windowed = true;
    ASSERT_TRUE(bringUp()) << lastError();
    int w = 0, h = 0;
    get_screen_size(w, h);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_TRUE(drv.pp.Windowed);
    // Each case is shut down, so the next bringUp creates a new device from its own profile and
    // settings.
    shutdown_driver();
  }
}
