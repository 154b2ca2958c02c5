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

// Kinds whose device texture may come from the preallocated pool.
bool pooled_kind(uint32_t flags) { return (flags & 0x6) != 0; }

// Textures that live in the default pool lose their device texture at a reset.
bool lost_at_reset(uint32_t flags)
{
  return (flags & TEXCF_KIND_MASK) == TEXCF_RTARGET || (flags & (TEXCF_DYNAMIC | TEXCF_SYSMEMPOOL)) == TEXCF_DYNAMIC ||
         is_depth_format(flags);
}

int clamp_anisotropy(int level)
{
  int maxAniso = drv.caps.maxAnisotropy;
  if (level > maxAniso)
    level = maxAniso;
  return level < 1 ? 1 : level;
}

// Leaves every driver record that names the texture: table slot, current target, stage bindings.
void forget_texture(BaseTexture *bt, TexFields &f)
{
  drv_unregister_texture(f);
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

bool update_from(IDirect3DBaseTexture9 *dst, BaseTexture *src)
{
  TexFields *sf = drv_tex_fields(src);
  if (!sf || !sf->baseTex || !dst || !drv.device)
    return false;
  driver_lock();
  HRESULT hr = drv.device->UpdateTexture(sf->baseTex, dst);
  driver_unlock();
  return SUCCEEDED(hr);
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
  if (Tex *t = dynamic_cast<Tex *>(tex))
    return &t->t;
  if (CubeTex *t = dynamic_cast<CubeTex *>(tex))
    return &t->t;
  if (VolTex *t = dynamic_cast<VolTex *>(tex))
    return &t->t;
  return nullptr;
}

ResettableResource *drv_tex_resettable(BaseTexture *tex) { return dynamic_cast<ResettableResource *>(tex); }

// Sampling parameters: only stored, they reach the device when the texture is bound.
#define DRV_TEX_SAMPLING_SETTERS(Class) \
  bool Class::setAddressModeU(int mode) \
  { \
    t.addrU = (uint8_t)mode; \
    return true; \
  } \
  bool Class::setAddressModeV(int mode) \
  { \
    t.addrV = (uint8_t)mode; \
    return true; \
  } \
  bool Class::setBorderColor(Z3DCOLOR color) \
  { \
    t.borderColor = color; \
    return true; \
  } \
  bool Class::setFilter(int mode) \
  { \
    t.filterMode = (uint8_t)mode; \
    return true; \
  } \
  bool Class::setMipFilter(int mode) \
  { \
    t.mipFilterMode = (uint8_t)mode; \
    return true; \
  } \
  bool Class::setLodBias(float bias) \
  { \
    t.lodBias = bias; \
    return true; \
  } \
  bool Class::setMaxMipLevel(int, int most_detailed) \
  { \
    t.maxMipLevel = (uint16_t)most_detailed; \
    return true; \
  } \
  bool Class::setAnisotropyLevel(int level) \
  { \
    t.anisotropy = (uint8_t)clamp_anisotropy(level); \
    return true; \
  } \
  void *Class::operator new(size_t size) { return container_allocator->alloc(size); } \
  void Class::operator delete(void *p) { container_allocator->free(p); }

DRV_TEX_SAMPLING_SETTERS(Tex)
DRV_TEX_SAMPLING_SETTERS(CubeTex)
DRV_TEX_SAMPLING_SETTERS(VolTex)

// Tex

Tex::Tex(uint32_t cflg) { t.init(cflg, RES3D_TEX); }

Tex::~Tex()
{
  if (readbackSurf)
    readbackSurf->Release();
  if (tex)
  {
    if (pooled_kind(t.flags))
      return_prealloc_render_target(tex);
    tex->Release();
  }
}

void Tex::setD3dTex(IDirect3DTexture9 *t2)
{
  tex = t2;
  t.baseTex = t2;
}

bool Tex::setAddressMode(int mode)
{
  t.addrU = t.addrV = (uint8_t)mode;
  return true;
}

void Tex::preloadResource()
{
  if (tex && !pooled_kind(t.flags))
    tex->PreLoad();
}

int Tex::getMemorySize() const
{
  if (!tex)
    return 0;
  int size = 0;
  for (int l = 0; l < t.levelCount; l++)
  {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(tex->GetLevelDesc(l, &desc)))
      size += drv_level_memory_size(desc.Format, desc.Width, desc.Height);
  }
  return size;
}

