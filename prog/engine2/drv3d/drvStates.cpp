/*
 * Sets device render states one per call through drv_set_rs, which counts a lost device as success
 * and logs other failures. A shadow in drv_state_cache keeps the fog type and the requested cull
 * mode. With it, set_fog_type clears only the fog mode it may have left on, and culling can be
 * sent again mirrored. The shadow also holds the per-sampler and per-stage values the texture
 * binder compares against. reset_state_caches puts the shadow into a known default, and
 * set_default_device_state then pushes those values to the device.
 */
#include "drv3dInternal.h"

DriverStateCache drv_state_cache;
// Curve for the active fog mode state; kept here so set_fog_type can send it when it switches
// vertex or pixel fog on.
int drv_fog_curve = 0;
// When true, mirrored() swaps clockwise and counter-clockwise culling as it is sent, while the
// cache keeps the requested value.
bool drv_mirrored_culling = false;
// Set by begin_state_block and cleared by end_state_block; while it is true the cached sampler
// states are sent even when unchanged, so the block records them.
bool drv_recording_state_block = false;

bool drv_set_rs(D3DRENDERSTATETYPE state, DWORD value)
{
  HRESULT hr = drv.device ? drv.device->SetRenderState(state, value) : D3DERR_INVALIDCALL;
  // A missing device gives D3DERR_INVALIDCALL, which is logged and returns false;
  // D3DERR_DEVICELOST returns true, the same as success.
  if (FAILED(hr) && hr != D3DERR_DEVICELOST)
  {
    DRV_ERROR_CODE(hr, "setstate error");
    return false;
  }
  return true;
}

namespace
{
enum
{
  FOG_NONE = 0,
  FOG_VERTEX = 1,
  FOG_PIXEL = 2,
  // The cache holds no known fog state, so set_fog_type sends every mode state it would otherwise
  // skip.
  FOG_UNSET = 255,
};

int mirrored(int cull)
{
  if (!drv_mirrored_culling)
    return cull;
  if (cull == D3DCULL_CW)
    return D3DCULL_CCW;
  // D3DCULL_NONE and any other value pass through unchanged.
  return cull == D3DCULL_CCW ? (int)D3DCULL_CW : cull;
}
} // namespace

bool set_msaa_enable(bool on)
{
  // With no multisample type there is nothing to switch; success is reported without touching the
  // device.
  if (!drv.msType)
    return true;
  return drv_set_rs(D3DRS_MULTISAMPLEANTIALIAS, on);
}

bool set_fog_type(int type)
{
  int cached = drv_state_cache.fogType;
  switch (type)
  {
  case FOG_NONE:
    if (!drv_set_rs(D3DRS_FOGENABLE, FALSE))
      return false;
    // Only the mode the cached type may have left on is cleared: going from FOG_VERTEX to FOG_NONE
    // sends FOGENABLE and FOGVERTEXMODE and skips FOGTABLEMODE.
    if ((cached == FOG_VERTEX || cached == FOG_UNSET) && !drv_set_rs(D3DRS_FOGVERTEXMODE, D3DFOG_NONE))
      return false;
    if ((cached == FOG_PIXEL || cached == FOG_UNSET) && !drv_set_rs(D3DRS_FOGTABLEMODE, D3DFOG_NONE))
      return false;
    break;
  case FOG_VERTEX:
    if (!(drv.caps.capsFlags & DRVCAP_VERTEX_FOG))
    {
      DRV_ERROR("Vertex fog not supported");
      return false;
    }
    // FOGENABLE is sent only when fog was off or unknown; the curve state below is sent every
    // time.
    if ((cached == FOG_PIXEL || cached == FOG_UNSET) && !drv_set_rs(D3DRS_FOGTABLEMODE, D3DFOG_NONE))
      return false;
    if ((cached == FOG_NONE || cached == FOG_UNSET) && !drv_set_rs(D3DRS_FOGENABLE, TRUE))
      return false;
    if (!drv_set_rs(D3DRS_FOGVERTEXMODE, drv_fog_curve))
      return false;
    break;
  case FOG_PIXEL:
    if (!(drv.caps.capsFlags & DRVCAP_TABLE_FOG))
    {
      DRV_ERROR("Pixel fog not supported");
      return false;
    }
    if ((cached == FOG_VERTEX || cached == FOG_UNSET) && !drv_set_rs(D3DRS_FOGVERTEXMODE, D3DFOG_NONE))
      return false;
    if ((cached == FOG_NONE || cached == FOG_UNSET) && !drv_set_rs(D3DRS_FOGENABLE, TRUE))
      return false;
    if (!drv_set_rs(D3DRS_FOGTABLEMODE, drv_fog_curve))
      return false;
    break;
  // Unknown types, FOG_UNSET included, send nothing and leave the cache as it was.
  default: return true;
  }
  // The cache changes only after every send of the chosen case succeeded, so a failed switch
  // leaves the old type recorded.
  drv_state_cache.fogType = type;
  return true;
}

