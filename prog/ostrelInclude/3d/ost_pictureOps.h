#pragma once
#include <3d/ost_texMgr.h>
#include <stdint.h>

// The picture manager's operations between its tables and the texture manager. The GUI
// framework owns the tables; these records hold the fields the operations use.

class StringIdMap;

struct PictureTexture
{
  TextureId texId = BAD_TEXTUREID; // holds exactly one managed-texture reference
  int32_t nameId = -1;
  int32_t refCount = 0; // pictures on the record; 0 means free
};

struct Picture
{
  float uLeft = 0, vTop = 0, uRight = 0, vBottom = 0;
};

namespace PictureManager
{
// The picture name map: texture file names, atlas names and picture names; never drops a name.
StringIdMap &nameMap();
// Null for a negative id.
const char *getName(int id);
void unrefTexture(PictureTexture &pt);
bool calcTexCoords(float left, float top, float width, float height, float tex_width, float tex_height,
  Picture &pic);
} // namespace PictureManager
