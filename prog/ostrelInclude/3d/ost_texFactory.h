#pragma once
#include <3d/ost_texMgr.h>
#include <stdint.h>

// Texture-name options (the text after '?' in a texture name), the texture creators and the
// file texture factory, the texture manager's default factory.

struct TextureNameOptions
{
  // Address modes: indices into "wmcbo" (wrap, mirror, clamp, border, mirror once).
  uint8_t addrU : 4, addrV : 4;
  uint8_t addrW : 4, quality0 : 4;
  uint8_t quality1 : 4, quality2 : 4;
  // Index into "imda": min(value, global), value x global, global / value, value.
  uint8_t anisoMode;
  uint16_t anisoValue;
  uint16_t flags;

  enum : uint16_t
  {
    FLG_NONPOW2 = 0x1,   // P: a size that is not a power of two is allowed
    FLG_T = 0x2,
    FLG_Z = 0x4,
    FLG_DDSX_ADDR = 0x8, // X: the address modes apply to DDSx textures too
  };

  TextureNameOptions()
    : addrU(0), addrV(0), addrW(0), quality0(0), quality1(1), quality2(2), anisoMode(1), anisoValue(1), flags(6)
  {
  }
};
static_assert(sizeof(TextureNameOptions) == 8, "texture name options are 8 bytes");

// The base name (text before '?'), or null when the options are malformed. The text lives in
// a buffer of the calling thread until its next call.
const char *decode_texture_name_options(TextureNameOptions &opt, const char *name);
// The canonical name; the base name itself for default options; null for an invalid record.
// Other than the base name, the text lives in a buffer of the calling thread until its next call.
const char *encode_texture_name_options(const TextureNameOptions &opt, const char *base_name);
bool validate_texture_name_options(const TextureNameOptions &opt);

class TextureCreator
{
public:
  // name comes without options; levels 0 means all; ext is the text from the name's last '.'
  // (null without one). Null when the creator does not handle the name or cannot load it.
  virtual BaseTexture *create(const char *name, int flags, int levels, const char *ext,
    const TextureNameOptions &opt) = 0;

protected:
  ~TextureCreator() = default;
};

// Adds a creator once.
void register_texture_creator(TextureCreator *creator);
void clear_texture_creators();
// Asks each creator in registration order (flags 0xC0, all levels) for the managed name.
BaseTexture *make_texture_for_name(const char *name);

class FileTextureFactory final : public TextureFactory
{
public:
  TextureId missingTexId = BAD_TEXTUREID;
  BaseTexture *missingTex = nullptr;
  bool useMissingTex = true;

  // Registers "tex/missing" as the placeholder when there is none.
  void hook(void *, void *) override;
  BaseTexture *createTexture(TextureId id) override;
  void releaseTexture(BaseTexture *tex, TextureId id) override;
};

extern FileTextureFactory file_texture_factory;

// Address modes U and V, and W for volume textures; numbers above 4 leave that mode as it is.
void apply_texture_address_modes(BaseTexture *tex, const TextureNameOptions &meta);
// The anisotropy rule of the options over the global anisotropy level.
void apply_texture_anisotropy(const TextureNameOptions &meta, BaseTexture *tex);

