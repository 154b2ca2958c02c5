/*
 * Tests segment intersection, bounds and containment for each physics shape type. make_shape
 * attaches every shape to a body, so queries run in that body's frame. check_segments runs a table
 * of SegCase rows against one shape. Several tests move the body with place_body or setTm after
 * the shape is attached, and expect derived data such as centres, face planes and compound bounds
 * to follow. The cases cover misses, segments that start inside, lengths below the tolerance, and
 * scaled axes.
 */
#include "physTestUtil.h"

using namespace physvec;

namespace
{
// Every shape placed at the origin of an identity body frame.
template <class S, class... Args>
S *make_shape(PhysBody &b, Args &&...args)
{
  // The shape is built with a pointer to its body and then installed on it, so tests can reach the
  // body from the shape through owner.
  S *s = new_obj<S>(&b, std::forward<Args>(args)...);
  b.setShape(s);
  return s;
}

// One row of a segment table: the segment p0 to p1, whether it should hit, and, for hits only, the
// expected first contact point and outward normal.
struct SegCase
{
  const char *what;
  Point3 p0, p1;
  bool hit;
  Point3 point, normal;
};

void check_segments(PhysShape *s, std::initializer_list<SegCase> cases)
{
  for (const SegCase &c : cases)
  {
    SCOPED_TRACE(c.what);
    // The outputs start at 99, a value no row expects, so a hit that leaves pt or n unwritten
    // fails the comparison.
    Point3 pt(99, 99, 99), n(99, 99, 99);
    bool hit = s->intersectSegment(c.p0, c.p1, pt, n);
    EXPECT_EQ(hit, c.hit);
    // Point and normal are compared only when the shape and the row agree on a hit; a disagreement
    // has already been reported by the line above.
    if (hit && c.hit)
    {
      EXPECT_POINT_NEAR(pt, c.point, 1e-5f);
      EXPECT_POINT_NEAR(n, c.normal, 1e-5f);
    }
  }
}
} // namespace

TEST(PhysShapeSegments, Sphere)
{
  PhysBody b;
  PhysSphereShape *s = make_shape<PhysSphereShape>(b, 1.f);
  // Unit sphere at the origin: a segment that ends inside still hits at its entry point, but one
  // that starts inside, or has zero length even on the surface, reports no hit.
  check_segments(s, {
    {"through", {-3, 0, 0}, {3, 0, 0}, true, {-1, 0, 0}, {-1, 0, 0}},
    {"ends inside", {0, -3, 0}, {0, 0, 0}, true, {0, -1, 0}, {0, -1, 0}},
    {"short of it", {-3, 0, 0}, {-1.5f, 0, 0}, false, {}, {}},
    {"beside it", {-3, 1.5f, 0}, {3, 1.5f, 0}, false, {}, {}},
    {"starts inside", {0, 0, 0}, {3, 0, 0}, false, {}, {}},
    {"starts inside, passes the centre", {-0.5f, 0, 0}, {3, 0, 0}, false, {}, {}},
    {"zero length on the surface", {-1, 0, 0}, {-1, 0, 0}, false, {}, {}},
  });
}

TEST(PhysShapeSegments, Capsule)
{
  PhysBody b;
  PhysCapsuleShape *s = make_shape<PhysCapsuleShape>(b, 0.5f, 2.f); // axis z from -1 to 1
  // Length 2 puts the axis ends at z -1 and 1, and the radius 0.5 reaches past them, so boundsMax
  // z is 1 + 0.5 = 1.5, which is also the bounding radius.
  EXPECT_POINT_NEAR(s->endA, Point3(0, 0, -1), 0);
  EXPECT_POINT_NEAR(s->boundsMax, Point3(0.5f, 0.5f, 1.5f), 0);
  EXPECT_FLOAT_EQ(s->getBoundingRadius(), 1.5f);
  // In "parallel beside the axis" the segment at x 0.3 meets the lower cap sphere (centre z -1,
  // radius 0.5) where 0.09 + (z + 1)^2 = 0.25, so z = -1.4, and the normal is (0.3, 0, -0.4) /
  // 0.5.
  check_segments(s, {
    {"side", {-3, 0, 0.5f}, {3, 0, 0.5f}, true, {-0.5f, 0, 0.5f}, {-1, 0, 0}},
    {"end cap along the axis", {0, 0, 4}, {0, 0, 0}, true, {0, 0, 1.5f}, {0, 0, 1}},
    {"slanted", {-3, 0, -3}, {3, 0, 3}, true, {-0.5f, 0, -0.5f}, {-1, 0, 0}},
    {"parallel beside the axis", {0.3f, 0, -4}, {0.3f, 0, 0}, true, {0.3f, 0, -1.4f}, {0.6f, 0, -0.8f}},
    {"past the cap", {-3, 0, 2}, {3, 0, 2}, false, {}, {}},
    {"starts inside", {0, 0, 0}, {3, 0, 0}, false, {}, {}},
  });
}

