// Navigation graph: chunk loading and its checks, area queries, paths and area editing.
#include <AI/navGraph.h>
#include <ioSys/ost_memIo.h>
#include <qbldWriter.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <string>
#include <vector>

namespace
{
int load_nav_bytes(const std::vector<uint8_t> &data) { return nav_graph_load_data(data.data(), int(data.size())); }
int load_nav(const NavGraphRec &g) { return load_nav_bytes(write_nav_graph(g)); }

NavAreaRec nav_rect(uint32_t id, float x0, float z0, float x1, float z1, float y = 0, int group = 1)
{
  NavAreaRec a;
  a.id = id;
  a.group = group;
  a.x0 = x0, a.z0 = z0, a.x1 = x1, a.z1 = z1;
  a.y0 = a.y1 = a.hMaxXMinZ = a.hMinXMaxZ = y;
  return a;
}

void expect_pts(const Tab<Point3> &got, std::vector<Point3> want)
{
  ASSERT_EQ(got.size(), int(want.size()));
  for (int i = 0; i < got.size(); i++)
  {
    EXPECT_NEAR(got[i].x, want[i].x, 1e-4f) << i;
    EXPECT_NEAR(got[i].y, want[i].y, 1e-4f) << i;
    EXPECT_NEAR(got[i].z, want[i].z, 1e-4f) << i;
  }
}

void expect_empty_graph()
{
  EXPECT_EQ(nav_area_count(), 0);
  EXPECT_EQ(nav_areas().size(), 0);
  EXPECT_EQ(nav_spots().size(), 0);
  EXPECT_EQ(nav_waypoints().size(), 0);
  EXPECT_FALSE(nav_graph_loaded());
  EXPECT_EQ(nav_find_area({5, 0, 5}, 3.048f), nullptr);
  EXPECT_EQ(nav_nearest_area({5, 0, 5}), nullptr);
  Tab<Point3> path;
  EXPECT_FALSE(nav_find_path(path, {5, 0, 5}, {25, 0, 5}));
  EXPECT_EQ(path.size(), 0);
}

class NavGraphTest : public testing::Test
{
protected:
  void SetUp() override { nav_graph_acquire(); }
  void TearDown() override { nav_graph_release(); }
};
} // namespace

TEST_F(NavGraphTest, EveryVersionLoadsAndVersionFiveLeavesAnEmptyGraph)
{
  for (int v = 0; v <= 4; v++)
  {
    NavGraphRec g = make_nav_area_grid(3, 1, 10);
    g.version = v;
    EXPECT_EQ(load_nav(g), NAV_LOAD_OK) << v;
    EXPECT_EQ(nav_area_count(), 3);
    EXPECT_TRUE(nav_graph_loaded());
  }
  NavGraphRec g = make_nav_area_grid(3, 1, 10);
  g.version = 5;
  EXPECT_EQ(load_nav(g), NAV_LOAD_BAD_VERSION);
  expect_empty_graph();
}

TEST_F(NavGraphTest, OverlapsFromRectanglesBeforeVersionFourAndFromTheBlockAfter)
{
  NavGraphRec g;
  g.areas = {nav_rect(1, 0, 0, 10, 10), nav_rect(2, 5, 5, 15, 15, 3), nav_rect(3, 10, 0, 20, 5)};
  g.areas[0].overlaps = {2};
  g.version = 3;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  // Touching edges do not overlap.
  ASSERT_EQ(nav_areas()[0]->overlaps.size(), 1);
  EXPECT_EQ(nav_areas()[0]->overlaps[0], nav_areas()[1]);
  EXPECT_EQ(nav_areas()[1]->overlaps.size(), 1);
  EXPECT_EQ(nav_areas()[2]->overlaps.size(), 0);
  g.version = 4;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  ASSERT_EQ(nav_areas()[0]->overlaps.size(), 1);
  EXPECT_EQ(nav_areas()[0]->overlaps[0], nav_areas()[2]);
  EXPECT_EQ(nav_areas()[1]->overlaps.size(), 0);
  // Reading goes on after a longer block.
  g.overlapBlockLength = 4 + 4 * 4 + 8;
  std::vector<uint8_t> data = write_nav_graph(g);
  data.insert(data.end(), 8, 0);
  EXPECT_EQ(load_nav_bytes(data), NAV_LOAD_OK);
}

