#pragma once
#include <math/ost_tmatrixOps.h>
#include <util/ost_zObject.h>
#include <stdint.h>

class IGenLoad;

// Node hierarchy of a model: a flat array of named nodes, parents before children, node 0
// the root. World matrices are computed lazily: nodes 0..lastValidWtm are valid, and users
// call invalidateWtm after changing a local matrix. The stream's 32-bit node records are
// read into native nodes; the raw data block (records and names) is kept for the names.
class GeomNodeTree
{
public:
  struct Node
  {
    Node *firstChild; // children are consecutive; meaningless when childCount is 0
    int childCount;
    Node *parent; // null for a root
    TMatrix tm, wtm;
    const char *name;
  };

  static constexpr int FILE_NODE_SIZE = 112;

  GeomNodeTree() = default;
  GeomNodeTree(const GeomNodeTree &other) { copyFrom(other); }
  GeomNodeTree &operator=(const GeomNodeTree &) = delete;
  virtual ~GeomNodeTree();

  virtual void calcWtm();
  // index must be below nodeCount.
  virtual void calcWtmUpTo(int index);

  // Stream: int32 dataSize, int32 node count, then dataSize bytes of 112-byte node records
  // and names. Offsets that leave the data, children outside the array and parents that do
  // not come before their node are a load exception.
  void load(IGenLoad &cb);
  void copyFrom(const GeomNodeTree &other);
  // Takes other's arrays as they are (node addresses stay valid) and leaves other empty.
  void moveFrom(GeomNodeTree &other);
  void invalidateWtm() { lastValidWtm = -1; }
  // Local matrices of the flagged nodes from their world matrices (a root's local = world).
  void calcTmFromWtm();

  Node *findNode(const char *name) const;
  Node *findNodeExact(const char *name) const;
  int findNodeIndex(const char *name) const;
  int findNodeIndexExact(const char *name) const;
  int getNodeIndex(const Node *node) const;

  // The flag asking calcTmFromWtm to derive node i's local matrix.
  bool getTmFlag(int i) const { return flags[i >> 3] & (1 << (i & 7)); }
  void setTmFlag(int i, bool on)
  {
    if (on)
      flags[i >> 3] |= uint8_t(1 << (i & 7));
    else
      flags[i >> 3] &= uint8_t(~(1 << (i & 7)));
  }

  OST_OBJECT_MEMORY

  Node *nodes = nullptr;
  int nodeCount = 0;
  int lastValidWtm = -1;
  int dataSize = 0;
  char *data = nullptr;     // the stream's records and names
  uint8_t *flags = nullptr; // one bit per node

protected:
  void clear();
  // False when every world matrix is valid or there are no nodes; else makes node 0 valid
  // when none is.
  bool beginWtm();
  // World matrix of a node from its (possibly scaled) local matrix and its parent's; a
  // second root (no parent) takes its local matrix as it is.
  static void calcNodeWtm(Node &node, const TMatrix &local)
  {
    if (node.parent)
      tmops::mul_tm_to(local, node.parent->wtm, node.wtm);
    else
      node.wtm = local;
  }
};

// A tree whose world matrices first scale each node's local axes (node 0 never).
class ScaledGeomNodeTree : public GeomNodeTree
{
public:
  struct Scales
  {
    const Point3 *scale;
    int count; // nodes past it are not scaled
  };

  ScaledGeomNodeTree() = default;

  void calcWtm() override;
  void calcWtmUpTo(int index) override;

  const Scales *nodeScales = nullptr; // the character's; null = no scaling

private:
  void calcRange(int last);
};
