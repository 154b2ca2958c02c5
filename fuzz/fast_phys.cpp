// "fph3" fast-physics data: loaded, attached to a small node tree (node names "node0".."node3")
// so that every loaded action runs its init, then reset. Not stepped: a collision segment
// samples its stored subdivision count every step, so one stored int makes a step as long
// as it likes.
#include "fuzzCommon.h"
#include <3d/ost_geomNodeTree.h>
#include <ioSys/ost_memIo.h>
#include <phys/ost_fastPhys.h>
#include <nodeTreeWriter.h>
#include <vector>

static volatile float sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  static const std::vector<uint8_t> tree_bytes = write_node_tree(make_node_chain(4));
  fuzz_guard([&] {
    GeomNodeTree tree;
    InPlaceMemLoadCB tcb(tree_bytes.data(), (int)tree_bytes.size());
    tree.load(tcb);
    tree.calcWtm();

    FastPhysSystem sys;
    InPlaceMemLoadCB cb(data, (int)size);
    sys.load(cb);
    sys.init(&tree);
    sys.reset();
    for (const FastPhysPoint &p : sys.points)
      sink = p.pos.x + p.vel.y + p.acc.z;
  });
  return 0;
}
