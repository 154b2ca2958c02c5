#pragma once
// A small graph of points built at run time: edges where the straight way is clear and the ground
// under it steps within limits, all shortest paths precomputed; asked for the next node on the
// shortest way. Node indices are bytes, so a graph holds at most 254 nodes (255 marks none).
#include <math/ost_point3.h>
#include <stdint.h>
#include <vector>

// What construction asks of the level; the default uses the physics world and the static scene.
class PathPlannerProbe
{
public:
  virtual ~PathPlannerProbe() = default;
  // Whether the static scene blocks the straight way from a to b (only asked when a physics world
  // is loaded and the points differ).
  virtual bool blocked(const Point3 &a, const Point3 &b);
  // Distance down to the ground from p within 100 (false: none).
  virtual bool groundBelow(const Point3 &p, float &dist);
  virtual bool worldLoaded();
};

class PathPlannerGraph
{
public:
  static constexpr int MAX_NODES = 254;
  static constexpr uint8_t NONE = 255;
  struct Node
  {
    Point3 pos;
    int32_t firstEdge = -1, edgeCount = 0;
  };
  struct Edge
  {
    int32_t from, to;
    float cost;
  };
  std::vector<Node> nodes;
  std::vector<Edge> edges;
  std::vector<uint8_t> pred; // n x n

  // Null for 255 points or more.
  static PathPlannerGraph *create(const std::vector<Point3> &points, float step, float min_dy, float max_dy,
    PathPlannerProbe *probe = nullptr);
  // The node after a on the shortest way to b; -1 when a == b, either is negative or b is unreachable.
  int nextHop(int a, int b) const;
  int nodeCount() const { return int(nodes.size()); }

private:
  PathPlannerGraph() = default;
};
