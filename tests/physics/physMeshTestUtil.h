// Level-mesh stand-ins for physics tests: triangles with the edge planes and mask the level
// mesh shape builds, and a type-5 shape that feeds its triangles to the colliding shape.
#pragma once
#include <physics/ost_physGeom.h>
#include <algorithm>
#include <vector>

struct TestTriangle
{
  Point3 v[3];
  float plane[4];
  float edgePlanes[3][4];
  int edgeMask = 3;
};

// Corners in order; the plane normal is normalise((c1 - c0) × (c2 - c0)), edge plane k is
// normalise(n × (c(k+1) - ck)) through ck, pointing into the triangle.
inline TestTriangle make_level_triangle(const Point3 &c0, const Point3 &c1, const Point3 &c2)
{
  using namespace physvec;
  TestTriangle t;
  t.v[0] = c0, t.v[1] = c1, t.v[2] = c2;
  Point3 n = phys_normalize(cross(c1 - c0, c2 - c0));
  t.plane[0] = n.x, t.plane[1] = n.y, t.plane[2] = n.z, t.plane[3] = -dot(n, c0);
  for (int k = 0; k < 3; k++)
  {
    Point3 e = phys_normalize(cross(n, t.v[(k + 1) % 3] - t.v[k]));
    t.edgePlanes[k][0] = e.x, t.edgePlanes[k][1] = e.y, t.edgePlanes[k][2] = e.z, t.edgePlanes[k][3] = -dot(e, t.v[k]);
  }
  return t;
}

// A static level mesh: world-space triangles, no grid. A colliding shape gets every triangle
// through collideTriangleFull (collideTriangle when the mesh body has dynamics), then one
// refinement pass over the contacts it added; a mesh body with dynamics ends with the
// reverse collision.
class TestMeshShape : public PhysShape
{
public:
  std::vector<TestTriangle> tris;

  explicit TestMeshShape(PhysBody *owner) : PhysShape(owner, PHYS_SHAPE_MESH) {}
  void addTriangle(const TestTriangle &t)
  {
    if (tris.empty())
      boundsMin = boundsMax = t.v[0];
    tris.push_back(t);
    for (const Point3 &p : t.v)
      for (int k = 0; k < 3; k++)
      {
        boundsMin[k] = std::min(boundsMin[k], p[k]);
        boundsMax[k] = std::max(boundsMax[k], p[k]);
      }
  }
  void setTm(const TMatrix4 &m) override { setWorldTm(m); } // triangles stay in world space
  bool intersectSegment(const Point3 &, const Point3 &, Point3 &, Point3 &) override { return false; }
  int collideShape(PhysBody *, PhysShape *) override { return 1; }
  int dispatchByKind(PhysBody *mesh_body, PhysShape *x) override
  {
    int first = x->contactCount;
    bool full = !owner->dynamics;
    for (const TestTriangle &t : tris)
    {
      int r = full ? x->collideTriangleFull(mesh_body, t.v, t.plane, t.edgePlanes, t.edgeMask)
                   : x->collideTriangle(mesh_body, t.v, t.plane, t.edgePlanes, t.edgeMask);
      if (!r)
        return 0;
    }
    int end = x->contactCount;
    for (const TestTriangle &t : tris)
      if (!x->refineTriangleContacts(t.plane, t.edgePlanes, first, end))
        return 0;
    if (owner->dynamics)
      collideReverse(x, mesh_body);
    return 1;
  }
  float getBoundingRadius() override { return 1e6f; }
};
