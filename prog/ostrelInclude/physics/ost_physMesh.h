#pragma once
#include <physics/ost_physGroups.h>
#include <scene/ost_staticSceneRayTracer.h>

// The level's static geometry as a collision shape: a view over a static-scene ray tracer (its
// triangles, flag bytes and cell grid) with edge planes precomputed per triangle. Triangles are
// fed one by one to the colliding shape's triangle operations; members of a body group walk the
// group's face cache instead of the cell grid.

// Per-triangle data, read through the tracer's checked accessors once at construction.
struct PhysMeshFaceRecord
{
  float edgePlanes[3][4]; // edge k: normalise(n x (c(k+1) - ck)) through ck, pointing inwards
  float planeD; // -(n . c0)
  uint8_t edgeMask; // 3: edges 0 and 1 may give edge contacts, edge 2 (c2 to c0) never does
  uint8_t pad[3];
  Point3 corners[3];
  Point3 normal;
  Point3 sphereCentre;
  float sphereRad2;
};

// Triangle filter of a body's sceneFilterKind (0..5) over a flag byte, as the tracer's own
// queries apply it: the kind's include and exclude masks, and at least one side bit.
bool phys_mesh_face_passes(int kind, uint8_t flags);

class PhysMeshShape : public PhysShape
{
public:
  StaticRayTracerSlot *record; // not owned
  StaticSceneRayTracer *tracer;
  Point3 centre;
  float boundingRadius;
  Tab<int> queryFaces; // filled by the last grid query
  PhysMeshFaceRecord *faceData = nullptr;
  int faceCount = 0;
  PhysMeshFaceCache *currentCache = nullptr;

  // record->tracer must be set.
  PhysMeshShape(PhysBody *owner, StaticRayTracerSlot *record);
  ~PhysMeshShape() override;

  void setTm(const TMatrix4 &) override {}
  bool intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal) override;
  int collideShape(PhysBody *other, PhysShape *other_shape) override { return other_shape->dispatchByKind(other, this); }
  int collideBox(PhysBody *other, PhysBoxShape *box) override { return collideBoxWithMesh(other, box); }
  int collideCylinder(PhysBody *other, PhysCylinderShape *) override;
  int collideCapsule(PhysBody *other, PhysCapsuleShape *) override;
  int collideSphere(PhysBody *other, PhysSphereShape *) override;
  void collectContacts() override {}
  int collideTriangle(PhysBody *, const Point3 *, const float *, const float (*)[4], int) override { return 1; }
  int collideTriangleEdges(PhysBody *, const Point3 *, const float *, const float (*)[4], int) override { return 1; }
  int collideTriangleFull(PhysBody *, const Point3 *, const float *, const float (*)[4], int) override { return 1; }
  int refineTriangleContacts(const float *, const float (*)[4], int, int) override { return 1; }
  int dispatchByKind(PhysBody *mesh_body, PhysShape *calling) override { return collideShapeWithMesh(calling, mesh_body); }
  float getBoundingRadius() override { return boundingRadius; }
  PhysMeshFaceCache *createFaceCache() override;
  void fillFaceCache(PhysMeshFaceCache *cache, const Point3 &bmin, const Point3 &bmax) override;
  void setCurrentFaceCache(PhysMeshFaceCache *cache) override { currentCache = cache; }

  // Feeds the triangles near x (cache or grid, filtered by the kind of x's body) to x.
  int collideShapeWithMesh(PhysShape *x, PhysBody *mesh_body);
  // Triangle edges against the box faces, into this shape's buffer, then the reverse collision.
  int collideBoxWithMesh(PhysBody *box_body, PhysBoxShape *box);
  // Triangles of the cells meeting the box whose flags pass the kind's filter, into queryFaces.
  int gridQuery(const Point3 &bmin, const Point3 &bmax, int kind);
  // The triangle's bounding sphere reaches the box.
  bool candidate(int face, const Point3 &bmin, const Point3 &bmax) const;

private:
  // Candidates for a shape box: from the current cache (filtered and tested) or the grid.
  const int *candidates(const Point3 &bmin, const Point3 &bmax, int kind, int &count);
  Tab<int> cacheFaces;
};

// The concrete face cache of a PhysMeshShape: triangle entries (low 24 bits index, high 8 bits
// flags) and a three-level bit set of the triangles it holds.
class PhysMeshTriangleCache : public PhysMeshFaceCache
{
public:
  Tab<uint32_t> faces;
  uint32_t ***seen = nullptr; // (triangleCount + 65535) >> 16 tops of 16 mids of 512-byte leaves
  int seenTop = 0;

  PhysMeshTriangleCache(PhysMeshShape *owner, int triangle_count);
  ~PhysMeshTriangleCache() override;
  void reset() override;
  int faceCount() override { return faces.size(); }

  bool isSeen(int face) const;
  // Marks the triangle; false when it was marked already.
  bool markSeen(int face);

private:
  void freeSeen();
};

// The level collision body: a PhysMeshShape over the record (its tracer must be set) carried by a
// static PhysObject of the current world, collision mask 35, kept in the world's list of level
// collision objects (deleted with the world). Answers true.
bool buildLevelPhysCollision(StaticRayTracerSlot *record);
