/*
 * Checks the physics queries against world objects built through the fixture: ray casts through
 * castPhysRay and PhysRayCast, the box query and segment sweeps. Shapes sit at known distances so
 * that hit points, normals and distances can be worked out by hand. castPhysRay and
 * sweepPhysSegment take the end point first and the start second. The tree tests run the same rays
 * with the query tree off and then on, and compare the results bit for bit.
 */
#include "physObjectTestUtil.h"
#include <random>

using namespace physvec;

using PhysQuery = PhysObjectTest;

namespace
{
// Exact comparison: it tells whether a setter stored the new start at all, not whether it came
// close.
bool same(const Point3 &a, const Point3 &b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

PhysShapeDesc capsule_desc(float r, float len)
{
  PhysShapeDesc d;
  d.initCapsule(r, len, tm_at(Point3(0, 0, 0)));
  return d;
}
PhysShapeDesc cylinder_desc(float r, float h)
{
  PhysShapeDesc d;
  d.initCylinder(r, h, tm_at(Point3(0, 0, 0)));
  return d;
}

// Every description gives a shape whose face toward -x lies 1 from its centre: spheres
// and boxes directly, capsules and cylinders across their axis (which the quarter turn
// lays along x, so a y-axis ray meets the side).
struct ShapeCase
{
  const char *name;
  std::vector<PhysShapeDesc> descs;
};

// An object placed at 5 along the ray's axis is therefore first met at 4. In the compound the
// sphere sits 3 out along +x, behind the box's face at -1.
std::vector<ShapeCase> shape_cases()
{
  PhysShapeDesc sph = sphere_desc(1), box = box_desc(2, 2, 2);
  PhysShapeDesc far_sphere = sph;
  far_sphere.localTm = tm_at(Point3(3, 0, 0));
  return {
    {"sphere", {sph}},
    {"box", {box}},
    {"compound", {far_sphere, box}},
    {"capsule", {capsule_desc(1, 4)}},
    {"cylinder", {cylinder_desc(1, 2)}},
  };
}
} // namespace

TEST_F(PhysQuery, TheNearerShapeWinsInEitherRegistryOrder)
{
  for (const ShapeCase &c : shape_cases())
    for (int near_first = 0; near_first < 2; near_first++)
    {
      SCOPED_TRACE(std::string(c.name) + (near_first ? " near first" : " far first"));
      // the capsule and cylinder lie along x: the ray runs along y for them
      bool along_y = c.descs[0].getKind() == PHYS_DESC_CAPSULE || c.descs[0].getKind() == PHYS_DESC_CYLINDER;
      Point3 axis = along_y ? Point3(0, 1, 0) : Point3(1, 0, 0);
      auto add = [&](float at) { return addObject(axis * at, c.descs); };
      PhysObject *near_obj = near_first ? add(5) : nullptr;
      PhysObject *far_obj = add(10);
      if (!near_first)
        near_obj = add(5);

      Point3 pt, n(7, 7, 7);
      PhysBody *b = nullptr;
      // Start at the origin and end 30 out: the near object at 5 shows its face at 4, with the
      // normal pointing back at the start, and the far object at 10 lies behind it.
      ASSERT_TRUE(castPhysRay(axis * 30.f, Point3(0, 0, 0), 1, pt, n, b));
      EXPECT_EQ(b, near_obj->body);
      EXPECT_POINT_NEAR(pt, axis * 4.f, 1e-4f);
      EXPECT_POINT_NEAR(n, -axis, 1e-4f);
      EXPECT_NE(b, far_obj->body);

      for (PhysObject *o : physModule.worldObjects)
        phys_destroy_object(o);
      physModule.worldObjects.clear();
    }
}

TEST_F(PhysQuery, MasksWithoutACommonBitAndShapelessBodiesAreNeverHit)
{
  PhysObject *blocked = addObject(Point3(5, 0, 0), {sphere_desc(1)}, 2);
  addBareBody(true); // no shape
  PhysObject *behind = addObject(Point3(10, 0, 0), {sphere_desc(1)}, 3);
  struct
  {
    int mask;
    PhysObject *expect;
  } rows[] = {{1, behind}, {2, blocked}, {3, blocked}, {4, nullptr}, {-1, blocked}};
  for (auto &r : rows)
  {
    SCOPED_TRACE(r.mask);
    Point3 pt, n;
    PhysBody *b = nullptr;
    bool hit = castPhysRay(Point3(20, 0, 0), Point3(0, 0, 0), r.mask, pt, n, b);
    EXPECT_EQ(hit, r.expect != nullptr);
    EXPECT_EQ(b, r.expect ? r.expect->body : nullptr);
    if (!r.expect)
      EXPECT_POINT_NEAR(pt, Point3(20, 0, 0), 0);
  }
}

TEST_F(PhysQuery, ARayStartingInsideASphereReportsTheNextBodyAlongIt)
{
  PhysObject *around = addObject(Point3(0, 0, 0), {sphere_desc(2)}, 1);
  PhysObject *next = addObject(Point3(6, 0, 0), {sphere_desc(1)}, 1);
  PhysRayCast r;
  // The start, 0.5 along x, lies inside the radius-2 sphere. The next sphere's face is at 6 - 1 =
  // 5, so the hit lies 4.5 from the start.
  r.init(Point3(1, 0, 0), Point3(0.5f, 0, 0), 20, world);
  r.cast();
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.hitOwner, next);
  EXPECT_POINT_NEAR(r.hitPos, Point3(5, 0, 0), 1e-5f);
  EXPECT_NEAR(r.hitDist, 4.5f, 1e-5f);

