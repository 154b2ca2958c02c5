/*
 * Picks a Direct3D 9 adapter, display mode, multisample level, depth format and vertex processing
 * mode, then creates the device and its back-buffer surfaces. select_adapter runs first: it fills
 * drv.adapter and drv.caps from adapter caps and the optional VideoModeCallbacks. create_device
 * then builds drv.pp from the chosen mode, creates the device with a fallback over vertex
 * processing modes, takes the render target and creates the depth surfaces. It then rereads caps
 * from the live device, because the stencil bits are only known at that point, and sets the
 * initial render state. Most results are written into the shared drv record, which later calls
 * read.
 */
#include "drv3dInternal.h"
#include <workCycle/ost_mainWindow.h>
#include <ioSys/ost_dataBlock.h>
#include <win32/ost_win32_thread.h>
#include <strings.h>
#include <util/ost_string.h>

// Milliseconds select_adapter sleeps before it queries adapters; zero or a negative value skips
// the sleep.
int drv_adapter_select_sleep_msec = 100;
// When set, create_device passes the new device through this function and stores whatever it
// returns as drv.device.
IDirect3DDevice9 *(*drv_device_wrapper)(IDirect3DDevice9 *device) = nullptr;

namespace
{
// A candidate depth-stencil format with its depth and stencil bit counts and the back-buffer bits
// per pixel it is paired with; that pairing only matters when zbits_same_as_render is set.
struct DepthFormat
{
  D3DFORMAT fmt;
  int depth, stencil, color;
};
// Order matters. A VideoModeCallbacks sees the formats in this order, and a later accepted entry
// overrides an earlier one. Without a callback, the order only decides which entry is seen first.
const DepthFormat depth_formats[] = {{D3DFMT_D32, 32, 0, 32}, {D3DFMT_D15S1, 15, 1, 16}, {D3DFMT_D24S8, 24, 8, 32},
  {D3DFMT_D16, 16, 0, 16}, {D3DFMT_D24X8, 24, 0, 32}, {D3DFMT_D24X4S4, 24, 4, 32},
  {D3DFMT_D16_LOCKABLE, 16, 0, 16}};

// Four-character codes probed with CheckDeviceFormat in readDeviceCaps; a successful check sets
// DRVCAP2_INSTANCING or DRVCAP2_DF24 respectively.
const D3DFORMAT FMT_INST = (D3DFORMAT)MAKEFOURCC('I', 'N', 'S', 'T');
const D3DFORMAT FMT_DF24 = (D3DFORMAT)MAKEFOURCC('D', 'F', '2', '4');

// Reads exactly digits characters with no length or separator check and shifts each hex_digit
// value in four bits at a time, so the first character is most significant. For example, digit
// values 1 then 0 give 0x10.
uint64_t hex_value(const char *s, int digits)
{
  uint64_t v = 0;
  for (int i = 0; i < digits; i++)
    v = (v << 4) | (uint64_t)hex_digit(s[i]);
  return v;
}

// Fills caps for the given adapter with the current drv.devType. Stencil bits are passed as -1, so
// stencil caps are included before any depth format is known.
bool read_adapter_caps(int adapter, DriverCaps &caps)
{
  D3DCAPS9 d3dCaps;
  HRESULT hr = drv.d3d->GetDeviceCaps(adapter, drv.devType, &d3dCaps);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Can't get device caps");
    return false;
  }
  readDeviceCaps(caps, d3dCaps, -1);
  return true;
}

// A null callback accepts every device.
bool callback_accepts(VideoModeCallbacks *cb, const DriverCaps &caps)
{
  return !cb || cb->isDeviceValid(caps.capsFlags);
}
} // namespace

// Counts colour bits only: X8R8G8B8 gives 24 but A8R8G8B8 gives 32. Unlisted formats give 0, so
// they pass the depth <= bits test in drv_choose_display_mode and the < 24 dithering test in
// create_device.
int drv_format_color_depth(D3DFORMAT fmt)
{
  switch (fmt)
  {
  case D3DFMT_R8G8B8:
  case D3DFMT_X8R8G8B8: return 24;
  case D3DFMT_A8R8G8B8: return 32;
  case D3DFMT_R5G6B5: return 16;
  case D3DFMT_X1R5G5B5:
  case D3DFMT_A1R5G5B5: return 15;
  case D3DFMT_A4R4G4B4:
  case D3DFMT_X4R4G4B4: return 12;
  case D3DFMT_R3G3B2:
  case D3DFMT_A8R3G3B2: return 8;
  default: return 0;
  }
}

// Storage size of one pixel, padding included. Unknown formats give 0, which matches no
// DepthFormat color value, so with zbits_same_as_render every depth format would be skipped.
int drv_format_bits_per_pixel(D3DFORMAT fmt)
{
  switch (fmt)
  {
  case D3DFMT_R8G8B8: return 24;
  case D3DFMT_A8R8G8B8:
  case D3DFMT_X8R8G8B8:
  case D3DFMT_A2R10G10B10:
  case D3DFMT_A2B10G10R10:
  case D3DFMT_A8B8G8R8:
  case D3DFMT_X8B8G8R8: return 32;
  case D3DFMT_R5G6B5:
  case D3DFMT_X1R5G5B5:
  case D3DFMT_A1R5G5B5:
  case D3DFMT_A4R4G4B4:
  case D3DFMT_X4R4G4B4:
  case D3DFMT_A8R3G3B2: return 16;
  case D3DFMT_R3G3B2: return 8;
  default: return 0;
  }
}

