// Path walking over the navigation graph and the area queries of the scripts' "nav" table.
#include "pathWalker.h"
#include "aiDebugDraw.h"
#include "aiLevelQueries.h"
#include "navGraph.h"
#include "obstacleSensor.h"
#include <debug/ost_debug3d.h>
#include <math/ost_bbox.h>
#include <math/ost_mathBase.h>
#include <math.h>
#include <unordered_set>
#include <vector>

// Enables the fading debug lines for failed plans and sight checks.
bool path_walker_debug_enabled = false;

namespace
{
Point3 pw_sub(const Point3 &a, const Point3 &b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point3 pw_add(const Point3 &a, const Point3 &b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Point3 pw_mul(const Point3 &a, float k) { return {a.x * k, a.y * k, a.z * k}; }
float pw_dot(const Point3 &a, const Point3 &b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The unit vector along v; the zero vector for zero length.
Point3 pw_normalise(const Point3 &v)
{
  float l2 = pw_dot(v, v);
  if (l2 <= 0.f)
    return {0, 0, 0};
  return pw_mul(v, 1.f / sqrtf(l2));
}
float pw_rnd01() { return float(global_rnd()) / 32768.f; }

// A waypoint with |cos| below this lies between 75 and 105 degrees from forward, roughly to the
// side.
constexpr float COS_75 = 0.2588f;
constexpr float NEAR_WAYPOINT2 = 0.04f; // 0.2 m, horizontally
constexpr float AREA_TOLERANCE = 3.048f;
} // namespace

void PathWalker::clearPath()
{
  // Points are stored finish first (index 0) and walked from the end down to 0; index -1 means no
  // path.
  points.clear();
  index = -1;
}

void PathWalker::reset(bool clear_cooldown)
{
  clearPath();
  if (clear_cooldown)
    replanCooldown = 0.f;
}

Point3 PathWalker::getFinishPt() const { return points.size() ? points[0] : owner->getPathWalkerPos(); }

Point3 PathWalker::getNextPt() const
{
  return index >= 0 && index < points.size() ? points[index] : owner->getPathWalkerPos();
}

bool PathWalker::findPath(const Point3 &goal)
{
  // While a replan delay is pending, no path is planned and the old one is dropped.
  if (replanCooldown > 0.f)
  {
    clearPath();
    return false;
  }
  const Point3 p = owner->getPathWalkerPos();
  Point3 g(goal.x, goal.y + GOAL_LIFT, goal.z);
  float h = GROUND_PROBE;
  // The goal is raised, then dropped onto the ground found below it within GROUND_PROBE, ending
  // GOAL_LIFT above it.
  if (ai_level_queries().traceRay(g, Point3(0, -1, 0), h))
    g.y = g.y - h + GOAL_LIFT;

  if (nav_area_count() == 0)
  {
    const float dx = g.x - p.x, dz = g.z - p.z;
    // Without nav areas, a walker with a sensor gets a one-point path, which getDestDir steers
    // through the sensor. It needs the goal at least 0.1 away horizontally.
    if (owner->getPathWalkerSensor() && dx * dx + dz * dz >= 0.01f)
    {
      points.clear();
      points.push_back(g);
      index = 0;
      return true;
    }
    clearPath();
    replanCooldown = REPLAN_DELAY;
    return false;
  }

  // the areas' path pulled tight, so that a pursuer goes straight for the goal wherever it can
  const Point3 from(p.x, p.y + GOAL_LIFT, p.z);
  if (nav_find_walk_path(points, from, g, CORNER_MARGIN) && points.size())
  {
    // nav_find_walk_path fills the points finish first, so the last element is the first point to
    // walk to.
    index = points.size() - 1;
    return true;
  }
  clearPath();
  // Failures wait REPLAN_DELAY (counted down by update) before findPath plans again.
  replanCooldown = REPLAN_DELAY;
  if (path_walker_debug_enabled)
  {
    add_fading_debug_line(from, g, Z3DCOLOR(255, 200, 200));
    BBox3 box;
    box.lim[0] = pw_add(p, Point3(-0.5f, 0.5f, -0.5f));
    box.lim[1] = pw_add(p, Point3(0.5f, 1.5f, 0.5f));
    add_fading_debug_box(box, Z3DCOLOR(200, 200, 200));
  }
  return false;
}

void PathWalker::update(float step)
{
  if (replanCooldown > 0.f)
    replanCooldown -= step;
  if (losCooldown > 0.f)
    losCooldown -= step;
  if (index < 0 || index >= points.size())
  {
    clearPath();
    return;
  }
  const Point3 p = owner->getPathWalkerPos();
  const Point3 f = owner->getPathWalkerForward();
  const Point3 w = points[index];

  const Point3 h = pw_normalise(Point3(w.x - p.x, 0.f, w.z - p.z));
  float reach = checkDistance;
  if (fabsf(pw_dot(f, h)) < COS_75)
    reach = SIDE_REACH;
  float dy = w.y - p.y;
  // Small height differences are dropped, so reaching a waypoint on the same level is judged
  // horizontally.
  if (fabsf(dy) < SAME_LEVEL_DY)
    dy = 0.f;
  const float d2 = (w.x - p.x) * (w.x - p.x) + dy * dy + (w.z - p.z) * (w.z - p.z);

  if (d2 < reach * reach)
  {
    // A waypoint is reached: the next one is at index - 1. Passing 0 ends the path and clears the
    // replan delay.
    if (--index < 0)
      reset(true);
    return;
  }
  if (losCooldown > 0.f)
    return;

  const float len = fminf(sqrtf(d2), LOS_MAX_DIST);
  // Every LOS_INTERVAL a ray from 0.1 to 0.3 above the feet looks toward the waypoint, up to
  // LOS_MAX_DIST. A hit drops the path with no replan delay, so findPath may plan again at once.
  const Point3 o(p.x, p.y + 0.1f + 0.2f * pw_rnd01(), p.z);
  const Point3 dir = pw_normalise(pw_sub(w, p));
  float dist = len;
  const bool hit = pw_dot(dir, dir) > 0.f && ai_level_queries().traceRay(o, dir, dist);
  if (path_walker_debug_enabled)
    add_fading_debug_line(o, pw_add(o, pw_mul(dir, len)), hit ? Z3DCOLOR(255, 0, 0) : Z3DCOLOR(0, 255, 0));
  if (hit)
    reset(true);
  losCooldown = LOS_INTERVAL;
}

Point3 PathWalker::getDestDir() const
{
  const Point3 f = owner->getPathWalkerForward();
  if (!points.size() || index < 0 || index >= points.size())
    return f;
  const Point3 p = owner->getPathWalkerPos();
  if (nav_area_count() == 0)
  {
    ObstacleSensor *sensor = owner->getPathWalkerSensor();
    if (!sensor)
      return f;
    Point3 dir = f;
    // When the sensor finds no free sector (0), the plain waypoint direction below is used.
    if (sensor->getWalkDir(dir, p, points[0]))
      return dir;
  }
  const Point3 w = points[index];
  const Point3 d = pw_sub(w, p);
  // Within 0.2 m of a waypoint other than the finish, the walker follows the next leg, so its
  // heading does not come from a near-zero difference.
  if (d.x * d.x + d.z * d.z < NEAR_WAYPOINT2 && index != 0)
  {
    Point3 s = pw_sub(points[index - 1], w);
    s.y = 0.f;
    return pw_dot(s, s) > 0.f ? pw_normalise(s) : f;
  }
  return pw_normalise(d);
}

void PathWalker::debugDraw(AIDebugDraw &dd) const
{
  const Z3DCOLOR path(0, 200, 0), next(0, 120, 0);
  for (int i = 0; i + 1 < points.size(); i++)
    dd.line(points[i], points[i + 1], path);
  if (points.size())
    dd.sphere(points[0], 0.1f, path);
  if (index >= 0 && index < points.size())
  {
    dd.line(owner->getPathWalkerPos(), points[index], next);
    dd.sphere(points[index], 0.1f, next);
  }
}

INavArea *nav_get_area_by_pos(const Point3 &pos)
{
  // Looks up from 1 above pos; off every area, the nearest area is used.
  const Point3 q(pos.x, pos.y + 1.f, pos.z);
  NavArea *a = nav_find_area(q, AREA_TOLERANCE);
  return a ? a : nav_nearest_area(q);
}

void nav_collect_areas(Tab<INavArea *> &out, INavArea *start, const Point3 &pos, float radius)
{
  out.clear();
  if (!start)
    return;
  auto within = [&](INavArea *a) {
    const Point3 d = pw_sub(a->getCenter(), pos);
    return sqrtf(pw_dot(d, d)) <= radius;
  };
  // Areas are gathered only through neighbours whose centres lie within radius, so an area outside
  // it stops the spread even to areas inside it beyond. A start outside the radius gives an empty
  // list.
  if (!within(start))
    return;
  // Depth first without recursion: each frame walks its area's neighbours (side, index) in order.
  struct Frame
  {
    INavArea *area;
    int side, i;
  };
  std::unordered_set<INavArea *> seen;
  std::vector<Frame> stack;
  seen.insert(start);
  out.push_back(start);
  stack.push_back({start, 0, 0});
  while (!stack.empty())
  {
    // fr is not used after stack.push_back, which may move the frames.
    Frame &fr = stack.back();
    if (fr.side >= 4)
    {
      stack.pop_back();
      continue;
    }
    if (fr.i >= fr.area->getNeighborCount(fr.side))
    {
      fr.side++, fr.i = 0;
      continue;
    }
    INavArea *nb = fr.area->getNeighbor(fr.side, fr.i++);
    if (!nb || seen.count(nb) || !within(nb))
      continue;
    seen.insert(nb);
    out.push_back(nb);
    stack.push_back({nb, 0, 0});
  }
}

INavArea *nav_find_area_scored(const Point3 &pos, float radius, const std::function<float(INavArea *)> &score)
{
  // Lifted 0.5 here, against 1 in nav_get_area_by_pos.
  const Point3 q(pos.x, pos.y + 0.5f, pos.z);
  INavArea *start = nav_find_area(q, AREA_TOLERANCE);
  if (!start)
    start = nav_nearest_area(q);
  if (!start)
    return nullptr;
  Tab<INavArea *> areas;
  nav_collect_areas(areas, start, pos, radius);
  INavArea *best = nullptr;
  // Only scores above -1 can win, so all scores at or below -1 give null; on ties the first area
  // collected stays.
  float bestScore = -1.f;
  for (INavArea *a : areas)
  {
    const float s = score(a);
    if (s > bestScore)
      bestScore = s, best = a;
  }
  return best;
}
