// Pair handlers of the sphere and the capsule as the collecting shape.
#include "physPairUtil.h"
#include <algorithm>
#include <cstddef>
#include <emmintrin.h>
#include <type_traits>

using namespace physpair;

bool physPairDoneByOther(PhysShape *own, PhysBody *other)
{
  PhysShape *t = other->shape;
  if (!t)
    return false;
  for (int i = 0; i < t->contactCount; i++)
    if (t->contacts[i].body == own->owner)
      return true;
  return false;
}

int PhysSphereShape::collideSphere(PhysBody *other, PhysSphereShape *sph)
{
  if (physPairDoneByOther(this, other))
    return 1;
  return addSphereSphereContact(this, centre, radius, other, sph->centre, sph->radius);
}

int PhysSphereShape::collideCapsule(PhysBody *other, PhysCapsuleShape *cap)
{
  Point3 y = closestPointOnSegment(cap->endA, cap->endB, centre);
  return addSphereSphereContact(this, centre, radius, other, y, cap->radius);
}

int PhysSphereShape::collideCylinder(PhysBody *other, PhysCylinderShape *cyl)
{
  for (int i = 0; i < 2; i++)
    if (!addSphereDiscContact(this, other, cyl->capPlanes[i], cyl->capCentres[i], cyl->radius, centre, radius))
      return 0;
  const Point3 &k0 = cyl->capCentres[0];
  Point3 a = cyl->capCentres[1] - k0;
  float t = dot(centre - k0, a) / dot(a, a);
  if (t < PHYS_EPS || t > 0.999999f)
    return 1;
  Point3 e = centre - (k0 + a * t);
  float h = physvec::length(e);
  // a centre inside the radius gets no side contact
  if (h < cyl->radius || h > radius + cyl->radius)
    return 1;
  Point3 n = e / h;
  return addContact(this, other, centre - n * radius, n, radius + cyl->radius - h, 0);
}

// The contacts of one sphere against a box face, in the order they are added: one on the
// face or up to four on its edges.
struct SphereFaceContacts
{
  PhysContact rec[4];
  int count = 0;
  // a record that would conflict with its own copy (mergeable, a normal not longer than sqrt 0.5)
  bool selfConflict = false;
  PhysBody *other = nullptr;

  void add(const Point3 &p, const Point3 &n, float depth, int mergeable)
  {
    rec[count++] = PhysContact{other, p, n, depth, mergeable};
    selfConflict |= mergeable && phys_points_equal(p, p) && !(dot(n, n) > 0.5f);
  }

  // Mergeable edge records from lanes (sphere_box_face_contacts), those of the lanes set in
  // edges in lane order; self: the lanes whose record conflicts with its own copy.
  void addEdges(unsigned edges, unsigned self, const F4 *a, const F4 *b)
  {
    static_assert(offsetof(PhysContact, point) == 8 && offsetof(PhysContact, normal) == 20 && offsetof(PhysContact, depth) == 32 &&
                  offsetof(PhysContact, mergeable) == 36 && sizeof(PhysContact) == 40);
    // every lane written at the next free slot, which moves on only for a lane kept
    int n = count;
    for (int k = 0; k < 4; k++)
    {
      char *to = (char *)(rec + n);
      ((PhysContact *)to)->body = other;
      _mm_storeu_ps((float *)(to + 8), a[k]);
      _mm_storeu_ps((float *)(to + 24), b[k]);
      n += edges >> k & 1;
    }
    count = n;
    selfConflict |= (self & edges) != 0;
  }
};

// The same contacts added straight away for own (status 0 once a buffer is full).
struct DirectContacts
{
  PhysShape *own;
  PhysBody *other;
  int status = 1;

  void add(const Point3 &p, const Point3 &n, float depth, int mergeable)
  {
    if (status)
      status = addContact(own, other, p, n, depth, mergeable);
  }
};

// Adds one handler's records, where a sphere at the very place of an earlier one adds that
// one's records again. While every record of the handler so far was appended (none replaced an
// older one, none was dropped), each pair of records now in the buffer was compared once
// already, when the later one came, and neither conflicted; a record coming again therefore
// conflicts with nothing but perhaps its own copy. Such a repeat is appended without the
// search, the wake rule (it changes nothing the second time) or the touched-body list (the
// other body is listed since the first append).
struct RepeatingAdder
{
  PhysShape *own;
  PhysBody *other;
  bool added = false, appendedOnly = true; // some record added; every one appended

