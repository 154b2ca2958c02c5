// "SCNP" chunk contents over a generated two-room portal set: eight scene objects attached, a
// few camera updates counted, the handles destroyed.
#include "fuzzCommon.h"
#include <3d/ost_mesh.h>
#include <ioSys/ost_memIo.h>
#include <math/ost_tmatrixOps.h>
#include <portalRooms.h>
#include <scene/ost_portalVis.h>
#include <string.h>
#include <vector>

namespace
{
void make_rooms()
{
  std::vector<uint8_t> bytes = write_mesh_stream(make_portal_rooms_mesh(PortalRoomsSpec()));
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  Mesh m;
  m.load(cb);
  create_portal_visibility(m);
}

void look(float x, float dir)
{
  TMatrix view;
  view.identity();
  // camera axes (0 0 -dir), (0 1 0), (dir 0 0): the inverse is the transpose
  view.m[0][0] = 0, view.m[0][2] = dir;
  view.m[2][0] = -dir, view.m[2][2] = 0;
  Point3 pos(x, 1.5f, 2);
  for (int c = 0; c < 3; c++)
    view.m[3][c] = -(pos.x * view.m[0][c] + pos.y * view.m[1][c] + pos.z * view.m[2][c]);
  update_portal_visibility(view, pos, 1, 1, 0.1f);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  std::vector<uint8_t> chunk = fuzz_level_chunk("SCNP", data, size);
  const int N = 8;
  PortalVisObject *handles[N] = {};
  BBox3 boxes[N];
  for (int i = 0; i < N; i++)
  {
    boxes[i].lim[0] = Point3(float(i), 0, 0);
    boxes[i].lim[1] = Point3(float(i) + 1, 1, 1);
  }
  fuzz_guard([&] {
    make_rooms();
    InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
    cb.beginTaggedBlock();
    load_portvis_scene_chunk(cb, handles, boxes, N);
    look(2, 1);
    look(-5, 1);
    look(6, -1);
  });
  for (PortalVisObject *h : handles)
    delete h;
  release_portal_visibility();
  return 0;
}
