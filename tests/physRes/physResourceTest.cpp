/*
 * Builds physics-resource images with PhysResWriter, loads them through the load helper and checks
 * the fields the loader fills in: bodies with their shapes, markers and materials, the four joint
 * kinds, skipped unknown chunks, and an empty image. Corrupt images are run in a child process,
 * which the test expects to exit with code 1 and a message naming the failure. The helper wraps
 * the loaded object in a RefPtr and then drops the loader's own reference, so the RefPtr is the
 * only holder.
 */
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <phys/ost_physResource.h>
#include <physResWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Rows 0 to 2 are the axes and row 3 is the translation, so m[3] reads back as (3, 4, 5).
const PhysResWriter::Tm MOVED_TURNED = {0, 1, 0, -2, 0, 0, 0, 0, 1, 3, 4, 5}; // x->y, y->-2x, z; at (3, 4, 5)
const PhysResWriter::Tm UNIT = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
const PhysResWriter::V3 V1 = {1, 2, 3}, V2 = {4, 5, 6};

RefPtr<PhysicsResource> load(const std::vector<uint8_t> &bytes)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  PhysicsResource *r = load_physics_resource(cb);
  // The RefPtr adds a reference; the delRef below drops the one from the loader, leaving the count
  // at 1 (checked in EmptyResource).
  RefPtr<PhysicsResource> p(r);
  r->delRef();
  return p;
}

TEST(PhysicsResource, BodiesShapesAndMarkers)
{
  PhysResWriter w;
  w.beginBody("torso", MOVED_TURNED, 70.f, V1);
  w.marker("head", UNIT);
  w.marker("", MOVED_TURNED);
  w.material("flesh");
  w.material("cloth"); // the second wins
  w.sphere(V1, 0.5f);
  w.box(UNIT, V2, "wood");
  w.capsule(V1, V2, 0.25f, "steel");
  w.rawChunk("Zzzz", {1, 2, 3}); // unknown sub-chunk: skipped
  w.endBody();
  w.rawChunk("what", {9, 9, 9, 9, 9}); // unknown chunk: skipped
  w.beginBody("leg", UNIT, 10.f, V2);
  w.endBody();
  RefPtr<PhysicsResource> r = load(w.finish());

  ASSERT_EQ(r->bodies.size(), 2);
  const PhysResBody &b = *r->bodies[0];
  EXPECT_STREQ(b.name, "torso");
  EXPECT_FLOAT_EQ(b.mass, 70.f);
  // Inertia is written as V1, so z is 3.
  EXPECT_FLOAT_EQ(b.inertia.z, 3.f);
  EXPECT_STREQ(b.material, "cloth");
  ASSERT_EQ(b.spheres.size(), 1);
  // A shape written without a material gets null, not the body's material.
  EXPECT_EQ(b.spheres[0].material, nullptr);
  EXPECT_FLOAT_EQ(b.spheres[0].radius, 0.5f);
  ASSERT_EQ(b.boxes.size(), 1);
  EXPECT_STREQ(b.boxes[0].material, "wood");
  EXPECT_FLOAT_EQ(b.boxes[0].size.y, 5.f);
  ASSERT_EQ(b.capsules.size(), 1);
  EXPECT_STREQ(b.capsules[0].material, "steel");
  EXPECT_FLOAT_EQ(b.capsules[0].b.x, 4.f);
  EXPECT_EQ(b.findMarker("head"), 0);
  // Marker lookup is case-sensitive.
  EXPECT_EQ(b.findMarker("HEAD"), -1);
  EXPECT_EQ(b.findMarker(nullptr), 1);
  // Row 3 of MOVED_TURNED holds the translation, and its z is 5.
  EXPECT_FLOAT_EQ(b.markers[1].tm.m[3][2], 5.f);
  EXPECT_EQ(r->bodies[1]->findMarker("head"), -1);
  EXPECT_EQ(r->bodies[1]->material, nullptr);

  // invTm undoes tm
  TMatrix prod;
  tmops::mul_tm(b.tm, b.invTm, prod);
  // Row 3 is the translation row, so row == c never holds there and it must come out as zero.
  for (int row = 0; row < 4; row++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(prod.m[row][c], row == c ? 1.f : 0.f, 1e-6f) << row << c;
  EXPECT_TRUE(r->isSubOf(PhysicsResource::CLASS_ID));
  EXPECT_TRUE(r->isSubOf(ZObject::CLASS_ID));
  EXPECT_STREQ(r->getClassName(), "PhysicsResource");
}

TEST(PhysicsResource, JointsWithAndWithoutNames)
{
  PhysResWriter w;
  const PhysResWriter::V3 four[4] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 8, 9}};
  float rev[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  float sph[13] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  w.ballJoint(0, 1, MOVED_TURNED, V1, V2, 0.5f, 0.75f, "neck");
  w.ballJoint(1, 2, UNIT, V1, V2, 1, 2);
  w.hingeJoint(2, 3, four, 3, 4, "knee");
  w.revJoint(5, 6, V1, V2, rev, -3, 4);
  w.sphJoint(7, 8, four, sph, 5, -6, "hip");
  RefPtr<PhysicsResource> r = load(w.finish());

  ASSERT_EQ(r->ballJoints.size(), 2);
  EXPECT_STREQ(r->ballJoints[0].name, "neck");
  // A joint written without a name loads with a null name.
  EXPECT_EQ(r->ballJoints[1].name, nullptr);
  EXPECT_EQ(r->ballJoints[1].body2, 2);
  EXPECT_FLOAT_EQ(r->ballJoints[0].val2, 0.75f);
  EXPECT_FLOAT_EQ(r->ballJoints[0].tm.m[3][0], 3.f);
  ASSERT_EQ(r->hingeJoints.size(), 1);
  // vec4 is the fourth vector passed in, {7, 8, 9}.
  EXPECT_FLOAT_EQ(r->hingeJoints[0].vec4.z, 9.f);
  EXPECT_STREQ(r->hingeJoints[0].name, "knee");
  ASSERT_EQ(r->revJoints.size(), 1);
  EXPECT_EQ(r->revJoints[0].s1, -3);
  EXPECT_EQ(r->revJoints[0].s2, 4);
  // All eight floats of rev are kept in order.
  EXPECT_FLOAT_EQ(r->revJoints[0].vals[6], 7.f);
  EXPECT_FLOAT_EQ(r->revJoints[0].vals[7], 8.f);
  EXPECT_EQ(r->revJoints[0].name, nullptr);
  ASSERT_EQ(r->sphJoints.size(), 1);
  EXPECT_FLOAT_EQ(r->sphJoints[0].vals[12], 13.f);
  EXPECT_EQ(r->sphJoints[0].s2, -6);
  EXPECT_STREQ(r->sphJoints[0].name, "hip");
  EXPECT_FLOAT_EQ(r->sphJoints[0].p3.x, 0.f);
}