// Accepts exactly 35 characters laid out as 8-4-4-16 hex digits with dashes at offsets 8, 13 and
// 18. Data4's eight bytes come from two-digit pairs starting at offset 19. The digits themselves
// are not validated.
bool drv_parse_adapter_guid(const char *text, GUID &guid)
{
  if (!text || strlen(text) != 35 || text[8] != '-' || text[13] != '-' || text[18] != '-')
    return false;
  guid.Data1 = (uint32_t)hex_value(text, 8);
  guid.Data2 = (uint16_t)hex_value(text + 9, 4);
  guid.Data3 = (uint16_t)hex_value(text + 14, 4);
  for (int i = 0; i < 8; i++)
    guid.Data4[i] = (uint8_t)hex_value(text + 19 + i * 2, 2);
  return true;
}

// Converts D3DCAPS9 into DriverCaps: three flag words, raw compare and blend masks copied through,
// texture limits, and pixel shader model bits. The struct is zeroed first, so any field not set
// below reads as zero. stencil_bits of zero drops all stencil operation caps; any other value,
// including -1, keeps them.
void readDeviceCaps(DriverCaps &caps, const D3DCAPS9 &c, int stencil_bits)
{
  memset(&caps, 0, sizeof(caps));
  uint32_t f = 0;
  if (c.RasterCaps & D3DPRASTERCAPS_ZBUFFERLESSHSR)
    f |= DRVCAP_ZBUFFERLESS_HSR;
  if (c.RasterCaps & D3DPRASTERCAPS_DEPTHBIAS)
    f |= DRVCAP_DEPTH_BIAS;
  if (c.TextureFilterCaps & D3DPTFILTERCAPS_MINFANISOTROPIC)
    f |= DRVCAP_MIN_ANISOTROPIC;
  if (c.ShadeCaps & D3DPSHADECAPS_ALPHAGOURAUDBLEND)
    f |= DRVCAP_ALPHA_GOURAUD;
  if (c.TextureCaps & D3DPTEXTURECAPS_MIPMAP)
    f |= DRVCAP_MIPMAP;
  if (c.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)
    f |= DRVCAP_CUBEMAP;
  if (c.TextureCaps & D3DPTEXTURECAPS_VOLUMEMAP)
    f |= DRVCAP_VOLUMEMAP;
  if (c.TextureAddressCaps & D3DPTADDRESSCAPS_CLAMP)
    f |= DRVCAP_ADDR_CLAMP;
  if (c.TextureAddressCaps & D3DPTADDRESSCAPS_MIRROR)
    f |= DRVCAP_ADDR_MIRROR;
  if (c.TextureAddressCaps & D3DPTADDRESSCAPS_BORDER)
    f |= DRVCAP_ADDR_BORDER;
  if (c.TextureAddressCaps & D3DPTADDRESSCAPS_WRAP)
    f |= DRVCAP_ADDR_WRAP;
  if (stencil_bits != 0)
  {
    static const uint32_t stencil[][2] = {{D3DSTENCILCAPS_DECR, DRVCAP_STENCIL_DECR},
      {D3DSTENCILCAPS_INCR, DRVCAP_STENCIL_INCR}, {D3DSTENCILCAPS_DECRSAT, DRVCAP_STENCIL_DECRSAT},
      {D3DSTENCILCAPS_INCRSAT, DRVCAP_STENCIL_INCRSAT}, {D3DSTENCILCAPS_INVERT, DRVCAP_STENCIL_INVERT},
      {D3DSTENCILCAPS_KEEP, DRVCAP_STENCIL_KEEP}, {D3DSTENCILCAPS_REPLACE, DRVCAP_STENCIL_REPLACE},
      {D3DSTENCILCAPS_ZERO, DRVCAP_STENCIL_ZERO}};
    for (const auto &s : stencil)
      if (c.StencilCaps & s[0])
        f |= s[1];
  }
  if (c.VertexProcessingCaps & D3DVTXPCAPS_DIRECTIONALLIGHTS)
    f |= DRVCAP_DIRECTIONAL_LIGHTS;
  if (c.VertexProcessingCaps & D3DVTXPCAPS_POSITIONALLIGHTS)
    f |= DRVCAP_POSITIONAL_LIGHTS;
  if (c.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP)
    f |= DRVCAP_TSS_ARG_TEMP;
  if (c.RasterCaps & D3DPRASTERCAPS_FOGVERTEX)
    f |= DRVCAP_VERTEX_FOG;
  if (c.RasterCaps & D3DPRASTERCAPS_FOGTABLE)
    f |= DRVCAP_TABLE_FOG;
  if (c.RasterCaps & D3DPRASTERCAPS_FOGRANGE)
    f |= DRVCAP_RANGE_FOG;
  if (c.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
    f |= DRVCAP_HW_TNL;
  if (c.TextureFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
    f |= DRVCAP_LINEAR_FILTER;
  if (c.TextureFilterCaps & D3DPTFILTERCAPS_MAGFANISOTROPIC)
    f |= DRVCAP_MAG_ANISOTROPIC;
  caps.capsFlags = f;

  uint32_t f2 = 0;
  if (c.TextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR)
    f2 |= DRVCAP2_MIP_LINEAR;
  if (c.TextureCaps & D3DPTEXTURECAPS_ALPHAPALETTE)
    f2 |= DRVCAP2_ALPHA_PALETTE;
  if (c.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP)
    f2 |= DRVCAP2_MIP_CUBEMAP;
  // Non-power-of-two textures count as supported either when the conditional cap is set or when
  // the power-of-two restriction is absent.
  if ((c.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) || !(c.TextureCaps & D3DPTEXTURECAPS_POW2))
    f2 |= DRVCAP2_NONPOW2;
  if (c.TextureCaps & D3DPTEXTURECAPS_MIPVOLUMEMAP)
    f2 |= DRVCAP2_MIP_VOLUMEMAP;
  if (c.PrimitiveMiscCaps & D3DPMISCCAPS_COLORWRITEENABLE)
    f2 |= DRVCAP2_COLOR_WRITE_MASK;
  if (c.RasterCaps & D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS)
    f2 |= DRVCAP2_SLOPE_SCALE_DEPTH_BIAS;
  if (c.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND)
    f2 |= DRVCAP2_SEPARATE_ALPHA_BLEND;
  // Instancing is assumed for vertex shader major version 3 and above. Otherwise it is probed by
  // format check, always against adapter 0 on a HAL device, whatever adapter the caps came from.
  bool inst = D3DSHADER_VERSION_MAJOR(c.VertexShaderVersion) > 2;
  if (!inst && drv.d3d)
    inst = drv.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, FMT_INST) == D3D_OK;
  if (inst)
    f2 |= DRVCAP2_INSTANCING;
  if (c.SrcBlendCaps & D3DPBLENDCAPS_BLENDFACTOR)
    f2 |= DRVCAP2_BLEND_FACTOR;
  if (c.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP)
    f2 |= DRVCAP2_BLEND_OP;
  // Probed like the instancing check above, on adapter 0 with a HAL device. It is skipped when
  // drv.d3d is null.
  if (drv.d3d &&
      drv.d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_SURFACE, FMT_DF24) == D3D_OK)
    f2 |= DRVCAP2_DF24;
  caps.capsFlags2 = f2;

  caps.zCmpCaps = c.ZCmpCaps;
  caps.alphaCmpCaps = c.AlphaCmpCaps;
  caps.srcBlendCaps = c.SrcBlendCaps;
  caps.destBlendCaps = c.DestBlendCaps;
  caps.textureOpCaps = c.TextureOpCaps;
  caps.minTexWidth = caps.minTexHeight = 1;
  caps.maxTexWidth = (int)c.MaxTextureWidth;
  caps.maxTexHeight = (int)c.MaxTextureHeight;
  caps.minCubeSize = 1;
  // Cube faces are square, so the smaller of the two texture limits bounds them; for example, 8192
  // by 4096 gives 4096.
  caps.maxCubeSize = caps.maxTexWidth < caps.maxTexHeight ? caps.maxTexWidth : caps.maxTexHeight;
  caps.minVolSize = 1;
  // The volume size is also capped by MaxTextureHeight. For example, an extent of 2048 with height
  // 8192 gives 2048.
  caps.maxVolSize = (int)(c.MaxVolumeExtent < c.MaxTextureHeight ? c.MaxVolumeExtent : c.MaxTextureHeight);
  // A square-only device reports an aspect of 1 whatever MaxTextureAspectRatio says.
  caps.maxTexAspect = (c.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : (int)c.MaxTextureAspectRatio;
  caps.maxTexCoordSets = (int)(c.FVFCaps & D3DFVFCAPS_TEXCOORDCOUNTMASK);
  caps.maxBlendStages = (int)c.MaxTextureBlendStages;
  caps.maxSimultaneousTextures = (int)c.MaxSimultaneousTextures;
  caps.maxActiveLights = (int)c.MaxActiveLights;
  caps.maxClipPlanes = (int)c.MaxUserClipPlanes;
  // A zero MaxStreams is read as 16.
  caps.maxStreams = c.MaxStreams ? (int)c.MaxStreams : 16;
  caps.maxStreamStride = (int)c.MaxStreamStride;
  caps.maxVsConsts = (int)c.MaxVertexShaderConst;
  caps.vsVersion = c.VertexShaderVersion;
  caps.maxPrimitives = (int)c.MaxPrimitiveCount;
  caps.maxVertexIndex = (int)c.MaxVertexIndex;
  caps.pixelOffsetU = caps.pixelOffsetV = 0.5f;

  // Only the low 16 bits carry major.minor. For example, 0x0200 sets PS 1.1, 1.3, 1.4 and 2.0 but
  // not 3.0.
  uint32_t ps = c.PixelShaderVersion & 0xFFFF, models = 0;
  if (ps >= 0x101)
    models |= DRV_PS_1_1;
  if (ps >= 0x103)
    models |= DRV_PS_1_3;
  if (ps >= 0x104)
    models |= DRV_PS_1_4;
  if (ps >= 0x200)
    models |= DRV_PS_2_0;
  if (ps >= 0x300)
    models |= DRV_PS_3_0;
  bool swizzle = (c.PS20Caps.Caps & D3DPS20CAPS_ARBITRARYSWIZZLE) != 0;
  // At least 512 PS 2.0 instruction slots adds one extended 2.x model bit, DRV_PS_2_A with
  // arbitrary swizzle and DRV_PS_2_B without.
  if (c.PS20Caps.NumInstructionSlots >= 512)
    models |= swizzle ? DRV_PS_2_A : DRV_PS_2_B;
  caps.psModels = models;
  caps.maxRenderTargets = (int)c.NumSimultaneousRTs;
  caps.psArbitrarySwizzle = swizzle ? 1 : 0;

  uint32_t f3 = 0;
  const DWORD linear = D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR;
  const DWORD aniso = D3DPTFILTERCAPS_MINFANISOTROPIC | D3DPTFILTERCAPS_MAGFANISOTROPIC;
  if (c.RasterCaps & D3DPRASTERCAPS_WBUFFER)
    f3 |= DRVCAP3_WBUFFER;
  if (c.RasterCaps & D3DPRASTERCAPS_WFOG)
    f3 |= DRVCAP3_WFOG;
  if (c.RasterCaps & D3DPRASTERCAPS_ZFOG)
    f3 |= DRVCAP3_ZFOG;
  if (c.FVFCaps & D3DFVFCAPS_PSIZE)
    f3 |= DRVCAP3_FVF_PSIZE;
  if (c.CubeTextureFilterCaps & linear)
    f3 |= DRVCAP3_CUBE_LINEAR;
  if (c.CubeTextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR)
    f3 |= DRVCAP3_CUBE_MIP_LINEAR;
  if (c.CubeTextureFilterCaps & aniso)
    f3 |= DRVCAP3_CUBE_ANISOTROPIC;
  if (c.VolumeTextureFilterCaps & linear)
    f3 |= DRVCAP3_VOL_LINEAR;
  if (c.VolumeTextureFilterCaps & D3DPTFILTERCAPS_MIPFLINEAR)
    f3 |= DRVCAP3_VOL_MIP_LINEAR;
  if (c.VolumeTextureFilterCaps & aniso)
    f3 |= DRVCAP3_VOL_ANISOTROPIC;
  caps.capsFlags3 = f3;

  // maxAnisotropy is only taken when some texture, cube or volume filter reports anisotropic
  // support, and is 0 otherwise.
  bool anyAniso = ((c.TextureFilterCaps | c.CubeTextureFilterCaps | c.VolumeTextureFilterCaps) & aniso) != 0;
  caps.maxAnisotropy = anyAniso ? (int)c.MaxAnisotropy : 0;
  caps.maxPointSize = c.MaxPointSize;
}

// Must run after drv.caps is final. Mip modes are encoded as 1 when mipmaps are unsupported, 3
// when linear mip filtering is available and 2 otherwise. Filter values are 1 for linear and 0
// otherwise. It also resets the cached fog type and fog curve to 0.
void drv_derive_filter_caps()
{
  const DriverCaps &c = drv.caps;
  DriverFilterCaps &f = drv.filterCaps;
  f.texFilter = (c.capsFlags & DRVCAP_LINEAR_FILTER) ? 1 : 0;
  f.texMipMode = !(c.capsFlags & DRVCAP_MIPMAP) ? 1 : (c.capsFlags2 & DRVCAP2_MIP_LINEAR) ? 3 : 2;
  f.cubeFilter = (c.capsFlags3 & DRVCAP3_CUBE_LINEAR) ? 1 : 0;
  f.cubeMipMode = !(c.capsFlags2 & DRVCAP2_MIP_CUBEMAP) ? 1 : (c.capsFlags3 & DRVCAP3_CUBE_MIP_LINEAR) ? 3 : 2;
  f.volFilter = (c.capsFlags3 & DRVCAP3_VOL_LINEAR) ? 1 : 0;
  f.volMipMode = !(c.capsFlags2 & DRVCAP2_MIP_VOLUMEMAP) ? 1 : (c.capsFlags3 & DRVCAP3_VOL_MIP_LINEAR) ? 3 : 2;
  drv_state_cache.fogType = 0;
  drv_fog_curve = 0;
}

// Chooses drv.adapter and fills drv.caps, returning false with drv.adapter still -1 on most
// failures. Windowed mode always uses adapter 0. Fullscreen first tries the adapter named by
// adapter_guid in the directx block, then falls back to scanning all adapters.
bool select_adapter(VideoModeCallbacks *cb, const DataBlock &directx)
{
  if (drv_adapter_select_sleep_msec > 0)
    Sleep(drv_adapter_select_sleep_msec);
  drv.callbacks = cb;
  drv.adapter = -1;
  IDirect3D9 *d3d = drv.d3d;
  HRESULT hr;

  // A windowed device must accept the current desktop format as both display and back-buffer
  // format on adapter 0; no other adapter is considered.
  if (drv.windowed)
  {
    D3DDISPLAYMODE mode;
    hr = d3d->GetAdapterDisplayMode(0, &mode);
    if (FAILED(hr))
    {
      DRV_ERROR_CODE(hr, "Can't get primary adapter display mode");
      return false;
    }
    hr = d3d->CheckDeviceType(0, drv.devType, mode.Format, mode.Format, TRUE);
    if (FAILED(hr))
    {
      DRV_ERROR_CODE(hr, "Hardware acceleration not available");
      return false;
    }
    if (!read_adapter_caps(0, drv.caps))
      return false;
    if (!callback_accepts(cb, drv.caps))
    {
      DRV_ERROR("No valid device found");
      return false;
    }
    drv.adapter = 0;
    return true;
  }

  // A parsed adapter_guid that matches an adapter decides the outcome outright. If the callback
  // rejects that adapter, selection fails instead of falling back to the scan. An unparsable or
  // unmatched GUID goes on to the scan.
  int count = (int)d3d->GetAdapterCount();
  GUID want;
  if (drv_parse_adapter_guid(directx.getStr("adapter_guid", nullptr), want))
    for (int i = 0; i < count; i++)
    {
      D3DADAPTER_IDENTIFIER9 id;
      if (FAILED(d3d->GetAdapterIdentifier(i, 0, &id)) || memcmp(&id.DeviceIdentifier, &want, sizeof(GUID)) != 0)
        continue;
      if (!read_adapter_caps(i, drv.caps))
        return false;
      if (!callback_accepts(cb, drv.caps))
      {
        DRV_ERROR("No valid device found");
        return false;
      }
      drv.adapter = i;
      return true;
    }

  // The first accepted adapter is taken. A later one replaces it only when the callback's
  // compareDevices rates it below zero against the current choice, so without a callback the first
  // accepted adapter wins.
  DriverCaps chosen = {};
  for (int i = 0; i < count; i++)
  {
    DriverCaps caps;
    D3DCAPS9 d3dCaps;
    if (FAILED(d3d->GetDeviceCaps(i, drv.devType, &d3dCaps)))
      continue;
    readDeviceCaps(caps, d3dCaps, -1);
    if (!callback_accepts(cb, caps))
      continue;
    if (drv.adapter < 0 || (cb && cb->compareDevices(caps.capsFlags, chosen.capsFlags) < 0))
    {
      drv.adapter = i;
      chosen = caps;
    }
  }
  if (drv.adapter < 0)
  {
    DRV_ERROR("No suitable devices found");
    return false;
  }
  drv.caps = chosen;
  // The identifier query must succeed for the selection to count.
  D3DADAPTER_IDENTIFIER9 id;
  hr = d3d->GetAdapterIdentifier(drv.adapter, 0, &id);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Can't get adapter info");
    return false;
  }
  return true;
}

