/*
 * Builds the description of a simulated Direct3D 9 adapter and answers the IDirect3D9 queries from
 * it. default_caps fills the capabilities that both profiles share. caps_differences and
 * profile_caps overlay the fields where the shader model 3.0 and ps 2.0 profiles differ.
 * make_profile wraps those caps, an identifier, a mode list and multisample levels into a
 * one-adapter profile. The active profile is a lazily built static that ost_d3d9_set_profile and
 * ost_d3d9_restore_default_profile replace, and every Direct3D9 method finds its adapter through
 * profile_adapter, so a profile change shows in the next query. check_format_support holds the
 * format rules that CheckDeviceFormat and CheckDepthStencilMatch share.
 */
#include "d3d9_internal.h"
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

OstD3D9WindowResolver window_resolver = nullptr;

// Replaces the stored hook outright; passing nullptr clears it.
void ost_d3d9_set_window_resolver(OstD3D9WindowResolver resolver) { window_resolver = resolver; }

// Returns the caps common to both profiles by value; profile_caps then overwrites the fields
// listed in caps_differences and adds the shader model 3.0 extras.
static D3DCAPS9 default_caps()
{
  D3DCAPS9 c;
  // Zeroing first means every field not set below reads as 0 (no capability), including all
  // VS20Caps/PS20Caps members not named in caps_differences.
  memset(&c, 0, sizeof(c));
  c.DeviceType = D3DDEVTYPE_HAL;
  c.Caps = D3DCAPS_READ_SCANLINE;
  c.Caps2 = D3DCAPS2_CANRENDERWINDOWED | D3DCAPS2_CANMANAGERESOURCE | D3DCAPS2_DYNAMICTEXTURES |
            D3DCAPS2_CANAUTOGENMIPMAP | D3DCAPS2_FULLSCREENGAMMA;
  c.Caps3 = D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD | D3DCAPS3_COPY_TO_VIDMEM | D3DCAPS3_COPY_TO_SYSTEMMEM;
  c.PresentationIntervals = D3DPRESENT_INTERVAL_IMMEDIATE | D3DPRESENT_INTERVAL_ONE;
  c.CursorCaps = D3DCURSORCAPS_COLOR;
  c.DevCaps = D3DDEVCAPS_EXECUTESYSTEMMEMORY | D3DDEVCAPS_EXECUTEVIDEOMEMORY | D3DDEVCAPS_TLVERTEXSYSTEMMEMORY |
              D3DDEVCAPS_TLVERTEXVIDEOMEMORY | D3DDEVCAPS_TEXTURESYSTEMMEMORY | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
              D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_CANRENDERAFTERFLIP | D3DDEVCAPS_DRAWPRIMITIVES2 |
              D3DDEVCAPS_DRAWPRIMITIVES2EX | D3DDEVCAPS_HWTRANSFORMANDLIGHT | D3DDEVCAPS_HWRASTERIZATION |
              D3DDEVCAPS_PUREDEVICE;
  c.PrimitiveMiscCaps = D3DPMISCCAPS_MASKZ | D3DPMISCCAPS_CULLNONE | D3DPMISCCAPS_CULLCW | D3DPMISCCAPS_CULLCCW |
                        D3DPMISCCAPS_COLORWRITEENABLE | D3DPMISCCAPS_TSSARGTEMP | D3DPMISCCAPS_BLENDOP |
                        D3DPMISCCAPS_SEPARATEALPHABLEND | D3DPMISCCAPS_CLIPTLVERTS;
  c.RasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                 D3DPRASTERCAPS_MIPMAPLODBIAS | D3DPRASTERCAPS_FOGRANGE | D3DPRASTERCAPS_ANISOTROPY |
                 D3DPRASTERCAPS_WFOG | D3DPRASTERCAPS_ZFOG | D3DPRASTERCAPS_COLORPERSPECTIVE |
                 D3DPRASTERCAPS_SCISSORTEST | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS | D3DPRASTERCAPS_DEPTHBIAS;
  c.ZCmpCaps = c.AlphaCmpCaps = 0xFF;
  c.SrcBlendCaps = c.DestBlendCaps = 0x3FFF; // ZERO .. BLENDFACTOR
  c.ShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_SPECULARGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND |
                D3DPSHADECAPS_FOGGOURAUD;
  c.TextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA |
                  D3DPTEXTURECAPS_NONPOW2CONDITIONAL | D3DPTEXTURECAPS_PROJECTED | D3DPTEXTURECAPS_CUBEMAP |
                  D3DPTEXTURECAPS_VOLUMEMAP | D3DPTEXTURECAPS_MIPMAP | D3DPTEXTURECAPS_MIPVOLUMEMAP |
                  D3DPTEXTURECAPS_MIPCUBEMAP;
  DWORD filters = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MINFANISOTROPIC |
                  D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                  D3DPTFILTERCAPS_MAGFLINEAR | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  c.TextureFilterCaps = c.CubeTextureFilterCaps = c.VolumeTextureFilterCaps = filters;
  c.TextureAddressCaps = c.VolumeTextureAddressCaps = D3DPTADDRESSCAPS_WRAP | D3DPTADDRESSCAPS_MIRROR |
                                                      D3DPTADDRESSCAPS_CLAMP | D3DPTADDRESSCAPS_BORDER |
                                                      D3DPTADDRESSCAPS_INDEPENDENTUV | D3DPTADDRESSCAPS_MIRRORONCE;
  c.LineCaps = D3DLINECAPS_TEXTURE | D3DLINECAPS_ZTEST | D3DLINECAPS_BLEND | D3DLINECAPS_ALPHACMP | D3DLINECAPS_FOG;
  // Both texture dimensions are capped at 4096 texels; volume textures get a smaller 512 extent.
  c.MaxTextureWidth = c.MaxTextureHeight = 4096;
  c.MaxVolumeExtent = 512;
  c.MaxTextureRepeat = 8192;
  c.MaxTextureAspectRatio = 0;
  c.MaxAnisotropy = 16;
  c.MaxVertexW = 1e10f;
  // The guard band spans -8192..8192 on both axes.
  c.GuardBandLeft = c.GuardBandTop = -8192.0f;
  c.GuardBandRight = c.GuardBandBottom = 8192.0f;
  c.StencilCaps = 0x1FF;
  c.FVFCaps = 8 | D3DFVFCAPS_PSIZE;
  // Fixed-function bump mapping is not drawn: no BUMPENVMAP / BUMPENVMAPLUMINANCE.
  c.TextureOpCaps = 0x03FFFFFF & ~(D3DTEXOPCAPS_BUMPENVMAP | D3DTEXOPCAPS_BUMPENVMAPLUMINANCE);
  c.MaxTextureBlendStages = 8;
  c.MaxSimultaneousTextures = 8;
  // No lights, texture-coordinate generation or user clip planes: the device has no calls for them.
  c.VertexProcessingCaps = D3DVTXPCAPS_MATERIALSOURCE7;
  c.MaxActiveLights = 0;
  c.MaxUserClipPlanes = 0;
  c.MaxVertexBlendMatrices = 4;
  c.MaxVertexBlendMatrixIndex = 0;
  c.MaxPointSize = 64.0f;
  c.MaxPrimitiveCount = 0xFFFFF;
  c.MaxVertexIndex = 0xFFFFFF;
  c.MaxStreams = 16;
  c.MaxStreamStride = 255;
  // Shader versions here are the ps 2.0 baseline; caps_differences raises them to 3.0 for the
  // other profile.
  c.VertexShaderVersion = D3DVS_VERSION(2, 0);
  c.MaxVertexShaderConst = 256;
  c.PixelShaderVersion = D3DPS_VERSION(2, 0);
  c.PixelShader1xMaxValue = 8.0f;
  c.DevCaps2 = D3DDEVCAPS2_STREAMOFFSET | D3DDEVCAPS2_CAN_STRETCHRECT_FROM_TEXTURES |
               D3DDEVCAPS2_VERTEXELEMENTSCANSHARESTREAMOFFSET;
  c.MasterAdapterOrdinal = 0;
  c.AdapterOrdinalInGroup = 0;
  // A single adapter group of one, matching the one adapter that make_profile puts in each
  // profile.
  c.NumberOfAdaptersInGroup = 1;
  c.DeclTypes = 0x3FF;
  c.NumSimultaneousRTs = 4;
  c.StretchRectFilterCaps = D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT |
                            D3DPTFILTERCAPS_MAGFLINEAR;
  c.MaxVShaderInstructionsExecuted = 65535;
  return c;
}

