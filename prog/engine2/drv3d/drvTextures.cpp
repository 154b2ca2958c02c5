/*
 * Keeps the driver's 2D, cube and volume textures: their shared fields and device texture, the
 * table of live textures that handles index, and the release and recreation of device textures
 * around a device reset. Textures register in the table, reusing a free slot or appending one.
 * destroy writes the statistics line, releases the device texture, unregisters and unbinds the
 * texture, then frees the object. Handles pair a slot with a per-slot generation, so a slot reused
 * after a destroy does not answer old handles. A reset runs release_textures_for_reset and then
 * recreate_textures_after_reset, which refills the render-target pool before textures take from
 * it.
 */
#include "drvTexturesInternal.h"
#include <memory/ost_mem.h>

// The three texture classes: construction, sampling parameters, destruction, the texture
// table and the device-reset handling.

namespace
{
// Made on first use: the allocator roles are bound by a static initialiser.
Tab<ResettableResource *> &tex_table()
{
  static Tab<ResettableResource *> table(container_allocator);
  return table;
}

// Generation of every table slot, advanced when its texture leaves, so that a handle of a
// destroyed texture finds nothing.
Tab<uint16_t> &tex_generations()
{
  // Grown only by get_texture_handle, so a slot whose handle was never taken has no entry here.
  static Tab<uint16_t> gens(container_allocator);
  return gens;
}

// Handle: slot + 1 in bits 0-19, the slot's generation in bits 20-31; 0 is no texture.
constexpr uint32_t HANDLE_SLOT_BITS = 20, HANDLE_SLOT_MASK = (1u << HANDLE_SLOT_BITS) - 1;

// Kinds whose device texture may come from the preallocated pool.
bool pooled_kind(uint32_t flags) { return (flags & 0x6) != 0; }

// Textures that live in the default pool lose their device texture at a reset.
bool lost_at_reset(uint32_t flags)
{
  // True for render targets, dynamic textures outside the system-memory pool and depth formats;
  // both reset passes use it to pick the same set.
  return (flags & TEXCF_KIND_MASK) == TEXCF_RTARGET || (flags & (TEXCF_DYNAMIC | TEXCF_SYSMEMPOOL)) == TEXCF_DYNAMIC ||
         is_depth_format(flags);
}

// Leaves every driver record that names the texture: table slot, current target, stage bindings.
void forget_texture(BaseTexture *bt, TexFields &f)
{
  drv_unregister_texture(f);
  // Falls back to the backbuffer so the current target never names a freed texture.
  if (drv.target.tex == bt)
    set_backbuffer_target();
  for (int i = 0; i < DriverStateCache::SAMPLERS; i++)
    if (drv_state_cache.stageTex[i] == bt)
    {
      if (drv.device)
        drv.device->SetTexture(i, nullptr);
      drv_state_cache.stageTex[i] = nullptr;
    }
}

// Only 2D textures come from the preallocated render-target pool.
void release_device_tex(IDirect3DTexture9 *tex, uint32_t flags)
{
  // A pooled kind is handed back to the pool and is still released here.
  if (pooled_kind(flags))
    return_prealloc_render_target(tex);
  tex->Release();
}

void release_device_tex(IDirect3DBaseTexture9 *tex, uint32_t) { tex->Release(); }

// Memory of a 2D texture or of one cube face as getMemorySize counts it.
template <class D3dTex>
int surface_levels_memory_size(D3dTex *tex, int levels)
{
  if (!tex)
    return 0;
  int size = 0;
  for (int l = 0; l < levels; l++)
  {
    D3DSURFACE_DESC desc;
    // A level whose description fails adds nothing; a null texture gives 0.
    if (SUCCEEDED(tex->GetLevelDesc(l, &desc)))
      size += drv_level_memory_size(desc.Format, desc.Width, desc.Height);
  }
  return size;
}

// The statistics line of a destroyed device texture.
void texlog_destroy(const char *cls, IDirect3DBaseTexture9 *tex, int w, int h)
{
  // The memory size is logged as a negative amount and is read before the device texture goes.
  if (drv_texture_statistics)
    drv_texlog("NULL;%p;%s::destroy;%d;%d;%d;%d;%d;%d\n", (void *)tex, cls, w, h, 0, w, h,
      -get_texture_memory_size(tex));
}
} // namespace

