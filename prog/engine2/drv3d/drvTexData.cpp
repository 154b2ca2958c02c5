/*
 * Converts caller pixel data (32-bit blue-green-red-alpha, luminance-alpha or luminance bytes)
 * into the device format of a 2D, cube-face or volume texture level and writes it under the driver
 * lock, optionally building lower levels by box-averaging the source before each conversion.
 * TexLevels hides which of its tex, cube or vol pointers is set and gives desc, lock and unlock.
 * Direct access pairs a lock call (lockimg or lockRectRgba) with unlockLevel: plain textures
 * remember lockedLevel, while render targets are copied into a system-memory readbackSurf that
 * stays locked until the unlock. lockRectRgba may first swap the device texture for a managed
 * A8R8G8B8 copy. The getinfo methods report level sizes, keeping the stored size when there is no
 * texture or the device is lost.
 */
#include "drvTexturesInternal.h"
#include <3d/ost_dxtDecode.h>
#include <memory/ost_mem.h>
#include <debug/ost_fatal.h>

// Texel data of the driver textures: uploads with format conversion and mip generation, locks,
// render-target readback and level sizes.

namespace
{
// The order of the kinds is an index into SRC_BYTES and into the message table of
// report_unsupported, so the three must stay in step.
enum SrcKind
{
  SRC_ARGB32, // bytes blue, green, red, alpha
  SRC_LUMALPHA, // bytes luminance, alpha
  SRC_LUM8,
};

// Bytes per source texel for each SrcKind; used both to step through the caller's rows and as the
// channel count when averaging mips.
const int SRC_BYTES[3] = {4, 2, 1};

// Used only to decide whether luminance-alpha mips are averaged as signed bytes.
bool is_bump_format(D3DFORMAT fmt)
{
  return fmt == D3DFMT_V8U8 || fmt == D3DFMT_L6V5U5 || fmt == D3DFMT_X8L8V8U8 || fmt == D3DFMT_Q8W8V8U8 ||
         fmt == D3DFMT_V16U16;
}

// Bytes a converted texel takes in the format, 0 when the source kind cannot be stored there.
int packed_bytes(D3DFORMAT fmt, SrcKind kind)
{
  // Bump formats take only some source kinds: V8U8 and X8L8V8U8 accept luminance-alpha or
  // luminance, Q8W8V8U8 only luminance. A zero here makes write_box skip conversion and report the
  // format.
  switch (fmt)
  {
  case D3DFMT_R8G8B8: return 3;
  case D3DFMT_A8R8G8B8:
  case D3DFMT_X8R8G8B8: return 4;
  case D3DFMT_R5G6B5:
  case D3DFMT_X1R5G5B5:
  case D3DFMT_A1R5G5B5:
  case D3DFMT_A4R4G4B4:
  case D3DFMT_X4R4G4B4:
  case D3DFMT_A8R3G3B2:
  case D3DFMT_A8L8: return 2;
  case D3DFMT_R3G3B2:
  case D3DFMT_A8:
  case D3DFMT_L8:
  case D3DFMT_A4L4: return 1;
  case D3DFMT_V8U8: return kind == SRC_ARGB32 ? 0 : 2;
  case D3DFMT_X8L8V8U8: return kind == SRC_ARGB32 ? 0 : 4;
  case D3DFMT_Q8W8V8U8: return kind == SRC_LUM8 ? 4 : 0;
  default: return 0;
  }
}

// One texel with channels r, g, b, a in the format (the common rows of the three tables).
uint32_t pack(D3DFORMAT fmt, uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
  // Each 8-bit channel keeps only its high bits; for example R5G6B5 with r 255, g 128, b 0 gives
  // 31 << 11 | 32 << 5 | 0 = 0xFC00.
  switch (fmt)
  {
  case D3DFMT_R8G8B8: return r << 16 | g << 8 | b;
  case D3DFMT_A8R8G8B8:
  case D3DFMT_X8R8G8B8: return a << 24 | r << 16 | g << 8 | b;
  case D3DFMT_R5G6B5: return (r >> 3) << 11 | (g >> 2) << 5 | b >> 3;
  case D3DFMT_X1R5G5B5:
  case D3DFMT_A1R5G5B5: return (a >> 7) << 15 | (r >> 3) << 10 | (g >> 3) << 5 | b >> 3;
  case D3DFMT_A4R4G4B4:
  case D3DFMT_X4R4G4B4: return (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4;
  case D3DFMT_R3G3B2: return (r >> 5) << 5 | (g >> 5) << 2 | b >> 6;
  case D3DFMT_A8:
  // The average of the three channels, so r 255, g 0, b 0 gives 85.
  case D3DFMT_L8: return (r + g + b) / 3;
  case D3DFMT_A8R3G3B2: return a << 8 | (r >> 5) << 5 | (g >> 5) << 2 | b >> 6;
  case D3DFMT_A8L8:
  case D3DFMT_V8U8: return a << 8 | (r + g + b) / 3;
  // Dividing the sum by 48 is the three-channel average divided by 16, giving 4 bits: white gives
  // 765 / 48 = 15.
  case D3DFMT_A4L4: return (a >> 4) << 4 | (r + g + b) / 48;
  default: return 0;
  }
}

// Writes low byte first, so a packed value lands in the little-endian layout of the formats; with
// 3 bytes the top byte of the value is dropped.
void store(uint8_t *dst, uint32_t v, int bytes)
{
  for (int i = 0; i < bytes; i++)
    dst[i] = (uint8_t)(v >> (8 * i));
}

// Converts n texels of one row; the format was checked with packed_bytes.
void convert_row(uint8_t *dst, const uint8_t *src, int n, D3DFORMAT fmt, SrcKind kind)
{
  // Nonzero here, since write_box skips the rows when packed_bytes is 0.
  int bytes = packed_bytes(fmt, kind);
  // Source texels are already stored blue, green, red, alpha, the memory order of these 32-bit
  // formats, so rows are copied unchanged (X8R8G8B8 keeps the alpha byte too).
  if (kind == SRC_ARGB32 && (fmt == D3DFMT_A8R8G8B8 || fmt == D3DFMT_X8R8G8B8))
  {
    memcpy(dst, src, (size_t)n * 4);
    return;
  }
  for (int i = 0; i < n; i++, dst += bytes)
  {
    uint32_t v;
    if (kind == SRC_ARGB32)
    {
      const uint8_t *p = src + i * 4;
      // Source byte order is blue, green, red, alpha, hence the reversed indices for r, g and b.
      v = pack(fmt, p[2], p[1], p[0], p[3]);
    }
    else if (kind == SRC_LUMALPHA)
    {
      uint32_t l = src[i * 2], a = src[i * 2 + 1];
      // For X8L8V8U8 the luminance goes to the lowest byte, alpha to the next and both upper bytes
      // are 0xFF; for V8U8 pack gives a << 8 | l because the average of three equal channels is l.
      v = fmt == D3DFMT_X8L8V8U8 ? 0xFFFF0000u | a << 8 | l : pack(fmt, l, l, l, a);
    }
    else
    {
      uint32_t l = src[i];
      // A single luminance byte fills every byte of the bump texel, e.g. l 0x40 gives 0x4040 for
      // V8U8 and 0x40404040 for the 32-bit formats.
      if (fmt == D3DFMT_V8U8)
        v = l << 8 | l;
      else if (fmt == D3DFMT_X8L8V8U8 || fmt == D3DFMT_Q8W8V8U8)
        v = l * 0x01010101u;
      else
        v = pack(fmt, l, l, l, 255);
    }
    store(dst, v, bytes);
  }
}

// Always returns false, so a caller can log and fail in one expression; kind must be a valid index
// into texts.
bool report_unsupported(D3DFORMAT fmt, SrcKind kind)
{
  static const char *const texts[3] = {"Unsupported tex32 format 0x%X", "Unsupported tex8a format 0x%X",
    "Unsupported tex8 format 0x%X"};
  DRV_ERROR(texts[kind], (unsigned)fmt);
  return false;
}

// Averages 2 x 2 (or 2 x 1) texels of each channel byte into a w/2 x h/2 image. dst may be src:
// every texel is written at or before the first byte it is made from.
void halve_2d(uint8_t *dst, const uint8_t *src, int w, int h, int stride, int bpp, bool is_signed)
{
  // A dimension of 1 stays 1 and its step becomes 0, so the same texel is read twice; an odd size
  // drops its last column or row, e.g. w 5 gives nw 2.
  int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
  int dx = w > 1 ? bpp : 0, dy = h > 1 ? stride : 0;
  for (int y = 0; y < nh; y++)
    for (int x = 0; x < nw; x++)
    {
      // Top-left texel of the 2 x 2 block for output (x, y) when that dimension halves.
      const uint8_t *p = src + (size_t)(h > 1 ? y * 2 : y) * stride + (size_t)(w > 1 ? x * 2 : x) * bpp;
      // Output rows are packed tightly at nw * bpp bytes, whatever the source stride was.
      uint8_t *q = dst + ((size_t)y * nw + x) * bpp;
      for (int c = 0; c < bpp; c++)
      {
        int sum;
        // Signed bytes sum to between -512 and 508, so the quarter fits a byte and the cast back
        // keeps its two's-complement bits.
        if (is_signed)
          sum = (int8_t)p[c] + (int8_t)p[c + dx] + (int8_t)p[c + dy] + (int8_t)p[c + dx + dy];
        else
          sum = p[c] + p[c + dx] + p[c + dy] + p[c + dx + dy];
        // Halving one way only counts each texel twice, so the sum still holds four.
        q[c] = (uint8_t)(sum >> 2);
      }
    }
}

// The same in three dimensions, each dimension halving down to 1.
void halve_3d(uint8_t *dst, const uint8_t *src, int w, int h, int d, int row, int slice)
{
  // Always 4 unsigned bytes per texel; a dimension of 1 gets step 0 so all eight reads still count
  // and the divide by 8 holds, e.g. a 2 x 2 x 1 block averages its four texels.
  int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1, nd = d > 1 ? d / 2 : 1;
  int dx = w > 1 ? 4 : 0, dy = h > 1 ? row : 0, dz = d > 1 ? slice : 0;
  for (int z = 0; z < nd; z++)
    for (int y = 0; y < nh; y++)
      for (int x = 0; x < nw; x++)
      {
        const uint8_t *p = src + (size_t)(d > 1 ? z * 2 : z) * slice + (size_t)(h > 1 ? y * 2 : y) * row +
                           (size_t)(w > 1 ? x * 2 : x) * 4;
        // Output is tightly packed with rows of nw * 4 bytes and slices of nw * nh * 4, the
        // strides the volume upload switches to.
        uint8_t *q = dst + (((size_t)z * nh + y) * nw + x) * 4;
        for (int c = 0; c < 4; c++)
        {
          int sum = p[c] + p[c + dx] + p[c + dy] + p[c + dx + dy] + p[c + dz] + p[c + dx + dz] + p[c + dy + dz] +
                    p[c + dx + dy + dz];
          q[c] = (uint8_t)(sum >> 3);
        }
      }
}

// Converts a w x h x d source into the level, at texel (x, y) of each slice; the caller has cut
// the box to the level, and whole says that the box is the whole level.
bool write_box(const TexLevels &fl, int level, D3DFORMAT fmt, const uint8_t *src, int stride, int slice_stride,
  int x, int y, int w, int h, int d, bool whole, SrcKind kind, const char *lock_failure)
{
  // Both values of whole lock the full level (whole passes no rect, otherwise an explicit one of
  // the level's size), so the row addresses below add the x and y offsets themselves.
  LockedLevel lk;
  driver_lock();
  HRESULT hr = fl.lock(level, lk, 0, whole);
  if (FAILED(hr))
  {
    // The driver lock is released before logging so the error path leaves no lock held.
    driver_unlock();
    DRV_ERROR_CODE(hr, "%s", lock_failure);
    return false;
  }
  // With 0 the loops are skipped, but the level was still locked and is unlocked before reporting.
  int bytes = packed_bytes(fmt, kind);
  // A w of 0 or less (a rectangle cut away entirely) writes nothing and the call still succeeds.
  for (int z = 0; z < d && bytes; z++)
    for (int row = 0; row < h && w > 0; row++)
      convert_row(lk.bits + (size_t)z * lk.slicePitch + (size_t)(y + row) * lk.pitch + (size_t)x * bytes,
        src + (size_t)z * slice_stride + (size_t)(y + row) * stride + (size_t)x * SRC_BYTES[kind], w, fmt, kind);
  fl.unlock(level);
  driver_unlock();
  // True when the format was supported; otherwise report_unsupported logs and yields false.
  return bytes || report_unsupported(fmt, kind);
}

// Writes a w x h source into the level (the part of it that the level holds).
bool write_level(const TexLevels &fl, int level, const uint8_t *src, int stride, int w, int h, SrcKind kind)
{
  // Writes the overlap of source and level from the origin: a 32 x 32 source on a 64 x 64 level
  // fills the top-left quarter with whole false.
  D3DSURFACE_DESC desc;
  HRESULT hr = fl.desc(level, desc);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "getleveldesc");
    return false;
  }
  int lw = (int)desc.Width < w ? (int)desc.Width : w, lh = (int)desc.Height < h ? (int)desc.Height : h;
  bool whole = lw == (int)desc.Width && lh == (int)desc.Height;
  return write_box(fl, level, desc.Format, src, stride, 0, 0, 0, lw, lh, 1, whole, kind, "lockrect");
}

