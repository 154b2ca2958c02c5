#pragma once
#include <math/ost_bbox.h>
#include <math/ost_point3.h>
#include <math/ost_point4.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

// View frustum: six normalised planes (a point p is inside when n·p + w >= 0), in the
// order right (x <= 1), left, top (y <= 1), bottom, far (z <= 1) and near (z >= 0) of
// the clip volume; a sign mask per plane (bit 0, 1, 2 for a negative normal x, y, z) and
// the eight corners.
class Frustum
{
public:
  enum
  {
    OUTSIDE = 0,
    INSIDE = 1,
    INTERSECT = 2,
  };

  Point4 camPlanes[6];
  uint8_t signMasks[6];
  Point3 points[8];

  // Zero-filled planes.
  Frustum();
  explicit Frustum(const TMatrix4 &view_proj) { construct(view_proj); }

  // Planes of a view-projection matrix (points as row vectors, depth range from 0).
  void construct(const TMatrix4 &view_proj);

  int testSphere(const Point3 &centre, float radius) const;
  int testBox(const Point3 &bmin, const Point3 &bmax) const;

  // Tests only the planes of plane_mask (6 bits), the remembered plane first; a rejecting
  // plane becomes the remembered one. out_mask gets the planes the box straddles, so that
  // the children of a hierarchy need test only those.
  int testBoxMasked(const BBox3 &box, int &last_plane, unsigned plane_mask, unsigned &out_mask) const;
  // Tests all planes, the remembered one (0..5) first; out_mask gets the planes crossed.
  int testSphereMasked(const Point3 &centre, float radius, int last_plane, unsigned &out_mask) const;
};

// Whether a sphere moving from centre along dir (any distance forward) touches the frustum.
bool sweep_sphere_hits_frustum(const Point3 &dir, const Point3 &centre, const Frustum &frustum, float radius);
