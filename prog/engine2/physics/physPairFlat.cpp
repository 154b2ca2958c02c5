// Pair handlers of the cylinder and the box as the collecting shape: cylinder pairs on a
// prism approximation with a separating-plane test, box pairs on face planes and corners.
#include "physPairUtil.h"
#include <algorithm>
#include <stdint.h>

using namespace physpair;

namespace
{
// A cylinder approximated by a prism over three directions perpendicular to its axis.
struct Prism
{
  Point3 samples[12];
  float planes[8][4];

  Prism(const PhysCylinderShape *c, const Point3 dirs[3])
  {
    float r = c->radius;
    memcpy(planes[0], c->capPlanes[0], sizeof(float) * 4);
    memcpy(planes[1], c->capPlanes[1], sizeof(float) * 4);
    const Point3 &k0 = c->capCentres[0];
    for (int k = 0; k < 3; k++)
    {
      const Point3 &u = dirs[k];
      for (int cap = 0; cap < 2; cap++)
      {
        samples[cap * 6 + k * 2] = c->capCentres[cap] + u * r;
        samples[cap * 6 + k * 2 + 1] = c->capCentres[cap] - u * r;
      }
      float uk = dot(u, k0);
      float *p = planes[2 + k * 2], *q = planes[3 + k * 2];
      p[0] = u.x, p[1] = u.y, p[2] = u.z, p[3] = -uk - r;
      q[0] = -u.x, q[1] = -u.y, q[2] = -u.z, q[3] = uk - r;
    }
  }
};

// The largest over planes of the smallest plane value over points; false when some plane
// keeps every point outside (the shapes are apart). best is the plane reaching the largest.
bool separation(const float (*planes)[4], int plane_count, const Point3 *pts, int point_count, int &best)
{
  float best_m = -1e6f;
  best = -1;
  for (int k = 0; k < plane_count; k++)
  {
    float m = planeValue(planes[k], pts[0]);
    for (int i = 1; i < point_count; i++)
    {
      float v = planeValue(planes[k], pts[i]);
      if (v < m)
        m = v;
    }
    if (m > 0)
      return false;
    if (m > best_m)
      best_m = m, best = k;
  }
  return best >= 0;
}

// A unit direction in the disc plane of normal n, towards the other normal m when they differ.
Point3 discDiameterDir(const Point3 &n, const Point3 &m)
{
  Point3 c = cross(n, m);
  if (length(c) > PHYS_EPS)
    return phys_normalize(cross(n, c));
  return directionOr(Point3(0, 0, 0), n);
}

float axis_param(const Point3 &p, const Point3 &s, const Point3 &a) { return dot(p - s, a) / dot(a, a); }
} // namespace

// Rim points of the cap (pa, c, r) pushed into the cap (pb, d, rb), contacts with the given
// normal; used for the own rim and, mirrored, for the other's.
static int cap_rim_contacts(PhysShape *own, PhysBody *other, const float *pa, const Point3 &c, float r, const float *pb,
  const Point3 &d, float rb, const Point3 &normal)
{
  Point3 na = planeNormal(pa), nb = planeNormal(pb);
  Point3 d1 = discDiameterDir(na, nb), d2 = phys_normalize(cross(na, d1));
  const Point3 rim[4] = {c + d1 * r, c - d1 * r, c + d2 * r, c - d2 * r};
  float ab = dot(na, nb);
  for (const Point3 &q : rim)
  {
    float s = planeValue(pb, q);
    if (s > 0)
      continue;
    Point3 q1 = q - nb * s;
    float m = length(q1 - d);
    if (m < rb + PHYS_EPS)
    {
      if (!addContact(own, other, q, normal, -s, 0))
        return 0;
      continue;
    }
    Point3 t = q + (q1 - d) * ((rb - m) / m);
    Point3 p = fabsf(ab) < PHYS_EPS ? q1 : t + nb * (-planeValue(pa, t) / ab);
    float depth = -planeValue(pb, p);
    if (length(p - c) <= r && depth >= 0)
      if (!addContact(own, other, p, normal, depth, 0))
        return 0;
  }
  return 1;
}