// Whole-level upload, then the lower levels made by halving when flags ask for it.
bool upload(const TexLevels &fl, int level_count, const uint8_t *src, int stride, int level, int flags, SrcKind kind)
{
  // An empty TexLevels (no texture, or a cube face out of range) fails here before any level
  // query.
  if (!fl.any())
  {
    DRV_ERROR("getleveldesc");
    return false;
  }
  D3DSURFACE_DESC desc;
  HRESULT hr = fl.desc(level, desc);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "getleveldesc");
    return false;
  }
  // The source is taken to be exactly the level's size, so the caller's buffer must hold that many
  // rows of stride bytes.
  int w = (int)desc.Width, h = (int)desc.Height;
  if (!write_level(fl, level, src, stride, w, h, kind))
    return false;
  // Mips are made only when asked and when a lower level exists; with a level count of 1, level 0
  // returns here.
  if (!(flags & TEXUPD_GENMIPS) || level >= level_count - 1)
    return true;

  // Mips are averaged from source bytes and converted per level, not averaged from converted
  // texels.
  int bpp = SRC_BYTES[kind];
  // Only luminance-alpha going into a bump format is averaged as signed; luminance and 32-bit
  // sources stay unsigned.
  bool is_signed = kind == SRC_LUMALPHA && is_bump_format(desc.Format);
  uint8_t *scratch = nullptr;
  bool ok = true;
  for (int l = level + 1; l < level_count && ok; l++)
  {
    int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1;
    if (!scratch)
    {
      // Sized for the first halving, the largest; later levels are smaller and are halved within
      // the same buffer.
      scratch = (uint8_t *)default_allocator->tryAlloc((size_t)nw * nh * bpp);
      if (!scratch)
      {
        DRV_ERROR("Not enough memory");
        return false;
      }
    }
    halve_2d(scratch, src, w, h, stride, bpp, is_signed);
    src = scratch;
    // The scratch image is tightly packed, matching what halve_2d writes.
    stride = nw * bpp;
    w = nw;
    h = nh;
    // The loop stops at the first level that fails to write.
    ok = write_level(fl, l, src, stride, w, h, kind);
  }
  default_allocator->free(scratch);
  return ok;
}