// Where the two cards differ: the shader model 3.0 card's value, then the ps 2.0-class card's.
struct CapsDifference
{
  // Byte offset of the field inside D3DCAPS9, taken with offsetof so the table stays tied to the
  // real struct layout.
  size_t offset;
  DWORD sm3, ps20;
};

#define OST_CAPS_FIELD(field) offsetof(D3DCAPS9, field)
// Every field named here must be exactly DWORD-sized, because profile_caps copies sizeof(DWORD)
// bytes per entry; a float or wider field would need its own copy.
static const CapsDifference caps_differences[] = {
  {OST_CAPS_FIELD(VertexShaderVersion), D3DVS_VERSION(3, 0), D3DVS_VERSION(2, 0)},
  {OST_CAPS_FIELD(PixelShaderVersion), D3DPS_VERSION(3, 0), D3DPS_VERSION(2, 0)},
  {OST_CAPS_FIELD(VS20Caps.Caps), D3DVS20CAPS_PREDICATION, 0},
  {OST_CAPS_FIELD(VS20Caps.DynamicFlowControlDepth), 24, 0},
  {OST_CAPS_FIELD(VS20Caps.NumTemps), 32, 12},
  {OST_CAPS_FIELD(VS20Caps.StaticFlowControlDepth), 4, 1},
  {OST_CAPS_FIELD(PS20Caps.Caps), 0x1F, 0}, // every D3DPS20CAPS_* bit
  {OST_CAPS_FIELD(PS20Caps.DynamicFlowControlDepth), 24, 0},
  {OST_CAPS_FIELD(PS20Caps.NumTemps), 32, 12},
  {OST_CAPS_FIELD(PS20Caps.StaticFlowControlDepth), 4, 0},
  {OST_CAPS_FIELD(PS20Caps.NumInstructionSlots), 512, 96},
  {OST_CAPS_FIELD(MaxPShaderInstructionsExecuted), 65535, 96},
  {OST_CAPS_FIELD(MaxVertexShader30InstructionSlots), 32768, 0},
  {OST_CAPS_FIELD(MaxPixelShader30InstructionSlots), 32768, 0},
  // R32F and A32B32G32R32F vertex textures, point sampled.
  {OST_CAPS_FIELD(VertexTextureFilterCaps), D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MAGFPOINT, 0},
};
#undef OST_CAPS_FIELD

