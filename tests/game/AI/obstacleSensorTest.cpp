// Obstacle sensors: the shared ring and the probing turn, the sector tables of getWalkDir, the
// probe rays, getFlyDir, the planner node locators and the debug drawing.
#include <AI/aiDebugDraw.h>
#include <AI/obstacleSensor.h>
#include <math/ost_mathBase.h>
#include <gtest/gtest.h>
#include <functional>
#include <math.h>
#include <memory>
#include <string>
#include <vector>

namespace
{
struct SensorRay
{
  Point3 start, dir;
  float len;
};

// Level answers of the tests: every ray is recorded; `hit` decides (none: nothing is hit).
struct SensorFakeLevel final : AILevelQueries
{
  std::vector<SensorRay> rays;
  std::function<bool(const Point3 &, const Point3 &, float &)> hit;
  std::function<bool(const Point3 &, const Point3 &)> blocks;
  int blockedAsked = 0;
  bool loaded = true;
  bool traceRay(const Point3 &s, const Point3 &d, float &dist) override
  {
    rays.push_back({s, d, dist});
    return hit ? hit(s, d, dist) : false;
  }
  bool staticBlocked(const Point3 &a, const Point3 &b) override
  {
    blockedAsked++;
    return blocks ? blocks(a, b) : false;
  }
  bool worldLoaded() override { return loaded; }
};

// Ground at y 0 under everything (the planner's downward rays), nothing else.
bool sensor_flat_ground(const Point3 &s, const Point3 &d, float &dist)
{
  if (d.y != -1.f || s.y < 0 || s.y > dist)
    return false;
  dist = s.y;
  return true;
}

struct RecordedPrim
{
  std::string kind; // "line" or "sphere"
  Point3 a, b;      // a line's ends; a sphere's centre in a
  float r;
  uint32_t color;
};
struct SensorDrawRecorder final : AIDebugDraw
{
  std::vector<RecordedPrim> prims;
  int begins = 0, ends = 0;
  void begin() override { begins++; }
  void line(const Point3 &a, const Point3 &b, Z3DCOLOR c) override { prims.push_back({"line", a, b, 0, c.u}); }
  void sphere(const Point3 &c, float r, Z3DCOLOR col) override { prims.push_back({"sphere", c, c, r, col.u}); }
  void end() override { ends++; }
};

Point3 sector_point(int s, float dist, float y = 0)
{
  Point3 d = ObstacleSensor::sectorDir(s);
  return {d.x * dist, y, d.z * dist};
}

void expect_dir(const Point3 &got, int sector)
{
  Point3 want = ObstacleSensor::sectorDir(sector);
  EXPECT_NEAR(got.x, want.x, 1e-5f) << "sector " << sector;
  EXPECT_NEAR(got.y, 0.f, 1e-6f);
  EXPECT_NEAR(got.z, want.z, 1e-5f) << "sector " << sector;
}

class ObstacleSensorTest : public testing::Test
{
protected:
  SensorFakeLevel level;
  AILevelQueries *oldLevel = nullptr;
  void SetUp() override
  {
    oldLevel = set_ai_level_queries(&level);
    obstacle_sensors_reset_shared();
  }
  void TearDown() override
  {
    obstacle_sensors_reset_shared();
    set_ai_level_queries(oldLevel);
  }
  static int usedHits()
  {
    int n = 0;
    for (int i = 0; i < OBSTACLE_RING_SIZE; i++)
      n += obstacle_ring()[i].used;
    return n;
  }
};
} // namespace

