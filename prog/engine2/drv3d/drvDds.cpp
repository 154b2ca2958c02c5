#include "drvTexturesInternal.h"
#include <3d/ost_dxtDecode.h>
#include <ioSys/ost_memIo.h>
#include <string.h>

// DDS files held in memory: 2D textures and cube maps. DDSx data met here goes to the DDSx reader.

namespace
{
enum : uint32_t
{
  DDS_HEADER_SIZE = 128,
  DDSD_PITCH = 0x8,
  DDSD_MIPMAPCOUNT = 0x20000,
  DDPF_FOURCC = 0x4,
  DDPF_RGB = 0x40,
  DDSCAPS2_CUBEMAP = 0x200,
  DDSCAPS2_POSITIVEX = 0x400,
};

// The fields of the 128-byte header the loader reads.
struct DdsHeader
{
  uint32_t flags, height, width, pitch, mipCount;
  uint32_t pfFlags, fourCC, bitCount, rMask, gMask, bMask, aMask;
  uint32_t caps2;

  // Mip-map count: the stored one when marked valid, else one level.
  int levels() const
  {
    if (!(flags & DDSD_MIPMAPCOUNT))
      return 1;
    return mipCount > 0x7FFFFFFF ? -1 : (int)mipCount;
  }
  int w() const { return width > 0x7FFFFFFF ? 0x7FFFFFFF : (int)width; }
  int h() const { return height > 0x7FFFFFFF ? 0x7FFFFFFF : (int)height; }
  bool dxtCode() const { return (fourCC & 0xFFFFFF) == (OST_FOURCC_DXT1 & 0xFFFFFF); }
};

uint32_t rd32(const uint8_t *p, int ofs)
{
  p += ofs;
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

bool is_ddsx(const void *data, int size) { return size > 4 && memcmp(data, "DDSx", 4) == 0; }

// False (with "invalid DDS format") for short data or another magic.
bool read_dds_header(const void *data, int size, DdsHeader &hdr)
{
  const uint8_t *p = (const uint8_t *)data;
  if (size < (int)DDS_HEADER_SIZE || memcmp(p, "DDS ", 4) != 0)
  {
    DRV_ERROR("invalid DDS format");
    return false;
  }
  hdr.flags = rd32(p, 8);
  hdr.height = rd32(p, 12);
  hdr.width = rd32(p, 16);
  hdr.pitch = rd32(p, 20);
  hdr.mipCount = rd32(p, 28);
  hdr.pfFlags = rd32(p, 80);
  hdr.fourCC = rd32(p, 84);
  hdr.bitCount = rd32(p, 88);
  hdr.rMask = rd32(p, 92);
  hdr.gMask = rd32(p, 96);
  hdr.bMask = rd32(p, 100);
  hdr.aMask = rd32(p, 104);
  hdr.caps2 = rd32(p, 112);
  return true;
}

// The uncompressed format whose bit count and masks the header has; D3DFMT_UNKNOWN (reported)
// for none. For 2D textures V16U16 masks with the RGB flag are G16R16.
D3DFORMAT format_by_masks(const DdsHeader &hdr, bool g16r16_rule)
{
  struct Row
  {
    uint32_t bits, a, r, g, b;
    D3DFORMAT fmt;
  };
  static const Row rows[] = {
    {24, 0, 0xFF0000, 0xFF00, 0xFF, D3DFMT_R8G8B8},
    {32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF, D3DFMT_A8R8G8B8},
    {32, 0, 0xFF0000, 0xFF00, 0xFF, D3DFMT_X8R8G8B8},
    {16, 0, 0xF800, 0x7E0, 0x1F, D3DFMT_R5G6B5},
    {16, 0x8000, 0x7C00, 0x3E0, 0x1F, D3DFMT_A1R5G5B5},
    {16, 0, 0x7C00, 0x3E0, 0x1F, D3DFMT_X1R5G5B5},
    {16, 0xF000, 0xF00, 0xF0, 0xF, D3DFMT_A4R4G4B4},
    {8, 0, 0xE0, 0x1C, 0x3, D3DFMT_R3G3B2},
    {8, 0xFF, 0, 0, 0, D3DFMT_A8},
    {16, 0xFF00, 0xE0, 0x1C, 0x3, D3DFMT_A8R3G3B2},
    {16, 0, 0xF00, 0xF0, 0xF, D3DFMT_X4R4G4B4},
    {32, 0xFF000000, 0xFF, 0xFF00, 0xFF0000, D3DFMT_A8B8G8R8},
    {32, 0, 0xFF, 0xFF00, 0xFF0000, D3DFMT_X8B8G8R8},
    {16, 0, 0xFF, 0xFF00, 0, D3DFMT_V8U8},
    {16, 0xFF00, 0xFF, 0, 0, D3DFMT_A8L8},
    {32, 0, 0xFFFF, 0xFFFF0000, 0, D3DFMT_V16U16},
    {16, 0, 0xFFFF, 0, 0, D3DFMT_L16},
  };
  for (const Row &r : rows)
    if (r.bits == hdr.bitCount && r.a == hdr.aMask && r.r == hdr.rMask && r.g == hdr.gMask && r.b == hdr.bMask)
    {
      if (g16r16_rule && r.fmt == D3DFMT_V16U16 && (hdr.pfFlags & DDPF_RGB))
        return D3DFMT_G16R16;
      return r.fmt;
    }
  DRV_ERROR("Unknown DDPF_RGB format");
  return D3DFMT_UNKNOWN;
}

// The data's format must be the texture's: by its code or by its masks.
bool format_matches(const DdsHeader &hdr, D3DFORMAT tex_fmt, bool g16r16_rule)
{
  if ((D3DFORMAT)hdr.fourCC == tex_fmt)
    return true;
  D3DFORMAT by_masks = format_by_masks(hdr, g16r16_rule);
  if (by_masks == D3DFMT_UNKNOWN)
    return false;
  if (by_masks != tex_fmt)
  {
    DRV_ERROR("non-matching DDS format");
    return false;
  }
  return true;
}

// The stored mip-map count, at least 1; cube maps must be square (reported otherwise).
bool stored_level_count(const DdsHeader &hdr, bool cube, int &count)
{
  if (cube && hdr.width != hdr.height)
  {
    DRV_ERROR("non-square DDS cubemap");
    return false;
  }
  count = hdr.levels();
  if (count < 1)
  {
    DRV_ERROR("invalid number of mipmaps in DDS");
    return false;
  }
  return true;
}

const char *stat_name(const char *name) { return name ? name : "NULL"; }

uint64_t sat_mul(uint64_t a, uint64_t b) { return b && a > ~0ull / b ? ~0ull : a * b; }
uint64_t sat_add(uint64_t a, uint64_t b) { return a > ~0ull - b ? ~0ull : a + b; }

// A stored level: rows of rowBytes, pitch apart (rows of 4 x 4 blocks for block formats).
struct StoredLevel
{
  uint64_t rowBytes, pitch, rows;
  uint64_t size() const { return sat_mul(pitch, rows); }
};

// How a file stores its levels. The loader's own rules pad rows described by masks to 4 bytes and
// count max(w / 4, 1) blocks across; DDS writers store unpadded rows and ceil(w / 4) blocks, the
// standard form. A file is read in one of the two forms (choose_form).
struct DdsLevels
{
  enum Kind
  {
    RAW,    // texelBytes a texel, never padded
    MASKED, // texelBytes a texel, rows padded to 4 bytes in the loader's form
    BLOCKS, // blocks of 1 << blockLog2 bytes
  } kind = RAW;
  uint64_t texelBytes = 0;
  int blockLog2 = 0;
  bool writerForm = false;

  StoredLevel level(int w, int h) const
  {
    if (kind == BLOCKS)
    {
      uint64_t cols = writerForm ? ((uint64_t)w + 3) / 4 : (w / 4 > 1 ? w / 4 : 1);
      uint64_t rows = writerForm ? ((uint64_t)h + 3) / 4 : (h / 4 > 1 ? h / 4 : 1);
      uint64_t row = blockLog2 >= 32 ? ~0ull : sat_mul(cols, 1ull << blockLog2);
      return {row, row, rows};
    }
    uint64_t row = sat_mul((uint64_t)w, texelBytes);
    uint64_t pitch = kind == MASKED && !writerForm ? sat_add(row, 3) & ~3ull : row;
    return {row, pitch, (uint64_t)h};
  }

  // Bytes of `count` levels from w x h on, each face.
  uint64_t faceSize(int w, int h, int count) const
  {
    uint64_t total = 0;
    int l = 0;
    // Past 32 halvings every level is 1 x 1.
    for (; l < count && l < 33; l++)
      total = sat_add(total, level(drv_mip_extent(w, l), drv_mip_extent(h, l)).size());
    if (l < count)
      total = sat_add(total, sat_mul((uint64_t)(count - l), level(1, 1).size()));
    return total;
  }
};

// The form whose levels the data hold exactly. When neither does (data followed by more bytes, as
// files padded to sectors in packs are, or cut short), the header decides: the form of its level-0
// pitch when DDSD_PITCH is set and the pitch tells the forms apart, else the standard form. The
// length alone never picks a form: trailing bytes would make any form fit.
void choose_form(DdsLevels &lv, const DdsHeader &hdr, int w, int h, int count, int faces, uint64_t data_left)
{
  lv.writerForm = false;
  uint64_t own = sat_mul(lv.faceSize(w, h, count), (uint64_t)faces);
  uint64_t own_pitch = lv.level(w, h).pitch;
  lv.writerForm = true;
  uint64_t writer = sat_mul(lv.faceSize(w, h, count), (uint64_t)faces);
  uint64_t writer_pitch = lv.level(w, h).pitch;
  if (own == data_left)
    lv.writerForm = false;
  else if (writer == data_left)
    lv.writerForm = true;
  else
    lv.writerForm = !((hdr.flags & DDSD_PITCH) && hdr.pitch == own_pitch && own_pitch != writer_pitch);
}

// Copies stored level j (w x h texels at ofs of the data) into level j of dst; with convert the
// data are A16B16G16R16. The stored rows must be the texture's, or for block formats no more
// blocks than the level has (the loader's count under-counts sides not multiple of 4).
bool copy_level(const TexLevels &dst, int j, const uint8_t *data, uint64_t size, uint64_t ofs, const StoredLevel &st,
  D3DFORMAT tex_fmt, bool convert, int w, int h)
{
  uint64_t left = ofs <= size ? size - ofs : 0;
  if (st.size() > left)
  {
    DRV_ERROR("invalid DDS data (level %d: %llu bytes, %llu left)", j, (unsigned long long)st.size(),
      (unsigned long long)left);
    return false;
  }
  TexLevelShape shape;
  if (!drv_level_shape(convert ? D3DFMT_A16B16G16R16 : tex_fmt, w, h, shape))
  {
    DRV_ERROR("invalid DDS data");
    return false;
  }
  bool same = st.rowBytes == shape.rowBytes && st.rows == shape.rows;
  bool fewer_blocks =
    !convert && drv_block_texel_code(tex_fmt) && st.rowBytes <= shape.rowBytes && st.rows <= shape.rows;
  if ((!same && !fewer_blocks) || st.pitch < st.rowBytes)
  {
    DRV_ERROR("invalid DDS data");
    return false;
  }
  LockedLevel lk;
  HRESULT hr = dst.lock(j, lk, 0, same);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "lockrect");
    return false;
  }
  uint32_t row = convert ? (uint32_t)w * 4 : shape.rowBytes;
  if (!lk.bits || lk.pitch < 0 || (uint32_t)lk.pitch < row)
  {
    dst.unlock(j);
    DRV_ERROR("invalid DDS data");
    return false;
  }
  if (convert)
    drv_store_a16_as_a8r8g8b8(lk.bits, lk.pitch, data + ofs, (uint32_t)st.pitch, w, h);
  else
    drv_copy_level_rows(lk.bits, lk.pitch, data + ofs, (uint32_t)st.pitch, {(uint32_t)st.rowBytes, (uint32_t)st.rows});
  dst.unlock(j);
  return true;
}

