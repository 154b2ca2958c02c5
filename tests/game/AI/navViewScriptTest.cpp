// The navigation debug view behind "debug_nav" and the script constructor of PathPlannerGraph.
#include "aiTestUtil.h"
#include <AI/aiDebugDraw.h>
#include <AI/navGraph.h>
#include <AI/pathPlannerGraph.h>
#include <console/ost_console.h>
#include <gameConsole.h>
#include <gameHooks.h>
#include <scene/ost_currentView.h>
#include <qbldWriter.h>
#include <gtest/gtest.h>
#include <string.h>

namespace
{
struct NavViewLine
{
  Point3 a, b;
  uint32_t color;
};
// Keeps every line with its colour and counts spheres and begin/end calls, so a test can check
// exactly what one frame drew.
struct NavViewRecorder final : AIDebugDraw
{
  std::vector<NavViewLine> lines;
  int spheres = 0, begins = 0, ends = 0;
  void begin() override { begins++; }
  void line(const Point3 &a, const Point3 &b, Z3DCOLOR c) override { lines.push_back({a, b, c.u}); }
  void sphere(const Point3 &, float, Z3DCOLOR) override { spheres++; }
  void end() override { ends++; }
};

// Serializes the record and loads the bytes, returning the loader's status for comparison with
// NAV_LOAD_OK.
int nav_view_load(const NavGraphRec &g)
{
  std::vector<uint8_t> data = write_nav_graph(g);
  return nav_graph_load_data(data.data(), int(data.size()));
}

// Ground at y 0 everywhere, nothing in the way.
struct PlannerScriptLevel final : AILevelQueries
{
  // Answers only straight-down rays that start between 0 and dist above the ground, setting dist
  // to the start height: from y 1 with dist 10 the hit is at 1.
  bool traceRay(const Point3 &s, const Point3 &d, float &dist) override
  {
    if (d.y != -1.f || s.y < 0 || s.y > dist)
      return false;
    dist = s.y;
    return true;
  }
  bool staticBlocked(const Point3 &, const Point3 &) override { return false; }
  bool worldLoaded() override { return true; }
};

class PlannerScriptTest : public AiScriptTest
{
protected:
  PlannerScriptLevel level;
  AILevelQueries *old = nullptr;
  void SetUp() override
  {
    AiScriptTest::SetUp();
    // Keeps the previous queries so TearDown can put them back.
    old = set_ai_level_queries(&level);
  }
  void TearDown() override
  {
    AiScriptTest::TearDown();
    set_ai_level_queries(old);
  }
};
} // namespace

// The frame's transparent pass, which draws the debug views, seen from pos.
static void draw_frame_debug(const Point3 &pos)
{
  current_view.pos = pos;
  game_render_trans_hook();
}