// Starts from default_caps and, for each table entry, copies the chosen column's DWORD over the
// field at its offset. For example, PS20Caps.NumInstructionSlots becomes 512 for sm3 and 96
// otherwise.
static D3DCAPS9 profile_caps(bool sm3)
{
  D3DCAPS9 c = default_caps();
  for (const CapsDifference &d : caps_differences)
    memcpy((char *)&c + d.offset, sm3 ? &d.sm3 : &d.ps20, sizeof(DWORD));
  // Independent write masks are only advertised by the shader model 3.0 profile; they are not part
  // of the table because they are one bit OR-ed into a shared mask.
  if (sm3)
    c.PrimitiveMiscCaps |= D3DPMISCCAPS_INDEPENDENTWRITEMASKS;
  return c;
}

// Builds a profile holding one adapter whose identifier, caps and depth-sampling rules depend on
// the profile flag.
static OstD3D9Profile make_profile(bool sm3)
{
  OstD3D9Adapter a;
  // Zeroing the identifier leaves unset fields such as WHQLLevel at 0 and pads the fixed-size
  // strings with terminators before strcpy writes them.
  memset(&a.identifier, 0, sizeof(a.identifier));
  strcpy(a.identifier.Driver, "ostrel_gl33.dll");
  strcpy(a.identifier.Description,
    sm3 ? "Ostrel OpenGL 3.3 device (shader model 3.0 profile)" : "Ostrel OpenGL 3.3 device (ps 2.0 profile)");
  strcpy(a.identifier.DeviceName, "\\\\.\\DISPLAY1");
  // Packs four 16-bit parts into the 64-bit driver version, highest part first.
  a.identifier.DriverVersion.QuadPart = (6ll << 48) | (14ll << 32) | (10ll << 16) | 9001;
  a.identifier.VendorId = 0x4F53;
  // Device id tells the two profiles apart, alongside the differing Description text.
  a.identifier.DeviceId = sm3 ? 0x0300 : 0x0200;
  a.identifier.SubSysId = 0;
  a.identifier.Revision = 1;
  a.identifier.DeviceIdentifier = {0x6F737472, 0x656C, 0x0009, {0x4F, 0x53, 0x44, 0x33, 0x44, 0x39, 0x00, 0x01}};
  // The desktop a windowed back buffer is clamped to: as large as the largest mode, so that every
  // mode the settings can name opens a window of its own size.
  a.desktopMode = {1920, 1080, 60, D3DFMT_X8R8G8B8};
  // 2 formats × 6 sizes × 2 refresh rates gives 24 modes, ordered by format, then size, then rate;
  // GetAdapterModeCount therefore reports 12 for X8R8G8B8 and 12 for R5G6B5, with 640x480 at 60 Hz
  // as index 0 of each.
  static const UINT sizes[][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
  for (D3DFORMAT f : {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5})
    for (const auto &s : sizes)
      for (UINT hz : {60u, 75u})
        a.modes.push_back({s[0], s[1], hz, f});
  a.caps = profile_caps(sm3);
  // No format is refused by default; a caller can fill this list in a custom profile passed to
  // ost_d3d9_set_profile.
  a.refusedFormats = {};
  // The shader model 3.0 card samples no D24S8 or "DF16" depth (its shadow maps take R16F).
  if (sm3)
    a.unsampledDepthFormats = {D3DFMT_D24S8, (D3DFORMAT)MAKEFOURCC('D', 'F', '1', '6')};
  // Every multisample type not set below reports 0 quality levels, which
  // CheckDeviceMultiSampleType turns into D3DERR_NOTAVAILABLE.
  memset(a.multiSampleQualityLevels, 0, sizeof(a.multiSampleQualityLevels));
  a.multiSampleQualityLevels[D3DMULTISAMPLE_NONE] = 1;
  // Non-maskable multisampling offers two quality levels (0 and 1); the 2- and 4-sample types
  // offer one each.
  a.multiSampleQualityLevels[D3DMULTISAMPLE_NONMASKABLE] = 2;
  a.multiSampleQualityLevels[D3DMULTISAMPLE_2_SAMPLES] = 1;
  a.multiSampleQualityLevels[D3DMULTISAMPLE_4_SAMPLES] = 1;
  a.acceptsInstancingFourCC = true;
  // 256 MiB of texture memory (256 shifted left by 20 bits).
  a.textureMemory = 256u << 20;
  OstD3D9Profile p;
  p.adapters.push_back(a);
  return p;
}

OstD3D9Profile ost_d3d9_sm3_profile() { return make_profile(true); }
OstD3D9Profile ost_d3d9_ps20_profile() { return make_profile(false); }

// Chooses the profile from the OST_D3D9_PROFILE environment variable: only the exact string "ps20"
// selects the ps 2.0 card; unset or any other value selects shader model 3.0.
OstD3D9Profile ost_d3d9_default_profile()
{
  const char *name = getenv("OST_D3D9_PROFILE");
  return make_profile(!(name && strcmp(name, "ps20") == 0));
}

// The function-local static is built on first use, so the environment is read only then; later
// changes to the variable take effect only through ost_d3d9_restore_default_profile.
static OstD3D9Profile &current_profile()
{
  static OstD3D9Profile profile = ost_d3d9_default_profile();
  return profile;
}

const OstD3D9Profile &ost_d3d9_profile() { return current_profile(); }
// Copies the given profile over the current one, so the caller's object need not outlive the call.
void ost_d3d9_set_profile(const OstD3D9Profile &profile) { current_profile() = profile; }
void ost_d3d9_restore_default_profile() { current_profile() = ost_d3d9_default_profile(); }

// Returns a pointer into the current profile's adapter list, or nullptr for an out-of-range
// ordinal. The pointer refers to storage that set/restore overwrite, so it should be fetched again
// after the profile changes.
const OstD3D9Adapter *profile_adapter(UINT adapter)
{
  const OstD3D9Profile &p = current_profile();
  return adapter < p.adapters.size() ? &p.adapters[adapter] : nullptr;
}

// Linear scan of the adapter's refused list; an empty list refuses nothing.
static bool refused(const OstD3D9Adapter &a, D3DFORMAT format)
{
  for (D3DFORMAT f : a.refusedFormats)
    if (f == format)
      return true;
  return false;
}

// Decides format support in a fixed order and returns on the first failing rule, so an earlier
// rule's result wins. Refused formats and the instancing FourCC are settled before the format
// table is consulted. Only D3D_OK and D3DOK_NOAUTOGEN count as success.
HRESULT check_format_support(const OstD3D9Adapter &a, DWORD usage, D3DRESOURCETYPE type, D3DFORMAT format)
{
  if (refused(a, format))
    return D3DERR_NOTAVAILABLE;
  // The instancing FourCC is not a real format and is absent from the format table; it is accepted
  // only as a surface, and only when the adapter flag allows it.
  if (format == (D3DFORMAT)MAKEFOURCC('I', 'N', 'S', 'T'))
    return type == D3DRTYPE_SURFACE && a.acceptsInstancingFourCC ? D3D_OK : D3DERR_NOTAVAILABLE;
  const FormatInfo *fmt = find_format(format);
  // Formats missing from the format table are unsupported for every usage.
  if (!fmt)
    return D3DERR_NOTAVAILABLE;
  bool depth = (fmt->flags & FMT_DEPTH) != 0;
  // Depth-stencil usage needs a depth format, and either a plain surface or a texture whose format
  // is marked sampleable as depth. Example: on the sm3 profile, D24S8 as a depth-stencil texture
  // passes this test but is then rejected by the unsampled list below.
  if (usage & D3DUSAGE_DEPTHSTENCIL)
  {
    if (!depth || (type != D3DRTYPE_SURFACE && !(type == D3DRTYPE_TEXTURE && (fmt->flags & FMT_DEPTH_TEXTURE))))
      return D3DERR_NOTAVAILABLE;
    if (type == D3DRTYPE_TEXTURE)
      for (D3DFORMAT f : a.unsampledDepthFormats)
        if (f == format)
          return D3DERR_NOTAVAILABLE;
  }
  else if (depth)
    return D3DERR_NOTAVAILABLE;
  // Render targets are refused for volume textures and volumes even when the format itself can be
  // rendered to.
  if ((usage & D3DUSAGE_RENDERTARGET) &&
      (!(fmt->flags & FMT_RENDERTARGET) || type == D3DRTYPE_VOLUMETEXTURE || type == D3DRTYPE_VOLUME))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_FILTER) && !(fmt->flags & FMT_FILTER))
    return D3DERR_NOTAVAILABLE;
  if ((usage & D3DUSAGE_QUERY_POSTPIXELSHADER_BLENDING) && !(fmt->flags & FMT_BLEND))
    return D3DERR_NOTAVAILABLE;
  // Vertex texture fetch (vs_3_0) reads the 32-bit float formats.
  if ((usage & D3DUSAGE_QUERY_VERTEXTEXTURE) &&
      (a.caps.VertexShaderVersion < D3DVS_VERSION(3, 0) ||
        (format != D3DFMT_R32F && format != D3DFMT_A32B32G32R32F) || type == D3DRTYPE_VOLUMETEXTURE))
    return D3DERR_NOTAVAILABLE;
  // sRGB reads and writes, legacy bump-map queries and displacement maps are refused for every
  // format.
  if (usage & (D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE |
                D3DUSAGE_QUERY_LEGACYBUMPMAP | D3DUSAGE_DMAP))
    return D3DERR_NOTAVAILABLE;
  // Float formats are refused for the wrap-and-mip query.
  if ((usage & D3DUSAGE_QUERY_WRAPANDMIP) && (fmt->flags & FMT_FLOAT))
    return D3DERR_NOTAVAILABLE;
  // Autogen mipmaps need a 2D or cube texture. Compressed or unfilterable formats still succeed,
  // but with D3DOK_NOAUTOGEN, so SUCCEEDED() holds while the caller learns that mips will not be
  // generated.
  if (usage & D3DUSAGE_AUTOGENMIPMAP)
  {
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE)
      return D3DERR_NOTAVAILABLE;
    if ((fmt->flags & FMT_COMPRESSED) || !(fmt->flags & FMT_FILTER))
      return D3DOK_NOAUTOGEN;
  }
  return D3D_OK;
}