// Copies bytes unchanged, one per texel, for palette-index data; no conversion or format check.
bool upload_raw8(const TexLevels &fl, const uint8_t *data, int stride, int level, int flags)
{
  D3DSURFACE_DESC desc;
  HRESULT hr = fl.desc(level, desc);
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "getleveldesc");
    return false;
  }
  LockedLevel lk;
  driver_lock();
  hr = fl.lock(level, lk);
  if (FAILED(hr))
  {
    driver_unlock();
    DRV_ERROR_CODE(hr, "lockrect");
    return false;
  }
  // A row is Width bytes, e.g. 256 for a 256-wide level, cut to the pitch if that is smaller.
  int rowBytes = (int)desc.Width < lk.pitch ? (int)desc.Width : lk.pitch;
  for (UINT y = 0; y < desc.Height; y++)
    memcpy(lk.bits + (size_t)y * lk.pitch, data + (size_t)y * stride, rowBytes);
  fl.unlock(level);
  driver_unlock();
  // The requested mip generation is refused only after level 0 has been written, so the call fails
  // with that data in place.
  if (flags & TEXUPD_GENMIPS)
  {
    DRV_ERROR("can't create pal8 mipmaps");
    return false;
  }
  return true;
}

// A cube face's levels; none for a face out of range.
TexLevels cube_face(IDirect3DCubeTexture9 *tex, int face)
{
  // The unsigned cast turns a negative face into a large value, so it is rejected along with faces
  // past the last.
  return (unsigned)face > CUBEFACE_NEGZ ? TexLevels() : TexLevels(tex, (D3DCUBEMAP_FACES)face);
}

