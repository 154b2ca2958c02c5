#pragma once
#include "drv3dInternal.h"
#include <3d/ost_drvTextures.h>

// The driver's texture classes and the texture table, shared by the texture files
// (objects, data access, binding, DDSx and DDS loaders).

class Tex;
class CubeTex;
class VolTex;
struct TexFields;

// Second interface of every texture: the table holds these.
class ResettableResource
{
public:
  virtual ~ResettableResource() {}
  virtual BaseTexture *asBaseTexture() = 0;
  virtual TexFields &fields() = 0;
  virtual Tex *asTex() { return nullptr; }
  virtual CubeTex *asCubeTex() { return nullptr; }
  virtual VolTex *asVolTex() { return nullptr; }
  virtual void releaseForReset() = 0;
  virtual bool recreateAfterReset() = 0;
  virtual void destroyResource() = 0;
};

// Fields common to the three classes.
struct TexFields
{
  IDirect3DBaseTexture9 *baseTex = nullptr;
  uint32_t flags = 0;
  int tableIndex = -1;
  D3DFORMAT format = D3DFMT_UNKNOWN;
  Z3DCOLOR borderColor = Z3DCOLOR(0);
  float lodBias = 0;
  uint8_t anisotropy = 1;
  uint8_t addrU = D3DTADDRESS_WRAP, addrV = D3DTADDRESS_WRAP;
  uint8_t filterMode = 0, mipFilterMode = 0;
  uint16_t levelCount = 0;
  uint16_t resType = RES3D_TEX;
  uint16_t maxMipLevel = 0;

  // Defaults by the flag word (non-power-of-two textures clamp and filter linearly).
  void init(uint32_t cflg, int res_type);
};

// What the three classes share: the fields, the device texture (D3dTex) and the operations that
// differ only in its type. Iface is Texture, CubeTexture or VolTexture.
template <class Iface, class D3dTex>
class TexCommon : public Iface, public ResettableResource
{
public:
  TexCommon(uint32_t cflg, int res_type) { t.init(cflg, res_type); }
  ~TexCommon() override;

  // DriverResource
  void destroy() override;
  int getResourceType() const override { return t.resType; }
  void preloadResource() override;
  // BaseTexture: sampling parameters are only stored, they reach the device when the texture is bound.
  bool updateFrom(BaseTexture *src) override;
  int getLevelCount() const override { return t.levelCount; }
  bool setAddressMode(int mode) override
  {
    t.addrU = t.addrV = (uint8_t)mode;
    return true;
  }
  bool setAddressModeU(int mode) override
  {
    t.addrU = (uint8_t)mode;
    return true;
  }
  bool setAddressModeV(int mode) override
  {
    t.addrV = (uint8_t)mode;
    return true;
  }
  bool setBorderColor(Z3DCOLOR color) override
  {
    t.borderColor = color;
    return true;
  }
  bool setFilter(int mode) override
  {
    t.filterMode = (uint8_t)mode;
    return true;
  }
  bool setMipFilter(int mode) override
  {
    t.mipFilterMode = (uint8_t)mode;
    return true;
  }
  bool setLodBias(float bias) override
  {
    t.lodBias = bias;
    return true;
  }
  bool setMaxMipLevel(int, int most_detailed) override
  {
    t.maxMipLevel = (uint16_t)most_detailed;
    return true;
  }
  bool setAnisotropyLevel(int level) override;
  // ResettableResource
  BaseTexture *asBaseTexture() override { return this; }
  TexFields &fields() override { return t; }
  void releaseForReset() override;
  void destroyResource() override { destroy(); }

  void setD3dTex(D3dTex *t2)
  {
    tex = t2;
    t.baseTex = t2;
  }

  static void *operator new(size_t size);
  static void operator delete(void *p);

  TexFields t;
  D3dTex *tex = nullptr;

protected:
  // Lets the device texture go, at a reset or (destroying) at destroy; under the driver lock.
  virtual void releaseDeviceTex(bool destroying);
  // The device call of recreateAfterReset (made under the driver lock) and the taking of its texture.
  template <class Create>
  bool recreateWith(const char *failure, Create create);
};

extern template class TexCommon<Texture, IDirect3DTexture9>;
extern template class TexCommon<CubeTexture, IDirect3DCubeTexture9>;
extern template class TexCommon<VolTexture, IDirect3DVolumeTexture9>;

class Tex final : public TexCommon<Texture, IDirect3DTexture9>
{
public:
  explicit Tex(uint32_t cflg) : TexCommon(cflg, RES3D_TEX) {}
  ~Tex() override;

