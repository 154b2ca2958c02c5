#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writers of DDSx and DDS texture files for fixtures.

struct DdsxDesc
{
  uint32_t format = 0; // D3DFORMAT number or four-character code
  int width = 1, height = 1, depth = 1, levels = 1;
  int bitsPerTexel = 32; // uncompressed formats
  int blockLog2 = 0; // log2 of the bytes of a 4 x 4 block (3 DXT1, 4 DXT3/DXT5); 0 uncompressed
  int skipMedium = 0, skipLow = 0, skipUltralow = 0;
  int addrU = 1, addrV = 1; // wrap
  bool cube = false, volume = false, packed = false;
  // Block levels hold ceil(w / 4) x ceil(h / 4) blocks, as texture tools write them; with
  // truncatedBlocks max(w / 4, 1) x max(h / 4, 1), the count of the DDSx header's own rule.
  bool truncatedBlocks = false;
  // Zero bytes after the file, as the next file of a pack or padding to a sector would follow it.
  uint32_t trailingBytes = 0;
};

// Bytes of one slice of level l.
uint32_t ddsx_level_size(const DdsxDesc &d, int l);
// Bytes of the whole plain body: every face, every level, every slice.
uint32_t ddsx_body_size(const DdsxDesc &d);
// A plain body whose bytes depend on their offset and the seed, for checking reads.
std::vector<uint8_t> make_ddsx_body(const DdsxDesc &d, uint32_t seed);
// Header and body (then trailingBytes); with packed the body is deflated and its size stored at
// offset 28.
std::vector<uint8_t> write_ddsx(const DdsxDesc &d, const std::vector<uint8_t> &body);
// A DXT1 or DXT3/DXT5 description with the block size set from the code.
DdsxDesc ddsx_dxt_desc(uint32_t fourcc, int w, int h, int levels);

struct DdsDesc
{
  int width = 1, height = 1;
  int mipCount = 1;
  bool mipCountValid = true; // header flag 0x20000
  uint32_t fourcc = 0; // four-character code or D3DFORMAT number; 0 for masks
  bool rgb = true; // pixel-format flag 0x40 (with masks)
  uint32_t bitCount = 0, rMask = 0, gMask = 0, bMask = 0, aMask = 0;
  uint32_t caps2 = 0; // 0x200 cube map, faces 0x400 ... 0x8000
  // Rows of mask formats padded to 4 bytes (the loader's own rule); image tools write them
  // unpadded. 2D files only: cube faces are never padded.
  bool paddedRows = true;
  // Block levels as for DdsxDesc: ceil(w / 4) blocks unless truncatedBlocks.
  bool truncatedBlocks = false;
  // Header flag DDSD_PITCH (0x8) with level 0's stored row bytes in the pitch field, as image
  // tools write uncompressed files.
  bool pitchFlag = false;
  // Zero bytes after the data, as padding to a sector in a pack.
  uint32_t trailingBytes = 0;
};

enum : uint32_t
{
  DDS_CUBEMAP = 0x200,
  DDS_CUBEMAP_ALL_FACES = 0xFC00,
};

// Masks of an uncompressed D3DFORMAT number as the DDS table lists them; false when absent.
bool dds_masks_for_format(uint32_t d3d_format, DdsDesc &d);
// Bytes of level l of one face: rows (padded to 4 bytes for 2D files with paddedRows) for masks,
// blocks of 8 (DXT1) or 16 bytes for a code.
uint32_t dds_level_size(const DdsDesc &d, int l);
uint32_t dds_body_size(const DdsDesc &d);
std::vector<uint8_t> make_dds_body(const DdsDesc &d, uint32_t seed);
// 128-byte header followed by data, then trailingBytes.
std::vector<uint8_t> write_dds(const DdsDesc &d, const std::vector<uint8_t> &data);

bool save_bytes(const std::string &path, const std::vector<uint8_t> &bytes);
