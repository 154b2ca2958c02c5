// Fast-physics actions: integration, pinned points, links, limits, node orientation,
// collision shapes, direction springs and limited links; and their stream form.
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_noise.h>
#include <math/ost_tmatrixOps.h>
#include <util/ost_string.h>
#include "fastPhysInternal.h"
#include <math.h>
#include <memory>

using namespace tmops;

namespace
{
typedef GeomNodeTree::Node Node;

// Null when the system has no tree yet or the name is not found.
Node *find_node(FastPhysSystem &sys, const String &name) { return sys.tree ? sys.tree->findNode(name.str()) : nullptr; }

// Without a node, the offset is used as a world position.
Point3 node_point(const Node *node, const Point3 &ofs) { return node ? transform(node->wtm, ofs) : ofs; }

// A zero vector comes back unchanged instead of dividing by zero.
Point3 normalize(const Point3 &v)
{
  float len = length(v);
  return len > 0.f ? mul(v, 1.f / len) : v;
}

// Keeps the second point at distance len from the first; removes the radial part of their
// relative velocity and damps the rest by w = min(dt * k, 1).
void fix_link(FastPhysSystem &sys, FastPhysPoint &a, FastPhysPoint &b, Point3 d, float len, float damp)
{
  // Callers make sure dl is not tiny; a is never moved, only b.
  float dl = length(d);
  b.pos = add(a.pos, mul(d, len / dl));
  Point3 r = sub(b.vel, a.vel);
  // k * d is the part of the relative velocity along the link.
  float k = dot(r, d) / (dl * dl);
  Point3 radial = mul(d, k);
  b.vel = sub(b.vel, radial);
  // w is capped at 1 so a long step cannot reverse the tangential relative velocity; e.g. dt 0.02
  // and damp 10 give w 0.2, removing 20% of it.
  float w = sys.dt * damp < 1.f ? sys.dt * damp : 1.f;
  b.vel = sub(b.vel, mul(sub(r, radial), w));
}

// Integrates points first to end - 1 under their accumulated acceleration, gravity and wind.
struct Integrate : FastPhysAction
{
  int first, end;

  void perform(FastPhysSystem &sys) override
  {
    float dt = sys.dt;
    bool wind = !fastphys_tiny(sys.windStrength);
    for (int i = first; i < end; i++)
    {
      FastPhysPoint &p = sys.points[i];
      // With a tiny step, the accumulated acceleration is dropped and the point does not move.
      if (fastphys_tiny(dt))
      {
        p.acc.zero();
        continue;
      }
      Point3 a = p.acc;
      a.y -= p.gravity;
      if (wind && !fastphys_tiny(p.windK))
      {
        // Noise is sampled at the wind-offset position scaled by windFreq; the three samples
        // shifted one unit on y and z give three different components.
        Point3 q = mul(add(sys.windOfs, p.pos), sys.windFreq);
        Point3 noise(perlin_noise3(q), perlin_noise3(add(q, Point3(0, 1, 0))), perlin_noise3(add(q, Point3(0, 0, 1))));
        a = add(a, mul(add(sys.windVel, mul(noise, sys.windTurb)), sys.windStrength * p.windK));
      }
      // Constant-acceleration step: x += (v + a*dt/2) * dt.
      p.pos = add(p.pos, mul(add(p.vel, mul(a, dt * 0.5f)), dt));
      // Clamped at 0 so heavy damping stops the point instead of reversing it; e.g. damping 5 and
      // dt 0.1 keep half the velocity.
      float keep = 1.f - p.damping * dt;
      p.vel = add(mul(p.vel, keep > 0.f ? keep : 0.f), mul(a, dt));
      // Cleared after use, so forces added by other actions last for one step only.
      p.acc.zero();
    }
  }
  // Only velocities and accelerations are cleared; positions stay.
  void reset(FastPhysSystem &sys) override
  {
    for (int i = first; i < end; i++)
    {
      sys.points[i].vel.zero();
      sys.points[i].acc.zero();
    }
  }
};

// Pins the point to the node's offset in world space on every run, with zero velocity.
struct SetPointToNode : FastPhysAction
{
  int point;
  Point3 offset;
  String nodeName;
  Node *node = nullptr;

  void init(FastPhysSystem &sys) override { node = find_node(sys, nodeName); }
  void perform(FastPhysSystem &sys) override
  {
    sys.points[point].pos = node_point(node, offset);
    sys.points[point].vel.zero();
  }
};

// Follows the node like SetPointToNode, but gives the point the velocity of its last move, so
// linked points feel the motion.
struct MovePointWithNode : FastPhysAction
{
  int point;
  Point3 offset;
  String nodeName;
  Node *node = nullptr;
  Point3 last = Point3(0, 0, 0);