// Limits skip to 0 ... count-1 and walks the skipped levels; a "DXT" code stops the walk
// once a side has come down to 4.
int walk_skipped_levels(const DdsHeader &hdr, int count, int skip, int &w, int &h)
{
  if (skip > count - 1)
    skip = count - 1;
  if (skip < 0)
    skip = 0;
  int done = 0;
  for (; done < skip; done++)
  {
    if (hdr.dxtCode() && (w <= 4 || h <= 4))
      break;
    w = w / 2 > 0 ? w / 2 : 1;
    h = h / 2 > 0 ? h / 2 : 1;
  }
  return done;
}
} // namespace

BaseTexture *create_dds_tex(const void *data, int size, int flags, int levels, int skip, const char *name)
{
  if (!data)
  {
    DRV_ERROR("NULL in create_dds_tex");
    return nullptr;
  }
  if (is_ddsx(data, size))
  {
    InPlaceMemLoadCB mem(data, size);
    return create_ddsx_tex(mem, flags, levels, 0);
  }
  DdsHeader hdr;
  if (!read_dds_header(data, size, hdr))
    return nullptr;
  if (hdr.caps2 & DDSCAPS2_CUBEMAP)
    return create_dds_cubetex(data, size, flags, levels, skip, name);
  int count;
  if (!stored_level_count(hdr, false, count))
    return nullptr;
  int w = hdr.w(), h = hdr.h();
  skip = walk_skipped_levels(hdr, count, skip, w, h);

  DriverLockScope lock;
  Tex *t = new Tex((uint32_t)flags);
  bool rt = drv_is_rtarget(flags);
  if (!drv_fit_tex_size((uint32_t)flags, false, w, h, levels))
  {
    delete t;
    return nullptr;
  }
  if (!levels)
    levels = count;
  if (levels > count - skip)
    levels = count - skip;

  D3DFORMAT fmt;
  if (hdr.pfFlags & DDPF_FOURCC)
  {
    fmt = (D3DFORMAT)hdr.fourCC;
    t->texelCode = fmt == D3DFMT_DXT1 ? 3 : fmt == D3DFMT_A32B32G32R32F ? 1 : 4;
  }
  else
  {
    fmt = format_by_masks(hdr, true);
    if (fmt == D3DFMT_UNKNOWN)
    {
      delete t;
      return nullptr;
    }
    t->texelCode = (uint16_t)(hdr.bitCount / 8);
  }
  t->t.format = fmt;
  if (!drv_create_loaded_tex(t, w, h, levels, rt, rt ? " renderTarget=yes " : " renderTarget=no "))
  {
    delete t;
    return nullptr;
  }
  if (drv_texture_statistics)
    drv_texlog("%s;%p;create_dds_tex;%d;%d;%d;%d;%d;%d\n", stat_name(name), (void *)t->tex, hdr.w(), hdr.h(), skip,
      w, h, get_texture_memory_size(t->tex));
  if (!t->load_dds_tex(data, size, levels, skip))
  {
    t->destroy();
    return nullptr;
  }
  drv_register_texture(t, t->t);
  return t;
}

