/*
 * Tests body groups. A group keeps an ordered member list and a bounding box, and is marked dirty
 * when a member leaves that box. It holds one face cache per cache-offering static shape and
 * rebuilds them all when the static registry changes. Before a refill it empties a cache that is
 * too large for the group box or has grown past twice its first fill. It also lends its cache to
 * the static shape for the length of each collision pair with a member. FakeMesh and FakeCache
 * count creations, fills and resets; ProbeShape records which cache the mesh held during a pair.
 */
#include "physSceneUtil.h"
#include <physics/ost_physGroups.h>

using namespace physvec;

namespace
{
struct FakeCache : PhysMeshFaceCache
{
  // The tests set faces directly, and each FakeMesh fill adds to it. reset zeroes it after the
  // base reset and counts the resets.
  int faces = 0, resets = 0;
  using PhysMeshFaceCache::PhysMeshFaceCache;
  int faceCount() override { return faces; }
  void reset() override
  {
    PhysMeshFaceCache::reset();
    faces = 0;
    resets++;
  }
};

// A static box standing in for the level mesh: it offers caches and records how they are used.
struct FakeMesh : PhysBoxShape
{
  int created = 0;
  // The count recorded at the start of a fill is 0 when the cache was emptied just before.
  std::vector<std::pair<FakeCache *, int>> fills; // cache, its face count when the fill began
  int facesPerFill = 4;
  PhysMeshFaceCache *current = nullptr, *seenCurrent = nullptr;

  FakeMesh(PhysBody *o) : PhysBoxShape(o, Point3(100, 1, 100)) {}
  PhysMeshFaceCache *createFaceCache() override
  {
    created++;
    return new_obj<FakeCache>(this);
  }
  void fillFaceCache(PhysMeshFaceCache *cache, const Point3 &lo, const Point3 &hi) override
  {
    FakeCache *c = static_cast<FakeCache *>(cache);
    fills.push_back({c, c->faces});
    c->faces += facesPerFill;
    // A negative firstFillCount marks a cache not filled yet. The count after the first fill is
    // what the overgrowth check compares against.
    if (c->firstFillCount < 0)
      c->firstFillCount = c->faces;
    // An empty query box (lo above hi, as for a group with no members) leaves the cache box
    // untouched, so it stays invalid.
    if (lo.x <= hi.x)
    {
      c->boxMin = Point3(fminf(c->boxMin.x, lo.x), fminf(c->boxMin.y, lo.y), fminf(c->boxMin.z, lo.z));
      c->boxMax = Point3(fmaxf(c->boxMax.x, hi.x), fmaxf(c->boxMax.y, hi.y), fmaxf(c->boxMax.z, hi.z));
    }
  }
  void setCurrentFaceCache(PhysMeshFaceCache *cache) override { current = cache; }
  int collideShape(PhysBody *, PhysShape *) override
  {
    // Records the cache that was current when the pair ran, so a test can check it was lent.
    seenCurrent = current;
    return 1;
  }
};

// A member's shape that notes which cache the static shape it meets holds during the pair.
struct ProbeShape : PhysSphereShape
{
  PhysMeshFaceCache *seen = nullptr;
  int pairs = 0;
  using PhysSphereShape::PhysSphereShape;
  int collideShape(PhysBody *, PhysShape *other) override
  {
    pairs++;
    if (FakeMesh *m = dynamic_cast<FakeMesh *>(other))
      seen = m->current;
    return 1;
  }
};
} // namespace

class PhysGroups : public PhysSceneTest
{
protected:
  PhysBodyGroup *group = nullptr;

  void SetUp() override
  {
    PhysSceneTest::SetUp();
    group = createPhysBodyGroup();
  }
  FakeMesh *staticMesh()
  {
    FakeMesh *m = addBody<FakeMesh>(Point3(0, 0, 0), true);
    // Zero mass and zero inertia.
    m->owner->dynamics->setMass(Point3(0, 0, 0), 0);
    return m;
  }
  PhysBody *member(const Point3 &p)
  {
    PhysBody *b = addBody<ProbeShape>(p, true, 0.5f)->owner;
    // Both the body's group pointer and the group's list are set.
    b->group = group;
    group->addBody(b);
    return b;
  }
};

