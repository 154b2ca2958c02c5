#pragma once
// Obstacle sensors: short random probe rays around the AI walkers, their hit points kept in one
// ring shared by every sensor; a walker looks at the remembered points around it in 16 direction
// sectors and takes the free sector nearest its goal. A sensor may head for the next node of a
// planner graph instead of the goal itself. Main thread only.
#include "pathPlannerGraph.h"
#include <math/ost_point3.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <util/ost_zObject.h>
#include <stdint.h>
#include <vector>

class AIController;
class AIDebugDraw;

// The planner node nearest to a position that can see it.
class GraphNodeLocator
{
public:
  Point3 pos{0, 0, 0};
  RefPtr<PathPlannerGraph> graph;
  int32_t node = -1;
  std::vector<int> order;   // node indices by ascending distance
  std::vector<float> dist2; // per node

  // Takes the graph (null: none); node none, order 0 .. n - 1.
  void setGraph(PathPlannerGraph *g);
  // Finds the node for pos; answers whether it changed (never without a graph or nodes).
  bool update();
};

class ObstacleSensor
{
public:
  static constexpr int SECTORS = 16;

  ObstacleSensor *next = nullptr, *prev = nullptr; // the circular list of live sensors
  float range = 12.f, height = 2.3f, radius = 1.6f, jumpHeight = 1.5f, stepHeight = 0.5f;
  float walkFree[SECTORS], jumpFree[SECTORS];
  Point3 lastPos{0, 0, 0}, goal{0, 0, 0};
  AIController *owner = nullptr;
  RefPtr<PathPlannerGraph> graph;
  GraphNodeLocator walkerLocator, goalLocator;
  int32_t nextNode = -1;
  Point3 bestFlyDir{1, 0, 0};
  float bestFlyScore, bestFlyDist = 0;
  bool canJump = true;
  ScriptRecordSlot scriptSlot{this}; // what script instances hold

  // Allocates the shared ring on first use; the new sensor joins the list as its head.
  explicit ObstacleSensor(AIController *owner = nullptr);
  ~ObstacleSensor();
  ObstacleSensor(const ObstacleSensor &) = delete;
  ObstacleSensor &operator=(const ObstacleSensor &) = delete;

  // Also sets every free distance to range.
  void setWalkerParams(float range, float height, float radius, float jump_height, float step_height, bool can_jump);
  void setPathPlannerGraph(PathPlannerGraph *g);
  // 0 nothing free, 1 walk, 2 jump; dir (in: the walker's forward direction, used by the probe)
  // becomes the chosen sector's direction, and stays when nothing is free.
  int getWalkDir(Point3 &dir, const Point3 &pos, const Point3 &goal);
  // The free distance along dir: the direct way when clear, else the best random detour so far.
  float getFlyDir(Point3 &dir, const Point3 &from, const Point3 &to, float extra);
  void resetBestFlyDir();
  // The graph, the way to the remembered goal and the locators' nodes.
  void debugDraw(AIDebugDraw &dd) const;

  // The three probe rays (the head sensor's turn), from pos around the direction f.
  void probe(const Point3 &f, const Point3 &pos);
  // The free distances from the shared ring around pos.
  void scanRing(const Point3 &pos);

  // Sector of the horizontal direction (dx, dz) and the direction of a sector.
  static int sectorOf(float dx, float dz);
  static Point3 sectorDir(int s);
};

// The shared ring of remembered hits.
struct ObstacleHit
{
  Point3 pos;
  int32_t used;
};
constexpr int OBSTACLE_RING_SIZE = 5000;

// Stores a hit at the write index (wrapping; the oldest is overwritten). Needs the ring (a sensor
// made before).
void obstacle_ring_record(const Point3 &p);
// The ring (null before the first sensor) and its write index.
const ObstacleHit *obstacle_ring();
int obstacle_ring_write_index();
// Empties the ring and drops the probing turn (level load).
void obstacle_sensors_reset_shared();
// The next sensor probes (once per game-scene act).
void obstacle_sensors_advance_turn();
// The sensor whose turn it is to probe, or null.
ObstacleSensor *obstacle_sensor_head();
