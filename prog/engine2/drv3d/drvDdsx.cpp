#include "drvTexturesInternal.h"
#include <3d/ost_dxtDecode.h>
#include <ioSys/ost_fileIo.h>
#include <ioSys/ost_memIo.h>
#include <ioSys/ost_zlibIo.h>
#include <memory/ost_mem.h>
#include <limits.h>
#include <string.h>

// DDSx container: creating a texture from the header, then reading the levels into it; the
// device-texture creation and level copies the DDS loader shares.

static const uint32_t DDSX_LABEL = OST_MAKEFOURCC('D', 'D', 'S', 'x');

namespace
{
// v >> l without the undefined shifts of 32 and more.
inline int shr(int v, int l) { return l >= 31 ? 0 : v >> l; }

// Memory for converted and decoded levels: kept across levels, only grows.
class ScratchBuffer
{
public:
  ScratchBuffer() = default;
  ScratchBuffer(const ScratchBuffer &) = delete;
  ScratchBuffer &operator=(const ScratchBuffer &) = delete;
  ~ScratchBuffer() { default_allocator->free(mem); }

  uint8_t *get(uint32_t size)
  {
    if (size > cap)
    {
      default_allocator->free(mem);
      mem = (uint8_t *)default_allocator->alloc(size);
      cap = size;
    }
    return mem;
  }

private:
  uint8_t *mem = nullptr;
  uint32_t cap = 0;
};

// Bytes of stored level l (one slice). Block-compressed levels are stored either with the
// header's count, max(w >> (l + 2), 1) blocks across, or with ceil(w / 4) as DDS writers store
// them; the two differ only for sides that are not multiples of 4.
uint32_t stored_level_size(const DDSxHeader &hdr, int l, bool ceil_blocks)
{
  int block = hdr.qualitySkip3Block & 15;
  if (!block || !ceil_blocks)
    return hdr.levelSize(l);
  uint64_t n = ((uint64_t)drv_mip_extent(hdr.w, l) + 3) / 4 * (((uint64_t)drv_mip_extent(hdr.h, l) + 3) / 4) << block;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
}

int body_faces(const DDSxHeader &hdr) { return (hdr.flags & DDSxHeader::FLG_CUBTEX) ? 6 : 1; }
int level_slices(const DDSxHeader &hdr, int l)
{
  bool vol = !(hdr.flags & DDSxHeader::FLG_CUBTEX) && (hdr.flags & DDSxHeader::FLG_VOLTEX);
  return vol ? drv_mip_extent(hdr.depth, l) : 1;
}

// Bytes of the plain body: every face, level and slice.
uint64_t body_size(const DDSxHeader &hdr, bool ceil_blocks)
{
  uint64_t face = 0;
  for (int l = 0; l < hdr.levels; l++)
    face += (uint64_t)stored_level_size(hdr, l, ceil_blocks) * (uint64_t)level_slices(hdr, l);
  return face * (uint64_t)body_faces(hdr);
}

// Bytes after the stream's position, -1 for streams that cannot tell.
int64_t stream_bytes_left(IGenLoad &stream)
{
  if (MemGeneralLoadCB *mem = dynamic_cast<MemGeneralLoadCB *>(&stream))
    return (int64_t)mem->size() - mem->tell();
  if (FileHandleLoadCB *file = dynamic_cast<FileHandleLoadCB *>(&stream))
  {
    int len = file->fileHandle ? file_length(file->fileHandle) : -1;
    return len < 0 ? -1 : (int64_t)len - file->tell();
  }
  return -1;
}

// The body must fit in what the stream has left: a short body is the stream's load error, raised
// before any texture is made. Answers whether the plain body holds ceil-counted blocks: only when
// the stream ends exactly where they do. A stream holding more (the next file of a pack, padding
// to a sector) is read by the header's sizes, as are streams that cannot tell; packed bodies are
// decided by BodyReader.
bool check_body_left(IGenLoad &stream, const DDSxHeader &hdr)
{
  int64_t left = stream_bytes_left(stream);
  if (left < 0)
    return false;
  bool packed = (hdr.flags & DDSxHeader::FLG_PACKED) != 0;
  uint64_t own = body_size(hdr, false);
  uint64_t need = packed ? (uint64_t)(hdr.packedSize & 0x7FFFFFFF) : own;
  if ((uint64_t)left < need)
  {
    // The read that the body would end in.
    char byte;
    stream.seekrel((int)left);
    stream.read(&byte, 1);
  }
  return !packed && (uint64_t)left != own && body_size(hdr, true) == (uint64_t)left;
}

// The body as a stream: the stream itself, or its inflated contents when the body is packed.
// A packed body whose block layout the header leaves open is inflated whole first and read from
// memory, its exact length telling the layout (the header's sizes unless it is the ceil count's).
class BodyReader
{
public:
  BodyReader(IGenLoad &stream, const DDSxHeader &hdr) : src(&stream)
  {
    if (hdr.flags & DDSxHeader::FLG_PACKED)
    {
      zlib = new (zlibMem) ZlibLoadCB(stream, (int)(hdr.packedSize & 0x7FFFFFFF));
      src = zlib;
    }
  }
  BodyReader(const BodyReader &) = delete;
  BodyReader &operator=(const BodyReader &) = delete;
  ~BodyReader()
  {
    if (mem)
      mem->~InPlaceMemLoadCB();
    default_allocator->free(whole);
    if (zlib)
      zlib->~ZlibLoadCB();
  }

