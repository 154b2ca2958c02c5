#pragma once
#include <binWriter.h>
#include <array>

// Writer of mesh streams: version 1 (colours as r, g, b) or 2, every array an int32 count and
// its elements. Texture-coordinate sets beyond the tenth are written as given (readers skip them).
struct MeshStreamSpec
{
  using V2 = std::array<float, 2>;
  using V3 = std::array<float, 3>;
  using V4 = std::array<float, 4>;
  using Tri = std::array<int, 3>;
  struct Face
  {
    Tri v;
    uint32_t smgr = 0;
    uint32_t spare = 0; // the word after the smoothing groups (portal meshes: material id)
  };
  struct TexSet
  {
    std::vector<V2> tvert;
    std::vector<Tri> tface;
  };
  struct Extra
  {
    uint8_t type = 2, vsize = 8, u = 0, ui = 0;
    std::vector<Tri> fc;
    std::vector<uint8_t> data;
  };

  int version = 2;
  std::vector<V3> vert;
  std::vector<Face> face;
  std::vector<TexSet> tsets;
  std::vector<V4> cvert; // version 1 writes r, g, b only
  std::vector<Tri> cface;
  std::vector<int> ntab, nlist;
  std::vector<Tri> nface;
  std::vector<V3> faceNorm, vertNorm;
  std::vector<uint8_t> faceFlags;
  std::vector<Extra> extra;
};

std::vector<uint8_t> write_mesh_stream(const MeshStreamSpec &spec);
// A w x h grid of unit quads in the XZ plane facing +Y (two faces each, smoothing group 1), with
// one texture set mapping it to [0, 1] and face flags 7.
MeshStreamSpec make_grid_mesh(int w, int h);