// Enumerates modes of one format picked from bits: above 16 uses X8R8G8B8, exactly 16 uses R5G6B5
// and below that uses A1R5G5B5. Modes deeper than bits are skipped. A deeper mode beats a
// shallower one outright; at equal depth, the smaller squared size distance wins, with the squared
// refresh distance breaking ties. For example, a 1024x768 request scores 1280x720 at 256*256 +
// 48*48 = 67840.
bool drv_choose_display_mode(IDirect3D9 *d3d, int adapter, int w, int h, int hz, int bits, D3DDISPLAYMODE &mode)
{
  D3DFORMAT fmt = bits > 16 ? D3DFMT_X8R8G8B8 : bits == 16 ? D3DFMT_R5G6B5 : D3DFMT_A1R5G5B5;
  bool found = false;
  int count = (int)d3d->GetAdapterModeCount(adapter, fmt);
  int64_t bestDist = 0, bestHz = 0;
  int bestDepth = 0;
  for (int i = 0; i < count; i++)
  {
    D3DDISPLAYMODE m;
    if (FAILED(d3d->EnumAdapterModes(adapter, fmt, i, &m)))
      continue;
    int depth = drv_format_color_depth(m.Format);
    if (depth > bits)
      continue;
    int64_t dw = (int64_t)m.Width - w, dh = (int64_t)m.Height - h, dhz = (int64_t)m.RefreshRate - hz;
    int64_t dist = dw * dw + dh * dh, hzDist = dhz * dhz;
    // Once a mode is held, shallower modes can never replace it.
    if (found && depth < bestDepth)
      continue;
    if (!found || depth > bestDepth || dist < bestDist || (dist == bestDist && hzDist < bestHz))
    {
      mode = m;
      bestDepth = depth;
      bestDist = dist;
      bestHz = hzDist;
      found = true;
    }
  }
  return found;
}