  // Checks the body's size and settles its block layout; may raise the stream's load error, so it
  // runs once the reader is whole and its destructor frees what was taken.
  void prepare(IGenLoad &stream, const DDSxHeader &hdr)
  {
    ceilBlocks = check_body_left(stream, hdr);
    if (!zlib)
      return;
    uint64_t own = body_size(hdr, false), ceil = body_size(hdr, true);
    if (own == ceil || ceil >= INT_MAX)
      return;
    whole = (uint8_t *)default_allocator->alloc((size_t)ceil + 1);
    int got = 0, n;
    while (got < (int)ceil + 1 && (n = zlib->tryRead(whole + got, (int)ceil + 1 - got)) > 0)
      got += n;
    ceilBlocks = (uint64_t)got == ceil;
    mem = new (memMem) InPlaceMemLoadCB(whole, got);
    src = mem;
  }

  IGenLoad &in() { return *src; }
  bool ceilBlocks = false;
  // Gives the packed input that was not used back to the stream.
  void close()
  {
    if (zlib)
      zlib->close();
  }

  void skip(uint64_t size)
  {
    while (size > 0)
    {
      int n = size > 0x40000000 ? 0x40000000 : (int)size;
      src->seekrel(n);
      size -= (uint64_t)n;
    }
  }

private:
  IGenLoad *src;
  ZlibLoadCB *zlib = nullptr;
  InPlaceMemLoadCB *mem = nullptr;
  uint8_t *whole = nullptr;
  alignas(ZlibLoadCB) unsigned char zlibMem[sizeof(ZlibLoadCB)];
  alignas(InPlaceMemLoadCB) unsigned char memMem[sizeof(InPlaceMemLoadCB)];
};

// How the stored data become texels of the device texture.
enum LevelMode
{
  LEVEL_PLAIN,
  LEVEL_A16_TO_A8R8G8B8,
  LEVEL_DXT_TO_A8R8G8B8,
};

// Stored level l (one slice, w x h texels) as the format implies it; false when the stored size
// differs. The header's block count covers max(w / 4, 1) x max(h / 4, 1) blocks of the level.
bool stored_level_shape(const DDSxHeader &hdr, int l, int w, int h, bool ceil_blocks, TexLevelShape &shape)
{
  D3DFORMAT fmt = (D3DFORMAT)hdr.d3dFormat;
  if (!drv_level_shape(fmt, w, h, shape))
    return false;
  if (!ceil_blocks && drv_block_texel_code(fmt))
  {
    uint32_t block_bytes = shape.rowBytes / (((uint32_t)w + 3) / 4);
    shape.rowBytes = (uint32_t)(w / 4 > 1 ? w / 4 : 1) * block_bytes;
    shape.rows = (uint32_t)(h / 4 > 1 ? h / 4 : 1);
  }
  return shape.size() == stored_level_size(hdr, l, ceil_blocks) && shape.size() <= INT_MAX;
}

// Checks every level that will be read before the texture is touched.
bool stored_levels_match(const DDSxHeader &hdr, int skip, int count, int w, int h, bool ceil_blocks)
{
  TexLevelShape shape{};
  for (int j = 0; j < count; j++)
    if (!stored_level_shape(hdr, skip + j, drv_mip_extent(w, j), drv_mip_extent(h, j), ceil_blocks, shape))
      return false;
  return true;
}

// Reads `slices` slices of a stored level (w x h texels) into locked memory.
void read_level(BodyReader &body, LevelMode mode, D3DFORMAT src_fmt, const TexLevelShape &shape, int w, int h,
  int slices, uint8_t *dst, int pitch, int slice_pitch, ScratchBuffer &scratch)
{
  IGenLoad &in = body.in();
  uint32_t slice_size = (uint32_t)shape.size();
  if (mode == LEVEL_PLAIN)
  {
    if ((uint32_t)pitch == shape.rowBytes && (slices == 1 || (uint64_t)slice_pitch == shape.size()))
    {
      in.read(dst, (int)(slice_size * (uint32_t)slices));
      return;
    }
    for (int s = 0; s < slices; s++)
      for (uint32_t r = 0; r < shape.rows; r++)
        in.read(dst + (size_t)s * slice_pitch + (size_t)r * pitch, (int)shape.rowBytes);
    return;
  }
  uint8_t *src = scratch.get(slice_size * (uint32_t)slices);
  in.read(src, (int)(slice_size * (uint32_t)slices));
  for (int s = 0; s < slices; s++)
  {
    uint8_t *d = dst + (size_t)s * slice_pitch;
    const uint8_t *from = src + (size_t)s * slice_size;
    if (mode == LEVEL_A16_TO_A8R8G8B8)
      drv_store_a16_as_a8r8g8b8(d, pitch, from, shape.rowBytes, w, h);
    else
    {
      // Only the texels that the stored blocks cover.
      int block_bytes = src_fmt == D3DFMT_DXT1 ? 8 : 16, cols = (int)shape.rowBytes / block_bytes;
      decode_dxt_blocks(d, pitch, w < cols * 4 ? w : cols * 4, h < (int)shape.rows * 4 ? h : (int)shape.rows * 4, from,
        (int)shape.rowBytes, src_fmt);
    }
  }
}

// Whether the stored level covers the whole texture level: block formats stored with the
// truncated block count leave the last column and row of blocks out.
bool fills_level(const DDSxHeader &hdr, const TexLevelShape &stored, int w, int h)
{
  TexLevelShape full{};
  return !drv_level_shape((D3DFORMAT)hdr.d3dFormat, w, h, full) ||
         (stored.rowBytes == full.rowBytes && stored.rows == full.rows);
}

// The locked memory holds the level as the mode writes it.
bool locked_level_fits(LevelMode mode, const TexLevelShape &shape, int w, int h, int slices, int pitch,
  int slice_pitch)
{
  uint32_t row = mode == LEVEL_PLAIN ? shape.rowBytes : (uint32_t)w * 4;
  uint32_t rows = mode == LEVEL_PLAIN ? shape.rows : (uint32_t)h;
  if (pitch < 0 || (uint32_t)pitch < row)
    return false;
  return slices == 1 || (slice_pitch >= 0 && (uint64_t)slice_pitch >= (uint64_t)pitch * rows);
}

LevelMode level_mode_2d(const DDSxHeader &hdr, D3DFORMAT tex_fmt, bool &ok)
{
  ok = true;
  if ((D3DFORMAT)hdr.d3dFormat == tex_fmt)
    return LEVEL_PLAIN;
  if (hdr.d3dFormat == D3DFMT_A16B16G16R16 && tex_fmt == D3DFMT_A8R8G8B8)
    return LEVEL_A16_TO_A8R8G8B8;
  ok = false;
  return LEVEL_PLAIN;
}

// Levels read from the stored data: the wanted count, at least 1 and at most what is stored after skipping.
int limit_levels(int wanted, int stored, int skip)
{
  return wanted < 1 || wanted > stored - skip ? stored - skip : wanted;
}

// Checks made before any level is read: format, size, stored level sizes and the device texture.
bool levels_readable(const DDSxHeader &hdr, bool format_ok, bool size_ok, int skip, int count, int w, int h,
  bool have_tex, const char *lock_failure)
{
  if (!format_ok)
  {
    DRV_ERROR("non-matching DDSx format");
    return false;
  }
  if (!size_ok)
  {
    DRV_ERROR("non-matching DDSx size");
    return false;
  }
  if (count < 1 || (!stored_levels_match(hdr, skip, count, w, h, false) &&
                     !stored_levels_match(hdr, skip, count, w, h, true)))
  {
    DRV_ERROR("non-matching DDSx format");
    return false;
  }
  if (!have_tex)
  {
    DRV_ERROR("%s", lock_failure);
    return false;
  }
  return true;
}

// Reads `count` stored levels, from level `skip` on, into the levels of dst (top level w x h;
// a volume level takes its stored slices).
bool read_levels(BodyReader &body, const DDSxHeader &hdr, LevelMode mode, const TexLevels &dst, int skip, int count,
  int w, int h, ScratchBuffer &scratch, const char *lock_failure)
{
  for (int j = 0; j < count; j++)
  {
    int l = skip + j;
    int lw = drv_mip_extent(w, j), lh = drv_mip_extent(h, j), slices = dst.vol ? drv_mip_extent(hdr.depth, l) : 1;
    TexLevelShape shape{};
    if (!stored_level_shape(hdr, l, lw, lh, body.ceilBlocks, shape) || shape.size() * (uint64_t)slices > INT_MAX)
    {
      DRV_ERROR("non-matching DDSx format");
      return false;
    }
    LockedLevel lk;
    HRESULT hr = dst.lock(j, lk, 0, fills_level(hdr, shape, lw, lh));
    if (FAILED(hr) || !lk.bits)
    {
      DRV_ERROR_CODE(hr, "%s", lock_failure);
      return false;
    }
    if (!locked_level_fits(mode, shape, lw, lh, slices, lk.pitch, lk.slicePitch))
    {
      dst.unlock(j);
      DRV_ERROR("non-matching DDSx format");
      return false;
    }
    read_level(body, mode, (D3DFORMAT)hdr.d3dFormat, shape, lw, lh, slices, lk.bits, lk.pitch, lk.slicePitch,
      scratch);
    dst.unlock(j);
  }
  return true;
}

// Reads the body into dst after the `skip` stored levels; a cube's six faces are stored one after
// another, each with all its levels.
bool read_body(IGenLoad &stream, const DDSxHeader &hdr, LevelMode mode, TexLevels dst, int skip, int count, int w,
  int h, const char *lock_failure)
{
  BodyReader body(stream, hdr);
  body.prepare(stream, hdr);
  ScratchBuffer scratch;
  int faces = dst.cube ? 6 : 1;
  for (int face = 0; face < faces; face++)
  {
    dst.face = (D3DCUBEMAP_FACES)face;
    for (int l = 0; l < skip; l++)
      body.skip((uint64_t)stored_level_size(hdr, l, body.ceilBlocks) *
                (uint64_t)(dst.vol ? drv_mip_extent(hdr.depth, l) : 1));
    if (!read_levels(body, hdr, mode, dst, skip, count, w, h, scratch, lock_failure))
      return false;
    if (face < faces - 1)
      for (int l = skip + count; l < hdr.levels; l++)
        body.skip(stored_level_size(hdr, l, body.ceilBlocks));
  }
  body.close();
  return true;
}

bool read_tex_levels(Tex *t, const DDSxHeader &hdr, IGenLoad &stream, int skip, int count)
{
  bool format_ok;
  LevelMode mode = level_mode_2d(hdr, t->t.format, format_ok);
  bool size_ok = shr(hdr.w, skip) == t->width && shr(hdr.h, skip) == t->height;
  if (!levels_readable(hdr, format_ok, size_ok, skip, count, t->width, t->height, t->tex, "lockrect"))
    return false;
  t->setAddressModeU(hdr.flags & DDSxHeader::FLG_ADDRU_MASK);
  t->setAddressModeV((hdr.flags & DDSxHeader::FLG_ADDRV_MASK) >> 4);
  return read_body(stream, hdr, mode, TexLevels(t->tex), skip, count, t->width, t->height, "lockrect");
}

bool read_cube_levels(CubeTex *t, const DDSxHeader &hdr, IGenLoad &stream, int skip, int count)
{
  bool format_ok;
  LevelMode mode = level_mode_2d(hdr, t->t.format, format_ok);
  bool size_ok = shr(hdr.w, skip) == t->edge && shr(hdr.h, skip) == t->edge;
  if (!levels_readable(hdr, format_ok, size_ok, skip, count, t->edge, t->edge, t->tex, "cubtex::lockrect"))
    return false;
  return read_body(stream, hdr, mode, TexLevels(t->tex, D3DCUBEMAP_FACE_POSITIVE_X), skip, count, t->edge, t->edge,
    "cubtex::lockrect");
}

bool read_vol_levels(VolTex *t, const DDSxHeader &hdr, IGenLoad &stream, int skip, int count)
{
  D3DFORMAT hdr_fmt = (D3DFORMAT)hdr.d3dFormat;
  LevelMode mode = LEVEL_PLAIN;
  bool format_ok = true;
  if (hdr_fmt == D3DFMT_A16B16G16R16 && t->t.format == D3DFMT_A8R8G8B8)
    mode = LEVEL_A16_TO_A8R8G8B8;
  else if (t->t.format == D3DFMT_A8R8G8B8 && (hdr_fmt == D3DFMT_DXT1 || hdr_fmt == D3DFMT_DXT5))
    mode = LEVEL_DXT_TO_A8R8G8B8;
  else
    format_ok = hdr_fmt == t->t.format;
  bool size_ok = drv_mip_extent(hdr.w, skip) == t->width && drv_mip_extent(hdr.h, skip) == t->height &&
                 drv_mip_extent(hdr.depth, skip) == t->depth;
  if (!levels_readable(hdr, format_ok, size_ok, skip, count, t->width, t->height, t->tex, "lockbox"))
    return false;
  return read_body(stream, hdr, mode, TexLevels(t->tex), skip, count, t->width, t->height, "lockbox");
}

bool read_header(IGenLoad &stream, DDSxHeader &hdr)
{
  stream.read(&hdr, sizeof(hdr));
  if (hdr.label != DDSX_LABEL)
  {
    DRV_ERROR("invalid DDSx format");
    return false;
  }
  return true;
}

// The header of loadDdsxStream: of the texture's kind ((flags & kind_mask) == kind) and with
// levels; skip and levels are limited to them.
bool read_stream_header(IGenLoad &stream, DDSxHeader &hdr, uint32_t kind_mask, uint32_t kind, const char *not_kind,
  int &levels, int &skip)
{
  if (!read_header(stream, hdr))
    return false;
  if ((hdr.flags & kind_mask) != kind)
  {
    DRV_ERROR("%s", not_kind);
    return false;
  }
  if (hdr.levels < 1)
  {
    DRV_ERROR("invalid DDSx format");
    return false;
  }
  if (skip > hdr.levels - 1)
    skip = hdr.levels - 1;
  if (skip < 0)
    skip = 0;
  levels = limit_levels(levels, hdr.levels, skip);
  return true;
}

int texel_code(const DDSxHeader &hdr)
{
  int block = hdr.qualitySkip3Block & 15;
  return block ? block : hdr.bitsPerTexel / 8;
}

// A new texture goes to the table once its device texture is made; without one it is deleted.
BaseTexture *registered(ResettableResource *res, bool created)
{
  if (!created)
  {
    delete res;
    return nullptr;
  }
  drv_register_texture(res, res->fields());
  return res->asBaseTexture();
}

BaseTexture *create_tex_for_header(const DDSxHeader &hdr, int flags, int levels, int skip)
{
  Tex *t = new Tex((uint32_t)flags);
  t->t.format = (D3DFORMAT)hdr.d3dFormat;
  t->texelCode = (uint16_t)texel_code(hdr);
  return registered(t, drv_create_loaded_tex(t, shr(hdr.w, skip), shr(hdr.h, skip), levels, false, ""));
}

BaseTexture *create_cube_for_header(const DDSxHeader &hdr, int flags, int levels, int skip)
{
  CubeTex *t = new CubeTex((uint32_t)flags);
  t->t.format = (D3DFORMAT)hdr.d3dFormat;
  t->texelCode = texel_code(hdr);
  if (drv_cube_mips_unsupported())
    levels = 1;
  return registered(t, drv_create_loaded_cube(t, shr(hdr.w, skip), levels, false));
}

BaseTexture *create_vol_for_header(const DDSxHeader &hdr, int flags, int levels, int skip)
{
  VolTex *t = new VolTex((uint32_t)flags);
  D3DFORMAT fmt = (D3DFORMAT)hdr.d3dFormat;
  if (drv_cube_mips_unsupported())
    levels = 1;
  int w = drv_mip_extent(hdr.w, skip), h = drv_mip_extent(hdr.h, skip), d = drv_mip_extent(hdr.depth, skip);
  IDirect3DVolumeTexture9 *dt = nullptr;
  HRESULT hr = D3DERR_INVALIDCALL;
  if (levels > 0 && drv.device)
  {
    if (drv.d3d &&
        FAILED(drv.d3d->CheckDeviceFormat(drv.adapter, drv.devType, drv.displayFormat, 0, D3DRTYPE_VOLUMETEXTURE, fmt)))
    {
      if (fmt == D3DFMT_DXT1 || fmt == D3DFMT_DXT5)
        fmt = D3DFMT_A8R8G8B8;
      else
        levels = 0;
    }
    if (levels > 0)
      hr = drv.device->CreateVolumeTexture(w, h, d, levels, 0, fmt, D3DPOOL_MANAGED, &dt, nullptr);
  }
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Error creating DDS VolTexture");
    delete t;
    return nullptr;
  }
  t->t.format = fmt;
  t->setD3dTex(dt);
  t->t.levelCount = (uint16_t)dt->GetLevelCount();
  t->width = w;
  t->height = h;
  t->depth = d;
  drv_register_texture(t, t->t);
  return t;
}
} // namespace

