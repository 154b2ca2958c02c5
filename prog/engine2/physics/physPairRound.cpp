// Pair handlers of the sphere and the capsule as the collecting shape.
#include "physPairUtil.h"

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

// The face whose plane lies farthest from p (a later face only when strictly farther).
static int farthest_face(const PhysBoxShape *box, const Point3 &p, float &dist)
{
  float val[6];
  boxFaceValues(box, p, val);
  int best = 0;
  dist = val[0];
  for (int f = 1; f < 6; f++)
    if (val[f] > dist)
      dist = val[f], best = f;
  return best;
}

int PhysSphereShape::collideBox(PhysBody *other, PhysBoxShape *box)
{
  float dist;
  int f = farthest_face(box, centre, dist);
  if (dist > radius)
    return 1;
  BoxFaceQuad q(box, f);
  return addSphereQuadContacts(this, other, q.v, q.plane, q.edges, centre, radius);
}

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

int PhysCapsuleShape::collideBox(PhysBody *other, PhysBoxShape *box)
{
  float dist;
  int f = farthest_face(box, centre, dist);
  // Both ends clearly more than the radius above the face plane: so is every point of the
  // axis, the closest points of the axis and the face lie farther apart than the radius,
  // and nothing is emitted. The margin covers the rounding of the plane values.
  const float *pl = box->facePlanes[f];
  float ea = planeValue(pl, endA), eb = planeValue(pl, endB);
  float margin = 1e-4f * (1 + fabsf(pl[3]) + fabsf(centre.x) + fabsf(centre.y) + fabsf(centre.z) + length + radius);
  if (ea > radius + margin && eb > radius + margin)
    return 1;
  BoxFaceQuad q(box, f);
  Point3 a1, b1, x, y;
  clipSegmentToQuad(q.v, q.plane, q.edges, endA, endB, a1, b1);
  closestPointsOfSegments(endA, endB, a1, b1, x, y);
  if (physvec::length(y - x) > radius)
    return 1;
  const Point3 spheres[3] = {x, closestPointOnSegment(endA, endB, a1), closestPointOnSegment(endA, endB, b1)};
  for (const Point3 &s : spheres)
    if (!addSphereQuadContacts(this, other, q.v, q.plane, q.edges, s, radius))
      return 0;
  return 1;
}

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
