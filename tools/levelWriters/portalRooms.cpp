/*
 * Builds a row of box rooms as one mesh, with one material id per room. Each room has its own
 * eight corners. Doors add four hole vertices after all the corners. A wall with a door becomes a
 * frame around the hole, and the hole's vertices are used by both neighbouring rooms. Builder::tri
 * sets each triangle's winding from an outward direction.
 */
#include "portalRooms.h"

namespace
{
using V3 = MeshStreamSpec::V3;

V3 sub(const V3 &a, const V3 &b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
V3 cross(const V3 &a, const V3 &b)
{
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

struct Builder
{
  MeshStreamSpec m;
  uint32_t mat = 0;

  // Swaps b and c when (c - a) x (b - a) points against out. A zero dot product keeps the order as
  // given.
  void tri(int a, int b, int c, const V3 &out)
  {
    V3 n = cross(sub(m.vert[c], m.vert[a]), sub(m.vert[b], m.vert[a]));
    if (n[0] * out[0] + n[1] * out[1] + n[2] * out[2] < 0)
      std::swap(b, c);
    m.face.push_back({{a, b, c}, 1, mat});
  }
  // Corners must run round the quad in order, since it is split along q0-q2.
  void quad(const int *q, const V3 &out)
  {
    tri(q[0], q[1], q[2], out);
    tri(q[0], q[2], q[3], out);
  }
  // A wall ring of four outer corners around four hole corners, in matching order.
  void frame(const int *o, const int *h, const V3 &out)
  {
    for (int k = 0; k < 4; k++)
    {
      int k1 = (k + 1) % 4;
      tri(o[k], o[k1], h[k1], out);
      tri(o[k], h[k1], h[k], out);
    }
  }
};
} // namespace

MeshStreamSpec make_portal_rooms_mesh(const PortalRoomsSpec &spec)
{
  Builder b;
  const float L = spec.size[0], H = spec.size[1], D = spec.size[2];
  int n = spec.rooms;
  for (int i = 0; i < n; i++)
    for (int c = 0; c < 8; c++)
      b.m.vert.push_back({(i + (c >> 2 & 1)) * L, (c >> 1 & 1) * H, (c & 1) * D});
  // door k sits in the wall x = k L; -1 when there is none
  std::vector<int> door(n + 1, -1);
  for (int k = 0; k <= n; k++)
  {
    if ((k == 0 && !spec.frontDoor) || (k == n && !spec.backDoor))
      continue;
    // With the defaults, door 0 gets vertices 16..19, door 1 gets 20..23 and door 2 stays -1. Room
    // 0's far wall and room 1's near wall both frame 20..23.
    door[k] = int(b.m.vert.size());
    const float *d = spec.door;
    float yz[4][2] = {{d[0], d[2]}, {d[1], d[2]}, {d[1], d[3]}, {d[0], d[3]}};
    for (auto &p : yz)
      b.m.vert.push_back({k * L, p[0], p[1]});
  }
  for (int i = 0; i < n; i++)
  {
    b.mat = uint32_t(i);
    auto c = [&](int x, int y, int z) { return i * 8 + x * 4 + y * 2 + z; };
    for (int side = 0; side < 2; side++)
    {
      // x walls, corners in the door's (y, z) order
      int o[4] = {c(side, 0, 0), c(side, 1, 0), c(side, 1, 1), c(side, 0, 1)};
      V3 out = {side ? 1.f : -1.f, 0, 0};
      int k = i + side;
      if (door[k] >= 0)
      {
        int h[4] = {door[k], door[k] + 1, door[k] + 2, door[k] + 3};
        b.frame(o, h, out);
      }
      else
        b.quad(o, out);
      int fy[4] = {c(0, side, 0), c(1, side, 0), c(1, side, 1), c(0, side, 1)};
      b.quad(fy, {0, side ? 1.f : -1.f, 0});
      int fz[4] = {c(0, 0, side), c(1, 0, side), c(1, 1, side), c(0, 1, side)};
      b.quad(fz, {0, 0, side ? 1.f : -1.f});
    }
  }
  return b.m;
}
