#include "visTestUtil.h"
#include <math/ost_tmatrixOps.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <math.h>
#include <string>

using namespace tmops;

namespace
{
// A rotated, unevenly scaled occluder box: the cube -0.5..0.5 placed by BOX_TM.
const float C30 = 0.8660254f, S30 = 0.5f;
const float BOX_TM[4][3] = {{4 * C30, 4 * S30, 0}, {-3 * S30, 3 * C30, 0}, {0, 0, 2}, {10, 5, -3}};

Point3 box_to_world(const Point3 &l)
{
  return Point3(l.x * BOX_TM[0][0] + l.y * BOX_TM[1][0] + l.z * BOX_TM[2][0] + BOX_TM[3][0],
    l.x * BOX_TM[0][1] + l.y * BOX_TM[1][1] + l.z * BOX_TM[2][1] + BOX_TM[3][1],
    l.x * BOX_TM[0][2] + l.y * BOX_TM[1][2] + l.z * BOX_TM[2][2] + BOX_TM[3][2]);
}

OccluderShape shape_of(const OcclOccluder &o)
{
  OccluderShape s;
  memcpy(&s, o.shape, sizeof(s));
  return s;
}

// Whether the segment from a to b passes through the occluder (slab test in the box's space).
bool segment_hits_occluder(const OccluderShape &s, const Point3 &a, const Point3 &b)
{
  Point3 p = transform(s.box.worldToBox, a), q = transform(s.box.worldToBox, b);
  float t0 = 0, t1 = 1;
  for (int k = 0; k < 3; k++)
  {
    float d = q[k] - p[k];
    if (fabsf(d) < 1e-9f)
    {
      if (fabsf(p[k]) > 0.5f)
        return false;
      continue;
    }
    float ta = (-0.5f - p[k]) / d, tb = (0.5f - p[k]) / d;
    t0 = fmaxf(t0, fminf(ta, tb));
    t1 = fminf(t1, fmaxf(ta, tb));
  }
  return t0 <= t1;
}

// Ray casting: every corner of the box is behind the occluder as seen from cam.
bool rays_hidden(const OccluderShape &s, const Point3 &cam, const BBox3 &box)
{
  for (int i = 0; i < 8; i++)
  {
    Point3 c(box.lim[i & 1].x, box.lim[(i >> 1) & 1].y, box.lim[(i >> 2) & 1].z);
    if (!segment_hits_occluder(s, cam, c))
      return false;
  }
  return true;
}

Point3 normalized(const Point3 &v) { return mul(v, 1.f / length(v)); }

// The box test on every lane path this processor has (four lanes always, eight where it can):
// the answers must agree; gives the four-lane one.
bool box_occluded_on_every_path(const BBox3 &b)
{
  bool saved = OccluderSet::wideLanes;
  OccluderSet::wideLanes = false;
  bool narrow = occluder_set->isBoxOccluded(b);
  if (__builtin_cpu_supports("avx2"))
  {
    OccluderSet::wideLanes = true;
    EXPECT_EQ(occluder_set->isBoxOccluded(b), narrow) << "lane paths disagree";
  }
  OccluderSet::wideLanes = saved;
  return narrow;
}
} // namespace

