/*
 * settex binds a texture to a sampler and compares each of its TexFields values with the per-stage
 * shadow in drv_state_cache. It sends only the values that differ and updates the shadow after
 * each successful send. While a state block is being recorded, every compared state is sent
 * anyway, so the block captures the full set. The filters come from the texture's modes, falling
 * back to the driver's per-type filter caps, and are cached as bytes through sync_byte. The stage
 * setters send fixed-function texture-stage states and keep the shadow's enabled and transform
 * flags current.
 */
#include "drvTexturesInternal.h"

// Binding textures to sampler stages: only the sampler states that differ from the caches are
// sent. The texture-stage operations of the fixed-function pipeline and the texture factor.

namespace
{
// The bias whose bits switch a sampler to four-texel fetch, and the one that switches it back.
const DWORD LODBIAS_GET4 = 0x34544547;
const DWORD LODBIAS_GET1 = 0x31544547;

// No device check here; settex gets this far only after SetTexture succeeded on an existing
// device.
bool send_sampler(int stage, D3DSAMPLERSTATETYPE type, DWORD value)
{
  HRESULT hr = drv.device->SetSamplerState(stage, type, value);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "stagestate error");
    return false;
  }
  return true;
}

// Filter by category: 0 point, 1 linear, 2 anisotropic.
DWORD category_filter(int category, bool aniso_cap)
{
  if (category == 2)
    return aniso_cap ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
  return category == 1 ? D3DTEXF_LINEAR : D3DTEXF_POINT;
}

DWORD device_filter(const TexFields &f, bool aniso_cap)
{
  switch (f.filterMode)
  {
  case 0:
  {
    const DriverFilterCaps &fc = drv.filterCaps;
    // Mode 0 picks a category: anisotropy above 1 forces anisotropic, otherwise the caps' category
    // for cube, volume or other textures applies. For example, a cube texture with anisotropy 1
    // and cubeFilter 1 gets linear.
    int category = f.anisotropy > 1                ? 2
                   : f.resType == RES3D_CUBETEX ? fc.cubeFilter
                   : f.resType == RES3D_VOLTEX  ? fc.volFilter
                                                  : fc.texFilter;
    return category_filter(category, aniso_cap);
  }
  case 1: return D3DTEXF_POINT;
  case 2: return D3DTEXF_LINEAR;
  case 4: return D3DTEXF_NONE;
  // Mode 3 and any other unlisted mode take anisotropic where the cap allows, else linear.
  default: return aniso_cap ? D3DTEXF_ANISOTROPIC : D3DTEXF_LINEAR;
  }
}

DWORD device_mip_filter(const TexFields &f)
{
  int mode = f.mipFilterMode;
  // Modes 1 to 3 map directly to none, point and linear; anything else takes the caps' mode for
  // the texture's type, which goes through the same mapping.
  if (mode < 1 || mode > 3)
  {
    const DriverFilterCaps &fc = drv.filterCaps;
    mode = f.resType == RES3D_CUBETEX ? fc.cubeMipMode : f.resType == RES3D_VOLTEX ? fc.volMipMode : fc.texMipMode;
  }
  return mode == 1 ? D3DTEXF_NONE : mode == 2 ? D3DTEXF_POINT : D3DTEXF_LINEAR;
}

// Sends a byte-sized sampler state when it differs from its cache (or a state block records).
bool sync_byte(int stage, D3DSAMPLERSTATETYPE type, int8_t &cache, int value)
{
  // The cache stores the value truncated to int8_t, so the comparison truncates too; a cache reset
  // to -1 never matches a filter value, which forces the first send.
  if (!drv_recording_state_block && cache == (int8_t)value)
    return true;
  if (!send_sampler(stage, type, value))
    return false;
  cache = (int8_t)value;
  return true;
}

bool set_stage_state(int stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
  // An out-of-range stage or a missing device fails with D3DERR_INVALIDCALL and is logged.
  HRESULT hr = (stage >= 0 && stage < DriverStateCache::STAGES && drv.device)
                 ? drv.device->SetTextureStageState(stage, type, value)
                 : D3DERR_INVALIDCALL;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "stagestate error");
    return false;
  }
  return true;
}
} // namespace