TEST_F(ObstacleSensorTest, TheListTakesTurnsAndTheRingWraps)
{
  auto a = std::make_unique<ObstacleSensor>();
  ASSERT_NE(obstacle_ring(), nullptr);
  EXPECT_EQ(obstacle_sensor_head(), a.get());
  obstacle_sensors_advance_turn(); // alone: stays
  EXPECT_EQ(obstacle_sensor_head(), a.get());
  auto b = std::make_unique<ObstacleSensor>();
  auto c = std::make_unique<ObstacleSensor>();
  // Each new sensor goes in just before the head and takes the turn, which then passes on to the
  // sensor that held it: the order c, b, a.
  EXPECT_EQ(obstacle_sensor_head(), c.get());
  std::vector<ObstacleSensor *> turns;
  for (int i = 0; i < 4; i++)
  {
    obstacle_sensors_advance_turn();
    turns.push_back(obstacle_sensor_head());
  }
  EXPECT_EQ(turns, (std::vector<ObstacleSensor *>{b.get(), a.get(), c.get(), b.get()}));
  // The head dies: its successor takes the turn; the last one leaves none.
  b.reset();
  EXPECT_EQ(obstacle_sensor_head(), a.get());
  obstacle_sensors_advance_turn();
  EXPECT_EQ(obstacle_sensor_head(), c.get());
  c.reset(); // the head again: the turn goes back to a
  EXPECT_EQ(obstacle_sensor_head(), a.get());
  obstacle_sensors_advance_turn();
  EXPECT_EQ(obstacle_sensor_head(), a.get());
  a.reset();
  EXPECT_EQ(obstacle_sensor_head(), nullptr);
  obstacle_sensors_advance_turn();
  EXPECT_EQ(obstacle_sensor_head(), nullptr);

  // The ring keeps the last 5000 hits.
  for (int i = 0; i < OBSTACLE_RING_SIZE + 3; i++)
    obstacle_ring_record(Point3(float(i), 0, 0));
  EXPECT_EQ(obstacle_ring_write_index(), 3);
  EXPECT_EQ(obstacle_ring()[2].pos.x, float(OBSTACLE_RING_SIZE + 2));
  EXPECT_EQ(obstacle_ring()[3].pos.x, 3.f);
  EXPECT_EQ(usedHits(), OBSTACLE_RING_SIZE);
  // A level load empties it and drops the turn.
  ObstacleSensor d;
  obstacle_sensors_reset_shared();
  EXPECT_EQ(obstacle_ring_write_index(), 0);
  EXPECT_EQ(usedHits(), 0);
  EXPECT_EQ(obstacle_sensor_head(), nullptr);
}

TEST_F(ObstacleSensorTest, Sectors)
{
  struct Case
  {
    float angle;
    int sector;
  };
  const Case cases[] = {{0, 0}, {0.3f, 1}, {float(M_PI) / 2, 4}, {3 * float(M_PI) / 8, 3}, {float(M_PI), 8},
    {-float(M_PI) / 8, 15}, {-float(M_PI) / 2, 12}, {-0.19f, 0}, {-0.21f, 15}, {float(M_PI) - 0.1f, 8}};
  for (const Case &c : cases)
    EXPECT_EQ(ObstacleSensor::sectorOf(cosf(c.angle) * 3, sinf(c.angle) * 3), c.sector) << c.angle;
  expect_dir(ObstacleSensor::sectorDir(3), 3);
  EXPECT_NEAR(ObstacleSensor::sectorDir(3).x, cosf(3 * float(M_PI) / 8), 1e-6f);
  EXPECT_EQ(ObstacleSensor::sectorOf(0, 0), 0);
  EXPECT_EQ(ObstacleSensor::sectorOf(NAN, 1), 0);
}

