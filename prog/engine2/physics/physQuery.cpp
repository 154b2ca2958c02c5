// Ray casts, segment sweeps and box queries over the body registry.
#include <physics/ost_physQuery.h>
#include <physics/ost_physShape.h>
#include <algorithm>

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

uint32_t physShapeMoveCount = 0;
PhysQueryStats physQueryStats;

namespace
{
// Bounding-volume tree over the shape boxes of the registered bodies, as they were when it
// was built. Leaf boxes are widened by a margin that covers rounding in the shapes' segment
// tests, so a body whose widened box the segment misses cannot be hit by it.
struct TreeItem
{
  float lo[3], hi[3];
  int index; // in the registry
};

struct TreeNode
{
  float lo[3], hi[3];
  int first, count; // leaf: items [first, first + count); inner: count 0, children first and first + 1
};

const int LEAF_ITEMS = 4;
const int REBUILD_AFTER = 4; // casts in a row with nothing moved before the tree is rebuilt

struct QueryTree
{
  bool enabled = true, built = false;
  uint32_t builtMoves = 0, seenMoves = 0;
  int quietCasts = 0;
  Tab<PhysBody *> registry{container_allocator}; // the registry the tree was built over
  Tab<TreeItem> items{container_allocator};
  Tab<TreeNode> nodes{container_allocator};
  Tab<int> always{container_allocator}; // boxes too large or not finite for the tree
  Tab<int> found{container_allocator};

  void drop()
  {
    built = false;
    registry.clearAndShrink();
    items.clearAndShrink();
    nodes.clearAndShrink();
    always.clearAndShrink();
    found.clearAndShrink();
  }
  bool current() const
  {
    const Tab<PhysBody *> &reg = physModule.bodies;
    return built && builtMoves == physShapeMoveCount && registry.size() == reg.size() &&
           (!reg.size() || memcmp(registry.data, reg.data, sizeof(PhysBody *) * reg.size()) == 0);
  }
  void build();
  void fill(int at, int first, int count);
  void collect(const Point3 &p0, const Point3 &p1);
};

QueryTree tree;

bool finite_box(const Point3 &lo, const Point3 &hi)
{
  for (int k = 0; k < 3; k++)
    if (!(fabsf(lo[k]) < 1e30f) || !(fabsf(hi[k]) < 1e30f))
      return false;
  return true;
}

void QueryTree::build()
{
  const Tab<PhysBody *> &reg = physModule.bodies;
  registry.resize(reg.size());
  if (reg.size())
    memcpy(registry.data, reg.data, sizeof(PhysBody *) * reg.size());
  items.clear();
  nodes.clear();
  always.clear();
  float scene_lo[3] = {1e30f, 1e30f, 1e30f}, scene_hi[3] = {-1e30f, -1e30f, -1e30f};
  for (int i = 0; i < reg.size(); i++)
  {
    const PhysShape *s = reg[i]->shape;
    if (!s || !s->boundsValid()) // no shape or an empty box: never a candidate until something changes
      continue;
    if (!finite_box(s->boundsMin, s->boundsMax))
    {
      always.push_back(i);
      continue;
    }
    TreeItem it;
    float size = 0;
    for (int k = 0; k < 3; k++)
      size = fmaxf(size, fmaxf(fabsf(s->boundsMin[k]), fabsf(s->boundsMax[k])));
    float margin = 1e-3f + size * 1e-4f;
    for (int k = 0; k < 3; k++)
    {
      it.lo[k] = s->boundsMin[k] - margin;
      it.hi[k] = s->boundsMax[k] + margin;
      scene_lo[k] = fminf(scene_lo[k], it.lo[k]);
      scene_hi[k] = fmaxf(scene_hi[k], it.hi[k]);
    }
    it.index = i;
    items.push_back(it, 64);
  }
  // boxes spanning a large part of the scene (a level mesh) would bloat every node above them
  float scene = 0;
  for (int k = 0; k < 3; k++)
    scene = fmaxf(scene, scene_hi[k] - scene_lo[k]);
  for (int i = 0; i < items.size();)
  {
    const TreeItem &it = items[i];
    float ext = fmaxf(it.hi[0] - it.lo[0], fmaxf(it.hi[1] - it.lo[1], it.hi[2] - it.lo[2]));
    if (items.size() > 16 && ext > scene * 0.25f)
    {
      always.push_back(it.index);
      items[i] = items[items.size() - 1];
      items.resize(items.size() - 1);
    }
    else
      i++;
  }
  if (items.size())
  {
    nodes.push_back(TreeNode{}, 64);
    fill(0, 0, items.size());
  }
  builtMoves = physShapeMoveCount;
  built = true;
  physQueryStats.treeBuilds++;
}

// Node at covers items [first, first + count): a leaf, or split at the median along the
// longest axis of the items' centres into two children placed side by side.
void QueryTree::fill(int at, int first, int count)
{
  TreeNode n;
  float clo[3], chi[3];
  for (int k = 0; k < 3; k++)
    n.lo[k] = clo[k] = 1e30f, n.hi[k] = chi[k] = -1e30f;
  for (int i = first; i < first + count; i++)
    for (int k = 0; k < 3; k++)
    {
      const TreeItem &it = items[i];
      n.lo[k] = fminf(n.lo[k], it.lo[k]);
      n.hi[k] = fmaxf(n.hi[k], it.hi[k]);
      float c = it.lo[k] + it.hi[k];
      clo[k] = fminf(clo[k], c);
      chi[k] = fmaxf(chi[k], c);
    }
  if (count <= LEAF_ITEMS)
  {
    n.first = first, n.count = count;
    nodes[at] = n;
    return;
  }
  int axis = 0;
  for (int k = 1; k < 3; k++)
    if (chi[k] - clo[k] > chi[axis] - clo[axis])
      axis = k;
  int half = count / 2;
  TreeItem *base = items.data + first;
  std::nth_element(base, base + half, base + count,
    [axis](const TreeItem &a, const TreeItem &b) { return a.lo[axis] + a.hi[axis] < b.lo[axis] + b.hi[axis]; });
  n.count = 0;
  n.first = nodes.push_back(TreeNode{}, 64);
  nodes.push_back(TreeNode{}, 64);
  nodes[at] = n;
  fill(n.first, first, half);
  fill(n.first + 1, first + half, count - half);
}

struct SegmentSlab
{
  float p0[3], d[3], inv[3];
  bool flat[3];