  // cs added times times (the later ones as repeats)
  int add(const SphereFaceContacts &cs, bool repeat, int times = 1)
  {
    int n = own->contactCount;
    if (!repeat)
    {
      if (!addContacts(own, other, cs.rec, cs.count))
        return 0;
      // each record adds one slot or none
      added |= cs.count > 0;
      appendedOnly &= own->contactCount == n + cs.count;
      if (--times == 0)
        return 1;
      n = own->contactCount;
    }
    if (added && appendedOnly && !cs.selfConflict)
    {
      // all four slots copied each time (the unused ones lie past the count, and the next
      // copy starts over them), without a loop, read as they were written
      if (n + (times - 1) * cs.count <= PHYS_MAX_CONTACTS - 4)
      {
        // read back the records just appended where they were (the slots past them lie past
        // the count too), rather than their stack copies
        const PhysContact *from = repeat ? cs.rec : own->contacts + (n - cs.count);
        F4 a[4], b[4];
        for (int k = 0; k < 4; k++)
          a[k] = _mm_loadu_ps(&from[k].point.x), b[k] = _mm_loadu_ps(&from[k].point.x + 4);
        PhysContact *to = own->contacts + n;
        for (; times; times--, to += cs.count)
          for (int k = 0; k < 4; k++)
          {
            to[k].body = other;
            _mm_storeu_ps(&to[k].point.x, a[k]);
            _mm_storeu_ps(&to[k].point.x + 4, b[k]);
          }
        own->contactCount = int(to - own->contacts);
        return 1;
      }
      for (; times; times--)
        for (int i = 0; i < cs.count; i++)
        {
          if (own->contactCount >= PHYS_MAX_CONTACTS)
            return 0;
          own->contacts[own->contactCount++] = cs.rec[i];
        }
      return 1;
    }
    for (; times; times--)
    {
      n = own->contactCount;
      if (!addContacts(own, other, cs.rec, cs.count))
        return 0;
      added |= cs.count > 0;
      appendedOnly &= own->contactCount == n + cs.count;
    }
    return 1;
  }
};

// addSphereQuadContacts on box face f (its corners, as edge planes the negated planes of its
// neighbours), read from the box, with the four edges in four lanes (lane k: edge k and the
// face's k-th neighbour). Each lane runs the scalar formulas in their order: the same floats,
// the same contacts in the same order, collected for RepeatingAdder or added straight away.
// Face f of a box in lanes, lane k: the plane of neighbour k (the negated edge plane of edge
// k), and once asked for, edge k from corner k (a) to corner k + 1 (b) and e = b - a.
struct BoxFace
{
  const PhysBoxShape *box;
  int f;
  F4 nx, ny, nz, nd;
  F4 ax, ay, az, bx, by, bz, ex, ey, ez;
  bool edgesReady = false;

  BoxFace(const PhysBoxShape *b, int face) : box(b), f(face)
  {
    const int *nb = PhysBoxShape::faceNeighbours[f];
    nx = _mm_loadu_ps(box->facePlanes[nb[0]]), ny = _mm_loadu_ps(box->facePlanes[nb[1]]);
    nz = _mm_loadu_ps(box->facePlanes[nb[2]]), nd = _mm_loadu_ps(box->facePlanes[nb[3]]);
    _MM_TRANSPOSE4_PS(nx, ny, nz, nd);
  }
  // the neighbours' plane values at p
  F4 values(const Point3 &p) const
  {
    return _mm_add_ps(dot4(nx, ny, nz, _mm_set1_ps(p.x), _mm_set1_ps(p.y), _mm_set1_ps(p.z)), nd);
  }
  void edges()
  {
    if (edgesReady)
      return;
    edgesReady = true;
    const int *fc = PhysBoxShape::faceCorners[f];
    // a corner's fourth lane reads past it, inside the box (the face planes follow the corners)
    F4 aw;
    ax = _mm_loadu_ps(&box->worldCorners[fc[0]].x), ay = _mm_loadu_ps(&box->worldCorners[fc[1]].x);
    az = _mm_loadu_ps(&box->worldCorners[fc[2]].x), aw = _mm_loadu_ps(&box->worldCorners[fc[3]].x);
    _MM_TRANSPOSE4_PS(ax, ay, az, aw);
    bx = _mm_shuffle_ps(ax, ax, _MM_SHUFFLE(0, 3, 2, 1)), by = _mm_shuffle_ps(ay, ay, _MM_SHUFFLE(0, 3, 2, 1));
    bz = _mm_shuffle_ps(az, az, _MM_SHUFFLE(0, 3, 2, 1));
    ex = _mm_sub_ps(bx, ax), ey = _mm_sub_ps(by, ay), ez = _mm_sub_ps(bz, az);
  }
};

