// nav_find_path between random points of a 100 x 100 area grid against a plain A* over the same
// areas (std::priority_queue, the same costs), alternated rounds; every path length is compared.
// Then loading version-3 data of 14,000 areas piled on one rectangle (1 MB, each area overlapping
// every other) against loading a 140 x 100 grid of as many areas.
#include "../common/alternated.h"
#include <AI/navGraph.h>
#include <qbldWriter.h>
#include <math.h>
#include <queue>
#include <random>
#include <string.h>
#include <string>

namespace
{
// A 100 x 100 grid of areas of size 4 spans 400 units, and setup draws query points from 0.5 to
// 399.5.
constexpr int GRID = 100;
constexpr float SIZE = 4;

struct Query
{
  Point3 from, to;
};
std::vector<Query> queries;
// Path sizes and counts are added here so that the timed work has a visible result.
size_t sink = 0;

float dist(const Point3 &a, const Point3 &b)
{
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

// Plain A* over the loaded areas with per-search arrays.
struct PlainAStar
{
  std::vector<float> gCost;
  std::vector<int> parent;
  std::vector<char> closed;
  std::vector<int> index; // area -> position
  // run returns the number of parent links from the goal back to the start. It returns 0 when the
  // goal is never popped, because parent of the goal then stays -1.
  int run(NavArea *start, NavArea *goal, const Point3 &target)
  {
    const Tab<NavArea *> &areas = nav_areas();
    int n = areas.size();
    gCost.assign(n, INFINITY);
    parent.assign(n, -1);
    closed.assign(n, 0);
    using Item = std::pair<float, int>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> open;
    int s = start->index, gl = goal->index;
    gCost[s] = 0;
    // The estimate is the straight distance to the query's target point, not to the goal area's
    // centre.
    open.push({dist(start->centre, target), s});
    while (!open.empty())
    {
      int cur = open.top().second;
      open.pop();
      // Stale queue entries with a higher cost are skipped here instead of being removed from the
      // queue.
      if (closed[cur])
        continue;
      if (cur == gl)
        break;
      closed[cur] = 1;
      NavArea *a = areas[cur];
      for (int side = 0; side < 4; side++)
        for (NavArea *nb : a->nb[side])
        {
          if (!nb)
            continue;
          float d = dist(a->centre, nb->centre);
          // Flag 1 adds 20 x d and flag 2 adds 5 x d. For example, a step of d = 4 into a flag-1
          // area costs 4 + 80 = 84.
          float c = gCost[cur] + d + ((nb->flags & 1) ? 20 * d : 0) + ((nb->flags & 2) ? 5 * d : 0);
          // Only a strictly cheaper cost replaces a neighbour's entry.
          if (c >= gCost[nb->index])
            continue;
          gCost[nb->index] = c;
          parent[nb->index] = cur;
          open.push({c + dist(nb->centre, target), nb->index});
        }
    }
    int steps = 0;
    for (int c = gl; parent[c] >= 0; c = parent[c])
      steps++;
    return steps;
  }
} plain;

bool setup()
{
  NavGraphRec g = make_nav_area_grid(GRID, GRID, SIZE);
  // The fixed seed makes the costly areas and the 64 queries the same on every run.
  std::mt19937 rng(7);
  for (NavAreaRec &a : g.areas)
    if (rng() % 10 == 0)
      a.flags = 1; // some costly areas to steer round
  std::vector<uint8_t> data = write_nav_graph(g);
  // This acquire is paired with the nav_graph_release at the end of main.
  nav_graph_acquire();
  if (nav_graph_load_data(data.data(), int(data.size())) != NAV_LOAD_OK)
    return false;
  std::uniform_real_distribution<float> u(0.5f, GRID * SIZE - 0.5f);
  for (int i = 0; i < 64; i++)
    queries.push_back({{u(rng), 0, u(rng)}, {u(rng), 0, u(rng)}});
  return true;
}

void subject()
{
  Tab<Point3> path;
  for (const Query &q : queries)
  {
    nav_find_path(path, q.from, q.to);
    sink += path.size();
  }
}

std::vector<uint8_t> piled_data, grid_data;

void load(const std::vector<uint8_t> &data)
{
  // The area count is added to sink only when the load succeeds.
  if (nav_graph_load_data(data.data(), int(data.size())) == NAV_LOAD_OK)
    sink += nav_area_count();
}

void make_load_data()
{
  NavGraphRec piled;
  piled.version = 3;
  for (uint32_t i = 0; i < 14000; i++)
  {
    NavAreaRec a;
    a.id = i + 1;
    // Each of the 14000 areas gets the same corner and default values for its other fields, so all
    // of them lie on one rectangle.
    a.x1 = a.z1 = 10;
    piled.areas.push_back(a);
  }
  piled_data = write_nav_graph(piled);
  // 140 x 100 gives 14000 areas, the same count as the piled data.
  NavGraphRec grid = make_nav_area_grid(140, 100, SIZE);
  grid.version = 3;
  grid_data = write_nav_graph(grid);
}

void reference()
{
  for (const Query &q : queries)
  {
    NavArea *s = nav_find_area(q.from, 3.048f), *t = nav_find_area(q.to, 3.048f);
    // Queries whose start or end area is not found, or where both fall in one area, are skipped.
    if (s && t && s != t)
      sink += plain.run(s, t, q.to);
  }
}
} // namespace

int main(int argc, char **argv)
{
  benchmark::Initialize(&argc, argv);
  if (!setup())
  {
    fprintf(stderr, "navigation graph not loaded\n");
    return 1;
  }
  // The same number of steps on both sides for every query.
  Tab<Point3> path;
  int mismatches = 0;
  for (const Query &q : queries)
  {
    nav_find_path(path, q.from, q.to);
    NavArea *s = nav_find_area(q.from, 3.048f), *t = nav_find_area(q.to, 3.048f);
    // When both points fall in one area, 0 steps are expected.
    int steps = s != t ? plain.run(s, t, q.to) : 0;
    // A path of n steps is expected to hold 2n points; any other size counts as a mismatch.
    if (s != t && path.size() != 2 * steps)
      mismatches++;
  }
  printf("paths whose step count differs from the plain A*: %d of %d\n", mismatches, int(queries.size()));
  bool ok = report_alternated("nav_find_path 64 paths on 100 x 100 areas / plain A*", 5, 15, 1.5, subject, reference);
  make_load_data();
  std::string what =
    "loading 14000 piled areas (version 3, " + std::to_string(piled_data.size() >> 10) + " KB) / a 140 x 100 area grid";
  // The && keeps a failure from the path comparison.
  ok = report_alternated(what.c_str(), 3, 9, 4, [] { load(piled_data); }, [] { load(grid_data); }) && ok;
  nav_graph_release();
  // The program fails on either a ratio over its limit or any path mismatch.
  return ok && !mismatches ? 0 : 1;
}
