/*
 * Encodes synthetic Theora video into an Ogg file with libtheora and libogg. clip_picture builds
 * each frame's picture planes, either a flat colour or a gradient, with optional marker and
 * frame-number blocks. write_clip places those planes inside a larger frame, feeds the encoder and
 * writes the packets out as pages. Optional steps put another stream's first page in front,
 * overwrite fields of the identification header after encoding, and cut the finished file to a
 * given length. Any failure stops the pipeline and leaves a message in err.
 */
#include "clipWrite.h"
#include <ogg/ogg.h>
#include <stdio.h>
#include <string.h>
#include <theora/theoraenc.h>
#include <unistd.h>

ClipYuv clip_flat_colour(int i)
{
  // Each channel cycles within a fixed range; frame 1 gives Y 77, U 113 and V 139.
  return {(uint8_t)(40 + (i * 37) % 170), (uint8_t)(100 + (i * 13) % 56), (uint8_t)(110 + (i * 29) % 40)};
}

void clip_picture(const ClipSpec &s, int i, std::vector<uint8_t> &y, std::vector<uint8_t> &u,
  std::vector<uint8_t> &v)
{
  // Chroma planes are half the picture size rounded up; a 63 x 47 picture gives 32 x 24.
  int cw = (s.picW + 1) / 2, ch = (s.picH + 1) / 2;
  if (s.moving)
  {
    y.resize((size_t)s.picW * s.picH);
    u.resize((size_t)cw * ch);
    v.resize((size_t)cw * ch);
    for (int r = 0; r < s.picH; r++)
      for (int x = 0; x < s.picW; x++)
        y[(size_t)r * s.picW + x] = (uint8_t)(16 + (x * 2 + r + 3 * i) % 220);
    for (int r = 0; r < ch; r++)
      for (int x = 0; x < cw; x++)
      {
        u[(size_t)r * cw + x] = (uint8_t)(96 + (x + 2 * i) % 64);
        v[(size_t)r * cw + x] = (uint8_t)(96 + (r + x / 4 + i) % 64);
      }
    // Without a pattern the gradient is the whole picture; with one, the blocks below are drawn
    // over it.
    if (!s.pattern)
      return;
  }
  // Reached without a pattern only when the clip is not moving.
  if (!s.pattern)
  {
    ClipYuv c = clip_flat_colour(i);
    y.assign((size_t)s.picW * s.picH, c.y);
    u.assign((size_t)cw * ch, c.u);
    v.assign((size_t)cw * ch, c.v);
    return;
  }
  // A still pattern clip starts from the fill value, while a moving one keeps the gradient under
  // its blocks.
  if (!s.moving)
  {
    y.assign((size_t)s.picW * s.picH, CLIP_FILL_Y);
    u.assign((size_t)cw * ch, 128);
    v.assign((size_t)cw * ch, 128);
  }
  auto block = [&](int x0, uint8_t val) {
    // Blocks are clipped to the picture, so a narrow or short picture shows fewer bits or partial
    // blocks.
    for (int yy = 0; yy < 16 && yy < s.picH; yy++)
      for (int xx = x0; xx < x0 + 16 && xx < s.picW; xx++)
        y[(size_t)yy * s.picW + xx] = val;
  };
  block(0, CLIP_MARKER_Y);
  // Bit k of the frame number goes at x = 16 + 16k; with 8 bits, the blocks carry i modulo 256.
  for (int k = 0; k < CLIP_FRAME_BITS; k++)
    block(16 + 16 * k, ((i >> k) & 1) ? CLIP_BIT_ONE_Y : CLIP_BIT_ZERO_Y);
}

namespace
{
bool write_pages(FILE *f, ogg_stream_state &os, bool flush)
{
  ogg_page pg;
  // Flushing forces out a page even when it is not full; pageout emits only complete pages.
  while (flush ? ogg_stream_flush(&os, &pg) : ogg_stream_pageout(&os, &pg))
    if (fwrite(pg.header, 1, pg.header_len, f) != (size_t)pg.header_len ||
        fwrite(pg.body, 1, pg.body_len, f) != (size_t)pg.body_len)
      return false;
  return true;
}

void put_be(unsigned char *p, int bytes, uint32_t v)
{
  // Writes big-endian, the byte order of Theora header fields.
  for (int k = bytes - 1; k >= 0; k--, v >>= 8)
    p[k] = (unsigned char)v;
}

bool fail(std::string *err, const char *what)
{
  if (err)
    *err = what;
  return false;
}
} // namespace