TEST_F(PhysGroups, MembershipIsKeptOnceAndInOrder)
{
  PhysBody *a = member({0, 0, 0}), *b = member({3, 0, 0});
  // Adding a again is ignored. The box is the union of two radius-0.5 spheres at x 0 and 3, which
  // gives -0.5 to 3.5.
  group->addBody(a);
  ASSERT_EQ(group->bodies.size(), 2);
  EXPECT_EQ(group->bodies[0], a);
  EXPECT_EQ(group->bodies[1], b);
  EXPECT_TRUE(group->dirty);
  EXPECT_POINT_NEAR(group->boxMin, Point3(-0.5f, -0.5f, -0.5f), 1e-6f);
  EXPECT_POINT_NEAR(group->boxMax, Point3(3.5f, 0.5f, 0.5f), 1e-6f);

  // Removing a body that is not a member leaves the list as it was. Removing a member also clears
  // its group pointer.
  PhysBody *stranger = addBareBody(true);
  group->removeBody(stranger);
  EXPECT_EQ(group->bodies.size(), 2);
  group->removeBody(a);
  ASSERT_EQ(group->bodies.size(), 1);
  EXPECT_EQ(group->bodies[0], b);
  EXPECT_EQ(a->group, nullptr);
}

TEST_F(PhysGroups, MemberLeavingTheGroupBoxMarksItDirty)
{
  PhysBody *a = member({0, 0, 0});
  member({3, 0, 0});
  struct Case
  {
    Point3 to;
    bool dirty;
  } cases[] = {{{1, 0, 0}, false}, {{2.9f, 0, 0}, false}, {{3.1f, 0, 0}, true}, {{1, 0.1f, 0}, true}, {{-0.1f, 0, 0}, true}};
  for (const Case &c : cases)
  {
    group->dirty = false;
    place_body(a, c.to);
    EXPECT_EQ(group->dirty, c.dirty) << c.to.x << " " << c.to.y;
  }
}

TEST_F(PhysGroups, StaticRegistryChangeRebuildsEveryCache)
{
  FakeMesh *mesh = staticMesh();
  member({0, 2, 0});
  PhysBodyGroup *other = createPhysBodyGroup();
  group->updateFaceCaches();
  other->updateFaceCaches();
  ASSERT_EQ(group->caches.size(), 1);
  ASSERT_EQ(other->caches.size(), 1);
  // One cache per group for the one mesh. The other group has no members but still gets a cache.
  EXPECT_EQ(mesh->created, 2);
  EXPECT_EQ(group->caches[0]->owner, mesh);
  PhysMeshFaceCache *first = group->caches[0];

  group->updateFaceCaches();
  EXPECT_EQ(mesh->created, 2) << "same registry: caches kept";
  EXPECT_EQ(group->caches[0], first);

  staticBody({50, 0, 0}); // a sphere: offers no cache, but changes the registry
  group->updateFaceCaches();
  other->updateFaceCaches();
  // The registry change makes both groups create new caches, so the count goes from 2 to 4.
  EXPECT_EQ(mesh->created, 4);
  EXPECT_EQ(group->caches.size(), 1);
  EXPECT_EQ(static_cast<FakeCache *>(group->caches[0])->faces, 4) << "a fresh cache, filled once";
  destroyPhysBodyGroup(other);
}

TEST_F(PhysGroups, CacheFarBeyondTheGroupIsEmptiedBeforeItsRefill)
{
  FakeMesh *mesh = staticMesh();
  member({0, 2, 0}); // group box 1×1×1, so V is 1
  group->updateFaceCaches();
  FakeCache *c = static_cast<FakeCache *>(group->caches[0]);
  struct Case
  {
    float side; // of the cache box
    int faces;
    bool emptied;
  } cases[] = {
    {1.1f, 11, false}, // 1.33 V
    {1.2f, 11, true}, // 1.73 V
    {1.2f, 10, false}, // not more than 10 faces
    {3.f, 10, false},
  };
  for (const Case &k : cases)
  {
    c->faces = k.faces;
    // Setting firstFillCount equal to faces keeps the growth rule from firing, so only the volume
    // rule is tested.
    c->firstFillCount = k.faces;
    c->boxMin = Point3(0, 0, 0);
    c->boxMax = Point3(k.side, k.side, k.side);
    c->resets = 0;
    mesh->fills.clear();
    group->updateFaceCaches();
    EXPECT_EQ(c->resets, k.emptied ? 1 : 0) << k.side << " " << k.faces;
    ASSERT_EQ(mesh->fills.size(), 1u);
    EXPECT_EQ(mesh->fills[0].second, k.emptied ? 0 : k.faces) << "emptied before the fill";
  }
}