bool settex(BaseTexture *tex, int stage)
{
  TexFields *f = tex ? drv_tex_fields(tex) : nullptr;
  // The range check also covers the cache writes below, which happen only after this call
  // succeeds.
  HRESULT hr = (stage >= 0 && stage < DriverStateCache::SAMPLERS && drv.device)
                 ? drv.device->SetTexture(stage, f ? f->baseTex : nullptr)
                 : D3DERR_INVALIDCALL;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "settex error");
    return false;
  }
  DriverStateCache &c = drv_state_cache;
  c.stageTex[stage] = tex;
  // A null texture unbinds the stage and leaves the sampler caches as they were.
  if (!f)
    return true;
  bool rec = drv_recording_state_block;

  if (rec || c.lodBias[stage] != f->lodBias)
  {
    // When the cached bias holds the four-texel switch value, the switch-back value is sent first;
    // its result is not checked.
    if (drv_float_bits(c.lodBias[stage]) == LODBIAS_GET4)
      drv.device->SetSamplerState(stage, D3DSAMP_MIPMAPLODBIAS, LODBIAS_GET1);
    if (!send_sampler(stage, D3DSAMP_MIPMAPLODBIAS, drv_float_bits(f->lodBias)))
      return false;
    c.lodBias[stage] = f->lodBias;
  }
  if (rec || c.maxAnisotropy[stage] != f->anisotropy)
  {
    if (!send_sampler(stage, D3DSAMP_MAXANISOTROPY, f->anisotropy))
      return false;
    c.maxAnisotropy[stage] = f->anisotropy;
  }
  if (rec || c.maxMipLevel[stage] != f->maxMipLevel)
  {
    if (!send_sampler(stage, D3DSAMP_MAXMIPLEVEL, f->maxMipLevel))
      return false;
    c.maxMipLevel[stage] = f->maxMipLevel;
  }
  // Address mode 0 is never sent; the cache takes it all the same.
  if (rec || c.addressU[stage] != (int8_t)f->addrU)
  {
    if (f->addrU && !send_sampler(stage, D3DSAMP_ADDRESSU, f->addrU))
      return false;
    c.addressU[stage] = (int8_t)f->addrU;
  }
  if (rec || c.addressV[stage] != (int8_t)f->addrV)
  {
    if (f->addrV && !send_sampler(stage, D3DSAMP_ADDRESSV, f->addrV))
      return false;
    c.addressV[stage] = (int8_t)f->addrV;
  }
  // W addressing exists only for volume textures, whose addrW is read through the VolTex cast.
  if (f->resType == RES3D_VOLTEX &&
      !sync_byte(stage, D3DSAMP_ADDRESSW, c.addressW[stage], static_cast<VolTex *>(tex)->addrW))
    return false;
  // The border colour is sent only when U or V uses border addressing, so its cache can lag behind
  // the texture under other modes.
  if ((c.addressU[stage] == D3DTADDRESS_BORDER || c.addressV[stage] == D3DTADDRESS_BORDER) &&
      (rec || c.borderColor[stage] != f->borderColor.u))
  {
    if (!send_sampler(stage, D3DSAMP_BORDERCOLOR, f->borderColor.u))
      return false;
    c.borderColor[stage] = f->borderColor.u;
  }
  uint32_t caps = drv.caps.capsFlags;
  // Magnification and minification each check their own anisotropic cap; the && chain stops at the
  // first failed send.
  return sync_byte(stage, D3DSAMP_MAGFILTER, c.magFilter[stage], device_filter(*f, caps & DRVCAP_MAG_ANISOTROPIC)) &&
         sync_byte(stage, D3DSAMP_MINFILTER, c.minFilter[stage], device_filter(*f, caps & DRVCAP_MIN_ANISOTROPIC)) &&
         sync_byte(stage, D3DSAMP_MIPFILTER, c.mipFilter[stage], device_mip_filter(*f));
}

bool set_stage_color_op(int stage, int op)
{
  if (!set_stage_state(stage, D3DTSS_COLOROP, op))
    return false;
  // Any operation other than D3DTOP_DISABLE marks the stage as enabled.
  drv_state_cache.stageEnabled[stage] = op != D3DTOP_DISABLE;
  return true;
}

bool set_stage_color_arg1(int stage, int value) { return set_stage_state(stage, D3DTSS_COLORARG1, value); }
bool set_stage_color_arg2(int stage, int value) { return set_stage_state(stage, D3DTSS_COLORARG2, value); }
bool set_stage_alpha_op(int stage, int op) { return set_stage_state(stage, D3DTSS_ALPHAOP, op); }
bool set_stage_alpha_arg1(int stage, int value) { return set_stage_state(stage, D3DTSS_ALPHAARG1, value); }
bool set_stage_alpha_arg2(int stage, int value) { return set_stage_state(stage, D3DTSS_ALPHAARG2, value); }

bool set_stage_texture_transform(int stage, bool projected)
{
  DWORD flags = projected ? D3DTTFF_PROJECTED : D3DTTFF_DISABLE;
  if (!set_stage_state(stage, D3DTSS_TEXTURETRANSFORMFLAGS, flags))
    return false;
  drv_state_cache.texTransformFlags[stage] = flags;
  return true;
}

bool reset_texcoord_index()
{
  // Only stage 0 is reset to coordinate set 0; other stages keep their indices.
  if (!set_stage_state(0, D3DTSS_TEXCOORDINDEX, 0))
    return false;
  drv_state_cache.texCoordIndex[0] = 0;
  return true;
}

bool set_texture_factor(Z3DCOLOR color) { return drv_set_rs(D3DRS_TEXTUREFACTOR, color.u); }