TEST_F(NavGraphTest, FullChunkWithSpotsRelationsPassagesAndWaypoints)
{
  NavGraphRec g = make_nav_area_grid(3, 1, 10);
  NavAreaRec &mid = g.areas[1];
  mid.spots = {{7, 1, 2, 3, 4}, {9, 5, 6, 7, 1}};
  mid.relations = {{1, 3, 5, 99, 6}};
  mid.passages.push_back({1, 3, 3, 1, {{9, 255}, {42, 51}}});
  g.areas[2].id = 300; // beyond the counter; the next split part gets 301
  g.areas[1].nb[1] = {300, 555};
  g.waypoints = {{1, "first", 2, 5, 0, 5, 0.5f}, {-1, "outside", 0, 100, 0, 100, 1}, {0, "", 0, 15, 0.05f, 5, 2}};
  g.links = {{0, 1}, {1, 0}, {2, 2}};
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  ASSERT_EQ(nav_spots().size(), 2);
  NavArea *b = nav_areas()[1];
  ASSERT_EQ(b->getSpotCount(), 2);
  EXPECT_EQ(b->getSpot(0)->getKind(), 4);
  EXPECT_EQ(b->getSpot(1)->getPos().z, 7.f);
  ASSERT_EQ(b->relationCount, 1);
  EXPECT_EQ(b->relations[0].a, nav_areas()[0]);
  EXPECT_EQ(b->relations[0].b, nullptr); // id 3 was renumbered to 300
  EXPECT_EQ(b->relations[0].p, 5);
  ASSERT_EQ(b->passages.size(), 1);
  NavPassage *p = b->passages[0];
  EXPECT_EQ(p->first, nav_areas()[0]);
  EXPECT_EQ(p->second, nullptr);
  g.areas[1].passages[0].second = 300;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  b = nav_areas()[1];
  p = b->passages[0];
  EXPECT_EQ(p->second, nav_areas()[2]);
  EXPECT_FLOAT_EQ(p->firstPt.x, 10);
  EXPECT_FLOAT_EQ(p->firstPt.y, NAV_PASSAGE_LIFT);
  EXPECT_FLOAT_EQ(p->firstPt.z, 5);
  EXPECT_FLOAT_EQ(p->secondPt.x, 20);
  EXPECT_FLOAT_EQ(p->secondPt.z, 5);
  ASSERT_EQ(p->spots.size(), 2);
  EXPECT_EQ(p->spots[0].spot, nav_spots()[1]);
  EXPECT_FLOAT_EQ(p->spots[0].weight, 1.f);
  EXPECT_EQ(p->spots[1].spot, nullptr);
  EXPECT_FLOAT_EQ(p->spots[1].weight, 0.2f);
  // A neighbour id naming no area is an empty entry.
  ASSERT_EQ(b->getNeighborCount(1), 2);
  EXPECT_EQ(b->getNeighbor(1, 0), nav_areas()[2]);
  EXPECT_EQ(b->getNeighbor(1, 1), nullptr);
  EXPECT_EQ(b->getNeighbor(1, 2), nullptr);
  EXPECT_EQ(b->getNeighbor(7, 0), nullptr);
  Tab<Point3> path;
  EXPECT_TRUE(nav_find_path(path, {5, 0, 5}, {25, 0, 5}));
  // Waypoints: moved to the area under them, links kept once.
  ASSERT_EQ(nav_waypoints().size(), 3);
  NavWaypoint *w0 = nav_waypoints()[0], *w1 = nav_waypoints()[1], *w2 = nav_waypoints()[2];
  EXPECT_STREQ(w0->name, "first");
  EXPECT_EQ(w0->area, nav_areas()[0]);
  EXPECT_EQ(w0->value, 0.5f);
  EXPECT_EQ(w1->area, nullptr);
  EXPECT_EQ(w2->area, b);
  EXPECT_EQ(nav_areas()[0]->getWaypoints().size(), 1);
  EXPECT_EQ(w0->links.size(), 1);
  EXPECT_EQ(w1->links.size(), 1);
  EXPECT_EQ(w2->links.size(), 1);
  // Ids: loaded ids move the counter.
  INavArea *s1 = nullptr, *s2 = nullptr;
  ASSERT_TRUE(nav_areas()[0]->split(true, 5, &s1, &s2));
  EXPECT_EQ(static_cast<NavArea *>(s1)->id, 301u);
  EXPECT_EQ(w0->area, nullptr); // its area was destroyed
}