bool Tex::updateFrom(BaseTexture *src) { return update_from(tex, src); }

void Tex::releaseForReset()
{
  driver_lock();
  if (readbackSurf)
  {
    readbackSurf->UnlockRect();
    readbackSurf->Release();
    readbackSurf = nullptr;
  }
  if (tex)
  {
    if (pooled_kind(t.flags))
      return_prealloc_render_target(tex);
    tex->Release();
    setD3dTex(nullptr);
  }
  driver_unlock();
}

bool Tex::recreateAfterReset()
{
  if (tex || !drv.device)
    return true;
  int levels = t.levelCount;
  if ((t.flags & TEXCF_KIND_MASK) == TEXCF_RTARGET)
  {
    IDirect3DTexture9 *pooled = nullptr;
    if (take_prealloc_render_target(t.format, width, height, levels, &pooled))
    {
      setD3dTex(pooled);
      return true;
    }
  }
  // Textures created with the full chain while the device was lost ask for it again.
  if (t.flags & TEXCF_AUTOGENMIPS)
    levels = 0;
  IDirect3DTexture9 *created = nullptr;
  driver_lock();
  HRESULT hr = drv.device->CreateTexture(width, height, levels, drv_tex_usage(t.flags), t.format,
    drv_tex_pool(t.flags), &created, nullptr);
  driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Error recreating texture");
    return false;
  }
  setD3dTex(created);
  t.levelCount = (uint16_t)created->GetLevelCount();
  return true;
}

void Tex::destroy()
{
  driver_lock();
  if (readbackSurf)
  {
    readbackSurf->UnlockRect();
    readbackSurf->Release();
    readbackSurf = nullptr;
  }
  if (tex)
  {
    if (drv_texture_statistics)
      drv_texlog("NULL;%p;Tex::destroy;%d;%d;%d;%d;%d;%d\n", (void *)tex, width, height, 0, width, height,
        -get_texture_memory_size(tex));
    if (pooled_kind(t.flags))
      return_prealloc_render_target(tex);
    tex->Release();
    setD3dTex(nullptr);
  }
  forget_texture(this, t);
  driver_unlock();
  delete this;
}

// CubeTex

CubeTex::CubeTex(uint32_t cflg)
{
  t.init(cflg, RES3D_CUBETEX);
  t.addrU = t.addrV = D3DTADDRESS_CLAMP;
}

CubeTex::~CubeTex()
{
  if (tex)
    tex->Release();
}

void CubeTex::setD3dTex(IDirect3DCubeTexture9 *t2)
{
  tex = t2;
  t.baseTex = t2;
}

bool CubeTex::setAddressMode(int mode)
{
  t.addrU = t.addrV = (uint8_t)mode;
  return true;
}

void CubeTex::preloadResource()
{
  if (tex && !pooled_kind(t.flags))
    tex->PreLoad();
}

int CubeTex::getMemorySize() const
{
  if (!tex)
    return 0;
  int size = 0;
  for (int l = 0; l < t.levelCount; l++)
  {
    D3DSURFACE_DESC desc;
    if (SUCCEEDED(tex->GetLevelDesc(l, &desc)))
      size += drv_level_memory_size(desc.Format, desc.Width, desc.Height);
  }
  return size;
}

bool CubeTex::updateFrom(BaseTexture *src) { return update_from(tex, src); }

void CubeTex::releaseForReset()
{
  driver_lock();
  if (tex)
    tex->Release();
  setD3dTex(nullptr);
  driver_unlock();
}

