/*
 * Serializes a MeshStreamSpec into the mesh-stream byte layout and builds a sample grid mesh.
 * Arrays of plain elements go through put_array as an int32 count followed by the raw element
 * bytes. Faces, texture sets, colours and extra channels are written field by field.
 */
#include "meshWriter.h"

namespace
{
// Elements are copied raw by sizeof(T), so a vector of three Tri writes the count 3, then 36 bytes
// of packed ints.
template <class T>
void put_array(BinWriter &w, const std::vector<T> &v)
{
  w.i32((int)v.size());
  w.bytes(v.data(), v.size() * sizeof(T));
}
} // namespace

std::vector<uint8_t> write_mesh_stream(const MeshStreamSpec &s)
{
  BinWriter w;
  w.i32(s.version);
  put_array(w, s.vert);
  w.i32((int)s.face.size());
  for (const MeshStreamSpec::Face &f : s.face)
  {
    w.bytes(f.v.data(), 12);
    w.u32(f.smgr);
    w.u32(f.spare);
  }
  w.i32((int)s.tsets.size());
  for (const MeshStreamSpec::TexSet &t : s.tsets)
  {
    put_array(w, t.tvert);
    put_array(w, t.tface);
  }
  // Version 1 keeps the count but drops each colour's fourth float: 12 bytes per colour instead of
  // 16.
  if (s.version == 1)
  {
    w.i32((int)s.cvert.size());
    for (const MeshStreamSpec::V4 &c : s.cvert)
      w.floats(c.data(), 3);
  }
  else
    put_array(w, s.cvert);
  put_array(w, s.cface);
  put_array(w, s.ntab);
  put_array(w, s.nlist);
  put_array(w, s.nface);
  put_array(w, s.faceNorm);
  put_array(w, s.vertNorm);
  put_array(w, s.faceFlags);
  w.i32((int)s.extra.size());
  for (const MeshStreamSpec::Extra &e : s.extra)
  {
    w.u8(e.type);
    w.u8(e.vsize);
    w.u8(e.u);
    w.u8(e.ui);
    put_array(w, e.fc);
    put_array(w, e.data);
  }
  return w.buf;
}

MeshStreamSpec make_grid_mesh(int w, int h)
{
  MeshStreamSpec s;
  MeshStreamSpec::TexSet uv;
  for (int z = 0; z <= h; z++)
    for (int x = 0; x <= w; x++)
    {
      // Vertices go row by row, w + 1 per row. With w = 2, the vertex at (x, z) has index z * 3 +
      // x, and its uv is (x / w, z / h).
      s.vert.push_back({(float)x, 0.f, (float)z});
      uv.tvert.push_back({(float)x / w, (float)z / h});
    }
  for (int z = 0; z < h; z++)
    for (int x = 0; x < w; x++)
    {
      // a and b are this row's corners and c and d the same x one row up. With w = 2, the quad at
      // x = 1, z = 0 has a = 1, b = 2, c = 4, d = 5, which gives the faces {1, 2, 4} and {2, 5,
      // 4}.
      int a = z * (w + 1) + x, b = a + 1, c = a + w + 1, d = c + 1;
      for (MeshStreamSpec::Tri t : {MeshStreamSpec::Tri{a, b, c}, MeshStreamSpec::Tri{b, d, c}})
      {
        // The texture face repeats the position indices, since the uv vertices run parallel to the
        // positions.
        s.face.push_back({t, 1});
        uv.tface.push_back(t);
        s.faceFlags.push_back(7);
      }
    }
  s.tsets.push_back(uv);
  return s;
}