TEST_F(NavGraphTest, BrokenChunksLeaveAnEmptyGraph)
{
  struct Case
  {
    const char *name;
    void (*breakIt)(NavGraphRec &);
  } cases[] = {
    {"relation count 17", [](NavGraphRec &g) { g.areas[0].relations.resize(17); }},
    {"link index past the list", [](NavGraphRec &g) { g.links = {{0, 1}}; }},
    {"negative link index", [](NavGraphRec &g) { g.links = {{-1, 0}}; }},
    {"overlap index past the list", [](NavGraphRec &g) { g.areas[1].overlaps = {3}; }},
    {"negative overlap index", [](NavGraphRec &g) { g.areas[1].overlaps = {-1}; }},
    {"overlap block longer than the chunk", [](NavGraphRec &g) { g.overlapBlockLength = 4000; }},
    {"negative overlap block", [](NavGraphRec &g) { g.overlapBlockLength = -4; }},
    {"overlap block shorter than its lists", [](NavGraphRec &g) { g.areas[0].overlaps = {1}, g.overlapBlockLength = 8; }},
    {"infinite corner", [](NavGraphRec &g) { g.areas[1].x1 = INFINITY; }},
    {"nan height", [](NavGraphRec &g) { g.areas[2].hMinXMaxZ = NAN; }},
    {"grid too large", [](NavGraphRec &g) { g.areas[2].x1 = 1e7f, g.areas[2].z1 = 1e4f; }},
    {"area count past the data", [](NavGraphRec &g) { g.areaCount = 0x10000000; }},
  };
  for (const Case &c : cases)
  {
    NavGraphRec g = make_nav_area_grid(3, 1, 10);
    g.waypoints = {{1, "w", 0, 5, 0, 5, 1}};
    g.areas[0].spots = {{1, 0, 0, 0, 0}};
    c.breakIt(g);
    EXPECT_EQ(load_nav(g), NAV_LOAD_BAD_DATA) << c.name;
    expect_empty_graph();
  }
  // Huge neighbour (side 1 of the first area) and passage counts written into a valid chunk.
  std::vector<uint8_t> good = write_nav_graph(make_nav_area_grid(2, 1, 10));
  for (size_t at : {size_t(12 + 48), size_t(12 + 72)})
  {
    std::vector<uint8_t> bad = good;
    uint32_t huge = 0x40000000;
    memcpy(bad.data() + at, &huge, 4);
    EXPECT_EQ(load_nav_bytes(bad), NAV_LOAD_BAD_DATA) << at;
    expect_empty_graph();
  }
  // Every cut of a full chunk is refused.
  NavGraphRec full = make_nav_area_grid(2, 1, 10);
  full.areas[0].spots = {{1, 0, 0, 0, 0}};
  full.areas[0].relations = {{1, 2, 0, 0, 0}};
  full.areas[1].passages.push_back({1, 3, 2, 1, {{1, 9}}});
  full.areas[1].overlaps = {0};
  full.waypoints = {{1, "abc", 0, 5, 0, 5, 1}};
  full.links = {{0, 0}};
  std::vector<uint8_t> data = write_nav_graph(full);
  for (size_t n = 0; n < data.size(); n++)
  {
    std::vector<uint8_t> cut(data.begin(), data.begin() + n);
    EXPECT_NE(load_nav_bytes(cut), NAV_LOAD_OK) << n;
    EXPECT_EQ(nav_area_count(), 0);
  }
  EXPECT_EQ(load_nav_bytes(data), NAV_LOAD_OK);
}