// known_g: planeValue (face plane, c) when worked out already
template <class Out>
__attribute__((always_inline)) static inline void sphere_box_face_contacts(BoxFace &face, const Point3 &c, float r, Out &out,
  const float *known_g = nullptr)
{
  const float *pl = face.box->facePlanes[face.f];
  Point3 n = planeNormal(pl);
  float g = known_g ? *known_g : planeValue(pl, c);
  if (g < 0 || g > r)
    return;
  const F4 eps = _mm_set1_ps(PHYS_EPS), r4 = _mm_set1_ps(r);
  Point3 p = c - n * r;
  if (_mm_movemask_ps(_mm_cmplt_ps(face.values(p), eps)) == 15)
    return out.add(p, n, r - g, 0);

  Point3 q = c - n * g;
  F4 m = face.values(q);
  // the edges whose plane q lies outside of by PHYS_EPS to r
  unsigned edges = _mm_movemask_ps(_mm_and_ps(_mm_cmpnlt_ps(m, eps), _mm_cmpngt_ps(m, r4)));
  if (!edges)
    return;
  // kp = q + (-edge normal)·m, then clamped to the edge from corner k (v0) to corner k + 1 (v1)
  F4 kx = _mm_add_ps(_mm_set1_ps(q.x), _mm_mul_ps(neg(face.nx), m));
  F4 ky = _mm_add_ps(_mm_set1_ps(q.y), _mm_mul_ps(neg(face.ny), m));
  F4 kz = _mm_add_ps(_mm_set1_ps(q.z), _mm_mul_ps(neg(face.nz), m));
  face.edges();
  F4 ek = dot4(face.ex, face.ey, face.ez, kx, ky, kz);
  F4 past = _mm_cmpgt_ps(ek, dot4(face.ex, face.ey, face.ez, face.bx, face.by, face.bz));
  F4 before = _mm_andnot_ps(past, _mm_cmplt_ps(ek, dot4(face.ex, face.ey, face.ez, face.ax, face.ay, face.az)));
  auto pick = [&](F4 k, F4 v1, F4 v0) {
    return select4(before, v0, select4(past, v1, k));
  };
  kx = pick(kx, face.bx, face.ax), ky = pick(ky, face.by, face.ay), kz = pick(kz, face.bz, face.az);
  const F4 dx = _mm_sub_ps(_mm_set1_ps(c.x), kx), dy = _mm_sub_ps(_mm_set1_ps(c.y), ky), dz = _mm_sub_ps(_mm_set1_ps(c.z), kz);
  const F4 s = _mm_sqrt_ps(dot4(dx, dy, dz, dx, dy, dz));
  edges &= _mm_movemask_ps(_mm_cmpngt_ps(s, r4));
  if (!edges)
    return;
  const F4 mx = _mm_div_ps(dx, s), my = _mm_div_ps(dy, s), mz = _mm_div_ps(dz, s);
  const F4 px = _mm_sub_ps(_mm_set1_ps(c.x), _mm_mul_ps(mx, r4)), py = _mm_sub_ps(_mm_set1_ps(c.y), _mm_mul_ps(my, r4));
  const F4 pz = _mm_sub_ps(_mm_set1_ps(c.z), _mm_mul_ps(mz, r4));
  if constexpr (std::is_same_v<Out, SphereFaceContacts>)
  {
    // a record conflicting with its own copy: its point equal to itself (no coordinate NaN
    // or infinite: then each x - x is 0, and so is their sum, else the sum is NaN) and its
    // normal not longer than sqrt 0.5
    const F4 zeros = _mm_add_ps(_mm_add_ps(_mm_sub_ps(px, px), _mm_sub_ps(py, py)), _mm_sub_ps(pz, pz));
    const F4 same = _mm_cmpord_ps(zeros, zeros);
    const unsigned self = unsigned(_mm_movemask_ps(_mm_and_ps(same, _mm_cmpngt_ps(dot4(mx, my, mz, mx, my, mz), _mm_set1_ps(0.5f)))));
    // lane k's record past its body: (point, normal x) and (normal y, z, depth, mergeable 1)
    F4 a0 = px, a1 = py, a2 = pz, a3 = mx;
    _MM_TRANSPOSE4_PS(a0, a1, a2, a3);
    F4 b0 = my, b1 = mz, b2 = _mm_sub_ps(r4, s), b3 = _mm_castsi128_ps(_mm_set1_epi32(1));
    _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
    const F4 a[4] = {a0, a1, a2, a3}, b[4] = {b0, b1, b2, b3};
    out.addEdges(edges, self, a, b);
  }
  else
  {
    alignas(16) float nrm[3][4], pt[3][4], depth[4];
    _mm_store_ps(nrm[0], mx), _mm_store_ps(nrm[1], my), _mm_store_ps(nrm[2], mz);
    _mm_store_ps(pt[0], px), _mm_store_ps(pt[1], py), _mm_store_ps(pt[2], pz);
    _mm_store_ps(depth, _mm_sub_ps(r4, s));
    for (; edges; edges &= edges - 1)
    {
      int k = __builtin_ctz(edges);
      out.add(Point3(pt[0][k], pt[1][k], pt[2][k]), Point3(nrm[0][k], nrm[1][k], nrm[2][k]), depth[k], 1);
    }
  }
}

