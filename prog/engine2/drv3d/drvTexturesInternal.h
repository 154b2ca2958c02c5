#pragma once
#include "drv3dInternal.h"
#include <3d/ost_drvTextures.h>

// The driver's texture classes and the texture table, shared by the texture files
// (objects, data access, binding, DDSx and DDS loaders).

class Tex;
class CubeTex;
class VolTex;

// Second interface of every texture: the table holds these.
class ResettableResource
{
public:
  virtual ~ResettableResource() {}
  virtual BaseTexture *asBaseTexture() = 0;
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

class Tex final : public Texture, public ResettableResource
{
public:
  explicit Tex(uint32_t cflg);
  ~Tex() override;

  // DriverResource
  void destroy() override;
  int getResourceType() const override { return RES3D_TEX; }
  void preloadResource() override;
  int getMemorySize() const override;
  // BaseTexture
  bool updateFrom(BaseTexture *src) override;
  int getLevelCount() const override { return t.levelCount; }
  bool setAddressMode(int mode) override;
  bool setAddressModeU(int mode) override;
  bool setAddressModeV(int mode) override;
  bool setBorderColor(Z3DCOLOR color) override;
  bool setFilter(int mode) override;
  bool setMipFilter(int mode) override;
  bool setLodBias(float bias) override;
  bool setMaxMipLevel(int unused, int most_detailed) override;
  bool setAnisotropyLevel(int level) override;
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
  BaseTexture *asBaseTexture() override { return this; }
  Tex *asTex() override { return this; }
  void releaseForReset() override;
  bool recreateAfterReset() override;
  void destroyResource() override { destroy(); }

  IDirect3DTexture9 *d3dTex() const { return tex; }
  void setD3dTex(IDirect3DTexture9 *t2);

  static void *operator new(size_t size);
  static void operator delete(void *p);

  TexFields t;
  IDirect3DTexture9 *tex = nullptr;
  IDirect3DSurface9 *readbackSurf = nullptr;
  uint16_t width = 0, height = 0;
  uint16_t lockedLevel = 0;
  uint16_t texelCode = 1;
};

class CubeTex final : public CubeTexture, public ResettableResource
{
public:
  explicit CubeTex(uint32_t cflg);
  ~CubeTex() override;

  void destroy() override;
  int getResourceType() const override { return RES3D_CUBETEX; }
  void preloadResource() override;
  int getMemorySize() const override;
  bool updateFrom(BaseTexture *src) override;
  int getLevelCount() const override { return t.levelCount; }
  bool setAddressMode(int mode) override;
  bool setAddressModeU(int mode) override;
  bool setAddressModeV(int mode) override;
  bool setBorderColor(Z3DCOLOR color) override;
  bool setFilter(int mode) override;
  bool setMipFilter(int mode) override;
  bool setLodBias(float bias) override;
  bool setMaxMipLevel(int unused, int most_detailed) override;
  bool setAnisotropyLevel(int level) override;
  bool updateFaceFromLumAlpha8(const uint8_t *data, int stride, int face, int level, int flags) override;
  bool updateFaceFromLum8(const uint8_t *data, int stride, int face, int level, int flags) override;
  bool updateFaceFromImage32(const uint8_t *pixels, int stride, int face, int level, int flags) override;
  bool updateFaceFromRaw8(const uint8_t *data, int stride, int face, int level, int flags) override;
  bool getinfo(CubeTextureInfo &info, int level) override;
  bool load_dds_tex(const void *data, int size, int levels, int skip);
  bool loadDdsxStream(IGenLoad &stream, int levels, int skip);
  BaseTexture *asBaseTexture() override { return this; }
  CubeTex *asCubeTex() override { return this; }
  void releaseForReset() override;
  bool recreateAfterReset() override;
  void destroyResource() override { destroy(); }

  void setD3dTex(IDirect3DCubeTexture9 *t2);

  static void *operator new(size_t size);
  static void operator delete(void *p);

  TexFields t;
  IDirect3DCubeTexture9 *tex = nullptr;
  int edge = 0;
  int texelCode = 1;
};

class VolTex final : public VolTexture, public ResettableResource
{
public:
  explicit VolTex(uint32_t cflg);
  ~VolTex() override;

  void destroy() override;
  int getResourceType() const override { return RES3D_VOLTEX; }
  void preloadResource() override;
  int getMemorySize() const override { return 0; }
  bool updateFrom(BaseTexture *src) override;
  int getLevelCount() const override { return t.levelCount; }
  bool setAddressMode(int mode) override;
  bool setAddressModeU(int mode) override;
  bool setAddressModeV(int mode) override;
  bool setBorderColor(Z3DCOLOR color) override;
  bool setFilter(int mode) override;
  bool setMipFilter(int mode) override;
  bool setLodBias(float bias) override;
  bool setMaxMipLevel(int unused, int most_detailed) override;
  bool setAnisotropyLevel(int level) override;
  bool setAddressModeW(int mode) override;
  bool updateFromLumAlpha8(const uint8_t *data, int stride, int level, int flags) override;
  bool updateFromLum8(const uint8_t *data, int stride, int level, int flags) override;
  bool updateFromVolume32(const uint8_t *pixels, int row_stride, int slice_stride, int level, int flags) override;
  bool updateFromRaw8(const uint8_t *data, int stride, int level, int flags) override;
  bool getinfo(VolTextureInfo &info, int level) override;
  BaseTexture *asBaseTexture() override { return this; }
  VolTex *asVolTex() override { return this; }
  void releaseForReset() override;
  bool recreateAfterReset() override;
  void destroyResource() override { destroy(); }

  void setD3dTex(IDirect3DVolumeTexture9 *t2);

  static void *operator new(size_t size);
  static void operator delete(void *p);

  TexFields t;
  IDirect3DVolumeTexture9 *tex = nullptr;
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

// Format of a flag word (0 for none), and the format code table.
D3DFORMAT drv_format_for_flags(uint32_t flags);
// Size rule of plain textures: clamp to the caps limits, nearer power of two, aspect limit.
void drv_apply_size_rule(int &w, int &h);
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

// Texel code for a D3DFORMAT: 3 for DXT1, 4 for DXT3/DXT5, else 0 (set by the caller).
int drv_block_texel_code(D3DFORMAT fmt);

// Default cube mip mode is "none": cube textures cannot be mip-mapped.
bool drv_cube_mips_unsupported();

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
