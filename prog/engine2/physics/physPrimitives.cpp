// Sphere, capsule, cylinder and box shapes, their local-transform variants and the
// character capsules: world data, bounds and segment tests.
#include "physPairUtil.h"
#include <algorithm>

using namespace physvec;

// A matrix row, inline for the placements (phys_row is out of line).
static inline Point3 row_of(const TMatrix4 &m, int r) { return Point3(m.m[r][0], m.m[r][1], m.m[r][2]); }

// A hit must lie on the segment: a start inside a shape or a segment shorter than
// PHYS_EPS reports nothing.
static bool segment_too_short(const Point3 &p0, const Point3 &p1) { return lengthSq(p1 - p0) < PHYS_EPS * PHYS_EPS; }

// The sphere test with the segment's direction d = p1 - p0 and dd = |d|^2 given. With
// unit_by_radius the normal is scaled by 1/r rather than normalised (the point lies on the
// sphere, so only rounding differs).
static inline bool sphere_segment_d(const Point3 &p0, const Point3 &p1, const Point3 &d, float dd, float inv_dd, const Point3 &c,
  float r, bool unit_by_radius, Point3 &out_point, Point3 &out_normal)
{
  float t = dot(c - p0, d) * inv_dd;
  float rr = r * r;
  if (t < 0 && lengthSq(p0 - c) > rr)
    return false;
  if (t > 1 && lengthSq(p1 - c) > rr)
    return false;
  Point3 p = p0 + d * t;
  float h2 = lengthSq(p - c);
  if (h2 > rr)
    return false;
  Point3 point = p - d * sqrtf((rr - h2) * inv_dd);
  float s = dot(point - p0, d);
  if (s < 0 || s > dd)
    return false;
  out_point = point;
  out_normal = unit_by_radius && r > PHYS_EPS ? (point - c) * (1.f / r) : phys_normalize(point - c);
  return true;
}

static bool sphere_segment(const Point3 &p0, const Point3 &p1, const Point3 &c, float r, Point3 &out_point, Point3 &out_normal)
{
  Point3 d = p1 - p0;
  float dd = dot(d, d);
  return sphere_segment_d(p0, p1, d, dd, 1.f / dd, c, r, false, out_point, out_normal);
}

// Entry into the capsule: the sphere on the axis whose surface the segment meets first. Its
// centre is the axis point nearest the segment's entry into the axis's infinite cylinder,
// clamped to the ends; the sphere test then gives the exact entry point.
static inline bool capsule_segment(const Point3 &end_a, const Point3 &end_b, float r, const Point3 &p0, const Point3 &p1,
  Point3 &out_point, Point3 &out_normal)
{
  Point3 axis = end_b - end_a, d = p1 - p0;
  float aa = dot(axis, axis), dd = dot(d, d), inv_dd = 1.f / dd;
  Point3 x, y;
  closestPointsOfSegments(end_a, end_b, p0, p1, x, y);
  if (lengthSq(x - y) > r * r)
    return false;
  Point3 c = end_a; // a capsule of zero length is a sphere
  if (aa >= PHYS_EPS * PHYS_EPS)
  {
    // |axis x (w + t d)|^2 = aa r^2, the parts across the axis taken by cross products so that
    // segments close to the axis direction keep their precision
    Point3 w = p0 - end_a, nw = cross(axis, w), nd = cross(axis, d);
    float qa = dot(nd, nd), ad = dot(axis, d);
    if (qa <= 1e-12f * aa * dd) // along the axis the first sphere met is the end facing the start
      c = ad < 0 ? end_b : end_a;
    else
    {
      float qb = dot(nw, nd), qc = dot(nw, nw) - aa * r * r;
      float h = qb * qb - qa * qc;
      float t = (-qb - sqrtf(h > 0 ? h : 0.f)) / qa;
      float s = dot(axis, w) + t * ad; // the axis parameter times aa
      c = s <= 0 ? end_a : (s >= aa ? end_b : end_a + axis * (s / aa));
    }
  }
  return sphere_segment_d(p0, p1, d, dd, inv_dd, c, r, true, out_point, out_normal);
}