TEST_F(NavGraphTest, AreaUnderAPoint)
{
  NavGraphRec g;
  g.areas = {nav_rect(1, 0, 0, 10, 10), nav_rect(2, 10, 0, 20, 10), nav_rect(3, 0, 20, 10, 30), nav_rect(4, 0, 20, 10, 30, 2),
    nav_rect(5, 30, 0, 40, 10)};
  // Area 5 slopes: 0 at x0, 4 at x1 (z0), 2 and 6 on the far edge.
  g.areas[4].hMaxXMinZ = 4, g.areas[4].hMinXMaxZ = 2, g.areas[4].y1 = 6;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  struct Case
  {
    Point3 p;
    float tol;
    int want; // area index, -1 none
  } cases[] = {
    {{5, -0.1f, 5}, 0.1f, 0},  // 0.1 below the surface
    {{5, -0.11f, 5}, 0.1f, -1}, // further below
    {{5, 3.048f, 5}, 3.048f, 0}, // above by the tolerance
    {{5, 3.06f, 5}, 3.048f, -1},
    {{10, 0, 5}, 0.1f, 0},     // shared edge: listed first
    {{5, 2.5f, 25}, 3.048f, 3}, // stacked: the higher one
    {{5, 1, 25}, 3.048f, 2},    // the upper one is above the point
    {{35, 3.05f, 5}, 0.1f, 4},  // slope: height 3 at (35, 5)
    {{35, 2.85f, 5}, 0.1f, -1},
    {{-1, 0, 5}, 3.048f, -1},
    {{NAN, 0, 5}, 3.048f, -1},
    {{1e30f, 0, -1e30f}, 3.048f, -1},
  };
  for (const Case &c : cases)
  {
    NavArea *a = nav_find_area(c.p, c.tol);
    EXPECT_EQ(a, c.want < 0 ? nullptr : nav_areas()[c.want]) << c.p.x << " " << c.p.y << " " << c.p.z;
  }
  EXPECT_FLOAT_EQ(nav_areas()[4]->getHeight(35, 5), 3.f);
  EXPECT_FLOAT_EQ(nav_areas()[4]->getHeight(40, 10), 6.f);
  EXPECT_FLOAT_EQ(nav_areas()[4]->getHeight(50, -10), 4.f);
  // Shared edge with the areas listed the other way round.
  std::swap(g.areas[0], g.areas[1]);
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  EXPECT_EQ(nav_find_area({10, 0, 5}, 0.1f)->id, 2u);
  // Nearest: not above the point, smallest distance.
  EXPECT_EQ(nav_nearest_area({-5, 0, 5})->id, 1u);
  EXPECT_EQ(nav_nearest_area({15, 0, 15})->id, 2u);
  EXPECT_EQ(nav_nearest_area({5, 1.5f, 17})->id, 3u); // area 4 above the point is left out
  EXPECT_EQ(nav_nearest_area({5, 2.5f, 17})->id, 4u);
  EXPECT_EQ(nav_nearest_area({5, -1, 50}), nullptr);
}

TEST_F(NavGraphTest, PathsAlongARow)
{
  NavGraphRec g = make_nav_area_grid(3, 1, 10);
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  Tab<Point3> path;
  ASSERT_TRUE(nav_find_path(path, {5, 0, 5}, {25, 0, 5}));
  expect_pts(path, {{25, 0, 5}, {20, 0, 5}, {15, 0, 5}, {10, 0, 5}});
  // Same area: the destination alone.
  ASSERT_TRUE(nav_find_path(path, {1, 0, 1}, {9, 0, 8}));
  expect_pts(path, {{9, 0, 8}});
  // A start over no area ends with the centre of its nearest area.
  ASSERT_TRUE(nav_find_path(path, {-5, 0, 5}, {25, 0, 5}));
  expect_pts(path, {{25, 0, 5}, {20, 0, 5}, {15, 0, 5}, {10, 0, 5}, {5, 0, 5}});
  // A flag bit 0 area on the only route is still crossed.
  g.areas[1].flags = 1;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  EXPECT_TRUE(nav_find_path(path, {5, 0, 5}, {25, 0, 5}));
  // Groups: different or 0 give no path.
  for (auto groups : {std::pair{1, 2}, std::pair{0, 0}, std::pair{-1, -1}})
  {
    g = make_nav_area_grid(2, 1, 10);
    g.areas[0].group = groups.first, g.areas[1].group = groups.second;
    ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
    EXPECT_FALSE(nav_find_path(path, {5, 0, 5}, {15, 0, 5}));
    EXPECT_EQ(path.size(), 0);
  }
  // No route.
  g = make_nav_area_grid(2, 1, 10);
  g.areas[0].nb[1].clear();
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  EXPECT_FALSE(nav_find_path(path, {5, 0, 5}, {15, 0, 5}));
}