int PhysCylinderShape::collideCylinder(PhysBody *other, PhysCylinderShape *cyl)
{
  if (physPairDoneByOther(this, other))
    return 1;
  const Point3 &k0 = capCentres[0], &k1 = capCentres[1], &l0 = cyl->capCentres[0], &l1 = cyl->capCentres[1];
  float r = radius, rb = cyl->radius;
  Point3 x, y;
  closestPointsOfSegments(k0, k1, l0, l1, x, y);
  if (length(x - y) > r + rb)
    return 1;
  Point3 a = k1 - k0, b = l1 - l0;
  Point3 u1 = cross(a, cross(a, b)), w1 = cross(b, cross(b, a));
  const Point3 ud[3] = {directionOr(u1, a), directionOr(cross(a, u1), a), directionOr(cross(a, cross(a, cyl->centre - centre)), a)};
  const Point3 wd[3] = {directionOr(w1, b), directionOr(cross(b, w1), b), directionOr(cross(b, cross(b, centre - cyl->centre)), b)};
  Prism own(this, ud), oth(cyl, wd);
  int ref_own, ref_oth;
  if (!separation(own.planes, 8, oth.samples, 12, ref_own) || !separation(oth.planes, 8, own.samples, 12, ref_oth))
    return 1;

  if (ref_own >= 2 && ref_oth >= 2)
  {
    Point3 u = perpendicular(a, y - x), v = perpendicular(b, x - y);
    const Point3 ns[3] = {x + u * r, k0 + u * r, k1 + u * r};
    for (const Point3 &n : ns)
    {
      float t = axis_param(n, l0, b);
      if (t < 0 || t > 1)
        continue;
      Point3 e = n - (l0 + b * t);
      float el = length(e);
      if (el <= rb && el > PHYS_EPS && !addContact(this, other, n, e / el, rb - el, 0))
        return 0;
    }
    const Point3 ms[3] = {y + v * rb, l0 + v * rb, l1 + v * rb};
    for (const Point3 &n : ms)
    {
      float t = axis_param(n, k0, a);
      if (t < 0 || t > 1)
        continue;
      Point3 e = (k0 + a * t) - n;
      float el = length(e);
      if (el <= r && el > PHYS_EPS && !addContact(this, other, n, e / el, r - el, 0))
        return 0;
    }
    return 1;
  }
  if (ref_own >= 2)
  {
    // own side against the other's cap
    int c = ref_oth;
    Point3 a1, b1;
    clipSegmentToDisc(cyl->capPlanes[c], cyl->capCentres[c], rb, k1, k0, a1, b1);
    closestPointsOfSegments(k0, k1, a1, b1, x, y);
    Point3 u = perpendicular(a, y - x);
    const Point3 ns[3] = {x + u * r, k0 + u * r, k1 + u * r};
    for (const Point3 &n : ns)
    {
      float h = -planeValue(cyl->capPlanes[c], n);
      if (h >= 0 && cyl->containsPoint(n) && !addContact(this, other, n, -u, h, 0))
        return 0;
    }
    return 1;
  }
  if (ref_oth >= 2)
  {
    // own cap against the other's side
    int c = ref_own;
    Point3 a1, b1;
    clipSegmentToDisc(capPlanes[c], capCentres[c], r, l1, l0, a1, b1);
    closestPointsOfSegments(l0, l1, a1, b1, x, y);
    Point3 v = perpendicular(b, y - x);
    const Point3 ns[3] = {x + v * rb, l0 + v * rb, l1 + v * rb};
    for (const Point3 &n : ns)
    {
      float h = -planeValue(capPlanes[c], n);
      if (h >= 0 && containsPoint(n) && !addContact(this, other, n, v, h, 0))
        return 0;
    }
    return 1;
  }
  const float *pa = capPlanes[ref_own], *pb = cyl->capPlanes[ref_oth];
  const Point3 &cc = capCentres[ref_own], &dc = cyl->capCentres[ref_oth];
  if (!cap_rim_contacts(this, other, pa, cc, r, pb, dc, rb, planeNormal(pb)))
    return 0;
  return cap_rim_contacts(this, other, pb, dc, rb, pa, cc, r, -planeNormal(pa));
}

