// Path walking: planning onto the ground, reaching waypoints, line-of-sight drops, the cooldown,
// the walking direction and the area queries of the scripts' "nav" table.
#include <AI/aiDebugDraw.h>
#include <AI/aiLevelQueries.h>
#include <AI/navGraph.h>
#include <AI/obstacleSensor.h>
#include <AI/pathWalker.h>
#include "navTestGraphs.h"
#include <debug/ost_debug3d.h>
#include <qbldWriter.h>
#include <gtest/gtest.h>
#include <math.h>
#include <vector>

namespace
{
// A floor at floorY (none when hasFloor is false) and an optional wall, the plane x = wallX.
struct PathWalkLevel final : AILevelQueries
{
  bool hasFloor = true;
  float floorY = 0.f;
  bool hasWall = false;
  float wallX = 0.f;
  struct Ray
  {
    Point3 start, dir;
    float len;
  };
  std::vector<Ray> rays;

  bool traceRay(const Point3 &s, const Point3 &d, float &dist) override
  {
    rays.push_back({s, d, dist});
    float best = dist;
    bool hit = false;
    if (hasFloor && d.y < 0 && s.y >= floorY)
    {
      float t = (s.y - floorY) / -d.y;
      if (t <= best)
        best = t, hit = true;
    }
    if (hasWall && d.x != 0)
    {
      float t = (wallX - s.x) / d.x;
      if (t >= 0 && t <= best)
        best = t, hit = true;
    }
    if (hit)
      dist = best;
    return hit;
  }
  bool staticBlocked(const Point3 &, const Point3 &) override { return false; }
  bool worldLoaded() override { return true; }
};

struct PathWalkOwner final : PathWalkerOwner
{
  Point3 pos{0, 0, 0}, fwd{1, 0, 0};
  ObstacleSensor *sensor = nullptr;
  Point3 getPathWalkerPos() override { return pos; }
  Point3 getPathWalkerForward() override { return fwd; }
  ObstacleSensor *getPathWalkerSensor() override { return sensor; }
};

struct PathDrawRec final : AIDebugDraw
{
  struct Item
  {
    char kind;
    Point3 a, b;
    float r;
    uint32_t color;
  };
  std::vector<Item> items;
  void begin() override {}
  void line(const Point3 &a, const Point3 &b, Z3DCOLOR c) override { items.push_back({'l', a, b, 0, c.u}); }
  void sphere(const Point3 &c, float r, Z3DCOLOR col) override { items.push_back({'s', c, c, r, col.u}); }
  void end() override {}
};

void expect_pt(const Point3 &a, const Point3 &b, const char *what)
{
  EXPECT_NEAR(a.x, b.x, 1e-5f) << what;
  EXPECT_NEAR(a.y, b.y, 1e-5f) << what;
  EXPECT_NEAR(a.z, b.z, 1e-5f) << what;
}

class PathWalkerTest : public ::testing::Test
{
protected:
  PathWalkLevel level;
  AILevelQueries *oldLevel = nullptr;
  PathWalkOwner owner;
  ObstacleSensor sensor;
  PathWalker pw{&owner};

  void SetUp() override
  {
    oldLevel = set_ai_level_queries(&level);
    nav_graph_acquire();
    nav_graph_clear();
    path_walker_debug_enabled = false;
    fading_debug_lines.clear();
  }
  void TearDown() override
  {
    path_walker_debug_enabled = false;
    fading_debug_lines.clear();
    nav_graph_release();
    set_ai_level_queries(oldLevel);
  }
  void loadGraph(const NavGraphRec &g)
  {
    std::vector<uint8_t> data = write_nav_graph(g);
    ASSERT_EQ(nav_graph_load_data(data.data(), int(data.size())), NAV_LOAD_OK);
    ASSERT_GT(nav_area_count(), 0);
  }
  void setPath(std::vector<Point3> pts)
  {
    pw.points.clear();
    for (const Point3 &p : pts)
      pw.points.push_back(p);
    pw.index = int(pts.size()) - 1;
  }
};
} // namespace