  // nothing beyond: a miss, never the sphere's far side or the point behind the start
  r.init(Point3(-1, 0, 0), Point3(0.5f, 0, 0), 20, world);
  r.cast();
  EXPECT_FALSE(r.hit);
  EXPECT_EQ(r.hitOwner, nullptr);
  (void)around;
}

TEST_F(PhysQuery, AMissKeepsThePointAndNormalOfTheLastHit)
{
  PhysObject *o = addObject(Point3(0, 5, 0), {box_desc(2, 2, 2)}, 1);
  PhysRayCast r;
  int inits = physModule.rayCastInits, casts = physModule.rayCastsRun;
  // The box of edge 2 centred at y 5 has its lower face at 4, which is also the distance along the
  // normalised direction.
  r.init(Point3(0, 2, 0), Point3(0, 0, 0), 10, world); // the direction is normalised by the cast
  EXPECT_EQ(r.mask, 1);
  EXPECT_EQ(r.pending, 1);
  r.cast();
  EXPECT_EQ(r.pending, 0);
  ASSERT_TRUE(r.hit);
  EXPECT_EQ(r.hitOwner, o);
  EXPECT_POINT_NEAR(r.hitPos, Point3(0, 4, 0), 1e-5f);
  EXPECT_POINT_NEAR(r.hitNormal, Point3(0, -1, 0), 1e-5f);
  EXPECT_NEAR(r.hitDist, 4.f, 1e-5f);

  r.setStart(Point3(3, 0, 0));
  r.cast();
  EXPECT_EQ(r.hit, 0);
  EXPECT_EQ(r.hitOwner, nullptr);
  // At x 3 the ray passes beside the box, whose half-edge is 1; hitDist falls back to maxDist.
  EXPECT_EQ(r.hitDist, 10.f);
  EXPECT_POINT_NEAR(r.hitPos, Point3(0, 4, 0), 0);
  EXPECT_POINT_NEAR(r.hitNormal, Point3(0, -1, 0), 0);
  EXPECT_EQ(physModule.rayCastInits, inits + 1);
  EXPECT_EQ(physModule.rayCastsRun, casts + 2);

  // a body without an owner object is hit with a null owner
  r.mask = 8;
  // The sphere at (3, 5, 0) lies on the moved ray; the body that addBody's shape belongs to has no
  // owner object.
  addBody<PhysSphereShape>(Point3(3, 5, 0), false, 1.f)->owner->collisionMask = 8;
  r.cast();
  EXPECT_EQ(r.hit, 1);
  EXPECT_EQ(r.hitOwner, nullptr);
}

