/*
 * Makes textures from files by offering a name's base part to the registered TextureCreator
 * objects in order until one succeeds. The global FileTextureFactory serves managed textures this
 * way and hands out a shared "tex/missing" texture when no creator succeeds. Helpers apply
 * address-mode and anisotropy options to a texture.
 */
#include <3d/ost_texFactory.h>
#include <3d/ost_drvTextures.h>
#include <generic/ost_tab.h>
#include <ioSys/ost_files.h>
#include <workCycle/ost_mainWindow.h>
#include <stdio.h>
#include <string.h>

FileTextureFactory file_texture_factory;

static Tab<TextureCreator *> &creators()
{
  static Tab<TextureCreator *> list(global_allocator);
  return list;
}

// Registering the same creator twice keeps one entry.
void register_texture_creator(TextureCreator *creator)
{
  Tab<TextureCreator *> &list = creators();
  for (TextureCreator *c : list)
    if (c == creator)
      return;
  list.push_back(creator);
}

void clear_texture_creators() { creators().clearAndShrink(); }

// Null when no creator is registered, the name is null or its options fail to decode.
BaseTexture *make_texture_for_name(const char *name)
{
  Tab<TextureCreator *> &list = creators();
  if (list.empty() || !name)
    return nullptr;
  TextureNameOptions opt;
  const char *base = decode_texture_name_options(opt, name);
  if (!base)
    return nullptr;
  char file[DF_MAX_PATH];
  // The base name is copied into a local buffer, truncated to DF_MAX_PATH, before creators see it.
  snprintf(file, sizeof(file), "%s", base);
  const char *ext = get_file_ext(file);
  for (TextureCreator *c : list)
    if (BaseTexture *tex = c->create(file, 0xC0, 0, ext, opt))
      return tex;
  return nullptr;
}

void FileTextureFactory::hook(void *, void *)
{
  // Registers the missing-texture name only on first use.
  if (missingTexId == BAD_TEXTUREID)
    missingTexId = add_managed_texture("tex/missing");
}

BaseTexture *FileTextureFactory::createTexture(TextureId id)
{
  const char *name = get_managed_texture_name(id);
  if (!name)
    return nullptr;
  if (BaseTexture *tex = make_texture_for_name(name))
    return tex;
  hook(nullptr, nullptr);
  // When the missing texture itself cannot be made, null comes back instead of a substitute of
  // itself.
  if (id == missingTexId)
    return nullptr;
  // Each substitution takes a reference on the missing texture, which releaseTexture gives back.
  missingTex = acquire_managed_texture(missingTexId);
  return missingTex;
}

void FileTextureFactory::releaseTexture(BaseTexture *tex, TextureId id)
{
  // A substituted texture is returned by dropping that reference, never by destroying the shared
  // texture.
  if (tex == missingTex && id != missingTexId)
  {
    release_managed_texture(missingTexId);
    return;
  }
  if (tex)
    tex->destroy();
  if (missingTex == tex)
    missingTex = nullptr;
}

// Direct3D address mode of a option mode number, 0 when there is none.
static int d3d_address_mode(int mode) { return mode <= 4 ? mode + 1 : 0; }

void apply_texture_address_modes(BaseTexture *tex, const TextureNameOptions &meta)
{
  if (int u = d3d_address_mode(meta.addrU))
    tex->setAddressModeU(u);
  if (int v = d3d_address_mode(meta.addrV))
    tex->setAddressModeV(v);
  if (tex->getResourceType() == RES3D_VOLTEX)
    if (int w = d3d_address_mode(meta.addrW))
      static_cast<VolTexture *>(tex)->setAddressModeW(w);
}

// Modes: 0 takes the smaller of global and value, 1 multiplies, 2 divides (skipped for value 0), 3
// uses value; with global 8 and value 2 they give 2, 16, 4 and 2.
void apply_texture_anisotropy(const TextureNameOptions &meta, BaseTexture *tex)
{
  int global = anisotropy_level, value = meta.anisoValue;
  switch (meta.anisoMode)
  {
  case 0: tex->setAnisotropyLevel(global < value ? global : value); break;
  case 1: tex->setAnisotropyLevel(value * global); break;
  case 2:
    if (value)
      tex->setAnisotropyLevel(global / value);
    break;
  case 3: tex->setAnisotropyLevel(value); break;
  default: break;
  }
}