__attribute__((always_inline)) static inline int sphere_box(PhysSphereShape *sph, PhysBody *other, PhysBoxShape *box)
{
  const Point3 &centre = sph->centre;
  const float radius = sph->radius;
  F4 val[2];
  float dist;
  BoxFaceLanes(box).values(centre, val);
  int f = boxFarthestFace(val, dist);
  if (dist > radius)
    return 1;
  DirectContacts cs{sph, other};
  BoxFace face(box, f);
  sphere_box_face_contacts(face, centre, radius, cs);
  return cs.status;
}

int PhysSphereShape::collideBox(PhysBody *other, PhysBoxShape *box) { return sphere_box(this, other, box); }

int PhysSphereShape::collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4], int edge_mask)
{
  return addSphereTriangleContacts(this, other, v, plane, edge_planes, edge_mask, centre, radius);
}

int PhysCapsuleShape::collideCapsule(PhysBody *other, PhysCapsuleShape *cap)
{
  if (physPairDoneByOther(this, other))
    return 1;
  Point3 x, y;
  closestPointsOfSegments(endA, endB, cap->endA, cap->endB, x, y);
  // clearly apart by the squared gap first, which spares the root
  float reach = radius + cap->radius, gap2 = lengthSq(y - x);
  if (gap2 > reach * reach * 1.001f || physvec::length(y - x) > reach)
    return 1;
  if (!addSphereSphereContact(this, x, radius, other, y, cap->radius))
    return 0;
  if (!addSphereSphereContact(this, closestPointOnSegment(endA, endB, cap->endA), radius, other, cap->endA, cap->radius))
    return 0;
  return addSphereSphereContact(this, closestPointOnSegment(endA, endB, cap->endB), radius, other, cap->endB, cap->radius);
}

int PhysCapsuleShape::collideCylinder(PhysBody *other, PhysCylinderShape *cyl)
{
  float rc = cyl->radius;
  for (int i = 0; i < 2; i++)
  {
    Point3 a1, b1, x, y;
    clipSegmentToDisc(cyl->capPlanes[i], cyl->capCentres[i], rc, endB, endA, a1, b1);
    closestPointsOfSegments(endA, endB, a1, b1, x, y);
    if (physvec::length(y - x) > radius)
      continue;
    const Point3 spheres[3] = {x, closestPointOnSegment(endA, endB, a1), closestPointOnSegment(endA, endB, b1)};
    for (const Point3 &s : spheres)
      if (!addSphereDiscContact(this, other, cyl->capPlanes[i], cyl->capCentres[i], rc, s, radius))
        return 0;
  }

  const Point3 &k0 = cyl->capCentres[0], &k1 = cyl->capCentres[1];
  Point3 x, y;
  closestPointsOfSegments(endA, endB, k0, k1, x, y);
  Point3 u = perpendicular(k1 - k0, x - y);
  Point3 g0 = k0 + u * rc, g1 = k1 + u * rc, gd = g1 - g0;
  Point3 xs, ys;
  closestPointsOfSegments(endA, endB, g0, g1, xs, ys);
  float gg = dot(gd, gd);
  const Point3 samples[3] = {xs, endA, endB};
  for (const Point3 &s : samples)
  {
    Point3 z = g0;
    if (gg >= PHYS_EPS)
    {
      float t = dot(s - g0, gd) / gg;
      z = g0 + gd * (t < 0 ? 0 : (t > 1 ? 1 : t));
    }
    float v = physvec::length(s - z);
    // a sample on the side line itself has no direction to push along
    if (v > radius || v <= PHYS_EPS)
      continue;
    if (!addContact(this, other, z, (s - z) / v, radius - v, 1))
      return 0;
  }
  return 1;
}