TEST(PhysicsResource, BrokenDataIsALoadException)
{
  PhysResWriter w;
  w.beginBody("b", UNIT, 1, V1);
  w.marker("m", UNIT);
  w.endBody();
  std::vector<uint8_t> good = w.finish();

  // Dropping the last 20 bytes cuts into the marker data, so a read runs short.
  std::vector<uint8_t> truncated(good.begin(), good.end() - 20);
  EXPECT_EXIT(load(truncated), ExitedWithCode(1), HasSubstr("exception: "));

  std::vector<uint8_t> bad_len = good;
  int32_t neg = -5;
  // Offset 12 comes after the block size, the body block size and the "body" tag, four bytes each.
  memcpy(&bad_len[12], &neg, 4); // the body name's length
  EXPECT_EXIT(load(bad_len), ExitedWithCode(1), HasSubstr("bad string length"));

  std::vector<uint8_t> huge_len = good;
  int32_t huge = 0x7FFFFFF0;
  memcpy(&huge_len[12], &huge, 4);
  // A positive length passes the length check but runs past the data, so the read fails instead.
  EXPECT_EXIT(load(huge_len), ExitedWithCode(1), HasSubstr("read error"));

  std::vector<uint8_t> bad_block = good;
  // A negative chunk length is rejected while the block header is read.
  memcpy(&bad_block[4], &neg, 4); // the body chunk's length
  EXPECT_EXIT(load(bad_block), ExitedWithCode(1), HasSubstr("bad block header"));
}

TEST(PhysicsResource, EmptyResource)
{
  PhysResWriter w;
  RefPtr<PhysicsResource> r = load(w.finish());
  EXPECT_EQ(r->bodies.size(), 0);
  // The count of 1 shows that load() leaves no extra reference behind.
  EXPECT_EQ(r->getRefCount(), 1);
}
} // namespace
