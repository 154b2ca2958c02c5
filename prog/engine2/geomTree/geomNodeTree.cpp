// Node tree: loading with checked offsets, lazy world matrices, local matrices from world ones.
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_files.h>
#include <ioSys/ost_genIo.h>
#include <math/ost_tmatrixOps.h>
#include <string.h>

namespace
{
// memcpy reads four bytes at any alignment, in host byte order.
int32_t rd32(const char *p)
{
  int32_t v;
  memcpy(&v, p, 4);
  return v;
}
} // namespace

GeomNodeTree::~GeomNodeTree() { clear(); }

void GeomNodeTree::clear()
{
  // A tree with no nodes has null buffers. lastValidWtm of -1 means no world matrix is computed
  // yet.
  default_allocator->free(nodes);
  default_allocator->free(data);
  default_allocator->free(flags);
  nodes = nullptr;
  data = nullptr;
  flags = nullptr;
  nodeCount = dataSize = 0;
  lastValidWtm = -1;
}

void GeomNodeTree::load(IGenLoad &cb)
{
  clear();
  int data_size = cb.readInt();
  int n = cb.readInt();
  // Both counts must be non-negative, and n records must fit inside the data. The product is taken
  // in 64 bits so a huge n cannot wrap.
  if (data_size < 0 || n < 0 || int64_t(n) * FILE_NODE_SIZE > data_size)
    OST_STREAM_RAISE(IGenLoad::LoadException("bad node tree",cb.tell()));
  // The data buffer is reallocated as read_growing reports each larger size.
  read_growing(cb, data_size, [&](int64_t size) { return data = (char *)default_allocator->realloc(data, size_t(size)); });
  if (n > 0)
  {
    nodes = (Node *)default_allocator->alloc(sizeof(Node) * size_t(n));
    // The flags hold one bit per node, rounded up: 9 nodes take 2 bytes.
    flags = (uint8_t *)default_allocator->alloc((n + 7) / 8);
    memset(flags, 0, (n + 7) / 8);
  }
  dataSize = data_size;
  nodeCount = n;

  for (int i = 0; i < n; i++)
  {
    // Record layout: first-child offset at 0, child count at 4, parent offset at 8, local matrix
    // at 12, world matrix at 60, name offset at 108.
    const char *rec = data + i * FILE_NODE_SIZE;
    Node &node = nodes[i];
    int32_t first = rd32(rec), count = rd32(rec + 4), parent = rd32(rec + 8), name = rd32(rec + 108);
    memcpy(&node.tm, rec + 12, sizeof(TMatrix));
    memcpy(&node.wtm, rec + 60, sizeof(TMatrix));
    node.childCount = count;
    node.firstChild = nullptr;
    node.parent = nullptr;
    // The name must start inside the data and have a terminating zero before its end.
    bool ok = count >= 0 && name >= 0 && name < data_size && memchr(data + name, 0, data_size - name);
    if (ok && count > 0)
    {
      // Children are contiguous records: the offset must fall on a record boundary and all count
      // children must lie below n. A first child at record 3 with count 2 needs n of at least 5.
      ok = first >= 0 && first % FILE_NODE_SIZE == 0 && first / FILE_NODE_SIZE + int64_t(count) <= n;
      if (ok)
        node.firstChild = nodes + first / FILE_NODE_SIZE;
    }
    if (ok && parent != -1)
    {
      // A parent must come before its child, so walking nodes in index order meets every parent
      // first.
      ok = parent >= 0 && parent % FILE_NODE_SIZE == 0 && parent / FILE_NODE_SIZE < i;
      if (ok)
        node.parent = nodes + parent / FILE_NODE_SIZE;
    }
    if (!ok)
    {
      // Any bad record frees every buffer before the throw, so no half-built tree remains.
      clear();
      OST_STREAM_RAISE(IGenLoad::LoadException("bad node tree",cb.tell()));
    }
    node.name = data + name;
  }
  lastValidWtm = -1;
}

void GeomNodeTree::moveFrom(GeomNodeTree &other)
{
  // Without this check, clear would free the buffers about to be taken.
  if (&other == this)
    return;
  clear();
  nodes = other.nodes;
  data = other.data;
  flags = other.flags;
  nodeCount = other.nodeCount;
  dataSize = other.dataSize;
  lastValidWtm = other.lastValidWtm;
  other.nodes = nullptr;
  other.data = nullptr;
  other.flags = nullptr;
  other.nodeCount = other.dataSize = 0;
  other.lastValidWtm = -1;
}