// closestPointsOfSegments (s0 s1, edge k of the face) for the four edges in four lanes, where
// one of its rules 4-9 settles the edge (the same tests and floats as there; the cases of
// rules 1 and 2 are left open). An edge settled gets its distance in lane k of dist and its
// point, one of its corners: its end (corner k + 1) where bit k of at_end is set, else its
// start. The others get +infinity; the edges settled are the mask returned.
// Lane k of near: closestPointOnSegment (s0, s1, corner k), its distance to the corner and
// its value of the face's plane, the same floats; set (ready) only where that call divides
// (dot(d1, d1) >= PHYS_EPS).
struct CornerAxisPoints
{
  F4 x, y, z, gap, g;
  bool ready = false;
};
__attribute__((always_inline)) static inline unsigned end_pair_edges(BoxFace &face, const Point3 &s0, const Point3 &s1, F4 &dist, unsigned &at_end, CornerAxisPoints &near)
{
  if (phys_points_equal(s0, s1))
  {
    dist = _mm_set1_ps(INFINITY);
    at_end = 0;
    return 0;
  }
  const Point3 d1 = s1 - s0;
  // lane k: corner k (the edge's start, Q0) and corner k + 1 (its end, Q1)
  face.edges();
  const F4 vx = face.ax, vy = face.ay, vz = face.az, ux = face.bx, uy = face.by, uz = face.bz;
  const F4 ex = face.ex, ey = face.ey, ez = face.ez; // D2
  auto next = [](F4 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 3, 2, 1)); };
  const F4 eps = _mm_set1_ps(PHYS_EPS);
  // rule 2: |Q0 - Q1| below eps per coordinate (the same magnitudes as D2's; a NaN lane may
  // count as flat too, which only sends it to the scalar measure)
  const F4 flat = _mm_cmplt_ps(_mm_max_ps(_mm_max_ps(abs4(ex), abs4(ey)), abs4(ez)), eps);
  const F4 p0x = _mm_set1_ps(s0.x), p0y = _mm_set1_ps(s0.y), p0z = _mm_set1_ps(s0.z);
  const F4 p1x = _mm_set1_ps(s1.x), p1y = _mm_set1_ps(s1.y), p1z = _mm_set1_ps(s1.z);
  const F4 dx = _mm_set1_ps(d1.x), dy = _mm_set1_ps(d1.y), dz = _mm_set1_ps(d1.z);
  // corner minus either end, at the edge's start and at its end
  const F4 a0x = _mm_sub_ps(vx, p0x), a0y = _mm_sub_ps(vy, p0y), a0z = _mm_sub_ps(vz, p0z);
  const F4 a1x = _mm_sub_ps(vx, p1x), a1y = _mm_sub_ps(vy, p1y), a1z = _mm_sub_ps(vz, p1z);
  const F4 b0x = _mm_sub_ps(ux, p0x), b0y = _mm_sub_ps(uy, p0y), b0z = _mm_sub_ps(uz, p0z);
  const F4 b1x = _mm_sub_ps(ux, p1x), b1y = _mm_sub_ps(uy, p1y), b1z = _mm_sub_ps(uz, p1z);
  const F4 C = dot4(a0x, a0y, a0z, dx, dy, dz), G = dot4(a0x, a0y, a0z, ex, ey, ez);
  const F4 L = dot4(a1x, a1y, a1z, dx, dy, dz), M = dot4(a1x, a1y, a1z, ex, ey, ez);
  const F4 J = next(C), K = dot4(b0x, b0y, b0z, ex, ey, ez);
  const F4 H = next(L), I = dot4(b1x, b1y, b1z, ex, ey, ez);
  // rules 4-7 in their order: (P0, Q0), (P1, Q1), (P0, Q1), (P1, Q0); -x < eps taken as
  // x > -eps (negation is exact)
  const F4 neps = neg(eps);
  const F4 r4 = _mm_and_ps(_mm_cmplt_ps(C, eps), _mm_cmpgt_ps(G, neps));
  const F4 r5 = _mm_and_ps(_mm_cmpgt_ps(H, neps), _mm_cmplt_ps(I, eps));
  const F4 r6 = _mm_and_ps(_mm_cmplt_ps(J, eps), _mm_cmplt_ps(K, eps));
  const F4 r7 = _mm_and_ps(_mm_cmpgt_ps(L, neps), _mm_cmpgt_ps(M, neps));
  // |X - Y|: X - Y is the negated corner-minus-end vector of the first rule that holds, whose
  // square sums are the same floats; those of the edge's end are the next lane's of its start.
  // A settled lane's vector holds no NaN (its products would fail the tests).
  const F4 sq0 = dot4(a0x, a0y, a0z, a0x, a0y, a0z), sq1 = dot4(a1x, a1y, a1z, a1x, a1y, a1z);
  const F4 sq = select4(r4, sq0, select4(r5, next(sq1), select4(r6, next(sq0), sq1)));

  // Rules 8 and 9 where no end pair holds: the edge's start (Q0) or end (Q1) against the axis
  // point X = P0 + D1·c, c = C/N (for Q1: J/N, the next lane's C/N). Q1's vectors are the
  // next lane's of Q0, so X - Y is too.
  const float N = dot(d1, d1);
  const F4 c = _mm_div_ps(C, _mm_set1_ps(N));
  if (N >= PHYS_EPS)
  {
    // start + d1·physClamp01(c) and |corner - that point|
    const F4 t = physClamp01Lanes(c);
    near.x = _mm_add_ps(p0x, _mm_mul_ps(dx, t)), near.y = _mm_add_ps(p0y, _mm_mul_ps(dy, t));
    near.z = _mm_add_ps(p0z, _mm_mul_ps(dz, t));
    const F4 gx = _mm_sub_ps(vx, near.x), gy = _mm_sub_ps(vy, near.y), gz = _mm_sub_ps(vz, near.z);
    near.gap = _mm_sqrt_ps(dot4(gx, gy, gz, gx, gy, gz));
    const float *pl = face.box->facePlanes[face.f];
    near.g = _mm_add_ps(dot4(_mm_set1_ps(pl[0]), _mm_set1_ps(pl[1]), _mm_set1_ps(pl[2]), near.x, near.y, near.z), _mm_set1_ps(pl[3]));
    near.ready = true;
  }
  const F4 tx = _mm_sub_ps(a0x, _mm_mul_ps(dx, c)), ty = _mm_sub_ps(a0y, _mm_mul_ps(dy, c)), tz = _mm_sub_ps(a0z, _mm_mul_ps(dz, c));
  const F4 t8 = dot4(tx, ty, tz, ex, ey, ez), t9 = dot4(next(tx), next(ty), next(tz), ex, ey, ez);
  const F4 r8 = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(C, neps), _mm_cmplt_ps(L, eps)), _mm_cmpgt_ps(t8, neps));
  const F4 r9 = _mm_and_ps(_mm_and_ps(_mm_cmpgt_ps(J, neps), _mm_cmplt_ps(H, eps)), _mm_cmplt_ps(t9, eps));
  const F4 wx = _mm_sub_ps(_mm_add_ps(p0x, _mm_mul_ps(dx, c)), vx), wy = _mm_sub_ps(_mm_add_ps(p0y, _mm_mul_ps(dy, c)), vy);
  const F4 wz = _mm_sub_ps(_mm_add_ps(p0z, _mm_mul_ps(dz, c)), vz);
  const F4 sq8 = dot4(wx, wy, wz, wx, wy, wz);
  const F4 ends = _mm_or_ps(_mm_or_ps(r4, r5), _mm_or_ps(r6, r7));
  const F4 at9 = _mm_andnot_ps(_mm_or_ps(ends, r8), r9);
  const F4 settled = _mm_andnot_ps(flat, _mm_or_ps(ends, _mm_or_ps(r8, r9)));
  F4 len = _mm_sqrt_ps(select4(ends, sq, select4(r8, sq8, next(sq8))));
  // a NaN distance never wins: counted as infinitely far
  len = orderedOr(len, _mm_set1_ps(INFINITY));
  dist = select4(settled, len, _mm_set1_ps(INFINITY));
  // Y at Q1 for rules 5, 6 and 9
  at_end = unsigned(_mm_movemask_ps(_mm_or_ps(_mm_andnot_ps(r4, _mm_or_ps(r5, r6)), at9)));
  return unsigned(_mm_movemask_ps(settled));
}

