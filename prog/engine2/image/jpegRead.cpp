#include <3d/ost_imageFiles.h>
#include <memory/ost_mem.h>
#include <setjmp.h>
#include <stdio.h>
#include <jpeglib.h>

namespace
{
struct ErrorMgr
{
  jpeg_error_mgr pub;
  jmp_buf jump;
};

void on_error(j_common_ptr info) { longjmp(((ErrorMgr *)info->err)->jump, 1); }
void on_message(j_common_ptr) {}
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
  if (direct)
  {
    while (info.output_scanline < info.output_height)
    {
      JSAMPROW rows[4];
      int n = 0;
      for (; n < 4 && info.output_scanline + n < info.output_height; n++)
        rows[n] = img->pixels() + (size_t)(info.output_scanline + n) * w * 4;
      jpeg_read_scanlines(&info, rows, n);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return img;
  }
  row = (*info.mem->alloc_sarray)((j_common_ptr)&info, JPOOL_IMAGE, (JDIMENSION)(w * comps), 1);
  while (info.output_scanline < info.output_height)
  {
    int y = info.output_scanline;
    jpeg_read_scanlines(&info, row, 1);
    const uint8_t *s = row[0];
    uint8_t *d = img->pixels() + (size_t)y * w * 4;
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
