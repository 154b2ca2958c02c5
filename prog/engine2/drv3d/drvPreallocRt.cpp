/*
 * Keeps a pool of render-target textures created up front from a config block, so that a later
 * request matching size, level count and format can reuse one instead of creating it.
 * prealloc_render_targets fills the pool. take_prealloc_render_target hands out an entry with an
 * extra reference, and return_prealloc_render_target marks it free again.
 * release_prealloc_render_targets drops the textures but keeps each entry's size and format, so
 * recreate_prealloc_render_targets can rebuild them. drv_free_prealloc_pool also empties the pool.
 */
#include "drv3dInternal.h"
#include <ioSys/ost_dataBlock.h>

namespace
{
struct PreallocRt
{
  // Nonzero while a caller holds the texture. It also tells release to drop one extra reference.
  uint16_t inUse;
  uint16_t w, h, levels;
  D3DFORMAT fmt;
  IDirect3DTexture9 *tex;
};
// Made on first use: the allocator roles are bound by a static initialiser.
Tab<PreallocRt> &rt_pool()
{
  static Tab<PreallocRt> pool(global_allocator);
  return pool;
}

const struct
{
  const char *name;
  D3DFORMAT fmt;
  bool depth;
} rt_formats[] = {{"A8R8G8B8", D3DFMT_A8R8G8B8, false}, {"R32F", D3DFMT_R32F, false}, {"R16F", D3DFMT_R16F, false},
  {"G16R16F", D3DFMT_G16R16F, false}, {"NVD24", D3DFMT_D24S8, true}, {"NVD16", D3DFMT_D16, true},
  {"D24", (D3DFORMAT)MAKEFOURCC('D', 'F', '2', '4'), true}, {"D16", (D3DFORMAT)MAKEFOURCC('D', 'F', '1', '6'), true}};

bool is_depth(D3DFORMAT fmt)
{
  // Formats missing from rt_formats count as colour targets.
  for (const auto &f : rt_formats)
    if (f.fmt == fmt)
      return f.depth;
  return false;
}

DWORD usage_of(D3DFORMAT fmt, int levels)
{
  // A levels value of 0 asks for a full chain with generated mipmaps. For example, R32F with
  // levels 0 gives RENDERTARGET | AUTOGENMIPMAP.
  return (is_depth(fmt) ? D3DUSAGE_DEPTHSTENCIL : D3DUSAGE_RENDERTARGET) | (levels == 0 ? D3DUSAGE_AUTOGENMIPMAP : 0);
}

IDirect3DTexture9 *create(int w, int h, int levels, D3DFORMAT fmt)
{
  IDirect3DTexture9 *tex = nullptr;
  driver_lock();
  HRESULT hr = drv.device->CreateTexture(w, h, levels, usage_of(fmt, levels), fmt, D3DPOOL_DEFAULT, &tex, nullptr);
  driver_unlock();
  return SUCCEEDED(hr) ? tex : nullptr;
}
} // namespace

unsigned prealloc_render_targets(const DataBlock &blk)
{
  if (!drv.device)
    return 0;
  // Only child blocks named rt are used, and each asks for count textures of one format.
  for (int i = 0; i < blk.blockCount(); i++)
  {
    const DataBlock *b = blk.getBlock(i);
    const char *name = b->getBlockName();
    if (!name || strcmp(name, "rt") != 0)
      continue;
    const char *fmtName = b->getStr("fmt", "A8R8G8B8");
    // backBufSz replaces size with the current screen size.
    IPoint2 size = b->getBool("backBufSz", false) ? IPoint2(drv.screenW, drv.screenH)
                                                  : b->getIPoint2("size", IPoint2(0, 0));
    int levels = b->getInt("levels", 1), count = b->getInt("count", 1);
    D3DFORMAT fmt = D3DFMT_UNKNOWN;
    for (const auto &f : rt_formats)
      if (strcmp(fmtName, f.name) == 0)
        fmt = f.fmt;
    // The unsigned casts make negative sizes and levels fail the same upper bounds, so such a
    // block is skipped whole. A size of 0 still passes.
    if ((unsigned)size.x > 4096 || (unsigned)size.y > 4096 || (unsigned)levels > 12 || count < 0 ||
        fmt == D3DFMT_UNKNOWN)
      continue;
    for (int n = 0; n < count; n++)
    {
      IDirect3DTexture9 *tex = create(size.x, size.y, levels, fmt);
      // A failed creation is skipped silently, so fewer than count textures may end up in the
      // pool.
      if (!tex)
        continue;
      PreallocRt e = {0, (uint16_t)size.x, (uint16_t)size.y, (uint16_t)levels, fmt, tex};
      rt_pool().push_back(e, 16);
      drv.device->SetRenderTarget(0, drv.bb.color);
      setview(0, 0, size.x, size.y, 0.0f, 1.0f);
      clearview(D3DCLEAR_TARGET, Z3DCOLOR(0xFFFF0000u), 1.0f);
    }
  }
  // Restores the back buffer as the target after all the setup draws.
  set_backbuffer_target();
  return drv.device->GetAvailableTextureMem();
}

bool take_prealloc_render_target(unsigned d3d_format, int w, int h, int levels, IDirect3DTexture9 **out)
{
  for (PreallocRt &e : rt_pool())
    if (!e.inUse && e.tex && e.w == w && e.h == h && e.levels == levels && e.fmt == (D3DFORMAT)d3d_format)
    {
      e.inUse = 1;
      // The caller gets its own reference, and the pool keeps the original one.
      e.tex->AddRef();
      *out = e.tex;
      return true;
    }
  return false;
}

bool return_prealloc_render_target(IDirect3DTexture9 *tex)
{
  for (PreallocRt &e : rt_pool())
    if (e.tex && e.tex == tex)
    {
      // Only the flag is cleared. The caller's reference is not released here.
      e.inUse = 0;
      return true;
    }
  return false;
}

void release_prealloc_render_targets()
{
  driver_lock();
  for (PreallocRt &e : rt_pool())
  {
    if (!e.tex)
      continue;
    // An entry in use also holds the caller's extra reference, so both are dropped.
    if (e.inUse)
      e.tex->Release();
    e.tex->Release();
    e.tex = nullptr;
    e.inUse = 0;
  }
  driver_unlock();
}

void recreate_prealloc_render_targets()
{
  if (!drv.device)
    return;
  for (PreallocRt &e : rt_pool())
    if (!e.tex)
      e.tex = create(e.w, e.h, e.levels, e.fmt);
}

void drv_free_prealloc_pool()
{
  release_prealloc_render_targets();
  rt_pool().clearAndShrink();
}
