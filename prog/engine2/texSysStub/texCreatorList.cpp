/*
 * Holds the global list of texture creators and asks each in registration order for a texture.
 * Registering a creator twice returns its existing index. create_texture_by_creators passes each
 * creator the name and its extension and returns the first texture that is not null.
 */
#include <texSysStub/ost_texCreator.h>
#include <generic/ost_tab.h>
#include <ioSys/ost_files.h>

static Tab<TextureCreator *> &creators()
{
  static Tab<TextureCreator *> list(global_allocator);
  return list;
}

int register_texture_creator(TextureCreator *creator)
{
  Tab<TextureCreator *> &list = creators();
  for (int i = 0; i < list.size(); i++)
    if (list[i] == creator)
      return i;
  return list.push_back(creator);
}

void clear_texture_creators() { creators().clearAndShrink(); }

BaseTexture *create_texture_by_creators(const char *name, const TextureMetaData &meta)
{
  if (!name)
    return nullptr;
  const char *ext = get_file_ext(name);
  for (TextureCreator *c : creators())
    if (BaseTexture *tex = c->createTexture(name, 0xC0, 0, ext, meta))
      return tex;
  return nullptr;
}
