// Pictures until the pictures share exists: a counted picture per managed texture name covering
// the whole texture, and the generated "Gui/missing" checker for names without a texture.
#include <guiLua/ost_guiStd.h>
#include <3d/ost_drvTextures.h>
#include <stdlib.h>
#include <string.h>

namespace
{
// Hands out counted pictures, one per managed texture name, each covering its whole texture with
// UV 0 to 1, and slot indices are the picture ids. get_picture_or_missing finds a slot by name and
// adds a reference, or acquires the texture, making it only when a default factory exists, and
// takes a slot with one reference. A name that yields no texture, and a null or empty one, gets
// the "Gui/missing" picture, generated on first use. release_picture drops a reference and at zero
// frees the name and gives back the texture; close_picture_store frees every slot and the
// generated checker.
struct PictureRec
{
  char *name; // owned; null for a free slot
  TextureId tex;
  BaseTexture *base;
  int refs;
};
Tab<PictureRec> pictures{container_allocator};
TextureId missing_tex = BAD_TEXTUREID;

const char MISSING_NAME[] = "Gui/missing";

// A 16 x 16 magenta and black checker of 4-pixel squares.
TextureId missing_texture()
{
  // The result is cached, and an existing managed texture of this name is used instead of
  // generating one.
  if (missing_tex != BAD_TEXTUREID)
    return missing_tex;
  missing_tex = find_managed_texture_id(MISSING_NAME);
  if (missing_tex != BAD_TEXTUREID)
    return missing_tex;
  const int S = 16;
  uint32_t img[S * S];
  for (int j = 0; j < S; j++)
    for (int i = 0; i < S; i++)
      img[j * S + i] = ((i / 4 + j / 4) & 1) ? 0xFF000000u : 0xFFFF00FFu;
  BaseTexture *t = create_tex(nullptr, S, S, TEXCF_RGB | TEXFMT_A8R8G8B8, 1, MISSING_NAME);
  if (!t)
    return BAD_TEXTUREID;
  static_cast<Texture *>(t)->updateFromImage32((const uint8_t *)img, S * 4, 0, 0);
  missing_tex = add_managed_texture_basetex(MISSING_NAME, t);
  return missing_tex;
}

int find_picture(const char *name)
{
  for (int i = 0; i < pictures.size(); i++)
    if (pictures[i].name && strcmp(pictures[i].name, name) == 0)
      return i;
  return -1;
}

int add_picture(const char *name, TextureId tex, BaseTexture *base)
{
  PictureRec r = {strdup(name), tex, base, 1};
  // The first free slot is reused before the table grows; a new picture starts with one reference.
  for (int i = 0; i < pictures.size(); i++)
    if (!pictures[i].name)
    {
      pictures[i] = r;
      return i;
    }
  return pictures.push_back(r, 8);
}
} // namespace

int get_picture_or_missing(const char *name, TextureId &tex, float uv_min[2], float uv_max[2])
{
  uv_min[0] = uv_min[1] = 0.f;
  uv_max[0] = uv_max[1] = 1.f;
  if (!name || !*name)
    name = MISSING_NAME;
  int id = find_picture(name);
  if (id < 0 && strcmp(name, MISSING_NAME) != 0)
  {
    // A name the manager does not know is made only when a factory can load it.
    TextureId t = find_managed_texture_id(name);
    if (t == BAD_TEXTUREID && default_texture_factory)
      t = add_managed_texture(name);
    BaseTexture *b = t != BAD_TEXTUREID ? acquire_managed_texture(t) : nullptr;
    if (b)
      id = add_picture(name, t, b);
    else if (t != BAD_TEXTUREID)
      release_managed_texture(t);
    if (id >= 0)
    {
      tex = t;
      return id;
    }
    name = MISSING_NAME;
    id = find_picture(name);
  }
  if (id < 0)
  {
    TextureId t = missing_texture();
    BaseTexture *b = t != BAD_TEXTUREID ? acquire_managed_texture(t) : nullptr;
    // When even the checker cannot be made, the slot holds no texture and no base; every path
    // returns a non-negative id, and get_picture_info then reports false for it.
    id = add_picture(MISSING_NAME, t, b);
  }
  else
    pictures[id].refs++;
  tex = pictures[id].tex;
  return id;
}

bool get_picture_info(float tc_extent[2], int tex_size[2], int pic_id)
{
  if (pic_id < 0 || pic_id >= pictures.size() || !pictures[pic_id].name || !pictures[pic_id].base)
    return false;
  Texture *t = dynamic_cast<Texture *>(pictures[pic_id].base);
  TextureInfo info = {};
  if (!t || !t->getinfo(info, 0))
    return false;
  tc_extent[0] = tc_extent[1] = 1.f;
  tex_size[0] = info.w;
  tex_size[1] = info.h;
  return true;
}

void release_picture(int pic_id)
{
  if (pic_id < 0 || pic_id >= pictures.size() || !pictures[pic_id].name)
    return;
  PictureRec &r = pictures[pic_id];
  if (--r.refs > 0)
    return;
  // Only slots that acquired a texture give one back.
  if (r.base)
    release_managed_texture(r.tex);
  free(r.name);
  r.name = nullptr;
}

void close_picture_store()
{
  for (int i = 0; i < pictures.size(); i++)
    if (pictures[i].name)
    {
      // Forcing the count to 1 frees each slot in one release, whatever references are still out.
      pictures[i].refs = 1;
      release_picture(i);
    }
  pictures.clearAndShrink();
  if (missing_tex != BAD_TEXTUREID)
  {
    remove_managed_texture(missing_tex);
    missing_tex = BAD_TEXTUREID;
  }
}
