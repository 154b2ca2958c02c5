#include "physMeshFixture.h"
#include <algorithm>
#include <random>
#include <tuple>

using namespace physvec;

namespace
{
// The filter as the tracer documents it, written out independently of the code under test.
bool mesh_kind_expects(int kind, uint8_t flags)
{
  static const uint8_t inc[6] = {0x03, 0x20, 0x10, 0x04, 0x40, 0x80}, exc[6] = {0x08, 0, 0, 0, 0, 0};
  return (flags & inc[kind]) && !(flags & exc[kind]) && (flags & 3);
}

std::vector<PhysContact> mesh_sorted(const PhysShape *s)
{
  std::vector<PhysContact> v(s->contacts, s->contacts + s->contactCount);
  std::sort(v.begin(), v.end(), [](const PhysContact &a, const PhysContact &b) {
    return std::tie(a.point.x, a.point.y, a.point.z, a.depth) < std::tie(b.point.x, b.point.y, b.point.z, b.depth);
  });
  return v;
}

void mesh_expect_same(const std::vector<PhysContact> &a, const std::vector<PhysContact> &b)
{
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); i++)
  {
    EXPECT_POINT_NEAR(a[i].point, b[i].point, 1e-5f);
    EXPECT_POINT_NEAR(a[i].normal, b[i].normal, 1e-5f);
    EXPECT_NEAR(a[i].depth, b[i].depth, 1e-5f);
    EXPECT_EQ(a[i].body, b[i].body);
  }
}

float mesh_wavy(float x, float z) { return 0.4f * sinf(x * 0.7f) + 0.3f * cosf(z * 0.9f); }
float mesh_gentle(float x, float z) { return 0.05f * sinf(x * 0.3f) + 0.05f * cosf(z * 0.2f); }
} // namespace

TEST_F(PhysMeshScene, FaceRecordsHoldEdgePlanesAndMask)
{
  RtDumpDesc d;
  mesh_add_tri(d, Point3(0, 0, 0), Point3(0, 0, 4), Point3(4, 0, 0));
  mesh_add_tri(d, Point3(1, 2, 3), Point3(1, 2, 3.0000001f), Point3(5, 2, 3)); // a degenerate edge 0
  buildMesh(d);
  ASSERT_EQ(mesh->faceCount, 2);
  EXPECT_EQ(mesh->type, PHYS_SHAPE_MESH);
  const PhysMeshFaceRecord &r = mesh->faceData[0];
  EXPECT_POINT_NEAR(r.normal, Point3(0, 1, 0), 1e-6f);
  TestTriangle hand = make_level_triangle(r.corners[0], r.corners[1], r.corners[2]);
  for (int k = 0; k < 3; k++)
    for (int j = 0; j < 4; j++)
      EXPECT_NEAR(r.edgePlanes[k][j], hand.edgePlanes[k][j], 1e-6f) << k << " " << j;
  EXPECT_EQ(r.planeD, 0.f);
  EXPECT_EQ(r.edgeMask, 3);
  EXPECT_EQ(r.pad[0], 0xFF);
  // the short edge keeps its unnormalised direction
  const PhysMeshFaceRecord &q = mesh->faceData[1];
  EXPECT_LT(length(Point3(q.edgePlanes[0][0], q.edgePlanes[0][1], q.edgePlanes[0][2])), 1e-6f);
  EXPECT_NEAR(q.planeD, -2.f * q.normal.y, 1e-5f);
  // the shape's box, centre and radius come from the tracer
  EXPECT_POINT_NEAR(mesh->centre, (mesh->boundsMin + mesh->boundsMax) * 0.5f, 1e-6f);
  EXPECT_NEAR(mesh->getBoundingRadius(), 0.5f * length(mesh->boundsMax - mesh->boundsMin), 1e-5f);
}