TEST_F(PhysQuery, SettersTakeSmallChangesOnlyWhilePending)
{
  PhysRayCast r;
  r.init(Point3(1, 0, 0), Point3(1, 2, 3), 5, nullptr);
  struct
  {
    bool cast_first;
    Point3 start;
    float dist;
    bool start_taken, dist_taken;
  } rows[] = {
    {true, Point3(1.0005f, 2, 3), 5.005f, false, false},
    {true, Point3(1, 2, 3.002f), 5.02f, true, true},
    {true, Point3(1, 2.0009f, 3), 4.98f, false, true},
    {false, Point3(1.0001f, 2, 3), 5.001f, true, true}, // pending: anything is taken
  };
  // Start and maxDist are reset for each row, so every change is measured from (1, 2, 3) and 5.
  // After a cast, starts moved by 0.0005 or 0.0009 and a distance changed by 0.005 are refused,
  // while changes of 0.002 and 0.02 are taken, and taking one sets pending.
  for (auto &row : rows)
  {
    r.start = Point3(1, 2, 3);
    r.maxDist = 5;
    if (row.cast_first)
      r.cast();
    else
      r.pending = 1;
    r.setStart(row.start);
    EXPECT_EQ(same(r.start, row.start), row.start_taken);
    EXPECT_EQ(r.pending, row.start_taken || !row.cast_first ? 1 : 0);
    // Pending is reset between the two setters so that the distance check sees the same state the
    // start check did.
    r.pending = row.cast_first ? 0 : 1;
    r.setMaxDist(row.dist);
    EXPECT_EQ(r.maxDist == row.dist, row.dist_taken);
    EXPECT_EQ(r.pending, row.dist_taken || !row.cast_first ? 1 : 0);
  }
}

TEST_F(PhysQuery, BoxQueryReportsThe1024RegisteredLast)
{
  std::vector<PhysObject *> objs;
  // 1025 unit spheres lying within 0.6 of the origin all overlap the query box, whatever their
  // masks of 1, 2 or 4.
  for (int i = 0; i < 1025; i++)
    objs.push_back(addObject(Point3(float(i % 7) * 0.1f, 0, 0), {sphere_desc(1)}, 1 << (i % 3)));
  addBareBody(true);
  PhysObject *away = addObject(Point3(50, 0, 0), {sphere_desc(1)});
  PhysBody *no_owner = addBody<PhysSphereShape>(Point3(0, 0, 0), false, 1.f)->owner;

  BBox3 box;
  box.lim[0] = Point3(-0.5f, -0.5f, -0.5f);
  box.lim[1] = Point3(0.5f, 0.5f, 0.5f);
  Tab<PhysObject *> out(container_allocator);
  // The count and the output stop at 1024, although 1026 shapes touch the box. The last registered
  // come first, so out[1] is objs[1024], out[i] is objs[1025 - i], and objs[0] is left out.
  ASSERT_EQ(queryPhysBodiesInBox(box, out), 1024);
  ASSERT_EQ(out.size(), 1024);
  EXPECT_EQ(out[0], nullptr) << "the ownerless body registered last";
  for (int i = 1; i < 1024; i++)
    ASSERT_EQ(out[i], objs[1025 - i]) << i;
  EXPECT_EQ(no_owner->owner, nullptr);

  // the closed box touches a sphere whose surface lies on its face
  box.lim[0] = Point3(51, -2, -2);
  // The sphere at 50 with radius 1 reaches x 51, exactly the box's lower face.
  box.lim[1] = Point3(52, 2, 2);
  ASSERT_EQ(queryPhysBodiesInBox(box, out), 1);
  EXPECT_EQ(out[0], away);
  box.lim[0].x = 51.01f;
  EXPECT_EQ(queryPhysBodiesInBox(box, out), 0);
  EXPECT_EQ(out.size(), 0);
}