void TexFields::init(uint32_t cflg, int res_type)
{
  flags = cflg;
  resType = (uint16_t)res_type;
  lodBias = drv.textureLod;
  if (cflg & TEXCF_NONPOW2)
  {
    addrU = addrV = D3DTADDRESS_CLAMP;
    filterMode = 2;
    mipFilterMode = 1;
  }
}

TexFields *drv_tex_fields(BaseTexture *tex)
{
  ResettableResource *res = drv_tex_resettable(tex);
  return res ? &res->fields() : nullptr;
}

// Null for a null pointer or for a BaseTexture that is not also a ResettableResource, so
// drv_tex_fields answers null for these too.
ResettableResource *drv_tex_resettable(BaseTexture *tex) { return dynamic_cast<ResettableResource *>(tex); }

// Common operations

template <class Iface, class D3dTex>
TexCommon<Iface, D3dTex>::~TexCommon()
{
  // Reached with tex still set only when the object is deleted without destroy, as
  // destroy_all_textures does; destroy clears tex first.
  if (tex)
    release_device_tex(tex, t.flags);
}

template <class Iface, class D3dTex>
void TexCommon<Iface, D3dTex>::destroy()
{
  // Order matters: releaseDeviceTex logs while tex is still set, forget_texture then drops the
  // slot and bindings, and the object is freed only after the lock is left.
  driver_lock();
  releaseDeviceTex(true);
  forget_texture(this, t);
  driver_unlock();
  delete this;
}

template <class Iface, class D3dTex>
void TexCommon<Iface, D3dTex>::preloadResource()
{
  // Pool kinds are not preloaded.
  if (tex && !pooled_kind(t.flags))
    tex->PreLoad();
}

template <class Iface, class D3dTex>
bool TexCommon<Iface, D3dTex>::updateFrom(BaseTexture *src)
{
  TexFields *sf = drv_tex_fields(src);
  // False when the source is not a driver texture, either side has no device texture, or there is
  // no device.
  if (!sf || !sf->baseTex || !tex || !drv.device)
    return false;
  driver_lock();
  HRESULT hr = drv.device->UpdateTexture(sf->baseTex, tex);
  driver_unlock();
  return SUCCEEDED(hr);
}

template <class Iface, class D3dTex>
bool TexCommon<Iface, D3dTex>::setAnisotropyLevel(int level)
{
  // Clamped into 1..maxAnisotropy, with 1 winning if the cap is below 1: 16 with a cap of 8 stores
  // 8, and 0 stores 1. Only stored; always true.
  int maxAniso = drv.caps.maxAnisotropy;
  if (level > maxAniso)
    level = maxAniso;
  t.anisotropy = (uint8_t)(level < 1 ? 1 : level);
  return true;
}

template <class Iface, class D3dTex>
void TexCommon<Iface, D3dTex>::releaseForReset()
{
  driver_lock();
  // false: a reset writes no statistics line.
  releaseDeviceTex(false);
  driver_unlock();
}

template <class Iface, class D3dTex>
void TexCommon<Iface, D3dTex>::releaseDeviceTex(bool)
{
  if (!tex)
    return;
  release_device_tex(tex, t.flags);
  // Clears both tex and t.baseTex; recreate_textures_after_reset reads baseTex to find 2D textures
  // without a device texture.
  setD3dTex(nullptr);
}

template <class Iface, class D3dTex>
template <class Create>
bool TexCommon<Iface, D3dTex>::recreateWith(const char *failure, Create create)
{
  D3dTex *created = nullptr;
  driver_lock();
  // The device call runs under the lock and the error is reported after it is left; on failure tex
  // stays null.
  HRESULT hr = create(&created);
  driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "%s", failure);
    return false;
  }
  setD3dTex(created);
  return true;
}

template <class Iface, class D3dTex>
void *TexCommon<Iface, D3dTex>::operator new(size_t size)
{
  return container_allocator->alloc(size);
}

template <class Iface, class D3dTex>
void TexCommon<Iface, D3dTex>::operator delete(void *p)
{
  container_allocator->free(p);
}

template class TexCommon<Texture, IDirect3DTexture9>;
template class TexCommon<CubeTexture, IDirect3DCubeTexture9>;
template class TexCommon<VolTexture, IDirect3DVolumeTexture9>;

// Tex

Tex::~Tex()
{
  if (readbackSurf)
    readbackSurf->Release();
}

int Tex::getMemorySize() const { return surface_levels_memory_size(tex, t.levelCount); }