// One texel of a readback format as bytes blue, green, red, alpha.
bool unpack_row(uint8_t *dst, const uint8_t *src, int n, D3DFORMAT fmt)
{
  // Returns false for any format it cannot read back, leaving dst partly written only in that it
  // was never touched. Low bits are filled with zero: R5G6B5 0xFC00 reads as red 248, green 128,
  // blue 0.
  switch (fmt)
  {
  case D3DFMT_A8R8G8B8:
  case D3DFMT_X8R8G8B8: memcpy(dst, src, (size_t)n * 4); return true;
  case D3DFMT_R5G6B5:
    for (int i = 0; i < n; i++, dst += 4)
    {
      uint32_t v = src[i * 2] | src[i * 2 + 1] << 8;
      dst[0] = (uint8_t)((v & 0x1F) << 3);
      dst[1] = (uint8_t)(((v >> 5) & 0x3F) << 2);
      dst[2] = (uint8_t)(((v >> 11) & 0x1F) << 3);
      dst[3] = 255;
    }
    return true;
  case D3DFMT_X1R5G5B5:
  case D3DFMT_A1R5G5B5:
    for (int i = 0; i < n; i++, dst += 4)
    {
      uint32_t v = src[i * 2] | src[i * 2 + 1] << 8;
      dst[0] = (uint8_t)((v & 0x1F) << 3);
      dst[1] = (uint8_t)(((v >> 5) & 0x1F) << 3);
      dst[2] = (uint8_t)(((v >> 10) & 0x1F) << 3);
      // The single alpha bit becomes 0x80 or 0, and X1R5G5B5 reads that bit the same way.
      dst[3] = (v & 0x8000) ? 0x80 : 0;
    }
    return true;
  default: return false;
  }
}

bool lost(HRESULT hr) { return hr == D3DERR_DEVICELOST; }

// A managed A8R8G8B8 texture with generated mips; null on failure.
IDirect3DTexture9 *create_autogen_argb(int w, int h)
{
  IDirect3DTexture9 *t = nullptr;
  if (!drv.device || FAILED(drv.device->CreateTexture(w, h, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8,
                       D3DPOOL_MANAGED, &t, nullptr)))
    return nullptr;
  return t;
}
// getinfo's level description: 1 read, 0 nothing to read (no device texture, lost device),
// -1 failed (reported).
template <class D3dTex, class Desc>
int info_level_desc(D3dTex *tex, int level, Desc &desc, const char *failure)
{
  // A null texture or a lost device counts as nothing to read, so getinfo keeps its stored sizes
  // and still succeeds.
  if (!tex)
    return 0;
  HRESULT hr = tex->GetLevelDesc(level, &desc);
  if (lost(hr))
    return 0;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "%s", failure);
    return -1;
  }
  return 1;
}

// Locks a level of a 2D texture for direct access; with lost_ok a lost device answers true
// (leaving the outputs as they are). The caller may write any part of it.
bool lock_for_access(Tex &t, int level, DWORD flags, bool lost_ok, void **out_data, int &out_stride)
{
  // Locks through TexLevels with an explicit full-level rect. With lost_ok a lost device returns
  // true without touching the outputs, which callers have cleared beforehand.
  LockedLevel lr;
  driver_lock();
  HRESULT hr = TexLevels(t.tex).lock(level, lr, flags, false);
  driver_unlock();
  if (lost_ok && lost(hr))
    return true;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "lockrect");
    return false;
  }
  // Remembered so unlockLevel unlocks the same level later.
  t.lockedLevel = (uint16_t)level;
  *out_data = lr.bits;
  out_stride = lr.pitch;
  return true;
}

bool not_implemented()
{
  DRV_ERROR("not implemented");
  return false;
}
} // namespace

// Level access

