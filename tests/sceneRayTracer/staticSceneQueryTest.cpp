/*
 * Tests the global static_ray_tracers list and the queries over it: per-kind tracing, nearest hit
 * with material and normal, boolean ray hits and capsule collision. add_tracer returns the slot
 * index of a loaded entry. add_bad_tracer builds an entry whose vertex offset points far outside
 * its image, so the add fails with -1. TearDown empties the list and the physical materials, so
 * each test starts with no tracers.
 */
#include "rtFixture.h"
#include <gtest/gtest.h>
#include <phys/ost_physMat.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace
{
const Point3 UP(0, 0, 1);

// A triangle facing +z at height z, under the ray along the z axis through (0, 0).
void add_level(RtDumpDesc &d, float z, uint8_t flags, uint8_t mat = 0)
{
  // Vertices (-1,-1), (1,-1) and (0,1) enclose the origin, so rays along z through (0,0) cross the
  // triangle.
  add_tri(d, -1, -1, z, 1, -1, z, 0, 1, z, flags, mat);
}

int add_tracer(const RtDumpDesc &d)
{
  std::vector<uint8_t> e = write_rt_entry(d, true, false);
  InPlaceMemLoadCB cb(e.data(), int(e.size()));
  return add_static_ray_tracer(cb);
}

// An entry whose image names its vertices outside itself.
int add_bad_tracer(const RtDumpDesc &d)
{
  std::vector<uint8_t> image = build_rtdump_image(d);
  uint32_t far = 0xFFFFFF00u;
  // Patches the header's vertex-offset field, located with offsetof.
  memcpy(&image[offsetof(StaticSceneRayTracer::Header, vertsOfs)], &far, 4);
  std::vector<uint8_t> e = write_rt_entry(write_rtdump(image, false), std::vector<uint8_t>(d.faceCount(), 0), {"a"}, true);
  InPlaceMemLoadCB cb(e.data(), int(e.size()));
  return add_static_ray_tracer(cb);
}

void load_mats_text(const char *text)
{
  char name[] = "/tmp/rtqmatsXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text, strlen(text)), ssize_t(strlen(text)));
  close(fd);
  load_phys_mats(name);
  unlink(name);
}

struct StaticSceneQueries : ::testing::Test
{
  void TearDown() override
  {
    clear_static_ray_tracers();
    release_phys_mats();
  }
};
} // namespace

TEST_F(StaticSceneQueries, EachKindTracesItsOwnTrianglesAndTheMasksComeBack)
{
  using RT = StaticSceneRayTracer;
  RtDumpDesc d;
  // Every level but z = 6 carries NO_PHYSICS, and each carries one kind flag, so each kind's
  // nearest level differs.
  add_level(d, 1, 3 | RT::FLG_NO_PHYSICS | RT::FLG_CAMERA);
  add_level(d, 2, 3 | RT::FLG_NO_PHYSICS | RT::FLG_CHARACTERS);
  add_level(d, 3, 3 | RT::FLG_NO_PHYSICS | RT::FLG_BULLETS);
  add_level(d, 4, 3 | RT::FLG_NO_PHYSICS | RT::FLG_CHARACTERS2);
  add_level(d, 5, 3 | RT::FLG_NO_PHYSICS | RT::FLG_CHARACTERS3);
  add_level(d, 6, 3);
  ASSERT_EQ(add_tracer(d), 0);
  RtDumpDesc other;
  add_level(other, 50, 3);
  // The second tracer's level at z = 50 lies past the segment's end at z = 20.
  ASSERT_EQ(add_tracer(other), 1);

  struct Case
  {
    int kind;
    float z; // height of the nearest triangle of the kind
  } cases[] = {{0, 6}, {1, 3}, {2, 1}, {3, 2}, {4, 4}, {5, 5}};
  for (const Case &c : cases)
  {
    for (StaticRayTracerSlot &s : static_ray_tracers)
    {
      // The masks are scrambled before every query, so the checks below show the query leaves them
      // at 3 and 8, kind 0's table entries.
      s.tracer->includeMask = 0xFF;
      s.tracer->excludeMask = 0x01;
    }
    float frac = 1;
    int pmid = -7;
    Point3 norm(0, 0, 0);
    EXPECT_TRUE(trace_ray_static_scene_for_kind(c.kind, Point3(0, 0, 0), Point3(0, 0, 20), frac, pmid, norm))
      << c.kind;
    // frac is the hit distance as a fraction of the segment: kind 0 stops at z = 6, giving 6 / 20
    // = 0.3.
    EXPECT_NEAR(frac, c.z / 20, 1e-6f) << c.kind;
    EXPECT_EQ(pmid, 0);
    EXPECT_NEAR(norm.z, 1, 1e-6f);
    for (StaticRayTracerSlot &s : static_ray_tracers)
    {
      EXPECT_EQ(s.tracer->includeMask, 3) << c.kind;
      EXPECT_EQ(s.tracer->excludeMask, 8) << c.kind;
    }
  }
  EXPECT_EQ(static_scene_kind_include_mask[0], 3);
  EXPECT_EQ(static_scene_kind_exclude_mask[0], 8);

  // Out of range kinds: nothing asked, nothing changed.
  for (int kind : {-1, 6})
  {
    float frac = 1;
    int pmid = -7;
    Point3 norm(9, 9, 9);
    EXPECT_FALSE(trace_ray_static_scene_for_kind(kind, Point3(0, 0, 0), Point3(0, 0, 20), frac, pmid, norm));
    EXPECT_EQ(frac, 1);
    EXPECT_EQ(pmid, -7);
    EXPECT_EQ(norm.x, 9);
  }
}

