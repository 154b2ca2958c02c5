// Planner graph: edges from the probe's ground and blocking answers, next hops, the size limit.
#include <AI/pathPlannerGraph.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>

namespace
{
// Ground at y 0, except a step up to `stepHeight` for x >= stepX; `blockedPairs` block the straight way.
struct PlannerTestProbe final : AILevelQueries
{
  float stepX = 1e9f, stepHeight = 0;
  std::set<std::pair<int, int>> blockedX; // pairs of x coordinates
  bool staticBlocked(const Point3 &a, const Point3 &b) override { return blockedX.count({int(a.x), int(b.x)}) != 0; }
  // Only rays straight down are asked.
  bool traceRay(const Point3 &p, const Point3 &dir, float &dist) override
  {
    EXPECT_EQ(dir.y, -1.f);
    float h = p.x >= stepX ? stepHeight : 0.f;
    if (!(p.y - h >= 0 && p.y - h <= dist))
      return false;
    dist = p.y - h;
    return true;
  }
  bool worldLoaded() override { return true; }
};
} // namespace

TEST(PathPlannerGraph, ThreePointsInARow)
{
  PlannerTestProbe probe;
  std::vector<Point3> row = {{0, 1, 0}, {10, 1, 0}, {20, 1, 0}};
  std::unique_ptr<PathPlannerGraph> g(PathPlannerGraph::create(row, 2, -0.5f, 0.5f, &probe));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->edges.size(), 6u);
  EXPECT_EQ(g->nodes[1].firstEdge, 2);
  EXPECT_EQ(g->nodes[1].edgeCount, 2);
  EXPECT_FLOAT_EQ(g->edges[1].cost, 20);
  EXPECT_EQ(g->nextHop(0, 2), 2);
  EXPECT_EQ(g->nextHop(2, 0), 0);
  EXPECT_EQ(g->nextHop(1, 1), -1);
  EXPECT_EQ(g->nextHop(-1, 1), -1);
  EXPECT_EQ(g->nextHop(0, 3), -1);
  // The direct way blocked: through the middle.
  probe.blockedX = {{0, 20}, {20, 0}};
  g.reset(PathPlannerGraph::create(row, 2, -0.5f, 0.5f, &probe));
  EXPECT_EQ(g->edges.size(), 4u);
  EXPECT_EQ(g->nextHop(0, 2), 1);
  EXPECT_EQ(g->nextHop(2, 0), 1);
  // A step of 1 up past x 15: only downward ways with a floor of -2 .. 0.5.
  probe.blockedX.clear();
  probe.stepX = 15, probe.stepHeight = 1;
  row[2].y = 2;
  g.reset(PathPlannerGraph::create(row, 2, -2, 0.5f, &probe));
  EXPECT_EQ(g->nextHop(0, 2), -1);
  EXPECT_EQ(g->nextHop(2, 0), 0);
  // Five in a row, only neighbours linked: the hop walks the predecessor chain.
  PlannerTestProbe chain;
  std::vector<Point3> five;
  for (int i = 0; i < 5; i++)
  {
    five.push_back({float(i * 10), 1, 0});
    for (int j = 0; j < 5; j++)
      if (abs(i - j) > 1)
        chain.blockedX.insert({i * 10, j * 10});
  }
  g.reset(PathPlannerGraph::create(five, 2, -1, 1, &chain));
  EXPECT_EQ(g->nextHop(0, 4), 1);
  EXPECT_EQ(g->nextHop(4, 1), 3);
  EXPECT_EQ(g->nextHop(2, 3), 3);
}

TEST(PathPlannerGraph, At255PointsTheGraphIsRefused)
{
  PlannerTestProbe probe;
  std::vector<Point3> pts(255, Point3(0, 1, 0));
  EXPECT_EQ(PathPlannerGraph::create(pts, 100, -1, 1, &probe), nullptr);
  pts.resize(254);
  for (int i = 0; i < 254; i++)
    pts[i].x = float(i);
  std::unique_ptr<PathPlannerGraph> g(PathPlannerGraph::create(pts, 1000, -1, 1, &probe));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->nextHop(0, 253), 253);
}
