#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Builder of static-scene ray tracer entries: triangles with material names sorted into a sparse
// grid of blocks, an octree per block down to cells and a sphere tree per cell, written as an
// "RTdump" image (plain or zlib-packed) and wrapped as a tagged or older-form tracer entry.
struct RtDumpDesc
{
  std::vector<float> verts;         // x, y, z per vertex
  std::vector<uint32_t> faces;      // three vertex indices per triangle
  std::vector<uint8_t> faceFlags;   // flag byte per triangle (missing: 3, both sides)
  std::vector<uint8_t> faceMat;     // index into matNames per triangle (missing: 0)
  std::vector<std::string> matNames;
  float cellSize[3] = {1, 1, 1};
  int blockShift = 3;               // blocks of 2^shift cells per axis
  int leafSize = 4;                 // most references in a sphere-tree leaf
  bool childrenFirst = false;       // sphere-tree nodes written after their children, not before

  int faceCount() const { return int(faces.size() / 3); }
  void addTriangle(const float *a, const float *b, const float *c, uint8_t flags = 3, uint8_t mat = 0);
  // Two triangles a, b, c and a, c, d.
  void addQuad(const float *a, const float *b, const float *c, const float *d, uint8_t flags = 3, uint8_t mat = 0);
  // A height field of nx by nz cells of size cell from (x0, z0): heights holds (nx + 1) * (nz + 1)
  // values, x running fastest; two triangles per cell, facing up.
  void addHeightGrid(float x0, float z0, float cell, int nx, int nz, const float *heights, uint8_t flags = 3,
    uint8_t mat = 0);
};

// The image the tracer keeps (header, tables, grid, trees, references).
std::vector<uint8_t> build_rtdump_image(const RtDumpDesc &desc);
// "RTdump", version, size, then the image (negated size and a zlib stream when packed).
std::vector<uint8_t> write_rtdump(const std::vector<uint8_t> &image, bool packed, int version = 338);
// A whole entry around an RTdump: tagged (0xFF3176FF, material bytes, padding, name image) or the
// older form (material indices as u32, name list with u16 lengths).
std::vector<uint8_t> write_rt_entry(const std::vector<uint8_t> &rtdump, const std::vector<uint8_t> &face_mats,
  const std::vector<std::string> &names, bool tagged);
// Built, written and wrapped in one step.
std::vector<uint8_t> write_rt_entry(const RtDumpDesc &desc, bool tagged, bool packed);