BaseTexture *create_dds_cubetex(const void *data, int size, int flags, int levels, int skip, const char *name)
{
  if (!data)
  {
    DRV_ERROR("NULL in create_dds_cubetex");
    return nullptr;
  }
  DdsHeader hdr;
  if (!read_dds_header(data, size, hdr))
    return nullptr;
  if (!(hdr.caps2 & DDSCAPS2_CUBEMAP))
  {
    DRV_ERROR("not a cubemap");
    return nullptr;
  }
  int count;
  if (!stored_level_count(hdr, true, count))
    return nullptr;
  int edge = hdr.w(), edge2 = edge;
  skip = walk_skipped_levels(hdr, count, skip, edge, edge2);

  DriverLockScope lock;
  CubeTex *t = new CubeTex((uint32_t)flags);
  bool rt = drv_is_rtarget(flags);
  bool limited = drv_rtarget_limited((uint32_t)flags);
  if (limited)
  {
    int w = edge, h = edge;
    drv_clamp_rtarget_to_depth(w, h);
    edge = w < h ? w : h;
  }
  if (flags & TEXCF_NONPOW2)
  {
    if (!(drv.caps.capsFlags2 & DRVCAP2_NONPOW2))
    {
      DRV_ERROR("Non-power-2 textures not supported");
      delete t;
      return nullptr;
    }
    if (edge < drv.caps.minCubeSize)
      edge = drv.caps.minCubeSize;
    if (edge > drv.caps.maxCubeSize)
      edge = drv.caps.maxCubeSize;
    levels = 1;
  }
  if (limited)
  {
    int w = edge, h = edge;
    drv_halve_rtarget_to_depth(w, h);
    edge = w < h ? w : h;
  }
  if (!levels)
    levels = count;

  D3DFORMAT fmt;
  if (hdr.pfFlags & DDPF_FOURCC)
  {
    fmt = (D3DFORMAT)hdr.fourCC;
    t->texelCode = fmt == D3DFMT_DXT1 ? 3 : 4;
  }
  else if (!(hdr.pfFlags & DDPF_RGB))
  {
    DRV_ERROR("Don`t support format");
    delete t;
    return nullptr;
  }
  else
  {
    fmt = format_by_masks(hdr, false);
    if (fmt == D3DFMT_UNKNOWN)
    {
      delete t;
      return nullptr;
    }
    t->texelCode = (int)(hdr.bitCount / 8);
  }
  t->t.format = fmt;
  if (drv_cube_mips_unsupported())
    levels = 1;
  else if (levels > count - skip)
    levels = count - skip;

  if (!drv_create_loaded_cube(t, edge, levels, rt))
  {
    delete t;
    return nullptr;
  }
  if (drv_texture_statistics)
    drv_texlog("%s;%p;create_dds_cubetex;%d;%d;%d;%d;%d;%d\n", stat_name(name), (void *)t->tex, hdr.w(), hdr.h(),
      skip, edge, edge, get_texture_memory_size(t->tex));
  drv_register_texture(t, t->t);
  if (!t->load_dds_tex(data, size, levels, skip))
  {
    t->destroy();
    return nullptr;
  }
  return t;
}