TEST_F(NavGraphTest, CostFlagsAndEqualCostTies)
{
  // 3 x 2: stepping into the middle of the first row costs 21 x 10, so the second row is taken.
  NavGraphRec g = make_nav_area_grid(3, 2, 10);
  g.areas[1].flags = 1;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  Tab<Point3> path;
  ASSERT_TRUE(nav_find_path(path, {5, 0, 5}, {25, 0, 5}));
  expect_pts(path, {{25, 0, 5}, {25, 0, 10}, {25, 0, 15}, {20, 0, 15}, {15, 0, 15}, {10, 0, 15}, {5, 0, 15}, {5, 0, 10}});
  // Flag bit 1 makes the step in cost 6 x 10: 70 against 40 round.
  g.areas[1].flags = 2;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  ASSERT_TRUE(nav_find_path(path, {5, 0, 5}, {25, 0, 5}));
  EXPECT_EQ(path.size(), 8);
  // Without flags the straight way.
  g.areas[1].flags = 0;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  ASSERT_TRUE(nav_find_path(path, {5, 0, 5}, {25, 0, 5}));
  expect_pts(path, {{25, 0, 5}, {20, 0, 5}, {15, 0, 5}, {10, 0, 5}});
  // 2 x 2, equal routes: the neighbour inserted first (side 1 before side 2) is expanded first.
  ASSERT_EQ(load_nav(make_nav_area_grid(2, 2, 10)), NAV_LOAD_OK);
  ASSERT_TRUE(nav_find_path(path, {5, 0, 5}, {15, 0, 15}));
  expect_pts(path, {{15, 0, 15}, {15, 0, 10}, {15, 0, 5}, {10, 0, 5}});
  // The same with the side lists swapped round in the start area: its side 2 neighbour listed on side 1.
  g = make_nav_area_grid(2, 2, 10);
  std::swap(g.areas[0].nb[1], g.areas[0].nb[2]);
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  ASSERT_TRUE(nav_search(nav_areas()[0], nav_areas()[3], nullptr));
  EXPECT_EQ(nav_areas()[3]->parent, nav_areas()[2]);
}

TEST_F(NavGraphTest, EnumAreasInABox)
{
  NavGraphRec g = make_nav_area_grid(4, 4, 10);
  g.areas[5].y0 = 20; // area (1, 1) reaches up to 20
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  Tab<NavArea *> out;
  const float box[6] = {12, -1, 12, 18, 1, 25};
  nav_enum_areas(out, box);
  ASSERT_EQ(out.size(), 2);
  EXPECT_EQ(out[0]->id, 6u);
  EXPECT_EQ(out[1]->id, 10u);
  const float high[6] = {0, 15, 0, 40, 30, 40};
  nav_enum_areas(out, high);
  ASSERT_EQ(out.size(), 1);
  EXPECT_EQ(out[0]->id, 6u);
  const float inverted[6] = {18, -1, 12, 12, 1, 25};
  nav_enum_areas(out, inverted);
  EXPECT_EQ(out.size(), 0);
  const float all[6] = {-100, -100, -100, 100, 100, 100};
  nav_enum_areas(out, all);
  EXPECT_EQ(out.size(), 16);
}