// For a camera in each of the 26 regions around the box and inside it: a small box straight
// behind the occluder is hidden and one off to the side is not, and ray casting agrees (the
// planes never hide what a ray reaches).
TEST(BoxOccluder, SilhouetteOfEveryRegionMatchesRayCasting)
{
  OccluderShape s = shape_of(occl_box_occluder(BOX_TM, 1));
  Point3 centre = box_to_world(Point3(0, 0, 0));
  static const float SIDE[3] = {-2.5f, 0.f, 2.5f};
  // Regions 0..26 by x + 3y + 9z, then six cameras inside leaning to each face.
  for (int region = 0; region < 33; region++)
  {
    bool inside = region >= 27;
    Point3 lean(0, 0, 0);
    if (inside)
      lean[(region - 27) / 2] = region % 2 ? 1.f : -1.f;
    Point3 local = inside ? add(mul(lean, 0.3f), Point3(0.02f, -0.03f, 0.01f))
                          : Point3(SIDE[region % 3], SIDE[region / 3 % 3], SIDE[region / 9]);
    if (region == 13)
      continue; // the middle of the grid is inside
    SCOPED_TRACE("region " + std::to_string(region));
    Point3 cam = box_to_world(local);
    OccluderPlaneSet set;
    make_box_occluder_planes(s, cam, set);
    EXPECT_EQ(set.count, inside ? 1 : (region % 3 == 1) + (region / 3 % 3 == 1) + (region / 9 == 1) == 2 ? 5 : 7);

    Point3 dir = inside ? normalized(sub(centre, box_to_world(lean))) : normalized(sub(centre, cam));
    BBox3 behind = box_at(add(centre, mul(dir, 8)), 0.2f);
    // Beside: as far off the line of sight as the box is long, at the same depth.
    Point3 off = normalized(cross(dir, fabsf(dir.z) < 0.9f ? Point3(0, 0, 1) : Point3(1, 0, 0)));
    BBox3 beside = box_at(add(add(centre, mul(dir, 8)), mul(off, 12)), 0.2f);
    if (inside)
      beside = box_at(box_to_world(mul(lean, 3)), 0.2f); // beyond the face the camera leans to

    EXPECT_TRUE(plane_set_hides_box(set, behind));
    EXPECT_FALSE(plane_set_hides_box(set, beside));
    EXPECT_TRUE(rays_hidden(s, cam, behind));
    if (!inside)
    {
      EXPECT_FALSE(rays_hidden(s, cam, beside));
    }

    // Random small boxes around: whatever the planes hide, rays cannot reach.
    uint32_t seed = 12345 + region;
    auto rnd = [&] {
      seed = seed * 1103515245 + 12345;
      return float((seed >> 8) & 0xFFFF) / 65535.f * 2 - 1;
    };
    for (int i = 0; i < 300; i++)
    {
      BBox3 b = box_at(add(centre, Point3(rnd() * 15, rnd() * 15, rnd() * 15)), 0.1f + 0.5f * fabsf(rnd()));
      if (plane_set_hides_box(set, b))
      {
        EXPECT_TRUE(rays_hidden(s, cam, b)) << i;
      }
    }
  }
}

// A box hidden by a set is hidden as a sphere too when the sphere fits in it, and not when it
// sticks out past a plane.
TEST(BoxOccluder, SphereTestUsesTheSamePlanes)
{
  OccluderShape s = shape_of(occl_box_occluder(BOX_TM, 1));
  Point3 centre = box_to_world(Point3(0, 0, 0));
  Point3 cam = box_to_world(Point3(0, 0, -3));
  OccluderPlaneSet set;
  make_box_occluder_planes(s, cam, set);
  Point3 dir = normalized(sub(centre, cam));
  EXPECT_TRUE(plane_set_hides_sphere(set, add(centre, mul(dir, 6)), 0.3f));
  EXPECT_FALSE(plane_set_hides_sphere(set, add(centre, mul(dir, 6)), 30.f));
  EXPECT_FALSE(plane_set_hides_sphere(set, sub(cam, dir), 0.1f));
}

namespace
{
// Quad in the plane z = z0, x and y from -h to h.
OcclOccluder quad_at(float z0, float h, float size)
{
  const float c[4][3] = {{-h, -h, z0}, {h, -h, z0}, {-h, h, z0}, {h, h, z0}};
  return occl_quad_occluder(c, size);
}

// Looking along +z from the origin, 90 degrees wide.
Frustum view_along_z()
{
  TMatrix4 vp = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.001f, 1}, {0, 0, -0.1f, 0}}};
  return Frustum(vp);
}
} // namespace