// Every kind against flag bytes, through the grid and through a face cache.
TEST_F(PhysMeshScene, FilterKindsAgainstFlagBytes)
{
  const uint8_t flagList[] = {0x00, 0x01, 0x02, 0x03, 0x0B, 0x13, 0x23, 0x07, 0x43, 0x83, 0x20, 0x10, 0x04, 0xFF, 0xF7, 0x31};
  for (uint8_t flags : flagList)
  {
    RtDumpDesc d;
    mesh_add_tri(d, Point3(-5, 0, -5), Point3(-5, 0, 5), Point3(5, 0, 0), flags);
    buildMesh(d);
    PhysSphereShape *ball = addBody<PhysSphereShape>(Point3(0, 0.3f, 0), true, 0.5f);
    PhysMeshFaceCache *cache = mesh->createFaceCache();
    mesh->fillFaceCache(cache, Point3(-10, -10, -10), Point3(10, 10, 10));
    ASSERT_EQ(cache->faceCount(), 1);
    for (int kind = 0; kind < 6; kind++)
    {
      SCOPED_TRACE(testing::Message() << "flags " << int(flags) << " kind " << kind);
      ball->owner->sceneFilterKind = kind;
      for (PhysMeshFaceCache *c : {(PhysMeshFaceCache *)nullptr, cache})
      {
        mesh->setCurrentFaceCache(c);
        ball->contactCount = ball->touchedCount = 0;
        EXPECT_EQ(mesh->collideShapeWithMesh(ball, meshBody), 1);
        EXPECT_EQ(ball->contactCount > 0, mesh_kind_expects(kind, flags));
        EXPECT_EQ(phys_mesh_face_passes(kind, flags), mesh_kind_expects(kind, flags));
      }
      // the tracer is back at kind 0's masks
      EXPECT_EQ(mesh->tracer->includeMask, 3);
      EXPECT_EQ(mesh->tracer->excludeMask, 8);
    }
    mesh->setCurrentFaceCache(nullptr);
    del_obj(cache);
  }
}

TEST_F(PhysMeshScene, ShapeOutsideTheMeshBoxGetsNothingAndThePairLoopGoesOn)
{
  RtDumpDesc d;
  mesh_add_tri(d, Point3(-5, 0, -5), Point3(-5, 0, 5), Point3(5, 0, 0));
  buildMesh(d);
  PhysSphereShape *far = addBody<PhysSphereShape>(Point3(0, 30, 0), true, 0.5f);
  EXPECT_EQ(mesh->collideShapeWithMesh(far, meshBody), 1);
  EXPECT_EQ(far->contactCount, 0);
  // through the whole collection: the far ball still meets its neighbour
  PhysSphereShape *near = addBody<PhysSphereShape>(Point3(0, 30.8f, 0), true, 0.5f);
  far->collectContacts();
  ASSERT_EQ(far->contactCount, 1);
  EXPECT_EQ(far->contacts[0].body, near->owner);
}

// Contacts through the mesh (grid or cache) are those of the same triangles fed by hand.
TEST_F(PhysMeshScene, ContactsMatchTheHandFedTriangles)
{
  RtDumpDesc d = mesh_terrain(16, 16, 1.f, mesh_wavy);
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> pos(-6, 6), up(-0.6f, 0.6f), ang(-3.f, 3.f);
  int touching = 0;
  for (bool level_body : {false, true})
  {
    buildMesh(d, level_body);
    PhysBody handBody;
    if (level_body)
      handBody.dynamics = new_obj<PhysBodyDynamics>(&handBody);
    TestMeshShape *hand = new_obj<TestMeshShape>(&handBody);
    for (int f = 0; f < mesh->faceCount; f++)
      hand->addTriangle(handTriangle(f));
    handBody.setShape(hand);
    if (level_body)
      handBody.dynamics->setMass(Point3(0, 0, 0), 0);

    for (int round = 0; round < 40; round++)
    {
      int kind = round % 4;
      if (level_body && kind == 3)
        continue; // boxes meet the level body's edges too: tested on their own
      SCOPED_TRACE(testing::Message() << "level " << level_body << " round " << round);
      Point3 p(pos(rng), mesh_wavy(0, 0) + up(rng), pos(rng));
      p.y = mesh_wavy(p.x, p.z) + up(rng);
      PhysShape *s = kind == 0   ? (PhysShape *)addBody<PhysSphereShape>(p, true, 0.5f)
                     : kind == 1 ? (PhysShape *)addBody<PhysCapsuleShape>(p, true, 0.3f, 1.2f)
                     : kind == 2 ? (PhysShape *)addBody<PhysCylinderShape>(p, true, 0.4f, 1.f)
                                 : (PhysShape *)addBody<PhysBoxShape>(p, true, Point3(1, 0.6f, 0.8f));
      TMatrix4 m;
      m.identity();
      float a = ang(rng), c = cosf(a), sn = sinf(a);
      m.m[0][0] = c, m.m[0][1] = sn, m.m[1][0] = -sn, m.m[1][1] = c;
      m.m[3][0] = p.x, m.m[3][1] = p.y, m.m[3][2] = p.z;
      TMatrix4 inv;
      matrix44_inverse(m, inv);
      s->owner->setTm(m, inv);

      s->contactCount = s->touchedCount = 0;
      ASSERT_EQ(hand->dispatchByKind(&handBody, s), 1);
      std::vector<PhysContact> byHand = mesh_sorted(s);
      for (PhysContact &c2 : byHand)
        c2.body = meshBody;

      s->contactCount = s->touchedCount = 0;
      ASSERT_EQ(mesh->collideShapeWithMesh(s, meshBody), 1);
      mesh_expect_same(mesh_sorted(s), byHand);
      touching += !byHand.empty();

      PhysMeshFaceCache *cache = mesh->createFaceCache();
      mesh->fillFaceCache(cache, s->boundsMin, s->boundsMax);
      mesh->setCurrentFaceCache(cache);
      s->contactCount = s->touchedCount = 0;
      ASSERT_EQ(mesh->collideShapeWithMesh(s, meshBody), 1);
      mesh->setCurrentFaceCache(nullptr);
      mesh_expect_same(mesh_sorted(s), byHand);
      del_obj(cache);
    }
    handBody.setShape(nullptr);
    if (handBody.dynamics)
    {
      del_obj(handBody.dynamics);
      handBody.dynamics = nullptr;
    }
    if (!level_body)
      unregisterPhysBody(meshBody); // its tracer goes with the next scene
  }
  EXPECT_GT(touching, 20);
}