TEST(PhysShapeSegments, Cylinder)
{
  PhysBody b;
  PhysCylinderShape *s = make_shape<PhysCylinderShape>(b, 1.f, 2.f);
  // Radius 1 and height 2 give a bounding radius of sqrt(1^2 + 1^2), the distance from the centre
  // to the rim of a cap.
  EXPECT_FLOAT_EQ(s->getBoundingRadius(), sqrtf(2.f));
  check_segments(s, {
    {"top cap", {0.5f, 0, 3}, {0.5f, 0, -3}, true, {0.5f, 0, 1}, {0, 0, 1}},
    {"bottom cap", {0.5f, 0, -3}, {0.5f, 0, 3}, true, {0.5f, 0, -1}, {0, 0, -1}},
    {"side", {-3, 0, 0}, {3, 0, 0}, true, {-1, 0, 0}, {-1, 0, 0}},
    {"above the top", {-3, 0, 1.2f}, {3, 0, 1.2f}, false, {}, {}},
    {"starts inside", {0, 0, 0}, {3, 0, 0}, false, {}, {}},
  });
  // (0.9, 0, 0.9) lies within radius and height; (0.9, 0.9, 0) is about 1.27 from the axis; z 1.1
  // is above the top cap at 1.
  EXPECT_TRUE(s->containsPoint({0.9f, 0, 0.9f}));
  EXPECT_FALSE(s->containsPoint({0.9f, 0.9f, 0}));
  EXPECT_FALSE(s->containsPoint({0, 0, 1.1f}));
}

TEST(PhysShapeSegments, Box)
{
  PhysBody b;
  // A size of 2 per axis puts the faces at -1 and 1, as the expected hits show; a segment that
  // only reaches a face, or starts inside, counts as no hit.
  PhysBoxShape *s = make_shape<PhysBoxShape>(b, Point3(2, 2, 2));
  check_segments(s, {
    {"front face", {-3, 0.2f, 0.3f}, {3, 0.2f, 0.3f}, true, {-1, 0.2f, 0.3f}, {-1, 0, 0}},
    {"top face", {0.1f, 5, 0}, {0.1f, 0, 0}, true, {0.1f, 1, 0}, {0, 1, 0}},
    {"ends on the face", {-3, 0, 0}, {-1, 0, 0}, false, {}, {}},
    {"starts inside", {0, 0, 0}, {3, 0, 0}, false, {}, {}},
    {"misses the corner", {-3, 1.2f, 0}, {3, 1.2f, 0}, false, {}, {}},
  });
}

TEST(PhysShapeSegments, LocalVariantsApplyTheirPlacementFirst)
{
  PhysBody b;
  // The shape's own offset (0, 2, 0) is added to the body position (1, 0, 0), so the world centre
  // is (1, 2, 0) and a segment falling from y 5 meets the top of the unit sphere at y 3.
  PhysLocalSphereShape *s = make_shape<PhysLocalSphereShape>(b, 1.f, translation_tm({0, 2, 0}));
  place_body(&b, {1, 0, 0});
  EXPECT_POINT_NEAR(s->centre, Point3(1, 2, 0), 0);
  Point3 pt, n;
  ASSERT_TRUE(s->intersectSegment({1, 5, 0}, {1, 0, 0}, pt, n));
  EXPECT_POINT_NEAR(pt, Point3(1, 3, 0), 1e-6f);
}

