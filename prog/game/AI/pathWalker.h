#pragma once
// Path walking for AI walkers: a path over the navigation graph (goal first, pulled tight through
// its areas so that its last leg ends at the goal), or the goal alone when the level has no areas
// (the owner's obstacle sensor then finds the way); the next waypoint is reached within a check
// distance, and the line of sight to it is probed now and then so that a blocked path is dropped.
// Also the area queries the scripts' "nav" table answers. Main thread only.
#include <generic/ost_tab.h>
#include <gameWorld/ost_scriptRecordRef.h>
#include <math/ost_point3.h>
#include <functional>
#include <stdint.h>

class AIDebugDraw;
class INavArea;
class ObstacleSensor;

// What a path walker asks of the controller that owns it.
class PathWalkerOwner
{
public:
  // The controlled walker's position and forward direction.
  virtual Point3 getPathWalkerPos() = 0;
  virtual Point3 getPathWalkerForward() = 0;
  // The controller's obstacle sensor, or null.
  virtual ObstacleSensor *getPathWalkerSensor() = 0;

protected:
  ~PathWalkerOwner() = default;
};

// The path walkers' debug marks (the console's "debug_pathwalker").
extern bool path_walker_debug_enabled;

class PathWalker
{
public:
  static constexpr float REPLAN_DELAY = 0.3f;   // after a failed plan
  static constexpr float LOS_INTERVAL = 0.93f;  // between line-of-sight probes
  static constexpr float LOS_MAX_DIST = 3.f;    // longest line-of-sight probe
  static constexpr float GOAL_LIFT = 0.5f;      // the goal's height above the ground found
  static constexpr float GROUND_PROBE = 5.f;    // how far below the lifted goal the ground is sought
  static constexpr float SIDE_REACH = 1.f;      // reach of a waypoint almost beside the walker
  static constexpr float SAME_LEVEL_DY = 2.5f;  // height differences below this count as none
  static constexpr float CORNER_MARGIN = 0.2f;  // a path turns this far in from an area edge's end

  Tab<Point3> points; // goal first; the last element is the first waypoint
  int32_t index = -1; // the element walked to; -1 none
  float replanCooldown = 0.f, losCooldown = 0.f;
  float checkDistance = 0.2f;
  PathWalkerOwner *owner;
  ScriptRecordSlot scriptSlot{this}; // what script instances hold

  explicit PathWalker(PathWalkerOwner *o) : owner(o) {}
  PathWalker(const PathWalker &) = delete;
  PathWalker &operator=(const PathWalker &) = delete;

  // Plans a path to goal (put on the ground below it); false during the cooldown after a failure
  // or when no path is found (which starts the cooldown).
  bool findPath(const Point3 &goal);
  bool inProgress() const { return points.size() > 0; }
  // The goal and the waypoint walked to; the walker's position without a path.
  Point3 getFinishPt() const;
  Point3 getNextPt() const;
  // The direction to move in now; the walker's forward direction without a path.
  Point3 getDestDir() const;
  // Empties the path; clear_cooldown also allows planning at once.
  void reset(bool clear_cooldown);
  void setCheckDistance(float d) { checkDistance = d; }
  // One behaviour step: cooldowns, reaching waypoints, line-of-sight probes.
  void update(float step);
  // The path and the way to the next waypoint.
  void debugDraw(AIDebugDraw &dd) const;

private:
  void clearPath();
};

// The area under pos + (0, 1, 0) (tolerance 3.048), else the nearest one; null without areas.
INavArea *nav_get_area_by_pos(const Point3 &pos);
// From start, depth first over the neighbours (sides 0 to 3, neighbour order), the areas whose
// centre lies within radius of pos; an area farther away is not expanded.
void nav_collect_areas(Tab<INavArea *> &out, INavArea *start, const Point3 &pos, float radius);
// Of the areas collected around pos from the one under pos + (0, 0.5, 0) (or the nearest), the
// first with the highest score above -1; null when none scores above -1.
INavArea *nav_find_area_scored(const Point3 &pos, float radius, const std::function<float(INavArea *)> &score);