bool CubeTex::recreateAfterReset()
{
  if (tex || !drv.device)
    return true;
  IDirect3DCubeTexture9 *created = nullptr;
  driver_lock();
  HRESULT hr = drv.device->CreateCubeTexture(edge, t.levelCount, D3DUSAGE_RENDERTARGET, t.format, D3DPOOL_DEFAULT,
    &created, nullptr);
  driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Error recreating cubic texture");
    return false;
  }
  setD3dTex(created);
  return true;
}

void CubeTex::destroy()
{
  driver_lock();
  if (tex)
  {
    if (drv_texture_statistics)
      drv_texlog("NULL;%p;CubeTex::destroy;%d;%d;%d;%d;%d;%d\n", (void *)tex, edge, edge, 0, edge, edge,
        -get_texture_memory_size(tex));
    tex->Release();
    setD3dTex(nullptr);
  }
  forget_texture(this, t);
  driver_unlock();
  delete this;
}

// VolTex

VolTex::VolTex(uint32_t cflg) { t.init(cflg, RES3D_VOLTEX); }

VolTex::~VolTex()
{
  if (tex)
    tex->Release();
}

void VolTex::setD3dTex(IDirect3DVolumeTexture9 *t2)
{
  tex = t2;
  t.baseTex = t2;
}

bool VolTex::setAddressMode(int mode)
{
  t.addrU = t.addrV = addrW = (uint8_t)mode;
  return true;
}

bool VolTex::setAddressModeW(int mode)
{
  addrW = (uint8_t)mode;
  return true;
}

void VolTex::preloadResource()
{
  if (tex && !pooled_kind(t.flags))
    tex->PreLoad();
}

bool VolTex::updateFrom(BaseTexture *src) { return update_from(tex, src); }

void VolTex::releaseForReset()
{
  driver_lock();
  if (tex)
    tex->Release();
  setD3dTex(nullptr);
  driver_unlock();
}

bool VolTex::recreateAfterReset()
{
  if (tex || !drv.device)
    return true;
  IDirect3DVolumeTexture9 *created = nullptr;
  driver_lock();
  HRESULT hr = drv.device->CreateVolumeTexture(width, height, depth, t.levelCount, D3DUSAGE_RENDERTARGET, t.format,
    D3DPOOL_DEFAULT, &created, nullptr);
  driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Error recreating volume texture");
    return false;
  }
  setD3dTex(created);
  return true;
}

void VolTex::destroy()
{
  driver_lock();
  if (tex)
  {
    tex->Release();
    setD3dTex(nullptr);
  }
  forget_texture(this, t);
  driver_unlock();
  delete this;
}

// Texture table

void drv_register_texture(ResettableResource *res, TexFields &f)
{
  driver_lock();
  Tab<ResettableResource *> &table = tex_table();
  int index = -1;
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
    table[f.tableIndex] = nullptr;
  f.tableIndex = -1;
  driver_unlock();
}

int drv_texture_table_size() { return tex_table().size(); }
int drv_texture_table_capacity() { return tex_table().capacity(); }

void reserve_textures(int count)
{
  driver_lock();
  tex_table().reserve(count);
  driver_unlock();
}

void release_textures_for_reset()
{
  driver_lock();
  for (ResettableResource *res : tex_table())
    if (res && lost_at_reset(drv_tex_fields(res->asBaseTexture())->flags))
      res->releaseForReset();
  driver_unlock();
  release_prealloc_render_targets();
}

bool recreate_textures_after_reset()
{
  recreate_prealloc_render_targets();
  driver_lock();
  bool ok = true;
  for (ResettableResource *res : tex_table())
  {
    if (!res)
      continue;
    TexFields &f = *drv_tex_fields(res->asBaseTexture());
    // A 2D texture created while the device was lost gets its device texture now.
    bool missing = res->asTex() && !f.baseTex;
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