TEST(NavDebugView, DebugNavSwitchesTheAreaOutlines)
{
  nav_graph_acquire();
  NavGraphRec g = make_nav_area_grid(2, 1, 10);
  // Gives each corner of the second area its own height (1, 2, 3, 4), so every drawn line's y
  // shows which corners it joins.
  g.areas[1].y0 = 1, g.areas[1].hMinXMaxZ = 2, g.areas[1].y1 = 3, g.areas[1].hMaxXMinZ = 4;
  // A neighbourless copy moved to x 500, which lies outside the box around the views below, so it
  // must never add lines.
  g.areas.push_back(g.areas[0]);
  g.areas.back().id = 99;
  g.areas.back().x0 = 500, g.areas.back().x1 = 510; // beyond 50 in x
  for (auto &nb : g.areas.back().nb)
    nb.clear();
  ASSERT_EQ(nav_view_load(g), NAV_LOAD_OK);
  NavViewRecorder rec;
  AIDebugDraw *old = set_ai_debug_draw(&rec);
  add_debug_console();
  // Starts from a known off state so the console toggle below turns it on.
  nav_debug_enabled = false;
  draw_frame_debug(Point3(5, 0, 5));
  EXPECT_TRUE(rec.lines.empty());
  ASSERT_TRUE(console_exec("debug_nav"));
  EXPECT_TRUE(nav_debug_enabled);
  draw_frame_debug(Point3(5, 0, 5));
  ASSERT_EQ(rec.lines.size(), 12u); // two areas: four edges and two diagonals each
  EXPECT_EQ(rec.begins, 1);
  EXPECT_EQ(rec.ends, 1);
  for (const NavViewLine &l : rec.lines)
    EXPECT_EQ(l.color, 0xFFC8C800u);
  // The second area's corners (x0, z0), (x0, z1), (x1, z1), (x1, z0), 0.1 above their heights.
  const NavViewLine *second = &rec.lines[6];
  // Each corner is 0.1 above its height, and edge i ends at the next corner, (i + 1) & 3, wrapping
  // from the last back to the first.
  const Point3 corners[4] = {{10, 1.1f, 0}, {10, 2.1f, 10}, {20, 3.1f, 10}, {20, 4.1f, 0}};
  for (int i = 0; i < 4; i++)
  {
    EXPECT_FLOAT_EQ(second[i].a.x, corners[i].x) << i;
    EXPECT_FLOAT_EQ(second[i].a.y, corners[i].y) << i;
    EXPECT_FLOAT_EQ(second[i].a.z, corners[i].z) << i;
    EXPECT_FLOAT_EQ(second[i].b.y, corners[(i + 1) & 3].y) << i;
  }
  // The two diagonals join the first and third corners, then the second and fourth.
  EXPECT_FLOAT_EQ(second[4].a.y, 1.1f);
  EXPECT_FLOAT_EQ(second[4].b.y, 3.1f);
  EXPECT_FLOAT_EQ(second[5].a.y, 2.1f);
  EXPECT_FLOAT_EQ(second[5].b.y, 4.1f);
  // The box reaches 1000 in z: an area 900 away along z is drawn; one 60 away in y is not.
  rec.lines.clear();
  // Six lines per area for both grid areas, even with the view 900 away along z.
  draw_frame_debug(Point3(5, 0, 905));
  EXPECT_EQ(rec.lines.size(), 12u);
  rec.lines.clear();
  // A view 60 up in y leaves out both areas, so nothing is drawn.
  draw_frame_debug(Point3(5, 60, 5));
  EXPECT_TRUE(rec.lines.empty());
  ASSERT_TRUE(console_exec("debug_nav"));
  EXPECT_FALSE(nav_debug_enabled);
  draw_frame_debug(Point3(5, 0, 5));
  EXPECT_TRUE(rec.lines.empty());
  remove_debug_console();
  set_ai_debug_draw(old);
  nav_graph_release();
}

TEST_F(PlannerScriptTest, TheConstructorBuildsAGraphItHolds)
{
  // Three points 10 m apart on flat, unblocked ground give six edges, one each way between every
  // pair, so node 0 reaches node 2 directly.
  run("t_g <- PathPlannerGraph([Point3(0, 1, 0), Point3(10, 1, 0), Point3(20, 1, 0)], 2, -0.5, 0.5)");
  PathPlannerGraph *g = native<PathPlannerGraph>("t_g");
  ASSERT_NE(g, nullptr);
  // The script's variable is the only holder; the RefPtr below adds one, and clearing the variable
  // takes that count back to 1.
  EXPECT_EQ(g->getRefCount(), 1);
  EXPECT_EQ(g->nodeCount(), 3);
  EXPECT_EQ(g->edges.size(), 6u);
  EXPECT_EQ(g->nextHop(0, 2), 2);
  RefPtr<PathPlannerGraph> hold(g);
  run("t_g = null");
  EXPECT_EQ(g->getRefCount(), 1); // the script's reference is gone
  // An empty array, integer arguments.
  run("t_e <- PathPlannerGraph([], 1, 0, 0)");
  ASSERT_NE(native<PathPlannerGraph>("t_e"), nullptr);
  EXPECT_EQ(native<PathPlannerGraph>("t_e")->nodeCount(), 0);
}

TEST_F(PlannerScriptTest, BadArgumentsAreRefused)
{
  // 254 points are accepted and 255 refused, so the limit lies between them.
  run("t_254 <- []; for (local i = 0; i < 254; i++) t_254.append(Point3(i, 1, 0));"
      "t_255 <- clone t_254; t_255.append(Point3(0, 1, 0))");
  EXPECT_EQ(err("PathPlannerGraph(t_255, 1, -1, 1)"), "Incorrect function argument");
  run("t_big <- PathPlannerGraph(t_254, 1000, -1, 1)");
  EXPECT_EQ(native<PathPlannerGraph>("t_big")->nodeCount(), 254);
  const char *bad[] = {"PathPlannerGraph([Point3(0, 1, 0), 5], 1, -1, 1)", "PathPlannerGraph(Point3(0, 1, 0), 1, -1, 1)",
    "PathPlannerGraph([], \"1\", -1, 1)", "PathPlannerGraph([], 1, null, 1)"};
  for (const char *call : bad)
    EXPECT_EQ(err(call), "Incorrect function argument") << call;
  // Too few arguments is a fatal script error, not a refused argument.
  EXPECT_SQ_FATAL_MSG(run("PathPlannerGraph([], 1, 2)"), "Invalid param count 4");
}
