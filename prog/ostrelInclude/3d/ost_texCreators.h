#pragma once
#include <3d/ost_drvTextures.h>
#include <3d/ost_texFactory.h>

// The two texture creators of the work-cycle module: DDS and DDSx files, and every other image
// format through the image loaders. The game registers the DDS creator first.

// Names whose extension begins with ".dds" (any case) and names without an extension, which
// are loaded as name + ".ddsx".
class DdsTextureCreator final : public TextureCreator
{
public:
  BaseTexture *create(const char *name, int flags, int levels, const char *ext,
    const TextureNameOptions &opt) override;
};

// Any name a registered image loader can read.
class ImageTextureCreator final : public TextureCreator
{
public:
  BaseTexture *create(const char *name, int flags, int levels, const char *ext,
    const TextureNameOptions &opt) override;
};

extern DdsTextureCreator dds_texture_creator;
extern ImageTextureCreator image_texture_creator;

// A DDSx file from the mounted packed image, else from disk, at the global texture quality.
BaseTexture *load_ddsx_texture_file(const char *name, int flags, int levels, const TextureNameOptions &meta);

// Start-up of the texture system: the file factory becomes the manager's default; the DDS
// creator, the JPEG loader and the image creator are registered; the placeholder becomes
// "ui/missing.ddsx"; then the extension-less and TGA loaders are registered.
void init_texture_system();
