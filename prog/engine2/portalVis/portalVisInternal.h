#pragma once
#include <scene/ost_portalVis.h>

// State shared by the portal visibility's files: the sets, the global portal table and lists,
// the camera of the last update and the traversal's working lists.
struct PortalVisState
{
  Tab<PortalVisibility *> sets;
  Tab<Portal *> portals;
  Tab<int> outerPortals;
  Tab<PortalVisObject *> outsideObjects;
  Tab<PortalVisDynamicObject *> dynamicObjects;
  Tab<PortalSector *> visible, prevVisible, startSectors;
  Tab<PortalSector *> stack; // null stands for the outside

  TMatrix view;
  Point3 forward = Point3(0, 0, 1);
  Point3 cameraPos = Point3(0, 0, 0);
  float wk = 1.f, hk = 1.f, znear = 0.1f;
  int outsideState = 0;
};
extern PortalVisState portvis;

inline bool boxes_meet(const BBox3 &a, const BBox3 &b)
{
  for (int i = 0; i < 3; i++)
    if (a.lim[0][i] > b.lim[1][i] || b.lim[0][i] > a.lim[1][i])
      return false;
  return true;
}
inline BBox3 box_around(const Point3 &c, float half)
{
  BBox3 b;
  b.lim[0] = Point3(c.x - half, c.y - half, c.z - half);
  b.lim[1] = Point3(c.x + half, c.y + half, c.z + half);
  return b;
}
inline void box_add(BBox3 &b, const Point3 &p)
{
  for (int i = 0; i < 3; i++)
  {
    if (p[i] < b.lim[0][i])
      b.lim[0][i] = p[i];
    if (p[i] > b.lim[1][i])
      b.lim[1][i] = p[i];
  }
}
inline bool box_holds(const BBox3 &b, const Point3 &p)
{
  for (int i = 0; i < 3; i++)
    if (p[i] < b.lim[0][i] || p[i] > b.lim[1][i])
      return false;
  return true;
}

// Material id of a portal-mesh face: the low 16 bits of its spare word.
inline int portal_face_material(uint32_t spare) { return int(spare & 0xFFFF); }

// Detaches an object from every set's sectors and from the outside list.
void portvis_detach_object(PortalVisObject *obj);