// Counts down from maxaa, capped at 16, and returns the first sample count the device accepts, or
// 0. The loop stops once the next count would fall below 2, so maxaa 4 tries 4, 3 and 2, while
// maxaa 1 tries only 1.
int drv_choose_multisample(IDirect3D9 *d3d, int adapter, D3DDEVTYPE type, D3DFORMAT fmt, bool windowed, int maxaa,
  int &quality)
{
  quality = 0;
  if (maxaa > 16)
    maxaa = 16;
  for (int n = maxaa; n >= 1; n--)
  {
    DWORD levels = 0;
    if (SUCCEEDED(d3d->CheckDeviceMultiSampleType(adapter, type, fmt, windowed, (D3DMULTISAMPLE_TYPE)n, &levels)))
    {
      // The highest quality index is one less than the number of quality levels reported; 0 levels
      // leaves quality at 0.
      quality = levels > 0 ? (int)levels - 1 : 0;
      return n;
    }
    if (n - 1 < 2)
      break;
  }
  return 0;
}

// Returns D3DFMT_UNKNOWN when no table format passes the device checks. stencil_bits and
// color_bits are written only on success. beginDepthChoice is called before any offer.
D3DFORMAT drv_choose_depth_format(IDirect3D9 *d3d, int adapter, D3DDEVTYPE type, D3DFORMAT display_fmt,
  D3DFORMAT bb_fmt, bool zbits_same_as_render, VideoModeCallbacks *cb, int &stencil_bits, int &color_bits)
{
  const DepthFormat *taken = nullptr;
  if (cb)
    cb->beginDepthChoice();
  int bpp = drv_format_bits_per_pixel(bb_fmt);
  for (const DepthFormat &f : depth_formats)
  {
    if (zbits_same_as_render && f.color != bpp)
      continue;
    if (FAILED(d3d->CheckDeviceFormat(adapter, type, display_fmt, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, f.fmt)))
      continue;
    if (FAILED(d3d->CheckDepthStencilMatch(adapter, type, display_fmt, bb_fmt, f.fmt)))
      continue;
    bool take;
    if (cb)
      take = cb->offerDepthFormat(f.depth, f.stencil);
    else
      take = !taken || f.depth > taken->depth || (f.depth == taken->depth && f.stencil < taken->stencil);
    if (take)
      taken = &f;
  }
  if (!taken)
    return D3DFMT_UNKNOWN;
  stencil_bits = taken->stencil;
  color_bits = taken->color;
  return taken->fmt;
}