bool Tex::load_dds_tex(const void *data, int size, int levels, int skip)
{
  if (!data)
  {
    DRV_ERROR("NULL in load_dds_tex");
    return false;
  }
  if (is_ddsx(data, size))
  {
    InPlaceMemLoadCB mem(data, size);
    return loadDdsxStream(mem, levels, skip);
  }
  DdsHeader hdr;
  if (!read_dds_header(data, size, hdr))
    return false;

  D3DFORMAT file_fmt = (D3DFORMAT)hdr.fourCC;
  bool convert = file_fmt == D3DFMT_A16B16G16R16 && t.format == D3DFMT_A8R8G8B8;
  if (!convert && !format_matches(hdr, t.format, true))
    return false;
  DdsLevels lv;
  if (file_fmt == D3DFMT_A32B32G32R32F || file_fmt == D3DFMT_A16B16G16R16)
    lv.texelBytes = file_fmt == D3DFMT_A32B32G32R32F ? 16 : 8;
  else if (file_fmt == t.format)
  {
    lv.kind = DdsLevels::BLOCKS;
    lv.blockLog2 = texelCode;
  }
  else
  {
    lv.kind = DdsLevels::MASKED;
    lv.texelBytes = hdr.bitCount / 8;
  }
  int count = hdr.levels() > 0 ? hdr.levels() : 1;
  choose_form(lv, hdr, hdr.w(), hdr.h(), count, 1, (uint64_t)size - DDS_HEADER_SIZE);

  if (skip < 0)
    skip = 0;
  uint64_t ofs = DDS_HEADER_SIZE;
  for (int l = 0; l < skip && ofs <= (uint64_t)size; l++)
    ofs = sat_add(ofs, lv.level(drv_mip_extent(hdr.w(), l), drv_mip_extent(hdr.h(), l)).size());
  int w = drv_mip_extent(hdr.w(), skip), h = drv_mip_extent(hdr.h(), skip);
  if (w != width || h != height)
  {
    DRV_ERROR("non-matching DDS format");
    return false;
  }
  if (size == (int)DDS_HEADER_SIZE)
  {
    DRV_ERROR("invalid DDS data");
    return false;
  }

  DriverLockScope lock;
  for (int j = 0; j < levels; j++)
  {
    StoredLevel st = lv.level(w, h);
    if (!copy_level(TexLevels(tex), j, (const uint8_t *)data, (uint64_t)size, ofs, st, t.format, convert, w, h))
      return false;
    ofs = sat_add(ofs, st.size());
    w = w / 2 > 0 ? w / 2 : 1;
    h = h / 2 > 0 ? h / 2 : 1;
  }
  return true;
}

