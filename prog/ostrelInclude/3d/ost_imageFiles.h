#pragma once
#include <3d/ost_texImage32.h>

// Image loaders: TGA and JPEG pictures read into 32-bit images, asked in registration order.

class IMemoryAllocator;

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

// The first image a registered loader reads; null when none can. The caller frees it through mem.
TexImage32 *load_image_file(const char *name, IMemoryAllocator *mem, int extra = 0);

// The three loaders: ".jpg"/".jpeg", names without extension (".jpg", then ".tga"), ".tga".
extern ImageLoader &jpeg_image_loader;
extern ImageLoader &noext_image_loader;
extern ImageLoader &tga_image_loader;

// Decoders over file contents in memory; null for data they cannot read.
TexImage32 *load_tga32(const void *data, int size, IMemoryAllocator *mem);
TexImage32 *load_jpeg32(const void *data, int size, IMemoryAllocator *mem);