// A box straddling edge 2 (c2 to c0) gets no edge contact; one over edge 0 does.
TEST_F(PhysMeshScene, EdgeTwoNeverGivesAnEdgeContact)
{
  RtDumpDesc d;
  // normal -y, edges: 0 along z = 0, 1 the diagonal, 2 along x = 0
  mesh_add_tri(d, Point3(0, 0, 0), Point3(10, 0, 0), Point3(0, 0, 10));
  buildMesh(d);
  struct Case
  {
    Point3 at;
    bool edgeContacts;
  } cases[] = {{Point3(0, 0, 5), false}, {Point3(5, 0, 0), true}};
  for (const Case &c : cases)
  {
    PhysBoxShape *box = addBody<PhysBoxShape>(c.at, true, Point3(1, 1, 1));
    mesh->contactCount = mesh->touchedCount = 0;
    EXPECT_EQ(mesh->collideBoxWithMesh(box->owner, box), 1);
    int onEdge = 0;
    for (int i = 0; i < mesh->contactCount; i++)
      onEdge += !mesh->contacts[i].mergeable;
    EXPECT_EQ(onEdge > 0, c.edgeContacts) << c.at.x << " " << c.at.z;
    unregisterPhysBody(box->owner); // out of the next box's way
  }
}

TEST_F(PhysMeshScene, BoxDroppedOnTerrainRestsAndSleeps)
{
  RtDumpDesc d = mesh_terrain(100, 50, 1.f, mesh_gentle);
  ASSERT_EQ(d.faceCount(), 10000);
  buildMesh(d);
  physModule.physTimeStep = 0.01f;
  PhysBoxShape *box = addBody<PhysBoxShape>(Point3(0.3f, 2.f, 0.2f), true, Point3(1, 1, 1));
  PhysBody *b = box->owner;
  b->dynamics->setMass(Point3(1.f / 6, 1.f / 6, 1.f / 6), 1.f);
  bool slept = false;
  for (int i = 0; i < 400 && !slept; i++)
  {
    updatePhysWorld(0.05f);
    slept = b->dynamics->state & PHYS_SLEEPING;
  }
  EXPECT_TRUE(slept);
  float ground = mesh_gentle(b->position.x, b->position.z);
  EXPECT_NEAR(b->position.y, ground + 0.5f, 0.08f);
  EXPECT_LT(length(b->dynamics->linearVelocity), 0.3f);
}

