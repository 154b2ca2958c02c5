// Mesh streams: loaded, then the topology and normal operations over what was read.
#include "fuzzCommon.h"
#include <3d/ost_mesh.h>
#include <ioSys/ost_memIo.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  fuzz_guard([&] {
    InPlaceMemLoadCB cb(data, (int)size);
    Mesh m;
    m.load(cb);
    Tab<int> list, start;
    m.buildVertexCorners(list, start);
    m.calcVertNormals();
    Tab<int> order;
    // Reverses the faces: with three faces the order is {2, 1, 0}.
    order.resize(m.face.num);
    for (int i = 0; i < m.face.num; i++)
      order[i] = m.face.num - 1 - i;
    m.reorderFaces(order.data);
    // Normal faces are cleared so that the lists are rebuilt from the reordered faces before the
    // normals are recomputed.
    m.nface.clear();
    m.buildNormalFaceLists();
    m.calcVertNormals();
    m.setNumFaces(m.face.num + 1);
  });
  return 0;
}