// Direct3D object

IDirect3D9 *Direct3DCreate9(UINT sdkVersion)
{
  // Any SDK version other than the exact compiled-in one yields no object.
  if (sdkVersion != D3D_SDK_VERSION)
    return nullptr;
  return new Direct3D9;
}

// Deletes the object once the count reaches zero and returns the decremented count, so the caller
// must not touch the object after a 0 return.
ULONG Direct3D9::Release()
{
  ULONG r = --refs;
  if (r == 0)
    delete this;
  return r;
}

// The adapter count always follows the current profile; the built-in profiles hold one adapter.
UINT Direct3D9::GetAdapterCount() { return (UINT)current_profile().adapters.size(); }

HRESULT Direct3D9::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9 *identifier)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a || !identifier)
    return D3DERR_INVALIDCALL;
  *identifier = a->identifier;
  // WHQLLevel is kept only when the caller asks for it with D3DENUM_WHQL_LEVEL; otherwise it reads
  // 0.
  if (!(flags & D3DENUM_WHQL_LEVEL))
    identifier->WHQLLevel = 0;
  return D3D_OK;
}

// Counts the modes whose format matches exactly; an unknown adapter or a format with no modes
// gives 0.
UINT Direct3D9::GetAdapterModeCount(UINT adapter, D3DFORMAT format)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a)
    return 0;
  UINT n = 0;
  for (const D3DDISPLAYMODE &m : a->modes)
    n += m.Format == format;
  return n;
}

