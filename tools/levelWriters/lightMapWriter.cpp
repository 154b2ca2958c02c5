/*
 * Builds "2DLM" light maps in three steps. make_light_map_triangle derives a triangle's x-z
 * circle, lowest height and axes from its vertices. bin_light_map_cells groups triangle indices
 * into square cells. write_light_map then writes the header, vertices, triangles and cells in that
 * order, and writes only the cells already in desc.cells, so binning must come first.
 * write_uniform_light_map chains all three.
 */
#include "lightMapWriter.h"
#include <binWriter.h>
#include <math.h>
#include <string.h>
#include <algorithm>
#include <map>
#include <utility>

LightMapTriangle make_light_map_triangle(const std::vector<LightMapVertex> &verts, int i0, int i1, int i2)
{
  LightMapTriangle t;
  t.idx[0] = i0, t.idx[1] = i1, t.idx[2] = i2;
  const float *p[3] = {verts[i0].pos, verts[i1].pos, verts[i2].pos};
  // The centre and radius use x and z only; height enters only through minY. For (0,0,0), (1,0,0)
  // and (0,0,1) the centre is (1/3, 1/3) and r2 is 5/9, which is stored times 1.1025.
  t.cx = (p[0][0] + p[1][0] + p[2][0]) / 3;
  t.cz = (p[0][2] + p[1][2] + p[2][2]) / 3;
  float r2 = 0;
  for (const float *q : p)
    r2 = std::max(r2, (q[0] - t.cx) * (q[0] - t.cx) + (q[2] - t.cz) * (q[2] - t.cz));
  t.radius2 = r2 * 1.05f * 1.05f;
  t.minY = std::min({p[0][1], p[1][1], p[2][1]});

  // u = p'.M e1 and v = p'.M e2 with M = (E E^T)^-1, E = [e1 e2]; M = d d^T + a a^T by Cholesky
  double e1x = p[1][0] - p[0][0], e1z = p[1][2] - p[0][2], e2x = p[2][0] - p[0][0], e2z = p[2][2] - p[0][2];
  double g00 = e1x * e1x + e2x * e2x, g01 = e1x * e1z + e2x * e2z, g11 = e1z * e1z + e2z * e2z;
  double det = g00 * g11 - g01 * g01;
  // Collinear x-z positions give det 0, and the triangle keeps zero axes.
  if (det <= 0)
    return t;
  double m00 = g11 / det, m01 = -g01 / det, m11 = g00 / det;
  // In the example above the matrix is the identity, so l00 = 1, l10 = 0 and l11 = 1, which gives
  // d = (1, 0) and a = (0, 1). The max with 0 stops rounding from taking the root of a tiny
  // negative.
  double l00 = sqrt(m00), l10 = m01 / l00, l11 = sqrt(std::max(0.0, m11 - l10 * l10));
  t.dx = float(l00), t.dz = float(l10);
  t.ax = 0, t.az = float(l11);
  return t;
}

void bin_light_map_cells(LightMapDesc &desc, float margin)
{
  // std::map orders keys by x, then z, so cells are appended in that order, each listing triangles
  // by rising index. Cells already in desc.cells are kept.
  std::map<std::pair<int, int>, std::vector<int32_t>> grid;
  for (size_t i = 0; i < desc.tris.size(); i++)
  {
    const LightMapTriangle &t = desc.tris[i];
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (int k = 0; k < 3; k++)
      for (int a = 0; a < 2; a++)
      {
        float c = desc.verts[t.idx[k]].pos[a * 2];
        lo[a] = std::min(lo[a], c), hi[a] = std::max(hi[a], c);
      }
    const float cs = desc.cellSize;
    // Cell x covers [x cs, (x + 1) cs), and the max keeps at least one cell per axis. With cs 4, x
    // from 0 to 4 and margin 0.05: x0 = floor(-0.0125) = -1 and x1 = ceil(1.0125) - 1 = 1.
    int x0 = int(floorf((lo[0] - margin) / cs)), x1 = std::max(x0, int(ceilf((hi[0] + margin) / cs)) - 1);
    int z0 = int(floorf((lo[1] - margin) / cs)), z1 = std::max(z0, int(ceilf((hi[1] + margin) / cs)) - 1);
    for (int z = z0; z <= z1; z++)
      for (int x = x0; x <= x1; x++)
        grid[{x, z}].push_back(int32_t(i));
  }
  for (auto &[key, tris] : grid)
  {
    LightMapCell c;
    c.cx = key.first, c.cz = key.second;
    c.tris = std::move(tris);
    desc.cells.push_back(std::move(c));
  }
}

std::vector<uint8_t> write_light_map(const LightMapDesc &desc)
{
  BinWriter w;
  w.bytes(desc.magic, 4);
  w.i32(desc.version);
  w.i32(desc.type);
  w.i32(desc.storedVerts != -1 ? desc.storedVerts : int32_t(desc.verts.size()));
  w.i32(desc.storedFaces != -1 ? desc.storedFaces : int32_t(desc.tris.size()));
  w.floats(desc.heights, 3);
  w.floats(desc.defaultRecord, 27);
  for (const LightMapVertex &v : desc.verts)
  {
    w.floats(v.pos, 3);
    w.floats(&v.layer[0][0], 81);
  }
  for (const LightMapTriangle &t : desc.tris)
  {
    for (int k = 0; k < 3; k++)
      w.i32(t.idx[k]);
    // Each triangle record is 44 bytes: three indices, then these eight floats.
    const float f[] = {t.radius2, t.cx, t.minY, t.cz, t.ax, t.az, t.dx, t.dz};
    w.floats(f, 8);
  }
  w.f32(desc.cellSize);
  for (const LightMapCell &c : desc.cells)
  {
    w.i32(c.cx);
    w.i32(c.cz);
    w.i32(int32_t(c.tris.size()));
    for (int32_t i : c.tris)
      w.i32(i);
  }
  if (desc.terminator)
    w.zeros(12);
  return w.buf;
}

std::vector<uint8_t> write_uniform_light_map(const float rec[27])
{
  LightMapDesc d;
  d.verts.resize(3);
  // With cellSize 64 and the default margin, x and z run from floor(-100.05/64) = -2 to
  // ceil(100.05/64) - 1 = 1. That gives 16 cells, each listing triangle 0, although the triangle
  // covers only half the square.
  float pos[3][3] = {{-100, 0, -100}, {100, 0, -100}, {-100, 0, 100}};
  for (int i = 0; i < 3; i++)
  {
    memcpy(d.verts[i].pos, pos[i], sizeof(pos[i]));
    for (int l = 0; l < 3; l++)
      memcpy(d.verts[i].layer[l], rec, 27 * sizeof(float));
  }
  d.cellSize = 64;
  d.tris = {make_light_map_triangle(d.verts, 0, 1, 2)};
  bin_light_map_cells(d);
  return write_light_map(d);
}