  SegmentSlab(const Point3 &a, const Point3 &b)
  {
    for (int k = 0; k < 3; k++)
    {
      p0[k] = a[k];
      d[k] = b[k] - a[k];
      flat[k] = fabsf(d[k]) < 1e-20f;
      inv[k] = flat[k] ? 0.f : 1.f / d[k];
    }
  }
  // Conservative: anything not a clear miss (NaN included) counts as a hit.
  bool hits(const float *lo, const float *hi) const
  {
    float t0 = 0, t1 = 1;
    for (int k = 0; k < 3; k++)
    {
      if (flat[k])
      {
        if (p0[k] < lo[k] || p0[k] > hi[k])
          return false;
        continue;
      }
      float a = (lo[k] - p0[k]) * inv[k], b = (hi[k] - p0[k]) * inv[k];
      if (a > b)
      {
        float t = a;
        a = b;
        b = t;
      }
      t0 = a > t0 ? a : t0;
      t1 = b < t1 ? b : t1;
      if (t0 > t1)
        return false;
    }
    return true;
  }
};

// Registry indices of the bodies the segment may hit, the last registered first.
void QueryTree::collect(const Point3 &a, const Point3 &b)
{
  found.clear();
  for (int i : always)
    found.push_back(i, 64);
  if (nodes.size())
  {
    SegmentSlab seg(a, b);
    int stack[64], top = 0;
    stack[top++] = 0;
    while (top)
    {
      const TreeNode &n = nodes[stack[--top]];
      if (!seg.hits(n.lo, n.hi))
        continue;
      if (n.count)
      {
        for (int i = n.first; i < n.first + n.count; i++)
          if (seg.hits(items[i].lo, items[i].hi))
            found.push_back(items[i].index, 64);
      }
      else
      {
        stack[top++] = n.first;
        stack[top++] = n.first + 1;
      }
    }
  }
  // insertion sort, descending: the lists are short
  for (int i = 1; i < found.size(); i++)
  {
    int v = found[i], j = i;
    for (; j > 0 && found[j - 1] < v; j--)
      found[j] = found[j - 1];
    found[j] = v;
  }
}

bool finite_point(const Point3 &p) { return fabsf(p.x) < 1e30f && fabsf(p.y) < 1e30f && fabsf(p.z) < 1e30f; }

// The tree when it is current, or rebuilt after enough casts found nothing moved.
bool use_tree(const Point3 &start, const Point3 &end)
{
  QueryTree &t = tree;
  if (!t.enabled || !finite_point(start) || !finite_point(end))
    return false;
  if (t.current())
    return true;
  if (t.seenMoves != physShapeMoveCount)
  {
    t.seenMoves = physShapeMoveCount;
    t.quietCasts = 0;
  }
  if (++t.quietCasts < REBUILD_AFTER)
    return false;
  t.build();
  return true;
}
} // namespace

void setPhysQueryTree(bool enabled)
{
  tree.enabled = enabled;
  if (!enabled)
    tree.drop();
}

// Segment tests fed an infinite start answer NaN points; those are no hits.
static inline bool all_finite(const Point3 &p) { return isfinite(p.x) && isfinite(p.y) && isfinite(p.z); }

// Body i of the walk: the mask, shape and segment-box rejections, then the segment test
// up to the running end.
static inline bool cast_test(PhysBody *b, const SegmentBox &box, int mask, const Point3 &start, Point3 &run_end, Point3 &normal)
{
  PhysShape *s = b->shape;
  if (!(b->collisionMask & mask) || !s || !s->boundsValid() || !box.overlaps(s))
    return false;
  Point3 pt, nrm;
  if (!s->intersectSegment(start, run_end, pt, nrm) || !all_finite(pt))
    return false;
  run_end = pt;
  normal = nrm;
  return true;
}

bool castPhysRay(const Point3 &end, const Point3 &start, int mask, Point3 &out_point, Point3 &out_normal, PhysBody *&out_body)
{
  SegmentBox box(start, end);
  Point3 run_end = end;
  PhysBody *hit_body = nullptr;
  Tab<PhysBody *> &bodies = physModule.bodies;
  // each test looks only up to the running end, so the body kept last is the nearest
  if (use_tree(start, end))
  {
    physQueryStats.treeCasts++;
    tree.collect(start, end);
    for (int i : tree.found)
      if (cast_test(bodies[i], box, mask, start, run_end, out_normal))
        hit_body = bodies[i];
  }
  else
  {
    physQueryStats.walkCasts++;
    for (int i = bodies.size() - 1; i >= 0; i--)
      if (cast_test(bodies[i], box, mask, start, run_end, out_normal))
        hit_body = bodies[i];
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
    if (s->intersectSegment(from, run_end, pt, nrm) && all_finite(pt))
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