  void init(FastPhysSystem &sys) override
  {
    node = find_node(sys, nodeName);
    last = node_point(node, offset);
  }
  void reset(FastPhysSystem &sys) override
  {
    FastPhysPoint &p = sys.points[point];
    p.pos = node_point(node, offset);
    p.vel.zero();
    last = p.pos;
  }
  void perform(FastPhysSystem &sys) override
  {
    FastPhysPoint &p = sys.points[point];
    p.pos = node_point(node, offset);
    // e.g. a move of 0.1 over dt 0.05 gives speed 2; with a tiny step, the old velocity and last
    // position are kept.
    if (!fastphys_tiny(sys.dt))
    {
      p.vel = mul(sub(p.pos, last), 1.f / sys.dt);
      last = p.pos;
    }
  }
};

// Rest length is measured at init from the current positions.
struct RigidLink : FastPhysAction
{
  int p1, p2;
  float damping;
  float len = 0.f;

  void init(FastPhysSystem &sys) override { len = length(sub(sys.points[p2].pos, sys.points[p1].pos)); }
  void perform(FastPhysSystem &sys) override
  {
    FastPhysPoint &a = sys.points[p1], &b = sys.points[p2];
    Point3 d = sub(b.pos, a.pos);
    // Coincident points have no direction, so the link is left alone.
    if (!fastphys_tiny(length(d)))
      fix_link(sys, a, b, d, len, damping);
  }
};

struct LengthLimits : FastPhysAction
{
  int p1, p2;
  float minK, maxK;
  // lo and hi are squared bounds, so the range test needs no square root.
  float len = 0.f, lo = 0.f, hi = 0.f;

  void init(FastPhysSystem &sys) override
  {
    len = length(sub(sys.points[p2].pos, sys.points[p1].pos));
    lo = (minK * len) * (minK * len);
    hi = (maxK * len) * (maxK * len);
  }
  void perform(FastPhysSystem &sys) override
  {
    FastPhysPoint &a = sys.points[p1], &b = sys.points[p2];
    Point3 d = sub(b.pos, a.pos);
    float e = length_sq(d);
    float dl = sqrtf(e);
    if ((lo <= e && e <= hi) || fastphys_tiny(dl))
      return;
    bool shorter = e < lo;
    float u = 1.f / dl;
    float g = dot(sub(b.vel, a.vel), d) * u;
    // Each end moves half the way to the broken bound. E.g. len 1, maxK 1.2 and dl 1.5 give s
    // -0.1; each end moves 0.15 inwards, leaving 1.2.
    float s = ((shorter ? minK : maxK) * len - dl) * u * 0.5f;
    b.pos = add(b.pos, mul(d, s));
    a.pos = sub(a.pos, mul(d, s));
    // Velocity changes only while the ends still move further out of range; the radial relative
    // speed g is removed, half from each end.
    if ((shorter && g < 0.f) || (!shorter && g > 0.f))
    {
      float h = g * u * 0.5f;
      b.vel = sub(b.vel, mul(d, h));
      a.vel = add(a.vel, mul(d, h));
    }
  }
};

// Rotation matrix of the unit quaternion (x, y, z, w), its rows set as axes 0 to 2, with zero
// translation.
TMatrix quat_to_tm(float x, float y, float z, float w)
{
  TMatrix m;
  float rows[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w)},
    {2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w)},
    {2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y)}};
  for (int r = 0; r < 3; r++)
    set_axis(m, r, Point3(rows[r][0], rows[r][1], rows[r][2]));
  set_axis(m, 3, Point3(0, 0, 0));
  return m;
}

// The parent's world rotation without translation; identity for a root node.
TMatrix parent_rotation(const Node *node)
{
  TMatrix p;
  if (node->parent)
  {
    p = node->parent->wtm;
    set_axis(p, 3, Point3(0, 0, 0));
  }
  else
    p.identity();
  return p;
}

struct OrientNode : FastPhysAction
{
  int p1, p2;
  Point3 refDir;
  // Filled from the stream at load, then replaced by the node's local rotation when init finds the
  // node.
  TMatrix rot; // the node's local rotation, taken at init
  String nodeName;
  Node *node = nullptr;

