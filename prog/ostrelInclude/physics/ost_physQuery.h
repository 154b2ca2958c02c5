#pragma once
#include <physics/ost_physWorld.h>
#include <math/ost_bbox.h>

// Spatial questions against the registered bodies' shapes: the nearest hit of a segment,
// the first obstacle on a moving body's path, and the bodies overlapping a box.

// A ray query kept by game code between casts.
struct PhysRayCast
{
  PhysWorld *world = nullptr; // informative; casts walk the body registry
  Point3 start = Point3(0, 0, 0);
  Point3 dir = Point3(0, 0, 0); // normalised by the cast
  float maxDist = 0;
  int mask = 1;
  int pending = 0; // set by init and by a setter that changed the query, cleared by a cast
  Point3 hitPos = Point3(0, 0, 0);
  Point3 hitNormal = Point3(0, 0, 0);
  float hitDist = 0; // maxDist after a miss
  PhysObject *hitOwner = nullptr;
  int hit = 0;

  void init(const Point3 &dir, const Point3 &start, float max_dist, PhysWorld *world);
  // The nearest hit within maxDist along dir; a miss keeps hitPos and hitNormal.
  void cast();
  // Taken while pending or when farther than 0.001 from the stored start.
  void setStart(const Point3 &p);
  // Taken while pending or when it differs from the stored length by more than 0.01.
  void setMaxDist(float dist);
};

// Nearest hit of start->end on the shape of any body whose mask shares a bit with mask.
// out_point gets the hit point (end on a miss), out_normal the hit's normal (untouched on a
// miss), out_body the body hit or null.
bool castPhysRay(const Point3 &end, const Point3 &start, int mask, Point3 &out_point, Point3 &out_normal, PhysBody *&out_body);

// First hit of the reference point of body moving from->to against the other bodies its mask
// and the material filter let it touch; out_point gets the nearest hit point (to on a miss).
bool sweepPhysSegment(const Point3 &to, const Point3 &from, PhysBody *body, Point3 &out_point);

// Ray casts may go through a bounding-volume tree over the registered bodies' shape boxes
// instead of walking every body; the results (nearest hit, ties, masks) are the walk's to the
// bit. The tree is rebuilt after a few casts in a row found nothing moved. It learns of moves
// from physShapeMoveCount, which every shape placement must bump (PhysShape::setWorldTm does),
// and of registrations by comparing the registry.
extern uint32_t physShapeMoveCount;
struct PhysQueryStats
{
  int treeBuilds = 0, treeCasts = 0, walkCasts = 0;
};
extern PhysQueryStats physQueryStats;
// Off: every cast walks the registry (the tree is dropped).
void setPhysQueryTree(bool enabled);

// Owners of the bodies (any mask) overlapping box, the last registered first, at most 1024.
int queryPhysBodiesInBox(const BBox3 &box, Tab<PhysObject *> &out);
