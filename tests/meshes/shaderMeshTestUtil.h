#pragma once
#include <3d/ost_mesh.h>
#include <string.h>

// Two triangles (0, 1, 2) and (1, 3, 2) over the left half of the screen in clip coordinates.
inline void make_left_half_quad(Mesh &m)
{
  m.vert.resize(4);
  m.vert[0] = Point3(-1, 1, 0.5f), m.vert[1] = Point3(0, 1, 0.5f), m.vert[2] = Point3(-1, -1, 0.5f),
  m.vert[3] = Point3(0, -1, 0.5f);
  m.face.resize(2);
  memset(&m.face[0], 0, sizeof(Mesh::Face) * 2);
  m.face[0].v[0] = 0, m.face[0].v[1] = 1, m.face[0].v[2] = 2;
  m.face[1].v[0] = 1, m.face[1].v[1] = 3, m.face[1].v[2] = 2;
}
