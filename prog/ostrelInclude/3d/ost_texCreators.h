#pragma once
#include <texSysStub/ost_texCreator.h>

// The two texture creators of the work-cycle module: DDS and DDSx files, and every other image
// format through the image loaders. The game registers the DDS creator first.

// Names whose extension begins with ".dds" (any case) and names without an extension, which
// are loaded as name + ".ddsx".
class DdsTextureCreator final : public TextureCreator
{
public:
  BaseTexture *createTexture(const char *name, int flags, int levels, const char *ext,
    const TextureMetaData &meta) override;
};

// Any name a registered image loader can read.
class ImageTextureCreator final : public TextureCreator
{
public:
  BaseTexture *createTexture(const char *name, int flags, int levels, const char *ext,
    const TextureMetaData &meta) override;
};

extern DdsTextureCreator dds_texture_creator;
extern ImageTextureCreator image_texture_creator;

// Address modes U and V, and W for volume textures; numbers above 4 leave that mode as it is.
void apply_texture_address_modes(BaseTexture *tex, const TextureMetaData &meta);
// The anisotropy rule of the meta data over the global anisotropy level.
void apply_texture_anisotropy(const TextureMetaData &meta, BaseTexture *tex);
// A DDSx file from the mounted packed image, else from disk, at the global texture quality.
BaseTexture *load_ddsx_texture_file(const char *name, int flags, int levels, const TextureMetaData &meta);