TEST_F(PhysQuery, SweepSkipsItselfMasksAndFilteredMaterials)
{
  PhysObject *mover = addObject(Point3(0, 0, 0), {sphere_desc(1)});
  PhysObject *filtered = addObject(Point3(3, 0, 0), {sphere_desc(0.5f)});
  PhysObject *masked = addObject(Point3(4, 0, 0), {sphere_desc(0.5f)}, 2);
  PhysObject *wall = addObject(Point3(8, 0, 0), {box_desc(1, 4, 4)});
  PhysObject *nearer = addObject(Point3(6, 0, 0), {sphere_desc(0.5f)}); // registered after the wall
  mover->setMaterial(1);
  filtered->setMaterial(2);
  setPhysCollisionFilter(1, 2, false);

  Point3 pt;
  // The segment itself is tested, not the mover's sphere. From the origin it meets nearer's face
  // at 6 - 0.5 = 5.5; filtered (2.5) and masked (3.5) are passed by, and the mover, which contains
  // the start, is skipped.
  ASSERT_TRUE(sweepPhysSegment(Point3(20, 0, 0), Point3(0, 0, 0), mover->body, pt));
  EXPECT_POINT_NEAR(pt, Point3(5.5f, 0, 0), 1e-5f);

  phys_destroy_object(nearer);
  // nearer was pushed last, so dropping the last entry takes its freed pointer out of the object
  // list.
  physModule.worldObjects.erase(physModule.worldObjects.size() - 1);
  ASSERT_TRUE(sweepPhysSegment(Point3(20, 0, 0), Point3(0, 0, 0), mover->body, pt));
  EXPECT_POINT_NEAR(pt, Point3(7.5f, 0, 0), 1e-5f);

  // filter and mask open: the first obstacles count again
  setPhysCollisionFilter(1, 2, true);
  ASSERT_TRUE(sweepPhysSegment(Point3(20, 0, 0), Point3(0, 0, 0), mover->body, pt));
  EXPECT_POINT_NEAR(pt, Point3(2.5f, 0, 0), 1e-5f);
  filtered->body->collisionMask = 2;
  // Masks 2 and 3 share bit 2, so filtered still blocks at 2.5. Once the mover is back on 1,
  // neither filtered nor masked shares a bit with it, and the wall's face at 8 - 0.5 = 7.5 is met.
  mover->body->collisionMask = 3;
  ASSERT_TRUE(sweepPhysSegment(Point3(20, 0, 0), Point3(0, 0, 0), mover->body, pt));
  EXPECT_POINT_NEAR(pt, Point3(2.5f, 0, 0), 1e-5f);
  mover->body->collisionMask = 1;
  ASSERT_TRUE(sweepPhysSegment(Point3(20, 0, 0), Point3(0, 0, 0), mover->body, pt));
  EXPECT_POINT_NEAR(pt, Point3(7.5f, 0, 0), 1e-5f);

  // a miss leaves the end point
  EXPECT_FALSE(sweepPhysSegment(Point3(0, 0, -9), Point3(0, 0, 0), mover->body, pt));
  // The sweep along -z from the origin meets nothing, so the point is left at the end, (0, 0, -9).
  EXPECT_POINT_NEAR(pt, Point3(0, 0, -9), 0);
  (void)masked, (void)wall;
}