// Hits put into the ring by hand around a walker at the origin; the sensor's own probe hits
// nothing. Goal in sector 3 (5 m) unless a case says otherwise.
TEST_F(ObstacleSensorTest, WalkDirectionTable)
{
  struct Hit
  {
    int sector;
    float dist, dy;
  };
  struct Case
  {
    const char *what;
    std::vector<Hit> hits;
    bool canJump;
    float goalDist;
    int answer, sector;
  };
  const float waist = 1.f;
  const Case cases[] = {
    {"nothing remembered", {}, true, 5, 1, 3},
    {"nothing remembered, goal beyond the range", {}, false, 30, 1, 3},
    {"a waist-high wall 2 m ahead: jump", {{3, 2, waist}}, true, 5, 2, 3},
    {"the same wall, no jumping: the next sector", {{3, 2, waist}}, false, 5, 1, 4},
    {"walls in g and g + 1: g - 1", {{3, 2, waist}, {4, 2, waist}}, false, 5, 1, 2},
    {"walls in g, g + 1, g - 1: g + 2", {{3, 2, waist}, {4, 2, waist}, {2, 2, waist}}, false, 5, 1, 5},
    {"a wall beyond the goal", {{3, 6, waist}}, false, 5, 1, 3},
    {"low stuff at the feet counts far away", {{3, 1, 0.1f}}, false, 9, 1, 3},
    {"the same just beyond its free distance", {{3, 1, 0.1f}}, false, 9.5f, 1, 4},
    {"below the feet, above the jump band and out of range are ignored",
      {{3, 1, -0.2f}, {3, 1, 3.9f}, {3, 12.5f, waist}}, false, 5, 1, 3},
    {"something right overhead stops every jump", {{3, 2, waist}, {9, 1, 3}}, true, 5, 1, 4},
    {"overhead but away from the walker: jumps stay", {{3, 2, waist}, {9, 2, 3}}, true, 5, 2, 3},
    {"a ceiling in the goal's sector shortens its jump", {{3, 2, waist}, {3, 3, 3}}, true, 5, 1, 4},
    {"goal beyond range, a far wall: walk round the jump search", {{3, 5, waist}}, true, 20, 1, 3},
    {"goal beyond range, a wall within the radius: jump", {{3, 1, waist}}, true, 20, 2, 3},
  };
  for (const Case &c : cases)
  {
    obstacle_sensors_reset_shared();
    ObstacleSensor s;
    s.setWalkerParams(12, 2.3f, 1.6f, 1.5f, 0.5f, c.canJump);
    for (const Hit &h : c.hits)
      obstacle_ring_record(sector_point(h.sector, h.dist, h.dy));
    Point3 dir(1, 0, 0);
    int answer = s.getWalkDir(dir, Point3(0, 0, 0), sector_point(3, c.goalDist));
    EXPECT_EQ(answer, c.answer) << c.what;
    expect_dir(dir, c.sector);
    EXPECT_EQ(s.goal.x, sector_point(3, c.goalDist).x) << c.what;
  }
}

TEST_F(ObstacleSensorTest, FreeDistancesFromTheRing)
{
  ObstacleSensor s;
  obstacle_ring_record(Point3(10, 0.1f, 20)); // walker at (10, 0, 19): 1 m away in sector 4, 0.1 up
  obstacle_ring_record(Point3(12, 1.2f, 19)); // 2 m in sector 0 at body height
  obstacle_ring_record(Point3(10, 3.0f, 16)); // 3 m in sector 12, above the body
  obstacle_ring_record(Point3(6, 3.7f, 19));  // 4 m in sector 8, near the top of the band
  s.scanRing(Point3(10, 0, 19));
  EXPECT_NEAR(s.walkFree[4], 1 + 10.4f * 0.8f, 1e-5f); // 9.32
  EXPECT_FLOAT_EQ(s.walkFree[0], 2);
  EXPECT_FLOAT_EQ(s.jumpFree[12], 3);
  EXPECT_FLOAT_EQ(s.walkFree[12], 12);
  EXPECT_FLOAT_EQ(s.jumpFree[8], 4);
  for (int i : {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15})
  {
    EXPECT_FLOAT_EQ(s.walkFree[i], 12) << i;
    EXPECT_FLOAT_EQ(s.jumpFree[i], 12) << i;
  }
  // setWalkerParams resets every distance to the range.
  s.setWalkerParams(7, 2.3f, 1.6f, 1.5f, 0.5f, true);
  for (int i = 0; i < ObstacleSensor::SECTORS; i++)
    EXPECT_EQ(s.walkFree[i] + s.jumpFree[i], 14.f);
  // Everything walled at body height, no jumping: nothing free, dir unchanged.
  obstacle_sensors_reset_shared();
  ObstacleSensor t;
  t.setWalkerParams(12, 2.3f, 1.6f, 1.5f, 0.5f, false);
  for (int k = 0; k < ObstacleSensor::SECTORS; k++)
    obstacle_ring_record(sector_point(k, 3, 1));
  Point3 dir(0.25f, 0.5f, 0.75f);
  EXPECT_EQ(t.getWalkDir(dir, Point3(0, 0, 0), Point3(5, 0, 0)), 0);
  EXPECT_EQ(dir.y, 0.5f);
  // Jumping allowed, but every jump too short too: still nothing.
  t.canJump = true;
  for (int k = 0; k < ObstacleSensor::SECTORS; k++)
    obstacle_ring_record(sector_point(k, 3, 3));
  EXPECT_EQ(t.getWalkDir(dir, Point3(0, 0, 0), Point3(5, 0, 0)), 0);
}