TEST(QuadOccluder, HidesFromEitherSideAndNotEdgeOn)
{
  OccluderShape s = shape_of(quad_at(5, 2, 1));
  OccluderPlaneSet set;
  ASSERT_TRUE(make_quad_occluder_planes(s, Point3(0, 0, 0), set));
  EXPECT_EQ(set.count, 5);
  EXPECT_TRUE(plane_set_hides_box(set, box_at(Point3(0, 0, 10), 0.5f)));
  EXPECT_FALSE(plane_set_hides_box(set, box_at(Point3(0, 0, 2), 0.5f)));
  EXPECT_FALSE(plane_set_hides_box(set, box_at(Point3(5, 0, 10), 0.5f)));

  ASSERT_TRUE(make_quad_occluder_planes(s, Point3(0, 0, 10), set)); // from the other side
  EXPECT_TRUE(plane_set_hides_box(set, box_at(Point3(0, 0, 0), 0.5f)));
  EXPECT_FALSE(plane_set_hides_box(set, box_at(Point3(0, 0, 10), 0.5f)));

  struct
  {
    float z;
    bool used;
  } cases[] = {{5.f, false}, {5.00009f, false}, {4.99991f, false}, {5.0005f, true}, {4.9995f, true}};
  for (const auto &c : cases)
    EXPECT_EQ(make_quad_occluder_planes(s, Point3(1, 1, c.z), set), c.used) << c.z;
}

TEST(OccluderSet, EdgeOnQuadIsDroppedForTheView)
{
  // The quad lies in the plane y = 0, seen from a camera in that plane.
  const float c[4][3] = {{-2, 0, 4}, {2, 0, 4}, {-2, 0, 6}, {2, 0, 6}};
  load_occl_chunk(write_occl_chunk({occl_quad_occluder(c, 100)}));
  occluder_set->prepareForView(Point3(0, 0.00005f, 0), view_along_z(), 1);
  EXPECT_EQ(occluder_set->selectedCount, 1);
  EXPECT_EQ(occluder_set->activeCount, 0);
  occluder_set->prepareForView(Point3(0, 0.5f, 0), view_along_z(), 1);
  EXPECT_EQ(occluder_set->activeCount, 1);
  destroy_occluder_set();
}

// 17 occluders whose priorities differ: the 16 highest stay, in descending order.
TEST(OccluderSet, KeepsTheSixteenWithTheHighestPriority)
{
  std::vector<OcclOccluder> list;
  static const int ORDER[17] = {5, 12, 0, 16, 3, 9, 14, 1, 7, 11, 2, 15, 8, 4, 13, 6, 10};
  for (int i = 0; i < 17; i++)
    list.push_back(quad_at(10.f + i * 0.1f, 0.2f, 1.f + ORDER[i] * 0.25f)); // metrics from 0.08 to 0.76
  load_occl_chunk(write_occl_chunk(list));
  occluder_set->prepareForView(Point3(0, 0, 0), view_along_z(), 4);
  ASSERT_EQ(occluder_set->selectedCount, 16);
  std::vector<int> picked;
  for (int i = 0; i < 16; i++)
  {
    picked.push_back(occluder_set->selected[i].index);
    if (i > 0)
    {
      EXPECT_GT(occluder_set->selected[i - 1].priority, occluder_set->selected[i].priority);
    }
  }
  int lowest = -1;
  float low = 1e9f;
  for (int i = 0; i < 17; i++)
  {
    float d = 10.f + i * 0.1f;
    float metric = list[i].size / (d * d);
    if (metric < low)
      low = metric, lowest = i;
  }
  EXPECT_EQ(std::count(picked.begin(), picked.end(), lowest), 0);
  destroy_occluder_set();
}