static float plane_value(const float *pl, const Point3 &p) { return pl[0] * p.x + pl[1] * p.y + pl[2] * p.z + pl[3]; }

// Cheap rejection, before any square root, for a shape lying within r of the axis segment
// a..a+axis and within the sphere of squared radius bound_sq around the axis middle: true
// when the segment's line keeps clear of the axis line (for lines crossing at more than about
// 6 degrees) or the segment keeps clear of that sphere. Both tests keep a margin, so grazing
// segments go on to the full test.
static bool segment_clears_round(const Point3 &p0, const Point3 &p1, const Point3 &a, const Point3 &axis, float r, float bound_sq)
{
  Point3 d = p1 - p0, w = p0 - a;
  float dd = dot(d, d);
  Point3 n = cross(axis, d);
  float nn = dot(n, n);
  if (nn > 0.01f * dot(axis, axis) * dd)
  {
    // the margin covers rounding of the line distance, which grows with the coordinates' size
    float scale = fabsf(w.x) + fabsf(w.y) + fabsf(w.z) + fabsf(d.x) + fabsf(d.y) + fabsf(d.z) + fabsf(axis.x) +
                  fabsf(axis.y) + fabsf(axis.z);
    float reach = r + 1e-4f * scale, wn = dot(w, n);
    if (wn * wn > reach * reach * nn)
      return true;
  }
  Point3 to_mid = axis * 0.5f - w;
  float t = dot(to_mid, d) / dd;
  t = t < 0 ? 0 : (t > 1 ? 1 : t);
  return lengthSq(d * t - to_mid) > bound_sq * 1.001f;
}

PhysSphereShape::PhysSphereShape(PhysBody *o, float r) : PhysShape(o, PHYS_SHAPE_SPHERE), radius(r), centre(0, 0, 0) {}

void PhysSphereShape::setTm(const TMatrix4 &m)
{
  setWorldTm(m);
  centre = row_of(m, 3);
  boundsMin = centre - Point3(radius, radius, radius);
  boundsMax = centre + Point3(radius, radius, radius);
}

bool PhysSphereShape::intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  if (segment_too_short(p0, p1))
    return false;
  return sphere_segment(p0, p1, centre, radius, out_point, out_normal);
}

static void segment_bounds(PhysShape *s, const Point3 &a, const Point3 &b, float r)
{
  s->boundsMin = Point3(std::min(a.x - r, b.x - r), std::min(a.y - r, b.y - r), std::min(a.z - r, b.z - r));
  s->boundsMax = Point3(std::max(a.x + r, b.x + r), std::max(a.y + r, b.y + r), std::max(a.z + r, b.z + r));
}

PhysCapsuleShape::PhysCapsuleShape(PhysBody *o, float r, float len) :
  PhysShape(o, PHYS_SHAPE_CAPSULE), radius(r), length(len), centre(0, 0, 0), endA(0, 0, 0), endB(0, 0, 0)
{}

void PhysCapsuleShape::setTm(const TMatrix4 &m)
{
  using namespace physpair;
  setWorldTm(m);
  // in lanes (whole matrix rows, the fourth lane never stored): the floats of the scalar
  // centre ∓ z·(length/2) and of segment_bounds (minima and maxima taken as std::min/max do)
  const F4 t = _mm_loadu_ps(m.m[3]), half = _mm_mul_ps(_mm_loadu_ps(m.m[2]), _mm_set1_ps(length * 0.5f));
  const F4 a = _mm_sub_ps(t, half), b = _mm_add_ps(t, half), r = _mm_set1_ps(radius);
  // the fourth lanes land on the next point's x, written right after
  _mm_storeu_ps(&centre.x, t);
  _mm_storeu_ps(&endA.x, a);
  store3(&endB.x, b);
  _mm_storeu_ps(&boundsMin.x, _mm_min_ps(_mm_sub_ps(b, r), _mm_sub_ps(a, r)));
  store3(&boundsMax.x, _mm_max_ps(_mm_add_ps(b, r), _mm_add_ps(a, r)));
}

