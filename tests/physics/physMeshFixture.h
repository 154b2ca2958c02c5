// A level mesh over a static-scene ray tracer built from a triangle list, with its flag bytes
// kept as written (the image goes straight to the tracer, no material pass).
#pragma once
#include "physSceneUtil.h"
#include "physMeshTestUtil.h"
#include <physics/ost_physMesh.h>
#include <physics/ost_physQuery.h>
#include <rtDumpWriter.h>
#include <string.h>

inline void mesh_add_tri(RtDumpDesc &d, const Point3 &a, const Point3 &b, const Point3 &c, uint8_t flags = 3)
{
  d.addTriangle(&a.x, &b.x, &c.x, flags);
}

// A height field of nx x nz quads of size cell, two triangles each, facing +y.
inline RtDumpDesc mesh_terrain(int nx, int nz, float cell, float (*height)(float, float))
{
  RtDumpDesc d;
  d.cellSize[0] = d.cellSize[1] = d.cellSize[2] = 2.f;
  float x0 = -nx * cell * 0.5f, z0 = -nz * cell * 0.5f;
  for (int i = 0; i < nx; i++)
    for (int k = 0; k < nz; k++)
    {
      float xa = x0 + i * cell, xb = xa + cell, za = z0 + k * cell, zb = za + cell;
      Point3 p00(xa, height(xa, za), za), p10(xb, height(xb, za), za), p01(xa, height(xa, zb), zb),
        p11(xb, height(xb, zb), zb);
      mesh_add_tri(d, p00, p01, p11);
      mesh_add_tri(d, p00, p11, p10);
    }
  return d;
}

class PhysMeshScene : public PhysSceneTest
{
protected:
  StaticRayTracerSlot slot;
  PhysMeshShape *mesh = nullptr;
  PhysBody *meshBody = nullptr;

  void TearDown() override
  {
    PhysSceneTest::TearDown();
    slot.clear();
  }

  // The level body as the level set-up makes it (static, with a dynamics block), or a body
  // without dynamics.
  void buildMesh(const RtDumpDesc &d, bool level_body = true)
  {
    std::vector<uint8_t> image = build_rtdump_image(d);
    uint8_t *buf = (uint8_t *)object_allocator->alloc(image.size());
    memcpy(buf, image.data(), image.size());
    ASSERT_TRUE(StaticSceneRayTracer::check_image(buf, uint32_t(image.size())));
    slot.clear();
    slot.tracer = new StaticSceneRayTracer(buf, uint32_t(image.size()));
    if (level_body)
    {
      ASSERT_TRUE(buildLevelPhysCollision(&slot));
      meshBody = physModule.worldObjects.back()->body;
      mesh = static_cast<PhysMeshShape *>(meshBody->shape);
    }
    else
    {
      mesh = addBody<PhysMeshShape>(Point3(0, 0, 0), false, &slot);
      meshBody = mesh->owner;
    }
  }

  // The mesh's own triangles, as a hand feed gets them.
  TestTriangle handTriangle(int face) const
  {
    const PhysMeshFaceRecord &r = mesh->faceData[face];
    TestTriangle t;
    for (int k = 0; k < 3; k++)
      t.v[k] = r.corners[k];
    t.plane[0] = r.normal.x, t.plane[1] = r.normal.y, t.plane[2] = r.normal.z, t.plane[3] = r.planeD;
    memcpy(t.edgePlanes, r.edgePlanes, sizeof(t.edgePlanes));
    t.edgeMask = r.edgeMask;
    return t;
  }
};