int DDSxHeader::skipForQuality(int quality) const
{
  switch (quality)
  {
  case 1: return qualitySkip12 >> 4;
  case 2: return qualitySkip12 & 15;
  case 3: return qualitySkip3Block >> 4;
  default: return 0;
  }
}

uint32_t DDSxHeader::levelSize(int l) const
{
  int block = qualitySkip3Block & 15;
  uint64_t n;
  if (block)
    n = (uint64_t)drv_mip_extent(w, l + 2) * (uint64_t)drv_mip_extent(h, l + 2) << block;
  else
    n = (uint64_t)drv_mip_extent(w, l) * (uint64_t)drv_mip_extent(h, l) * bitsPerTexel / 8;
  return n > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)n;
}

BaseTexture *create_texture_for_ddsx_header(const DDSxHeader &hdr, int flags, int levels, int quality)
{
  DriverLockScope lock;
  int skip = hdr.skipForQuality(quality);
  levels = limit_levels(levels, hdr.levels, skip);
  if (hdr.flags & DDSxHeader::FLG_CUBTEX)
    return create_cube_for_header(hdr, flags, levels, skip);
  if (hdr.flags & DDSxHeader::FLG_VOLTEX)
    return create_vol_for_header(hdr, flags, levels, skip);
  return create_tex_for_header(hdr, flags, levels, skip);
}

