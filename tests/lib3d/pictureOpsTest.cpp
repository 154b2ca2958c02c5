/*
 * Checks PictureManager's static helpers: name lookup in its shared name map, dropping a picture
 * record's texture reference, and turning a pixel rectangle into texture coordinates.
 */
#include "fakeTex.h"
#include <3d/ost_pictureOps.h>
#include <util/ost_nameMap.h>
#include <gtest/gtest.h>

TEST(PictureOps, GetNameGivesTheMapEntries)
{
  // The map is shared by the whole process, so ids are taken relative to the first one added here;
  // successive names get consecutive ids.
  int first = PictureManager::nameMap().addName("ui/atlas.blk");
  PictureManager::nameMap().addName("ui/pic");
  EXPECT_EQ(PictureManager::getName(-1), nullptr);
  EXPECT_STREQ(PictureManager::getName(first), "ui/atlas.blk");
  EXPECT_STREQ(PictureManager::getName(first + 1), "ui/pic");
}

TEST(PictureOps, LastUnrefGivesTheTextureBack)
{
  CountingFactory factory;
  TextureId id = add_managed_texture_from_texfactory("ui/pic.tga", &factory);
  PictureTexture pt;
  pt.texId = id;
  pt.nameId = 3;
  pt.refCount = 2;
  // The single manager reference that the record will give back on its last unref.
  acquire_managed_texture(id);
  PictureManager::unrefTexture(pt);
  EXPECT_EQ(pt.refCount, 1);
  EXPECT_EQ(pt.texId, id);
  EXPECT_EQ(factory.released, 0);
  // Reaching 0 releases the texture through the factory and resets texId and nameId; a further
  // call at 0 changes nothing.
  PictureManager::unrefTexture(pt);
  EXPECT_EQ(pt.refCount, 0);
  EXPECT_EQ(pt.texId, BAD_TEXTUREID);
  EXPECT_EQ(pt.nameId, -1);
  EXPECT_EQ(factory.released, 1);
  PictureManager::unrefTexture(pt);
  EXPECT_EQ(factory.released, 1);

  // a record at 0 keeps its reference
  PictureTexture held;
  held.texId = id;
  acquire_managed_texture(id);
  PictureManager::unrefTexture(held);
  EXPECT_EQ(held.texId, id);
  // The manual reference is still held and is released by hand below.
  EXPECT_EQ(get_managed_texture_refcount(id), 1);
  release_managed_texture(id);
}

TEST(PictureOps, TexCoordsTable)
{
  struct Case
  {
    float l, t, w, h, tw, th;
    bool ok;
    float ul, vt, ur, vb;
  } cases[] = {
    {64, 32, 64, 32, 256, 128, true, 0.25f, 0.25f, 0.5f, 0.5f},
    {128, 0, 16, 16, 128, 128, false, 9, 9, 9, 9},   // wholly right of the texture
    {0, 128, 16, 16, 128, 128, false, 9, 9, 9, 9},   // below
    {-16, 0, 16, 16, 128, 128, false, 9, 9, 9, 9},   // left
    {0, -16, 16, 16, 128, 128, false, 9, 9, 9, 9},   // above
    {0, 0, 0, 16, 128, 128, false, 9, 9, 9, 9},      // empty
    {-32, 96, 64, 64, 128, 128, true, 0, 0.75f, 0.25f, 1},
  };
  // Coordinates are pixel edges divided by texture size, so row one gives 64/256, 32/128, 128/256
  // and 64/128. A rectangle over an edge is clamped (the last row maps -32..32 to 0..0.25 and
  // 96..160 to 0.75..1), and one wholly outside or empty fails and leaves the 9s.
  for (const Case &c : cases)
  {
    Picture p;
    p.uLeft = p.vTop = p.uRight = p.vBottom = 9;
    EXPECT_EQ(PictureManager::calcTexCoords(c.l, c.t, c.w, c.h, c.tw, c.th, p), c.ok) << c.l << " " << c.t;
    EXPECT_FLOAT_EQ(p.uLeft, c.ul);
    EXPECT_FLOAT_EQ(p.vTop, c.vt);
    EXPECT_FLOAT_EQ(p.uRight, c.ur);
    EXPECT_FLOAT_EQ(p.vBottom, c.vb);
  }
}
