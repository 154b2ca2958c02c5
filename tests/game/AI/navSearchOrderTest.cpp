// The search's open list against a plain ordered list (ascending f, an insert behind every equal
// f, a lowered f moved in front of every greater one): the same parents on graphs full of ties.
#include <AI/navGraph.h>
#include <qbldWriter.h>
#include <gtest/gtest.h>
#include <algorithm>
#include <list>
#include <math.h>
#include <random>
#include <string.h>

namespace
{
int order_load_nav(const NavGraphRec &g)
{
  std::vector<uint8_t> data = write_nav_graph(g);
  return nav_graph_load_data(data.data(), int(data.size()));
}

float order_dist(const Point3 &a, const Point3 &b)
{
  float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return sqrtf(dx * dx + dy * dy + dz * dz);
}

// The search over an ordered std::list, state by area index; answers the parent of every area
// reached (-1 for the start and areas never reached).
struct ListSearch
{
  std::vector<float> f, g;
  std::vector<int> parent;
  std::vector<char> open, closed;
  std::list<int> list;

  bool run(int start, int goal, const Point3 &tgt)
  {
    const Tab<NavArea *> &areas = nav_areas();
    size_t n = areas.size();
    f.assign(n, 0);
    g.assign(n, 0);
    parent.assign(n, -1);
    open.assign(n, 0);
    closed.assign(n, 0);
    list.clear();
    f[start] = order_dist(areas[start]->centre, tgt);
    insert(start);
    while (!list.empty())
    {
      int cur = list.front();
      list.pop_front();
      open[cur] = 0;
      if (cur == goal)
        return true;
      NavArea *c = areas[cur];
      for (int s = 0; s < 4; s++)
        for (NavArea *nb : c->nb[s])
        {
          if (!nb || nb == c)
            continue;
          int i = nb->index;
          float d = order_dist(c->centre, nb->centre);
          float cost = d + g[cur];
          if (nb->flags & 1)
            cost += 20.f * d;
          if (nb->flags & 2)
            cost += 5.f * d;
          if ((open[i] || closed[i]) && cost >= g[i])
            continue;
          f[i] = order_dist(nb->centre, tgt) + cost;
          g[i] = cost;
          parent[i] = cur;
          if (open[i])
            moveForward(i);
          else
            insert(i);
        }
      closed[cur] = 1;
    }
    return false;
  }
  void insert(int i)
  {
    open[i] = 1;
    auto it = list.begin();
    while (it != list.end() && f[*it] <= f[i])
      ++it;
    list.insert(it, i);
  }
  void moveForward(int i)
  {
    auto it = std::find(list.begin(), list.end(), i);
    auto p = it;
    while (p != list.begin() && f[*std::prev(p)] > f[i])
      --p;
    if (p != it)
      list.splice(p, list, it);
  }
};

// A grid of equal squares (many equal f) with extra links, random costly areas and now and then a
// missing neighbour entry.
NavGraphRec order_graph(std::mt19937 &rng, int cols, int rows)
{
  NavGraphRec g = make_nav_area_grid(cols, rows, 4);
  int n = int(g.areas.size());
  for (NavAreaRec &a : g.areas)
  {
    uint32_t r = rng() % 16;
    a.flags = r == 0 ? 1 : r == 1 ? 2 : r == 2 ? 3 : 0;
    if (rng() % 4 == 0)
      a.nb[rng() % 4].push_back(g.areas[rng() % n].id);
    if (rng() % 16 == 0)
      a.nb[rng() % 4].push_back(uint32_t(n + 100)); // names no area
  }
  return g;
}
} // namespace

TEST(NavSearchOrder, ParentsMatchAPlainOrderedListOnTiedGraphs)
{
  nav_graph_acquire();
  std::mt19937 rng(11);
  ListSearch ref;
  int compared = 0, differing = 0;
  for (int graphNo = 0; graphNo < 12; graphNo++)
  {
    int cols = 3 + int(rng() % 10), rows = 3 + int(rng() % 10);
    ASSERT_EQ(order_load_nav(order_graph(rng, cols, rows)), NAV_LOAD_OK);
    const Tab<NavArea *> &areas = nav_areas();
    int n = areas.size();
    for (int q = 0; q < 20; q++)
    {
      int s = int(rng() % n), t = int(rng() % n);
      // Targets on centres, corners and edge middles: plenty of equal f.
      Point3 tgt = areas[t]->centre;
      tgt.x += float(int(rng() % 3) - 1) * 2.f;
      tgt.z += float(int(rng() % 3) - 1) * 2.f;
      bool found = nav_search(areas[s], areas[t], &tgt);
      ASSERT_EQ(found, ref.run(s, t, tgt)) << graphNo << " " << q;
      if (!found || s == t)
        continue;
      for (int i = t; i != s; i = ref.parent[i])
      {
        ASSERT_GE(ref.parent[i], 0);
        ASSERT_EQ(areas[i]->parent, areas[ref.parent[i]]) << graphNo << " " << q << " area " << i;
      }
      compared++;
      for (int i = 0; i < n; i++)
        if (ref.parent[i] >= 0 && areas[i]->parent != areas[ref.parent[i]])
          differing++; // every area reached, not only the path's
    }
  }
  EXPECT_EQ(differing, 0);
  EXPECT_GT(compared, 150);
  nav_graph_release();
}