HRESULT TexLevels::desc(int level, D3DSURFACE_DESC &d) const
{
  // Covers 2D and cube textures only; volume levels are described by the volume path of lock.
  return tex ? tex->GetLevelDesc(level, &d) : cube ? cube->GetLevelDesc(level, &d) : D3DERR_INVALIDCALL;
}

// The volume path is taken whenever vol is set; otherwise tex is tried before cube, and with
// neither hr stays D3DERR_INVALIDCALL.
HRESULT TexLevels::lock(int level, LockedLevel &out, DWORD flags, bool whole) const
{
  HRESULT hr = D3DERR_INVALIDCALL;
  if (vol)
  {
    D3DBOX all, *part = nullptr;
    if (!whole)
    {
      D3DVOLUME_DESC vd;
      if (FAILED(hr = vol->GetLevelDesc(level, &vd)))
        return hr;
      // A D3DBOX lists left, top, right, bottom, front, back, so this spans the whole level.
      all = {0, 0, vd.Width, vd.Height, 0, vd.Depth};
      part = &all;
    }
    D3DLOCKED_BOX box;
    if (SUCCEEDED(hr = vol->LockBox(level, &box, part, flags)))
      out = LockedLevel{(uint8_t *)box.pBits, box.RowPitch, box.SlicePitch};
    return hr;
  }
  RECT all, *part = nullptr;
  if (!whole)
  {
    D3DSURFACE_DESC d;
    if (FAILED(hr = desc(level, d)))
      return hr;
    all = {0, 0, (LONG)d.Width, (LONG)d.Height};
    part = &all;
  }
  D3DLOCKED_RECT lr;
  if (tex)
    hr = tex->LockRect(level, &lr, part, flags);
  else if (cube)
    hr = cube->LockRect(face, level, &lr, part, flags);
  if (SUCCEEDED(hr))
    out = LockedLevel{(uint8_t *)lr.pBits, lr.Pitch, 0};
  return hr;
}

HRESULT TexLevels::unlock(int level) const
{
  // A TexLevels holding none of the three returns D3DERR_INVALIDCALL.
  return tex    ? tex->UnlockRect(level)
         : cube ? cube->UnlockRect(face, level)
         : vol  ? vol->UnlockBox(level)
                : D3DERR_INVALIDCALL;
}

// Tex uploads

bool Tex::updateFromImage32(const uint8_t *pixels, int stride, int level, int flags)
{
  // Each 2D upload goes through upload with this texture's level count, so generated mips stop at
  // its last level.
  return upload(TexLevels(tex), t.levelCount, pixels, stride, level, flags, SRC_ARGB32);
}

bool Tex::updateFromLumAlpha8(const uint8_t *data, int stride, int level, int flags)
{
  return upload(TexLevels(tex), t.levelCount, data, stride, level, flags, SRC_LUMALPHA);
}

bool Tex::updateFromLum8(const uint8_t *data, int stride, int level, int flags)
{
  return upload(TexLevels(tex), t.levelCount, data, stride, level, flags, SRC_LUM8);
}

bool Tex::updateFromRaw8(const uint8_t *data, int stride, int level, int flags)
{
  return upload_raw8(TexLevels(tex), data, stride, level, flags);
}

// Requires a 2D device texture; the rectangle is clipped to the level and pixels is read at the
// same coordinates, so it must hold the source for (0, 0) onward.
bool Tex::updateRectFromImage32(const uint8_t *pixels, int stride, int x, int y, int w, int h, int level)
{
  D3DSURFACE_DESC desc;
  HRESULT hr = tex ? tex->GetLevelDesc(level, &desc) : D3DERR_INVALIDCALL;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "lockrect");
    return false;
  }
  // The rectangle is cut to the level.
  if (x < 0)
    w += x, x = 0;
  // For example x -3, w 10 on a 64-wide level becomes x 0, w 7; x 60, w 10 becomes w 4.
  if (y < 0)
    h += y, y = 0;
  if (w > (int)desc.Width - x)
    w = (int)desc.Width - x;
  if (h > (int)desc.Height - y)
    h = (int)desc.Height - y;
  // Only a rectangle covering the level exactly counts as whole.
  bool whole = x == 0 && y == 0 && w == (int)desc.Width && h == (int)desc.Height;
  return write_box(TexLevels(tex), level, desc.Format, pixels, stride, 0, x, y, w, h, 1, whole, SRC_ARGB32, "lockrect");
}

// Tex direct access