bool PhysCapsuleShape::intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  // (|axis|/2 + r)^2 <= 2 (|axis|^2/4 + r^2), a bound without a square root
  Point3 axis = endB - endA;
  if (segment_too_short(p0, p1) || segment_clears_round(p0, p1, endA, axis, radius, 2.f * (lengthSq(axis) * 0.25f + radius * radius)))
    return false;
  return capsule_segment(endA, endB, radius, p0, p1, out_point, out_normal);
}

int PhysCapsuleShape::collideSphere(PhysBody *other, PhysSphereShape *)
{
  collideReverse(this, other);
  return 1;
}

PhysCylinderShape::PhysCylinderShape(PhysBody *o, float r, float h) :
  PhysShape(o, PHYS_SHAPE_CYLINDER), radius(r), height(h), boundingRadius(sqrtf(h * 0.5f * (h * 0.5f) + r * r)), centre(0, 0, 0)
{
  capCentres[0] = capCentres[1] = centre;
  memset(capPlanes, 0, sizeof(capPlanes));
}

void PhysCylinderShape::setTm(const TMatrix4 &m)
{
  setWorldTm(m);
  centre = row_of(m, 3);
  Point3 z = row_of(m, 2);
  capCentres[0] = centre - z * (height * 0.5f);
  capCentres[1] = centre + z * (height * 0.5f);
  capPlanes[0][0] = -z.x, capPlanes[0][1] = -z.y, capPlanes[0][2] = -z.z, capPlanes[0][3] = dot(z, capCentres[0]);
  capPlanes[1][0] = z.x, capPlanes[1][1] = z.y, capPlanes[1][2] = z.z, capPlanes[1][3] = -dot(z, capCentres[1]);
  segment_bounds(this, capCentres[0], capCentres[1], radius);
}

bool PhysCylinderShape::intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  // the caps follow the matrix's axis length, the radius does not
  Point3 axis = capCentres[1] - capCentres[0];
  if (segment_too_short(p0, p1) ||
      segment_clears_round(p0, p1, capCentres[0], axis, radius, lengthSq(axis) * 0.25f + radius * radius))
    return false;
  Point3 d = p1 - p0;
  for (int i = 0; i < 2; i++)
  {
    const float *pl = capPlanes[i];
    Point3 n(pl[0], pl[1], pl[2]);
    float dn = dot(d, n);
    if (dn > -PHYS_EPS)
      continue;
    float f = -plane_value(pl, p0) / dn;
    if (f < 0 || f > 1)
      continue;
    Point3 h = p0 + d * f;
    if (lengthSq(h - capCentres[i]) < radius * radius)
    {
      out_point = h;
      out_normal = n;
      return true;
    }
  }
  Point3 pt, nrm;
  if (!capsule_segment(capCentres[0], capCentres[1], radius, p0, p1, pt, nrm))
    return false;
  if (plane_value(capPlanes[0], pt) > 0 || plane_value(capPlanes[1], pt) > 0)
    return false;
  out_point = pt;
  out_normal = nrm;
  return true;
}

bool PhysCylinderShape::containsPoint(const Point3 &p) const
{
  Point3 a = capCentres[1] - capCentres[0];
  float t = dot(p - capCentres[0], a) / dot(a, a);
  if (t < -PHYS_EPS || t > 1.000001f)
    return false;
  return physvec::length(p - (capCentres[0] + a * t)) <= radius + PHYS_EPS;
}

int PhysCylinderShape::collideSphere(PhysBody *other, PhysSphereShape *)
{
  collideReverse(this, other);
  return 1;
}

int PhysCylinderShape::collideCapsule(PhysBody *other, PhysCapsuleShape *)
{
  collideReverse(this, other);
  return 1;
}