TEST_F(StaticSceneQueries, TheNearestHitAcrossTracersGivesItsMaterialAndNormal)
{
  load_mats_text("PhysMats{\n__DefaultParams{\n}\nstone{\n}\nglass{\n}\nwood{\n}\n}\nInteractPropsList{\n}\n");
  ASSERT_EQ(get_phys_mat_count(), 3);
  RtDumpDesc farScene, nearScene;
  add_tri(farScene, -5, -5, 5, 5, -5, 5, 0, 5, 5, 3, 0);
  farScene.matNames = {"stone"};
  // tilted: its normal is not the far one's
  add_tri(nearScene, -1, -1, 2, 1, -1, 2, 0, 1, 4, 3, 0);
  nearScene.matNames = {"wood"};
  const Point3 tilted(0, -sqrtf(0.5f), sqrtf(0.5f));

  struct Case
  {
    bool nearFirst;
  } cases[] = {{false}, {true}};
  for (const Case &c : cases)
  {
    clear_static_ray_tracers();
    ASSERT_EQ(add_tracer(c.nearFirst ? nearScene : farScene), 0);
    ASSERT_EQ(add_tracer(c.nearFirst ? farScene : nearScene), 1);
    float mt = 100;
    int pmid = -1;
    Point3 norm(0, 0, 0);
    EXPECT_TRUE(trace_ray_static_scene_normal(Point3(0, 0, 0), UP, mt, pmid, norm)) << c.nearFirst;
    EXPECT_NEAR(mt, 3, 1e-5f) << c.nearFirst;
    EXPECT_EQ(pmid, get_phys_mat_id("wood")) << c.nearFirst;
    EXPECT_NEAR(norm.y, tilted.y, 1e-5f) << c.nearFirst;
    EXPECT_NEAR(norm.z, tilted.z, 1e-5f) << c.nearFirst;

    mt = 100;
    EXPECT_TRUE(trace_ray_static_scene(Point3(0, 0, 0), UP, mt));
    EXPECT_NEAR(mt, 3, 1e-5f);
    // the far one only: the ray passes beside the tilted triangle
    mt = 100;
    pmid = -1;
    // At y = 0.5 the tilted triangle's right edge is at x = 0.25, so x = 0.9 misses it.
    EXPECT_TRUE(trace_ray_static_scene_normal(Point3(0.9f, 0.5f, 0), UP, mt, pmid, norm));
    EXPECT_NEAR(mt, 5, 1e-5f);
    EXPECT_EQ(pmid, get_phys_mat_id("stone"));
    EXPECT_NEAR(norm.z, 1, 1e-6f);

    // The nearest hit is at 3, so a range of 3.1 reaches it and 2.9 does not.
    EXPECT_TRUE(rayhit_static_scene(Point3(0, 0, 0), UP, 3.1f));
    EXPECT_FALSE(rayhit_static_scene(Point3(0, 0, 0), UP, 2.9f));
    mt = 2.9f;
    EXPECT_FALSE(trace_ray_static_scene(Point3(0, 0, 0), UP, mt));
    // On a miss the range is left as passed.
    EXPECT_EQ(mt, 2.9f);
  }
}

