#include <3d/ost_imageFiles.h>
#include <memory/ost_mem.h>
#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <stdint.h>
#include <jpeglib.h>
#include <jerror.h>

namespace
{
struct ErrorMgr
{
  jpeg_error_mgr pub;
  jmp_buf jump;
  bool dataEnded;
};

void on_error(j_common_ptr info) { longjmp(((ErrorMgr *)info->err)->jump, 1); }
void on_message(j_common_ptr) {}
void on_emit(j_common_ptr info, int level)
{
  if (level < 0 && info->err->msg_code == JWRN_JPEG_EOF)
    ((ErrorMgr *)info->err)->dataEnded = true;
}

// Every block of the most finely sampled component costs at least one Huffman
// bit in the first scan, so a complete file holds at least one byte per 512
// pixels; whatever claims more is broken or cut down to its header.
// Arithmetic coding can squeeze a flat picture below that, so it gets a fixed
// allowance on top.
constexpr uint64_t MAX_PIXELS_PER_BYTE = 512;
constexpr uint64_t ARITH_PIXELS = 4096 * 4096;
constexpr unsigned MAX_SIDE = 16384;
} // namespace

TexImage32 *load_jpeg32(const void *data, int size, IMemoryAllocator *mem)
{
  if (!data || size <= 0)
    return nullptr;
  jpeg_decompress_struct info;
  ErrorMgr err;
  info.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = on_error;
  err.pub.output_message = on_message;
  err.pub.emit_message = on_emit;
  err.dataEnded = false;
  TexImage32 *volatile img = nullptr;
  JSAMPARRAY volatile row = nullptr;
  if (setjmp(err.jump))
  {
    jpeg_destroy_decompress(&info);
    if (img)
      mem->free(img);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, (const unsigned char *)data, (unsigned long)size);
  jpeg_read_header(&info, TRUE);
  // checked before libjpeg allocates its own buffers for the picture
  uint64_t max_pixels = (uint64_t)size * MAX_PIXELS_PER_BYTE + (info.arith_code ? ARITH_PIXELS : 0);
  if (info.image_width > MAX_SIDE || info.image_height > MAX_SIDE ||
      (uint64_t)info.image_width * info.image_height > max_pixels)
  {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  // three components decode straight into blue, green, red, 255
  bool direct = info.num_components == 3;
  if (direct)
    info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  int w = info.output_width, h = info.output_height, comps = info.output_components;
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (comps != 1 && comps != 3 && comps != 4) ||
      (direct && comps != 4))
  {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  img = (TexImage32 *)mem->tryAlloc(sizeof(TexImage32) + (size_t)w * h * 4);
  if (!img)
  {
    jpeg_destroy_decompress(&info);
    return nullptr;
  }
  img->w = (uint16_t)w;
  img->h = (uint16_t)h;
  // Past the end of a single-scan Huffman-coded file libjpeg decodes empty blocks, so
  // once it reports the end every row after the rows still in its buffers is the same:
  // decode a few more rows, then repeat the last one. The arithmetic decoder goes on
  // producing rows that differ, so those files are decoded to the end.
  bool flat_after_end = !jpeg_has_multiple_scans(&info) && !info.arith_code;
  int flat_from = h;
  auto out_row = [&](int y) { return img->pixels() + (size_t)y * w * 4; };
  if (!direct)
    row = (*info.mem->alloc_sarray)((j_common_ptr)&info, JPOOL_IMAGE, (JDIMENSION)(w * comps), 1);
  while ((int)info.output_scanline < h)
  {
    int y = info.output_scanline;
    if (flat_after_end && err.dataEnded && flat_from == h)
      flat_from = y + 3 * info.max_v_samp_factor * DCTSIZE;
    if (y >= flat_from && y > 0)
    {
      for (; y < h; y++)
        memcpy(out_row(y), out_row(y - 1), (size_t)w * 4);
      jpeg_destroy_decompress(&info);
      return img;
    }
    if (direct)
    {
      JSAMPROW rows[4];
      int n = 0;
      for (; n < 4 && y + n < h; n++)
        rows[n] = out_row(y + n);
      jpeg_read_scanlines(&info, rows, n);
      continue;
    }
    jpeg_read_scanlines(&info, row, 1);
    const uint8_t *s = row[0];
    uint8_t *d = out_row(y);
    if (comps == 1)
      for (int x = 0; x < w; x++, d += 4)
        d[0] = d[1] = d[2] = s[x], d[3] = 255;
    else if (comps == 3)
      for (int x = 0; x < w; x++, d += 4, s += 3)
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
    else
      for (int x = 0; x < w; x++, d += 4, s += 4)
        d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return img;
}
