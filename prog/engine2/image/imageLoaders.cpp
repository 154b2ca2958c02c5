/*
 * Keeps a registry of image loaders and tries them in registration order to turn a file into a
 * 32-bit image; the first non-null result wins. The JPEG and TGA loaders accept only their own
 * extensions, read the whole file through read_file and hand the bytes to a decoder. The
 * no-extension loader retries through load_image_file with .jpg, then .tga appended, so it
 * succeeds only when the other loaders are registered too. The three loaders are exposed as
 * references for callers to register.
 */
#include <3d/ost_imageFiles.h>
#include <generic/ost_tab.h>
#include <ioSys/ost_files.h>
#include <memory/ost_mem.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

static Tab<ImageLoader *> &loaders()
{
  // A function-local static, so the list exists at the first registration whatever the order of
  // static initialisation.
  static Tab<ImageLoader *> list(global_allocator);
  return list;
}

void register_image_loader(ImageLoader *loader)
{
  Tab<ImageLoader *> &list = loaders();
  // Registering the same loader twice is ignored, so it is tried only once per load.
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
  // The extension is passed as returned, null included; the no-extension loader acts only on null.
  const char *ext = get_file_ext(name);
  for (ImageLoader *l : loaders())
    if (TexImage32 *img = l->load(name, mem, ext, extra))
      return img;
  return nullptr;
}

// Whole file contents from default_allocator; null for a missing, empty or unreadable file.
static void *read_file(const char *name, int &size)
{
  file_ptr_t fp = file_open(name, DF_READ);
  if (!fp)
    return nullptr;
  size = file_length(fp);
  void *data = size > 0 ? default_allocator->tryAlloc((size_t)size) : nullptr;
  if (data && file_read(fp, data, size) != size)
  {
    default_allocator->free(data);
    data = nullptr;
  }
  file_close(fp);
  return data;
}

namespace
{
typedef TexImage32 *(*decode_t)(const void *, int, IMemoryAllocator *);

TexImage32 *load_with(const char *name, IMemoryAllocator *mem, decode_t decode)
{
  int size = 0;
  void *data = read_file(name, size);
  if (!data)
    return nullptr;
  // The file bytes are freed whether or not the decode succeeds; the image comes from mem.
  TexImage32 *img = decode(data, size, mem);
  default_allocator->free(data);
  return img;
}

class JpegLoader final : public ImageLoader
{
public:
  TexImage32 *load(const char *name, IMemoryAllocator *mem, const char *ext, int) override
  {
    // Compared case-insensitively, so .JPG and .Jpeg are accepted too.
    if (!ext || (strcasecmp(ext, ".jpg") != 0 && strcasecmp(ext, ".jpeg") != 0))
      return nullptr;
    return load_with(name, mem, load_jpeg32);
  }
};

class TgaLoader final : public ImageLoader
{
public:
  TexImage32 *load(const char *name, IMemoryAllocator *mem, const char *ext, int) override
  {
    if (!ext || strcasecmp(ext, ".tga") != 0)
      return nullptr;
    return load_with(name, mem, load_tga32);
  }
};

class NoExtLoader final : public ImageLoader
{
public:
  TexImage32 *load(const char *name, IMemoryAllocator *mem, const char *ext, int extra) override
  {
    if (ext)
      return nullptr;
    char buf[DF_MAX_PATH];
    // A cut path would name another file, so a name too long for buf is refused; the .tga attempt
    // fits whenever the .jpg one did, both suffixes being four characters.
    if (snprintf(buf, sizeof(buf), "%s.jpg", name) >= (int)sizeof(buf))
      return nullptr;
    // buf now has an extension, so this loader declines it on the nested call and cannot recurse
    // further.
    if (TexImage32 *img = load_image_file(buf, mem, extra))
      return img;
    snprintf(buf, sizeof(buf), "%s.tga", name);
    return load_image_file(buf, mem, extra);
  }
};

JpegLoader jpeg_loader;
TgaLoader tga_loader;
NoExtLoader noext_loader;
} // namespace

ImageLoader &jpeg_image_loader = jpeg_loader;
ImageLoader &noext_image_loader = noext_loader;
ImageLoader &tga_image_loader = tga_loader;