// May change adapter and device type as well as vp_mode. An adapter whose description contains the
// searched text overrides the caller's adapter and forces a reference device, leaving vp_mode
// untouched.
void drv_choose_vertex_processing(IDirect3D9 *d3d, int &adapter, D3DDEVTYPE &type, int &vp_mode)
{
  type = D3DDEVTYPE_HAL;
  int count = (int)d3d->GetAdapterCount();
  for (int i = 0; i < count; i++)
  {
    D3DADAPTER_IDENTIFIER9 id;
    if (SUCCEEDED(d3d->GetAdapterIdentifier(i, 0, &id)) && strstr(id.Description, "PerfHUD"))
    {
      adapter = i;
      type = D3DDEVTYPE_REF;
      return;
    }
  }
  // If the HAL caps cannot be read, the caller's vp_mode stays as it was.
  D3DCAPS9 caps;
  if (FAILED(d3d->GetDeviceCaps(adapter, D3DDEVTYPE_HAL, &caps)))
    return;
  if (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)
  {
    // Hardware transform and lighting counts as hardware processing only with vertex shader 1.1 or
    // later.
    vp_mode = caps.VertexShaderVersion >= D3DVS_VERSION(1, 1) ? VPMODE_HARDWARE : VPMODE_SOFTWARE;
    return;
  }
  // Without hardware transform and lighting, vp_mode is only forced to software for the listed
  // vendor and device IDs; all other devices keep the caller's value.
  D3DADAPTER_IDENTIFIER9 id;
  if (FAILED(d3d->GetAdapterIdentifier(adapter, 0, &id)) || id.VendorId != 0x8086)
    return;
  static const DWORD slow_ids[] = {0x2562, 0x2572, 0x2582, 0x2782, 0x3577, 0x3582};
  for (DWORD d : slow_ids)
    if (id.DeviceId == d)
      vp_mode = VPMODE_SOFTWARE;
}

