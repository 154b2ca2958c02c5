// The navigation graph the level writer builds from a level's floor, boxes and crates, read back by
// the game's navigation loader: walls cut it, paths go round them through doors and round rows of
// crates, and the demo level's route joins the heroine's start, every guard and the exit.
#include <demoWriter.h>
#include <AI/navGraph.h>
#include <AI/pathWalker.h>
#include <gtest/gtest.h>
#include <math.h>
#include <algorithm>
#include <string.h>

namespace
{
// The graph's data in the level dump's "\0NAV" chunk (after its name and ignored word); empty when
// the dump has none.
std::vector<uint8_t> nav_data_of_dump(const std::vector<uint8_t> &dump)
{
  size_t at = 12; // "QBLD", version, texture capacity
  while (at + 8 <= dump.size())
  {
    int32_t len;
    memcpy(&len, &dump[at], 4);
    if (len < 4 || at + 4 + size_t(len) > dump.size())
      break;
    if (memcmp(&dump[at + 4], "\0NAV", 4) == 0)
    {
      const uint8_t *p = &dump[at + 8];
      int32_t nameLen;
      memcpy(&nameLen, p, 4);
      size_t skip = 4 + ((size_t(nameLen) + 3) & ~size_t(3)) + 4;
      return std::vector<uint8_t>(p + skip, &dump[at + 4 + len]);
    }
    at += 4 + size_t(len);
  }
  return {};
}

class LevelNav : public testing::Test
{
protected:
  void SetUp() override { nav_graph_acquire(); }
  void TearDown() override { nav_graph_release(); }

