#pragma once
#include <meshWriter.h>

// Portal meshes for fixtures: rooms in a row along +x, room i spanning [i L, (i + 1) L] x
// [0, H] x [0, D] with material id i. Neighbouring rooms share a door (a hole whose four
// corners both rooms use) in their common wall; the first room's x = 0 wall and the last
// room's far wall can hold a door to the outside. Faces wind so that (v2 - v0) x (v1 - v0)
// points out of the room.
struct PortalRoomsSpec
{
  int rooms = 2;
  float size[3] = {4.f, 3.f, 4.f};        // L, H, D
  float door[4] = {0.5f, 2.5f, 1.5f, 2.5f}; // y0, y1, z0, z1 of every door
  bool frontDoor = true, backDoor = false;
};

MeshStreamSpec make_portal_rooms_mesh(const PortalRoomsSpec &spec);
