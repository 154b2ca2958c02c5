/*
 * Emits particles along skeleton limbs. LineEmitter keeps segments between pairs of nodes, and
 * normalize gives each segment a cumulative length share so getEmitPoint can map u to a segment.
 * HUID_UPDATE_VEL derives node velocities from the positions sampled at the previous update.
 * GhostTrails adds a point to each of its five effect trails on every update, taken from the
 * fingertips or the midpoint of head and spine, with offsets that drift randomly.
 */
#include "lineEmitter.h"
#include <gameWorld/ost_animCharLinked.h>
#include <fx/ost_effectObject.h>
#include <math/ost_mathBase.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>

using namespace tmops;

const char *const burn_segment_nodes[9][2] = {
  {"Pelvis", "Neck"},
  {"Neck", "L Forearm"},
  {"L Forearm", "L Hand"},
  {"Neck", "R Forearm"},
  {"R Forearm", "R Hand"},
  {"Pelvis", "L Calf"},
  {"L Calf", "L Foot"},
  {"Pelvis", "R Calf"},
  {"R Calf", "R Foot"},
};

// A missing node counts as the world origin.
static Point3 node_pos(const GeomNodeTree::Node *n) { return n ? axis(n->wtm, 3) : Point3(0, 0, 0); }

EmitterObject *LineEmitter::clone()
{
  LineEmitter *e = new LineEmitter;
  e->segments = segments;
  e->baseVelocity = baseVelocity;
  return e;
}

void LineEmitter::setParam(uint32_t id, void *value)
{
  if (!value)
    return;
  if (id == HUID_VELOCITY)
    baseVelocity = *(const Point3 *)value;
  else if (id == HUID_UPDATE_VEL)
  {
    float dt = *(const float *)value;
    // A dt that is zero, negative or NaN, or an empty segment list, returns before any division by
    // dt.
    if (!(dt > 0.f) || !segments.size())
      return;
    for (EmitterSegment &s : segments)
    {
      Point3 p0 = node_pos(s.node0), p1 = node_pos(s.node1);
      // For example, a node that moved 0.1 in a dt of 0.05 gets a speed of 2 along that move.
      s.vel0 = mul(sub(p0, s.lastPos0), 1.f / dt);
      s.vel1 = mul(sub(p1, s.lastPos1), 1.f / dt);
      s.lastPos0 = p0;
      s.lastPos1 = p1;
    }
  }
}

void LineEmitter::getEmitPoint(Point3 &pos, Point3 &normal, Point3 &vel, float u, float v, float)
{
  normal = Point3(0, 1, 0);
  for (const EmitterSegment &s : segments)
  {
    // The first segment whose share is at least u is chosen. With shares 0.25, 0.6 and 1, u = 0.5
    // picks the second. A u above every share, or an empty list, falls through to the origin with
    // only the base velocity.
    if (s.share < u)
      continue;
    // v = 0 is at node0 and v = 1 at node1. The node velocities are blended the same way and then
    // added to the base velocity.
    pos = add(mul(node_pos(s.node0), 1.f - v), mul(node_pos(s.node1), v));
    vel = add(baseVelocity, add(mul(s.vel0, 1.f - v), mul(s.vel1, v)));
    return;
  }
  pos = Point3(0, 0, 0);
  vel = baseVelocity;
}

void LineEmitter::addSegment(GeomNodeTree::Node *n0, GeomNodeTree::Node *n1)
{
  if (!n0 || !n1)
    return;
  EmitterSegment s;
  s.node0 = n0;
  s.node1 = n1;
  // The last positions start at the current ones, so the first velocity update measures motion
  // since the segment was added rather than from the origin.
  s.lastPos0 = node_pos(n0);
  s.lastPos1 = node_pos(n1);
  segments.push_back(s, 20);
}

void LineEmitter::normalize()
{
  int n = segments.size();
  float total = 0.f;
  for (const EmitterSegment &s : segments)
    total += length(sub(node_pos(s.node1), node_pos(s.node0)));
  // When the total length is zero, n segments get (i + 1) / n, e.g. 1/3, 2/3 and 1 for three. With
  // no segments at all, nothing is written.
  if (!(total > 0.f))
  {
    // no length at all: every segment gets the same share
    for (int i = 0; i < n; i++)
      segments[i].share = float(i + 1) / float(n);
    return;
  }
  float run = 0.f;
  for (EmitterSegment &s : segments)
  {
    run += length(sub(node_pos(s.node1), node_pos(s.node0)));
    s.share = run / total;
  }
  // The last share is forced to exactly 1 so rounding cannot leave u near 1 without a segment.
  // Lengths 1 and 3 give shares 0.25 and 1.
  segments[n - 1].share = 1.f;
}

GhostTrails::GhostTrails(IGhostTrailFx *f, AnimCharLinked *o, bool owns_fx) : fx(f), ownsFx(owns_fx), owner(o)
{
  if (owner)
  {
    head = owner->findNode("Bip01 Head");
    spine = owner->findNode("Bip01 Spine");
    fingerL = owner->findNode("Bip01 L Finger00");
    fingerR = owner->findNode("Bip01 R Finger00");
  }
  for (int i = 0; i < TRAILS; i++)
  {
    offsets[i] = Point3(0, 0, 0);
    // Without an effect, every trail id stays -1.
    trailIds[i] = fx ? fx->getNewTrailId(Color4(1, 1, 1, 1), 0) : -1;
  }
}

void GhostTrails::update(float step, const Point3 &forward)
{
  if (!fx)
    return;
  Point3 mid = mul(add(node_pos(head), node_pos(spine)), 0.5f);
  Point3 tipL = node_pos(fingerL), tipR = node_pos(fingerR);
  Point3 side = cross(forward, Point3(0, 1, 0));
  // bend is perpendicular to forward and to the horizontal side vector, scaled to length 0.1. It
  // is zero when forward is vertical or zero.
  Point3 b = cross(forward, side);
  float bl = length(b);
  Point3 bend = bl > 0.f ? mul(b, 0.1f / bl) : Point3(0, 0, 0);
  // k = min(0.8 x step, 1). Each offset component moves that fraction of the way toward a fresh
  // random target between -20 and 20 on every update.
  float k = fminf(step * 0.8f, 1.f);
  for (int i = 0; i < TRAILS; i++)
  {
    Point3 &o = offsets[i];
    for (int c = 0; c < 3; c++)
    {
      float target = 20.f * (float(2 * global_rnd() - 32768) / 32768.f);
      (&o.x)[c] += (target - (&o.x)[c]) * k;
    }
    // Trails 0 and 1 follow the fingertips; trails 2 to 4 all start at the midpoint of head and
    // spine.
    Point3 at = i == 0 ? tipL : i == 1 ? tipR : mid;
    fx->addTrailPoint(trailIds[i], at, add(o, Point3(0, 0.3f, 0)), bend);
  }
}
