// Helpers shared by the pair handlers: plane values, box faces as quads, direction fallbacks.
#pragma once
#include <physics/ost_physGeom.h>
#include <cstddef>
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
// a where m is set, else b, lane by lane
inline F4 select4(F4 m, F4 a, F4 b) { return _mm_or_ps(_mm_and_ps(m, a), _mm_andnot_ps(m, b)); }
// v with its NaN lanes replaced by r
inline F4 orderedOr(F4 v, F4 r) { return select4(_mm_cmpord_ps(v, v), v, r); }
// (x·x + y·y) + z·z of lane-wise x, y, z
inline F4 dot4(F4 ax, F4 ay, F4 az, F4 bx, F4 by, F4 bz)
{
  return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
}

// A record copied as the pair handlers write them (body, then two 16-byte halves), so that
// reading one just written takes the stored values straight on.
inline void copyContact(PhysContact *to, const PhysContact *from)
{
  static_assert(sizeof(PhysContact) == 40 && offsetof(PhysContact, point) == 8);
  char *t = (char *)to;
  const char *f = (const char *)from;
  to->body = from->body;
  _mm_storeu_ps((float *)(t + 8), _mm_loadu_ps((const float *)(f + 8)));
  _mm_storeu_ps((float *)(t + 24), _mm_loadu_ps((const float *)(f + 24)));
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

// The six face planes in lanes: x, y, z and offset of faces 0-3, and of faces 4, 5, 4, 5.
// A face's value at p from its own row is the float boxFaceValues gives: the opposite face's
// row is the negated normal, so its dot product is the negated one (negation is exact) and
// offset + (-dn) is offset - dn.
struct BoxFaceLanes
{
  F4 x[2], y[2], z[2], d[2];

  explicit BoxFaceLanes(const PhysBoxShape *b)
  {
    const float(*pl)[4] = b->facePlanes;
    x[0] = _mm_loadu_ps(pl[0]), y[0] = _mm_loadu_ps(pl[1]), z[0] = _mm_loadu_ps(pl[2]), d[0] = _mm_loadu_ps(pl[3]);
    _MM_TRANSPOSE4_PS(x[0], y[0], z[0], d[0]);
    x[1] = _mm_loadu_ps(pl[4]), y[1] = _mm_loadu_ps(pl[5]), z[1] = x[1], d[1] = y[1];
    _MM_TRANSPOSE4_PS(x[1], y[1], z[1], d[1]);
  }
  // the values at p: faces 0-3 in v[0], faces 4, 5 (then 4, 5 again) in v[1]
  void values(const Point3 &p, F4 *v) const
  {
    const F4 px = _mm_set1_ps(p.x), py = _mm_set1_ps(p.y), pz = _mm_set1_ps(p.z);
    for (int i = 0; i < 2; i++)
      v[i] = _mm_add_ps(dot4(x[i], y[i], z[i], px, py, pz), d[i]);
  }
};

// The face whose value (BoxFaceLanes::values) is the largest, a later face only when strictly
// larger (NaN values are never taken; a NaN at face 0 keeps face 0), and that value in dist.
// Without branches on the values: for random poses they mispredict.
inline int boxFarthestFace(const F4 *v, float &dist)
{
  const F4 low = _mm_set1_ps(-INFINITY);
  const F4 a = orderedOr(v[0], low), b = orderedOr(v[1], low);
  F4 m = _mm_max_ps(a, b);
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(2, 3, 0, 1)));
  m = _mm_max_ps(m, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
  unsigned at = unsigned(_mm_movemask_ps(_mm_cmpeq_ps(a, m))) | unsigned(_mm_movemask_ps(_mm_cmpeq_ps(b, m))) << 4;
  // a NaN at face 0 is never replaced: then no lane is set at face 0 and no larger value is
  // taken either; the scalar rule keeps face 0 and its NaN
  const float first = _mm_cvtss_f32(v[0]);
  const bool nan0 = first != first;
  dist = nan0 ? first : _mm_cvtss_f32(m);
  return nan0 ? 0 : __builtin_ctz(at | 64u);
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
