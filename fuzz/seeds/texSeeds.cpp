// Writes the seeds of the image and texture-pack targets: texSeeds <fuzz corpus folder>.
#include <3d/ost_screenshotFiles.h>
#include <imageWriters.h>
#include <packWriters.h>
#include <texWriters.h>
#include <stdio.h>
#include <string>
#include <vector>

static std::string root;

// Instead of exiting, put() reports the failure and returns false, so main still writes the other
// seeds and signals the failure in its exit code.
static bool put(const char *target, const char *name, const std::vector<uint8_t> &bytes)
{
  if (save_bytes(root + "/" + target + "/" + name, bytes))
    return true;
  fprintf(stderr, "cannot write %s/%s\n", target, name);
  return false;
}

static std::vector<uint8_t> pattern(int w, int h)
{
  // The buffer is w*h*4 bytes, each set to i*37 + i/4 truncated to a byte; for example, i=5 gives
  // 185+1=186.
  std::vector<uint8_t> px(size_t(w) * h * 4);
  for (size_t i = 0; i < px.size(); i++)
    px[i] = uint8_t(i * 37 + (i >> 2));
  return px;
}

static PackEntry pack_entry(const char *name, uint32_t seed, uint32_t gap, bool packed)
{
  DdsxDesc d;
  // Each entry is an 8 by 8 image with two levels; the seed changes its body, and the gap and
  // packed flag are passed through.
  d.format = 21; // A8R8G8B8
  d.width = d.height = 8;
  d.levels = 2;
  d.packed = packed;
  PackEntry e;
  e.name = name;
  e.ddsx = write_ddsx(d, make_ddsx_body(d, seed));
  e.gap = gap;
  return e;
}

int main(int argc, char **argv)
{
  if (argc != 2)
  {
    fprintf(stderr, "usage: texSeeds <fuzz corpus folder>\n");
    return 2;
  }
  root = argv[1];
  bool ok = true;

  struct TgaSeed
  {
    const char *name;
    int type, bits, descriptor, idLength, mapLength, mapBits;
  } tgas[] = {
    {"rgba32_bottom", 2, 32, 0x08, 0, 0, 0},   {"rgb24_top", 2, 24, 0x20, 3, 0, 0},
    {"rgb16_mirrored", 2, 16, 0x10, 0, 2, 24}, {"rle32_top", 10, 32, 0x28, 0, 0, 0},
    {"rle24", 10, 24, 0x00, 0, 0, 0},           {"grey8", 3, 8, 0x00, 0, 0, 0},
    {"rle_grey8", 11, 8, 0x20, 0, 0, 0},       {"rgb15", 2, 15, 0x20, 0, 0, 0},
  };
  for (const TgaSeed &s : tgas)
  {
    TgaDesc d;
    d.type = s.type, d.bits = s.bits, d.descriptor = s.descriptor;
    d.idLength = s.idLength, d.mapLength = s.mapLength, d.mapBits = s.mapBits;
    // Every TGA is 5 by 3 pixels, which is 60 bytes of pattern.
    d.width = 5, d.height = 3;
    std::vector<uint8_t> px = pattern(5, 3);
    // For the run-length types 10 and 11, bytes 4 to 23 copy the first 4, so pixels 0 to 5 are
    // equal.
    if (s.type >= 9) // runs to compress
      for (size_t i = 4; i < 24; i++)
        px[i] = px[i % 4];
    ok &= put("image_tga", s.name, write_tga(d, px));
  }

  // Reproducers: run-length packets across rows in 15 and 32 bits (refused once)
  for (int bits : {15, 32})
  {
    TgaDesc d;
    d.type = 10, d.bits = bits, d.descriptor = 0x28, d.width = 5, d.height = 4, d.crossRows = true;
    std::vector<uint8_t> px = pattern(5, 4);
    // Pixels 0 to 9 are made equal, which spans both 5-pixel rows, so a run crosses a row
    // boundary.
    for (size_t i = 4; i < 40; i++)
      px[i] = px[i % 4];
    std::string name = "rle" + std::to_string(bits) + "_cross_rows";
    // The path is relative to root, so the reproducers land next to the corpus folder, not inside
    // it.
    ok &= put("../repro/image_tga", name.c_str(), write_tga(d, px));
  }
  // and an arithmetic-coded 256 x 200 JPEG cut in half (its rows past the cut were flattened once)
  {
    std::vector<uint8_t> px((size_t)256 * 200 * 4);
    uint32_t r = 5;
    // A linear congruential sequence adds noise from 0 to 63 on top of a ramp of i/4 mod 256.
    for (size_t i = 0; i < px.size(); i++)
      r = r * 1103515245u + 12345u, px[i] = uint8_t((r >> 16) & 0x3F) + uint8_t(i / 4 % 256);
    JpegDesc d;
    d.width = 256, d.height = 200, d.arithmetic = true;
    std::vector<uint8_t> jpeg = write_jpeg(d, px);
    // Only the first half of the encoded bytes is kept.
    jpeg.resize(jpeg.size() / 2);
    ok &= put("../repro/image_jpeg", "arith_256x200_cut_half", jpeg);
    // The same description, shrunk to 16 by 8, gives a whole arithmetic-coded seed.
    d.width = 16, d.height = 8;
    ok &= put("image_jpeg", "arith_16x8", write_jpeg(d, pattern(16, 8)));
  }

  std::vector<uint8_t> px = pattern(16, 8);
  std::string jpg = root + "/image_jpeg/rgb_16x8";
  // This file is written directly to the path, with a row stride of 16*4 bytes.
  if (!save_jpeg32(px.data(), 16, 8, 16 * 4, jpg.c_str()))
  {
    fprintf(stderr, "cannot write %s\n", jpg.c_str());
    ok = false;
  }

  DdsDesc dd;
  dd.width = dd.height = 4;
  dd.bitCount = 32, dd.rMask = 0xff0000, dd.gMask = 0xff00, dd.bMask = 0xff, dd.aMask = 0xff000000;
  std::vector<uint8_t> dds = write_dds(dd, make_dds_body(dd, 1));
  DdsTrailer t;
  t.addrU = 3, t.addrV = 0, t.mipSkipHigh = 1, t.mipSkipMedium = 2, t.mipSkipLow = 3;
  ok &= put("dds_desc", "argb_trailer", append_dds_trailer(dds, t));
  ok &= put("dds_desc", "defaults", append_dds_trailer(dds, DdsTrailer()));

  // The two entries are listed with t/b before t/a, and only the second is packed with a gap. The
  // one-entry pack has a gap of 0x9000.
  ok &= put("dxp2_pack", "two", write_dxp2({pack_entry("t/b", 1, 0, false), pack_entry("t/a", 2, 40, true)}));
  ok &= put("dxp2_pack", "one_gap", write_dxp2({pack_entry("one", 3, 0x9000, false)}));
  // The first pack uses the writer's default, which its file name calls 1112; the second passes
  // "1111" explicitly.
  ok &= put("qtbp_pack", "two_1112", write_qtbp({pack_entry("q/a", 1, 0, false), pack_entry("q/b", 2, 8, true)}));
  ok &= put("qtbp_pack", "one_1111", write_qtbp({pack_entry("q/one", 3, 0, false)}, "1111"));
  // Exit status 1 if any seed failed to be written.
  return ok ? 0 : 1;
}