bool load_ddsx_mips(const DDSxHeader &hdr, BaseTexture *tex, IGenLoad &stream, int quality)
{
  ResettableResource *res = tex ? drv_tex_resettable(tex) : nullptr;
  if (!res)
  {
    DRV_ERROR("non-matching DDSx format");
    return false;
  }
  DriverLockScope lock;
  int skip = hdr.skipForQuality(quality);
  int count = tex->getLevelCount();
  if (count > hdr.levels - skip)
    count = hdr.levels - skip;
  if (count < 1)
  {
    DRV_ERROR("non-matching DDSx size");
    return false;
  }
  if (Tex *t = res->asTex())
    return read_tex_levels(t, hdr, stream, skip, count);
  if (CubeTex *t = res->asCubeTex())
    return read_cube_levels(t, hdr, stream, skip, count);
  return read_vol_levels(res->asVolTex(), hdr, stream, skip, count);
}

BaseTexture *create_ddsx_tex(IGenLoad &stream, int flags, int levels, int quality)
{
  DDSxHeader hdr;
  if (!read_header(stream, hdr))
    return nullptr;
  check_body_left(stream, hdr);
  BaseTexture *tex = create_texture_for_ddsx_header(hdr, flags, levels, quality);
  if (!tex)
    return nullptr;
  if (!load_ddsx_mips(hdr, tex, stream, quality))
  {
    tex->destroy();
    return nullptr;
  }
  return tex;
}