int PhysCylinderShape::collideBox(PhysBody *other, PhysBoxShape *box)
{
  const Point3 &k0 = capCentres[0], &k1 = capCentres[1];
  Point3 a = k1 - k0;
  const int face_dirs[3] = {3, 4, 1};
  Point3 dirs[3];
  for (int k = 0; k < 3; k++)
    dirs[k] = directionOr(cross(a, cross(a, planeNormal(box->facePlanes[face_dirs[k]]))), a);
  Prism own(this, dirs);
  int ref, f;
  if (!separation(own.planes, 8, box->worldCorners, 8, ref) || !separation(box->facePlanes, 6, own.samples, 12, f))
    return 1;
  BoxFaceQuad q(box, f);
  Point3 nf = planeNormal(q.plane);

  if (ref >= 2)
  {
    Point3 a1, b1, x, y;
    clipSegmentToQuad(q.v, q.plane, q.edges, k0, k1, a1, b1);
    closestPointsOfSegments(k0, k1, a1, b1, x, y);
    Point3 u = perpendicular(a, y - x);
    const Point3 ends[2] = {a1, b1};
    for (const Point3 &e : ends)
    {
      Point3 s = closestPointOnSegment(k0, k1, e) + u * radius;
      float v = planeValue(q.plane, s);
      if (insideBoxFace(box, f, s) && v < 0 && !addContact(this, other, s, -u, -v, 0))
        return 0;
    }
    return 1;
  }

  const float *pc = capPlanes[ref];
  const Point3 &c = capCentres[ref];
  for (int k = 0; k < 4; k++)
  {
    Point3 pts[2];
    clipSegmentToDisc(pc, c, radius, q.v[(k + 1) & 3], q.v[k], pts[0], pts[1]);
    for (const Point3 &p : pts)
    {
      float v = planeValue(q.plane, p);
      if (insideBoxFace(box, f, p) && v < 0 && !addContact(this, other, p, nf, -v, 0))
        return 0;
    }
  }
  Point3 nc = planeNormal(pc);
  Point3 d1 = discDiameterDir(nc, nf);
  const Point3 diam[2] = {d1 * radius, phys_normalize(cross(nc, d1)) * radius};
  for (const Point3 &d : diam)
  {
    Point3 pts[2];
    clipSegmentToQuad(q.v, q.plane, q.edges, c - d, c + d, pts[0], pts[1]);
    for (const Point3 &p : pts)
    {
      float v = planeValue(pc, p);
      if (containsPoint(p) && v < 0 && !addContact(this, other, p, -nc, -v, 0))
        return 0;
    }
  }
  return 1;
}

int PhysCylinderShape::collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int)
{
  if (planeValue(plane, centre) < 0)
    return 1;
  Point3 nt = planeNormal(plane);
  int cap = dot(planeNormal(capPlanes[0]), nt) > dot(planeNormal(capPlanes[1]), nt) ? 1 : 0;
  const float *pc = capPlanes[cap];
  const Point3 &c = capCentres[cap];
  Point3 nc = planeNormal(pc);

  if (fabsf(dot(nc, nt)) > 0.5f)
  {
    for (int k = 0; k < 3; k++)
    {
      Point3 pts[2];
      clipSegmentToDisc(pc, c, radius, v[k == 2 ? 0 : k + 1], v[k], pts[0], pts[1]);
      for (const Point3 &p : pts)
      {
        float s = planeValue(plane, p);
        if (insideEdgePlanes(edge_planes, p) && s < 0 && !addContact(this, other, p, nt, -s, 1))
          return 0;
      }
    }
    Point3 d1 = discDiameterDir(nc, nt);
    const Point3 diam[2] = {d1 * radius, phys_normalize(cross(nc, d1)) * radius};
    for (const Point3 &d : diam)
    {
      Point3 pts[2];
      clipSegmentToTriangle(v, plane, edge_planes, c - d, c + d, pts[0], pts[1]);
      for (const Point3 &p : pts)
      {
        float h = planeValue(pc, p);
        if (containsPoint(p) && h < 0 && !addContact(this, other, p, -nc, -h, 1))
          return 0;
      }
    }
    return 1;
  }

  const Point3 &k0 = capCentres[0], &k1 = capCentres[1];
  Point3 a1, b1, x, y;
  clipSegmentToTriangle(v, plane, edge_planes, k0, k1, a1, b1);
  closestPointsOfSegments(k0, k1, a1, b1, x, y);
  Point3 u = perpendicular(k1 - k0, y - x);
  const Point3 ends[2] = {a1, b1};
  for (const Point3 &e : ends)
  {
    Point3 g = closestPointOnSegment(k0, k1, e) + u * radius;
    float s = planeValue(plane, g);
    if (insideEdgePlanes(edge_planes, g) && s < 0 && !addContact(this, other, g, -u, -s, 1))
      return 0;
  }
  return 1;
}