  void init(FastPhysSystem &sys) override
  {
    node = find_node(sys, nodeName);
    if (!node)
      return;
    rot = node->tm;
    set_axis(rot, 3, Point3(0, 0, 0));
  }
  void perform(FastPhysSystem &sys) override
  {
    if (!node)
      return;
    TMatrix b;
    // b is the node's rest orientation in world space; refDir is taken in that frame.
    mul_tm(rot, parent_rotation(node), b);
    Point3 ref = rotate(b, refDir);
    Point3 dir = sub(sys.points[p2].pos, sys.points[p1].pos);
    // Shortest-arc quaternion from ref to dir (axis = cross, w = |ref||dir| + dot), normalised by
    // qlen. Opposite or zero vectors give qlen 0 and keep b.
    Point3 axis = cross(ref, dir);
    float w = length(ref) * length(dir) + dot(ref, dir);
    float qlen = sqrtf(w * w + length_sq(axis));
    TMatrix world = b;
    if (qlen > 0.f)
      mul_tm(b, quat_to_tm(axis.x / qlen, axis.y / qlen, axis.z / qlen, w / qlen), world);
    // The node is placed at p1 so it points towards p2.
    set_axis(world, 3, sys.points[p1].pos);
    node->wtm = world;
    // tm is rebuilt from the parent's inverse so tm and wtm agree; a parent that cannot be
    // inverted leaves tm unchanged.
    TMatrix inv;
    if (!node->parent)
      node->tm = world;
    else if (inverse_tm(node->parent->wtm, inv))
      mul_tm(world, inv, node->tm);
  }
};

// Segment between points a and b, tested at subdiv + 1 evenly spaced samples.
struct Segment
{
  int a, b, subdiv;
};
const int MAX_SEGMENT_SUBDIV = 4096;

// Cone and wedge shapes carried by a node; contact answers the outward normal and the
// depth (negative inside).
struct ShapeCollision : FastPhysAction
{
  String nodeName;
  Point3 center, axis1, axis2;
  float radius, angle;
  Tab<int> pointList;
  Tab<Segment> segments;
  Node *node = nullptr;
  bool wedge = false;
  // per step
  Point3 c, a1, a2;
  float cosA, sinA;

  void init(FastPhysSystem &sys) override { node = find_node(sys, nodeName); }

  // h is the height of x along a1 from the centre, and nothing at h >= radius touches. Without
  // wedge, x within angle A of a1 uses distance to the centre; otherwise the side normal is a1
  // tilted by A towards x. Wedge does the same in the a1, a2 plane, ignoring the rest of v. Any
  // contact returns true, even with positive depth.
  bool contact(const Point3 &x, Point3 &n, float &depth) const
  {
    Point3 v = sub(x, c);
    float h = dot(a1, v), R = radius;
    if (h >= R)
      return false;
    if (!wedge)
    {
      float vv = length_sq(v);
      if (h >= 0.f && cosA * cosA * vv <= h * h)
      {
        if (vv >= R * R)
          return false;
        float vl = sqrtf(vv);
        // A point exactly at the centre takes a1 as its normal.
        n = fastphys_tiny(vl) ? a1 : mul(v, 1.f / vl);
        depth = vl - R;
        return true;
      }
      Point3 p = sub(v, mul(a1, h));
      float pl = length(p);
      n = fastphys_tiny(pl) ? a1 : add(mul(a1, cosA), mul(p, sinA / pl));
      depth = dot(n, v) - R;
      return true;
    }
    float l = dot(a2, v), hl = h * h + l * l;
    if (h >= 0.f && h * h >= cosA * cosA * hl)
    {
      if (hl >= R * R)
        return false;
      float m = sqrtf(hl);
      n = fastphys_tiny(m) ? a1 : mul(add(mul(a1, h), mul(a2, l)), 1.f / m);
      depth = m - R;
      return true;
    }
    // A point with no a2 component takes a1; otherwise the sign of l picks the side.
    n = l == 0.f ? a1 : add(mul(a1, cosA), mul(a2, l > 0.f ? sinA : -sinA));
    depth = dot(n, v) - R;
    return true;
  }