bool set_fog_color(Z3DCOLOR color) { return drv_set_rs(D3DRS_FOGCOLOR, color.u); }

bool set_fog_curve(int fog_mode)
{
  int type = drv_state_cache.fogType;
  // The curve goes only to the mode that is active now; under FOG_NONE or FOG_UNSET it is only
  // stored for the next set_fog_type.
  if (type == FOG_VERTEX && !drv_set_rs(D3DRS_FOGVERTEXMODE, fog_mode))
    return false;
  if (type == FOG_PIXEL && !drv_set_rs(D3DRS_FOGTABLEMODE, fog_mode))
    return false;
  drv_fog_curve = fog_mode;
  return true;
}

bool set_fog_density(float density) { return drv_set_rs(D3DRS_FOGDENSITY, drv_float_bits(density)); }

bool disable_alpha_blend() { return drv_set_rs(D3DRS_ALPHABLENDENABLE, FALSE); }

bool enable_alpha_blend(int src_blend, int dest_blend)
{
  // The && chain stops at the first failure, so the later states of the group stay unsent.
  return drv_set_rs(D3DRS_ALPHABLENDENABLE, TRUE) && drv_set_rs(D3DRS_SRCBLEND, src_blend) &&
         drv_set_rs(D3DRS_DESTBLEND, dest_blend);
}

bool disable_separate_alpha_blend() { return drv_set_rs(D3DRS_SEPARATEALPHABLENDENABLE, FALSE); }

bool enable_separate_alpha_blend(int src_blend, int dest_blend)
{
  return drv_set_rs(D3DRS_SEPARATEALPHABLENDENABLE, TRUE) && drv_set_rs(D3DRS_SRCBLENDALPHA, src_blend) &&
         drv_set_rs(D3DRS_DESTBLENDALPHA, dest_blend);
}

bool set_blend_factor(Z3DCOLOR color) { return drv_set_rs(D3DRS_BLENDFACTOR, color.u); }
bool set_blend_op(int blend_op) { return drv_set_rs(D3DRS_BLENDOP, blend_op); }
bool disable_alpha_test() { return drv_set_rs(D3DRS_ALPHATESTENABLE, FALSE); }

bool enable_alpha_test(int cmp_func, int ref)
{
  return drv_set_rs(D3DRS_ALPHATESTENABLE, TRUE) && drv_set_rs(D3DRS_ALPHAFUNC, cmp_func) &&
         drv_set_rs(D3DRS_ALPHAREF, ref);
}

bool set_alpha_func(int cmp_func) { return drv_set_rs(D3DRS_ALPHAFUNC, cmp_func); }

bool set_cull_mode(int cull)
{
  if (!drv_set_rs(D3DRS_CULLMODE, mirrored(cull)))
    return false;
  // The unmirrored value is cached, so set_default_device_state can mirror it again when sending.
  drv_state_cache.cullMode = cull;
  return true;
}

bool set_depth_test(bool on)
{
  // When the W-buffer cap is present, depth testing uses W instead of Z.
  DWORD v = !on ? D3DZB_FALSE : (drv.caps.capsFlags3 & DRVCAP3_WBUFFER) ? D3DZB_USEW : D3DZB_TRUE;
  return drv_set_rs(D3DRS_ZENABLE, v);
}

bool set_depth_write(bool on) { return drv_set_rs(D3DRS_ZWRITEENABLE, on); }

bool set_color_write_mask(uint32_t mask)
{
  HRESULT hr = drv.device ? drv.device->SetRenderState(D3DRS_COLORWRITEENABLE, mask) : D3DERR_INVALIDCALL;
  if (FAILED(hr) && hr != D3DERR_DEVICELOST)
  {
    DRV_ERROR_CODE(hr, "setstate writemask error");
    return false;
  }
  return true;
}

bool set_depth_bias(float bias) { return drv_set_rs(D3DRS_DEPTHBIAS, drv_float_bits(bias)); }

bool set_slope_scale_depth_bias(float bias)
{
  // Without the cap nothing is sent and false is returned.
  if (!(drv.caps.capsFlags2 & DRVCAP2_SLOPE_SCALE_DEPTH_BIAS))
    return false;
  return drv_set_rs(D3DRS_SLOPESCALEDEPTHBIAS, drv_float_bits(bias));
}

