#pragma once
#include <physics/ost_physShape.h>

// Face caches of body groups. A static shape that offers one (the level mesh) keeps, per group,
// the subset of its triangles near the group; the group refreshes it every step and prunes it
// when it has grown far beyond the group. This is the shape-independent part of a cache.
class PhysMeshFaceCache
{
public:
  PhysShape *owner;
  Point3 boxMin, boxMax; // the region covered; empty at creation
  int firstFillCount = -1; // faces after the first fill

  explicit PhysMeshFaceCache(PhysShape *owner);
  virtual ~PhysMeshFaceCache() = default;
  // Empties the box and forgets the first fill; derived caches also drop their faces.
  virtual void reset();
  // More than factor times the faces held right after the first fill.
  virtual bool isOvergrown(float factor);
  virtual int faceCount() = 0;

  bool boxValid() const { return boxMin.x <= boxMax.x && boxMin.y <= boxMax.y && boxMin.z <= boxMax.z; }
  // Volume of the covered box, 0 when it is empty.
  float boxVolume() const;
};

// Empty box: +FLT_MAX minima, -FLT_MAX maxima.
void phys_empty_box(Point3 &bmin, Point3 &bmax);