// Deep copy. Node pointers are rebased by their offset from the other tree's arrays, and a node
// with no children gets a null first child.
void GeomNodeTree::copyFrom(const GeomNodeTree &other)
{
  if (&other == this)
    return;
  clear();
  if (other.dataSize > 0)
  {
    data = (char *)default_allocator->alloc(other.dataSize);
    memcpy(data, other.data, other.dataSize);
  }
  if (other.nodeCount > 0)
  {
    nodes = (Node *)default_allocator->alloc(sizeof(Node) * size_t(other.nodeCount));
    flags = (uint8_t *)default_allocator->alloc((other.nodeCount + 7) / 8);
    memcpy(flags, other.flags, (other.nodeCount + 7) / 8);
  }
  dataSize = other.dataSize;
  nodeCount = other.nodeCount;
  lastValidWtm = other.lastValidWtm;
  for (int i = 0; i < nodeCount; i++)
  {
    const Node &src = other.nodes[i];
    Node &dst = nodes[i];
    dst = src;
    dst.firstChild = src.childCount ? nodes + (src.firstChild - other.nodes) : nullptr;
    dst.parent = src.parent ? nodes + (src.parent - other.nodes) : nullptr;
    dst.name = data + (src.name - other.data);
  }
}

bool GeomNodeTree::beginWtm()
{
  // Returns false on an empty tree or once calcWtm has set lastValidWtm to nodeCount. On first
  // use, the root's world matrix is its local one.
  if (lastValidWtm >= nodeCount || nodeCount == 0)
    return false;
  if (lastValidWtm < 0)
  {
    nodes[0].wtm = nodes[0].tm;
    lastValidWtm = 0;
  }
  return true;
}

void GeomNodeTree::calcWtm()
{
  if (!beginWtm())
    return;
  for (int i = lastValidWtm + 1; i < nodeCount; i++)
    calcNodeWtm(nodes[i], nodes[i].tm);
  // nodeCount, one past the last index, marks the tree fully computed. With 5 nodes,
  // calcWtmUpTo(2) computes nodes 1 and 2, and calcWtm then computes 3 and 4 and sets 5.
  lastValidWtm = nodeCount;
}

void GeomNodeTree::calcWtmUpTo(int index)
{
  if (!beginWtm())
    return;
  // An index past the end is clamped to the last node. An index at or below lastValidWtm computes
  // nothing.
  if (index >= nodeCount)
    index = nodeCount - 1;
  for (int i = lastValidWtm + 1; i <= index; i++)
    calcNodeWtm(nodes[i], nodes[i].tm);
  if (index > lastValidWtm)
    lastValidWtm = index;
}

void GeomNodeTree::calcTmFromWtm()
{
  // Only nodes below lastValidWtm with their flag set are processed. With lastValidWtm 2, only
  // nodes 0 and 1 are.
  for (int i = 0; i < lastValidWtm && i < nodeCount; i++)
  {
    if (!getTmFlag(i))
      continue;
    setTmFlag(i, false);
    Node &node = nodes[i];
    if (!node.parent)
    {
      node.tm = node.wtm;
      continue;
    }
    TMatrix inv;
    // The flag is already cleared, so a node whose parent matrix has no inverse keeps its old tm.
    if (!tmops::inverse33(node.parent->wtm, inv))
      continue;
    for (int k = 0; k < 3; k++)
      tmops::set_axis(node.tm, k, tmops::rotate(inv, tmops::axis(node.wtm, k)));
    // The position is the world offset from the parent, brought into the parent's frame.
    tmops::set_axis(node.tm, 3,
      tmops::rotate(inv, tmops::sub(tmops::axis(node.wtm, 3), tmops::axis(node.parent->wtm, 3))));
  }
}

GeomNodeTree::Node *GeomNodeTree::findNode(const char *name) const
{
  int i = findNodeIndex(name);
  return i < 0 ? nullptr : nodes + i;
}

GeomNodeTree::Node *GeomNodeTree::findNodeExact(const char *name) const
{
  int i = findNodeIndexExact(name);
  return i < 0 ? nullptr : nodes + i;
}

int GeomNodeTree::findNodeIndex(const char *name) const
{
  // Returns the first match in index order, compared with stricmp_ci. A null name gives -1.
  for (int i = 0; i < nodeCount && name; i++)
    if (stricmp_ci(nodes[i].name, name) == 0)
      return i;
  return -1;
}

int GeomNodeTree::findNodeIndexExact(const char *name) const
{
  // Same search as findNodeIndex but with strcmp.
  for (int i = 0; i < nodeCount && name; i++)
    if (strcmp(nodes[i].name, name) == 0)
      return i;
  return -1;
}

int GeomNodeTree::getNodeIndex(const Node *node) const
{
  // Null, or a pointer outside this tree's node array, gives -1.
  if (!node || node < nodes || node >= nodes + nodeCount)
    return -1;
  return int(node - nodes);
}