bool Tex::loadDdsxStream(IGenLoad &stream, int levels, int skip)
{
  DDSxHeader hdr;
  if (!read_stream_header(stream, hdr, DDSxHeader::FLG_CUBTEX | DDSxHeader::FLG_VOLTEX, 0, "not DDSx plain tex",
        levels, skip))
    return false;
  DriverLockScope lock;
  return read_tex_levels(this, hdr, stream, skip, levels < t.levelCount ? levels : t.levelCount);
}

bool CubeTex::loadDdsxStream(IGenLoad &stream, int levels, int skip)
{
  DDSxHeader hdr;
  if (!read_stream_header(stream, hdr, DDSxHeader::FLG_CUBTEX, DDSxHeader::FLG_CUBTEX, "not DDSx cube tex", levels,
        skip))
    return false;
  DriverLockScope lock;
  return read_cube_levels(this, hdr, stream, skip, levels < t.levelCount ? levels : t.levelCount);
}

// Shared with the DDS loader

bool drv_create_loaded_tex(Tex *t, int w, int h, int levels, bool rtarget, const char *note)
{
  D3DFORMAT fmt = t->t.format;
  DWORD usage = rtarget ? D3DUSAGE_RENDERTARGET : 0;
  D3DPOOL pool = rtarget ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
  IDirect3DTexture9 *dt = nullptr;
  HRESULT hr = D3DERR_INVALIDCALL;
  // A size of 0 or no level left after skipping is refused as the device refuses it.
  if (w > 0 && h > 0 && levels > 0 && drv.device)
  {
    hr = drv.device->CreateTexture(w, h, levels, usage, fmt, pool, &dt, nullptr);
    if (FAILED(hr) && fmt == D3DFMT_A16B16G16R16)
    {
      hr = drv.device->CreateTexture(w, h, levels, usage, D3DFMT_A8R8G8B8, pool, &dt, nullptr);
      if (SUCCEEDED(hr))
        t->t.format = D3DFMT_A8R8G8B8;
    }
  }
  if (FAILED(hr))
  {
    // The format prints as a 32-bit pointer does: eight upper-case digits. A format number has
    // zero and other unprintable bytes, shown as '.' so that the text goes on.
    char code[4];
    for (int i = 0; i < 4; i++)
    {
      unsigned char c = (unsigned char)(((uint32_t)fmt >> (8 * i)) & 0xFF);
      code[i] = c >= 0x20 && c < 0x7F ? (char)c : '.';
    }
    DRV_ERROR("Error creating DDS D3DFORMAT(0x%08X; FOURCC=%c%c%c%c) size=%dx%d, levels=%d%s (hr=%08X)\n",
      (unsigned)fmt, code[0], code[1], code[2], code[3], w, h, levels, note, (unsigned)hr);
    return false;
  }
  t->setD3dTex(dt);
  t->t.levelCount = (uint16_t)dt->GetLevelCount();
  t->width = (uint16_t)w;
  t->height = (uint16_t)h;
  return true;
}

