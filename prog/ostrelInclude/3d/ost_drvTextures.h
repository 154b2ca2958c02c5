#pragma once
#include <3d/ost_drvBuffers.h>
#include <3d/ost_texImage32.h>
#include <math/ost_color.h>
#include <win32/ost_win32_com.h>
#include <stdint.h>

// Driver textures: 2D, cube and volume textures over the Direct3D 9 device, their creation
// flags and formats, the DDSx and DDS loaders, texel access and binding to sampler stages.
// Every operation that can fail answers false or null and sets the last-error text.

class IGenLoad;
struct IDirect3DBaseTexture9;

// Creation flag word.
enum : uint32_t
{
  TEXCF_KIND_MASK = 0xF,
  TEXCF_RGB = 0x0,
  TEXCF_LUMINANCE = 0x1,
  TEXCF_PALETTE = 0x2,
  TEXCF_BUMP = 0x3,
  TEXCF_RTARGET = 0x6,

  TEXCF_PRECISION_MASK = 0x30,
  TEXCF_SMALLEST = 0x10,
  TEXCF_16BIT = 0x20,
  TEXCF_BEST = 0x30,

  TEXCF_ALPHA_MASK = 0xC0,
  TEXCF_ALPHA1 = 0x40,
  TEXCF_ALPHA4 = 0x80,
  TEXCF_ALPHA8 = 0xC0,

  TEXCF_DYNAMIC = 0x100,
  TEXCF_SCREENDEPTH = 0x1000,
  TEXCF_NONPOW2 = 0x2000,
  TEXCF_AUTOGENMIPS = 0x4000,
  TEXCF_SYSMEMPOOL = 0x10000,
  TEXCF_MULTISAMPLED = 0x20000,

  TEXFMT_MASK = 0xFF000000u,
  TEXFMT_A2R10G10B10 = 0x01000000u,
  TEXFMT_A2B10G10R10 = 0x02000000u,
  TEXFMT_A16B16G16R16 = 0x03000000u,
  TEXFMT_A16B16G16R16F = 0x04000000u,
  TEXFMT_A32B32G32R32F = 0x05000000u,
  TEXFMT_G16R16 = 0x06000000u,
  TEXFMT_G16R16F = 0x07000000u,
  TEXFMT_G32R32F = 0x08000000u,
  TEXFMT_R16F = 0x09000000u,
  TEXFMT_R32F = 0x0A000000u,
  TEXFMT_DXT1 = 0x0B000000u,
  TEXFMT_DXT3 = 0x0C000000u,
  TEXFMT_DXT5 = 0x0D000000u,
  TEXFMT_A8R8G8B8 = 0x0E000000u,
  TEXFMT_V16U16 = 0x0F000000u,
  TEXFMT_L16 = 0x10000000u,
  TEXFMT_A8 = 0x11000000u,
  TEXFMT_L8 = 0x12000000u,
  TEXFMT_A1R5G5B5 = 0x13000000u,
  TEXFMT_A4R4G4B4 = 0x14000000u,
  TEXFMT_DEPTH24 = 0x15000000u, // "DF24"
  TEXFMT_DEPTH16 = 0x16000000u, // "DF16"
  TEXFMT_D16 = 0x17000000u,
  TEXFMT_D24S8 = 0x18000000u,
};

// Resource types answered by getResourceType.
enum
{
  RES3D_TEX = 0,
  RES3D_CUBETEX = 1,
  RES3D_VOLTEX = 2,
};

// Cube faces in the order +X, -X, +Y, -Y, +Z, -Z.
enum
{
  CUBEFACE_POSX = 0,
  CUBEFACE_NEGX,
  CUBEFACE_POSY,
  CUBEFACE_NEGY,
  CUBEFACE_POSZ,
  CUBEFACE_NEGZ,
};

// Upload flags: generate the lower levels from the written one.
enum
{
  TEXUPD_GENMIPS = 1,
};

struct TextureInfo
{
  uint16_t w, h;
  uint32_t cflg;
};
struct CubeTextureInfo
{
  int edge;
  uint32_t cflg;
};
struct VolTextureInfo
{
  int w, h, d;
  uint32_t cflg;
};

class BaseTexture : public DriverResource
{
public:
  virtual bool updateFrom(BaseTexture *src) = 0;
  virtual int getLevelCount() const = 0;
  virtual bool setAddressMode(int mode) = 0;
  virtual bool setAddressModeU(int mode) = 0;
  virtual bool setAddressModeV(int mode) = 0;
  virtual bool setBorderColor(Z3DCOLOR color) = 0;
  virtual bool setFilter(int mode) = 0;
  virtual bool setMipFilter(int mode) = 0;
  virtual bool setLodBias(float bias) = 0;
  // The first argument is not used; the second is the most detailed level the sampler uses.
  virtual bool setMaxMipLevel(int unused, int most_detailed) = 0;
  virtual bool setAnisotropyLevel(int level) = 0;
};

// 2D texture.
class Texture : public BaseTexture
{
public:
  virtual bool updateFromLumAlpha8(const uint8_t *data, int stride, int level, int flags) = 0;
  virtual bool updateFromLum8(const uint8_t *data, int stride, int level, int flags) = 0;
  virtual bool updateFromImage32(const uint8_t *pixels, int stride, int level, int flags) = 0;
  virtual bool updateRectFromImage32(const uint8_t *pixels, int stride, int x, int y, int w, int h, int level) = 0;
  virtual bool updateFromRaw8(const uint8_t *data, int stride, int level, int flags) = 0;
  virtual bool load_dds_tex(const void *data, int size, int levels, int skip) = 0;
  virtual bool loadDdsxStream(IGenLoad &stream, int levels, int skip) = 0;
  virtual bool readRenderTargetImage(uint8_t *dest, int dest_stride, int x, int y, int w, int h, int level) = 0;
  // A lost device answers true with *out_data null.
  virtual bool lockimg(void **out_data, int &out_stride, int level) = 0;
  virtual bool unlockLevel() = 0;
  // unsupported_mode must be 0. *out_replaced tells that the device texture was replaced.
  virtual bool lockRectRgba(void **out_data, int &out_stride, int level, int unsupported_mode, int lock_flags,
    bool *out_replaced) = 0;
  virtual bool markDirtyRect(const RECT *rect) = 0;
  virtual bool unlockRectRgba() = 0;
  virtual bool getinfo(TextureInfo &info, int level) = 0;
};