TEST_F(PhysMeshScene, CacheFills)
{
  RtDumpDesc d;
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 1.f;
  // one large triangle over many cells, and small ones in a row
  mesh_add_tri(d, Point3(-8, 0, -8), Point3(-8, 0, 8), Point3(8, 0, 0));
  for (int i = 0; i < 8; i++)
    mesh_add_tri(d, Point3(float(i), 1, 0), Point3(float(i), 1, 0.5f), Point3(i + 0.5f, 1, 0), uint8_t(3 | (i << 4)));
  buildMesh(d);
  PhysMeshTriangleCache *cache = static_cast<PhysMeshTriangleCache *>(mesh->createFaceCache());
  EXPECT_FALSE(cache->boxValid());
  EXPECT_EQ(cache->firstFillCount, -1);

  mesh->fillFaceCache(cache, Point3(-6, -1, -6), Point3(8, 2, 6));
  // every triangle once, its flag byte in the high bits
  ASSERT_EQ(cache->faceCount(), 9);
  std::vector<int> seen;
  for (uint32_t e : cache->faces)
  {
    int f = int(e & 0xFFFFFF);
    seen.push_back(f);
    EXPECT_EQ(e >> 24, f == 0 ? 3u : uint32_t(3 | ((f - 1) << 4)) & 0xFF);
    EXPECT_TRUE(cache->isSeen(f));
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()) - seen.begin(), 9);
  EXPECT_EQ(cache->firstFillCount, 9);
  EXPECT_POINT_NEAR(cache->boxMin, Point3(-6.025f, -1.025f, -6.025f), 1e-5f);

  // the same box again and a box inside: nothing added
  mesh->fillFaceCache(cache, Point3(-6, -1, -6), Point3(8, 2, 6));
  mesh->fillFaceCache(cache, Point3(0, 0, 0), Point3(1, 1, 1));
  EXPECT_EQ(cache->faceCount(), 9);

  // after a reset: a box outside the level box stays empty and grows the cache box
  cache->reset();
  EXPECT_EQ(cache->faceCount(), 0);
  EXPECT_FALSE(cache->isSeen(0));
  mesh->fillFaceCache(cache, Point3(50, 50, 50), Point3(51, 52, 53));
  EXPECT_EQ(cache->faceCount(), 0);
  EXPECT_EQ(cache->firstFillCount, 0);
  EXPECT_POINT_NEAR(cache->boxMin, Point3(50, 50, 50), 0);
  EXPECT_POINT_NEAR(cache->boxMax, Point3(51, 52, 53), 0);
  mesh->fillFaceCache(cache, Point3(-60, 50, 50), Point3(-59, 52, 53));
  EXPECT_POINT_NEAR(cache->boxMin, Point3(-60, 50, 50), 0);
  EXPECT_EQ(cache->faceCount(), 0);

  // a small box takes only the triangles whose sphere reaches it
  cache->reset();
  mesh->fillFaceCache(cache, Point3(3.1f, 0.9f, 0.1f), Point3(3.2f, 1.1f, 0.2f));
  std::vector<int> got;
  for (uint32_t e : cache->faces)
    got.push_back(int(e & 0xFFFFFF));
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{0, 4}));
  EXPECT_TRUE(cache->isOvergrown(0.5f));
  EXPECT_FALSE(cache->isOvergrown(1.f));
  del_obj(cache);
}

// A cache answers for its whole box: after any run of fills, it holds every triangle that a fresh
// cache filled for the latest box holds (a walker teleported, or turning round a corner, comes back
// into the part of the box between two fills).
TEST_F(PhysMeshScene, CacheHoldsWhatAFreshFillOfItsBoxHolds)
{
  RtDumpDesc d;
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 1.f;
  for (int i = 0; i < 8; i++)
    for (int k = 0; k < 4; k++)
      mesh_add_tri(d, Point3(float(i), 1, float(k)), Point3(float(i), 1, k + 0.5f), Point3(i + 0.5f, 1, float(k)));
  buildMesh(d);
  const Point3 half(0.05f, 0.1f, 0.05f);
  struct
  {
    const char *how;
    std::vector<Point3> centres;
  } walks[] = {
    {"teleported to the far end, then back halfway", {{0.1f, 1, 0.1f}, {7.1f, 1, 0.1f}, {3.1f, 1, 0.1f}}},
    {"round a corner, then across it", {{0.1f, 1, 0.1f}, {0.1f, 1, 3.1f}, {3.1f, 1, 3.1f}, {2.1f, 1, 1.1f}}},
    {"along a row, then back beside it", {{0.1f, 1, 2.1f}, {5.1f, 1, 2.1f}, {6.1f, 1, 0.1f}, {2.1f, 1, 1.1f}}},
  };
  for (const auto &w : walks)
  {
    SCOPED_TRACE(w.how);
    PhysMeshTriangleCache *cache = static_cast<PhysMeshTriangleCache *>(mesh->createFaceCache());
    for (const Point3 &c : w.centres)
    {
      mesh->fillFaceCache(cache, c - half, c + half);
      PhysMeshTriangleCache *fresh = static_cast<PhysMeshTriangleCache *>(mesh->createFaceCache());
      mesh->fillFaceCache(fresh, c - half, c + half);
      ASSERT_GT(fresh->faceCount(), 0);
      for (uint32_t e : fresh->faces)
        EXPECT_TRUE(cache->isSeen(int(e & 0xFFFFFF))) << "triangle " << (e & 0xFFFFFF) << " near (" << c.x << ", " << c.z << ")";
      del_obj(fresh);
    }
    del_obj(cache);
  }
}