TEST_F(ObstacleSensorTest, OnlyTheHeadProbesThreeRays)
{
  ObstacleSensor a;
  ObstacleSensor b; // head
  level.hit = [](const Point3 &, const Point3 &d, float &dist) {
    if (d.y != 0)
      return false;
    dist = 4;
    return true;
  };
  global_rnd_state = 12345;
  uint32_t st = 12345;
  auto draw = [&st] {
    st = st * 1103515245u + 12345u;
    return int((st >> 16) & 0x7FFF);
  };
  float r = float(draw()) / 32768.f, sr = float(2 * draw() - 32768) / 32768.f;
  Point3 f(0, 0, 1), pos(3, 1, -2);
  Point3 dir = f;
  b.getWalkDir(dir, pos, Point3(3, 1, 8));
  ASSERT_EQ(level.rays.size(), 3u);
  float y0 = 1 + (1 - r * r) * 2.3f;
  float l = sqrtf(sr * sr + 1);
  Point3 d(-sr / l, 0, 1 / l);
  EXPECT_FLOAT_EQ(level.rays[0].start.y, y0);
  EXPECT_FLOAT_EQ(level.rays[0].dir.x, d.x);
  EXPECT_FLOAT_EQ(level.rays[0].dir.z, d.z);
  EXPECT_EQ(level.rays[0].len, 12.f);
  EXPECT_EQ(level.rays[1].dir.y, 1.f); // straight up, jumpHeight long
  EXPECT_EQ(level.rays[1].len, 1.5f);
  EXPECT_FLOAT_EQ(level.rays[2].start.y, y0 + 1.5f);
  EXPECT_EQ(obstacle_ring_write_index(), 2);
  EXPECT_FLOAT_EQ(obstacle_ring()[0].pos.x, 3 + d.x * 4);
  EXPECT_FLOAT_EQ(obstacle_ring()[1].pos.y, y0 + 1.5f);
  // Not its turn: no rays.
  level.rays.clear();
  a.getWalkDir(dir, pos, Point3(3, 1, 8));
  EXPECT_TRUE(level.rays.empty());
  // A ceiling: two rays, the ceiling point recorded, no third ray.
  obstacle_sensors_advance_turn();
  obstacle_sensors_advance_turn();
  ASSERT_EQ(obstacle_sensor_head(), &b);
  level.hit = [](const Point3 &, const Point3 &d, float &dist) {
    if (d.y != 1)
      return false;
    dist = 0.75f;
    return true;
  };
  dir = f;
  b.getWalkDir(dir, pos, Point3(3, 1, 8));
  ASSERT_EQ(level.rays.size(), 2u);
  EXPECT_EQ(obstacle_ring_write_index(), 3);
  EXPECT_FLOAT_EQ(obstacle_ring()[2].pos.y, 1.75f);
  // A zero forward direction: only the ray up.
  level.rays.clear();
  dir = Point3(0, 0, 0);
  b.getWalkDir(dir, pos, Point3(3, 1, 8));
  EXPECT_EQ(level.rays.size(), 1u);
}