namespace
{
struct CastResult
{
  bool hit;
  Point3 point, normal;
  PhysBody *body;
};

// a is the start and b the end. The normal starts as (9, 9, 9), so a miss leaves the same bits in
// both runs.
CastResult cast_once(const Point3 &a, const Point3 &b, int mask)
{
  CastResult r{false, Point3(0, 0, 0), Point3(9, 9, 9), nullptr};
  r.hit = castPhysRay(b, a, mask, r.point, r.normal, r.body);
  return r;
}

// memcmp compares the raw bits, so even a different sign of zero or a difference in the last
// rounding bit between the two runs fails.
bool same_bits(const CastResult &a, const CastResult &b)
{
  return a.hit == b.hit && a.body == b.body && memcmp(&a.point, &b.point, sizeof(Point3)) == 0 &&
         memcmp(&a.normal, &b.normal, sizeof(Point3)) == 0;
}
} // namespace

// The tree must give the registry walk's results to the bit: nearest hits, ties between
// coinciding shapes (the one registered first wins), masks, shapeless bodies, huge boxes.
TEST_F(PhysQuery, TheTreeGivesTheWalksResultsToTheBit)
{
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.f, 20.f), sz(0.2f, 1.5f);
  std::vector<Point3> spots;
  for (int i = 0; i < 300; i++)
  {
    Point3 p(u(rng), u(rng), u(rng));
    // i - 5 is also 4 mod 5, so the twin is a compound of the same fixed sizes placed on the same
    // spot.
    if (i % 10 == 9) // a twin of the compound five bodies back: exact ties
      p = spots[i - 5];
    spots.push_back(p);
    PhysShapeDesc d;
    TMatrix tm = tm_at(Point3(0, 0, 0));
    switch (i % 5)
    {
      case 0: d = sphere_desc(sz(rng)); break;
      case 1: d = box_desc(sz(rng), sz(rng) * 2, sz(rng)); break;
      case 2: d.initCapsule(sz(rng) * 0.5f, 2.f, tm); break;
      case 3: d.initCylinder(sz(rng), 1.5f, tm); break;
      default: d = sphere_desc(1); d.localTm = tm_at(Point3(0, 1, 0)); break;
    }
    if (i % 5 == 4)
      addObject(p, {d, box_desc(1, 1, 1)}, 1 + (i % 3));
    else
      addObject(p, {d}, 1 + (i % 3));
    if (i % 50 == 0)
      addBareBody(true);
  }
  addObject(Point3(10, -1, 10), {box_desc(200, 0.5f, 200)}); // a floor spanning everything

  std::vector<std::pair<Point3, Point3>> rays;
  for (int i = 0; i < 2000; i++)
  {
    Point3 a(u(rng), u(rng), u(rng)), b(u(rng), u(rng), u(rng));
    // Every 7th ray runs along z to z = -5, every 11th starts at a body's centre, and every 13th
    // has zero length.
    if (i % 7 == 0) // along an axis
      b = Point3(a.x, a.y, -5.f);
    if (i % 11 == 0) // from a body's centre
      a = spots[i % spots.size()];
    if (i % 13 == 0)
      b = a;
    rays.push_back({a, b});
  }
  const int masks[] = {1, 2, 4, -1};

  setPhysQueryTree(false);
  std::vector<CastResult> walk;
  for (auto &r : rays)
    for (int m : masks)
      walk.push_back(cast_once(r.first, r.second, m));
  setPhysQueryTree(true);
  physQueryStats = PhysQueryStats{};
  size_t k = 0;
  int hits = 0;
  for (auto &r : rays)
    for (int m : masks)
    {
      CastResult t = cast_once(r.first, r.second, m);
      hits += t.hit;
      ASSERT_TRUE(same_bits(t, walk[k])) << "ray " << k / 4 << " mask " << m;
      k++;
    }
  // Nothing moves between the casts, so a single build serves all 8000 casts (2000 rays × 4
  // masks). The hit bounds make sure that both hits and misses were compared.
  EXPECT_EQ(physQueryStats.treeBuilds, 1);
  EXPECT_GT(physQueryStats.treeCasts, 7990);
  EXPECT_GT(hits, 2000);
  EXPECT_LT(hits, 7900);
}

