// Planner graph: edges from clear straight ways over stepped ground, Floyd-Warshall predecessors.
#include "pathPlannerGraph.h"
#include <gameWorld/ost_physCollision.h>
#include <physics/ost_physWorld.h>
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_fatal.h>
#include <util/ost_installedService.h>
#include <float.h>
#include <math.h>

static float dist3p(const Point3 &a, const Point3 &b)
{
  float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

bool AILevelQueries::traceRay(const Point3 &start, const Point3 &dir, float &dist)
{
  return phys_trace_ray(dir, start, 2, dist);
}

bool AILevelQueries::staticBlocked(const Point3 &a, const Point3 &b)
{
  return phys_rayhit_static(Point3(b.x - a.x, b.y - a.y, b.z - a.z), a, 1.f);
}

// Without a physics world, callers skip visibility tests.
bool AILevelQueries::worldLoaded() { return currentPhysWorld != nullptr; }

static InstalledService<AILevelQueries> queries;
AILevelQueries &ai_level_queries() { return queries.get(); }
AILevelQueries *set_ai_level_queries(AILevelQueries *q) { return queries.install(q); }

// Distance down to the ground from p within 100.
static bool ground_below(AILevelQueries &q, const Point3 &p, float &dist)
{
  // dist is in/out: at most 100 down, then the distance to the hit.
  dist = 100.f;
  return q.traceRay(p, Point3(0, -1, 0), dist);
}

PathPlannerGraph *PathPlannerGraph::create(const std::vector<Point3> &points, float step, float min_dy, float max_dy,
  AILevelQueries *q)
{
  // Node indices are stored in pred as bytes, with 255 meaning none.
  if (points.size() > size_t(MAX_NODES))
    return nullptr;
  AILevelQueries &probe = q ? *q : ai_level_queries();
  auto *g = new PathPlannerGraph;
  int n = int(points.size());
  for (const Point3 &p : points)
    g->nodes.push_back({p});
  for (int i = 0; i < n; i++)
  {
    Node &ni = g->nodes[i];
    // Edges of node i are appended together, so they form one run from firstEdge.
    ni.firstEdge = int32_t(g->edges.size());
    const Point3 &pi = ni.pos;
    for (int j = 0; j < n; j++)
    {
      if (j == i)
        continue;
      const Point3 &pj = g->nodes[j].pos;
      float len = dist3p(pi, pj);
      // Blocking is tested only with a loaded world and for points apart.
      if (probe.worldLoaded() && len >= 1e-6f && probe.staticBlocked(pi, pj))
        continue;
      float d = 0;
      // A node with no ground within 100 below gets no outgoing edges.
      if (!ground_below(probe, pi, d))
        continue;
      float prev = pi.y - d;
      // A non-positive or NaN step falls back to 2 samples; otherwise the count is clamped to 2 ..
      // 10000. For example, length 7 with step 2 gives 4 samples, at t = 0.25, 0.5, 0.75, 1.
      float steps_f = step > 0 ? ceilf(len / step) : 2.f;
      int steps = !(steps_f >= 2.f) ? 2 : (steps_f > 10000.f ? 10000 : int(steps_f));
      bool ok = true;
      for (int k = 1; k <= steps && ok; k++)
      {
        float t = float(k) / float(steps);
        Point3 s(pi.x + (pj.x - pi.x) * t, pi.y + (pj.y - pi.y) * t, pi.z + (pj.z - pi.z) * t);
        if (!ground_below(probe, s, d))
          ok = false;
        else
        {
          // Each sample's ground height must rise from the previous one by between min_dy and
          // max_dy; the first comparison is against the ground under pi.
          float h = s.y - d, dy = h - prev;
          ok = dy >= min_dy && dy <= max_dy;
          prev = h;
        }
      }
      if (ok)
        g->edges.push_back({i, j, len});
    }
    ni.edgeCount = int32_t(g->edges.size()) - ni.firstEdge;
  }
  // Floyd-Warshall. dist starts at FLT_MAX for no way; pred[a*n+b] is the node before b on the
  // best way from a.
  std::vector<float> dist(size_t(n) * n, FLT_MAX);
  g->pred.assign(size_t(n) * n, NONE);
  for (int a = 0; a < n; a++)
    dist[size_t(a) * n + a] = 0;
  for (const Edge &e : g->edges)
  {
    dist[size_t(e.from) * n + e.to] = e.cost;
    g->pred[size_t(e.from) * n + e.to] = uint8_t(e.from);
  }
  for (int k = 0; k < n; k++)
    for (int a = 0; a < n; a++)
      for (int b = 0; b < n; b++)
      {
        // FLT_MAX + FLT_MAX overflows to infinity, which never compares less, so unreachable pairs
        // stay unreachable.
        float s = dist[size_t(a) * n + k] + dist[size_t(k) * n + b];
        if (s < dist[size_t(a) * n + b])
        {
          dist[size_t(a) * n + b] = s;
          // A way through k ends like the best way from k to b, so b's predecessor comes from
          // there.
          g->pred[size_t(a) * n + b] = g->pred[size_t(k) * n + b];
        }
      }
  return g;
}

int PathPlannerGraph::nextHop(int a, int b) const
{
  int n = nodeCount();
  if (a == b || a < 0 || b < 0 || a >= n || b >= n)
    return -1;
  // The loop walks predecessors back from b toward a. For a -> x -> y -> b: pred gives y, then x,
  // then a, so x is returned.
  int c = pred[size_t(a) * n + b];
  if (c == NONE)
    return -1;
  if (c == a)
    return b;
  int before = b;
  // At most n + 1 steps, so a predecessor chain that never reaches a still ends.
  for (int guard = 0; guard <= n; guard++)
  {
    before = c;
    c = pred[size_t(a) * n + c];
    if (c == NONE)
      return -1;
    if (c == a)
      return before;
  }
  return -1;
}

namespace
{
SQInteger release_planner_graph(SQUserPointer p, SQInteger)
{
  // Drops the reference addRef took in planner_graph_ctor.
  if (p)
    ((PathPlannerGraph *)p)->delRef();
  return 1;
}

SQInteger planner_graph_ctor(HSQUIRRELVM v)
{
  int top = sq_gettop(v);
  // Slot 1 is the instance and 2 to 5 are the four arguments; a wrong count is fatal, while wrong
  // types raise a script error.
  if (top != 5)
    OST_FATAL("Invalid param count %d", top);
  if (sq_gettype(v, 2) != OT_ARRAY || !match_script_number(v, 3) || !match_script_number(v, 4) ||
      !match_script_number(v, 5))
    return sq_throwerror(v, "Incorrect function argument");
  SQInteger n = sq_getsize(v, 2);
  if (n > PathPlannerGraph::MAX_NODES)
    return sq_throwerror(v, "Incorrect function argument");
  std::vector<Point3> points;
  points.reserve(size_t(n));
  for (SQInteger i = 0; i < n; i++)
  {
    sq_pushinteger(v, i);
    if (SQ_FAILED(sq_get(v, 2)))
      return sq_throwerror(v, "Incorrect function argument");
    const Point3 *p = (const Point3 *)sq_get_instance_typed(v, -1, SqClassTag<Point3>::tag());
    const bool sane = p && sq_value_sane(*p);
    if (sane)
      points.push_back(*p);
    // The element is popped before the error is raised.
    sq_pop(v, 1);
    if (!sane)
      return sq_throwerror(v, "Incorrect function argument");
  }
  PathPlannerGraph *g =
    PathPlannerGraph::create(points, get_script_float(v, 3), get_script_float(v, 4), get_script_float(v, 5));
  if (!g)
    return sq_throwerror(v, "Incorrect function argument");
  // The instance holds this reference until release_planner_graph runs.
  g->addRef();
  return sq_post_construct(v, SqClassTag<PathPlannerGraph>::tag(), release_planner_graph, g);
}
} // namespace

void bind_path_planner_graph()
{
  ScriptClassDefBase def("PathPlannerGraph", nullptr, SqClassTag<PathPlannerGraph>::tag(), SQ_NATIVE(planner_graph_ctor));
  register_table_function(def.cls, SQ_NATIVE(planner_graph_ctor), "constructor", "*");
}
