/*
 * Writes a 32-bit image as a TGA file. It writes an 18-byte header that holds the width and height
 * as little-endian 16-bit values. It then writes the rows from the last to the first, w*4 bytes
 * each, and stops at the first short write.
 */
#include <3d/ost_screenshotFiles.h>
#include <ioSys/ost_files.h>

bool save_tga32(const char *file_name, const uint8_t *pixels, int w, int h, int stride)
{
  if (!pixels || w < 0 || h < 0 || w > 0xFFFF || h > 0xFFFF)
    return false;
  file_ptr_t fp = file_open(file_name, DF_WRITE | DF_CREATE);
  if (!fp)
    return false;
  uint8_t hdr[18] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    (uint8_t)w, (uint8_t)(w >> 8), (uint8_t)h, (uint8_t)(h >> 8), 32, 8};
  bool ok = file_write(fp, hdr, sizeof(hdr)) == (int)sizeof(hdr);
  for (int y = h - 1; ok && y >= 0; y--)
    ok = file_write(fp, pixels + (ptrdiff_t)y * stride, w * 4) == w * 4;
  file_close(fp);
  return ok;
}