bool disable_stencil() { return drv_set_rs(D3DRS_STENCILENABLE, FALSE); }

bool enable_stencil_always()
{
  // Every fragment passes the stencil test, with reference 1 and a zero read mask.
  return drv_set_rs(D3DRS_STENCILENABLE, TRUE) && drv_set_rs(D3DRS_STENCILFUNC, D3DCMP_ALWAYS) &&
         drv_set_rs(D3DRS_STENCILREF, 1) && drv_set_rs(D3DRS_STENCILMASK, 0);
}

bool enable_stencil(int cmp_func, int ref)
{
  return drv_set_rs(D3DRS_STENCILENABLE, TRUE) && drv_set_rs(D3DRS_STENCILFUNC, cmp_func) &&
         drv_set_rs(D3DRS_STENCILREF, ref);
}

bool set_stencil_ops(int fail, int z_fail, int pass)
{
  return drv_set_rs(D3DRS_STENCILFAIL, fail) && drv_set_rs(D3DRS_STENCILZFAIL, z_fail) &&
         drv_set_rs(D3DRS_STENCILPASS, pass);
}

bool set_wireframe(bool on) { return drv_set_rs(D3DRS_FILLMODE, on ? D3DFILL_WIREFRAME : D3DFILL_SOLID); }

bool set_gamma_ramp(const uint16_t red[256], const uint16_t green[256], const uint16_t blue[256])
{
  if (!drv.device)
    return true;
  D3DGAMMARAMP ramp;
  memcpy(ramp.red, red, sizeof(ramp.red));
  memcpy(ramp.green, green, sizeof(ramp.green));
  memcpy(ramp.blue, blue, sizeof(ramp.blue));
  // The call's result isn't checked; a missing device above also reports success.
  drv.device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
  return true;
}

void reset_state_caches()
{
  DriverStateCache &c = drv_state_cache;
  // Address modes and filters are set to -1, which no texture carries, so the next settex sends
  // them. apply_state_block calls this because the applied block changed device states behind the
  // cache.
  for (int i = 0; i < DriverStateCache::SAMPLERS; i++)
  {
    c.stageTex[i] = nullptr;
    c.lodBias[i] = 0.0f;
    c.maxMipLevel[i] = 0;
    c.maxAnisotropy[i] = 1;
    c.borderColor[i] = 0xDEAFBABE;
    c.addressU[i] = c.addressV[i] = c.addressW[i] = -1;
    c.magFilter[i] = c.minFilter[i] = c.mipFilter[i] = -1;
  }
  c.rendererFlag[0] = c.rendererFlag[1] = false;
  for (int i = 0; i < DriverStateCache::STAGES; i++)
  {
    c.rendererStageValue[i] = 0;
    c.texCoordIndex[i] = i;
    c.stageEnabled[i] = false;
    c.texTransformFlags[i] = D3DTTFF_DISABLE;
  }
  // The cached cull mode returns to counter-clockwise and the fog type to FOG_UNSET.
  c.cullMode = D3DCULL_CCW;
  c.fogType = FOG_UNSET;
}

void set_default_device_state()
{
  IDirect3DDevice9 *d = drv.device;
  if (!d)
    return;
  const DriverStateCache &c = drv_state_cache;
  // The cached sampler values are sent directly, without comparison, so device and cache agree
  // afterwards.
  for (int i = 0; i < DriverStateCache::SAMPLERS; i++)
  {
    d->SetSamplerState(i, D3DSAMP_MIPMAPLODBIAS, drv_float_bits(c.lodBias[i]));
    d->SetSamplerState(i, D3DSAMP_MAXANISOTROPY, c.maxAnisotropy[i]);
    d->SetSamplerState(i, D3DSAMP_MAXMIPLEVEL, c.maxMipLevel[i]);
    d->SetSamplerState(i, D3DSAMP_BORDERCOLOR, c.borderColor[i]);
  }
  for (int i = 0; i < DriverStateCache::STAGES; i++)
  {
    // Every stage is disabled, with its texture transform off and its own coordinate set, matching
    // the stage defaults in reset_state_caches.
    d->SetTextureStageState(i, D3DTSS_COLOROP, D3DTOP_DISABLE);
    d->SetTextureStageState(i, D3DTSS_TEXCOORDINDEX, i);
    d->SetTextureStageState(i, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
  }
  drv_set_rs(D3DRS_CULLMODE, mirrored(c.cullMode));
  set_depth_test(true);
  set_depth_write(true);
  // After reset_state_caches the cached type is FOG_UNSET, which sends nothing here.
  set_fog_type(c.fogType);
}