bool drv_create_loaded_cube(CubeTex *t, int edge, int levels, bool rtarget)
{
  IDirect3DCubeTexture9 *dt = nullptr;
  HRESULT hr = D3DERR_INVALIDCALL;
  if (edge > 0 && levels > 0 && drv.device)
    hr = drv.device->CreateCubeTexture(edge, levels, rtarget ? D3DUSAGE_RENDERTARGET : 0, t->t.format,
      rtarget ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED, &dt, nullptr);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "Error creating DDS CubeTexture");
    return false;
  }
  t->setD3dTex(dt);
  t->t.levelCount = (uint16_t)dt->GetLevelCount();
  t->edge = edge;
  return true;
}

// Level copies

void drv_copy_level_rows(uint8_t *dst, int dst_pitch, const uint8_t *src, uint32_t src_pitch,
  const TexLevelShape &shape)
{
  if ((uint32_t)dst_pitch == src_pitch && src_pitch == shape.rowBytes)
  {
    memcpy(dst, src, (size_t)shape.size());
    return;
  }
  for (uint32_t r = 0; r < shape.rows; r++)
    memcpy(dst + (size_t)r * dst_pitch, src + (size_t)r * src_pitch, shape.rowBytes);
}

void drv_store_a16_as_a8r8g8b8(uint8_t *dst, int dst_pitch, const uint8_t *src, uint32_t src_pitch, int w, int h)
{
  for (int y = 0; y < h; y++)
  {
    const uint8_t *s = src + (size_t)y * src_pitch;
    uint8_t *d = dst + (size_t)y * dst_pitch;
    // Stored R16, G16, B16, A16 (little-endian); A8R8G8B8 memory is B, G, R, A.
    for (int x = 0; x < w; x++, s += 8, d += 4)
    {
      d[0] = s[5];
      d[1] = s[3];
      d[2] = s[1];
      d[3] = s[7];
    }
  }
}
