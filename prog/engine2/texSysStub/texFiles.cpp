/*
 * Keeps one process-wide list of image loaders, which load_image_file tries in registration order.
 * Also reads DDS files whole into memory and builds textures from them, skipping mip levels by the
 * global texture quality.
 */
#include <texSysStub/ost_texFiles.h>
#include <3d/ost_drvTextures.h>
#include <generic/ost_tab.h>
#include <ioSys/ost_files.h>
#include <workCycle/ost_mainWindow.h>

// A function-local static, so the list exists on first use whatever the order of static
// initialisation.
static Tab<ImageLoader *> &loaders()
{
  static Tab<ImageLoader *> list(global_allocator);
  return list;
}

void register_image_loader(ImageLoader *loader)
{
  Tab<ImageLoader *> &list = loaders();
  // A loader already in the list is not added again.
  for (ImageLoader *l : list)
    if (l == loader)
      return;
  list.push_back(loader, 8);
}

void clear_image_loaders() { loaders().clearAndShrink(); }

TexImage32 *load_image_file(const char *name, IMemoryAllocator *mem, int extra)
{
  if (!name)
    return nullptr;
  const char *ext = get_file_ext(name);
  // The first loader that returns an image wins; the result is null when none does or none is
  // registered.
  for (ImageLoader *l : loaders())
    if (TexImage32 *img = l->load(name, mem, ext, extra))
      return img;
  return nullptr;
}

// Levels left out by quality index, as files without a descriptor of their own ask.
static int dds_skip_for_quality(int quality)
{
  static const int skips[4] = {0, 1, 2, 100};
  // Quality 2 skips two levels; indices outside 0..3 skip none.
  return quality >= 0 && quality < 4 ? skips[quality] : 0;
}

BaseTexture *load_dds_texture_file(const char *name, int flags, int levels)
{
  if (!name || !*name)
    return nullptr;
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
    return nullptr;
  int size = file_length(fp);
  void *data = size > 0 ? default_allocator->tryAlloc((size_t)size) : nullptr;
  bool ok = data && file_read(fp, data, size) == size;
  file_close(fp);
  BaseTexture *tex = nullptr;
  if (ok)
    tex = create_dds_tex(data, size, flags, levels, dds_skip_for_quality(texture_quality), name);
  default_allocator->free(data);
  return tex;
}