TEST_F(PhysQuery, TheTreeFollowsMovesRegistrationsAndMasks)
{
  PhysObject *a = addObject(Point3(5, 0, 0), {sphere_desc(1)});
  PhysObject *b = addObject(Point3(10, 0, 0), {sphere_desc(1)});
  for (int i = 0; i < 8; i++)
    cast_once(Point3(0, 0, 0), Point3(20, 0, 0), 1);
  ASSERT_EQ(physQueryStats.treeBuilds >= 1, true);
  int casts = physQueryStats.treeCasts;
  EXPECT_EQ(cast_once(Point3(0, 0, 0), Point3(20, 0, 0), 1).body, a->body);
  EXPECT_EQ(physQueryStats.treeCasts, casts + 1);

  place_body(a->body, Point3(5, 5, 0)); // moved out of the way
  EXPECT_EQ(cast_once(Point3(0, 0, 0), Point3(20, 0, 0), 1).body, b->body);
  place_body(a->body, Point3(3, 0, 0));
  for (int i = 0; i < 8; i++)
    EXPECT_EQ(cast_once(Point3(0, 0, 0), Point3(20, 0, 0), 1).body, a->body);

  b->body->collisionMask = 2;
  // Starting at 4, on the far surface of a (centre 3, radius 1), the ray with mask 1 finds nothing
  // once b has mask 2.
  EXPECT_EQ(cast_once(Point3(4, 0, 0), Point3(20, 0, 0), 1).body, nullptr);
  EXPECT_EQ(cast_once(Point3(4, 0, 0), Point3(20, 0, 0), 2).body, b->body);

  // registered after the tree was built, without being moved since
  PhysBody *late = addBody<PhysSphereShape>(Point3(15, 0, 0), false, 1.f)->owner;
  late->collisionMask = 2;
  // With b out of the registry, the late sphere at 15 is the only mask-2 body on the ray, so the
  // tree must take in a body registered after its build. b is registered again afterwards.
  unregisterPhysBody(b->body);
  EXPECT_EQ(cast_once(Point3(4, 0, 0), Point3(20, 0, 0), 2).body, late);
  registerPhysBody(b->body);
}

// The segment box is clamped for an infinite start; the shapes' tests answer NaN points for
// such segments, which are not taken as hits.
TEST_F(PhysQuery, AnInfiniteStartHitsNothingAndReportsNoNaN)
{
  addObject(Point3(5, 0, 0), {sphere_desc(1)});
  addObject(Point3(5, 3, 0), {box_desc(1, 1, 1)});
  addObject(Point3(5, 6, 0), {box_desc(1, 1, 1), sphere_desc(1)});
  PhysShapeDesc cap;
  cap.initCapsule(0.5f, 3, tm_at(Point3(0, 0, 0)));
  addObject(Point3(5, 9, 0), {cap});
  PhysObject *mover = addObject(Point3(0, -5, 0), {sphere_desc(0.1f)});
  for (float y : {0.f, 3.f, 6.f, 9.f})
  {
    SCOPED_TRACE(y);
    Point3 pt, n(7, 7, 7);
    PhysBody *b = nullptr;
    // The start is -infinity and the end is 10. A miss leaves the point at the end and the normal
    // at its sentinel (7, 7, 7).
    EXPECT_FALSE(castPhysRay(Point3(10, y, 0), Point3(-INFINITY, y, 0), 1, pt, n, b));
    EXPECT_EQ(b, nullptr);
    EXPECT_POINT_NEAR(pt, Point3(10, y, 0), 0);
    EXPECT_POINT_NEAR(n, Point3(7, 7, 7), 0);
    EXPECT_FALSE(sweepPhysSegment(Point3(10, y, 0), Point3(-INFINITY, y, 0), mover->body, pt));
    EXPECT_POINT_NEAR(pt, Point3(10, y, 0), 0);
    // finite segments along the same lines still hit
    EXPECT_TRUE(castPhysRay(Point3(10, y, 0), Point3(-10, y, 0), 1, pt, n, b));
  }
}