int PhysCylinderShape::refineTriangleContacts(const float *plane, const float (*edge_planes)[4], int first, int end)
{
  for (int i = first; i < end; i++)
  {
    PhysContact &c = contacts[i];
    if (!c.mergeable)
      continue;
    float s = -planeValue(plane, c.point);
    if (s >= PHYS_EPS && s <= c.depth && insideEdgePlanes(edge_planes, c.point))
    {
      c.normal = planeNormal(plane);
      c.depth = s;
    }
  }
  return 1;
}

// For a set of box corners (bit i: corner i), the edges with both corners in it (bit e: edge e).
static const struct BothEnds
{
  uint16_t edges[256];
  BothEnds()
  {
    for (int c = 0; c < 256; c++)
    {
      edges[c] = 0;
      for (int e = 0; e < 12; e++)
        if ((c >> PhysBoxShape::edgeCorners[e][0]) & (c >> PhysBoxShape::edgeCorners[e][1]) & 1)
          edges[c] |= uint16_t(1 << e);
    }
  }
} both_ends;

// The reference face's box (ref) against the corners and edges of the other box (inc); the
// contacts get normal sign·n_ref. val holds ref's face values at inc's corners; an edge whose
// two corners lie clearly on one side of a face plane cannot cross it and is not tested.
static int box_face_contacts(PhysShape *own, PhysBody *other, const PhysBoxShape *ref_box, int k, const PhysBoxShape *inc,
  float sign, const float (*val)[8])
{
  const float *pk = ref_box->facePlanes[k];
  Point3 n = planeNormal(pk) * sign;
  const Point3 &size = ref_box->size;
  // the corners within the box: between each pair of opposite faces, bounds included; four
  // corners per lane group, one bit per corner
  unsigned within = 0;
  for (int h = 0; h < 8; h += 4)
  {
    F4 z = _mm_loadu_ps(val[0] + h), y = _mm_loadu_ps(val[2] + h), x = _mm_loadu_ps(val[3] + h), zero = _mm_setzero_ps();
    F4 in = _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(z, _mm_set1_ps(-size.z)), _mm_cmple_ps(z, zero)),
      _mm_and_ps(_mm_and_ps(_mm_cmpge_ps(y, _mm_set1_ps(-size.y)), _mm_cmple_ps(y, zero)),
        _mm_and_ps(_mm_cmpge_ps(x, _mm_set1_ps(-size.x)), _mm_cmple_ps(x, zero))));
    within |= unsigned(_mm_movemask_ps(in)) << h;
  }
  for (; within; within &= within - 1)
  {
    int i = __builtin_ctz(within);
    if (!addContact(own, other, inc->worldCorners[i], n, -val[k][i], 0))
      return 0;
  }
  // per face j, the edges whose two corners lie clearly above its plane, and clearly below
  unsigned over[6], under[6];
  for (int j = 0; j < 6; j++)
  {
    F4 margin = _mm_set1_ps(1e-5f * (1 + fabsf(ref_box->facePlanes[j][3])));
    F4 lo = _mm_loadu_ps(val[j]), hi = _mm_loadu_ps(val[j] + 4);
    unsigned a = _mm_movemask_ps(_mm_cmpgt_ps(lo, margin)) | _mm_movemask_ps(_mm_cmpgt_ps(hi, margin)) << 4;
    unsigned b = _mm_movemask_ps(_mm_cmplt_ps(lo, neg(margin))) | _mm_movemask_ps(_mm_cmplt_ps(hi, neg(margin))) << 4;
    over[j] = both_ends.edges[a], under[j] = both_ends.edges[b];
  }
  // the edges tested against face j: not clearly on one side of it, not clearly above face k
  // (a crossing point must lie below it) nor above a neighbour of j
  unsigned tested[6], any = 0;
  for (int j = 0; j < 6; j++)
  {
    const int *nb = PhysBoxShape::faceNeighbours[j];
    unsigned skip = over[j] | under[j] | over[k] | over[nb[0]] | over[nb[1]] | over[nb[2]] | over[nb[3]];
    tested[j] = j == k ? 0 : ~skip & 0xFFF;
    any |= tested[j];
  }
  // edges in order, each with its faces in order
  for (; any; any &= any - 1)
  {
    int e = __builtin_ctz(any);
    int c0 = PhysBoxShape::edgeCorners[e][0], c1 = PhysBoxShape::edgeCorners[e][1];
    unsigned cand = 0;
    for (int j = 0; j < 6; j++)
      cand |= ((tested[j] >> e) & 1) << j;
    const Point3 &e0 = inc->worldCorners[c0], &e1 = inc->worldCorners[c1];
    Point3 ed = e1 - e0;
    for (; cand; cand &= cand - 1)
    {
      int j = __builtin_ctz(cand);
      const float *pj = ref_box->facePlanes[j];
      float t = -val[j][c0] / dot(planeNormal(pj), ed);
      if (!(t > 0 && t < 1))
        continue;
      Point3 x = e0 + ed * t;
      // vk and the four neighbours of face j, from three dot products (boxFaceValues)
      float v[6];
      boxFaceValues(ref_box, x, v);
      float vk = v[k];
      const int *nb = PhysBoxShape::faceNeighbours[j];
      bool inside = (v[nb[0]] < 0) & (v[nb[1]] < 0) & (v[nb[2]] < 0) & (v[nb[3]] < 0);
      if (vk <= 0 && inside && !addContact(own, other, x, n, -vk, 0))
        return 0;
    }
  }
  return 1;
}