// clipSegmentToQuad on box face f for the segment s0..s1 whose values of face f's plane are
// g0 and g1 (boxFaceValues' floats), read from the box as sphere_box_face_contacts does.
// When the clip falls back to a corner, x, gap and g get closestPointOnSegment (s0, s1, corner),
// its distance to the corner and its value of face f's plane (true returned), else they are
// left alone (false).
static bool clip_segment_to_box_face(BoxFace &face, const Point3 &s0, const Point3 &s1, float g0, float g1, Point3 &a, Point3 &b,
  Point3 &x, float &gap, float &g)
{
  const PhysBoxShape *box = face.box;
  const int f = face.f;
  Point3 n = planeNormal(box->facePlanes[f]);
  const Point3 pa = s0 - n * g0;
  const Point3 pb = s1 - n * g1;
  // The edge planes' cuts in four lanes: an edge whose ends lie on either side cuts at w/(w-u);
  // entries (w <= 0) raise t_in, exits lower t_out. A maximum or minimum does not depend on
  // the order of its terms; t_in starts at +0 and a -0 term is made +0 (adding +0), as the
  // running std::max keeps its +0 over a -0.
  const F4 zero = _mm_setzero_ps();
  auto clip = [&](Point3 &ca, Point3 &cb) {
    // lane k: the negated value of neighbour k at either end
    F4 w = neg(face.values(s0)), u = neg(face.values(s1));
    F4 w_up = _mm_cmpgt_ps(w, zero), cut = _mm_xor_ps(w_up, _mm_cmpgt_ps(u, zero));
    F4 enter = _mm_andnot_ps(w_up, cut), leave = _mm_and_ps(w_up, cut);
    F4 t4 = _mm_add_ps(_mm_and_ps(enter, _mm_div_ps(neg(w), _mm_sub_ps(u, w))), zero);
    F4 s4 = select4(leave, _mm_div_ps(w, _mm_sub_ps(w, u)), _mm_set1_ps(1.f));
    t4 = _mm_max_ps(t4, _mm_movehl_ps(t4, t4));
    s4 = _mm_min_ps(s4, _mm_movehl_ps(s4, s4));
    float t_in = _mm_cvtss_f32(_mm_max_ss(t4, _mm_shuffle_ps(t4, t4, _MM_SHUFFLE(1, 1, 1, 1))));
    float t_out = _mm_cvtss_f32(_mm_min_ss(s4, _mm_shuffle_ps(s4, s4, _MM_SHUFFLE(1, 1, 1, 1))));
    ca = pa + (pb - pa) * t_in, cb = pa + (pb - pa) * t_out;
  };
  // Both projected ends clearly outside one edge: so is every point between them, the clipped
  // ends too (the margin covers the rounding of the clip and of the plane values), and the
  // clip falls back to the nearest edge.
  const F4 at_pa = face.values(pa), at_pb = face.values(pb);
  const float reach = fabsf(pa.x) + fabsf(pa.y) + fabsf(pa.z) + fabsf(pb.x) + fabsf(pb.y) + fabsf(pb.z);
  const F4 margin = _mm_add_ps(_mm_set1_ps(PHYS_EPS), _mm_mul_ps(_mm_set1_ps(1e-4f), _mm_add_ps(_mm_set1_ps(1 + reach), abs4(face.nd))));
  Point3 ca, cb;
  bool clipped = !_mm_movemask_ps(_mm_and_ps(_mm_cmpgt_ps(at_pa, margin), _mm_cmpgt_ps(at_pb, margin)));
  if (clipped)
  {
    clip(ca, cb);
    const F4 eps = _mm_set1_ps(PHYS_EPS);
    if (_mm_movemask_ps(_mm_and_ps(_mm_cmplt_ps(face.values(ca), eps), _mm_cmplt_ps(face.values(cb), eps))) == 15)
    {
      a = ca, b = cb;
      return false;
    }
  }
  // The nearest edge of the face (the first one on a tie), each edge measured as
  // closestPointsOfSegments (axis, edge) measures it.
  const int *fc = PhysBoxShape::faceCorners[f];
  F4 dist4;
  unsigned at_end;
  CornerAxisPoints near;
  const unsigned settled = end_pair_edges(face, s0, s1, dist4, at_end, near);
  // the smallest in every lane (no NaN among them)
  auto smallest = [](F4 d) {
    d = _mm_min_ps(d, _mm_shuffle_ps(d, d, _MM_SHUFFLE(2, 3, 0, 1)));
    return _mm_min_ps(d, _mm_shuffle_ps(d, d, _MM_SHUFFLE(1, 0, 3, 2)));
  };
  F4 m = smallest(dist4);
  Point3 ys[4];
  if (settled != 15)
  {
    // the edges the lanes leave open, measured one by one
    float dist[4];
    _mm_storeu_ps(dist, dist4);
    for (unsigned todo = settled ^ 15u; todo; todo &= todo - 1)
    {
      int k = __builtin_ctz(todo);
      Point3 x;
      closestPointsOfSegments(s0, s1, box->worldCorners[fc[k]], box->worldCorners[fc[(k + 1) & 3]], x, ys[k]);
      dist[k] = physvec::length(x - ys[k]);
    }
    // a measured NaN counts as infinitely far (it never wins)
    dist4 = orderedOr(_mm_loadu_ps(dist), _mm_set1_ps(INFINITY));
    m = smallest(dist4);
  }
  // The first strictly nearest below 1e6: the first lane holding the smallest value, else the
  // clipped start.
  unsigned at_min = unsigned(_mm_movemask_ps(_mm_and_ps(_mm_cmpeq_ps(dist4, m), _mm_cmplt_ps(dist4, _mm_set1_ps(1e6f)))));
  if (!at_min)
  {
    if (!clipped)
      clip(ca, cb);
    a = b = ca;
    return false;
  }
  int pick = __builtin_ctz(at_min);
  if (!(settled >> pick & 1))
  {
    a = b = ys[pick];
    return false;
  }
  const int k = (pick + (at_end >> pick & 1)) & 3;
  a = b = box->worldCorners[fc[k]];
  if (!near.ready)
    return false;
  alignas(16) float lanes[5][4];
  _mm_store_ps(lanes[0], near.x), _mm_store_ps(lanes[1], near.y), _mm_store_ps(lanes[2], near.z), _mm_store_ps(lanes[3], near.gap);
  _mm_store_ps(lanes[4], near.g);
  x = Point3(lanes[0][k], lanes[1][k], lanes[2][k]);
  gap = lanes[3][k], g = lanes[4][k];
  return true;
}