TEST_F(NavGraphTest, AreasSpanningAHugeGridStayUsable)
{
  // Every area spans a grid just inside the cell cap (6 m cells): the grid gets coarser cells
  // rather than a registration of every area in every cell; answers stay those of the areas.
  NavGraphRec g;
  const float extent = 6114;
  for (uint32_t i = 0; i < 56; i++)
    g.areas.push_back(nav_rect(i + 1, 0, 0, extent, extent, float(i)));
  g.areas.push_back(nav_rect(57, 3000, 3000, 3001, 3001, 100));
  g.version = 3;
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  EXPECT_EQ(nav_find_area({extent, 10.05f, extent}, 0.1f)->id, 11u);
  EXPECT_EQ(nav_find_area({3000.5f, 100, 3000.5f}, 0.1f)->id, 57u);
  EXPECT_EQ(nav_find_area({2999.5f, 100, 3000.5f}, 100)->id, 56u);
  Tab<NavArea *> out;
  const float box[6] = {1, -1, 1, 2, 200, 2};
  nav_enum_areas(out, box);
  ASSERT_EQ(out.size(), 56);
  for (int i = 0; i < out.size(); i++)
    EXPECT_EQ(out[i], nav_areas()[i]);
  const float all[6] = {-1, -1, -1, extent + 1, 200, extent + 1};
  nav_enum_areas(out, all);
  EXPECT_EQ(out.size(), 57);
  INavArea *lo = nullptr, *hi = nullptr;
  ASSERT_TRUE(nav_areas()[0]->split(false, 3000.25f, &lo, &hi));
  EXPECT_EQ(nav_find_area({3000.5f, 0, 1}, 0.1f), hi);
  EXPECT_TRUE(static_cast<NavArea *>(lo)->merge(hi));
  EXPECT_EQ(nav_find_area({3000.5f, 0, 1}, 0.1f), lo);
}

TEST_F(NavGraphTest, EnumAreasListsEachAreaOnceOverManyCells)
{
  // 2 m areas, three to a 6 m cell and each in up to four cells.
  ASSERT_EQ(load_nav(make_nav_area_grid(40, 40, 2, 1, 0, 1)), NAV_LOAD_OK);
  Tab<NavArea *> out;
  const float all[6] = {0, -1, 0, 82, 1, 82};
  nav_enum_areas(out, all);
  ASSERT_EQ(out.size(), 1600);
  std::vector<bool> seen(1600);
  for (NavArea *a : out)
  {
    EXPECT_FALSE(seen[a->index]) << a->index;
    seen[a->index] = true;
  }
  const float corner[6] = {0, -1, 0, 4.5f, 1, 3.5f};
  nav_enum_areas(out, corner);
  ASSERT_EQ(out.size(), 4);
  EXPECT_EQ(out[0]->id, 1u);
  EXPECT_EQ(out[1]->id, 2u);
  EXPECT_EQ(out[2]->id, 41u);
  EXPECT_EQ(out[3]->id, 42u);
}

