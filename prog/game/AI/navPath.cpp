// Walking paths over the navigation graph: the areas of the search, the line through them pulled
// tight (a funnel over the edges they share), so that a walker goes straight wherever the areas
// let it and its last leg ends at the target.
#include "navGraph.h"
#include <math.h>
#include <vector>

namespace
{
// A stretch of edge between two areas of the route, its ends seen walking through it.
struct NavGate
{
  float lx, lz, rx, rz; // left and right end (plan)
  const NavArea *from;   // the area it leaves; heights on it come from there
  int side;
};

// Twice the signed area of the plan triangle a, b, c (positive: c lies right of a -> b).
float tri_area2(float ax, float az, float bx, float bz, float cx, float cz)
{
  return (cx - ax) * (bz - az) - (bx - ax) * (cz - az);
}

bool same_point(float ax, float az, float bx, float bz) { return fabsf(ax - bx) < 1e-4f && fabsf(az - bz) < 1e-4f; }

// The edge where `a` meets `b` on a's side, each end pulled in by the margin (at most to its middle).
NavGate gate_between(const NavArea &a, int side, const NavArea &b, float margin)
{
  NavGate g;
  g.from = &a;
  g.side = side;
  const bool alongX = side == 0 || side == 2;
  const float lo0 = alongX ? a.x0 : a.z0, hi0 = alongX ? a.x1 : a.z1;
  float lo = fmaxf(lo0, alongX ? b.x0 : b.z0), hi = fminf(hi0, alongX ? b.x1 : b.z1);
  lo = fminf(fmaxf(lo, lo0), hi0);
  hi = fminf(fmaxf(hi, lo0), hi0);
  const float m = fminf(margin, fmaxf(hi - lo, 0.f) * 0.5f);
  lo += m, hi -= m;
  // left of the way through: +x going to low z (side 0), -x to high z, +z to high x, -z to low x
  switch (side)
  {
    case 0: g.lx = hi, g.rx = lo, g.lz = g.rz = a.z0; break;
    case 2: g.lx = lo, g.rx = hi, g.lz = g.rz = a.z1; break;
    case 3: g.lz = lo, g.rz = hi, g.lx = g.rx = a.x0; break;
    default: g.lz = hi, g.rz = lo, g.lx = g.rx = a.x1; break;
  }
  return g;
}

// The point where the plan line p -> q crosses the gate, kept on the gate.
void gate_crossing(const NavGate &g, float px, float pz, float qx, float qz, float &x, float &z)
{
  const bool alongX = g.lz == g.rz;
  const float fixed = alongX ? g.lz : g.lx;
  const float p0 = alongX ? pz : px, q0 = alongX ? qz : qx, p1 = alongX ? px : pz, q1 = alongX ? qx : qz;
  float v = p1;
  if (fabsf(q0 - p0) > 1e-6f)
    v = p1 + (q1 - p1) * (fixed - p0) / (q0 - p0);
  const float a = alongX ? g.lx : g.lz, b = alongX ? g.rx : g.rz;
  v = fminf(fmaxf(v, fminf(a, b)), fmaxf(a, b));
  x = alongX ? v : fixed;
  z = alongX ? fixed : v;
}
} // namespace

bool nav_find_walk_path(Tab<Point3> &out, const Point3 &from, const Point3 &to, float margin)
{
  out.clear();
  NavArea *start, *goal;
  bool outside;
  if (!nav_path_ends(from, to, start, goal, outside))
    return false;
  if (start == goal)
  {
    out.push_back(to);
    return true;
  }
  // off the graph the walk first steps onto the start area, at its nearest point
  Point3 entry = from;
  if (outside)
  {
    entry.x = fminf(fmaxf(from.x, start->x0), start->x1);
    entry.z = fminf(fmaxf(from.z, start->z0), start->z1);
    entry.y = start->getHeight(entry.x, entry.z);
  }
  if (start->group == 0 || goal->group == 0 || start->group == -1 || start->group != goal->group)
    return false;
  if (!nav_search(start, goal, &to))
    return false;

  // the gates from the start to the goal, the entry and the target as gates of no width
  std::vector<NavGate> gates;
  for (const NavArea *cur = goal; cur->parent; cur = cur->parent)
    gates.push_back(gate_between(*cur->parent, cur->side, *cur, margin));
  gates.push_back({entry.x, entry.z, entry.x, entry.z, start, -1});
  std::vector<NavGate> way(gates.rbegin(), gates.rend());
  way.push_back({to.x, to.z, to.x, to.z, goal, -1});
  const int n = int(way.size());

  // the funnel: the corners where the tight line turns, each at the end of a gate
  std::vector<int> corners = {0};
  std::vector<float> cx = {entry.x}, cz = {entry.z};
  float ax = entry.x, az = entry.z;
  float ex[2] = {ax, ax}, ez[2] = {az, az}; // the funnel's right and left ends
  int apex = 0, ei[2] = {0, 0};
  for (int i = 1; i < n; i++)
  {
    const NavGate &g = way[size_t(i)];
    const float gx[2] = {g.rx, g.lx}, gz[2] = {g.rz, g.lz};
    for (int k = 0; k < 2; k++)
    {
      // tri_area2's sign for a point beyond this end, outside the funnel
      const float outward = k ? -1.f : 1.f;
      const int o = 1 - k;
      if (outward * tri_area2(ax, az, ex[k], ez[k], gx[k], gz[k]) > 0.f)
        continue; // it would widen the funnel
      // it narrows it, unless it crosses the other end (which the apex may not go back to)
      if (same_point(ax, az, ex[k], ez[k]) || outward * tri_area2(ax, az, ex[o], ez[o], gx[k], gz[k]) > 0.f ||
          ei[o] <= apex)
      {
        ex[k] = gx[k], ez[k] = gz[k], ei[k] = i;
        continue;
      }
      // this end passes the other: the line turns at the other end, and the funnel starts again there
      ax = ex[o], az = ez[o], apex = ei[o];
      corners.push_back(apex), cx.push_back(ax), cz.push_back(az);
      ex[0] = ex[1] = ax, ez[0] = ez[1] = az, ei[0] = ei[1] = apex;
      i = apex;
      break;
    }
  }
  corners.push_back(n - 1), cx.push_back(to.x), cz.push_back(to.z);

  // a point where the line crosses each gate (the corners among them), in walking order
  std::vector<Point3> walk;
  auto add = [&](float x, float z, float y) {
    if (walk.empty() || !same_point(walk.back().x, walk.back().z, x, z))
      walk.push_back(Point3(x, y, z));
  };
  for (size_t k = 0; k + 1 < corners.size(); k++)
  {
    for (int i = corners[k] + 1; i < corners[k + 1]; i++)
    {
      const NavGate &g = way[size_t(i)];
      float x, z;
      gate_crossing(g, cx[k], cz[k], cx[k + 1], cz[k + 1], x, z);
      add(x, z, g.from->getHeight(x, z));
    }
    if (corners[k + 1] < n - 1)
      add(cx[k + 1], cz[k + 1], way[size_t(corners[k + 1])].from->getHeight(cx[k + 1], cz[k + 1]));
  }
  add(to.x, to.z, to.y);
  walk.back() = to;
  for (size_t k = walk.size(); k-- > 0;)
    out.push_back(walk[k]);
  if (outside && !same_point(entry.x, entry.z, out.back().x, out.back().z))
    out.push_back(entry);
  return true;
}