TEST_F(PhysGroups, OvergrownCacheIsEmptiedToo)
{
  FakeMesh *mesh = staticMesh();
  member({0, 2, 0});
  mesh->facesPerFill = 6;
  group->updateFaceCaches(); // first fill: 6 faces
  FakeCache *c = static_cast<FakeCache *>(group->caches[0]);
  EXPECT_EQ(c->firstFillCount, 6);
  // With a first fill of 6 and a factor of 2, 12 faces are allowed and 13 are too many. The box is
  // collapsed to a point so the volume rule plays no part. After the reset, one refill brings
  // faces back to 6.
  EXPECT_FALSE(c->isOvergrown(2.f));
  c->boxMin = c->boxMax = Point3(0, 0, 0);
  c->faces = 12;
  EXPECT_FALSE(c->isOvergrown(2.f));
  c->faces = 13;
  EXPECT_TRUE(c->isOvergrown(2.f));
  group->updateFaceCaches();
  EXPECT_EQ(c->resets, 1);
  EXPECT_EQ(c->faces, 6);
}

TEST_F(PhysGroups, EmptyGroupUsesTheSmallestVolumeAndAnEmptyBox)
{
  PhysBodyGroup *lonely = createPhysBodyGroup();
  FakeMesh *mesh = staticMesh();
  lonely->updateFaceCaches();
  ASSERT_EQ(lonely->caches.size(), 1);
  FakeCache *c = static_cast<FakeCache *>(lonely->caches[0]);
  EXPECT_FALSE(c->boxValid()) << "filled for the empty box: covers nothing";
  c->faces = 11;
  c->boxMin = Point3(0, 0, 0);
  // With no members the group volume is taken as 0.4, so 0.729 passes 1.7 × 0.4 = 0.68, and 11
  // faces pass 10.
  c->boxMax = Point3(0.9f, 0.9f, 0.9f); // 0.729 > 1.7 · 0.4
  lonely->updateFaceCaches();
  EXPECT_EQ(c->resets, 1);
  (void)mesh;
  destroyPhysBodyGroup(lonely);
}

TEST_F(PhysGroups, MembersMeetStaticShapesThroughTheGroupCache)
{
  FakeMesh *mesh = staticMesh();
  PhysBody *a = member({0, 0.9f, 0});
  group->updateFaceCaches();
  ProbeShape *probe = static_cast<ProbeShape *>(a->shape);
  // The member's pair with the mesh must run with the group cache lent to the mesh, and the mesh's
  // current cache must be cleared afterwards.
  probe->collectContacts();
  EXPECT_EQ(probe->pairs, 1);
  EXPECT_EQ(probe->seen, group->caches[0]);
  EXPECT_EQ(mesh->current, nullptr) << "taken out again";

  // The static shape collecting against a member uses the member's group cache as its own.
  mesh->collectContacts();
  EXPECT_EQ(mesh->seenCurrent, group->caches[0]);
  EXPECT_EQ(mesh->current, nullptr);

  // Without a group the pair is the plain one.
  group->removeBody(a);
  probe->seen = nullptr;
  probe->collectContacts();
  EXPECT_EQ(probe->pairs, 2);
  EXPECT_EQ(probe->seen, nullptr);
}

TEST_F(PhysGroups, DestroyingAGroupFreesItsMembers)
{
  PhysBody *a = member({0, 0, 0}), *b = member({2, 0, 0});
  PhysBodyGroup stray; // never listed
  // Destroying a group that was never created leaves the module list alone. Destroying a real
  // group unlists it and clears every member's group pointer.
  destroyPhysBodyGroup(&stray);
  EXPECT_EQ(physModule.groups.size(), 1);
  destroyPhysBodyGroup(group);
  EXPECT_EQ(physModule.groups.size(), 0);
  EXPECT_EQ(a->group, nullptr);
  EXPECT_EQ(b->group, nullptr);
}

TEST_F(PhysGroups, DeletedBodyLeavesItsGroup)
{
  PhysBody *a = new_obj<PhysBody>();
  a->group = group;
  group->addBody(a);
  PhysBody *b = member({2, 0, 0});
  // Deleting a body removes it from its group's list.
  del_obj(a);
  ASSERT_EQ(group->bodies.size(), 1);
  EXPECT_EQ(group->bodies[0], b);
}

TEST_F(PhysGroups, StepRefreshesEveryGroup)
{
  FakeMesh *mesh = staticMesh();
  member({0, 3, 0});
  updatePhysWorld(0.05f);
  ASSERT_EQ(group->caches.size(), 1);
  // Two islands (the mesh and the member apart), each refreshing every group after its force
  // and after its position integration.
  EXPECT_EQ(mesh->fills.size(), 4u);
}
