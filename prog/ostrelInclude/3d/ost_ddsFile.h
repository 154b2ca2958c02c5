#pragma once
#include <stdint.h>

// DDS texture files with their 36-byte descriptor trailer, and texture descriptors stated by
// an "@" suffix in a file name or by presets of "config/gameparams.blk".

class BaseTexture;

struct TextureFileDescriptor
{
  uint32_t version = 4;
  uint32_t addrU = 1, addrV = 1; // Direct3D address modes
  uint16_t mipSkipHigh = 0;
  uint16_t rgbm = 0;
  uint32_t reserved0 = 0;
  uint16_t mipSkipMedium = 1;
  uint16_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint16_t mipSkipLow = 2;
  uint16_t reserved3 = 0;
};
static_assert(sizeof(TextureFileDescriptor) == 32, "texture descriptors are 32 bytes");

// Null for a missing or unreadable file or a failed creation.
BaseTexture *load_dds_texture_file(const char *name, int flags, int levels);
// ".dds" names: the trailer of the file; other names: parse_texture_name_suffix.
bool read_texture_descriptor(const char *name, TextureFileDescriptor &desc);
bool parse_texture_name_suffix(TextureFileDescriptor &desc, const char *name);

struct TexturePresets
{
  TextureFileDescriptor *data = nullptr;
  int count = 0;
};
const TexturePresets &get_texture_presets();
// Drops the presets so that the next get_texture_presets reads the file again.
void reset_texture_presets();
// quality -1: the current texture quality.
int mip_skip_for_quality(const TextureFileDescriptor &desc, int quality = -1);