TEST_F(PhysMeshScene, SeenSetCoversLargeIndices)
{
  RtDumpDesc d;
  mesh_add_tri(d, Point3(0, 0, 0), Point3(0, 0, 1), Point3(1, 0, 0));
  buildMesh(d);
  PhysMeshTriangleCache cache(mesh, 300000);
  for (int f : {0, 31, 32, 4095, 4096, 65535, 65536, 299999})
  {
    EXPECT_FALSE(cache.isSeen(f)) << f;
    EXPECT_TRUE(cache.markSeen(f)) << f;
    EXPECT_FALSE(cache.markSeen(f)) << f;
    EXPECT_TRUE(cache.isSeen(f)) << f;
  }
  EXPECT_FALSE(cache.isSeen(1));
  EXPECT_FALSE(cache.isSeen(65537));
  EXPECT_FALSE(cache.markSeen(300000 + 65536)); // past the set
  cache.reset();
  EXPECT_FALSE(cache.isSeen(299999));
}

TEST_F(PhysMeshScene, SegmentQueries)
{
  RtDumpDesc d;
  mesh_add_tri(d, Point3(-5, 1, -5), Point3(-5, 1, 5), Point3(5, 1, 0));
  buildMesh(d);
  Point3 pt(7, 7, 7), n(8, 8, 8);
  EXPECT_FALSE(mesh->intersectSegment(Point3(0, 3, 0), Point3(0, 2, 0), pt, n));
  EXPECT_FALSE(mesh->intersectSegment(Point3(0, 3, 0), Point3(0, 3, 0), pt, n));
  EXPECT_POINT_NEAR(pt, Point3(7, 7, 7), 0);
  EXPECT_POINT_NEAR(n, Point3(8, 8, 8), 0);
  EXPECT_TRUE(mesh->intersectSegment(Point3(0, 3, 0), Point3(0, -1, 0), pt, n));
  EXPECT_POINT_NEAR(pt, Point3(0, 1, 0), 1e-5f);
  EXPECT_POINT_NEAR(n, Point3(0, 1, 0), 1e-5f);
  // and through the world's ray cast, by the level body's mask
  Point3 out, nrm;
  PhysBody *hit = nullptr;
  EXPECT_TRUE(castPhysRay(Point3(1, -2, 0), Point3(1, 4, 0), 0x20, out, nrm, hit));
  EXPECT_EQ(hit, meshBody);
  EXPECT_FALSE(castPhysRay(Point3(1, -2, 0), Point3(1, 4, 0), 0x80, out, nrm, hit));
}

// An upright capsule (no rotation) and a sphere come to rest on the mesh.
TEST_F(PhysMeshScene, ShapesRestAtTheirHeight)
{
  RtDumpDesc d = mesh_terrain(20, 20, 1.f, [](float, float) { return 0.f; });
  buildMesh(d);
  physModule.physTimeStep = 0.05f;
  TMatrix4 up;
  up.identity();
  // the capsule's axis (local z) along y
  up.m[1][1] = 0, up.m[1][2] = -1, up.m[2][1] = 1, up.m[2][2] = 0;
  PhysCapsuleShape *cap = addBody<PhysCapsuleShape>(Point3(0, 0, 0), true, 0.35f, 1.1f);
  up.m[3][0] = 0.3f, up.m[3][1] = 1.5f, up.m[3][2] = 0.2f;
  TMatrix4 inv;
  matrix44_inverse(up, inv);
  cap->owner->setTm(up, inv);
  cap->owner->dynamics->setMass(Point3(0, 0, 0), 80.f);
  PhysSphereShape *ball = addBody<PhysSphereShape>(Point3(3.3f, 1.f, 2.2f), true, 0.5f);
  ball->owner->dynamics->setMass(Point3(0.1f, 0.1f, 0.1f), 1.f);
  for (int i = 0; i < 200; i++)
    updatePhysWorld(0.05f);
  // the capsule's contacts settle a few centimetres deep (as on a static box floor)
  EXPECT_GT(cap->owner->position.y, 0.78f);
  EXPECT_LT(cap->owner->position.y, 0.92f);
  EXPECT_NEAR(ball->owner->position.y, 0.5f, 0.03f);
  EXPECT_TRUE(cap->owner->dynamics->state & PHYS_SLEEPING);
  EXPECT_LT(length(ball->owner->dynamics->linearVelocity), 0.01f);
}
