// Node-tree stream writer.
#include "nodeTreeWriter.h"

std::vector<uint8_t> write_node_tree(const NodeTreeSpec &spec)
{
  int n = int(spec.nodes.size());
  BinWriter d;
  std::vector<int> first(n, 0), count(n, 0);
  // Walking backwards, the last write for each parent comes from its lowest-index child, so
  // first[p] ends as that child's byte offset. This relies on children being consecutive.
  // Childless nodes keep 0 and 0.
  for (int i = n - 1; i >= 0; i--)
  {
    int p = spec.nodes[i].parent;
    if (p >= 0)
    {
      count[p]++;
      first[p] = i * NODE_TREE_RECORD;
    }
  }
  // Names start after all records; for 3 nodes, at 336.
  int names_at = n * NODE_TREE_RECORD;
  std::vector<int> name_ofs(n);
  int at = names_at;
  for (int i = 0; i < n; i++)
  {
    name_ofs[i] = at;
    at += int(spec.nodes[i].name.size()) + 1;
  }
  for (int i = 0; i < n; i++)
  {
    const NodeTreeSpec::Node &node = spec.nodes[i];
    d.i32(first[i]);
    d.i32(count[i]);
    // Record: three int32s (12 bytes), 12 matrix floats (48), 48 zero bytes and the name offset
    // add up to 112.
    d.i32(node.parent < 0 ? -1 : node.parent * NODE_TREE_RECORD);
    d.floats(&node.tm[0][0], 12);
    d.zeros(48);
    d.i32(name_ofs[i]);
  }
  for (const NodeTreeSpec::Node &node : spec.nodes)
    d.bytes(node.name.c_str(), node.name.size() + 1);
  d.align(4);
  BinWriter w;
  // dataSize counts records, names and padding, but not this 8-byte prefix.
  w.i32(d.size());
  w.i32(n);
  w.bytes(d.buf.data(), d.buf.size());
  return w.buf;
}

NodeTreeSpec make_node_chain(int n, bool fan)
{
  NodeTreeSpec s;
  for (int i = 0; i < n; i++)
  {
    NodeTreeSpec::Node node = {"node" + std::to_string(i), i == 0 ? -1 : (fan ? 0 : i - 1), {}};
    node.tm[0][0] = node.tm[1][1] = node.tm[2][2] = 1.f;
    // The root sits at the origin; every other node is offset by 1 along x from its parent.
    node.tm[3][0] = i == 0 ? 0.f : 1.f;
    s.nodes.push_back(node);
  }
  return s;
}
