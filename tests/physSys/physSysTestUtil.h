/*
 * Helpers for physics-system tests. They load a PhysicsResource or a GeomNodeTree from in-memory
 * bytes, build 4x3 TMatrix values from twelve floats, and compare matrices within a tolerance. The
 * fixture creates a PhysWorld and makes it current before each test, then clears and deletes it
 * afterwards.
 */
#pragma once
#include <physics/ost_physSysInstance.h>
#include <physics/ost_physShape.h>
#include <phys/ost_physResource.h>
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <nodeTreeWriter.h>
#include <physResWriter.h>
#include <gtest/gtest.h>

inline PhysicsResource *load_sys_desc(const std::vector<uint8_t> &bytes)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  return load_physics_resource(cb);
}

inline GeomNodeTree *load_sys_tree(const NodeTreeSpec &spec)
{
  // The serialised bytes stay alive in this scope until t->load has finished. The tree is created
  // with new, so the caller owns the returned pointer.
  std::vector<uint8_t> bytes = write_node_tree(spec);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  GeomNodeTree *t = new GeomNodeTree;
  t->load(cb);
  return t;
}

inline TMatrix sys_tm(std::initializer_list<float> v)
{
  TMatrix m;
  // Expects twelve values in row order, so element r*3+c fills row r, column c. For example,
  // {1,0,0, 0,1,0, 0,0,1, 5,6,7} gives the identity rotation with translation (5,6,7) in row 3.
  const float *p = v.begin();
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      m.m[r][c] = *p++;
  return m;
}

// Wraps the check in SCOPED_TRACE so each failing element is reported under "tm check". The
// do/while lets the macro be used as a single statement.
#define expect_tm_near(...) do { SCOPED_TRACE("tm check"); expect_tm_near_at(__VA_ARGS__); } while (0)
inline void expect_tm_near_at(const TMatrix &a, const TMatrix &b, float eps = 1e-5f)
{
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(a.m[r][c], b.m[r][c], eps) << "row " << r << " col " << c;
}

inline TMatrix sys_body_tm(const PhysBody *b)
{
  TMatrix m;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      m.m[r][c] = b->tm.m[r][c];
  return m;
}

// A world made current for the test, with the description's reference dropped at the end.
class PhysSysTest : public ::testing::Test
{
protected:
  PhysWorld *world = nullptr;
  void SetUp() override
  {
    world = new_obj<PhysWorld>();
    // Set after creation so code under test that reads currentPhysWorld finds this world; TearDown
    // clears it before deleting the world.
    currentPhysWorld = world;
  }
  void TearDown() override
  {
    currentPhysWorld = nullptr;
    if (world)
      del_obj(world);
  }
};