bool Tex::lockimg(void **out_data, int &out_stride, int level)
{
  // Outputs are cleared first, so every success without a lock (no texture, lost device) hands
  // back null data and stride 0.
  out_stride = 0;
  if (!out_data)
  {
    DRV_ERROR("NULL in lockimg");
    return false;
  }
  *out_data = nullptr;
  if (!tex)
    return true;
  // Dynamic textures are locked with discard and no system lock, others with no flags; a lost
  // device is not an error here.
  if (!drv_is_rtarget(t.flags))
    return lock_for_access(*this, level, (t.flags & TEXCF_DYNAMIC) ? D3DLOCK_DISCARD | D3DLOCK_NOSYSLOCK : 0, true,
      out_data, out_stride);

  // Render targets cannot be locked, so the level is copied into a system-memory surface kept in
  // readbackSurf and that is locked until unlockLevel.
  D3DLOCKED_RECT lr;
  driver_lock();
  bool ok = false;
  IDirect3DSurface9 *surf = nullptr;
  D3DSURFACE_DESC desc;
  HRESULT hr = tex->GetSurfaceLevel(level, &surf);
  // A lost device at any step ends with success and null data.
  if (lost(hr))
    ok = true;
  else if (FAILED(hr))
    DRV_ERROR_CODE(hr, "getsurflev");
  else if (lost(hr = surf->GetDesc(&desc)))
    ok = true;
  else if (FAILED(hr))
    DRV_ERROR_CODE(hr, "getsurfdesc");
  else
  {
    D3DSURFACE_DESC rbDesc;
    // A kept readback surface is reused only when its size matches this level; its format is not
    // compared.
    if (readbackSurf && (FAILED(readbackSurf->GetDesc(&rbDesc)) || rbDesc.Width != desc.Width ||
                          rbDesc.Height != desc.Height))
    {
      readbackSurf->Release();
      readbackSurf = nullptr;
    }
    // A failed readback step drops the readback surface; a lost device is no error.
    auto readback_failed = [&](const char *failure) {
      if (readbackSurf)
        readbackSurf->Release();
      readbackSurf = nullptr;
      if (lost(hr))
        ok = true;
      else
        DRV_ERROR_CODE(hr, "%s", failure);
    };
    // Reset so a reused surface goes straight to GetRenderTargetData.
    hr = D3D_OK;
    if (!readbackSurf)
      hr = drv.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, t.format, D3DPOOL_SYSTEMMEM,
        &readbackSurf, nullptr);
    if (FAILED(hr))
    {
      readbackSurf = nullptr;
      readback_failed("createsurf");
    }
    else if (FAILED(hr = drv.device->GetRenderTargetData(surf, readbackSurf)))
      readback_failed("getrtdata");
    else
    {
      // The render-target surface is no longer needed once its data is copied; readbackSurf stays
      // locked for the caller.
      surf->Release();
      surf = nullptr;
      hr = readbackSurf->LockRect(&lr, nullptr, D3DLOCK_READONLY);
      if (FAILED(hr))
        readback_failed("lockrect");
      else
      {
        *out_data = lr.pBits;
        out_stride = lr.Pitch;
        ok = true;
      }
    }
  }
  // Reached on the error paths that still hold the level surface.
  if (surf)
    surf->Release();
  driver_unlock();
  return ok;
}

// Must follow a successful lock: render targets unlock readbackSurf (kept for reuse), other
// textures unlock the level that lock_for_access recorded.
bool Tex::unlockLevel()
{
  bool readback = drv_is_rtarget(t.flags);
  // readbackSurf is set only by the render-target path of lockimg, so without it there is nothing
  // to unlock.
  if (readback && !readbackSurf)
  {
    DRV_ERROR("not locked");
    return false;
  }
  driver_lock();
  HRESULT hr = readback ? readbackSurf->UnlockRect() : tex ? tex->UnlockRect(lockedLevel) : D3DERR_INVALIDCALL;
  driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "unlockrect");
    return false;
  }
  return true;
}

// Copies level 0 of the current texture into a new auto-mip A8R8G8B8 texture through fill, which
// gets both locked rects and the size. On success the old texture is released and the new one
// installed; on failure the old one stays and the new one is released. Only level 0 is carried
// over.
template <class Fill>
bool Tex::replaceWithArgb(bool *out_replaced, Fill fill)
{
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT src, dst;
  IDirect3DTexture9 *argb = nullptr;
  // The lock is attempted only after the description succeeds, so the unlock below runs exactly
  // when the lock did.
  bool ok = SUCCEEDED(tex->GetLevelDesc(0, &desc)) && SUCCEEDED(tex->LockRect(0, &src, nullptr, D3DLOCK_READONLY));
  if (ok)
  {
    argb = create_autogen_argb(desc.Width, desc.Height);
    ok = argb && SUCCEEDED(argb->LockRect(0, &dst, nullptr, 0));
    if (ok)
    {
      fill(argb, dst, src, desc.Width, desc.Height);
      argb->UnlockRect(0);
    }
    tex->UnlockRect(0);
  }
  if (!ok)
  {
    if (argb)
      argb->Release();
    return false;
  }
  tex->Release();
  setD3dTex(argb);
  if (out_replaced)
    *out_replaced = true;
  return true;
}