TEST_F(NavGraphTest, SplitMergeLinkUnlink)
{
  NavGraphRec g;
  g.areas = {nav_rect(1, 0, 0, 10, 10), nav_rect(2, 10, 0, 20, 5), nav_rect(3, -10, 0, 0, 10), nav_rect(4, 0, 10, 10, 20)};
  g.areas[0].y1 = 10, g.areas[0].hMinXMaxZ = 10; // rises to 10 at z1
  g.areas[0].nb[1] = {2};
  g.areas[0].nb[3] = {3};
  g.areas[0].nb[2] = {4};
  g.areas[1].nb[3] = {1};
  g.areas[2].nb[1] = {1};
  g.areas[3].nb[0] = {1};
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  NavArea *s = nav_areas()[0];
  INavArea *a = nullptr, *b = nullptr;
  for (float c : {0.01f, 0.02f, 9.98f, 10.f, 15.f})
    EXPECT_FALSE(s->split(true, c, &a, &b)) << c;
  EXPECT_FALSE(s->split(false, 9.985f, &a, &b));
  ASSERT_TRUE(s->split(true, 4, &a, &b));
  NavArea *lo = static_cast<NavArea *>(a), *hi = static_cast<NavArea *>(b);
  EXPECT_EQ(nav_areas().size(), 5);
  EXPECT_EQ(nav_area_count(), 5);
  EXPECT_FLOAT_EQ(lo->z1, 4);
  EXPECT_FLOAT_EQ(lo->y1, 4);
  EXPECT_FLOAT_EQ(lo->getHeightMinXMaxZ(), 4);
  EXPECT_FLOAT_EQ(hi->z0, 4);
  EXPECT_FLOAT_EQ(hi->y0, 4);
  EXPECT_FLOAT_EQ(hi->y1, 10);
  EXPECT_EQ(lo->getGroup(), 0);
  NavArea *r2 = nav_find_area_by_id(2), *r3 = nav_find_area_by_id(3), *r4 = nav_find_area_by_id(4);
  // Area 2 (z 0..5) touches both parts along side 1; area 4 only the upper one.
  ASSERT_EQ(lo->nb[1].size(), 1);
  EXPECT_EQ(lo->nb[1][0], r2);
  ASSERT_EQ(hi->nb[1].size(), 1);
  ASSERT_EQ(r2->nb[3].size(), 2);
  EXPECT_EQ(r2->nb[3][0], lo);
  EXPECT_EQ(lo->nb[2][0], hi);
  EXPECT_EQ(lo->nb[2].size(), 1);
  ASSERT_EQ(hi->nb[2].size(), 1);
  EXPECT_EQ(hi->nb[2][0], r4);
  EXPECT_EQ(r4->nb[0].size(), 1);
  EXPECT_EQ(r4->nb[0][0], hi);
  EXPECT_EQ(r3->nb[1].size(), 2);
  EXPECT_EQ(nav_find_area({5, 7, 7}, 0.1f), hi);
  EXPECT_EQ(nav_find_area({5, 2, 2}, 0.1f), lo);

  // Merge back: z extents differ, x extents agree.
  ASSERT_TRUE(lo->merge(hi));
  EXPECT_EQ(nav_areas().size(), 4);
  EXPECT_FLOAT_EQ(lo->z1, 10);
  EXPECT_FLOAT_EQ(lo->y1, 10);
  EXPECT_FLOAT_EQ(lo->getHeightMinXMaxZ(), 10);
  EXPECT_EQ(nav_find_area({5, 7, 7}, 0.1f), lo);
  EXPECT_EQ(r4->nb[0].size(), 1);
  EXPECT_EQ(r4->nb[0][0], lo);
  EXPECT_EQ(r2->nb[3].size(), 1);
  EXPECT_EQ(lo->nb[2].size(), 1);
  EXPECT_EQ(lo->nb[2][0], r4);
  // Extents differing by 0.05 or more do not merge.
  g.areas = {nav_rect(1, 0, 0, 10, 10), nav_rect(2, 0.05f, 10, 10, 20), nav_rect(3, 0.04f, 20, 10.04f, 30)};
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  EXPECT_FALSE(nav_areas()[0]->merge(nav_areas()[1]));
  EXPECT_FALSE(nav_areas()[0]->merge(nav_areas()[0]));
  EXPECT_TRUE(nav_areas()[0]->merge(nav_areas()[2]));

  // Link and unlink by the direction between centres.
  ASSERT_EQ(load_nav(make_nav_area_grid(3, 3, 10)), NAV_LOAD_OK);
  NavArea *c0 = nav_areas()[0], *c8 = nav_areas()[8], *c2 = nav_areas()[2];
  c0->link(c2);
  c0->link(c2);
  EXPECT_EQ(c0->nb[1].size(), 2);
  EXPECT_EQ(c2->nb[3].size(), 2);
  c8->link(c2);
  EXPECT_EQ(c8->nb[0].back(), c2);
  EXPECT_EQ(c2->nb[2].back(), c8);
  c0->unlink(c2);
  EXPECT_EQ(c0->nb[1].size(), 1);
  EXPECT_EQ(c2->nb[3].size(), 1);
}

TEST_F(NavGraphTest, ResetAndReleaseEmptyTheGraph)
{
  NavGraphRec g = make_nav_area_grid(2, 1, 10);
  g.waypoints = {{1, "w", 0, 5, 0, 5, 1}};
  g.areas[0].spots = {{1, 0, 0, 0, 0}};
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  nav_graph_reset();
  expect_empty_graph();
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  nav_graph_acquire();
  nav_graph_release();
  EXPECT_EQ(nav_area_count(), 2);
}