TEST_F(StaticSceneQueries, AFailedAddLeavesItsSlotFreeForTheNext)
{
  RtDumpDesc d;
  add_level(d, 3, 3);
  ASSERT_EQ(add_tracer(d), 0);
  // The failed add keeps its slot, with a null tracer and material table.
  EXPECT_EQ(add_bad_tracer(d), -1);
  ASSERT_EQ(static_ray_tracers.size(), 2);
  EXPECT_EQ(static_ray_tracers[1].tracer, nullptr);
  EXPECT_EQ(static_ray_tracers[1].faceMats, nullptr);
  // the free slot is skipped by the queries
  float mt = 10;
  EXPECT_TRUE(trace_ray_static_scene(Point3(0, 0, 0), UP, mt));
  // A second failure reuses that free slot instead of growing the list.
  EXPECT_EQ(add_bad_tracer(d), -1);
  EXPECT_EQ(static_ray_tracers.size(), 2);
  // The next good add fills the free slot 1, and the one after appends.
  EXPECT_EQ(add_tracer(d), 1);
  EXPECT_EQ(add_tracer(d), 2);
  EXPECT_GE(static_ray_tracers.capacity(), 8);

  clear_static_ray_tracers();
  EXPECT_EQ(static_ray_tracers.size(), 0);
  // After clearing, indices start again at 0.
  EXPECT_EQ(add_tracer(d), 0);
}

TEST_F(StaticSceneQueries, NothingToAskAnswersFalseAndLeavesTheOutputs)
{
  RtDumpDesc d;
  add_level(d, 3, 3);
  for (bool freeSlot : {false, true})
  {
    // First pass: the list is empty. Second pass: it holds only a free slot. d itself is never
    // added.
    if (freeSlot)
    {
      ASSERT_EQ(add_bad_tracer(d), -1);
    }
    float mt = 10, frac = 1, best = 0;
    int pmid = -5;
    Point3 norm(7, 7, 7), contact(1, 2, 3), tri(4, 5, 6);
    EXPECT_FALSE(rayhit_static_scene(Point3(0, 0, 0), UP, mt));
    EXPECT_FALSE(trace_ray_static_scene(Point3(0, 0, 0), UP, mt));
    EXPECT_FALSE(trace_ray_static_scene_normal(Point3(0, 0, 0), UP, mt, pmid, norm));
    EXPECT_FALSE(trace_ray_static_scene_for_kind(0, Point3(0, 0, 0), UP, frac, pmid, norm));
    StaticSceneRayTracer::CapsuleQuery q;
    // The capsule spans z = 1.5 to 5 with its radius; it would touch d's level at z = 3 if d were
    // loaded.
    q.set(Point3(0, 0, 2.5f), Point3(0, 0, 4), 1);
    EXPECT_FALSE(collide_capsule_static_scene(static_ray_tracers, q, Point3(0, 0, -1), contact, tri, best));
    EXPECT_EQ(mt, 10);
    EXPECT_EQ(frac, 1);
    EXPECT_EQ(pmid, -5);
    EXPECT_EQ(norm.x, 7);
    EXPECT_EQ(contact.x, 1);
    EXPECT_EQ(tri.x, 4);
    EXPECT_EQ(best, 0);
  }
}

TEST_F(StaticSceneQueries, CapsuleAsksEveryTracerOfTheGivenList)
{
  RtDumpDesc floor;
  // Two one-sided triangles make a 10 by 10 floor at z = 0.
  add_tri(floor, -5, -5, 0, 5, -5, 0, -5, 5, 0, 1);
  add_tri(floor, 5, -5, 0, 5, 5, 0, -5, 5, 0, 1);
  RtDumpDesc empty;
  add_level(empty, 40, 3);
  // The failed add leaves slot 0 free; the level at z = 40 reuses it, and the floor goes to slot
  // 1.
  ASSERT_EQ(add_bad_tracer(empty), -1);
  ASSERT_EQ(add_tracer(empty), 0);
  ASSERT_EQ(add_tracer(floor), 1);
  StaticSceneRayTracer::CapsuleQuery q;
  // Radius 1 around a segment starting at z = 0.5 reaches down to -0.5, so the floor contact
  // reports -0.5.
  q.set(Point3(1, 1, 0.5f), Point3(1, 1, 2), 1);
  Point3 contact(0, 0, 0), tri(0, 0, 0);
  float best = 0;
  EXPECT_TRUE(collide_capsule_static_scene(static_ray_tracers, q, Point3(0, 0, -1), contact, tri, best));
  EXPECT_NEAR(best, -0.5f, 1e-5f);
  EXPECT_NEAR(tri.z, 0, 1e-5f);
  // the best value carries over: a deeper contact already known stays
  best = -2;
  EXPECT_FALSE(collide_capsule_static_scene(static_ray_tracers, q, Point3(0, 0, -1), contact, tri, best));
  // another list: only what it holds is asked
  Tab<StaticRayTracerSlot> only_empty;
  // The copied list holds only the z = 40 level, so the floor is never tested.
  only_empty.push_back(static_ray_tracers[0]);
  best = 0;
  EXPECT_FALSE(collide_capsule_static_scene(only_empty, q, Point3(0, 0, -1), contact, tri, best));
}