// The values of a's six face planes at b's corners, val[face][corner]: boxFaceValues for four
// corners at a time, the corners taken from b as coordinate rows.
static void face_values(const PhysBoxShape *a, const PhysBoxShape *b, float (*val)[8])
{
  const float *c = &b->worldCorners[0].x;
  for (int h = 0; h < 8; h += 4, c += 12)
  {
    // (x0 y0 z0 x1) (y1 z1 x2 y2) (z2 x3 y3 z3) to x, y, z rows
    F4 p = _mm_loadu_ps(c), q = _mm_loadu_ps(c + 4), r = _mm_loadu_ps(c + 8);
    F4 x = _mm_shuffle_ps(p, _mm_shuffle_ps(q, r, _MM_SHUFFLE(1, 1, 2, 2)), _MM_SHUFFLE(2, 0, 3, 0));
    F4 y = _mm_shuffle_ps(_mm_shuffle_ps(p, q, _MM_SHUFFLE(0, 0, 1, 1)), _mm_shuffle_ps(q, r, _MM_SHUFFLE(2, 2, 3, 3)),
      _MM_SHUFFLE(2, 0, 2, 0));
    F4 z = _mm_shuffle_ps(_mm_shuffle_ps(p, q, _MM_SHUFFLE(1, 1, 2, 2)), _mm_shuffle_ps(r, r, _MM_SHUFFLE(3, 3, 0, 0)),
      _MM_SHUFFLE(2, 0, 2, 0));
    for (const auto &pr : boxOppositeFaces)
    {
      const float *pl = a->facePlanes[pr[0]];
      F4 dn = dot4(_mm_set1_ps(pl[0]), _mm_set1_ps(pl[1]), _mm_set1_ps(pl[2]), x, y, z);
      _mm_storeu_ps(val[pr[0]] + h, _mm_add_ps(dn, _mm_set1_ps(pl[3])));
      _mm_storeu_ps(val[pr[1]] + h, _mm_sub_ps(_mm_set1_ps(a->facePlanes[pr[1]][3]), dn));
    }
  }
}

