// Helpers shared by the pair handlers: plane values, box faces as quads, direction fallbacks.
#pragma once
#include <physics/ost_physGeom.h>
#include <xmmintrin.h>

namespace physpair
{
using namespace physvec;

// Four float lanes (SSE, part of every x86-64). Each lane runs the scalar operations of one
// coordinate, corner or face in the scalar order, and each lane rounds as the scalar
// instruction would, so lane code gives the floats of the scalar formulas.
using F4 = __m128;
inline void store3(float *p, F4 v)
{
  _mm_storel_pi((__m64 *)p, v);
  _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}
inline F4 neg(F4 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.f)); }
inline F4 abs4(F4 v) { return _mm_andnot_ps(_mm_set1_ps(-0.f), v); }
// (y, z, x) and (z, x, y) lane orders for the cross product a.y b.z - a.z b.y, ...
inline F4 yzx(F4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 0, 2, 1)); }
inline F4 zxy(F4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 1, 0, 2)); }
inline F4 cross4(F4 a, F4 b) { return _mm_sub_ps(_mm_mul_ps(yzx(a), zxy(b)), _mm_mul_ps(zxy(a), yzx(b))); }
// (x·x + y·y) + z·z of lane-wise x, y, z
inline F4 dot4(F4 ax, F4 ay, F4 az, F4 bx, F4 by, F4 bz)
{
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

inline float planeValue(const float *pl, const Point3 &p) { return pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3]; }
inline Point3 planeNormal(const float *pl) { return Point3(pl[0], pl[1], pl[2]); }

// Placement computes the faces +z, +x, +y (first of each pair) and gives the opposite face the
// negated normal, so the opposite face's plane value at a point is its offset minus the same dot
// product: the very float planeValue gives, as negation is exact.
constexpr int boxOppositeFaces[3][2] = {{1, 0}, {3, 5}, {4, 2}};

// The plane values of the box's six faces at p, val[face], three dot products in all.
inline void boxFaceValues(const PhysBoxShape *b, const Point3 &p, float *val)
{
  for (const auto &pr : boxOppositeFaces)
  {
    const float *pl = b->facePlanes[pr[0]];
    float dn = pl[0] * p.x + pl[1] * p.y + pl[2] * p.z;
    val[pr[0]] = dn + pl[3];
    val[pr[1]] = b->facePlanes[pr[1]][3] - dn;
  }
}

// boxFaceValues at three points at once (lanes: the points), each lane with its operations;
// every output holds eight floats (the last two are scratch).
inline void boxFaceValues3(const PhysBoxShape *b, const Point3 &p, const Point3 &q, const Point3 &r, float *vp, float *vq, float *vr)
{
  const F4 x = _mm_setr_ps(p.x, q.x, r.x, 0), y = _mm_setr_ps(p.y, q.y, r.y, 0), z = _mm_setr_ps(p.z, q.z, r.z, 0);
  F4 v[6];
  for (const auto &pr : boxOppositeFaces)
  {
    const float *pl = b->facePlanes[pr[0]];
    F4 dn = dot4(_mm_set1_ps(pl[0]), _mm_set1_ps(pl[1]), _mm_set1_ps(pl[2]), x, y, z);
    v[pr[0]] = _mm_add_ps(dn, _mm_set1_ps(pl[3]));
    v[pr[1]] = _mm_sub_ps(_mm_set1_ps(b->facePlanes[pr[1]][3]), dn);
  }
  // faces 0-3 and 4-5 to rows per point
  F4 w = _mm_setzero_ps(), u = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(v[0], v[1], v[2], v[3]);
  _MM_TRANSPOSE4_PS(v[4], v[5], w, u);
  _mm_storeu_ps(vp, v[0]), _mm_storeu_ps(vq, v[1]), _mm_storeu_ps(vr, v[2]);
  _mm_storeu_ps(vp + 4, v[4]), _mm_storeu_ps(vq + 4, v[5]), _mm_storeu_ps(vr + 4, w);
}

// The plane values of the four neighbours of face f at p, val[face] as boxFaceValues gives them
// (f and its opposite face are left unset): two dot products.
inline void boxNeighbourValues(const PhysBoxShape *b, int f, const Point3 &p, float *val)
{
  // the rows of boxOppositeFaces not holding f
  static constexpr int across[6][2] = {{1, 2}, {1, 2}, {0, 1}, {0, 2}, {0, 1}, {0, 2}};
  for (int i : across[f])
  {
    const int *pr = boxOppositeFaces[i];
    const float *pl = b->facePlanes[pr[0]];
    float dn = pl[0] * p.x + pl[1] * p.y + pl[2] * p.z;
    val[pr[0]] = dn + pl[3];
    val[pr[1]] = b->facePlanes[pr[1]][3] - dn;
  }
}

// A box face as a quad: its corners in table order and as edge plane k the negated plane of
// the face's k-th neighbour.
struct BoxFaceQuad
{
  Point3 v[4];
  float edges[4][4];
  const float *plane;

  BoxFaceQuad(const PhysBoxShape *b, int f) : plane(b->facePlanes[f])
  {
    for (int k = 0; k < 4; k++)
    {
      v[k] = b->worldCorners[PhysBoxShape::faceCorners[f][k]];
      const float *np = b->facePlanes[PhysBoxShape::faceNeighbours[f][k]];
      for (int i = 0; i < 4; i++)
        edges[k][i] = -np[i];
    }
  }
};

// Inside the face's rectangle: below the planes of all four neighbouring faces.
inline bool insideBoxFace(const PhysBoxShape *b, int f, const Point3 &p)
{
  for (int k = 0; k < 4; k++)
    if (!(planeValue(b->facePlanes[PhysBoxShape::faceNeighbours[f][k]], p) < 0))
      return false;
  return true;
}

// Inside every edge plane of a triangle (values above -PHYS_EPS).
inline bool insideEdgePlanes(const float (*edge_planes)[4], const Point3 &p)
{
  return planeValue(edge_planes[0], p) > -PHYS_EPS && planeValue(edge_planes[1], p) > -PHYS_EPS &&
         planeValue(edge_planes[2], p) > -PHYS_EPS;
}

// v normalised; when shorter than PHYS_EPS replaced by axis × x, then axis × y (normalised).
inline Point3 directionOr(const Point3 &v, const Point3 &axis)
{
  if (length(v) >= PHYS_EPS)
    return phys_normalize(v);
  Point3 f = cross(axis, Point3(1, 0, 0));
  if (length(f) < PHYS_EPS)
    f = cross(axis, Point3(0, 1, 0));
  return phys_normalize(f);
}

// Part of w perpendicular to the axis a, normalised (a × (w × a)).
inline Point3 perpendicular(const Point3 &a, const Point3 &w) { return phys_normalize(cross(a, cross(w, a))); }
} // namespace physpair