// Needs drv.bb.depthW, depthH and depthFmt set and drv.device created.
bool drv_create_depth_surfaces()
{
  BackBufferRecord &bb = drv.bb;
  // Lockable depth formats must keep their contents, so discard is turned off for them.
  bool discard = bb.depthFmt != D3DFMT_D16_LOCKABLE && bb.depthFmt != D3DFMT_D32F_LOCKABLE;
  HRESULT hr = drv.device->CreateDepthStencilSurface(bb.depthW, bb.depthH, bb.depthFmt, D3DMULTISAMPLE_NONE, 0,
    discard, &bb.depth, nullptr);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Can't create z-buffer");
    return false;
  }
  if (drv.msType)
  {
    hr = drv.device->CreateDepthStencilSurface(bb.depthW, bb.depthH, bb.depthFmt, (D3DMULTISAMPLE_TYPE)drv.msType,
      drv.msQuality, discard, &bb.msDepth, nullptr);
    if (FAILED(hr))
    {
      DRV_ERROR_CODE(hr, "Can't create z-buffer");
      return false;
    }
  }
  else
  {
    // Without multisampling, msDepth aliases depth. The extra reference keeps the release of both
    // pointers in drv_release_backbuffer_surfaces balanced.
    bb.msDepth = bb.depth;
    bb.msDepth->AddRef();
  }
  // The multisampled surface, or its alias, is the one bound to the device.
  hr = drv.device->SetDepthStencilSurface(bb.msDepth);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Can't set z-buffer to device");
    return false;
  }
  return true;
}

// Releases and nulls the colour and both depth pointers; a second call finds nulls and does
// nothing.
void drv_release_backbuffer_surfaces()
{
  BackBufferRecord &bb = drv.bb;
  for (IDirect3DSurface9 **s : {&bb.color, &bb.depth, &bb.msDepth})
  {
    if (*s)
      (*s)->Release();
    *s = nullptr;
  }
}

