/*
 * Tests the loading of a level's script markers from a data block: the kinds, the kept order,
 * default names, properties and matrices, the inverse matrix, case-insensitive name lookup, and
 * the fatal check on unknown block names.
 */
#include "gameWorldTestUtil.h"
#include <ioSys/ost_dataBlock.h>

namespace
{
TMatrix make_tm(float sx, float sy, float sz, Point3 pos)
{
  TMatrix m;
  m.identity();
  m.m[0][0] = sx;
  m.m[1][1] = sy;
  m.m[2][2] = sz;
  m.m[3][0] = pos.x;
  m.m[3][1] = pos.y;
  m.m[3][2] = pos.z;
  return m;
}
} // namespace

TEST(ScriptObjects, LoadKeepsOrderTypesAndDefaults)
{
  DataBlock blk;
  DataBlock *p = blk.addNewBlock("point");
  p->setStr("name", "Spawn");
  p->setStr("property", "hero");
  DataBlock *b = blk.addNewBlock("box");
  b->setStr("name", "spawn"); // same name in another letter case
  // Scales 2, 4, 8 and position (1, 2, 3); its inverse has diagonal 0.5, 0.25, 0.125 and
  // translation -(1/2, 2/4, 3/8) = (-0.5, -0.5, -0.375).
  b->setTm("matrix", make_tm(2, 4, 8, Point3(1, 2, 3)));
  blk.addNewBlock("sphere")->setInt("ignored", 5);

  ScriptObjectList list;
  load_script_objects(list, blk);
  ASSERT_EQ(list.count(), 3);
  EXPECT_EQ(list[0].type, ScriptObject::POINT);
  EXPECT_EQ(list[1].type, ScriptObject::BOX);
  EXPECT_EQ(list[2].type, ScriptObject::SPHERE);
  EXPECT_STREQ(list[0].property.str(), "hero");
  EXPECT_STREQ(list[2].name.str(), "");
  EXPECT_STREQ(list[2].property.str(), "");
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
    {
      // Only the first three columns are checked, as those are all that a TMatrix row holds here.
      EXPECT_EQ(list[0].tm.m[r][c], r == c ? 1.f : 0.f); // no matrix: identity and its inverse
      EXPECT_EQ(list[0].itm.m[r][c], r == c ? 1.f : 0.f);
    }
  // itm maps the marker's world position back to its origin and halves a 2-unit axis
  const TMatrix &itm = list[1].itm;
  EXPECT_NEAR(itm.m[0][0], 0.5f, 1e-6f);
  EXPECT_NEAR(itm.m[2][2], 0.125f, 1e-6f);
  EXPECT_NEAR(itm.m[3][0], -0.5f, 1e-6f);
  EXPECT_NEAR(itm.m[3][1], -0.5f, 1e-6f);
  EXPECT_NEAR(itm.m[3][2], -0.375f, 1e-6f);

  // The match ignores letter case and answers the first match, so all three spellings find the
  // point and never the box.
  for (const char *n : {"Spawn", "spawn", "SPAWN"})
    EXPECT_EQ(find_script_object(list, n), &list[0]) << n;
  EXPECT_EQ(find_script_object(list, "nothing"), nullptr);
  // The sphere has no name, so the empty name finds it.
  EXPECT_EQ(find_script_object(list, ""), &list[2]);

  // a second load replaces the first; an empty block leaves an empty list
  DataBlock empty;
  load_script_objects(list, empty);
  EXPECT_EQ(list.count(), 0);
  EXPECT_EQ(find_script_object(list, "Spawn"), nullptr);
  EXPECT_EQ(find_script_object(list, ""), nullptr);
}

TEST(ScriptObjects, AFlatMarkerGetsTheIdentityInverse)
{
  DataBlock blk;
  // A zero x scale makes the matrix impossible to invert; the loader is expected to fall back to
  // identity.
  blk.addNewBlock("box")->setTm("matrix", make_tm(0, 1, 1, Point3(5, 5, 5)));
  ScriptObjectList list;
  load_script_objects(list, blk);
  ASSERT_EQ(list.count(), 1);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_EQ(list[0].itm.m[r][c], r == c ? 1.f : 0.f);
}

TEST(ScriptObjects, UnknownBlockNamesAreFatal)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Block names are matched with letter case, so "Point" and "BOX" fail just as the unknown "cube"
  // does.
  for (const char *bad : {"Point", "cube", "BOX"})
  {
    DataBlock blk;
    blk.addNewBlock("point");
    blk.addNewBlock(bad);
    ScriptObjectList list;
    EXPECT_WORLD_FATAL(load_script_objects(list, blk), std::string("invalid object type '") + bad + "'");
  }
}
