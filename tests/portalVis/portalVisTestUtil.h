/*
 * Helpers for the portal tests: load_portal_rooms turns a generated level into bytes, reads them
 * back into a Mesh and builds the portal set from it. view_tm and look feed camera positions to
 * update_portal_visibility, and sector_visible reads the mark that this leaves. The fixture
 * releases the set after each test.
 */
#pragma once
#include <3d/ost_mesh.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <portalRooms.h>
#include <scene/ost_portalVis.h>
#include <gtest/gtest.h>

// Generated levels through the mesh stream writer and reader, and cameras.
inline PortalVisibility *load_portal_rooms(const PortalRoomsSpec &spec)
{
  // The round trip through the stream writer and Mesh::load exercises the reader as well.
  std::vector<uint8_t> bytes = write_mesh_stream(make_portal_rooms_mesh(spec));
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  Mesh m;
  m.load(cb);
  return create_portal_visibility(m);
}

// View matrix of a camera at pos looking along fwd, y up (x right, z forward in view space).
inline TMatrix view_tm(const Point3 &pos, const Point3 &fwd)
{
  using namespace tmops;
  Point3 f = mul(fwd, 1.f / length(fwd));
  Point3 up(0, 1, 0);
  // fwd must not be parallel to y, or r has zero length and cannot be normalised.
  Point3 r = cross(up, f);
  r = mul(r, 1.f / length(r));
  Point3 u = cross(f, r);
  TMatrix cam;
  set_axis(cam, 0, r);
  set_axis(cam, 1, u);
  set_axis(cam, 2, f);
  set_axis(cam, 3, pos);
  TMatrix view;
  // The view matrix is the inverse of the camera's world matrix, whose axes are r, u, f and whose
  // origin is pos.
  inverse_tm(cam, view);
  return view;
}

inline void look(const Point3 &pos, const Point3 &fwd, float wk = 1.f, float hk = 1.f, float znear = 0.1f)
{
  update_portal_visibility(view_tm(pos, fwd), pos, wk, hk, znear);
}

// The tests expect mark 2 for start sectors, 1 for sectors reached through portals and 0 for
// sectors not reached.
inline bool sector_visible(PortalVisibility *set, int i) { return set->getSector(i).mark != 0; }

struct PortalVisFixture : ::testing::Test
{
  void TearDown() override { release_portal_visibility(); }
};

struct TestDynamicObject : PortalVisDynamicObject
{
  bool hasBox = true;
  BBox3 worldBox;
  TestDynamicObject(const Point3 &lo, const Point3 &hi)
  {
    worldBox.lim[0] = lo;
    worldBox.lim[1] = hi;
  }
  // Returning false reports that no box is available, even though out is still filled.
  bool getWorldBox(BBox3 &out) override
  {
    out = worldBox;
    return hasBox;
  }
};