TEST(OccluderSet, SmallFarOrOffscreenOccludersAreSkipped)
{
  load_occl_chunk(write_occl_chunk({quad_at(10, 1, 0.5f), quad_at(-10, 1, 100), quad_at(10, 1, 100)}));
  occluder_set->prepareForView(Point3(0, 0, 0), view_along_z(), 1);
  ASSERT_EQ(occluder_set->selectedCount, 1); // 0.5 / 100 < 0.04; the second is behind the camera
  EXPECT_EQ(occluder_set->selected[0].index, 2);
  EXPECT_EQ(occluder_set->selected[0].priority, uint16_t((100.f / 100 - 0.04f) * 16383));
  destroy_occluder_set();
}

// An occluder hidden by a better one is pruned; the near one stays.
TEST(OccluderSet, PrunesOccludersHiddenByBetterOnes)
{
  load_occl_chunk(write_occl_chunk({quad_at(20, 1, 50), quad_at(5, 3, 50)}));
  occluder_set->prepareForView(Point3(0, 0, 0), view_along_z(), 1);
  ASSERT_EQ(occluder_set->selectedCount, 2);
  ASSERT_EQ(occluder_set->activeCount, 1);
  EXPECT_EQ(occluder_set->active[0].occluder, 1);
  EXPECT_TRUE(is_box_occluded(box_at(Point3(0, 0, 30), 1)));
  EXPECT_TRUE(is_sphere_occluded(Point3(0, 0, 30), 1));
  EXPECT_FALSE(is_box_occluded(box_at(Point3(20, 0, 30), 1)));
  destroy_occluder_set();
  EXPECT_FALSE(is_box_occluded(box_at(Point3(0, 0, 30), 1)));
}

TEST(OcclChunk, WrittenRecordsReadBack)
{
  std::vector<OcclOccluder> list = {occl_box_occluder(BOX_TM, 7), quad_at(3, 1, 2)};
  load_occl_chunk(write_occl_chunk(list));
  ASSERT_NE(occluder_set, nullptr);
  ASSERT_EQ(occluder_set->shapeCount, 2);
  ASSERT_EQ(occluder_set->infoCount, 2);
  for (int i = 0; i < 2; i++)
  {
    EXPECT_EQ(memcmp(&occluder_set->shapes[i], list[i].shape, 144), 0);
    EXPECT_EQ(occluder_set->infos[i].kind, list[i].kind);
    EXPECT_EQ(occluder_set->infos[i].size, list[i].size);
    EXPECT_EQ(occluder_set->infos[i].bmax.z, list[i].bmax[2]);
  }
  // The world-to-box matrix maps the corners onto the unit cube.
  Point3 p = transform(occluder_set->shapes[0].box.worldToBox, occluder_set->shapes[0].box.corners[6]);
  EXPECT_NEAR(p.x, -0.5f, 1e-5f);
  EXPECT_NEAR(p.y, 0.5f, 1e-5f);
  EXPECT_NEAR(p.z, 0.5f, 1e-5f);

  // A later chunk replaces the contents; a count of 0 or below leaves none.
  std::vector<uint8_t> empty = write_occl_chunk({});
  memset(&empty[12], 0xFF, 4);
  load_occl_chunk(empty);
  EXPECT_EQ(occluder_set->shapeCount, 0);
  EXPECT_EQ(occluder_set->shapes, nullptr);
  destroy_occluder_set();
}

