// Portal meshes (mesh streams): a portal set built, points located on a grid, a moving object
// attached, updates from cameras inside and around it, everything released.
#include "fuzzCommon.h"
#include <3d/ost_mesh.h>
#include <ioSys/ost_memIo.h>
#include <scene/ost_portalVis.h>

namespace
{
// The world box is a cube of side 0.5 whose lowest corner is at; the caller moves the object by
// setting at before each visibility update.
struct Mover : PortalVisDynamicObject
{
  Point3 at;
  bool getWorldBox(BBox3 &out) override
  {
    out.lim[0] = at;
    out.lim[1] = Point3(at.x + 0.5f, at.y + 0.5f, at.z + 0.5f);
    return true;
  }
};

// Runs one visibility update from pos, facing along axis with dir +1 or -1. For axis 1, a = {2, 0,
// 1}, so rot[2][0] = 1, rot[0][1] = dir and rot[1][2] = dir. Each row and column then has a single
// entry of plus or minus 1.
void look_from(const Point3 &pos, int axis, float dir)
{
  TMatrix view;
  view.identity();
  // forward along the axis; the rows stay a rotation whose inverse is its transpose
  int a[3] = {(axis + 1) % 3, (axis + 2) % 3, axis};
  float rot[3][3] = {};
  rot[a[0]][0] = 1, rot[a[1]][1] = dir, rot[a[2]][2] = dir;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      view.m[r][c] = rot[r][c];
  // The translation row is minus pos times the rotation, so pos itself maps to the view origin.
  for (int c = 0; c < 3; c++)
    view.m[3][c] = -(pos.x * rot[0][c] + pos.y * rot[1][c] + pos.z * rot[2][c]);
  update_portal_visibility(view, pos, 1, 1, 0.1f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 12)
    return 0;
  Mover mover;
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, (int)size);
    Mesh m;
    m.load(cb);
    PortalVisibility *set = create_portal_visibility(m);
    BBox3 box;
    box.setEmpty();
    for (const Point3 &p : m.vert)
      for (int i = 0; i < 3; i++)
      {
        box.lim[0][i] = p[i] < box.lim[0][i] ? p[i] : box.lim[0][i];
        box.lim[1][i] = p[i] > box.lim[1][i] ? p[i] : box.lim[1][i];
      }
    // A mesh without vertices leaves the box empty, and the input ends before anything is
    // registered.
    if (box.isempty())
      return;
    // A quarter of the box on each axis, so i, j and k from 0 to 4 give a 5 by 5 by 5 grid of 125
    // lookups, both corners included.
    Point3 step((box.lim[1].x - box.lim[0].x) / 4, (box.lim[1].y - box.lim[0].y) / 4,
      (box.lim[1].z - box.lim[0].z) / 4);
    for (int i = 0; i <= 4; i++)
      for (int j = 0; j <= 4; j++)
        for (int k = 0; k <= 4; k++)
          set->findSector(box.lim[0].x + step.x * i, box.lim[0].y + step.y * j, box.lim[0].z + step.z * k);
    register_portvis_object(&mover);
    for (int i = 0; i < 6; i++)
    {
      // i % 3 picks the axis and the x step (1 to 3), and i / 3 picks the z step (1 or 2). Odd i
      // look along +1 and even i along -1. The mover sits one step further in x than each camera.
      Point3 pos(box.lim[0].x + step.x * (1 + i % 3), box.lim[0].y + step.y * 2, box.lim[0].z + step.z * (1 + i / 3));
      mover.at = Point3(pos.x + step.x, pos.y, pos.z);
      look_from(pos, i % 3, i & 1 ? 1.f : -1.f);
    }
    // A last update from 5 units below the box's lowest corner on every axis, outside the box.
    Point3 far(box.lim[0].x - 5, box.lim[0].y - 5, box.lim[0].z - 5);
    look_from(far, 0, 1);
    Tab<int> sectors;
    bool outside;
    set->getObjectSectors(&mover, sectors, &outside);
  });
  // This runs after the guarded block whatever its outcome, so the mover, which lives outside the
  // block, is unregistered before it goes out of scope.
  unregister_portvis_object(&mover);
  release_portal_visibility();
  return 0;
}