class CubeTexture : public BaseTexture
{
public:
  virtual bool updateFaceFromLumAlpha8(const uint8_t *data, int stride, int face, int level, int flags) = 0;
  virtual bool updateFaceFromLum8(const uint8_t *data, int stride, int face, int level, int flags) = 0;
  virtual bool updateFaceFromImage32(const uint8_t *pixels, int stride, int face, int level, int flags) = 0;
  virtual bool updateFaceFromRaw8(const uint8_t *data, int stride, int face, int level, int flags) = 0;
  virtual bool getinfo(CubeTextureInfo &info, int level) = 0;
};

class VolTexture : public BaseTexture
{
public:
  virtual bool setAddressModeW(int mode) = 0;
  // Not implemented: answer false with "not implemented".
  virtual bool updateFromLumAlpha8(const uint8_t *data, int stride, int level, int flags) = 0;
  virtual bool updateFromLum8(const uint8_t *data, int stride, int level, int flags) = 0;
  virtual bool updateFromVolume32(const uint8_t *pixels, int row_stride, int slice_stride, int level, int flags) = 0;
  // Not implemented: answers false with "not implemented".
  virtual bool updateFromRaw8(const uint8_t *data, int stride, int level, int flags) = 0;
  virtual bool getinfo(VolTextureInfo &info, int level) = 0;
};

// Creation. image may be null; with an image a zero width or height is taken from it.
// levels 0 asks for the full chain; name goes to the statistics file only.
BaseTexture *create_tex(TexImage32 *image, int w, int h, int flags, int levels, const char *name);
bool is_depth_format(int flags);
// Bits: 1 2D texture, 2 depth-stencil, 4 render target, 8 mip generation, 16 filtering,
// 32 blending after the pixel shader; 0 when the flag word selects no format.
int get_texture_format_caps(int flags);
bool is_texture_format_usable(int flags);
// The D3DFORMAT a flag word selects, 0 for none.
uint32_t get_texture_format(int flags);
// Either may be null (the back buffer).
bool stretch_rect(BaseTexture *src, BaseTexture *dst);
bool copy_current_render_target(BaseTexture *dst);
// Memory of a device texture as the statistics file counts it.
int get_texture_memory_size(IDirect3DBaseTexture9 *tex);

// DDSx container.
struct DDSxHeader
{
  uint32_t label; // "DDSx"
  uint32_t d3dFormat;
  uint32_t flags;
  uint16_t w, h, levels, depth;
  uint16_t bitsPerTexel;
  uint8_t qualitySkip12; // high 4 bits: quality 1 ("medium"), low 4 bits: quality 2 ("low")
  uint8_t qualitySkip3Block; // high 4 bits: quality 3 ("ultralow"), low 4 bits: log2 of a block's bytes
  uint32_t reserved;
  uint32_t packedSize;

  enum : uint32_t
  {
    FLG_ADDRU_MASK = 0xF,
    FLG_ADDRV_MASK = 0xF0,
    FLG_CUBTEX = 0x800,
    FLG_VOLTEX = 0x1000,
    FLG_PACKED = 0x80000000u,
  };

  // Levels the reader leaves out at a quality index (0 "high" ... 3 "ultralow").
  int skipForQuality(int quality) const;
  // Bytes of stored level l (one slice of a volume level).
  uint32_t levelSize(int l) const;
};
static_assert(sizeof(DDSxHeader) == 32, "DDSx header is 32 bytes");

BaseTexture *create_ddsx_tex(IGenLoad &stream, int flags, int levels, int quality);
BaseTexture *create_texture_for_ddsx_header(const DDSxHeader &hdr, int flags, int levels, int quality);
bool load_ddsx_mips(const DDSxHeader &hdr, BaseTexture *tex, IGenLoad &stream, int quality);

// DDS files in memory (DDSx data is passed on to the DDSx reader).
BaseTexture *create_dds_tex(const void *data, int size, int flags, int levels, int skip, const char *name);
BaseTexture *create_dds_cubetex(const void *data, int size, int flags, int levels, int skip, const char *name);

// 32-bit handles of driver textures, for 32-bit words that name a texture (shader-code
// registers, element locals, texture globals): 0 for null or a texture of another maker; a
// handle of a destroyed texture answers null.
uint32_t get_texture_handle(BaseTexture *tex);
BaseTexture *get_texture_by_handle(uint32_t handle);

// Binding and stage states (stages 0 to 15 for textures, 0 to 7 for the stage operations).
bool settex(BaseTexture *tex, int stage);
bool set_stage_color_op(int stage, int op);
bool set_stage_color_arg1(int stage, int value);
bool set_stage_color_arg2(int stage, int value);
bool set_stage_alpha_op(int stage, int op);
bool set_stage_alpha_arg1(int stage, int value);
bool set_stage_alpha_arg2(int stage, int value);
bool set_stage_texture_transform(int stage, bool projected);
bool reset_texcoord_index();
bool set_texture_factor(Z3DCOLOR color);