void Tex::releaseDeviceTex(bool destroying)
{
  if (readbackSurf)
  {
    // The readback surface is unlocked before its release.
    readbackSurf->UnlockRect();
    readbackSurf->Release();
    readbackSurf = nullptr;
  }
  // Logged before the base class releases and clears tex.
  if (destroying && tex)
    texlog_destroy("Tex", tex, width, height);
  TexCommon::releaseDeviceTex(destroying);
}

bool Tex::recreateAfterReset()
{
  // Nothing to do if a device texture exists; without a device it reports success and leaves the
  // texture empty.
  if (tex || !drv.device)
    return true;
  int levels = t.levelCount;
  if ((t.flags & TEXCF_KIND_MASK) == TEXCF_RTARGET)
  {
    IDirect3DTexture9 *pooled = nullptr;
    // Render targets try the pool first and fall back to creating their own texture.
    if (take_prealloc_render_target(t.format, width, height, levels, &pooled))
    {
      setD3dTex(pooled);
      return true;
    }
  }
  // Textures created with the full chain while the device was lost ask for it again.
  if (t.flags & TEXCF_AUTOGENMIPS)
    levels = 0;
  if (!recreateWith("Error recreating texture", [&](IDirect3DTexture9 **created) {
        return drv.device->CreateTexture(width, height, levels, drv_tex_usage(t.flags), t.format,
          drv_tex_pool(t.flags), created, nullptr);
      }))
    return false;
  // Read back because levels may be 0: a 256 x 256 texture with automatic mips gets the device's
  // full chain, and levelCount follows it.
  t.levelCount = (uint16_t)tex->GetLevelCount();
  return true;
}

// CubeTex

CubeTex::CubeTex(uint32_t cflg) : TexCommon(cflg, RES3D_CUBETEX) { t.addrU = t.addrV = D3DTADDRESS_CLAMP; }

int CubeTex::getMemorySize() const { return surface_levels_memory_size(tex, t.levelCount); }

void CubeTex::releaseDeviceTex(bool destroying)
{
  if (destroying && tex)
    texlog_destroy("CubeTex", tex, edge, edge);
  TexCommon::releaseDeviceTex(destroying);
}

bool CubeTex::recreateAfterReset()
{
  if (tex || !drv.device)
    return true;
  // Recreated as a default-pool render target with the stored edge and level count.
  return recreateWith("Error recreating cubic texture", [&](IDirect3DCubeTexture9 **created) {
    return drv.device->CreateCubeTexture(edge, t.levelCount, D3DUSAGE_RENDERTARGET, t.format, D3DPOOL_DEFAULT,
      created, nullptr);
  });
}

// VolTex

bool VolTex::recreateAfterReset()
{
  if (tex || !drv.device)
    return true;
  return recreateWith("Error recreating volume texture", [&](IDirect3DVolumeTexture9 **created) {
    return drv.device->CreateVolumeTexture(width, height, depth, t.levelCount, D3DUSAGE_RENDERTARGET, t.format,
      D3DPOOL_DEFAULT, created, nullptr);
  });
}

// Texture table

void drv_register_texture(ResettableResource *res, TexFields &f)
{
  driver_lock();
  Tab<ResettableResource *> &table = tex_table();
  int index = -1;
  // The first free slot is reused; the table grows only when none is free.
  for (int i = 0; i < table.size(); i++)
    if (!table[i])
    {
      index = i;
      table[i] = res;
      break;
    }
  if (index < 0)
    index = table.push_back(res, 32);
  f.tableIndex = index;
  driver_unlock();
}

void drv_unregister_texture(TexFields &f)
{
  driver_lock();
  Tab<ResettableResource *> &table = tex_table();
  if (f.tableIndex >= 0 && f.tableIndex < table.size())
  {
    // The slot is freed and its generation advanced within 12 bits, so 4095 wraps to 0 and old
    // handles stop matching.
    table[f.tableIndex] = nullptr;
    Tab<uint16_t> &gens = tex_generations();
    if (f.tableIndex < gens.size())
      gens[f.tableIndex] = uint16_t((gens[f.tableIndex] + 1) & 0xFFF);
  }
  f.tableIndex = -1;
  driver_unlock();
}

