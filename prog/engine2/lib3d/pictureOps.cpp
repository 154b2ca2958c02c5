/*
 * Keeps picture names in one shared id map, drops references on picture textures, and turns a
 * pixel rectangle into clamped texture coordinates.
 */
#include <3d/ost_pictureOps.h>
#include <util/ost_nameMap.h>

StringIdMap &PictureManager::nameMap()
{
  static StringIdMap map;
  return map;
}

const char *PictureManager::getName(int id)
{
  if (id < 0)
    return nullptr;
  return nameMap().getNameById(id);
}

// Releases the managed texture only when the count falls to zero; a count already at zero or below
// is left as is.
void PictureManager::unrefTexture(PictureTexture &pt)
{
  if (pt.refCount <= 0)
    return;
  if (--pt.refCount > 0)
    return;
  release_managed_texture(pt.texId);
  pt.texId = BAD_TEXTUREID;
  pt.nameId = -1;
}

// Example: left 128, width 256 on a 256-wide texture gives u from 0.5 to 1.5, clamped to 0.5..1; a
// zero size or a rectangle wholly outside the texture gives false.
bool PictureManager::calcTexCoords(float left, float top, float width, float height, float tex_width,
  float tex_height, Picture &pic)
{
  if (width == 0 || height == 0)
    return false;
  float ru = 1.0f / tex_width, rv = 1.0f / tex_height;
  float ul = ru * left, vt = rv * top;
  float ur = ru * (left + width), vb = rv * (top + height);
  if (ul >= 1 || vt >= 1 || ur <= 0 || vb <= 0)
    return false;
  auto clamp01 = [](float v) { return v < 0 ? 0.f : (v > 1 ? 1.f : v); };
  pic.uLeft = clamp01(ul);
  pic.vTop = clamp01(vt);
  pic.uRight = clamp01(ur);
  pic.vBottom = clamp01(vb);
  return true;
}