bool write_clip(const char *path, const ClipSpec &s, std::string *err)
{
  // The default frame rounds the picture's far edge up to a multiple of 16; an x of 0 and a width
  // of 70 give 80.
  int fw = s.frameW ? s.frameW : (s.picX + s.picW + 15) & ~15;
  int fh = s.frameH ? s.frameH : (s.picY + s.picH + 15) & ~15;
  // Explicit frame sizes must also be multiples of 16 and large enough to hold the offset picture.
  if (s.picW < 1 || s.picH < 1 || (fw & 15) || (fh & 15) || s.picX + s.picW > fw || s.picY + s.picH > fh)
    return fail(err, "bad clip geometry");
  th_info info;
  th_info_init(&info);
  info.frame_width = fw;
  info.frame_height = fh;
  info.pic_width = s.picW;
  info.pic_height = s.picH;
  info.pic_x = s.picX;
  info.pic_y = s.picY;
  info.fps_numerator = s.fpsNum;
  info.fps_denominator = s.fpsDen;
  info.aspect_numerator = info.aspect_denominator = 1;
  info.colorspace = TH_CS_UNSPECIFIED;
  info.pixel_fmt = TH_PF_420;
  info.quality = s.quality;
  info.keyframe_granule_shift = 6;
  th_enc_ctx *enc = th_encode_alloc(&info);
  // The info struct is needed only to create the encoder.
  th_info_clear(&info);
  if (!enc)
    return fail(err, "encoder refused the settings");
  FILE *f = fopen(path, "wb");
  if (!f)
  {
    th_encode_free(enc);
    return fail(err, "cannot create the file");
  }
  bool ok = true;
  // The other stream's beginning page goes first, so a reader must skip a non-Theora stream to
  // find the Theora headers.
  if (s.otherStreamFirst)
  {
    ogg_stream_state other;
    ogg_stream_init(&other, 0x51);
    static unsigned char hdr[] = "\x01otherhd-not-theora";
    ogg_packet p = {};
    p.packet = hdr;
    p.bytes = sizeof(hdr) - 1;
    p.b_o_s = 1;
    ogg_stream_packetin(&other, &p);
    ok = write_pages(f, other, true);
    ogg_stream_clear(&other);
  }
  ogg_stream_state os;
  ogg_stream_init(&os, 0x7E0);
  th_comment tc;
  th_comment_init(&tc);
  ogg_packet op;
  bool first = true;
  // Header packets come out one at a time until the call returns 0.
  while (ok && th_encode_flushheader(enc, &tc, &op) > 0)
  {
    std::vector<unsigned char> patched;
    // Only the first header packet, the identification header, is patched, and on a copy;
    // ogg_stream_packetin copies the bytes before that copy goes out of scope.
    if (first)
    {
      patched.assign(op.packet, op.packet + op.bytes);
      if (s.patchPicW >= 0 || s.patchPicH >= 0)
      {
        int pw = s.patchPicW >= 0 ? s.patchPicW : s.picW, ph = s.patchPicH >= 0 ? s.patchPicH : s.picH;
        // The code writes the macroblock counts at offsets 10 and 12, the picture size at 14 and
        // 17, zeroes the picture offset at 20 and 21, and writes the frame rate at 22 and 26; a
        // width of 70 gives 5 macroblocks across.
        put_be(&patched[10], 2, (uint32_t)((pw + 15) / 16));
        put_be(&patched[12], 2, (uint32_t)((ph + 15) / 16));
        put_be(&patched[14], 3, (uint32_t)pw);
        put_be(&patched[17], 3, (uint32_t)ph);
        patched[20] = 0;
        patched[21] = 0;
      }
      if (s.patchFpsNum >= 0)
        put_be(&patched[22], 4, (uint32_t)s.patchFpsNum);
      if (s.patchFpsDen >= 0)
        put_be(&patched[26], 4, (uint32_t)s.patchFpsDen);
      op.packet = patched.data();
    }
    ogg_stream_packetin(&os, &op);
    // The identification header gets a page of its own; the remaining headers are flushed together
    // after the loop, ahead of any frame data.
    if (first)
      ok = write_pages(f, os, true);
    first = false;
  }
  ok = ok && write_pages(f, os, true);
  th_comment_clear(&tc);

  // Frame chroma is exactly half the frame, because fw and fh are multiples of 16.
  int cfw = fw / 2, cfh = fh / 2;
  std::vector<uint8_t> Y((size_t)fw * fh), U((size_t)cfw * cfh), V((size_t)cfw * cfh);
  std::vector<uint8_t> py, pu, pv;
  for (int i = 0; ok && i < s.frames; i++)
  {
    // Everything outside the picture is Y 16 with neutral chroma.
    memset(Y.data(), CLIP_OUTSIDE_Y, Y.size());
    memset(U.data(), 128, U.size());
    memset(V.data(), 128, V.size());
    clip_picture(s, i, py, pu, pv);
    for (int r = 0; r < s.picH; r++)
      memcpy(&Y[(size_t)(s.picY + r) * fw + s.picX], &py[(size_t)r * s.picW], (size_t)s.picW);
    int cw = (s.picW + 1) / 2;
    for (int r = 0; r < (s.picH + 1) / 2; r++)
    {
      // The chroma offset is the picture offset halved, so an odd offset loses its half pixel.
      memcpy(&U[(size_t)(s.picY / 2 + r) * cfw + s.picX / 2], &pu[(size_t)r * cw], (size_t)cw);
      memcpy(&V[(size_t)(s.picY / 2 + r) * cfw + s.picX / 2], &pv[(size_t)r * cw], (size_t)cw);
    }
    th_ycbcr_buffer b;
    b[0] = {fw, fh, fw, Y.data()};
    b[1] = {cfw, cfh, cfw, U.data()};
    b[2] = {cfw, cfh, cfw, V.data()};
    if (th_encode_ycbcr_in(enc, b) < 0)
    {
      ok = fail(err, "encoder refused a frame");
      break;
    }
    // Passing true on the last frame marks the end of the stream on its final packet.
    while (th_encode_packetout(enc, i == s.frames - 1, &op) > 0)
      ogg_stream_packetin(&os, &op);
    // Writes only complete pages per frame; the last partial page is flushed after the loop.
    ok = write_pages(f, os, false);
  }
  ok = ok && write_pages(f, os, true);
  ogg_stream_clear(&os);
  th_encode_free(enc);
  if (fclose(f) != 0)
    ok = false;
  // Truncation runs only after the file is closed and only when everything else succeeded.
  if (ok && s.truncateAt >= 0 && truncate(path, s.truncateAt) != 0)
    ok = fail(err, "cannot truncate");
  // Write failures set no message of their own, so this general one fills the gap.
  if (!ok && err && err->empty())
    *err = "write failed";
  return ok;
}
