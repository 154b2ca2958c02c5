#pragma once
#include <stdint.h>
#include <vector>

// Writer of "2DLM" light maps: header, vertex records with a lighting record per layer, triangle
// records, the cell size and the cell list. The helpers derive a triangle's bounding circle and
// barycentric axes from the vertex positions and bin triangles into cells, as the level tools do.
struct LightMapVertex
{
  float pos[3] = {0, 0, 0};
  float layer[3][27] = {};
};

struct LightMapTriangle
{
  int32_t idx[3] = {0, 0, 0};
  float radius2 = 0, cx = 0, minY = 0, cz = 0;
  float ax = 0, az = 0, dx = 0, dz = 0;
};

struct LightMapCell
{
  int32_t cx = 0, cz = 0;
  std::vector<int32_t> tris;
};

struct LightMapDesc
{
  char magic[4] = {'2', 'D', 'L', 'M'};
  int32_t version = 1536, type = 3;
  // written in place of the real counts when not -1 (for broken headers)
  int32_t storedVerts = -1, storedFaces = -1;
  float heights[3] = {0, 1, 2};
  float defaultRecord[27] = {};
  std::vector<LightMapVertex> verts;
  std::vector<LightMapTriangle> tris;
  float cellSize = 4;
  std::vector<LightMapCell> cells;
  bool terminator = true; // the closing (0, 0, 0) record
};

// A triangle over verts i0, i1, i2 with its circle (centroid, farthest vertex plus 5 %), lowest
// height and axes a, d such that u and v are the barycentric coordinates of i1 and i2.
LightMapTriangle make_light_map_triangle(const std::vector<LightMapVertex> &verts, int i0, int i1, int i2);
// Appends to desc.cells a cell for every cell of desc.cellSize whose inside a triangle's x-z
// bounds, grown by margin, overlap (the margin keeps the edge tolerance at the map's border).
void bin_light_map_cells(LightMapDesc &desc, float margin = 0.05f);
std::vector<uint8_t> write_light_map(const LightMapDesc &desc);
// A map of one big triangle (x and z within 100 of the origin) whose records are all rec.
std::vector<uint8_t> write_uniform_light_map(const float rec[27]);
