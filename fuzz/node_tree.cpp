// Node-tree streams: loaded, then world matrices, name lookups of every node and a copy.
#include "fuzzCommon.h"
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_memIo.h>

static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, (int)size);
    GeomNodeTree tree;
    tree.load(cb);
    // An empty tree stops here; the copy steps below index node nodeCount - 1.
    if (!tree.nodeCount)
      return;
    tree.calcWtm();
    for (int i = 0; i < tree.nodeCount; i++)
    {
      const GeomNodeTree::Node &n = tree.nodes[i];
      // Each node's name and address are mapped back to an index; its children are taken as
      // consecutive from firstChild, and its parent only when it is set.
      sink = tree.findNodeIndex(n.name) + tree.getNodeIndex(&n) + n.childCount;
      for (int c = 0; c < n.childCount; c++)
        sink = tree.getNodeIndex(n.firstChild + c);
      if (n.parent)
        sink = tree.getNodeIndex(n.parent);
    }
    // The copy drops its world matrices, rebuilds them up to the last node, sets that node's flag,
    // and then derives local matrices from the world ones.
    GeomNodeTree copy(tree);
    copy.invalidateWtm();
    copy.calcWtmUpTo(copy.nodeCount - 1);
    copy.setTmFlag(copy.nodeCount - 1, true);
    copy.calcTmFromWtm();
  });
  return 0;
}