  int getMemorySize() const override;
  // Texture
  bool updateFromLumAlpha8(const uint8_t *data, int stride, int level, int flags) override;
  bool updateFromLum8(const uint8_t *data, int stride, int level, int flags) override;
  bool updateFromImage32(const uint8_t *pixels, int stride, int level, int flags) override;
  bool updateRectFromImage32(const uint8_t *pixels, int stride, int x, int y, int w, int h, int level) override;
  bool updateFromRaw8(const uint8_t *data, int stride, int level, int flags) override;
  bool load_dds_tex(const void *data, int size, int levels, int skip) override;
  bool loadDdsxStream(IGenLoad &stream, int levels, int skip) override;
  bool readRenderTargetImage(uint8_t *dest, int dest_stride, int x, int y, int w, int h, int level) override;
  bool lockimg(void **out_data, int &out_stride, int level) override;
  bool unlockLevel() override;
  bool lockRectRgba(void **out_data, int &out_stride, int level, int unsupported_mode, int lock_flags,
    bool *out_replaced) override;
  bool markDirtyRect(const RECT *rect) override;
  bool unlockRectRgba() override;
  bool getinfo(TextureInfo &info, int level) override;
  // ResettableResource
  Tex *asTex() override { return this; }
  bool recreateAfterReset() override;

  IDirect3DSurface9 *readbackSurf = nullptr;
  uint16_t width = 0, height = 0;
  uint16_t lockedLevel = 0;
  uint16_t texelCode = 1;

private:
  void releaseDeviceTex(bool destroying) override;
  // Puts a managed A8R8G8B8 texture with generated mips in place of the device texture; fill
  // writes its top level from the locked top level of the old one.
  template <class Fill>
  bool replaceWithArgb(bool *out_replaced, Fill fill);
};

class CubeTex final : public TexCommon<CubeTexture, IDirect3DCubeTexture9>
{
public:
  explicit CubeTex(uint32_t cflg);

  int getMemorySize() const override;
  bool updateFaceFromLumAlpha8(const uint8_t *data, int stride, int face, int level, int flags) override;
  bool updateFaceFromLum8(const uint8_t *data, int stride, int face, int level, int flags) override;
  bool updateFaceFromImage32(const uint8_t *pixels, int stride, int face, int level, int flags) override;
  bool updateFaceFromRaw8(const uint8_t *data, int stride, int face, int level, int flags) override;
  bool getinfo(CubeTextureInfo &info, int level) override;
  bool load_dds_tex(const void *data, int size, int levels, int skip);
  bool loadDdsxStream(IGenLoad &stream, int levels, int skip);
  CubeTex *asCubeTex() override { return this; }
  bool recreateAfterReset() override;

  int edge = 0;
  int texelCode = 1;

private:
  void releaseDeviceTex(bool destroying) override;
};

class VolTex final : public TexCommon<VolTexture, IDirect3DVolumeTexture9>
{
public:
  explicit VolTex(uint32_t cflg) : TexCommon(cflg, RES3D_VOLTEX) {}

  int getMemorySize() const override { return 0; }
  bool setAddressMode(int mode) override
  {
    addrW = (uint8_t)mode;
    return TexCommon::setAddressMode(mode);
  }
  bool setAddressModeW(int mode) override
  {
    addrW = (uint8_t)mode;
    return true;
  }
  bool updateFromLumAlpha8(const uint8_t *data, int stride, int level, int flags) override;
  bool updateFromLum8(const uint8_t *data, int stride, int level, int flags) override;
  bool updateFromVolume32(const uint8_t *pixels, int row_stride, int slice_stride, int level, int flags) override;
  bool updateFromRaw8(const uint8_t *data, int stride, int level, int flags) override;
  bool getinfo(VolTextureInfo &info, int level) override;
  VolTex *asVolTex() override { return this; }
  bool recreateAfterReset() override;

  int width = 0, height = 0, depth = 0;
  uint8_t addrW = D3DTADDRESS_WRAP;
};

// The driver's fields of any driver texture (null for foreign BaseTexture objects).
TexFields *drv_tex_fields(BaseTexture *tex);
ResettableResource *drv_tex_resettable(BaseTexture *tex);

// Texture table (under the driver lock).
void drv_register_texture(ResettableResource *res, TexFields &f);
void drv_unregister_texture(TexFields &f);