namespace
{
// Every other area whose rectangle overlaps a's (strict inequalities), in list order.
std::vector<const NavArea *> pairwise_overlaps(const NavArea *a)
{
  std::vector<const NavArea *> out;
  for (const NavArea *o : nav_areas())
    if (o != a && a->x1 > o->x0 && o->x1 > a->x0 && a->z1 > o->z0 && o->z1 > a->z0)
      out.push_back(o);
  return out;
}

// Version-3 data of n areas on one rectangle.
NavGraphRec piled_areas(uint32_t n, float x0, float z0, float x1, float z1)
{
  NavGraphRec g;
  g.version = 3;
  for (uint32_t i = 0; i < n; i++)
    g.areas.push_back(nav_rect(i + 1, x0, z0, x1, z1));
  return g;
}
} // namespace

TEST_F(NavGraphTest, ComputedOverlapsMatchThePairwiseRuleAcrossCells)
{
  // Rectangles of 0 to 12 units over many 6-unit cells: empty ones, shared edges, areas in one
  // cell and across several.
  NavGraphRec g;
  g.version = 2;
  uint32_t r = 12345;
  auto rnd = [&](int n) {
    r = r * 1103515245u + 12345u;
    return int((r >> 16) % uint32_t(n));
  };
  for (uint32_t i = 0; i < 400; i++)
  {
    float x = float(rnd(100)), z = float(rnd(100));
    g.areas.push_back(nav_rect(i + 1, x, z, x + float(rnd(13)), z + float(rnd(13)), float(rnd(3))));
  }
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  int listed = 0;
  for (const NavArea *a : nav_areas())
  {
    std::vector<const NavArea *> want = pairwise_overlaps(a);
    ASSERT_LE(want.size(), 64u);
    std::vector<const NavArea *> got(a->overlaps.begin(), a->overlaps.end());
    EXPECT_EQ(got, want) << "area " << a->id;
    listed += int(got.size());
  }
  EXPECT_GT(listed, 400) << "the case has overlaps to find";
}

TEST_F(NavGraphTest, AreasPiledOnOneRectangleKeepTheirFirstSixtyFourOverlaps)
{
  ASSERT_EQ(load_nav(piled_areas(3000, 0, 0, 10, 10)), NAV_LOAD_OK);
  const Tab<NavArea *> &areas = nav_areas();
  for (int i : {0, 1, 63, 64, 2999})
  {
    std::vector<const NavArea *> want;
    for (int k = 0; k < areas.size() && want.size() < 64; k++)
      if (k != i)
        want.push_back(areas[k]);
    std::vector<const NavArea *> got(areas[i]->overlaps.begin(), areas[i]->overlaps.end());
    EXPECT_EQ(got, want) << "area " << i;
  }
}

TEST_F(NavGraphTest, EmptyRectanglesCrowdingOneCellPastTheBudgetAreRefused)
{
  // Lines that overlap nothing: every area looks through all the others.
  EXPECT_EQ(load_nav(piled_areas(2000, 1, 1, 1, 5)), NAV_LOAD_BAD_DATA);
  expect_empty_graph();
  EXPECT_EQ(load_nav(piled_areas(1000, 1, 1, 1, 5)), NAV_LOAD_OK);
  EXPECT_EQ(nav_areas()[0]->overlaps.size(), 0);
}

TEST_F(NavGraphTest, RepeatedLinksKeepEachWaypointOnceInTheOrderOfItsLastLink)
{
  NavGraphRec g = make_nav_area_grid(3, 1, 10);
  for (int i = 0; i < 3; i++)
  {
    NavWaypointRec w;
    w.name = "w" + std::to_string(i);
    w.x = 5 + 10 * float(i), w.z = 5;
    g.waypoints.push_back(w);
  }
  g.links = {{0, 1}, {0, 2}, {1, 0}, {0, 0}, {2, 0}};
  ASSERT_EQ(load_nav(g), NAV_LOAD_OK);
  const Tab<NavWaypoint *> &w = nav_waypoints();
  std::vector<NavWaypoint *> w0(w[0]->links.begin(), w[0]->links.end());
  EXPECT_EQ(w0, (std::vector<NavWaypoint *>{w[1], w[0], w[2]}));
  ASSERT_EQ(w[1]->links.size(), 1);
  EXPECT_EQ(w[1]->links[0], w[0]);
  ASSERT_EQ(w[2]->links.size(), 1);
  EXPECT_EQ(w[2]->links[0], w[0]);
}