TEST_F(PathWalkerTest, TheGoalIsPutHalfAMetreAboveTheGroundBelowIt)
{
  owner.sensor = &sensor;
  struct Case
  {
    const char *what;
    bool areas, floor;
    float floorY, goalY, expectY;
  };
  const Case cases[] = {
    {"2 m above the floor, no areas", false, true, 0.f, 2.f, 0.5f},
    {"2 m above the floor, one area", true, true, 0.f, 2.f, 0.5f},
    {"floor 5.5 m below the lifted goal is out of reach", false, true, -5.1f, 0.f, 0.5f},
    {"floor just within reach", false, true, -4.4f, 0.f, -3.9f},
    {"no floor keeps the height + 0.5", false, false, 0.f, 7.f, 7.5f},
  };
  for (const Case &c : cases)
  {
    nav_graph_clear();
    if (c.areas)
      loadGraph(make_nav_area_grid(1, 1, 20, -10, 0, -10));
    level.hasFloor = c.floor, level.floorY = c.floorY;
    pw.reset(true);
    ASSERT_TRUE(pw.findPath(Point3(5, c.goalY, 3))) << c.what;
    ASSERT_TRUE(pw.inProgress()) << c.what;
    ASSERT_EQ(pw.points.size(), 1) << c.what;
    EXPECT_EQ(pw.index, 0) << c.what;
    expect_pt(pw.getFinishPt(), Point3(5, c.expectY, 3), c.what);
    expect_pt(pw.getNextPt(), Point3(5, c.expectY, 3), c.what);
  }
  // The ground probe: straight down from the lifted goal, 5 m long.
  ASSERT_FALSE(level.rays.empty());
  expect_pt(level.rays.back().start, Point3(5, 7.5f, 3), "probe start");
  expect_pt(level.rays.back().dir, Point3(0, -1, 0), "probe dir");
  EXPECT_FLOAT_EQ(level.rays.back().len, 5.f);
}

TEST_F(PathWalkerTest, AWaypointIsReachedWithinTheReachDistance)
{
  struct Case
  {
    const char *what;
    Point3 fwd, waypoint;
    bool reached;
  };
  const Case cases[] = {
    {"2 m straight above", {1, 0, 0}, {0.1f, 2.f, 0}, true},
    {"2.4 m straight above", {1, 0, 0}, {0.1f, 2.4f, 0}, true},
    {"2.5 m above counts", {1, 0, 0}, {0.1f, 2.5f, 0}, false},
    {"2 m below", {1, 0, 0}, {0.1f, -2.f, 0}, true},
    {"ahead at 0.19 m", {1, 0, 0}, {0.19f, 0, 0}, true},
    {"ahead at 0.21 m", {1, 0, 0}, {0.21f, 0, 0}, false},
    {"facing 90 degrees away, 0.9 m", {0, 0, 1}, {0.9f, 0, 0}, true},
    {"facing 90 degrees away, 1.0 m", {0, 0, 1}, {1.0f, 0, 0}, false},
    {"behind and beside (80 degrees), 0.9 m", {-0.1736f, 0, 0.9848f}, {0.9f, 0, 0}, true},
    {"70 degrees away, 0.9 m", {0.342f, 0, 0.9397f}, {0.9f, 0, 0}, false},
    {"straight behind, 0.9 m", {-1, 0, 0}, {0.9f, 0, 0}, false},
  };
  for (const Case &c : cases)
  {
    owner.fwd = c.fwd;
    pw.losCooldown = 10.f; // no line-of-sight probe here
    setPath({Point3(50, 0, 50), c.waypoint});
    pw.update(0.03f);
    EXPECT_EQ(pw.index, c.reached ? 0 : 1) << c.what;
    EXPECT_EQ(pw.points.size(), 2) << c.what;
  }
  EXPECT_TRUE(level.rays.empty());
}

TEST_F(PathWalkerTest, ReachingTheGoalEmptiesThePathAndClearsTheCooldown)
{
  pw.losCooldown = 10.f;
  setPath({Point3(4, 0, 0), Point3(2, 0, 0)});
  pw.replanCooldown = 5.f;
  owner.pos = Point3(2, 0, 0.1f);
  pw.update(0.03f);
  EXPECT_EQ(pw.index, 0);
  EXPECT_TRUE(pw.inProgress());
  EXPECT_FLOAT_EQ(pw.replanCooldown, 4.97f);
  owner.pos = Point3(3.9f, 0, 0);
  pw.update(0.03f);
  EXPECT_FALSE(pw.inProgress());
  EXPECT_EQ(pw.index, -1);
  EXPECT_EQ(pw.replanCooldown, 0.f);
  // Without a path both points answer the walker's position.
  expect_pt(pw.getFinishPt(), owner.pos, "finish");
  expect_pt(pw.getNextPt(), owner.pos, "next");
  expect_pt(pw.getDestDir(), owner.fwd, "dir");
  pw.update(0.03f); // an empty path stays empty
  EXPECT_EQ(pw.index, -1);
}