// Among the faces of a whose normal n has sign·(n·d) <= 0, the one whose smallest value over
// b's corners (val from face_values) is largest (the first one when several are); -1 when a
// face keeps every corner outside or no face qualifies. In lanes and without branches: which
// face wins is hard to predict. The order of taking minima and maxima does not change their
// value; opposite faces' n·d is the negated value (their normals are negated).
static int reference_face(const PhysBoxShape *a, const float (*val)[8], const Point3 &d, float sign, float &best)
{
  F4 v0 = _mm_min_ps(_mm_loadu_ps(val[0]), _mm_loadu_ps(val[0] + 4)), v1 = _mm_min_ps(_mm_loadu_ps(val[1]), _mm_loadu_ps(val[1] + 4));
  F4 v2 = _mm_min_ps(_mm_loadu_ps(val[2]), _mm_loadu_ps(val[2] + 4)), v3 = _mm_min_ps(_mm_loadu_ps(val[3]), _mm_loadu_ps(val[3] + 4));
  F4 v4 = _mm_min_ps(_mm_loadu_ps(val[4]), _mm_loadu_ps(val[4] + 4)), v5 = _mm_min_ps(_mm_loadu_ps(val[5]), _mm_loadu_ps(val[5] + 4));
  F4 w4 = v4, w5 = v5;
  _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
  _MM_TRANSPOSE4_PS(v4, v5, w4, w5);
  // lanes: faces 0-3 and 4, 5 (the last two lanes repeat them)
  F4 m_lo = _mm_min_ps(_mm_min_ps(v0, v1), _mm_min_ps(v2, v3)), m_hi = _mm_min_ps(_mm_min_ps(v4, v5), _mm_min_ps(w4, w5));
  float nd[8];
  for (const auto &pr : boxOppositeFaces)
  {
    float dn = dot(planeNormal(a->facePlanes[pr[0]]), d);
    nd[pr[0]] = sign * dn, nd[pr[1]] = sign * -dn;
  }
  nd[6] = nd[4], nd[7] = nd[5];
  F4 used_lo = _mm_cmpngt_ps(_mm_loadu_ps(nd), _mm_setzero_ps()), used_hi = _mm_cmpngt_ps(_mm_loadu_ps(nd + 4), _mm_setzero_ps());
  // a face in use that keeps every corner outside: apart
  F4 out = _mm_or_ps(_mm_and_ps(used_lo, _mm_cmpgt_ps(m_lo, _mm_setzero_ps())), _mm_and_ps(used_hi, _mm_cmpgt_ps(m_hi, _mm_setzero_ps())));
  // faces not in use take the starting value -1e6, which never wins
  F4 start = _mm_set1_ps(-1e6f);
  F4 c_lo = select4(used_lo, m_lo, start), c_hi = select4(used_hi, m_hi, start);
  F4 mx = _mm_max_ps(c_lo, c_hi);
  mx = _mm_max_ps(mx, _mm_movehl_ps(mx, mx));
  mx = _mm_max_ss(mx, _mm_shuffle_ps(mx, mx, _MM_SHUFFLE(1, 1, 1, 1)));
  best = _mm_cvtss_f32(mx);
  F4 top = _mm_shuffle_ps(mx, mx, 0);
  unsigned at = _mm_movemask_ps(_mm_cmpeq_ps(c_lo, top)) | (_mm_movemask_ps(_mm_cmpeq_ps(c_hi, top)) & 3) << 4;
  if (_mm_movemask_ps(out) || !(best > -1e6f))
    return -1;
  return __builtin_ctz(at);
}

// The box-box handler.
static int box_box(PhysBoxShape *own, PhysBody *other, PhysBoxShape *box)
{
  if (physPairDoneByOther(own, other))
    return 1;
  Point3 d = own->boundsCentre - box->boundsCentre;
  float best_own, best_oth, own_val[6][8], oth_val[6][8];
  face_values(own, box, own_val);
  int k = reference_face(own, own_val, d, 1.f, best_own);
  if (k < 0)
    return 1;
  face_values(box, own, oth_val);
  int g = reference_face(box, oth_val, d, -1.f, best_oth);
  if (g < 0)
    return 1;
  // A small box lying flat on a large one gives both faces nearly the same minimum, and rounding
  // may pick the small box's face: the large box's corners and edges all lie outside it, so that
  // side finds nothing although the boxes overlap. Then the other face is the reference.
  bool own_ref = best_oth < best_own;
  int before = own->contactCount;
  int r = own_ref ? box_face_contacts(own, other, own, k, box, -1.f, own_val) : box_face_contacts(own, other, box, g, own, 1.f, oth_val);
  if (!r || own->contactCount != before)
    return r;
  return own_ref ? box_face_contacts(own, other, box, g, own, 1.f, oth_val) : box_face_contacts(own, other, own, k, box, -1.f, own_val);
}

int PhysBoxShape::collideBox(PhysBody *other, PhysBoxShape *box) { return box_box(this, other, box); }

