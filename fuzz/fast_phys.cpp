// "fph3" fast-physics data: loaded, attached to a small node tree (node names "node0".."node3")
// and stepped a few times, so every loaded action runs its init and update.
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
    for (float dt : {0.01f, 0.f, 0.25f})
    {
      sys.update(dt);
      tree.invalidateWtm();
      tree.calcWtm();
    }
    sys.reset();
    for (const FastPhysPoint &p : sys.points)
      sink = p.pos.x + p.vel.y + p.acc.z;
  });
  return 0;
}
