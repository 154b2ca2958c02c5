#pragma once
#include "binWriter.h"

// Writer of node-tree streams: int32 dataSize, int32 node count, then 112-byte node records
// (offsets relative to the data start, -1 for no parent) and the names.
struct NodeTreeSpec
{
  struct Node
  {
    std::string name;
    int parent;     // index, -1 for a root
    float tm[4][3]; // local matrix rows
  };
  std::vector<Node> nodes; // parents before children; children of a node consecutive
};

// Raw records, for tests that break a field: offsets of each node's fields in the data.
enum
{
  NODE_TREE_FIRST_CHILD = 0,
  NODE_TREE_CHILD_COUNT = 4,
  NODE_TREE_PARENT = 8,
  NODE_TREE_NAME = 108,
  NODE_TREE_RECORD = 112,
};

std::vector<uint8_t> write_node_tree(const NodeTreeSpec &spec);
// A chain or fan of n nodes with identity rotations and unit offsets along x.
NodeTreeSpec make_node_chain(int n, bool fan = false);