// Returns the mode-th entry among the modes of the given format, in list order. With the built-in
// list, format X8R8G8B8 and mode 11 gives 1920x1080 at 75 Hz, mode 12 gives D3DERR_INVALIDCALL,
// and any mode for an unlisted format gives D3DERR_NOTAVAILABLE.
HRESULT Direct3D9::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT mode, D3DDISPLAYMODE *out)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a || !out)
    return D3DERR_INVALIDCALL;
  UINT n = 0;
  for (const D3DDISPLAYMODE &m : a->modes)
    if (m.Format == format)
    {
      if (n == mode)
      {
        *out = m;
        return D3D_OK;
      }
      n++;
    }
  return n == 0 ? D3DERR_NOTAVAILABLE : D3DERR_INVALIDCALL;
}

// Always reports the profile's fixed desktop mode, regardless of the modes list.
HRESULT Direct3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE *mode)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a || !mode)
    return D3DERR_INVALIDCALL;
  *mode = a->desktopMode;
  return D3D_OK;
}

// Display format and the back-buffer formats that may go with it.
static bool display_pair(D3DFORMAT display, D3DFORMAT backBuffer, bool windowed)
{
  switch (display)
  {
  case D3DFMT_X8R8G8B8:
    return backBuffer == D3DFMT_X8R8G8B8 || backBuffer == D3DFMT_A8R8G8B8;
  case D3DFMT_R5G6B5:
    return backBuffer == D3DFMT_R5G6B5;
  case D3DFMT_X1R5G5B5:
    return backBuffer == D3DFMT_X1R5G5B5 || backBuffer == D3DFMT_A1R5G5B5;
  case D3DFMT_A2R10G10B10:
    return !windowed && backBuffer == D3DFMT_A2R10G10B10;
  default:
    return false;
  }
}