// Statistics file "texlog.csv".
extern bool drv_texture_statistics;
void drv_texlog(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

inline bool drv_is_rtarget(uint32_t flags) { return (flags & TEXCF_KIND_MASK) == TEXCF_RTARGET; }

// Format of a flag word (0 for none), and the format code table.
D3DFORMAT drv_format_for_flags(uint32_t flags);
// Size of a new 2D texture by its flag word: the render-target clamps around either the
// non-power-of-two rule (caps limits, one level) or, with pow2_rule, the nearer power of two
// within the caps limits and aspect. False (reported) when non-power-of-two textures are not supported.
bool drv_fit_tex_size(uint32_t flags, bool pow2_rule, int &w, int &h, int &levels);
// The depth-buffer clamps of render targets (TEXCF_SCREENDEPTH or limit_rtarget_size).
void drv_clamp_rtarget_to_depth(int &w, int &h);
void drv_halve_rtarget_to_depth(int &w, int &h);
bool drv_rtarget_limited(uint32_t flags);

// Usage and pool of a 2D texture by its flag word.
DWORD drv_tex_usage(uint32_t flags);
D3DPOOL drv_tex_pool(uint32_t flags);

// Bytes of one level of a format as getMemorySize counts them (0 for formats outside the table).
int drv_level_memory_size(D3DFORMAT fmt, int w, int h);
// Bits per pixel of a texture format (0 for formats outside the table).
int drv_tex_format_bits(D3DFORMAT fmt);
// Slots and capacity of the texture table.
int drv_texture_table_size();
int drv_texture_table_capacity();
// The table's memory block (from container_allocator), null before the first texture.
const void *drv_texture_table_block();

// Texel code for a D3DFORMAT: 3 for DXT1, 4 for DXT3/DXT5, else 0 (set by the caller).
int drv_block_texel_code(D3DFORMAT fmt);

// Default cube mip mode is "none": cube textures cannot be mip-mapped.
bool drv_cube_mips_unsupported();

// Extent of mip level l of a side v: halves, never below 1.
inline int drv_mip_extent(int v, int l)
{
  int e = l >= 31 ? 0 : v >> l;
  return e > 0 ? e : 1;
}

// A level of a 2D texture, a cube face or a volume texture, locked.
struct LockedLevel
{
  uint8_t *bits = nullptr;
  int pitch = 0;
  int slicePitch = 0; // volumes only
};

// Level access of a 2D texture, of one face of a cube texture or of a volume texture, whichever is
// set; with none set every call answers D3DERR_INVALIDCALL.
struct TexLevels
{
  IDirect3DTexture9 *tex = nullptr;
  IDirect3DCubeTexture9 *cube = nullptr;
  D3DCUBEMAP_FACES face = D3DCUBEMAP_FACE_POSITIVE_X;
  IDirect3DVolumeTexture9 *vol = nullptr;

  TexLevels() = default;
  explicit TexLevels(IDirect3DTexture9 *t) : tex(t) {}
  TexLevels(IDirect3DCubeTexture9 *c, D3DCUBEMAP_FACES f) : cube(c), face(f) {}
  explicit TexLevels(IDirect3DVolumeTexture9 *v) : vol(v) {}

  bool any() const { return tex || cube || vol; }
  // Surface levels only (volumes answer D3DERR_INVALIDCALL).
  HRESULT desc(int level, D3DSURFACE_DESC &d) const;
  // whole: the caller writes every byte of the level. Otherwise the lock names the level's box,
  // so that the parts left unwritten keep their contents (zeros on a level nothing wrote yet).
  HRESULT lock(int level, LockedLevel &out, DWORD flags = 0, bool whole = true) const;
  HRESULT unlock(int level) const;
};

// The DDS and DDSx loaders' device textures (D3DPOOL_MANAGED, or render targets in the default pool).
// A 2D texture takes t->t.format, falling back from A16B16G16R16 to A8R8G8B8; a failure is reported
// with the format, size, levels and note ("" for DDSx). Both take the device texture and its size.
bool drv_create_loaded_tex(Tex *t, int w, int h, int levels, bool rtarget, const char *note);
// Reports "Error creating DDS CubeTexture".
bool drv_create_loaded_cube(CubeTex *t, int edge, int levels, bool rtarget);

// Level copies of the DDSx and DDS loaders: a level as the data hold it, checked against the
// locked level before anything is written.
struct TexLevelShape
{
  uint32_t rowBytes; // one row (of 4 x 4 blocks) without padding
  uint32_t rows;     // rows (of blocks)
  uint64_t size() const { return (uint64_t)rowBytes * rows; }
};
// False for formats whose texel size the loaders do not know.
bool drv_level_shape(D3DFORMAT fmt, int w, int h, TexLevelShape &shape);
// Copies rows of shape.rowBytes, src_pitch apart, into locked memory of dst_pitch.
void drv_copy_level_rows(uint8_t *dst, int dst_pitch, const uint8_t *src, uint32_t src_pitch,
  const TexLevelShape &shape);
// A16B16G16R16 rows (w texels, src_pitch apart) into A8R8G8B8 rows: the high byte of each
// channel, stored blue, green, red, alpha.
void drv_store_a16_as_a8r8g8b8(uint8_t *dst, int dst_pitch, const uint8_t *src, uint32_t src_pitch, int w, int h);