TEST_F(PathWalkerTest, AWallWithinThreeMetresDropsThePathAtTheNextProbe)
{
  level.hasFloor = false;
  struct Case
  {
    float wallX;
    bool dropped;
  };
  const Case cases[] = {{2.9f, true}, {1.f, true}, {3.1f, false}, {-1.f, false}};
  for (const Case &c : cases)
  {
    level.rays.clear();
    level.hasWall = false;
    pw.losCooldown = 0.f;
    pw.replanCooldown = 0.f;
    setPath({Point3(10, 0, 0)});
    pw.update(0.04f); // probes at once: clear
    ASSERT_EQ(level.rays.size(), 1u);
    EXPECT_NEAR(pw.losCooldown, 0.93f, 1e-6f);
    level.hasWall = true, level.wallX = c.wallX;
    pw.replanCooldown = 0.5f;
    for (int i = 0; i < 23; i++) // 0.92 s: no probe yet
      pw.update(0.04f);
    EXPECT_EQ(level.rays.size(), 1u) << c.wallX;
    EXPECT_TRUE(pw.inProgress()) << c.wallX;
    pw.update(0.04f); // 0.96 s
    ASSERT_EQ(level.rays.size(), 2u) << c.wallX;
    EXPECT_EQ(pw.inProgress(), !c.dropped) << c.wallX;
    if (c.dropped)
    {
      EXPECT_EQ(pw.replanCooldown, 0.f) << c.wallX;
    }
    EXPECT_NEAR(pw.losCooldown, 0.93f, 1e-6f);
    // The probe: from 0.1 to 0.3 above the walker, toward the waypoint, at most 3 m long.
    for (const PathWalkLevel::Ray &r : level.rays)
    {
      EXPECT_GE(r.start.y, 0.1f);
      EXPECT_LE(r.start.y, 0.3f);
      expect_pt(r.dir, Point3(1, 0, 0), "probe dir");
      EXPECT_FLOAT_EQ(r.len, 3.f);
    }
  }
  // A waypoint nearer than 3 m: the probe ends at it (height differences below 2.5 ignored).
  level.rays.clear();
  level.hasWall = false;
  pw.losCooldown = 0.f;
  setPath({Point3(2, 1, 0)});
  pw.update(0.04f);
  ASSERT_EQ(level.rays.size(), 1u);
  EXPECT_FLOAT_EQ(level.rays[0].len, 2.f);
  expect_pt(level.rays[0].dir, Point3(2 / sqrtf(5), 1 / sqrtf(5), 0), "slanted dir");
}

TEST_F(PathWalkerTest, WithoutAreasANearGoalFailsWithACooldown)
{
  level.hasFloor = false;
  owner.sensor = &sensor;
  EXPECT_FALSE(pw.findPath(Point3(0.05f, 0, 0)));
  EXPECT_FALSE(pw.inProgress());
  EXPECT_FLOAT_EQ(pw.replanCooldown, 0.3f);
  // During the cooldown even a good goal fails at once, and a path in progress is dropped.
  setPath({Point3(9, 0, 0)});
  EXPECT_FALSE(pw.findPath(Point3(5, 0, 0)));
  EXPECT_FALSE(pw.inProgress());
  pw.update(0.1f);
  pw.update(0.1f);
  EXPECT_FALSE(pw.findPath(Point3(5, 0, 0)));
  pw.update(0.15f);
  ASSERT_TRUE(pw.findPath(Point3(5, 0, 0)));
  ASSERT_EQ(pw.points.size(), 1);
  EXPECT_EQ(pw.index, 0);
  expect_pt(pw.points[0], Point3(5, 0.5f, 0), "one-point path");
  // 0.11 m horizontally is enough; height does not count.
  pw.reset(true);
  EXPECT_TRUE(pw.findPath(Point3(0.11f, 9, 0)));
  // Without an obstacle sensor nothing is planned.
  owner.sensor = nullptr;
  pw.reset(true);
  EXPECT_FALSE(pw.findPath(Point3(5, 0, 0)));
  EXPECT_FLOAT_EQ(pw.replanCooldown, 0.3f);
  // reset(false) keeps the cooldown.
  pw.reset(false);
  EXPECT_FLOAT_EQ(pw.replanCooldown, 0.3f);
}

