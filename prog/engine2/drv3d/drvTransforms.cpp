/*
 * Keeps the device's world, view and projection transforms along with caches derived from them:
 * the world-view product, the world-view-projection product with its per-column extents, and the
 * last perspective parameters. Setters write the device first and then clear the caches that the
 * changed matrix feeds. The getters of products rebuild from the device only when their flag is
 * false, then set it. The flags are file-level state shared by every call, so a device transform
 * changed around these functions needs drv_mark_transforms_dirty before the products are read
 * again. capture_scene_view needs set_perspective to have run since the last projection change or
 * reset.
 */
#include "drv3dInternal.h"
#include <math.h>

AnimViewRecord anim_view_record = {};

namespace
{
// Holds the last arguments of set_perspective; valid is set only there and is cleared by a reset
// or by setting a full projection matrix.
struct Perspective
{
  float wk, hk, zn, zf;
  bool valid;
} persp = {};

// These flags guard wv_tm, comb_tm and comb_extents; a false flag makes the next getter rebuild
// its product from the device.
bool wv_valid = false, comb_valid = false;
TMatrix wv_tm;
TMatrix4 comb_tm;
float comb_extents[4];

// Widens a 4x3 row-vector matrix to 4x4: the fourth column becomes (0,0,0,1), so the translation
// row keeps w = 1.
void to44(const TMatrix &tm, TMatrix4 &r)
{
  for (int i = 0; i < 4; i++)
  {
    for (int j = 0; j < 3; j++)
      r.m[i][j] = tm.m[i][j];
    r.m[i][3] = i == 3 ? 1.0f : 0.0f;
  }
}

bool read_tm(int which, TMatrix4 &tm)
{
  return drv.device && SUCCEEDED(drv.device->GetTransform((D3DTRANSFORMSTATETYPE)which, (D3DMATRIX *)tm.m));
}

// A lost device counts as success and reports no error, so callers still update their caches; a
// missing device fails as an invalid call.
bool set_device_tm(int which, const TMatrix4 &tm)
{
  HRESULT hr = drv.device ? drv.device->SetTransform((D3DTRANSFORMSTATETYPE)which, (const D3DMATRIX *)tm.m)
                          : D3DERR_INVALIDCALL;
  if (FAILED(hr) && hr != D3DERR_DEVICELOST)
  {
    DRV_ERROR_CODE(hr, "settm");
    return false;
  }
  return true;
}
} // namespace

void drv_reset_driver_flags()
{
  persp = {};
  wv_valid = comb_valid = false;
  drv_mirrored_culling = false;
  drv_recording_state_block = false;
}

void drv_mark_transforms_dirty() { wv_valid = comb_valid = false; }

bool settm(int which, const TMatrix4 &tm)
{
  if (!set_device_tm(which, tm))
    return false;
  if (which == TM_WORLD || which == TM_VIEW)
    wv_valid = comb_valid = false;
  else if (which == TM_PROJ)
  {
    // A matrix set here need not be a perspective, so the stored perspective parameters are
    // dropped along with the combined product.
    persp.valid = false;
    comb_valid = false;
  }
  return true;
}

bool settm(int which, const TMatrix &tm)
{
  TMatrix4 m;
  to44(tm, m);
  if (!set_device_tm(which, m))
    return false;
  if (which == TM_WORLD || which == TM_VIEW)
    wv_valid = comb_valid = false;
  return true;
}

bool gettm(int which, TMatrix4 *out_tm)
{
  if (!out_tm)
  {
    DRV_ERROR("NULL in gettm()");
    return false;
  }
  // Unlike setting, reading on a lost device is reported as a failure.
  HRESULT hr = drv.device ? drv.device->GetTransform((D3DTRANSFORMSTATETYPE)which, (D3DMATRIX *)out_tm->m)
                          : D3DERR_INVALIDCALL;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "gettm");
    return false;
  }
  return true;
}

bool gettm(int which, TMatrix *out_tm)
{
  if (!out_tm)
  {
    DRV_ERROR("NULL in gettm()");
    return false;
  }
  TMatrix4 m;
  if (!gettm(which, &m))
    return false;
  // Only the 4x3 part is kept; the fourth column is dropped.
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 3; j++)
      out_tm->m[i][j] = m.m[i][j];
  return true;
}

bool set_perspective(float wk, float hk, float zn, float zf)
{
  // Maps view depth zn to 0 and zf to 1 after the divide by w = z. Example: zn 1, zf 101 gives q
  // 1.01; z = 1 yields 1.01 - 1.01 = 0, and z = 101 yields (102.01 - 1.01) / 101 = 1.
  float q = zf / (zf - zn);
  TMatrix4 m = {{{wk, 0, 0, 0}, {0, hk, 0, 0}, {0, 0, q, 1}, {0, 0, -zn * q, 0}}};
  persp = {wk, hk, zn, zf, true};
  if (!set_device_tm(TM_PROJ, m))
    return false;
  comb_valid = false;
  return true;
}

void get_world_view_tm(TMatrix &out_tm)
{
  if (!wv_valid)
  {
    TMatrix4 world, view;
    // Row-vector order, world then view. A failed world read falls back to identity, and a failed
    // view read leaves world alone.
    if (!read_tm(TM_WORLD, world))
      world.identity();
    if (read_tm(TM_VIEW, view))
      matrix44_mul(world, view, world);
    for (int i = 0; i < 4; i++)
      for (int j = 0; j < 3; j++)
        wv_tm.m[i][j] = world.m[i][j];
    wv_valid = true;
  }
  out_tm = wv_tm;
}

void get_combined_tm(TMatrix4 &out_tm, float *out_extents4)
{
  if (!comb_valid)
  {
    TMatrix4 m, f;
    if (!read_tm(TM_WORLD, m))
      m.identity();
    if (read_tm(TM_VIEW, f))
      matrix44_mul(m, f, m);
    if (read_tm(TM_PROJ, f))
      matrix44_mul(m, f, m);
    comb_tm = m;
    // For a local offset with each of x, y and z between -1 and 1, clip coordinate k changes by at
    // most extents[k], the sum of the absolute values down column k of the first three rows.
    for (int k = 0; k < 4; k++)
      comb_extents[k] = fabsf(m.m[0][k]) + fabsf(m.m[1][k]) + fabsf(m.m[2][k]);
    comb_valid = true;
  }
  out_tm = comb_tm;
  if (out_extents4)
    memcpy(out_extents4, comb_extents, sizeof(comb_extents));
}

bool drv_get_perspective(float &wk, float &hk, float &zn, float &zf)
{
  // False until set_perspective runs, and again after a projection set through settm or a reset.
  if (!persp.valid)
    return false;
  wk = persp.wk;
  hk = persp.hk;
  zn = persp.zn;
  zf = persp.zf;
  return true;
}

bool capture_scene_view()
{
  if (!persp.valid)
  {
    DRV_ERROR("No perspective data available");
    anim_view_record.perspValid = false;
    return false;
  }
  // Identity world makes the combined product view times projection; this also changes the device
  // world transform and clears both product caches.
  TMatrix4 ident;
  ident.identity();
  if (!settm(TM_WORLD, ident))
    return false;
  get_combined_tm(anim_view_record.wvp, anim_view_record.extents);
  anim_view_record.perspHk = persp.hk;
  anim_view_record.perspValid = true;
  return true;
}
