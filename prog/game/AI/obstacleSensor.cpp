// Obstacle sensors: the shared hit ring, the probing turn, walk and fly directions, the planner
// node locators.
#include "obstacleSensor.h"
#include "aiDebugDraw.h"
#include <math/ost_mathBase.h>
#include <algorithm>
#include <float.h>
#include <math.h>
#include <memory>

namespace
{
// The ring lives from the first sensor to the end of the program.
struct SharedRing
{
  // Array of OBSTACLE_RING_SIZE hits, null until the first ObstacleSensor is constructed; scanRing
  // skips every slot whose used flag is 0.
  std::unique_ptr<ObstacleHit[]> hits;
  // The slot obstacle_ring_record writes next; it wraps to 0 after the last slot, so the oldest
  // hit is overwritten first.
  int writeIndex = 0;
  // The sensor whose turn it is to probe, and the entry into the circular list of live sensors;
  // null when no sensor exists.
  ObstacleSensor *head = nullptr;
} shared;

// Only the used flags are cleared: positions stay in memory, but scanRing ignores unused slots, so
// the ring reads as empty.
void clear_ring()
{
  shared.writeIndex = 0;
  if (shared.hits)
    for (int i = 0; i < OBSTACLE_RING_SIZE; i++)
      shared.hits[i].used = 0;
}

// Both scale global_rnd by 1/32768: for results 0 .. 32767, rnd01 lies in [0, 1) and srnd in [-1,
// 1); for example, 16384 gives 0.5 and 0.
float rnd01() { return float(global_rnd()) / 32768.f; }
float srnd() { return float(2 * global_rnd() - 32768) / 32768.f; }

Point3 sub(const Point3 &a, const Point3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 add(const Point3 &a, const Point3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 mul(const Point3 &a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
float len(const Point3 &a) { return sqrtf(dot(a, a)); }
Point3 cross(const Point3 &a, const Point3 &b)
{
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// False (and v unchanged) for a zero or non-finite vector.
bool normalise(Point3 &v)
{
  float l = len(v);
  // The negated comparison also rejects NaN, because every comparison with NaN is false.
  if (!(l > 0) || !isfinite(l))
    return false;
  v = mul(v, 1.f / l);
  return true;
}
} // namespace

void obstacle_ring_record(const Point3 &p)
{
  // Before any sensor has allocated the ring, a hit is silently dropped.
  if (!shared.hits)
    return;
  shared.hits[shared.writeIndex] = {p, 1};
  if (++shared.writeIndex >= OBSTACLE_RING_SIZE)
    shared.writeIndex = 0;
}

const ObstacleHit *obstacle_ring() { return shared.hits.get(); }
int obstacle_ring_write_index() { return shared.writeIndex; }
ObstacleSensor *obstacle_sensor_head() { return shared.head; }

void obstacle_sensors_reset_shared()
{
  clear_ring();
  shared.head = nullptr;
}

void obstacle_sensors_advance_turn()
{
  // With one sensor its next is itself, so the turn stays with it; with none, nothing happens.
  if (shared.head && shared.head->next != shared.head)
    shared.head = shared.head->next;
}

void GraphNodeLocator::setGraph(PathPlannerGraph *g)
{
  graph = g;
  // With node at -1, the next successful update reports a change, so getWalkDir recomputes its
  // hop.
  node = -1;
  int n = g ? g->nodeCount() : 0;
  order.resize(size_t(n));
  for (int i = 0; i < n; i++)
    order[size_t(i)] = i;
  dist2.assign(size_t(n), 0.f);
}

bool GraphNodeLocator::update()
{
  // The order size must still match the node count given to setGraph; otherwise update answers
  // false and leaves node as it was.
  if (!graph || graph->nodeCount() == 0 || int(order.size()) != graph->nodeCount())
    return false;
  const std::vector<PathPlannerGraph::Node> &nodes = graph->nodes;
  for (size_t i = 0; i < nodes.size(); i++)
  {
    Point3 d = sub(nodes[i].pos, pos);
    dist2[i] = dot(d, d);
  }
  // Ties are broken by index, so nodes at equal distance always come in the same order.
  std::sort(order.begin(), order.end(),
    [this](int a, int b) { return dist2[size_t(a)] < dist2[size_t(b)] || (dist2[size_t(a)] == dist2[size_t(b)] && a < b); });
  AILevelQueries &q = ai_level_queries();
  // If every node is blocked, the nearest one is still taken.
  int found = order[0];
  bool loaded = q.worldLoaded();
  // Nodes are tried nearest first. The first is taken when no world is loaded, when it sits on pos
  // (no ray to cast), or when static geometry does not block it.
  for (int i : order)
    if (!loaded || sqrtf(dist2[size_t(i)]) < 1e-6f || !q.staticBlocked(nodes[size_t(i)].pos, pos))
    {
      found = i;
      break;
    }
  // Also true on the first update after setGraph, since node was -1.
  bool changed = found != node;
  node = found;
  return changed;
}

// A best fly score of FLT_MAX lets the first random detour always be taken.
ObstacleSensor::ObstacleSensor(AIController *o) : owner(o), bestFlyScore(FLT_MAX)
{
  for (int i = 0; i < SECTORS; i++)
    walkFree[i] = jumpFree[i] = range;
  if (!shared.hits)
  {
    shared.hits.reset(new ObstacleHit[OBSTACLE_RING_SIZE]);
    clear_ring();
  }
  // The sensor goes in just before the old head (after head->prev), then becomes head, so the old
  // head follows it in turn order.
  if (ObstacleSensor *h = shared.head)
  {
    next = h;
    prev = h->prev;
    prev->next = this;
    h->prev = this;
  }
  else
    next = prev = this;
  shared.head = this;
}

ObstacleSensor::~ObstacleSensor()
{
  bool alone = next == this;
  // If this sensor held the turn, the turn passes to its next; the last sensor leaves head null.
  if (shared.head == this)
    shared.head = alone ? nullptr : next;
  prev->next = next;
  next->prev = prev;
  next = prev = this;
  walkerLocator.setGraph(nullptr);
  goalLocator.setGraph(nullptr);
  graph.release();
}

void ObstacleSensor::setWalkerParams(float r, float h, float rad, float jh, float sh, bool cj)
{
  range = r, height = h, radius = rad, jumpHeight = jh, stepHeight = sh, canJump = cj;
  // The free distances are measured against range, so they restart at the new range.
  for (int i = 0; i < SECTORS; i++)
    walkFree[i] = jumpFree[i] = range;
}

void ObstacleSensor::setPathPlannerGraph(PathPlannerGraph *g)
{
  graph = g;
  // The locators' nodes restart at -1 too, so the head's next getWalkDir recomputes nextNode.
  nextNode = -1;
  walkerLocator.setGraph(g);
  goalLocator.setGraph(g);
}

int ObstacleSensor::sectorOf(float dx, float dz)
{
  // atan2 in (-pi, pi] times 8/pi gives (-8, 8], rounded to a multiple of 22.5 degrees. For
  // example, (0, 1) gives 4, and (1, -1) gives -2, which becomes sector 14.
  float a = nearbyintf(atan2f(dz, dx) * (8.f / float(M_PI)));
  // NaN is the only value unequal to itself.
  if (!(a == a))
    return 0; // a non-finite direction
  int s = int(a);
  return s < 0 ? s + SECTORS : s;
}

Point3 ObstacleSensor::sectorDir(int s)
{
  // The centre of sector s, at s times 22.5 degrees; for example, s = 4 gives (0, 0, 1).
  float a = float(s) * float(M_PI) / 8.f;
  return {cosf(a), 0.f, sinf(a)};
}

void ObstacleSensor::probe(const Point3 &f, const Point3 &p)
{
  AILevelQueries &q = ai_level_queries();
  float r = rnd01();
  // 1 - r*r lies in (0, 1], so the ray starts between the feet and height, mostly near the top; r
  // = 0.5 gives 0.75 of height.
  float y0 = p.y + (1.f - r * r) * height;
  float s = srnd();
  // f plus s times its horizontal perpendicular (-f.z, f.x): for a unit f, a direction up to 45
  // degrees either side of forward.
  Point3 d(f.x - f.z * s, 0.f, f.x * s + f.z);
  bool sideways = normalise(d); // no direction to probe around without a forward direction
  float dist = range;
  if (sideways && q.traceRay(Point3(p.x, y0, p.z), d, dist))
    obstacle_ring_record(Point3(p.x + d.x * dist, y0, p.z + d.z * dist));
  // An upward ray up to jumpHeight records the ceiling. Only when nothing is overhead does a
  // second sideways ray at y0 + jumpHeight look for what a jump would meet.
  dist = jumpHeight;
  if (q.traceRay(p, Point3(0, 1, 0), dist))
    obstacle_ring_record(Point3(p.x, p.y + dist, p.z));
  else if (sideways)
  {
    dist = range;
    float y1 = y0 + jumpHeight;
    if (q.traceRay(Point3(p.x, y1, p.z), d, dist))
      obstacle_ring_record(Point3(p.x + d.x * dist, y1, p.z + d.z * dist));
  }
}

void ObstacleSensor::scanRing(const Point3 &pos)
{
  for (int i = 0; i < SECTORS; i++)
    walkFree[i] = jumpFree[i] = range;
  const ObstacleHit *hits = shared.hits.get();
  if (!hits)
    return;
  // Hits count only from the feet up to height + jumpHeight above them, and within range
  // horizontally.
  float range2 = range * range, top = height + jumpHeight, walkSpan = range - radius;
  for (int i = 0; i < OBSTACLE_RING_SIZE; i++)
  {
    const ObstacleHit &e = hits[i];
    if (!e.used)
      continue;
    float dy = e.pos.y - pos.y;
    if (!(dy >= 0 && dy <= top))
      continue;
    float dx = e.pos.x - pos.x, dz = e.pos.z - pos.z, d2 = dx * dx + dz * dz;
    if (!(d2 < range2))
      continue;
    float dist = sqrtf(d2);
    int s = sectorOf(dx, dz);
    if (dy <= height)
    {
      // The weight falls from 1 at foot level to 0 at stepHeight. With range 12, radius 1.6 and
      // stepHeight 0.5, a hit 3 away at dy 0.25 counts as 3 + 10.4 * 0.5 = 8.2. A foot-level hit
      // beyond radius counts as at least range, so it never blocks.
      float w = fmaxf(0.f, 1.f - dy / stepHeight);
      float v = dist + walkSpan * w;
      if (v < walkFree[s])
        walkFree[s] = v;
    }
    else if (dist > radius)
    {
      // Hits above height but below jumpHeight do not shorten jumpFree. Any high hit within radius
      // (overhead) zeroes jumpFree in every sector.
      if (dy >= jumpHeight && dist < jumpFree[s])
        jumpFree[s] = dist;
    }
    else
      for (float &j : jumpFree)
        j = 0.f;
  }
}

int ObstacleSensor::getWalkDir(Point3 &dir, const Point3 &pos, const Point3 &g)
{
  lastPos = pos;
  walkerLocator.pos = pos;
  goalLocator.pos = Point3(g.x, g.y + 0.1f, g.z);
  // Only the turn's sensor probes and relocates the planner nodes; the others reuse their last
  // nextNode. The hop is recomputed only when either locator's node changes.
  if (shared.head == this)
  {
    probe(dir, pos);
    bool walkerMoved = walkerLocator.update();
    bool goalMoved = goalLocator.update();
    if ((walkerMoved || goalMoved) && graph)
      nextNode = graph->nextHop(walkerLocator.node, goalLocator.node);
  }
  Point3 target = g;
  if (graph && nextNode >= 0 && nextNode < graph->nodeCount())
    target = graph->nodes[size_t(nextNode)].pos;
  // Kept for debugDraw.
  goal = target;
  scanRing(pos);
  float dx = target.x - pos.x, dz = target.z - pos.z;
  int gs = sectorOf(dx, dz);
  float goalDist2 = dx * dx + dz * dz;
  // Squared distances are compared. For example, walkFree 5 against a target 4 away gives 25 >=
  // 16, a direct walk along the sector's centre.
  if (walkFree[gs] * walkFree[gs] >= goalDist2)
  {
    dir = sectorDir(gs);
    return 1;
  }
  if (canJump && jumpFree[gs] * jumpFree[gs] >= goalDist2)
  {
    dir = sectorDir(gs);
    return 2;
  }
  // Outward from the goal's sector: g, g + 1, g - 1, g + 2 ...; a clear jump first, then a clear walk.
  auto freeSector = [&](int k, int &answer) {
    // Only a sector free out to the full range counts. A clear jump answers walk when walking is
    // also free beyond radius; answer is set only when the lambda returns true.
    if (canJump && jumpFree[k] >= range)
      answer = walkFree[k] > radius ? 1 : 2;
    else if (walkFree[k] >= range)
      answer = 1;
    else
      return false;
    dir = sectorDir(k);
    return true;
  };
  // Masking by SECTORS - 1 wraps because 16 is a power of two. With gs 0, the passes try 0/1,
  // 15/2, ..., 9/8, so eight passes cover all 16 sectors once.
  int left = gs, right = (gs + 1) & (SECTORS - 1), answer = 0;
  for (int pass = 0; pass < 8; pass++)
  {
    if (freeSector(left, answer) || freeSector(right, answer))
      return answer;
    left = (left + SECTORS - 1) & (SECTORS - 1);
    right = (right + 1) & (SECTORS - 1);
  }
  return 0;
}

float ObstacleSensor::getFlyDir(Point3 &dir, const Point3 &from, const Point3 &to, float extra)
{
  Point3 d = sub(to, from);
  float l = len(d);
  if (!(l >= 0x1p-64f) || !isfinite(l)) // nothing to fly along (a non-finite point too)
  {
    dir = Point3(1, 0, 0);
    return 0.1f;
  }
  Point3 n = mul(d, 1.f / l);
  AILevelQueries &q = ai_level_queries();
  float hit = l + extra;
  // The direct way counts as clear when nothing is hit before the target. A score of 0 cannot be
  // beaten by any candidate's distance, so later blocked calls keep this direction until
  // resetBestFlyDir.
  if (!q.traceRay(from, n, hit) || hit >= l)
  {
    bestFlyDir = n;
    bestFlyScore = 0;
    bestFlyDist = hit;
    dir = n;
    return bestFlyDist;
  }
  // The helper axis is chosen away from n, so the cross product does not collapse to zero.
  Point3 a = fabsf(n.y) > 0.9f ? Point3(1, 0, 0) : Point3(0, 1, 0);
  Point3 u = cross(n, a);
  normalise(u);
  Point3 v = cross(n, u);
  // c in [0, 1) is the cosine to n, so candidates stay in the forward half, leaning toward n. su
  // and sv are not unit, hence the normalise.
  float c = sqrtf(rnd01());
  float s = sqrtf(fmaxf(0.f, 1.f - c * c));
  float su = srnd(), sv = srnd();
  Point3 cand = add(mul(n, c), mul(add(mul(u, su), mul(v, sv)), s));
  if (normalise(cand))
  {
    // Each candidate is scored by how far from the target a ray of up to 5 stops; the lowest score
    // across calls is kept.
    float h = 5.f;
    q.traceRay(from, cand, h);
    Point3 e = add(from, mul(cand, h));
    float score = len(sub(e, to));
    if (score < bestFlyScore)
    {
      bestFlyDir = cand;
      bestFlyScore = score;
      bestFlyDist = h;
    }
  }
  dir = bestFlyDir;
  return bestFlyDist;
}

void ObstacleSensor::resetBestFlyDir()
{
  // Only the score and distance reset; bestFlyDir remains until a new candidate or a clear direct
  // way replaces it.
  bestFlyScore = FLT_MAX;
  bestFlyDist = 0;
}

void ObstacleSensor::debugDraw(AIDebugDraw &dd) const
{
  const Z3DCOLOR blue(0, 0, 255, 255), green(0, 255, 0, 255);
  dd.begin();
  if (graph)
  {
    for (const PathPlannerGraph::Node &nd : graph->nodes)
      dd.sphere(nd.pos, 0.25f, blue);
    for (const PathPlannerGraph::Edge &e : graph->edges)
    {
      const Point3 &a = graph->nodes[size_t(e.from)].pos, &b = graph->nodes[size_t(e.to)].pos;
      Point3 mid = mul(add(a, b), 0.5f);
      // Each edge bends through its midpoint, raised when from < to and lowered otherwise, so the
      // two directions of a pair show apart; descending edges are drawn purple.
      mid.y += e.from > e.to ? -0.1f : 0.1f;
      Z3DCOLOR c = a.y > b.y ? Z3DCOLOR(80, 0, 255, 255) : blue;
      dd.line(a, mid, c);
      dd.line(mid, b, c);
    }
  }
  dd.line(lastPos, goal, green);
  dd.sphere(goal, 0.1f, green);
  for (const GraphNodeLocator *l : {&walkerLocator, &goalLocator})
    if (l->node >= 0 && l->graph)
      dd.line(l->pos, l->graph->nodes[size_t(l->node)].pos,
        l == &walkerLocator ? Z3DCOLOR(0, 255, 255, 255) : Z3DCOLOR(0, 128, 128, 255));
  dd.end();
}