// The capsule-box handler.
__attribute__((always_inline)) static inline int capsule_box(PhysCapsuleShape *cap, PhysBody *other, PhysBoxShape *box)
{
  const float radius = cap->radius, length = cap->length;
  const Point3 &centre = cap->centre, &endA = cap->endA, &endB = cap->endB;
  const BoxFaceLanes planes(box);
  F4 vc[2];
  float dist;
  planes.values(centre, vc);
  int f = boxFarthestFace(vc, dist);
  // Both ends clearly more than the radius above the face plane: so is every point of the
  // axis, the closest points of the axis and the face lie farther apart than the radius,
  // and nothing is emitted. The margin covers the rounding of the plane values.
  const float *pl = box->facePlanes[f];
  float margin = 1e-4f * (1 + fabsf(pl[3]) + fabsf(centre.x) + fabsf(centre.y) + fabsf(centre.z) + length + radius);
  const float ga = planeValue(pl, endA), gb = planeValue(pl, endB);
  if (ga > radius + margin && gb > radius + margin)
    return 1;
  Point3 a1, b1, x, y;
  BoxFace face(box, f);
  face.edges();
  float gap, gx;
  const bool at_corner = clip_segment_to_box_face(face, endA, endB, ga, gb, a1, b1, x, gap, gx);
  RepeatingAdder adder{cap, other};
  // at a corner: a1 = b1 and the ends apart (end_pair_edges leaves near unset for equal ends)
  if (at_corner || (memcmp(&a1, &b1, sizeof(Point3)) == 0 && !phys_points_equal(endA, endB)))
  {
    // The clip fell back to one point: the closest points are that point and the axis point
    // nearest to it, and all three spheres sit there.
    if (!at_corner)
    {
      x = closestPointOnSegment(endA, endB, a1);
      gap = physvec::length(a1 - x);
    }
    if (gap > radius)
      return 1;
    SphereFaceContacts cs;
    cs.other = other;
    sphere_box_face_contacts(face, x, radius, cs, at_corner ? &gx : nullptr);
    return adder.add(cs, false, 3);
  }
  closestPointsOfSegments(endA, endB, a1, b1, x, y);
  if (physvec::length(y - x) > radius)
    return 1;
  const Point3 spheres[3] = {x, closestPointOnSegment(endA, endB, a1), closestPointOnSegment(endA, endB, b1)};
  SphereFaceContacts cs[3];
  for (SphereFaceContacts &c : cs)
    c.other = other;
  for (int i = 0; i < 3; i++)
  {
    // a sphere at the very place of an earlier one adds that one's contacts again
    int same = i;
    for (int j = i - 1; j >= 0; j--)
      if (memcmp(&spheres[j], &spheres[i], sizeof(Point3)) == 0)
        same = j;
    if (same == i)
      sphere_box_face_contacts(face, spheres[i], radius, cs[i]);
    if (!adder.add(cs[same], same != i))
      return 0;
  }
  return 1;
}

int PhysCapsuleShape::collideBox(PhysBody *other, PhysBoxShape *box) { return capsule_box(this, other, box); }

int PhysCapsuleShape::collideTriangle(PhysBody *other, const Point3 *v, const float *plane, const float (*edge_planes)[4],
  int edge_mask)
{
  Point3 a1, b1, x, y;
  clipSegmentToTriangle(v, plane, edge_planes, endA, endB, a1, b1);
  closestPointsOfSegments(endA, endB, a1, b1, x, y);
  if (physvec::length(y - x) > radius)
    return 1;
  const Point3 spheres[3] = {x, closestPointOnSegment(endA, endB, a1), closestPointOnSegment(endA, endB, b1)};
  for (const Point3 &s : spheres)
    if (!addSphereTriangleContacts(this, other, v, plane, edge_planes, edge_mask, s, radius))
      return 0;
  return 1;
}