TEST_F(ObstacleSensorTest, FlyDirections)
{
  ObstacleSensor s;
  Point3 dir;
  global_rnd_state = 777;
  // A clear line: the direct direction and L + extra.
  EXPECT_FLOAT_EQ(s.getFlyDir(dir, Point3(1, 2, 3), Point3(1, 2, 13), 2), 12);
  EXPECT_FLOAT_EQ(dir.z, 1);
  EXPECT_EQ(s.bestFlyScore, 0.f);
  // A hit beyond the target counts as clear: its distance.
  level.hit = [](const Point3 &, const Point3 &, float &dist) {
    dist = 11;
    return true;
  };
  EXPECT_FLOAT_EQ(s.getFlyDir(dir, Point3(1, 2, 3), Point3(1, 2, 13), 2), 11);
  // Nowhere to go.
  EXPECT_FLOAT_EQ(s.getFlyDir(dir, Point3(1, 2, 3), Point3(1, 2, 3), 2), 0.1f);
  EXPECT_EQ(dir.x, 1.f);
  EXPECT_FLOAT_EQ(s.getFlyDir(dir, Point3(NAN, 2, 3), Point3(1, 2, 3), 2), 0.1f);
  // Blocked at 3: random detours of 5 m each (no hit); the best so far is kept. A score of 0
  // from the clear line beats every detour until the reset.
  level.hit = [](const Point3 &, const Point3 &d, float &dist) {
    if (d.z < 0.999f)
      return false;
    dist = 3;
    return true;
  };
  level.rays.clear();
  s.getFlyDir(dir, Point3(0, 0, 0), Point3(0, 0, 10), 0);
  EXPECT_EQ(level.rays.size(), 2u);
  EXPECT_FLOAT_EQ(dir.z, 1); // the old best
  s.resetBestFlyDir();
  float bestScore = 1e30f;
  for (int i = 0; i < 20; i++)
  {
    float d = s.getFlyDir(dir, Point3(0, 0, 0), Point3(0, 0, 10), 0);
    EXPECT_FLOAT_EQ(d, 5);
    EXPECT_NEAR(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z, 1, 1e-5f);
    EXPECT_GT(dir.z, -1e-6f); // within 90 degrees of the way
    EXPECT_LE(s.bestFlyScore, bestScore);
    bestScore = s.bestFlyScore;
    Point3 e(dir.x * 5, dir.y * 5, dir.z * 5 - 10);
    EXPECT_NEAR(sqrtf(e.x * e.x + e.y * e.y + e.z * e.z), bestScore, 1e-4f);
  }
  EXPECT_LT(bestScore, 7.f);
  EXPECT_EQ(s.bestFlyDist, 5.f);
  s.resetBestFlyDir();
  EXPECT_EQ(s.bestFlyDist, 0.f);
}

TEST_F(ObstacleSensorTest, PlannerGraphNextNode)
{
  level.hit = sensor_flat_ground;
  // Three points in a row 10 m apart, the direct way 0 - 2 blocked for the planner.
  std::vector<Point3> row = {{0, 1, 0}, {10, 1, 0}, {20, 1, 0}};
  level.blocks = [](const Point3 &a, const Point3 &b) { return fabsf(a.x - b.x) > 15; };
  PathPlannerGraph *g = PathPlannerGraph::create(row, 2, -0.5f, 0.5f);
  ASSERT_TRUE(g);
  RefPtr<PathPlannerGraph> hold(g);
  ObstacleSensor s;
  s.setPathPlannerGraph(g);
  EXPECT_EQ(g->getRefCount(), 4); // the test, the sensor and its two locators
  Point3 dir(1, 0, 0);
  // Walker by node 0, goal by node 2: head for node 1.
  EXPECT_EQ(s.getWalkDir(dir, Point3(1, 0, 1), Point3(19, 0, 0)), 1);
  EXPECT_EQ(s.walkerLocator.node, 0);
  EXPECT_EQ(s.goalLocator.node, 2);
  EXPECT_FLOAT_EQ(s.goalLocator.pos.y, 0.1f);
  EXPECT_EQ(s.nextNode, 1);
  EXPECT_EQ(s.goal.x, 10.f);
  expect_dir(dir, 0);
  // The nearest node that cannot see the walker is passed over; no world: every node sees.
  level.blocks = [](const Point3 &a, const Point3 &) { return a.x == 0; };
  EXPECT_TRUE(s.walkerLocator.update());
  EXPECT_EQ(s.walkerLocator.node, 1);
  level.loaded = false;
  int asked = level.blockedAsked;
  EXPECT_TRUE(s.walkerLocator.update());
  EXPECT_EQ(s.walkerLocator.node, 0);
  EXPECT_EQ(level.blockedAsked, asked);
  EXPECT_FALSE(s.walkerLocator.update());
  // None sees: the nearest.
  level.loaded = true;
  level.blocks = [](const Point3 &, const Point3 &) { return true; };
  EXPECT_FALSE(s.walkerLocator.update());
  EXPECT_EQ(s.walkerLocator.node, 0);
  // Without a graph: the goal itself.
  s.setPathPlannerGraph(nullptr);
  EXPECT_EQ(g->getRefCount(), 1);
  EXPECT_EQ(s.nextNode, -1);
  EXPECT_FALSE(s.walkerLocator.update());
  s.getWalkDir(dir, Point3(1, 0, 1), Point3(19, 0, 0));
  EXPECT_EQ(s.goal.x, 19.f);
}