  // Loads the navigation graph of the level's dump; false when it is missing or refused.
  bool load(const TestLevelSpec &s)
  {
    std::vector<uint8_t> data = nav_data_of_dump(build_test_level_dump(s));
    return !data.empty() && nav_graph_load_data(data.data(), int(data.size())) == NAV_LOAD_OK && nav_area_count() > 0;
  }
  // The path's points from `from` to `to` in walking order, empty when there is none.
  static std::vector<Point3> path(Point3 from, Point3 to)
  {
    Tab<Point3> back;
    if (!nav_find_path(back, from, to))
      return {};
    std::vector<Point3> out = {from};
    for (int i = back.size() - 1; i >= 0; i--)
      out.push_back(back[i]);
    return out;
  }
  static float length(const std::vector<Point3> &p)
  {
    float l = 0;
    for (size_t i = 1; i < p.size(); i++)
      l += hypotf(p[i].x - p[i - 1].x, p[i].z - p[i - 1].z);
    return l;
  }
};

// A 12 x 12 floor; a wall across it at z = 6, whole or with a door 2 m wide round x = 8.
TestLevelSpec walled_floor(bool door)
{
  TestLevelSpec s;
  s.withGameObjects = false;
  s.floorMin[0] = 0, s.floorMin[1] = 0, s.floorMax[0] = 12, s.floorMax[1] = 12;
  s.boxes.clear();
  if (door)
  {
    s.boxes.push_back({{3.5f, 1.5f, 6}, {7, 3, 0.4f}, 0xFF808080u, 0xFF808080u});  // x 0 .. 7
    s.boxes.push_back({{10.5f, 1.5f, 6}, {3, 3, 0.4f}, 0xFF808080u, 0xFF808080u}); // x 9 .. 12
  }
  else
    s.boxes.push_back({{6, 1.5f, 6}, {12, 3, 0.4f}, 0xFF808080u, 0xFF808080u});
  // a crate-high box and a beam overhead: the first blocks, the second does not
  s.boxes.push_back({{2, 0.4f, 2}, {1, 0.8f, 1}, 0xFF808080u, 0xFF808080u});
  s.boxes.push_back({{6, 2.5f, 10}, {12, 0.5f, 0.5f}, 0xFF808080u, 0xFF808080u});
  return s;
}

// What stands in a walker's way: the level's boxes and its crates (unit cubes standing on their
// places).
std::vector<TestLevelBox> blockers(const TestLevelSpec &s)
{
  std::vector<TestLevelBox> out = s.boxes;
  if (s.withCrates)
    for (const auto &c : s.cratePos)
      out.push_back({{c[0], c[1] + 0.5f, c[2]}, {1, 1, 1}, 0, 0});
  return out;
}

// No area reaches into a box or crate standing in the way (grown by the clearance, less a rounding
// margin).
void expect_areas_clear_of_boxes(const TestLevelSpec &s, float clearance)
{
  for (NavArea *a : nav_areas())
    for (const TestLevelBox &b : blockers(s))
    {
      if (b.center[1] - b.size[1] / 2 >= 1.8f)
        continue;
      const float m = clearance - 0.01f;
      const bool overlaps = a->x0 < b.center[0] + b.size[0] / 2 + m && a->x1 > b.center[0] - b.size[0] / 2 - m &&
        a->z0 < b.center[2] + b.size[2] / 2 + m && a->z1 > b.center[2] - b.size[2] / 2 - m;
      EXPECT_FALSE(overlaps) << "area " << a->x0 << "," << a->z0 << " - " << a->x1 << "," << a->z1 << " in the box at "
                             << b.center[0] << "," << b.center[2];
    }
}

TEST_F(LevelNav, AWholeWallCutsTheGraphInTwo)
{
  TestLevelSpec s = walled_floor(false);
  ASSERT_TRUE(load(s));
  expect_areas_clear_of_boxes(s, 0.5f);
  NavArea *south = nav_find_area({4, 0, 3}, 3.048f), *north = nav_find_area({4, 0, 9}, 3.048f);
  ASSERT_NE(south, nullptr);
  ASSERT_NE(north, nullptr);
  EXPECT_NE(south->getGroup(), north->getGroup());
  EXPECT_TRUE(path({4, 0, 3}, {4, 0, 9}).empty());
  EXPECT_EQ(nav_find_area({2, 0, 2}, 3.048f), nullptr) << "the crate-high box";
  EXPECT_NE(nav_find_area({6, 0, 10}, 3.048f), nullptr) << "under the beam";
}

TEST_F(LevelNav, APathGoesRoundTheWallThroughItsDoor)
{
  TestLevelSpec s = walled_floor(true);
  ASSERT_TRUE(load(s));
  expect_areas_clear_of_boxes(s, 0.5f);
  std::vector<Point3> p = path({2, 0, 4}, {2, 0, 8});
  ASSERT_GE(p.size(), 3u);
  EXPECT_GT(length(p), 10.f) << "round by the door, not 4 m straight";
  bool through = false;
  for (size_t i = 1; i < p.size(); i++)
  {
    // every leg stays on one side of the wall or crosses it inside the door
    const Point3 &a = p[i - 1], &b = p[i];
    if ((a.z < 6) != (b.z < 6))
    {
      const float x = a.x + (b.x - a.x) * (6 - a.z) / (b.z - a.z);
      EXPECT_GT(x, 7.5f);
      EXPECT_LT(x, 8.5f);
      through = true;
    }
  }
  EXPECT_TRUE(through);
}

// Whether the leg a-b across the floor passes through a box or crate standing in the way, grown
// by margin; the text names the first one it crosses.
std::string leg_through_blocker(const TestLevelSpec &s, const Point3 &a, const Point3 &b, float margin)
{
  for (const TestLevelBox &box : blockers(s))
  {
    if (box.center[1] - box.size[1] / 2 >= 1.8f || box.center[1] + box.size[1] / 2 <= 0.1f)
      continue;
    // the leg clipped to the box's slabs in x and z
    float t0 = 0, t1 = 1;
    const float from[2] = {a.x, a.z}, d[2] = {b.x - a.x, b.z - a.z};
    const float lo[2] = {box.center[0] - box.size[0] / 2 - margin, box.center[2] - box.size[2] / 2 - margin};
    const float hi[2] = {box.center[0] + box.size[0] / 2 + margin, box.center[2] + box.size[2] / 2 + margin};
    for (int k = 0; k < 2 && t0 <= t1; k++)
    {
      if (fabsf(d[k]) < 1e-6f)
      {
        if (from[k] < lo[k] || from[k] > hi[k])
          t1 = -1;
        continue;
      }
      float u0 = (lo[k] - from[k]) / d[k], u1 = (hi[k] - from[k]) / d[k];
      if (u0 > u1)
        std::swap(u0, u1);
      t0 = std::max(t0, u0), t1 = std::min(t1, u1);
    }
    if (t0 <= t1)
      return "the leg " + std::to_string(a.x) + "," + std::to_string(a.z) + " - " + std::to_string(b.x) + "," +
        std::to_string(b.z) + " through the box at " + std::to_string(box.center[0]) + "," + std::to_string(box.center[2]);
  }
  return "";
}

// Every leg of the path keeps a walker's body (0.4 m round its axis) out of the boxes and crates.
void expect_path_clear_of_blockers(const TestLevelSpec &s, const std::vector<Point3> &p)
{
  for (size_t i = 1; i < p.size(); i++)
  {
    const std::string through = leg_through_blocker(s, p[i - 1], p[i], 0.4f);
    EXPECT_TRUE(through.empty()) << through;
  }
}

// A row of crates across a floor between two walls, a gap of 1 m between each two crates, narrower
// than a walker, and of 1.3 m at each end of the row, off the cells' lines: the graph leaves the
// crates out with their clearance and keeps the end gaps open; a path from one side of the row to
// the other goes through an end gap, clear of the crates and walls.
TEST_F(LevelNav, APathGoesRoundARowOfCratesThroughTheGapAtItsEnd)
{
  TestLevelSpec s;
  s.withGameObjects = false;
  s.floorMin[0] = 0, s.floorMin[1] = 0, s.floorMax[0] = 12, s.floorMax[1] = 12;
  s.boxes = {{{1.85f, 1.5f, 6}, {3.7f, 3, 0.4f}, 0xFF808080u, 0xFF808080u},  // x 0 .. 3.7
    {{11.65f, 1.5f, 6}, {0.7f, 3, 0.4f}, 0xFF808080u, 0xFF808080u}}; // x 11.3 .. 12
  s.withCrates = true;
  s.cratePos = {{5.5f, 0, 6}, {7.5f, 0, 6}, {9.5f, 0, 6}}; // x 5 .. 10
  ASSERT_TRUE(load(s));
  expect_areas_clear_of_boxes(s, 0.5f);
  EXPECT_EQ(nav_find_area({6.5f, 0.5f, 6}, 0.5f), nullptr) << "the gap between two crates";
  for (float x : {4.35f, 10.65f})
    EXPECT_NE(nav_find_area({x, 0.5f, 6}, 0.5f), nullptr) << "the gap at the row's end, at x " << x;
  std::vector<Point3> p = path({6.5f, 0, 3}, {7, 0, 9});
  ASSERT_GE(p.size(), 3u);
  expect_path_clear_of_blockers(s, p);
  EXPECT_GT(length(p), 7.f) << "round the row's end, not 6 m straight";
}

// The demo level: the heroine's start and both enemies' spawns lie in one part of the graph; the
// chaser, across open floor from her, comes straight at her (one area holds both); the lizard's
// path out of the west room (walls x -14..-4, door in its east wall at z 13..15) leaves by the door.
TEST_F(LevelNav, TheDemoYardJoinsTheStartAndTheEnemies)
{
  TestLevelSpec s = demo_level_spec();
  ASSERT_TRUE(load(s));
  expect_areas_clear_of_boxes(s, 0.5f);
  const Point3 start(s.humanoidPos[0], 0, s.humanoidPos[2]);
  EXPECT_EQ(path({s.aiChaserPos[0], 0, s.aiChaserPos[2]}, start).size(), 2u);
  std::vector<Point3> out = path({s.lizardmanPos[0], 0, s.lizardmanPos[2]}, start);
  ASSERT_FALSE(out.empty());
  bool door = false;
  for (size_t i = 1; i < out.size(); i++)
  {
    const Point3 &a = out[i - 1], &b = out[i];
    if (a.x <= -4 && b.x >= -4 && b.x > a.x)
    {
      const float z = a.z + (b.z - a.z) * (-4 - a.x) / (b.x - a.x);
      EXPECT_GT(z, 12.5f); // the door: z 13..15
      EXPECT_LT(z, 15.5f);
      door = true;
    }
  }
  std::string at;
  for (const Point3 &q : out)
    at += " " + std::to_string(q.x) + "," + std::to_string(q.z);
  EXPECT_TRUE(door) << "the path leaves the room through its east wall:" << at;
}

// The demo level: the yard's ghoul, coming for her where she stands outside the west room's door,
// finds a path round the yard's row of crates (their gaps are narrower than its body), and into the
// room through its door.
TEST_F(LevelNav, TheYardGhoulsPathToTheWestDoorGoesRoundTheCrates)
{
  TestLevelSpec s = demo_level_spec();
  ASSERT_TRUE(s.withCrates);
  ASSERT_TRUE(load(s));
  const Point3 ghoul(s.aiChaserPos[0], 0, s.aiChaserPos[2]);
  for (const Point3 &her : {Point3(-3, 0, 14), Point3(-1, 0, 16), Point3(-6.5f, 0, 14)})
  {
    SCOPED_TRACE(std::to_string(her.x) + "," + std::to_string(her.z));
    std::vector<Point3> p = path(ghoul, her);
    ASSERT_FALSE(p.empty());
    expect_path_clear_of_blockers(s, p);
  }
}

// A path walker's owner standing at a place, facing south.
struct PlanFrom final : PathWalkerOwner
{
  Point3 pos;
  explicit PlanFrom(Point3 p) : pos(p) {}
  Point3 getPathWalkerPos() override { return pos; }
  Point3 getPathWalkerForward() override { return Point3(0, 0, -1); }
  ObstacleSensor *getPathWalkerSensor() override { return nullptr; }
};

// The demo level: the yard's ghoul plans its walk to her, wherever she stands of the places behind
// the row of crates, as the straight walk round the row's nearer end: its last leg ends at her
// place, no point of it is an area's centre, it keeps its body clear of the crates and walls, and
// it is no longer than that walk and a little more for the corners it keeps off.
TEST_F(LevelNav, TheYardGhoulPlansTheStraightWalkRoundTheCratesToHer)
{
  TestLevelSpec s = demo_level_spec();
  ASSERT_TRUE(load(s));
  const Point3 ghoul(s.aiChaserPos[0], 0, s.aiChaserPos[2]);
  for (const DemoYardPlace &place : demo_yard_ghoul_places())
  {
    SCOPED_TRACE(place.name);
    const Point3 her(place.pos[0], 0, place.pos[2]);
    PlanFrom from(ghoul);
    PathWalker pw(&from);
    ASSERT_TRUE(pw.findPath(her));
    std::vector<Point3> p = {ghoul};
    for (int i = pw.points.size() - 1; i >= 0; i--)
      p.push_back(pw.points[i]);
    EXPECT_NEAR(p.back().x, her.x, 1e-4f);
    EXPECT_NEAR(p.back().z, her.z, 1e-4f);
    for (size_t i = 1; i + 1 < p.size(); i++)
      for (const NavArea *a : nav_areas())
        EXPECT_FALSE(fabsf(p[i].x - a->centre.x) < 0.05f && fabsf(p[i].z - a->centre.z) < 0.05f)
          << "by the centre of the area " << a->x0 << "," << a->z0 << " - " << a->x1 << "," << a->z1;
    expect_path_clear_of_blockers(s, p);
    std::string at;
    for (const Point3 &q : p)
      at += " " + std::to_string(q.x) + "," + std::to_string(q.z);
    EXPECT_LT(length(p), demo_yard_ghoul_straight_walk(place.pos) + 0.5f) << "by" << at;
  }
}

// The demo level: the heroine's start, each guard and the exit lie in one part of the graph; the
// guard room's ghoul reaches the hall round the room's wall; the route to the exit is long.
TEST_F(LevelNav, TheDemoRouteJoinsTheStartTheGuardsAndTheExit)
{
  TestLevelSpec s = demo_level_spec();
  ASSERT_TRUE(load(s));
  expect_areas_clear_of_boxes(s, 0.5f);
  const Point3 start(s.humanoidPos[0], 0, s.humanoidPos[2]), exit(DEMO_EXIT_POS[0], 0, DEMO_EXIT_POS[2]);
  for (const DemoGuard &g : demo_route_guards())
  {
    SCOPED_TRACE(g.name);
    EXPECT_FALSE(path({g.pos[0], 0, g.pos[2]}, start).empty());
  }
  std::vector<Point3> route = path(start, exit);
  ASSERT_FALSE(route.empty());
  EXPECT_GT(length(route), 115.f);
  // from the guard room to her in the hall: out through its north door, half as far again
  const DemoGuard &room = demo_route_guards()[0];
  ASSERT_STREQ(room.name, "guard_room_ghoul");
  std::vector<Point3> round = path({room.pos[0], 0, room.pos[2]}, {0, 0, 47});
  ASSERT_FALSE(round.empty());
  EXPECT_GT(length(round), 1.5f * hypotf(room.pos[0], room.pos[2] - 47));
  float north = -1e9f;
  for (const Point3 &q : round)
    north = std::max(north, q.z);
  EXPECT_GT(north, 53.f) << "through the door in the room's north wall";
}
} // namespace
