#pragma once
#include <3d/ost_pictureOps.h>

// GUI pictures: a picture name becomes a counted reference to a managed texture and the
// texture-coordinate rectangle the picture covers in it.
//
// Names: a texture name (the whole texture), or a description name, '#' and a picture name (a
// named rectangle of a description file, a settings file with `tex`, `pic` and `stripe`
// blocks). Single-texture pictures live while referenced; description pictures and their
// textures stay loaded until everything is cleared. A description picture that cannot be found
// falls back to "Gui/missing". Main thread only.

// A texture in use by pictures, with the size its texture coordinates are computed from.
struct PictureTextureRecord : PictureTexture
{
  float width = 0.f, height = 0.f;
};

struct PictureRecord
{
  int texRec = -1;   // index of the texture record
  int file = -1;     // name id of the description, -1 for a single-texture picture
  int picture = -1;  // name id of the picture; -1 while the record is free
  int refCount = 0;
  float u0 = 0.f, v0 = 0.f, u1 = 0.f, v1 = 0.f;
};

namespace PictureManager
{
// The picture of that description, -1 when the description has no pictures, -2 when the
// picture id is -1 or the description has other pictures but not this one.
int findPicture(int desc_id, int pic_id);
// Releases every texture and empties the tables (the name map stays).
void clearAll();
int pictureCount();
int textureRecordCount();
// Null for an id outside the table.
const PictureRecord *getPicture(int id);
const PictureTextureRecord *getTextureRecord(int index);
} // namespace PictureManager

// Finds or creates the picture without adding a reference; -1 when there is none.
int get_picture(const char *name);
// get_picture, falling back to "Gui/missing"; on success one reference is added and the
// texture and the corners are given. Pair with release_picture.
int get_picture_or_missing(const char *name, TextureId &tex, float uv0[2], float uv1[2]);
// Drops one reference; at 0 a single-texture picture and its texture are released.
void release_picture(int id);
// For a referenced picture: the coordinate extent (u1 - u0, v1 - v0) and the texture size in
// pixels; false otherwise.
bool get_picture_info(int id, float tc_size[2], float tex_size[2]);
