#pragma once
#include <3d/ost_texImage32.h>

// Image loaders and the DDS texture file loader of the texture system.

class IMemoryAllocator;
class BaseTexture;

class ImageLoader
{
public:
  // ext is the text from the name's last '.' (null without one); extra is passed through.
  // The image comes from mem; null when the loader cannot read the file.
  virtual TexImage32 *load(const char *name, IMemoryAllocator *mem, const char *ext, int extra) = 0;

protected:
  ~ImageLoader() = default;
};

// Adds a loader once.
void register_image_loader(ImageLoader *loader);
void clear_image_loaders();

// The first image a registered loader reads, in registration order; null when none can.
// The caller frees the image through mem.
TexImage32 *load_image_file(const char *name, IMemoryAllocator *mem, int extra = 0);

// Reads a DDS file (or DDSx data under that name) and creates a driver texture from it,
// leaving out the levels the global texture quality asks: 0, 1, 2 and 100 for "high" to
// "ultralow". Null for an empty or missing name, an unreadable file or a failed creation.
BaseTexture *load_dds_texture_file(const char *name, int flags, int levels);
