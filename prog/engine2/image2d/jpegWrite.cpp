/*
 * Encodes a 32-bit image as a baseline JPEG at quality 80 through libjpeg. save_jpeg32 opens the
 * file and sets up two managers. The error manager's error_exit longjmps back into compress. The
 * destination manager collects output in a 4096-byte buffer and writes each full buffer with
 * file_write. compress repacks each source row into a scratch RGB row and feeds it one scanline at
 * a time. Write failures are only recorded and are checked after compression ends.
 */
#include <3d/ost_screenshotFiles.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <setjmp.h>
#include <stdio.h>
#include <jpeglib.h>

namespace
{
enum
{
  OUT_BUF_SIZE = 4096,
};

// pub comes first, so the pointer libjpeg keeps in cinfo->err casts back to this struct; jump is
// where error_exit returns to.
struct JpegError
{
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The same layout rule applies: cinfo->dest casts back to FileDest. writeFailed lets a short write
// be reported after compression instead of stopping it.
struct FileDest
{
  jpeg_destination_mgr pub;
  file_ptr_t fp;
  bool writeFailed;
  JOCTET buf[OUT_BUF_SIZE];
};

void error_exit(j_common_ptr cinfo)
{
  JpegError *err = (JpegError *)cinfo->err;
  cinfo->err->format_message(cinfo, err->message);
  longjmp(err->jump, 1);
}

// Silences libjpeg warnings and trace output.
void output_message(j_common_ptr) {}

void init_destination(j_compress_ptr cinfo)
{
  FileDest *d = (FileDest *)cinfo->dest;
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = OUT_BUF_SIZE;
}

boolean empty_output_buffer(j_compress_ptr cinfo)
{
  FileDest *d = (FileDest *)cinfo->dest;
  if (file_write(d->fp, d->buf, OUT_BUF_SIZE) != OUT_BUF_SIZE)
    d->writeFailed = true;
  d->pub.next_output_byte = d->buf;
  d->pub.free_in_buffer = OUT_BUF_SIZE;
  // TRUE tells libjpeg the whole buffer was emptied, so it never suspends, even after a failed
  // write.
  return TRUE;
}

void term_destination(j_compress_ptr cinfo)
{
  FileDest *d = (FileDest *)cinfo->dest;
  // Bytes not yet flushed; e.g. 1000 bytes free leaves 4096 - 1000 = 3096 to write.
  int rest = OUT_BUF_SIZE - (int)d->pub.free_in_buffer;
  if (rest > 0 && file_write(d->fp, d->buf, rest) != rest)
    d->writeFailed = true;
}

// The compression part lives apart from its caller so that longjmp leaves no live locals
// behind that it could clobber.
bool compress(jpeg_compress_struct *cinfo, JpegError *err, FileDest *dest, uint8_t *row, const uint8_t *pixels,
  int w, int h, int stride)
{
  // Reached a second time, with nonzero, after error_exit; the caller still destroys cinfo.
  if (setjmp(err->jump))
    return false;
  jpeg_create_compress(cinfo);
  cinfo->dest = &dest->pub;
  cinfo->image_width = (JDIMENSION)w;
  cinfo->image_height = (JDIMENSION)h;
  cinfo->input_components = 3;
  cinfo->in_color_space = JCS_RGB;
  // in_color_space must be set before jpeg_set_defaults, which derives its settings from it.
  jpeg_set_defaults(cinfo);
  cinfo->data_precision = 8;
  cinfo->arith_code = FALSE;
  cinfo->optimize_coding = FALSE;
  jpeg_set_quality(cinfo, 80, TRUE);
  jpeg_start_compress(cinfo, TRUE);
  for (int y = 0; y < h; y++)
  {
    const uint8_t *src = pixels + (ptrdiff_t)y * stride;
    for (int x = 0; x < w; x++)
    {
      // Source pixels are 4 bytes in B,G,R,x order: bytes {10,20,30,255} become RGB {30,20,10}.
      row[x * 3 + 0] = src[x * 4 + 2];
      row[x * 3 + 1] = src[x * 4 + 1];
      row[x * 3 + 2] = src[x * 4 + 0];
    }
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(cinfo, rows, 1);
  }
  jpeg_finish_compress(cinfo);
  return true;
}
} // namespace

bool save_jpeg32(const uint8_t *pixels, int w, int h, int stride, const char *file_name)
{
  if (!pixels || w < 1 || h < 1 || w > 0xFFFF || h > 0xFFFF)
    return false;
  file_ptr_t fp = file_open(file_name, DF_WRITE | DF_CREATE);
  if (!fp)
    return false;

  jpeg_compress_struct cinfo = {};
  JpegError err = {};
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.output_message = output_message;
  FileDest *dest = (FileDest *)default_allocator->alloc(sizeof(FileDest));
  dest->pub.init_destination = init_destination;
  dest->pub.empty_output_buffer = empty_output_buffer;
  dest->pub.term_destination = term_destination;
  dest->fp = fp;
  dest->writeFailed = false;
  uint8_t *row = (uint8_t *)default_allocator->alloc((size_t)w * 3);

  // Both a longjmp'd libjpeg error and a failed write give false.
  bool ok = compress(&cinfo, &err, dest, row, pixels, w, h, stride) && !dest->writeFailed;
  jpeg_destroy_compress(&cinfo);
  default_allocator->free(row);
  default_allocator->free(dest);
  file_close(fp);
  return ok;
}