// Makes the texture lockable as A8R8G8B8: DXT1 or DXT5 data is decoded into a replacement, other
// formats fail without a message, and a multi-level texture without auto mips is replaced by a
// single-level auto-mip copy. out_replaced tells the caller the device texture changed.
bool Tex::lockRectRgba(void **out_data, int &out_stride, int level, int unsupported_mode, int lock_flags,
  bool *out_replaced)
{
  if (out_replaced)
    *out_replaced = false;
  if (!out_data)
  {
    DRV_ERROR("NULL in lockRectRgba");
    return false;
  }
  if (drv_is_rtarget(t.flags))
  {
    DRV_ERROR("lockRectRgba with TEXCF_RTARGET");
    return false;
  }
  *out_data = nullptr;
  out_stride = 0;
  // Any nonzero mode is fatal.
  if (unsupported_mode)
    OST_FATAL("Oops! Not supported.");
  if (!tex)
    return false;

  if (t.format == D3DFMT_DXT1 || t.format == D3DFMT_DXT5)
  {
    DriverLockScope lock;
    bool ok = replaceWithArgb(out_replaced, [&](IDirect3DTexture9 *argb, const D3DLOCKED_RECT &dst,
                                              const D3DLOCKED_RECT &src, UINT w, UINT h) {
      // Decodes the compressed level-0 blocks into the new texture's locked rect.
      decode_dxt_blocks((uint8_t *)dst.pBits, dst.Pitch, w, h, (const uint8_t *)src.pBits, src.Pitch, t.format);
      if (drv_texture_statistics)
        drv_texlog("NULL;%p;lockRectRgba;%d;%d;%d;%d;%d;%d\n", (void *)argb, width, height, 0, width, height,
          get_texture_memory_size(argb));
    });
    if (!ok)
      return false;
    // Recorded so later calls skip the decode and go on as A8R8G8B8.
    t.format = D3DFMT_A8R8G8B8;
  }
  if (t.format != D3DFMT_A8R8G8B8)
    return false;

  if (!(t.flags & TEXCF_AUTOGENMIPS) && t.levelCount > 1)
  {
    DriverLockScope lock;
    bool ok = replaceWithArgb(out_replaced, [](IDirect3DTexture9 *, const D3DLOCKED_RECT &dst,
                                              const D3DLOCKED_RECT &src, UINT, UINT h) {
      // Both textures are A8R8G8B8 of the same width, so the smaller pitch covers every texel of a
      // row.
      int rowBytes = src.Pitch < dst.Pitch ? src.Pitch : dst.Pitch;
      for (UINT y = 0; y < h; y++)
        memcpy((uint8_t *)dst.pBits + (size_t)y * dst.Pitch, (const uint8_t *)src.pBits + (size_t)y * src.Pitch,
          rowBytes);
    });
    if (!ok)
      return false;
    // Marked so a later call does not replace the texture again; the level count becomes 1 since
    // lower levels are now generated.
    t.flags |= TEXCF_AUTOGENMIPS;
    t.levelCount = 1;
  }

  // Here a lost device is reported as a failure, unlike lockimg.
  return lock_for_access(*this, level, lock_flags, false, out_data, out_stride);
}

bool Tex::unlockRectRgba() { return unlockLevel(); }

// The rect goes to AddDirtyRect unchanged.
bool Tex::markDirtyRect(const RECT *rect)
{
  driver_lock();
  HRESULT hr = tex ? tex->AddDirtyRect(rect) : D3DERR_INVALIDCALL;
  driver_unlock();
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "lockrect");
    return false;
  }
  return true;
}

// Copies a rectangle of a render-target level into dest as blue, green, red, alpha bytes, 4 per
// texel, using a new system-memory surface each call. The rectangle is not clipped here.
bool Tex::readRenderTargetImage(uint8_t *dest, int dest_stride, int x, int y, int w, int h, int level)
{
  if (!drv_is_rtarget(t.flags))
  {
    DRV_ERROR("can get image of render target only");
    return false;
  }
  if (!tex || !drv.device || w <= 0 || h <= 0)
  {
    DRV_ERROR("getsurflev");
    return false;
  }
  driver_lock();
  IDirect3DSurface9 *surf = nullptr, *sys = nullptr;
  D3DSURFACE_DESC desc;
  D3DLOCKED_RECT lr;
  RECT r = {x, y, x + w, y + h};
  HRESULT hr;
  const char *failure = nullptr;
  // Each step runs only if the ones before succeeded, and failure names the step for the message;
  // outputs that may be unset are nulled so the cleanup below skips them.
  if (FAILED(hr = tex->GetSurfaceLevel(level, &surf)))
    failure = "getsurflev", surf = nullptr;
  else if (FAILED(hr = surf->GetDesc(&desc)))
    failure = "getsurfdesc";
  else if (FAILED(hr = drv.device->CreateOffscreenPlainSurface(desc.Width, desc.Height, t.format, D3DPOOL_SYSTEMMEM,
                    &sys, nullptr)))
    failure = "createsurf", sys = nullptr;
  else if (FAILED(hr = drv.device->GetRenderTargetData(surf, sys)))
    failure = "getrtdata";
  else if (FAILED(hr = sys->LockRect(&lr, &r, D3DLOCK_READONLY)))
    failure = "lockrect!";
  if (surf)
    surf->Release();
  if (failure)
  {
    if (sys)
      sys->Release();
    driver_unlock();
    DRV_ERROR_CODE(hr, "%s", failure);
    return false;
  }
  // The conversion runs outside the driver lock; the system surface is unlocked and released under
  // it afterwards.
  driver_unlock();

  bool ok = true;
  // The format is the same for every row, so the first row decides whether any is converted.
  for (int row = 0; row < h && ok; row++)
    ok = unpack_row(dest + (size_t)row * dest_stride, (const uint8_t *)lr.pBits + (size_t)row * lr.Pitch, w, t.format);

  driver_lock();
  hr = sys->UnlockRect();
  sys->Release();
  driver_unlock();
  // An unsupported format is reported ahead of an unlock failure.
  if (!ok)
  {
    DRV_ERROR("Unsupported gettex32 format 0x%X", (unsigned)t.format);
    return false;
  }
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "unlockrect!");
    return false;
  }
  return true;
}