TEST_F(PathWalkerTest, APathOverTheGraphIsWalkedGoalLast)
{
  loadGraph(make_nav_area_grid(3, 1, 10));
  owner.pos = Point3(5, 0, 5);
  owner.sensor = &sensor;
  ASSERT_TRUE(pw.findPath(Point3(25, 0, 5)));
  ASSERT_GE(pw.points.size(), 2);
  EXPECT_EQ(pw.index, pw.points.size() - 1);
  expect_pt(pw.getFinishPt(), Point3(25, 0.5f, 5), "goal");
  // Walk it: stand on each waypoint in turn, facing it.
  pw.losCooldown = 100.f;
  for (int guard = 0; pw.inProgress() && guard < 20; guard++)
  {
    Point3 w = pw.getNextPt();
    owner.fwd = Point3(1, 0, 0);
    owner.pos = Point3(w.x - 0.1f, 0, w.z);
    pw.update(0.03f);
  }
  EXPECT_FALSE(pw.inProgress());

  // Areas that do not touch: no path, the cooldown and the debug marks.
  NavGraphRec g = make_nav_area_grid(3, 1, 10);
  for (auto &a : g.areas)
    for (auto &nb : a.nb)
      nb.clear();
  g.areas[2].group = 2;
  nav_graph_clear();
  loadGraph(g);
  pw.reset(true);
  path_walker_debug_enabled = true;
  owner.pos = Point3(5, 0, 5);
  EXPECT_FALSE(pw.findPath(Point3(25, 0, 5)));
  EXPECT_FALSE(pw.inProgress());
  EXPECT_FLOAT_EQ(pw.replanCooldown, 0.3f);
  ASSERT_EQ(fading_debug_lines.size(), 13); // the line and the box's 12 edges
  EXPECT_EQ(fading_debug_lines[0].color.u, 0xFFFFC8C8u);
  EXPECT_EQ(fading_debug_lines[1].color.u, 0xFFC8C8C8u);
}

// A path into another area is walked straight wherever the areas allow: it turns only where an
// area's edge ends (a margin in from the end), never goes by an area's centre, and its last leg ends
// at the target's place. Off the graph the walker first steps onto the nearest area's nearest
// point. The shortest walks are measured on the plan (the door's ends kept 0.2 m in).
TEST_F(PathWalkerTest, ThePathGoesStraightAndItsLastLegEndsAtTheTarget)
{
  loadGraph(nav_yard_with_a_door());
  owner.sensor = &sensor;
  struct Case
  {
    const char *what;
    Point3 from, to;
    float shortest; // in metres
  };
  const float round_door = hypotf(1.5f, 0.8f); // from either end of the door, (10, 9.2) or (10, 10.8)
  const Case cases[] = {
    {"from the strip, across the yard to the door", {9, 0, 21}, {11.5f, 0, 10}, hypotf(1, 10.2f) + round_door},
    {"off the graph beside the strip", {11, 0, 21.5f}, {11.5f, 0, 10},
      1 + hypotf(0.2f, 1.5f) + hypotf(0.2f, 9.2f) + round_door},
    {"from the yard's south, round the door's south end", {5, 0, 1}, {11.5f, 0, 10}, hypotf(5, 8.2f) + round_door},
    {"straight through the door", {-5, 0, 5}, {11.5f, 0, 10}, hypotf(16.5f, 5)},
    {"within the yard", {-5, 0, 5}, {6, 0, 15}, hypotf(11, 10)},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    pw.reset(true);
    owner.pos = c.from;
    ASSERT_TRUE(pw.findPath(c.to));
    ASSERT_GE(pw.points.size(), 1);
    EXPECT_EQ(pw.index, pw.points.size() - 1);
    // the last leg ends at her place
    EXPECT_NEAR(pw.points[0].x, c.to.x, 1e-5f);
    EXPECT_NEAR(pw.points[0].z, c.to.z, 1e-5f);
    float walked = 0;
    Point3 at = c.from;
    for (int i = pw.points.size() - 1; i >= 0; i--)
    {
      const Point3 &q = pw.points[i];
      walked += hypotf(q.x - at.x, q.z - at.z);
      at = q;
      for (const NavArea *a : nav_areas())
        EXPECT_FALSE(i > 0 && fabsf(q.x - a->centre.x) < 0.05f && fabsf(q.z - a->centre.z) < 0.05f)
          << "waypoint " << i << " at the centre of area " << a->id;
    }
    EXPECT_LT(walked, c.shortest + 0.01f);
  }
}