  void perform(FastPhysSystem &sys) override
  {
    if (!node)
      return;
    // The shape frame and the sine and cosine of the angle are rebuilt each step from the node's
    // world matrix.
    c = transform(node->wtm, center);
    a1 = normalize(rotate(node->wtm, axis1));
    a2 = normalize(rotate(node->wtm, axis2));
    cosA = cosf(angle);
    sinA = sinf(angle);
    Point3 n;
    float depth;
    for (int i : pointList)
    {
      FastPhysPoint &p = sys.points[i];
      // Only penetrating points are pushed out by -depth along n; only inward normal velocity is
      // removed, so separating points keep moving.
      if (!contact(p.pos, n, depth) || depth >= 0.f)
        continue;
      p.pos = sub(p.pos, mul(n, depth));
      float vn = dot(p.vel, n);
      if (vn < 0.f)
        p.vel = sub(p.vel, mul(n, vn));
    }
    for (const Segment &s : segments)
    {
      if (s.subdiv <= 0)
        continue;
      FastPhysPoint &a = sys.points[s.a], &b = sys.points[s.b];
      // best starts at 0, so only penetrating samples count; the deepest one wins.
      float best = 0.f, bestT = 0.f;
      Point3 bestN(0, 0, 0);
      for (int k = 0; k <= s.subdiv; k++)
      {
        float t = float(k) / float(s.subdiv);
        if (contact(add(mul(a.pos, 1.f - t), mul(b.pos, t)), n, depth) && depth < best)
        {
          best = depth;
          bestT = t;
          bestN = n;
        }
      }
      if (best >= 0.f)
        continue;
      float t = bestT;
      // The push is split by the sample's weights: at t 0.25 with depth -0.2, a moves 0.15 and b
      // moves 0.05 along n.
      a.pos = sub(a.pos, mul(bestN, best * (1.f - t)));
      b.pos = sub(b.pos, mul(bestN, best * t));
      // The segment's velocity at t has its inward part removed with the same weights.
      Point3 w = add(mul(a.vel, 1.f - t), mul(b.vel, t));
      float wn = dot(w, bestN);
      if (wn < 0.f)
      {
        a.vel = sub(a.vel, mul(bestN, wn * (1.f - t)));
        b.vel = sub(b.vel, mul(bestN, wn * t));
      }
    }
  }
};

struct DirSpring : FastPhysAction
{
  int p1, p2;
  Point3 unused, target;
  String nodeName;
  float k;
  Node *node = nullptr;

  void init(FastPhysSystem &sys) override { node = find_node(sys, nodeName); }
  void perform(FastPhysSystem &sys) override
  {
    if (!node || fastphys_tiny(sys.dt))
      return;
    FastPhysPoint &a = sys.points[p1], &b = sys.points[p2];
    Point3 n = normalize(sub(b.pos, a.pos));
    // The target is turned into the parent's world frame and normalised; a root node uses it as
    // loaded.
    Point3 t = node->parent ? normalize(rotate(node->parent->wtm, target)) : target;
    // (t×n)×n is minus t's part perpendicular to the link, so b is pushed towards t and a the
    // opposite way with an equal force; Integrate later consumes and clears these accelerations.
    Point3 f = mul(cross(cross(t, n), n), k);
    a.acc = add(a.acc, f);
    b.acc = sub(b.acc, f);
  }
};

// A fixed-length link whose direction, when the node has a parent, stays within the cone of
// cosLimit around axis taken in the parent's world frame.
struct LimitedLink : FastPhysAction
{
  int p1, p2;
  float damping;
  Point3 axis;
  float cosLimit;
  String nodeName;
  Node *node = nullptr;
  float len = 0.f;

  void init(FastPhysSystem &sys) override
  {
    len = length(sub(sys.points[p2].pos, sys.points[p1].pos));
    node = find_node(sys, nodeName);
  }
  void perform(FastPhysSystem &sys) override
  {
    FastPhysPoint &a = sys.points[p1], &b = sys.points[p2];
    Point3 d = sub(b.pos, a.pos);
    float dl = length(d);
    if (fastphys_tiny(dl))
      return;
    if (node && node->parent)
    {
      Point3 ax = normalize(rotate(node->parent->wtm, axis));
      // A direction outside the cone is replaced by the unit vector on the cone's edge in the same
      // plane; e.g. cosLimit 0.5 turns 90° from the axis into 60°. fix_link then rescales it to
      // len.
      if (dot(ax, d) / dl < cosLimit)
      {
        // fmaxf keeps the root real for cosLimit beyond ±1.
        float sinLimit = sqrtf(fmaxf(0.f, 1.f - cosLimit * cosLimit));
        Point3 perp = sub(d, mul(ax, dot(ax, d)));
        d = mul(ax, cosLimit);
        if (length(perp) > 0.f)
          d = add(d, mul(normalize(perp), sinLimit));
      }
    }
    fix_link(sys, a, b, d, len, damping);
  }
};

// Stream reading with the point checks of the loader.
struct ActionReader
{
  IGenLoad &cb;
  int pointCount;