const int PhysBoxShape::faceCorners[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
const int PhysBoxShape::faceNeighbours[6][4] = {{5, 4, 3, 2}, {2, 3, 4, 5}, {0, 3, 1, 5}, {0, 4, 1, 2}, {0, 5, 1, 3}, {0, 2, 1, 4}};
const int PhysBoxShape::edgeCorners[12][2] = {
  {0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6}, {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
const int PhysBoxShape::edgeFaces[12][2] = {
  {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 2}, {1, 3}, {1, 4}, {1, 5}, {2, 5}, {2, 3}, {3, 4}, {4, 5}};

PhysBoxShape::PhysBoxShape(PhysBody *o, const Point3 &sz) : PhysShape(o, PHYS_SHAPE_BOX), size(sz)
{
  Point3 h = sz * 0.5f;
  for (int i = 0; i < 8; i++)
  {
    bool px = i == 1 || i == 2 || i == 5 || i == 6;
    bool py = i == 2 || i == 3 || i == 6 || i == 7;
    localCorners[i] = Point3(px ? h.x : -h.x, py ? h.y : -h.y, i >= 4 ? h.z : -h.z);
    worldCorners[i] = localCorners[i];
  }
  memset(facePlanes, 0, sizeof(facePlanes));
}

// Box placement in four float lanes (see physPairUtil.h): the floats are those of the
// per-corner, per-face formulas.
__attribute__((always_inline)) static inline void place_box(PhysBoxShape *box, const TMatrix4 *tm)
{
  const TMatrix4 &m = *tm;
  using namespace physpair;
  Point3 *worldCorners = box->worldCorners;
  float(*facePlanes)[4] = box->facePlanes;
  Point3 &boundsMin = box->boundsMin, &boundsMax = box->boundsMax, &boundsCentre = box->boundsCentre;
  const Point3 *localCorners = box->localCorners;
  // the corners are ±h per axis, so each product is one of the six signed axis steps (a sign
  // flip is exact); the sums run in the order of phys_transform_point: (x + y) + z + t
  const Point3 h = localCorners[6];
  // whole matrix rows: the fourth lane is carried along and never stored
  const F4 t = _mm_loadu_ps(m.m[3]);
  const F4 ax = _mm_mul_ps(_mm_set1_ps(h.x), _mm_loadu_ps(m.m[0])), ay = _mm_mul_ps(_mm_set1_ps(h.y), _mm_loadu_ps(m.m[1]));
  const F4 az = _mm_mul_ps(_mm_set1_ps(h.z), _mm_loadu_ps(m.m[2]));
  const F4 p = _mm_add_ps(ax, ay), q = _mm_sub_ps(ax, ay); // -x-y = -p, x-y = q, -x+y = -q, all exact
  const F4 c[8] = {_mm_add_ps(_mm_sub_ps(neg(p), az), t), _mm_add_ps(_mm_sub_ps(q, az), t), _mm_add_ps(_mm_sub_ps(p, az), t),
    _mm_add_ps(_mm_sub_ps(neg(q), az), t), _mm_add_ps(_mm_add_ps(neg(p), az), t), _mm_add_ps(_mm_add_ps(q, az), t),
    _mm_add_ps(_mm_add_ps(p, az), t), _mm_add_ps(_mm_add_ps(neg(q), az), t)};
  // whole lanes: a corner's fourth lane lands on the next corner's x, written right after
  for (int i = 0; i < 7; i++)
    _mm_storeu_ps(&worldCorners[i].x, c[i]);
  store3(&worldCorners[7].x, c[7]);

  // faces +z, +x, +y (lanes 0, 1, 2) from their first three corners (faceCorners): the normal
  // is the normalised cross product of the two edges from the first corner; the opposite faces
  // -z, -x, -y get the negated normal (their edges turn the other way)
  // the two edges of each face with the faces in lanes, then their cross products lane-wise
  F4 ux = _mm_sub_ps(c[5], c[4]), uy = _mm_sub_ps(c[2], c[1]), uz = _mm_sub_ps(c[3], c[2]), uw = _mm_setzero_ps();
  F4 vx = _mm_sub_ps(c[6], c[4]), vy = _mm_sub_ps(c[6], c[1]), vz = _mm_sub_ps(c[7], c[2]), vw = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(ux, uy, uz, uw);
  _MM_TRANSPOSE4_PS(vx, vy, vz, vw);
  // now n0..n2 hold x, y, z of the three normals
  F4 n0 = _mm_sub_ps(_mm_mul_ps(uy, vz), _mm_mul_ps(uz, vy));
  F4 n1 = _mm_sub_ps(_mm_mul_ps(uz, vx), _mm_mul_ps(ux, vz));
  F4 n2 = _mm_sub_ps(_mm_mul_ps(ux, vy), _mm_mul_ps(uy, vx));
  F4 len = _mm_sqrt_ps(dot4(n0, n1, n2, n0, n1, n2));
  // phys_normalize: scaled by 1 / len unless len < PHYS_EPS (those lanes are kept: scaled by
  // 1 / 1, which changes no float)
  F4 keep = _mm_cmplt_ps(len, _mm_set1_ps(PHYS_EPS)), one = _mm_set1_ps(1.f);
  F4 inv = _mm_div_ps(one, select4(keep, one, len));
  F4 nx = _mm_mul_ps(n0, inv), ny = _mm_mul_ps(n1, inv), nz = _mm_mul_ps(n2, inv);
  // first corner of each face and of its opposite face
  F4 ox = c[4], oy = c[1], oz = c[2], ow = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(ox, oy, oz, ow);
  F4 wx = c[0], wy = c[3], wz = c[0], ww = _mm_setzero_ps();
  _MM_TRANSPOSE4_PS(wx, wy, wz, ww);
  F4 off = neg(dot4(nx, ny, nz, ox, oy, oz)), off_opp = dot4(nx, ny, nz, wx, wy, wz);
  F4 f0 = nx, f1 = ny, f2 = nz, f3 = off;
  _MM_TRANSPOSE4_PS(f0, f1, f2, f3);
  _mm_storeu_ps(facePlanes[1], f0), _mm_storeu_ps(facePlanes[3], f1), _mm_storeu_ps(facePlanes[4], f2);
  F4 g0 = neg(nx), g1 = neg(ny), g2 = neg(nz), g3 = off_opp;
  _MM_TRANSPOSE4_PS(g0, g1, g2, g3);
  _mm_storeu_ps(facePlanes[0], g0), _mm_storeu_ps(facePlanes[5], g1), _mm_storeu_ps(facePlanes[2], g2);

  // Bounds without visiting the corners: a float sum never decreases when a term grows, so per
  // coordinate the largest corner takes +|step| on every axis and the smallest -|step|, the
  // very floats the corner sums give; the smallest is the negated sum plus t.
  const F4 e = _mm_add_ps(_mm_max_ps(abs4(p), abs4(q)), abs4(az));
  const F4 lo = _mm_sub_ps(t, e), hi = _mm_add_ps(t, e);
  // the fourth lanes land on boundsMax.x and boundingRadius, written after them
  _mm_storeu_ps(&boundsMin.x, lo);
  store3(&boundsMax.x, hi);
  _mm_storeu_ps(&boundsCentre.x, _mm_mul_ps(_mm_add_ps(lo, hi), _mm_set1_ps(0.5f)));
  // length (x·x + y·y) + z·z of hi - lo, halved
  const F4 d = _mm_sub_ps(hi, lo), dd = _mm_mul_ps(d, d);
  const F4 len2 = _mm_add_ss(_mm_add_ss(dd, _mm_shuffle_ps(dd, dd, _MM_SHUFFLE(1, 1, 1, 1))), _mm_movehl_ps(dd, dd));
  box->boundingRadius = _mm_cvtss_f32(_mm_mul_ss(_mm_sqrt_ss(len2), _mm_set_ss(0.5f)));
}

void PhysBoxShape::setTm(const TMatrix4 &m)
{
  setWorldTm(m);
  place_box(this, &m);
}

bool PhysBoxShape::intersectSegment(const Point3 &p0, const Point3 &p1, Point3 &out_point, Point3 &out_normal)
{
  if (segment_too_short(p0, p1))
    return false;
  Point3 d = p1 - p0;
  float t = dot(boundsCentre - p0, d) / dot(d, d);
  if (t < 0 && physvec::length(p0 - boundsCentre) > boundingRadius)
    return false;
  if (t > 1 && physvec::length(p1 - boundsCentre) > boundingRadius)
    return false;
  if (physvec::length(p0 + d * t - boundsCentre) > boundingRadius)
    return false;

  float best = 1;
  for (int f = 0; f < 6; f++)
  {
    const float *pl = facePlanes[f];
    float dn = dot(d, Point3(pl[0], pl[1], pl[2]));
    if (dn > -PHYS_EPS)
      continue;
    float ft = -plane_value(pl, p0) / dn;
    if (ft < 0 || ft > 1 || ft >= best)
      continue;
    Point3 h = p0 + d * ft;
    bool inside = true;
    for (int k = 0; k < 4 && inside; k++)
      inside = plane_value(facePlanes[faceNeighbours[f][k]], h) < 0;
    if (!inside)
      continue;
    best = ft;
    out_point = h;
    out_normal = Point3(pl[0], pl[1], pl[2]);
  }
  return best < 1;
}

int PhysBoxShape::collideSphere(PhysBody *other, PhysSphereShape *)
{
  collideReverse(this, other);
  return 1;
}

int PhysBoxShape::collideCapsule(PhysBody *other, PhysCapsuleShape *)
{
  collideReverse(this, other);
  return 1;
}

int PhysBoxShape::collideCylinder(PhysBody *other, PhysCylinderShape *)
{
  collideReverse(this, other);
  return 1;
}

// The local placement first, then the body matrix.
static TMatrix4 placed(const TMatrix4 &local_tm, const TMatrix4 &m)
{
  TMatrix4 w;
  phys_tm_mul(w, local_tm, m);
  return w;
}

PhysLocalSphereShape::PhysLocalSphereShape(PhysBody *o, float r, const TMatrix4 &l) : PhysSphereShape(o, r), localTm(l) {}

void PhysLocalSphereShape::setTm(const TMatrix4 &m) { PhysSphereShape::setTm(placed(localTm, m)); }

PhysLocalCapsuleShape::PhysLocalCapsuleShape(PhysBody *o, float r, float len, const TMatrix4 &l) :
  PhysCapsuleShape(o, r, len), localTm(l)
{}

void PhysLocalCapsuleShape::setTm(const TMatrix4 &m) { PhysCapsuleShape::setTm(placed(localTm, m)); }

PhysLocalCylinderShape::PhysLocalCylinderShape(PhysBody *o, float r, float h, const TMatrix4 &l) :
  PhysCylinderShape(o, r, h), localTm(l)
{}

void PhysLocalCylinderShape::setTm(const TMatrix4 &m) { PhysCylinderShape::setTm(placed(localTm, m)); }

PhysLocalBoxShape::PhysLocalBoxShape(PhysBody *o, const Point3 &sz, const TMatrix4 &l) : PhysBoxShape(o, sz), localTm(l) {}

void PhysLocalBoxShape::setTm(const TMatrix4 &m) { PhysBoxShape::setTm(placed(localTm, m)); }

// Side contacts get horizontal normals so a character slides along walls instead of
// climbing them; contacts high on the capsule point straight up or down when vertical_top.
void PhysCharacterCapsuleShape::adjustNormals(bool vertical_top)
{
  if (owner->dynamics && owner->dynamics->linearVelocity.y < -0.01f)
    return;
  for (int i = 0; i < contactCount; i++)
  {
    PhysContact &c = contacts[i];
    float rel = c.point.y - endA.y;
    if (rel < -0.96f * radius || c.normal.y >= 0.96f)
      continue;
    if (rel < 0.17f * radius + length)
    {
      c.normal.y = 0;
      float l = sqrtf(c.normal.x * c.normal.x + c.normal.z * c.normal.z);
      if (l >= PHYS_EPS)
        c.normal.x /= l, c.normal.z /= l;
    }
    else if (vertical_top)
      c.normal = phys_normalize(Point3(0, c.normal.y - 0.0001f, 0));
  }
}

void PhysCharacterCapsuleShape::collectContacts()
{
  PhysShape::collectContacts();
  adjustNormals(true);
}

void PhysWalkerCapsuleShape::collectContacts()
{
  PhysShape::collectContacts();
  adjustNormals(false);
}