HRESULT Direct3D9::CheckDeviceType(UINT adapter, D3DDEVTYPE type, D3DFORMAT displayFormat,
  D3DFORMAT backBufferFormat, BOOL windowed)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a)
    return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)
    return D3DERR_NOTAVAILABLE;
  // In windowed mode an unknown back-buffer format means "same as the display". Example: windowed
  // X8R8G8B8 with D3DFMT_UNKNOWN is checked as the pair X8R8G8B8/X8R8G8B8 and succeeds, whereas
  // full-screen UNKNOWN reaches display_pair unchanged and fails.
  if (backBufferFormat == D3DFMT_UNKNOWN && windowed)
    backBufferFormat = displayFormat;
  if (refused(*a, displayFormat) || refused(*a, backBufferFormat))
    return D3DERR_NOTAVAILABLE;
  return display_pair(displayFormat, backBufferFormat, windowed != 0) ? D3D_OK : D3DERR_NOTAVAILABLE;
}

HRESULT Direct3D9::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
  D3DRESOURCETYPE resourceType, D3DFORMAT checkFormat)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a)
    return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)
    return D3DERR_NOTAVAILABLE;
  // The adapter format must be a display format paired with itself under full-screen rules, so
  // A2R10G10B10 is accepted here as well.
  if (!display_pair(adapterFormat, adapterFormat, false))
    return D3DERR_NOTAVAILABLE;
  return check_format_support(*a, usage, resourceType, checkFormat);
}

