#pragma once
// A small graph of points built at run time: edges where the straight way is clear and the ground
// under it steps within limits, all shortest paths precomputed; asked for the next node on the
// shortest way. Node indices are bytes, so a graph holds at most 254 nodes (255 marks none).
// Reference-counted: scripts and obstacle sensors hold references.
#include "aiLevelQueries.h"
#include <math/ost_point3.h>
#include <util/ost_zObject.h>
#include <stdint.h>
#include <vector>

class PathPlannerGraph final : public ZObject
{
public:
  OST_DECLARE_ZOBJECT(PathPlannerGraph, ZObject, 0x50504731)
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

  // Null for 255 points or more. Level answers from q (null: ai_level_queries()).
  static PathPlannerGraph *create(const std::vector<Point3> &points, float step, float min_dy, float max_dy,
    AILevelQueries *q = nullptr);
  // The node after a on the shortest way to b; -1 when a == b, either is negative or b is unreachable.
  int nextHop(int a, int b) const;
  int nodeCount() const { return int(nodes.size()); }

private:
  PathPlannerGraph() = default;
};

// The script class "PathPlannerGraph": constructor (array of Point3, step, minDy, maxDy); 255
// points or more, or an array element that is not a Point3, raise "Incorrect function argument".
// The instance holds one reference.
void bind_path_planner_graph();
