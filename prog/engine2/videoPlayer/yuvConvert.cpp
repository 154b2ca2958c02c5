/*
 * Converts planar 4:2:0 YUV frames to 32-bit pixels with bytes in blue, green, red, zero order,
 * using fixed-point coefficients with six fractional bits. The SSE2 path takes two rows per pass,
 * and the two rows share one chroma row. It converts eight pixels per step, with store8 doing the
 * per-pixel arithmetic. The scalar reference runs the same saturating steps in the same order one
 * pixel at a time, so the two agree on every pixel inside width and height.
 */
#include <videoPlayer/ost_oggVideo.h>
#include <emmintrin.h>
#include <stddef.h>

namespace
{
// These mirror the saturating 16-bit add and subtract and the unsigned byte pack of the vector
// path, so the reference clamps at the same points.
inline int sat16(int v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }
inline uint8_t clamp_byte(int v) { return (uint8_t)(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Eight pixels of one row: y8 the luma bytes, u16/v16 the chroma minus 128 already doubled.
inline void store8(uint8_t *dst, __m128i y8, __m128i ur, __m128i ug, __m128i vg, __m128i vr)
{
  const __m128i zero = _mm_setzero_si128();
  // Luma becomes (Y − 16) × 74, which fits in 16 bits for any byte: Y = 235 gives 16206, and after
  // the shift by 6 that is 253.
  __m128i y = _mm_mullo_epi16(_mm_sub_epi16(_mm_unpacklo_epi8(y8, zero), _mm_set1_epi16(16)), _mm_set1_epi16(74));
  __m128i r = _mm_srai_epi16(_mm_adds_epi16(y, vr), 6);
  // Green subtracts the two chroma terms one after the other, each with saturation, and the
  // reference copies this step by step.
  __m128i g = _mm_srai_epi16(_mm_subs_epi16(_mm_subs_epi16(y, ug), vg), 6);
  __m128i b = _mm_srai_epi16(_mm_adds_epi16(y, ur), 6);
  // Packing with unsigned saturation clamps each channel to 0..255.
  __m128i b8 = _mm_packus_epi16(b, b), g8 = _mm_packus_epi16(g, g), r8 = _mm_packus_epi16(r, r);
  // Pairing the packed bytes gives B,G and R,0 words, and interleaving those yields four-byte
  // B,G,R,0 pixels. The low four pixels go to the first store and the high four to the second, so
  // eight pixels take 32 bytes.
  __m128i bg = _mm_unpacklo_epi8(b8, g8), r0 = _mm_unpacklo_epi8(r8, zero);
  _mm_storeu_si128((__m128i *)dst, _mm_unpacklo_epi16(bg, r0));
  _mm_storeu_si128((__m128i *)(dst + 16), _mm_unpackhi_epi16(bg, r0));
}

// Loads exactly four chroma bytes, one per pixel pair of the eight, through memcpy so the source
// needs no alignment.
inline __m128i load32(const uint8_t *p)
{
  int v;
  __builtin_memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}
} // namespace

void convert_yuv420_to_rgb32(uint8_t *dst, int dst_pitch, const uint8_t *y, const uint8_t *u, const uint8_t *v,
  int y_stride, int uv_stride, int width, int height, bool flip)
{
  if (width <= 0 || height <= 0)
    return;
  // Width is rounded up to 16 and height to even, so the planes and the destination must have room
  // for the padded size: width 100 reads and writes 112 pixels per row.
  int w = (width + 15) & ~15;
  int h = (height + 1) & ~1;
  ptrdiff_t pitch = dst_pitch;
  if (flip)
  {
    // Flipping starts at the last padded row and walks upward with a negative pitch.
    dst += (ptrdiff_t)(h - 1) * pitch;
    pitch = -pitch;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i c128 = _mm_set1_epi16(128);
  for (int row = 0; row < h; row += 2)
  {
    const uint8_t *y0 = y + (ptrdiff_t)row * y_stride, *y1 = y0 + y_stride;
    const uint8_t *pu = u + (ptrdiff_t)(row / 2) * uv_stride, *pv = v + (ptrdiff_t)(row / 2) * uv_stride;
    uint8_t *d0 = dst + (ptrdiff_t)row * pitch, *d1 = d0 + pitch;
    for (int x = 0; x < w; x += 8)
    {
      // Chroma is widened to 16 bits and centred on zero, so a sample of 128 contributes nothing.
      __m128i cu = _mm_sub_epi16(_mm_unpacklo_epi8(load32(pu + x / 2), zero), c128);
      __m128i cv = _mm_sub_epi16(_mm_unpacklo_epi8(load32(pv + x / 2), zero), c128);
      cu = _mm_unpacklo_epi16(cu, cu); // each chroma sample serves two pixels
      cv = _mm_unpacklo_epi16(cv, cv);
      // Both rows reuse these four products because they read the same chroma samples.
      __m128i ur = _mm_mullo_epi16(cu, _mm_set1_epi16(129));
      __m128i ug = _mm_mullo_epi16(cu, _mm_set1_epi16(25));
      __m128i vg = _mm_mullo_epi16(cv, _mm_set1_epi16(52));
      __m128i vr = _mm_mullo_epi16(cv, _mm_set1_epi16(102));
      // Eight luma bytes are read per row, and the destination advances four bytes per pixel.
      store8(d0 + x * 4, _mm_loadl_epi64((const __m128i *)(y0 + x)), ur, ug, vg, vr);
      store8(d1 + x * 4, _mm_loadl_epi64((const __m128i *)(y1 + x)), ur, ug, vg, vr);
    }
  }
}

void convert_yuv420_to_rgb32_ref(uint8_t *dst, int dst_pitch, const uint8_t *y, const uint8_t *u,
  const uint8_t *v, int y_stride, int uv_stride, int width, int height)
{
  for (int row = 0; row < height; row++)
    for (int x = 0; x < width; x++)
    {
      int yy = 74 * (y[(ptrdiff_t)row * y_stride + x] - 16);
      int cu = u[(ptrdiff_t)(row / 2) * uv_stride + x / 2] - 128;
      int cv = v[(ptrdiff_t)(row / 2) * uv_stride + x / 2] - 128;
      uint8_t *d = dst + (ptrdiff_t)row * dst_pitch + x * 4;
      d[0] = clamp_byte(sat16(yy + 129 * cu) >> 6);
      d[1] = clamp_byte(sat16(sat16(yy - 25 * cu) - 52 * cv) >> 6);
      d[2] = clamp_byte(sat16(yy + 102 * cv) >> 6);
      // The fourth byte is always zero, as in the vector path.
      d[3] = 0;
    }
}