// Starts from the stored size and replaces it with the level's when a description is read; fails
// only on a reported query error.
bool Tex::getinfo(TextureInfo &info, int level)
{
  info.cflg = t.flags;
  info.w = width;
  info.h = height;
  D3DSURFACE_DESC desc;
  int got = info_level_desc(tex, level, desc, "getinfo");
  if (got > 0)
  {
    info.w = (uint16_t)desc.Width;
    info.h = (uint16_t)desc.Height;
  }
  return got >= 0;
}

// CubeTex

bool CubeTex::updateFaceFromImage32(const uint8_t *pixels, int stride, int face, int level, int flags)
{
  // An out-of-range face gives an empty TexLevels, which upload rejects.
  return upload(cube_face(tex, face), t.levelCount, pixels, stride, level, flags, SRC_ARGB32);
}

bool CubeTex::updateFaceFromLumAlpha8(const uint8_t *data, int stride, int face, int level, int flags)
{
  return upload(cube_face(tex, face), t.levelCount, data, stride, level, flags, SRC_LUMALPHA);
}

bool CubeTex::updateFaceFromLum8(const uint8_t *data, int stride, int face, int level, int flags)
{
  return upload(cube_face(tex, face), t.levelCount, data, stride, level, flags, SRC_LUM8);
}

bool CubeTex::updateFaceFromRaw8(const uint8_t *data, int stride, int face, int level, int flags)
{
  return upload_raw8(cube_face(tex, face), data, stride, level, flags);
}

bool CubeTex::getinfo(CubeTextureInfo &info, int level)
{
  info.cflg = t.flags;
  // The stored edge stands unless a level description is read, in which case its width is used.
  info.edge = edge;
  D3DSURFACE_DESC desc;
  int got = info_level_desc(tex, level, desc, "CubeTex::getinfo");
  if (got > 0)
    info.edge = (int)desc.Width;
  return got >= 0;
}

// VolTex

bool VolTex::updateFromLumAlpha8(const uint8_t *, int, int, int) { return not_implemented(); }
bool VolTex::updateFromLum8(const uint8_t *, int, int, int) { return not_implemented(); }
bool VolTex::updateFromRaw8(const uint8_t *, int, int, int) { return not_implemented(); }

// Writes level from pixels, then, with TEXUPD_GENMIPS, each lower level by halving the previous
// image in three dimensions into scratch. Without the flag only the one level is written. The
// source is always 32-bit blue-green-red-alpha.
bool VolTex::updateFromVolume32(const uint8_t *pixels, int row_stride, int slice_stride, int level, int flags)
{
  D3DVOLUME_DESC desc;
  HRESULT hr = tex ? tex->GetLevelDesc(level, &desc) : D3DERR_INVALIDCALL;
  if (FAILED(hr))
  {
    DRV_ERROR_CODE(hr, "getleveldesc");
    return false;
  }
  int w = (int)desc.Width, h = (int)desc.Height, d = (int)desc.Depth;
  const uint8_t *src = pixels;
  uint8_t *scratch = nullptr;
  bool ok = true;
  for (int l = level; l < t.levelCount && ok; l++)
  {
    if (l > level)
    {
      int nw = w > 1 ? w / 2 : 1, nh = h > 1 ? h / 2 : 1, nd = d > 1 ? d / 2 : 1;
      // Sized for the first halving, which is the largest; later levels reuse the buffer.
      if (!scratch && !(scratch = (uint8_t *)default_allocator->tryAlloc((size_t)nw * nh * nd * 4)))
      {
        DRV_ERROR("Not enough memory");
        return false;
      }
      halve_3d(scratch, src, w, h, d, row_stride, slice_stride);
      src = scratch;
      w = nw, h = nh, d = nd;
      // The scratch image is tightly packed, so the strides switch to the halved sizes.
      row_stride = w * 4;
      slice_stride = w * h * 4;
      if (FAILED(hr = tex->GetLevelDesc(l, &desc)))
      {
        DRV_ERROR_CODE(hr, "getleveldesc");
        ok = false;
        break;
      }
    }
    // As in write_level, only the overlap of source and level is written, from the origin.
    int lw = (int)desc.Width < w ? (int)desc.Width : w, lh = (int)desc.Height < h ? (int)desc.Height : h,
        ld = (int)desc.Depth < d ? (int)desc.Depth : d;
    bool whole = lw == (int)desc.Width && lh == (int)desc.Height && ld == (int)desc.Depth;
    ok = write_box(TexLevels(tex), l, desc.Format, src, row_stride, slice_stride, 0, 0, lw, lh, ld, whole,
      SRC_ARGB32, "lockbox");
    // Without mip generation the loop ends after the requested level.
    if (!(flags & TEXUPD_GENMIPS))
      break;
  }
  default_allocator->free(scratch);
  return ok;
}

// Same fallback as Tex::getinfo, with the stored depth as well.
bool VolTex::getinfo(VolTextureInfo &info, int level)
{
  info.cflg = t.flags;
  info.w = width;
  info.h = height;
  info.d = depth;
  D3DVOLUME_DESC desc;
  int got = info_level_desc(tex, level, desc, "VolTex::getinfo");
  if (got > 0)
  {
    info.w = (int)desc.Width;
    info.h = (int)desc.Height;
    info.d = (int)desc.Depth;
  }
  return got >= 0;
}