TEST(PhysShapeSegments, CompoundReportsTheNearestChild)
{
  PhysBody b;
  PhysCompoundShape *c = make_shape<PhysCompoundShape>(b);
  c->addSphere(1, translation_tm({0, 0, 0}));
  c->addBox({1, 1, 1}, translation_tm({-3, 0, 0})); // later, but nearer to the start
  place_body(&b, {0, 0, 0});
  Point3 pt, n;
  // From x -10 the box (faces at -3.5 and -2.5) is met first; from x 10 the sphere at x 1 is met
  // first. The reported child follows distance along the segment, not the order the children were
  // added.
  ASSERT_TRUE(c->intersectSegment({-10, 0, 0}, {10, 0, 0}, pt, n));
  EXPECT_POINT_NEAR(pt, Point3(-3.5f, 0, 0), 1e-5f);
  EXPECT_POINT_NEAR(n, Point3(-1, 0, 0), 1e-6f);
  ASSERT_TRUE(c->intersectSegment({10, 0, 0}, {-10, 0, 0}, pt, n));
  EXPECT_POINT_NEAR(pt, Point3(1, 0, 0), 1e-5f);
  // The bounds are the union of the children: the box supplies x -3.5, and the sphere supplies the
  // rest.
  EXPECT_POINT_NEAR(c->boundsMin, Point3(-3.5f, -1, -1), 1e-6f);
  EXPECT_POINT_NEAR(c->boundsMax, Point3(1, 1, 1), 1e-6f);
}

TEST(PhysShapes, NewBoxRadiusAndEmptyCompoundBounds)
{
  PhysBody b;
  // This box is never set on the body, yet it reports a bounding radius of 0.02; its local corners
  // are already laid out at half the size 4 per axis, with corner 6 all positive and corner 3
  // positive only in y.
  PhysBoxShape *box = new_obj<PhysBoxShape>(&b, Point3(4, 4, 4));
  EXPECT_FLOAT_EQ(box->getBoundingRadius(), 0.02f);
  EXPECT_POINT_NEAR(box->localCorners[6], Point3(2, 2, 2), 0);
  EXPECT_POINT_NEAR(box->localCorners[3], Point3(-2, 2, -2), 0);
  del_obj(box);

  // An empty compound has no valid bounds, the same 0.02 radius, and no segment hits it.
  PhysCompoundShape *c = make_shape<PhysCompoundShape>(b);
  EXPECT_FALSE(c->boundsValid());
  EXPECT_FLOAT_EQ(c->getBoundingRadius(), 0.02f);
  Point3 pt, n;
  EXPECT_FALSE(c->intersectSegment({-1, 0, 0}, {1, 0, 0}, pt, n));
}

TEST(PhysShapes, BoxFacesPointOutwardAndAZeroAxisLeavesThemUnnormalised)
{
  PhysBody b;
  PhysBoxShape *box = make_shape<PhysBoxShape>(b, Point3(2, 4, 6));
  // Faces are expected in the order -z, +z, -y, +x, +y, -x; each plane holds its outward normal
  // and, in [3], minus the half extent along it, so n·p + w is zero on the face.
  const Point3 outward[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}};
  const float dist[6] = {3, 3, 2, 1, 2, 1};
  for (int f = 0; f < 6; f++)
  {
    EXPECT_POINT_NEAR(Point3(box->facePlanes[f][0], box->facePlanes[f][1], box->facePlanes[f][2]), outward[f], 1e-6f);
    EXPECT_FLOAT_EQ(box->facePlanes[f][3], -dist[f]);
  }

  // With m[0][0] zeroed in the body matrix, face 2's normal is expected to come out as the zero
  // vector, left unnormalised, while its offset stays finite.
  TMatrix4 flat;
  flat.identity();
  flat.m[0][0] = 0;
  TMatrix4 inv;
  inv.identity();
  b.setTm(flat, inv);
  EXPECT_POINT_NEAR(Point3(box->facePlanes[2][0], box->facePlanes[2][1], box->facePlanes[2][2]), Point3(0, 0, 0), 0);
  EXPECT_TRUE(std::isfinite(box->facePlanes[2][3]));
}

