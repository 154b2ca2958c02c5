#pragma once
#include <stdint.h>
#include <vector>

// Writers of TGA pictures in every type, depth and row order the reader takes, of JPEG pictures
// (Huffman or arithmetic coded), of PNG pictures, and of the descriptor trailer of DDS texture files.

struct TgaDesc
{
  int type = 2;   // 2 true colour, 10 run-length true colour, 3 grey, 11 run-length grey
  int bits = 32;  // 15, 16, 24 or 32 (true colour), 8 (grey)
  int width = 1, height = 1;
  int descriptor = 0x08; // bit 5: first file row on top; bit 4: rows mirrored
  int idLength = 0;      // bytes of identification text
  int mapLength = 0, mapBits = 0; // colour map entries and their bits, skipped by the reader
  bool crossRows = false;         // run-length packets go on across row ends
};

// pixels: width x height x 4 bytes (blue, green, red, alpha), rows from the top. The file's rows
// follow the descriptor; 15 and 16 bits keep the top five bits of each colour, grey takes blue.
std::vector<uint8_t> write_tga(const TgaDesc &d, const std::vector<uint8_t> &pixels);

struct JpegDesc
{
  int width = 1, height = 1;
  int quality = 80;
  bool arithmetic = false; // arithmetic coding in place of Huffman tables
};

// A baseline (single-scan) JPEG of pixels as write_tga takes them; alpha is dropped.
std::vector<uint8_t> write_jpeg(const JpegDesc &d, const std::vector<uint8_t> &pixels);

// An 8-bit RGBA PNG of pixels as write_tga takes them (alpha kept).
std::vector<uint8_t> write_png(int width, int height, const std::vector<uint8_t> &pixels);

struct BmpDesc
{
  int width = 1, height = 1;
  int bits = 1;         // 1 (a two-entry palette) or 8 (a grey palette)
  bool topDown = false; // a negative height: the first file row is the top one
};

// A Windows bitmap with the pixel data right after the header and palette. pixels: one byte per
// pixel, rows from the top (1 bit: non-zero sets the bit, the leftmost pixel in a byte's most
// significant bit); rows are padded to four bytes.
std::vector<uint8_t> write_bmp(const BmpDesc &d, const std::vector<uint8_t> &pixels);

// The 32-byte texture descriptor of a DDS trailer.
struct DdsTrailer
{
  uint32_t version = 4;
  uint32_t addrU = 1, addrV = 1;
  uint16_t mipSkipHigh = 0, rgbm = 0;
  uint16_t mipSkipMedium = 1;
  uint16_t mipSkipLow = 2;
};

// DDS file bytes followed by the descriptor and its version (36 bytes).
std::vector<uint8_t> append_dds_trailer(std::vector<uint8_t> dds, const DdsTrailer &t);