TEST(OcclChunk, CountBeyondTheChunkIsALoadReport)
{
  std::vector<uint8_t> chunk = write_occl_chunk({quad_at(3, 1, 2), quad_at(4, 1, 2)});
  int32_t n = 3;
  memcpy(&chunk[12], &n, 4);
  EXPECT_EXIT(
    {
      fatal_report_to_stderr();
      load_occl_chunk(chunk);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("IGenLoad::LoadException(\"bad occluder count\""));
  n = 0x7FFFFFFF;
  memcpy(&chunk[12], &n, 4);
  EXPECT_EXIT(
    {
      fatal_report_to_stderr();
      load_occl_chunk(chunk);
    },
    ::testing::ExitedWithCode(1), ::testing::HasSubstr("bad occluder count"));
}

// The quick cone test in front of the plane sets never changes an answer: the set's answers
// equal those of its plane sets tested one by one, for boxes and spheres all around.
TEST(OccluderSet, AnswersEqualThePlaneSetsTestedOneByOne)
{
  const float box_a[4][3] = {{6, 1, 0}, {-1, 4, 0}, {0, 0, 3}, {-4, 1, 25}};
  const float box_b[4][3] = {{2, 0, 0}, {0, 9, 0}, {0, 0, 2}, {8, -3, 40}};
  const float quad[4][3] = {{-30, -2, 60}, {-10, -2, 60}, {-30, 12, 62}, {-10, 12, 62}};
  load_occl_chunk(write_occl_chunk(
    {occl_box_occluder(box_a, 400), occl_box_occluder(box_b, 400), occl_quad_occluder(quad, 400), quad_at(15, 3, 40)}));
  uint32_t seed = 99;
  auto rnd = [&] {
    seed = seed * 1103515245 + 12345;
    return float((seed >> 8) & 0xFFFF) / 65535.f * 2 - 1;
  };
  static const Point3 CAMS[] = {Point3(0, 0, 0), Point3(-4, 1, 22), Point3(3, 2, -5), Point3(-20, 5, 61)};
  int hidden = 0;
  for (const Point3 &cam : CAMS)
  {
    occluder_set->prepareForView(cam, view_along_z(), 3);
    for (int i = 0; i < 3000; i++)
    {
      Point3 c = add(cam, Point3(rnd() * 40, rnd() * 40, 30 + rnd() * 40));
      float r = 0.05f + 3 * fabsf(rnd());
      BBox3 b = box_at(c, r);
      bool box_any = false, sphere_any = false;
      for (int k = 0; k < occluder_set->activeCount; k++)
      {
        box_any |= plane_set_hides_box(occluder_set->active[k], b);
        sphere_any |= plane_set_hides_sphere(occluder_set->active[k], c, r);
      }
      ASSERT_EQ(occluder_set->isBoxOccluded(b), box_any) << i;
      ASSERT_EQ(box_occluded_on_every_path(b), box_any) << i;
      ASSERT_EQ(occluder_set->isSphereOccluded(c, r), sphere_any) << i;
      hidden += box_any;
    }
  }
  EXPECT_GT(hidden, 500) << "enough hidden cases to mean something";
  destroy_occluder_set();
}

// Boxes on the very edge of what a quad hides, and odd ones, on both lane paths. The quad at
// z = 10 spans -2..2; from the origin its edge planes are x = ±0.2z and y = ±0.2z.
TEST(OccluderSet, BoxesOnTheEdgeAndOddBoxes)
{
  load_occl_chunk(write_occl_chunk({quad_at(10, 2, 100)}));
  occluder_set->prepareForView(Point3(0, 0, 0), view_along_z(), 1);
  ASSERT_EQ(occluder_set->activeCount, 1);
  const float big = 1e18f, nan = NAN, inf = INFINITY;
  struct
  {
    Point3 lo, hi;
    bool hidden;
  } cases[] = {
    {{-1, -1, 20}, {1, 1, 21}, true},
    {{-1, -1, 10}, {1, 1, 11}, true},       // touching the quad's plane from behind
    {{-1, -1, 9.99f}, {1, 1, 11}, false},   // through it
    {{0, -1, 20}, {4, 1, 21}, true},        // touching an edge plane
    {{0, -1, 20}, {4.001f, 1, 21}, false},  // past it
    {{-4, -4, 20}, {4, 4, 21}, true},       // touching all four
    {{1, 1, 21}, {-1, -1, 20}, true},       // corners swapped: the planes still take the nearest ones
    {{3, 3, 3}, {3, 3, 3}, false},          // a point in front
    {{1, 1, 30}, {1, 1, 30}, true},         // a point behind
    {{-1, -1, -1}, {1, 1, 1}, false},       // around the camera
    {{nan, -1, 20}, {1, 1, 21}, false},
    {{-1, -1, 20}, {1, nan, 21}, false},
    {{-1, -1, 20}, {1, 1, nan}, true},      // no plane takes the far z: the box is behind all of them
    {{-1, -1, 20}, {1, 1, inf}, true},
    {{-inf, -inf, 20}, {inf, inf, 21}, false},
    {{-big, -big, 100 * big}, {big, big, 101 * big}, false}, // beyond the cone test's float range: seen
  };
  for (const auto &c : cases)
  {
    BBox3 b;
    b.lim[0] = c.lo;
    b.lim[1] = c.hi;
    EXPECT_EQ(box_occluded_on_every_path(b), c.hidden) << c.lo.x << " " << c.lo.y << " " << c.lo.z << " / " << c.hi.x
                                                       << " " << c.hi.y << " " << c.hi.z;
  }

  // Seen from z = 20 every plane takes the box's largest z, so a NaN smallest z changes nothing
  // (and the lanes past the set's five planes must not look at it either).
  occluder_set->prepareForView(Point3(0, 0, 20), Frustum(), 1);
  ASSERT_EQ(occluder_set->activeCount, 1);
  BBox3 b;
  b.lim[0] = Point3(-1, -1, nan);
  b.lim[1] = Point3(1, 1, 0);
  EXPECT_TRUE(box_occluded_on_every_path(b));
  b.lim[1].z = 10.01f;
  EXPECT_FALSE(box_occluded_on_every_path(b));
  destroy_occluder_set();
}

// Both lane paths give the plane sets' answers from cameras inside a box occluder (a set of one
// plane), inside a box's sphere (every set is a candidate), close to a quad's plane and among
// many occluders (up to seven planes per set).
TEST(OccluderSet, LanePathsAgreeFromEveryKindOfCamera)
{
  const float box_a[4][3] = {{6, 1, 0}, {-1, 4, 0}, {0, 0, 3}, {-4, 1, 25}};
  const float box_b[4][3] = {{2, 0, 0}, {0, 9, 0}, {0, 0, 2}, {8, -3, 40}};
  const float tilted[4][3] = {{-30, -2, 60}, {-10, -2, 60}, {-30, 12, 62}, {-10, 12, 62}};
  std::vector<OcclOccluder> list = {occl_box_occluder(box_a, 400), occl_box_occluder(box_b, 400),
    occl_quad_occluder(tilted, 400), quad_at(15, 3, 40)};
  for (int i = 0; i < 14; i++)
    list.push_back(quad_at(45.f + i, 1.f + i, 100.f + i));
  load_occl_chunk(write_occl_chunk(list));
  uint32_t seed = 7;
  auto rnd = [&] {
    seed = seed * 1103515245 + 12345;
    return float((seed >> 8) & 0xFFFF) / 65535.f * 2 - 1;
  };
  static const Point3 CAMS[] = {Point3(-4, 1, 25), Point3(-4.5f, 1.5f, 24), Point3(0, 0, 14.9995f), Point3(1, 2, -3),
    Point3(8, -3, 36)};
  int hidden = 0, boxes = 0;
  for (const Point3 &cam : CAMS)
  {
    occluder_set->prepareForView(cam, view_along_z(), 3);
    ASSERT_GT(occluder_set->activeCount, 0);
    for (int i = 0; i < 2000; i++)
    {
      Point3 c = add(cam, Point3(rnd() * 40, rnd() * 40, rnd() * 70));
      BBox3 b = box_at(c, 0.05f + 4 * fabsf(rnd()));
      if (i % 7 == 0)
        b.lim[i % 2].z = c.z; // flat
      bool any = false;
      for (int k = 0; k < occluder_set->activeCount; k++)
        any |= plane_set_hides_box(occluder_set->active[k], b);
      ASSERT_EQ(box_occluded_on_every_path(b), any) << i;
      hidden += any;
      boxes++;
    }
  }
  EXPECT_GT(hidden, boxes / 10);
  destroy_occluder_set();
}
