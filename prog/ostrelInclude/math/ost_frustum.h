#pragma once
#include <math/ost_bbox.h>
#include <math/ost_point3.h>
#include <math/ost_point4.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>
#include <xmmintrin.h>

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
  // The planes by component for four-wide tests (lanes 6 and 7 unused) and, per component, an
  // all-ones lane where the plane's sign mask has that bit; construct keeps them in step.
  alignas(16) float planeX[8], planeY[8], planeZ[8], planeW[8];
  alignas(16) uint32_t negX[8], negY[8], negZ[8];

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

  // All planes at once, with the same distances as the tests above: the answer has the bits of
  // the planes the sphere lies wholly outside of, crossed those of the planes it straddles.
  unsigned sphereOutsidePlanes(const Point3 &centre, float radius, unsigned &crossed) const;
  // The same for a box: planes that have it wholly outside, and in crossed those it straddles.
  unsigned boxOutsidePlanes(const BBox3 &box, unsigned &crossed) const;
};

__attribute__((always_inline)) inline unsigned Frustum::sphereOutsidePlanes(const Point3 &c, float r,
  unsigned &crossed) const
{
  const __m128 cx = _mm_set1_ps(c.x), cy = _mm_set1_ps(c.y), cz = _mm_set1_ps(c.z);
  const __m128 pos_r = _mm_set1_ps(r), neg_r = _mm_set1_ps(-r);
  unsigned out = 0, cross = 0;
  for (int h = 0; h < 8; h += 4)
  {
    __m128 d = _mm_mul_ps(_mm_load_ps(planeX + h), cx);
    d = _mm_add_ps(d, _mm_mul_ps(_mm_load_ps(planeY + h), cy));
    d = _mm_add_ps(d, _mm_mul_ps(_mm_load_ps(planeZ + h), cz));
    d = _mm_add_ps(d, _mm_load_ps(planeW + h));
    out |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(d, neg_r))) << h;
    cross |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(d, pos_r))) << h;
  }
  crossed = cross & 63;
  return out & 63;
}

__attribute__((always_inline)) inline unsigned Frustum::boxOutsidePlanes(const BBox3 &box, unsigned &crossed) const
{
  const Point3 &mn = box.lim[0], &mx = box.lim[1];
  const __m128 lo[3] = {_mm_set1_ps(mn.x), _mm_set1_ps(mn.y), _mm_set1_ps(mn.z)};
  const __m128 hi[3] = {_mm_set1_ps(mx.x), _mm_set1_ps(mx.y), _mm_set1_ps(mx.z)};
  const float *comp[3] = {planeX, planeY, planeZ};
  const uint32_t *neg[3] = {negX, negY, negZ};
  const __m128 zero = _mm_setzero_ps();
  unsigned out = 0, cross = 0;
  for (int h = 0; h < 8; h += 4)
  {
    // The corner farthest along the normal takes the minimum where the normal is negative.
    __m128 far_d = zero, near_d = zero;
    for (int k = 0; k < 3; k++)
    {
      __m128 m = _mm_load_ps(reinterpret_cast<const float *>(neg[k] + h)), p = _mm_load_ps(comp[k] + h);
      __m128 f = _mm_or_ps(_mm_and_ps(m, lo[k]), _mm_andnot_ps(m, hi[k]));
      __m128 n = _mm_or_ps(_mm_and_ps(m, hi[k]), _mm_andnot_ps(m, lo[k]));
      far_d = k ? _mm_add_ps(far_d, _mm_mul_ps(p, f)) : _mm_mul_ps(p, f);
      near_d = k ? _mm_add_ps(near_d, _mm_mul_ps(p, n)) : _mm_mul_ps(p, n);
    }
    const __m128 w = _mm_load_ps(planeW + h);
    out |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(far_d, w), zero))) << h;
    cross |= unsigned(_mm_movemask_ps(_mm_cmplt_ps(_mm_add_ps(near_d, w), zero))) << h;
  }
  crossed = cross & 63;
  return out & 63;
}

// Whether a sphere moving from centre along dir (any distance forward) touches the frustum.
bool sweep_sphere_hits_frustum(const Point3 &dir, const Point3 &centre, const Frustum &frustum, float radius);