// GetRenderTarget returns an added reference. It is kept in drv.bb.color and dropped by
// drv_release_backbuffer_surfaces. The back-buffer size and format are read from the surface, not
// from the request.
bool drv_take_backbuffer()
{
  IDirect3DSurface9 *rt = nullptr;
  HRESULT hr = drv.device->GetRenderTarget(0, &rt);
  if (FAILED(hr) || !rt)
  {
    DRV_ERROR_CODE(hr, "Can't get device render target");
    return false;
  }
  D3DSURFACE_DESC desc;
  rt->GetDesc(&desc);
  drv.bb.color = rt;
  drv.bb.w = (int)desc.Width;
  drv.bb.h = (int)desc.Height;
  drv.bb.fmt = desc.Format;
  drv_reset_target_state();
  return true;
}

// Fills drv.pp, creates the device and its depth surfaces, then finalises caps and default state.
// Requires select_adapter to have set drv.adapter. The requested size is clamped to the desktop
// when windowed, or replaced by the chosen mode's size in fullscreen.
bool create_device(VideoModeCallbacks *cb, int width, int height, int refresh_rate, int bits, int min_target_size,
  bool thread_safe)
{
  IDirect3D9 *d3d = drv.d3d;
  const DataBlock &video = drv.videoBlk ? *drv.videoBlk : drv_settings_block("video");
  drv.callbacks = cb;
  // With windowedExt, the requested size is replaced by the video block's maximum back-buffer
  // size, defaulting to the screen size.
  if (drv.windowedExt)
  {
    width = video.getInt("backbuffer_max_w", GetSystemMetrics(SM_CXSCREEN));
    height = video.getInt("backbuffer_max_h", GetSystemMetrics(SM_CYSCREEN));
  }
  // Surfaces from a previous device are released before the parameters are rebuilt.
  memset(&drv.pp, 0, sizeof(drv.pp));
  drv_release_backbuffer_surfaces();

  D3DFORMAT bbFmt;
  HRESULT hr = D3D_OK;
  if (drv.windowed)
  {
    D3DDISPLAYMODE mode;
    hr = d3d->GetAdapterDisplayMode(drv.adapter, &mode);
    if (FAILED(hr))
    {
      DRV_ERROR_CODE(hr, "Can't get primary adapter display mode");
      return false;
    }
    drv.desktopW = (int)mode.Width;
    drv.desktopH = (int)mode.Height;
    if (width > drv.desktopW)
      width = drv.desktopW;
    if (height > drv.desktopH)
      height = drv.desktopH;
    bbFmt = mode.Format;
    drv.pp.FullScreen_RefreshRateInHz = 0;
    drv.pp.Windowed = TRUE;
  }
  else
  {
    D3DDISPLAYMODE mode;
    if (!drv_choose_display_mode(d3d, drv.adapter, width, height, refresh_rate, bits, mode))
    {
      DRV_ERROR("No suitable mode found (%dx%dx%d requested)", width, height, bits);
      return false;
    }
    width = (int)mode.Width;
    height = (int)mode.Height;
    drv.desktopW = width;
    drv.desktopH = height;
    bbFmt = mode.Format;
    // A refresh rate is only requested from the driver when the caller asked for one of at least 1
    // Hz; otherwise 0 lets the default apply.
    drv.pp.FullScreen_RefreshRateInHz = refresh_rate >= 1 ? mode.RefreshRate : 0;
    drv.pp.Windowed = FALSE;
  }

  // Only the two 10-bit names are accepted. Any other value is logged and the mode's format stays.
  if (const char *bf = video.getStr("backbuffer_format", nullptr))
  {
    if (strcasecmp(bf, "A2R10G10B10") == 0)
      bbFmt = D3DFMT_A2R10G10B10;
    else if (strcasecmp(bf, "A2B10G10R10") == 0)
      bbFmt = D3DFMT_A2B10G10R10;
    else
      DRV_ERROR("Invalid backbuffer_format");
  }
  // displayFormat keeps the mode format before any alpha swap, because the device type and depth
  // checks below need the display format.
  drv.displayFormat = bbFmt;
  D3DFORMAT alpha = bbFmt == D3DFMT_X8R8G8B8   ? D3DFMT_A8R8G8B8
                    : bbFmt == D3DFMT_X1R5G5B5 ? D3DFMT_A1R5G5B5
                    : bbFmt == D3DFMT_X4R4G4B4 ? D3DFMT_A4R4G4B4
                                               : D3DFMT_UNKNOWN;
  // X formats are upgraded to their alpha variant when the device accepts it as a back buffer, for
  // example X8R8G8B8 to A8R8G8B8.
  if (alpha != D3DFMT_UNKNOWN &&
      SUCCEEDED(d3d->CheckDeviceType(drv.adapter, drv.devType, drv.displayFormat, alpha, drv.pp.Windowed)))
    bbFmt = alpha;

  drv.screenW = width;
  drv.screenH = height;
  D3DPRESENT_PARAMETERS &pp = drv.pp;
  pp.BackBufferWidth = width;
  pp.BackBufferHeight = height;
  pp.BackBufferFormat = bbFmt;
  pp.BackBufferCount = 1;
  pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
  pp.hDeviceWindow = drv.renderWindow;
  pp.EnableAutoDepthStencil = FALSE;
  pp.Flags = drv.backbufLockable ? D3DPRESENTFLAG_LOCKABLE_BACKBUFFER : 0;
  pp.PresentationInterval = drv.novsync ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;

  drv.msType = 0;
  drv.msQuality = 0;
  // maxaa is overwritten with the sample count actually found, 0 when none.
  if (drv.maxaa > 0)
  {
    drv.msType = drv_choose_multisample(d3d, drv.adapter, drv.devType, bbFmt, drv.pp.Windowed, drv.maxaa,
      drv.msQuality);
    drv.maxaa = drv.msType;
  }
  pp.MultiSampleType = (D3DMULTISAMPLE_TYPE)drv.msType;
  pp.MultiSampleQuality = drv.msQuality;

  drv_choose_vertex_processing(d3d, drv.adapter, drv.devType, drv.vpMode);

  IDirect3DDevice9 *device = nullptr;
  // The first pass makes three attempts at the current vpMode. Each lower vpMode then gets one
  // attempt. The decrement's numeric order sets the fallback order, and the loop ends after
  // VPMODE_SOFTWARE.
  for (int tries = 3;; tries = 1)
  {
    DWORD flags = drv.vpMode == VPMODE_HARDWARE ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                  : drv.vpMode == VPMODE_MIXED  ? D3DCREATE_MIXED_VERTEXPROCESSING
                                                : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    if (thread_safe)
      flags |= D3DCREATE_MULTITHREADED;
    for (int i = 0; i < tries && !device; i++)
    {
      // CreateDevice can write back into the presentation parameters, so each attempt gets a fresh
      // copy, kept only on success.
      D3DPRESENT_PARAMETERS p = pp;
      hr = d3d->CreateDevice(drv.adapter, drv.devType, drv.window, flags, &p, &device);
      if (SUCCEEDED(hr))
        pp = p;
      else
        device = nullptr;
    }
    if (device || drv.vpMode == VPMODE_SOFTWARE)
      break;
    drv.vpMode--;
  }
  if (!device)
  {
    DRV_ERROR_CODE(hr, "Can't create device");
    return false;
  }
  drv.device = drv_device_wrapper ? drv_device_wrapper(device) : device;

  if (!drv_take_backbuffer())
    return false;

  int stencil = 0, colorBits = 0;
  D3DFORMAT depthFmt = drv_choose_depth_format(d3d, drv.adapter, drv.devType, drv.displayFormat, bbFmt,
    drv.zbitsSameAsRender, cb, stencil, colorBits);
  if (depthFmt == D3DFMT_UNKNOWN)
  {
    DRV_ERROR("No suitable z-buffer format found");
    return false;
  }
  drv.stencilBits = stencil;
  drv.depthColorBits = colorBits;
  drv.clearMask = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | (stencil ? D3DCLEAR_STENCIL : 0);
  // Depth surfaces are at least min_target_size on each side; for example, width 800 with min 1024
  // gives depthW 1024.
  drv.bb.depthW = width > min_target_size ? width : min_target_size;
  drv.bb.depthH = height > min_target_size ? height : min_target_size;
  drv.bb.depthFmt = depthFmt;
  if (!drv_create_depth_surfaces())
    return false;

  D3DCAPS9 d3dCaps;
  hr = drv.device->GetDeviceCaps(&d3dCaps);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Can't get device caps");
    return false;
  }
  // Caps are reread from the live device with the real stencil count, so a format without stencil
  // drops the stencil operation caps.
  readDeviceCaps(drv.caps, d3dCaps, stencil);

  if (!init_texture_part())
    return false;

  // W-buffering stays advertised only if it is wanted and the device accepts the render state.
  if (drv.caps.capsFlags3 & DRVCAP3_WBUFFER)
  {
    if (!drv.useWBuf || FAILED(drv.device->SetRenderState(D3DRS_ZENABLE, D3DZB_USEW)))
      drv.caps.capsFlags3 &= ~DRVCAP3_WBUFFER;
  }
  // Dithering is enabled below 24 colour bits. X8R8G8B8 counts as 24 and so is not dithered, while
  // formats missing from drv_format_color_depth count as 0 and are.
  if (drv_format_color_depth(bbFmt) < 24)
    drv.device->SetRenderState(D3DRS_DITHERENABLE, TRUE);
  // The same four-character code as FMT_INST is written into the point size state when instancing
  // was detected.
  if (drv.caps.capsFlags2 & DRVCAP2_INSTANCING)
    drv.device->SetRenderState(D3DRS_POINTSIZE, MAKEFOURCC('I', 'N', 'S', 'T'));
  setview(0, 0, width, height, 0.0f, 1.0f);
  // The aspect uses the desktop size recorded above. For 1920x1080 that is 1.3 * 1920 / 1080,
  // about 2.31.
  set_perspective(1.3f, 1.3f * drv.desktopW / drv.desktopH, 0.1f, 100.0f);
  // Filter caps are derived last, after the W-buffer caps adjustment, and before the default
  // device state is applied.
  drv_derive_filter_caps();
  set_default_device_state();
  return true;
}