TEST_F(ObstacleSensorTest, DebugDrawing)
{
  level.hit = sensor_flat_ground;
  // Node 1 higher than node 0; both edges.
  RefPtr<PathPlannerGraph> g(PathPlannerGraph::create({{0, 1, 0}, {4, 2, 0}}, 1, -2, 2));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->edges.size(), 2u);
  ObstacleSensor s;
  s.setPathPlannerGraph(g.get());
  Point3 dir(1, 0, 0);
  s.getWalkDir(dir, Point3(0, 0, 1), Point3(4, 1, 1));
  SensorDrawRecorder rec;
  s.debugDraw(rec);
  const uint32_t blue = 0xFF0000FF, red_blue = 0xFF5000FF, green = 0xFF00FF00;
  ASSERT_EQ(rec.prims.size(), 2u + 4u + 2u + 2u);
  EXPECT_EQ(rec.begins, 1);
  EXPECT_EQ(rec.ends, 1);
  EXPECT_EQ(rec.prims[0].kind, "sphere");
  EXPECT_EQ(rec.prims[0].r, 0.25f);
  EXPECT_EQ(rec.prims[1].a.x, 4.f);
  EXPECT_EQ(rec.prims[1].color, blue);
  // 0 -> 1 goes up: blue, over the raised midpoint; 1 -> 0 goes down: red added, lowered midpoint.
  EXPECT_EQ(rec.prims[2].color, blue);
  EXPECT_FLOAT_EQ(rec.prims[2].b.y, 1.6f);
  EXPECT_EQ(rec.prims[3].b.x, 4.f);
  EXPECT_EQ(rec.prims[4].color, red_blue);
  EXPECT_FLOAT_EQ(rec.prims[4].b.y, 1.4f);
  EXPECT_EQ(rec.prims[5].b.x, 0.f);
  // The way to the goal (node 1 is where the walker's node leads), its sphere, the locators.
  EXPECT_EQ(rec.prims[6].color, green);
  EXPECT_EQ(rec.prims[6].a.z, 1.f);
  EXPECT_EQ(rec.prims[6].b.x, 4.f);
  EXPECT_EQ(rec.prims[7].kind, "sphere");
  EXPECT_EQ(rec.prims[7].r, 0.1f);
  EXPECT_EQ(rec.prims[8].color, 0xFF00FFFFu);
  EXPECT_EQ(rec.prims[8].b.x, 0.f);
  EXPECT_EQ(rec.prims[9].color, 0xFF008080u);
  EXPECT_EQ(rec.prims[9].b.x, 4.f);
  // Without a graph: the way and its sphere only.
  s.setPathPlannerGraph(nullptr);
  rec.prims.clear();
  s.debugDraw(rec);
  EXPECT_EQ(rec.prims.size(), 2u);
}