TEST_F(PathWalkerTest, TheWalkingDirection)
{
  loadGraph(make_nav_area_grid(1, 1, 100, -50, 0, -50));
  owner.fwd = Point3(0, 0, 1);
  // Toward the waypoint, all three components.
  setPath({Point3(10, 0, 0), Point3(3, 4, 0)});
  expect_pt(pw.getDestDir(), Point3(0.6f, 0.8f, 0), "to waypoint");
  // Within 0.2 m of a waypoint: along the next leg, flat.
  owner.pos = Point3(3.1f, 0, 0.1f);
  expect_pt(pw.getDestDir(), Point3(1, 0, 0), "next leg");
  // The next leg of zero length: forward.
  setPath({Point3(3, 7, 0), Point3(3, 4, 0)});
  expect_pt(pw.getDestDir(), Point3(0, 0, 1), "zero leg");
  // At the goal itself: toward it, the zero vector when on it.
  setPath({Point3(3.1f, 0, 0.1f)});
  expect_pt(pw.getDestDir(), Point3(0, 0, 0), "on the goal");
  // Without areas and without a sensor: forward.
  nav_graph_clear();
  setPath({Point3(10, 0, 0)});
  expect_pt(pw.getDestDir(), Point3(0, 0, 1), "no sensor");
}

TEST_F(PathWalkerTest, TheDebugDrawShowsThePathAndTheWayToTheNextPoint)
{
  owner.pos = Point3(0, 0, 0);
  setPath({Point3(3, 0, 0), Point3(2, 0, 0), Point3(1, 0, 0)});
  pw.index = 1;
  PathDrawRec rec;
  pw.debugDraw(rec);
  ASSERT_EQ(rec.items.size(), 5u);
  EXPECT_EQ(rec.items[0].kind, 'l');
  expect_pt(rec.items[0].a, Point3(3, 0, 0), "leg 0");
  expect_pt(rec.items[1].b, Point3(1, 0, 0), "leg 1");
  EXPECT_EQ(rec.items[2].kind, 's');
  expect_pt(rec.items[2].a, Point3(3, 0, 0), "goal sphere");
  EXPECT_EQ(rec.items[3].kind, 'l');
  expect_pt(rec.items[3].b, Point3(2, 0, 0), "to next");
  EXPECT_EQ(rec.items[4].r, 0.1f);
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(rec.items[i].color, 0xFF00C800u);
  EXPECT_EQ(rec.items[3].color, 0xFF007800u);
  EXPECT_EQ(rec.items[4].color, 0xFF007800u);
  rec.items.clear();
  pw.reset(true);
  pw.debugDraw(rec);
  EXPECT_TRUE(rec.items.empty());
}

TEST_F(PathWalkerTest, AreaQueriesCollectDepthFirstWithinTheRadius)
{
  EXPECT_EQ(nav_get_area_by_pos(Point3(0, 0, 0)), nullptr);
  EXPECT_EQ(nav_find_area_scored(Point3(0, 0, 0), 100, [](INavArea *) { return 5.f; }), nullptr);
  // 3 x 2 areas of 10 m; ids 1 2 3 on the first row, 4 5 6 on the second.
  loadGraph(make_nav_area_grid(3, 2, 10));
  auto ids = [](const Tab<INavArea *> &t) {
    std::vector<int> v;
    for (INavArea *a : t)
      v.push_back(a->getIndex());
    return v;
  };
  INavArea *first = nav_get_area_by_pos(Point3(5, 0, 5));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->getIndex(), 0);
  EXPECT_EQ(nav_get_area_by_pos(Point3(500, 0, 5))->getIndex(), 2); // the nearest
  Tab<INavArea *> out;
  // Depth first: side 1 (x+) before side 2 (z+): 0 -> 1 -> 2 -> 5 -> 4 -> 3.
  nav_collect_areas(out, first, Point3(5, 0, 5), 100);
  EXPECT_EQ(ids(out), (std::vector<int>{0, 1, 2, 5, 4, 3}));
  // Radius 11 around (5, 0, 5): centres (15, 5) and (5, 15) are 10 away, (15, 15) 14.1.
  nav_collect_areas(out, first, Point3(5, 0, 5), 11);
  EXPECT_EQ(ids(out), (std::vector<int>{0, 1, 3}));
  // A start out of range collects nothing.
  nav_collect_areas(out, first, Point3(50, 0, 5), 11);
  EXPECT_TRUE(out.empty());

  int calls = 0;
  EXPECT_EQ(nav_find_area_scored(Point3(5, 0, 5), 100,
              [&](INavArea *) {
                calls++;
                return -1.f;
              }),
    nullptr);
  EXPECT_EQ(calls, 6);
  // The highest score wins; of equal scores the earlier area.
  INavArea *best = nav_find_area_scored(Point3(5, 0, 5), 100, [](INavArea *a) {
    const int i = a->getIndex();
    return i == 5 || i == 3 ? 2.f : float(i) * 0.1f - 0.95f;
  });
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->getIndex(), 5);
  best = nav_find_area_scored(Point3(5, 0, 5), 100, [](INavArea *a) { return a->getIndex() == 4 ? -0.99f : -3.f; });
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->getIndex(), 4);
}