bool CubeTex::load_dds_tex(const void *data, int size, int levels, int skip)
{
  if (!data)
  {
    DRV_ERROR("NULL in load_dds_tex");
    return false;
  }
  DdsHeader hdr;
  if (!read_dds_header(data, size, hdr))
    return false;
  int count;
  if (!stored_level_count(hdr, true, count))
    return false;
  D3DFORMAT file_fmt = (D3DFORMAT)hdr.fourCC;
  if (!format_matches(hdr, t.format, false))
    return false;
  if (skip < 0)
    skip = 0;
  if (drv_mip_extent(hdr.w(), skip) != edge)
  {
    DRV_ERROR("non-matching DDS format");
    return false;
  }
  if (size == (int)DDS_HEADER_SIZE)
  {
    DRV_ERROR("invalid DDS data");
    return false;
  }
  // Levels past the stored ones would read the next face.
  if (levels > count - skip)
    levels = count - skip;

  DdsLevels lv;
  if (file_fmt == t.format)
  {
    lv.kind = DdsLevels::BLOCKS;
    lv.blockLog2 = texelCode;
  }
  else
    lv.texelBytes = (uint64_t)texelCode;
  if (texelCode < 1)
  {
    DRV_ERROR("invalid DDS data");
    return false;
  }
  int faces = 0;
  for (int face = 0; face < 6; face++)
    faces += (hdr.caps2 & (DDSCAPS2_POSITIVEX << face)) ? 1 : 0;
  choose_form(lv, hdr, hdr.w(), hdr.w(), count, faces, (uint64_t)size - DDS_HEADER_SIZE);
  auto level_size = [&](int l) { return lv.level(drv_mip_extent(hdr.w(), l), drv_mip_extent(hdr.w(), l)).size(); };

  DriverLockScope lock;
  uint64_t ofs = DDS_HEADER_SIZE;
  for (int face = 0; face < 6; face++)
  {
    if (!(hdr.caps2 & (DDSCAPS2_POSITIVEX << face)))
      continue;
    for (int l = 0; l < skip && ofs <= (uint64_t)size; l++)
      ofs = sat_add(ofs, level_size(l));
    for (int j = 0; j < levels; j++)
    {
      int e = drv_mip_extent(hdr.w(), skip + j);
      StoredLevel st = lv.level(e, e);
      if (!copy_level(TexLevels(tex, (D3DCUBEMAP_FACES)face), j, (const uint8_t *)data, (uint64_t)size, ofs, st,
            t.format, false, e, e))
        return false;
      ofs = sat_add(ofs, st.size());
    }
    for (int l = skip + levels; l < count && ofs <= (uint64_t)size; l++)
      ofs = sat_add(ofs, level_size(l));
  }
  return true;
}
