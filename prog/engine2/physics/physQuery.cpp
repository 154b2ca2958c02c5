// Ray casts, segment sweeps and box queries over the body registry.
#include <physics/ost_physQuery.h>
#include <physics/ost_physShape.h>

using namespace physvec;

static const int QUERY_CAPACITY = 1024;

void PhysRayCast::init(const Point3 &d, const Point3 &s, float max_dist, PhysWorld *w)
{
  dir = d;
  start = s;
  maxDist = max_dist;
  world = w;
  mask = 1;
  pending = 1;
  hitPos = hitNormal = Point3(0, 0, 0);
  hitDist = 0;
  hitOwner = nullptr;
  hit = 0;
  physModule.rayCastInits++;
}

void PhysRayCast::cast()
{
  physModule.rayCastsRun++;
  hitDist = maxDist;
  hitOwner = nullptr;
  hit = 0;
  Point3 end = start + phys_normalize(dir) * maxDist;
  Point3 pt, nrm;
  PhysBody *body;
  if (castPhysRay(end, start, mask, pt, nrm, body))
  {
    hitPos = pt;
    hitNormal = nrm;
    hitDist = length(pt - start);
    hitOwner = body->owner;
    hit = 1;
  }
  pending = 0;
}

void PhysRayCast::setStart(const Point3 &p)
{
  if (!pending && lengthSq(p - start) <= 1e-6f)
    return;
  start = p;
  pending = 1;
}

void PhysRayCast::setMaxDist(float dist)
{
  if (!pending && !(fabsf(dist - maxDist) > 0.01f))
    return;
  maxDist = dist;
  pending = 1;
}

namespace
{
// The box spanned by a segment; the start is clamped to the float range so that an
// infinite start still gives a box.
struct SegmentBox
{
  Point3 lo, hi;

  SegmentBox(const Point3 &start, const Point3 &end)
  {
    const float lim = 3.4028235e38f;
    for (int k = 0; k < 3; k++)
    {
      float s = start[k] > lim ? lim : (start[k] < -lim ? -lim : start[k]);
      lo[k] = s < end[k] ? s : end[k];
      hi[k] = s < end[k] ? end[k] : s;
    }
  }
  bool overlaps(const PhysShape *s) const
  {
    return !(s->boundsMin.x > hi.x || s->boundsMax.x < lo.x || s->boundsMin.y > hi.y || s->boundsMax.y < lo.y ||
             s->boundsMin.z > hi.z || s->boundsMax.z < lo.z);
  }
};
} // namespace

bool castPhysRay(const Point3 &end, const Point3 &start, int mask, Point3 &out_point, Point3 &out_normal, PhysBody *&out_body)
{
  SegmentBox box(start, end);
  Point3 run_end = end;
  PhysBody *hit_body = nullptr;
  Tab<PhysBody *> &bodies = physModule.bodies;
  // each test looks only up to the running end, so the body kept last is the nearest
  for (int i = bodies.size() - 1; i >= 0; i--)
  {
    PhysBody *b = bodies[i];
    PhysShape *s = b->shape;
    if (!(b->collisionMask & mask) || !s || !s->boundsValid() || !box.overlaps(s))
      continue;
    Point3 pt, nrm;
    if (s->intersectSegment(start, run_end, pt, nrm))
    {
      run_end = pt;
      out_normal = nrm;
      hit_body = b;
    }
  }
  out_point = run_end;
  out_body = hit_body;
  return hit_body != nullptr;
}

bool sweepPhysSegment(const Point3 &to, const Point3 &from, PhysBody *body, Point3 &out_point)
{
  SegmentBox box(from, to);
  Point3 run_end = to;
  bool hit = false;
  Tab<PhysBody *> &bodies = physModule.bodies;
  for (int i = 0; i < bodies.size(); i++)
  {
    PhysBody *b = bodies[i];
    PhysShape *s = b->shape;
    if (b == body || !(b->collisionMask & body->collisionMask) || !s)
      continue;
    if (!physPairCollides(b->materialIndex, body->materialIndex) || !s->boundsValid() || !box.overlaps(s))
      continue;
    Point3 pt, nrm;
    if (s->intersectSegment(from, run_end, pt, nrm))
    {
      run_end = pt;
      hit = true;
    }
  }
  out_point = run_end;
  return hit;
}

int queryPhysBodiesInBox(const BBox3 &box, Tab<PhysObject *> &out)
{
  PhysWorld *w = currentPhysWorld;
  if (!w)
  {
    out.clear();
    return 0;
  }
  if (w->scratch.size() < QUERY_CAPACITY)
    w->scratch.resize(QUERY_CAPACITY);
  int n = collectPhysBodiesInBox(box.lim[0], box.lim[1], QUERY_CAPACITY, w->scratch.data, -1);
  out.resize(n);
  for (int i = 0; i < n; i++)
    out[i] = w->scratch[i]->owner;
  return n;
}