  [[noreturn]] void bad() { OST_STREAM_RAISE(IGenLoad::LoadException("invalid action",cb.tell())); }
  int point()
  {
    int i = cb.readInt();
    if (i < 0 || i >= pointCount)
      bad();
    return i;
  }
  float real()
  {
    float v;
    cb.read(&v, 4);
    return v;
  }
  Point3 p3()
  {
    Point3 v;
    // The vector's 12 bytes are read as stored.
    cb.read(&v, 12);
    return v;
  }
  void name(String &s) { read_padded_string(cb, s); }
  void pointList(Tab<int> &list)
  {
    int n = cb.readInt();
    if (n < 0)
      bad();
    for (int i = 0; i < n; i++)
      list.push_back(point());
  }
  void segmentList(Tab<Segment> &list)
  {
    int n = cb.readInt();
    if (n < 0)
      bad();
    for (int i = 0; i < n; i++)
    {
      Segment s;
      s.a = point();
      s.b = point();
      // A subdiv of zero or below is accepted here and skipped on every step.
      s.subdiv = cb.readInt();
      // every step samples each segment subdiv + 1 times: an absurd count would stall the game
      if (s.subdiv > MAX_SEGMENT_SUBDIV)
        bad();
      list.push_back(s);
    }
  }
  void shape(ShapeCollision &s, bool wedge)
  {
    s.wedge = wedge;
    name(s.nodeName);
    s.center = p3();
    s.axis1 = p3();
    // axis2 is in the stream only for wedges.
    s.axis2 = wedge ? p3() : Point3(0, 0, 0);
    s.radius = real();
    s.angle = real();
    pointList(s.pointList);
    segmentList(s.segments);
  }
};
} // namespace

// Actions are held by unique_ptr while reading, so a raise mid-read deletes the partial action.
// The caller owns the returned action.
FastPhysAction *load_fast_phys_action(IGenLoad &cb, int point_count)
{
  ActionReader rd = {cb, point_count};
  int kind = cb.readInt();
  switch (kind)
  {
    case FPACT_INTEGRATE:
    {
      std::unique_ptr<Integrate> a(new Integrate);
      a->first = cb.readInt();
      a->end = cb.readInt();
      // first >= end gives an empty range and is accepted.
      if (a->first < 0 || a->end > point_count)
        rd.bad();
      return a.release();
    }
    case FPACT_SET_POINT_TO_NODE:
    {
      std::unique_ptr<SetPointToNode> a(new SetPointToNode);
      a->point = rd.point();
      a->offset = rd.p3();
      rd.name(a->nodeName);
      return a.release();
    }
    case FPACT_MOVE_POINT_WITH_NODE:
    {
      std::unique_ptr<MovePointWithNode> a(new MovePointWithNode);
      a->point = rd.point();
      a->offset = rd.p3();
      rd.name(a->nodeName);
      return a.release();
    }
    case FPACT_RIGID_LINK:
    {
      std::unique_ptr<RigidLink> a(new RigidLink);
      a->p1 = rd.point();
      a->p2 = rd.point();
      a->damping = rd.real();
      return a.release();
    }
    case FPACT_LENGTH_LIMITS:
    {
      std::unique_ptr<LengthLimits> a(new LengthLimits);
      a->p1 = rd.point();
      a->p2 = rd.point();
      a->minK = rd.real();
      a->maxK = rd.real();
      return a.release();
    }
    case FPACT_ORIENT_NODE:
    {
      std::unique_ptr<OrientNode> a(new OrientNode);
      a->p1 = rd.point();
      a->p2 = rd.point();
      a->refDir = rd.p3();
      // The 9 reals become the rows of rot.
      float m[9];
      cb.read(m, sizeof(m));
      for (int r = 0; r < 3; r++)
        set_axis(a->rot, r, Point3(m[r * 3], m[r * 3 + 1], m[r * 3 + 2]));
      set_axis(a->rot, 3, Point3(0, 0, 0));
      rd.name(a->nodeName);
      return a.release();
    }
    case FPACT_CONE_COLLISION:
    case FPACT_WEDGE_COLLISION:
    {
      std::unique_ptr<ShapeCollision> a(new ShapeCollision);
      rd.shape(*a, kind == FPACT_WEDGE_COLLISION);
      return a.release();
    }
    case FPACT_DIR_SPRING:
    {
      std::unique_ptr<DirSpring> a(new DirSpring);
      a->p1 = rd.point();
      a->p2 = rd.point();
      a->unused = rd.p3();
      a->target = rd.p3();
      rd.name(a->nodeName);
      a->k = rd.real();
      return a.release();
    }
    case FPACT_LIMITED_LINK:
    {
      std::unique_ptr<LimitedLink> a(new LimitedLink);
      a->p1 = rd.point();
      a->p2 = rd.point();
      a->damping = rd.real();
      a->axis = rd.p3();
      a->cosLimit = rd.real();
      rd.name(a->nodeName);
      return a.release();
    }
  }
  // An unknown kind raises.
  rd.bad();
}
