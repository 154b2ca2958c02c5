#pragma once
// What the planner graph and the obstacle sensors ask of the level. The default asks the physics
// world and the static scene; tests install their own answers.
#include <math/ost_point3.h>

class AILevelQueries
{
public:
  virtual ~AILevelQueries() = default;
  // A ray against the level collision and the bodies (group 2); dir is a unit vector, dist the
  // length in and the hit distance out (unchanged without a hit).
  virtual bool traceRay(const Point3 &start, const Point3 &dir, float &dist);
  // Whether the static scene blocks the straight way from a to b.
  virtual bool staticBlocked(const Point3 &a, const Point3 &b);
  // Whether a physics world is loaded.
  virtual bool worldLoaded();
};

AILevelQueries &ai_level_queries();
// Installs q (null: the default); answers the previous one.
AILevelQueries *set_ai_level_queries(AILevelQueries *q);