// The corners' values for the plane; false when all lie strictly above or all on or below it.
static bool straddles(const PhysBoxShape *box, const float *plane, float *val)
{
  int above = 0;
  for (int i = 0; i < 8; i++)
  {
    val[i] = planeValue(plane, box->worldCorners[i]);
    above += val[i] > 0;
  }
  return above != 0 && above != 8;
}

int PhysBoxShape::collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask)
{
  float val[8];
  if (!straddles(this, plane, val))
    return 1;
  Point3 nt = planeNormal(plane);
  auto strictly_inside = [&](const Point3 &p) {
    return planeValue(edge_planes[0], p) > 0 && planeValue(edge_planes[1], p) > 0 && planeValue(edge_planes[2], p) > 0;
  };
  for (int e = 0; e < 12; e++)
  {
    int ip = edgeCorners[e][0], iq = edgeCorners[e][1];
    float p = val[ip], q = val[iq];
    if ((p <= 0) == (q <= 0))
      continue;
    const Point3 &cp = worldCorners[ip], &cq = worldCorners[iq];
    Point3 x = cp + (cq - cp) * (p / (p - q));
    if (!strictly_inside(x))
      continue;
    bool ins_p = strictly_inside(cp), ins_q = strictly_inside(cq);
    if ((ins_p && p < 0) || (ins_q && q < 0))
    {
      const Point3 &cv = ins_p && p < 0 ? cp : cq;
      float depth = -(ins_p && p < 0 ? p : q);
      if (depth < length(cq - cp) * 0.5f && !addContact(this, other, cv, nt, depth, 1))
        return 0;
      continue;
    }
    if (ins_p == ins_q)
      continue;
    int k = 0;
    float c = planeValue(edge_planes[0], x);
    for (int j = 1; j < 3; j++)
    {
      float w = planeValue(edge_planes[j], x);
      if (w < c)
        c = w, k = j;
    }
    if (!(edge_mask & (1 << k)))
      continue;
    // the corner below the plane (a corner on the plane counts as below)
    bool first = p <= 0;
    const Point3 &cv = first ? cp : cq;
    float vv = first ? p : q;
    float l = length(cv - x);
    float depth = l < c ? 0.f : fabsf(vv) * c / l;
    int f0 = edgeFaces[e][0], f1 = edgeFaces[e][1];
    int f = dot(planeNormal(facePlanes[f0]), nt) < dot(planeNormal(facePlanes[f1]), nt) ? f0 : f1;
    if (!addContact(this, other, x, -planeNormal(facePlanes[f]), depth, 0))
      return 0;
  }
  return 1;
}

int PhysBoxShape::collideTriangleEdges(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4],
  int edge_mask)
{
  float val[8];
  if (!straddles(this, plane, val))
    return 1;
  Point3 nt = planeNormal(plane);
  for (int f = 0; f < 6; f++)
  {
    const float *pf = facePlanes[f];
    float w[3];
    int up = 0;
    for (int k = 0; k < 3; k++)
    {
      w[k] = planeValue(pf, v[k]);
      up += w[k] > 0;
    }
    if (up == 0 || up == 3)
      continue;
    for (int k = 0; k < 3; k++)
    {
      int k1 = k == 2 ? 0 : k + 1;
      if (!(edge_mask & (1 << k)) || (w[k] <= 0) == (w[k1] <= 0))
        continue;
      Point3 x = v[k] + (v[k1] - v[k]) * (w[k] / (w[k] - w[k1]));
      if (!insideBoxFace(this, f, x))
        continue;
      float inset = 1e30f;
      for (int j = 0; j < 4; j++)
        inset = std::min(inset, -planeValue(facePlanes[faceNeighbours[f][j]], x));
      // the vertex below the face (one on the face counts as below)
      bool first = w[k] <= 0;
      const Point3 &vb = first ? v[k] : v[k1];
      float wb = first ? w[k] : w[k1];
      float l = length(vb - x);
      float g = l < inset ? 0.f : wb * inset / l;
      bool inside = true;
      for (int j = 0; j < 6 && inside; j++)
        inside = planeValue(facePlanes[j], vb) < 0;
      if (inside && !addContact(this, other, vb, -planeNormal(pf), -wb, 1))
        return 0;
      if (!addContact(this, other, x, nt, -g, 0))
        return 0;
    }
  }
  return 1;
}