HRESULT Direct3D9::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
  D3DMULTISAMPLE_TYPE multiSample, DWORD *qualityLevels)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  // The DWORD cast turns negative enum values into large ones, so the single bound also rejects
  // them before the quality-level array is indexed.
  if (!a || (DWORD)multiSample > 16)
    return D3DERR_INVALIDCALL;
  const FormatInfo *fmt = find_format(surfaceFormat);
  DWORD levels = a->multiSampleQualityLevels[multiSample];
  // D3DMULTISAMPLE_NONE always reports one quality level, whatever the profile's table holds for
  // it.
  if (multiSample == D3DMULTISAMPLE_NONE)
    levels = 1;
  // The surface must be a known, unrefused render-target or depth format, and the type must have
  // at least one quality level; on failure the count is zeroed rather than left untouched.
  if (!fmt || refused(*a, surfaceFormat) || !(fmt->flags & (FMT_RENDERTARGET | FMT_DEPTH)) || levels == 0)
  {
    if (qualityLevels)
      *qualityLevels = 0;
    return D3DERR_NOTAVAILABLE;
  }
  if (qualityLevels)
    *qualityLevels = levels;
  return D3D_OK;
}

HRESULT Direct3D9::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
  D3DFORMAT renderTargetFormat, D3DFORMAT depthStencilFormat)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a)
    return D3DERR_INVALIDCALL;
  // Each format is checked on its own as a surface: the depth format with depth-stencil usage and
  // the colour format with render-target usage; no pairing rule between the two is applied.
  if (check_format_support(*a, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depthStencilFormat) != D3D_OK ||
      check_format_support(*a, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, renderTargetFormat) != D3D_OK)
    return D3DERR_NOTAVAILABLE;
  return D3D_OK;
}

// Copies the profile's caps, then stamps in the requested device type and adapter ordinal, so HAL
// and REF report the same capabilities.
HRESULT Direct3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9 *caps)
{
  const OstD3D9Adapter *a = profile_adapter(adapter);
  if (!a || !caps)
    return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)
    return D3DERR_NOTAVAILABLE;
  *caps = a->caps;
  caps->DeviceType = type;
  caps->AdapterOrdinal = adapter;
  return D3D_OK;
}

HRESULT Direct3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
  D3DPRESENT_PARAMETERS *params, IDirect3DDevice9 **device)
{
  if (!device || !params)
    return D3DERR_INVALIDCALL;
  *device = nullptr;
  if (!profile_adapter(adapter))
    return D3DERR_INVALIDCALL;
  if (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF)
    return D3DERR_NOTAVAILABLE;
  // Exactly one vertex-processing flag must be set. For example, HARDWARE|MIXED masks to a value
  // equal to none of the three and fails, as does passing none at all.
  DWORD vp = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING |
                               D3DCREATE_MIXED_VERTEXPROCESSING);
  if (vp != D3DCREATE_SOFTWARE_VERTEXPROCESSING && vp != D3DCREATE_HARDWARE_VERTEXPROCESSING &&
      vp != D3DCREATE_MIXED_VERTEXPROCESSING)
    return D3DERR_INVALIDCALL;
  // Device construction and init are separate so that a failing init can be undone through
  // Release, which disposes of the half-built device; its HRESULT is passed back unchanged.
  Device *d = new Device(this, adapter, type, focusWindow, behaviorFlags);
  HRESULT hr = d->init(params);
  if (FAILED(hr))
  {
    d->Release();
    return hr;
  }
  *device = d;
  return D3D_OK;
}
