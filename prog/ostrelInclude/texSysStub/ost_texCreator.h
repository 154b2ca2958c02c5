#pragma once
#include <3d/ost_drvTextures.h>
#include <stdint.h>

// Texture creators: objects that make a texture for a file name, asked in registration order
// until one answers. The texture-name options arrive already decoded as texture meta data.

struct TextureMetaData
{
  // Address modes 0 to 4: wrap, mirror, clamp, border, mirror once (Direct3D modes 1 to 5).
  uint8_t addrU : 4, addrV : 4;
  uint8_t addrW : 4, quality0 : 4;
  uint8_t quality1 : 4, quality2 : 4;
  // 0: min(value, global level), 1: value x global level, 2: global level / value, 3: value.
  uint8_t anisoMode;
  uint16_t anisoValue;
  uint16_t flags;

  enum : uint16_t
  {
    FLG_NONPOW2 = 0x1,   // a size that is not a power of two is allowed
    FLG_DDSX_ADDR = 0x8, // the address modes apply to DDSx textures too
  };

  TextureMetaData()
    : addrU(0), addrV(0), addrW(0), quality0(0), quality1(1), quality2(2), anisoMode(1), anisoValue(1), flags(6)
  {
  }
};
static_assert(sizeof(TextureMetaData) == 8, "texture meta data are 8 bytes");

class TextureCreator
{
public:
  // name comes without options; levels 0 means all; ext is the text from the name's last '.'
  // (null without one). Null when the creator does not handle the name or cannot load it.
  virtual BaseTexture *createTexture(const char *name, int flags, int levels, const char *ext,
    const TextureMetaData &meta) = 0;

protected:
  ~TextureCreator() = default;
};

// Adds a creator once; answers its index in the list.
int register_texture_creator(TextureCreator *creator);
void clear_texture_creators();

// Offers the name to every creator in registration order, with the creation flags 0xC0 and
// all levels; the first texture answered, or null.
BaseTexture *create_texture_by_creators(const char *name, const TextureMetaData &meta);