TEST(PhysShapes, CompoundGrowsInSteps)
{
  PhysBody b;
  PhysCompoundShape *c = make_shape<PhysCompoundShape>(b);
  TMatrix4 id;
  id.identity();
  // Adding 17 children forces growth past the first block, and the test asks only for a capacity
  // of at least 32. Each child shape gets the compound's body as owner, and a later cylinder lands
  // at index 17 with its own type.
  for (int i = 0; i < 17; i++)
    c->addCapsule(0.1f, 1, id);
  EXPECT_EQ(c->childCount, 17);
  EXPECT_GE(c->capacity, 32);
  EXPECT_EQ(c->children[16].shape->owner, &b);
  c->addCylinder(1, 1, id);
  EXPECT_EQ(c->children[17].shape->type, PHYS_SHAPE_CYLINDER);
}

TEST(PhysShapeSegments, ShorterThanTheToleranceHitsNothing)
{
  PhysBody sb, cb, yb, bb, kb;
  PhysShape *shapes[] = {make_shape<PhysSphereShape>(sb, 1.f), make_shape<PhysCapsuleShape>(cb, 1.f, 1.f),
    make_shape<PhysCylinderShape>(yb, 1.f, 2.f), make_shape<PhysBoxShape>(bb, Point3(2, 2, 2)),
    make_shape<PhysCompoundShape>(kb)};
  static_cast<PhysCompoundShape *>(shapes[4])->addSphere(1, translation_tm({0, 0, 0}));
  place_body(&kb, {0, 0, 0});
  for (PhysShape *s : shapes)
  {
    SCOPED_TRACE(s->type);
    Point3 pt, n;
    // A zero-length segment just outside x -1, and one 5e-7 long starting on the surface, both
    // fall under the length every shape here rejects; a 6-unit segment through y 0.1, z 0.1 hits
    // each shape.
    EXPECT_FALSE(s->intersectSegment({-1.0000001f, 0.1f, 0.1f}, {-1.0000001f, 0.1f, 0.1f}, pt, n));
    EXPECT_FALSE(s->intersectSegment({-1.f, 0.1f, 0.1f}, {-1.f + 5e-7f, 0.1f, 0.1f}, pt, n));
    EXPECT_TRUE(s->intersectSegment({-3.f, 0.1f, 0.1f}, {3.f, 0.1f, 0.1f}, pt, n));
  }
}

TEST(PhysShapeSegments, ScaledAxesStretchCapsulesAndCylinders)
{
  TMatrix4 tall;
  tall.identity();
  tall.m[2][2] = 3; // caps follow the axis length, the radius does not
  TMatrix4 inv;
  matrix44_inverse(tall, inv);
  PhysBody cb, yb;
  PhysCapsuleShape *cap = make_shape<PhysCapsuleShape>(cb, 0.5f, 2.f);
  PhysCylinderShape *cyl = make_shape<PhysCylinderShape>(yb, 0.5f, 2.f);
  cb.setTm(tall, inv);
  yb.setTm(tall, inv);
  Point3 pt, n;
  // With z scaled by 3, the axis half-length 1 becomes 3 while the radius stays 0.5, so z 2.5 is
  // still on the straight side, and the cylinder's top cap moves to z 3.
  ASSERT_TRUE(cap->intersectSegment({-3, 0, 2.5f}, {3, 0, 2.5f}, pt, n));
  EXPECT_POINT_NEAR(pt, Point3(-0.5f, 0, 2.5f), 1e-5f);
  ASSERT_TRUE(cyl->intersectSegment({-3, 0, 2.5f}, {3, 0, 2.5f}, pt, n));
  EXPECT_POINT_NEAR(pt, Point3(-0.5f, 0, 2.5f), 1e-5f);
  ASSERT_TRUE(cyl->intersectSegment({0, 0.2f, 9}, {0, 0.2f, 0}, pt, n));
  EXPECT_POINT_NEAR(pt, Point3(0, 0.2f, 3), 1e-5f);
}