uint32_t get_texture_handle(BaseTexture *tex)
{
  TexFields *f = tex ? drv_tex_fields(tex) : nullptr;
  // Indices from HANDLE_SLOT_MASK up get no handle, since index + 1 must fit in 20 bits.
  if (!f || f->tableIndex < 0 || uint32_t(f->tableIndex) >= HANDLE_SLOT_MASK)
    return 0;
  driver_lock();
  Tab<uint16_t> &gens = tex_generations();
  // Generations grow with zeros up to this slot.
  while (gens.size() <= f->tableIndex)
    gens.push_back(0, 32);
  // Slot 4 at generation 3 gives 5 | 3 << 20 = 0x300005.
  uint32_t h = uint32_t(f->tableIndex + 1) | uint32_t(gens[f->tableIndex]) << HANDLE_SLOT_BITS;
  driver_unlock();
  return h;
}

BaseTexture *get_texture_by_handle(uint32_t handle)
{
  // Handle 0 gives slot -1 and null; for 0x300005 the slot is 4, and it answers only while gens[4]
  // is still 3.
  int slot = int(handle & HANDLE_SLOT_MASK) - 1;
  if (slot < 0)
    return nullptr;
  driver_lock();
  Tab<ResettableResource *> &table = tex_table();
  Tab<uint16_t> &gens = tex_generations();
  ResettableResource *res = slot < table.size() && slot < gens.size() &&
                                gens[slot] == (handle >> HANDLE_SLOT_BITS)
                              ? table[slot]
                              : nullptr;
  driver_unlock();
  return res ? res->asBaseTexture() : nullptr;
}

int drv_texture_table_size() { return tex_table().size(); }
int drv_texture_table_capacity() { return tex_table().capacity(); }
const void *drv_texture_table_block() { return tex_table().data; }

void reserve_textures(int count)
{
  driver_lock();
  tex_table().reserve(count);
  driver_unlock();
}

void release_textures_for_reset()
{
  driver_lock();
  // Only kinds lost at a reset drop their device textures; the others keep theirs.
  for (ResettableResource *res : tex_table())
    if (res && lost_at_reset(res->fields().flags))
      res->releaseForReset();
  driver_unlock();
  // The pool goes after the lock is left, once the textures have handed theirs back.
  release_prealloc_render_targets();
}

bool recreate_textures_after_reset()
{
  // The pool is rebuilt first so Tex::recreateAfterReset can take render targets from it.
  recreate_prealloc_render_targets();
  driver_lock();
  bool ok = true;
  for (ResettableResource *res : tex_table())
  {
    if (!res)
      continue;
    TexFields &f = res->fields();
    // A 2D texture created while the device was lost gets its device texture now.
    bool missing = res->asTex() && !f.baseTex;
    // The first failure stops the loop; later textures stay without a device texture and false is
    // returned.
    if ((lost_at_reset(f.flags) || missing) && !res->recreateAfterReset())
    {
      ok = false;
      break;
    }
  }
  driver_unlock();
  return ok;
}

void destroy_all_textures()
{
  driver_lock();
  for (int i = 0; i < DriverStateCache::SAMPLERS; i++)
  {
    if (i < 8 && drv.device)
      drv.device->SetTexture(i, nullptr);
    drv_state_cache.stageTex[i] = nullptr;
  }
  Tab<ResettableResource *> &table = tex_table();
  // Each slot is nulled before its object is deleted. The objects are deleted directly, so their
  // destructors release any device texture and they are not unregistered one by one.
  for (ResettableResource *&res : table)
  {
    ResettableResource *r = res;
    res = nullptr;
    delete r;
  }
  table.clearAndShrink();
  driver_unlock();
  release_prealloc_render_targets();
}

// Texture queries of the target code

int drv_texture_kind(BaseTexture *tex)
{
  TexFields *f = drv_tex_fields(tex);
  if (!f)
    return DRV_TEX_UNKNOWN;
  // Any type other than 2D or cube is reported as a volume.
  return f->resType == RES3D_TEX ? DRV_TEX_2D : f->resType == RES3D_CUBETEX ? DRV_TEX_CUBE : DRV_TEX_VOL;
}

IDirect3DBaseTexture9 *drv_texture_d3d(BaseTexture *tex)
{
  TexFields *f = drv_tex_fields(tex);
  return f ? f->baseTex : nullptr;
}

uint32_t drv_texture_flags(BaseTexture *tex)
{
  TexFields *f = drv_tex_fields(tex);
  return f ? f->flags : 0;
}
