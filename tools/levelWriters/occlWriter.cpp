/*
 * Builds occluders for the "OCCL" chunk. Each has a 36-float shape (a box's eight corners and
 * inverse placement, or a quad's four corners and plane) and an info record of bounds, size and
 * kind. write_occl_payload writes all shapes before all infos, so both lists keep the same order.
 */
#include "occlWriter.h"
#include <binWriter.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <string.h>

// Seeds from the first point, so n must be at least 1.
static void bounds(OcclOccluder &o, const float (*pts)[3], int n)
{
  for (int k = 0; k < 3; k++)
  {
    o.bmin[k] = o.bmax[k] = pts[0][k];
    for (int i = 1; i < n; i++)
    {
      o.bmin[k] = fminf(o.bmin[k], pts[i][k]);
      o.bmax[k] = fmaxf(o.bmax[k], pts[i][k]);
    }
  }
}

OcclOccluder occl_box_occluder(const float m[4][3], float size)
{
  OcclOccluder o;
  o.kind = 0;
  o.size = size;
  float corners[8][3];
  for (int i = 0; i < 8; i++)
  {
    // Bits 0, 1 and 2 of i pick the sign along the first, second and third axis rows. With unit
    // axes at (10, 0, 0), corner 7 is (10.5, 0.5, 0.5).
    float l[3] = {(i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f};
    for (int c = 0; c < 3; c++)
      corners[i][c] = l[0] * m[0][c] + l[1] * m[1][c] + l[2] * m[2][c] + m[3][c];
  }
  for (int i = 0; i < 8; i++)
    for (int c = 0; c < 3; c++)
      o.shape[i * 3 + c] = corners[i][c];

  TMatrix tm, inv;
  memcpy(tm.m, m, sizeof(tm.m));
  if (!tmops::inverse_tm(tm, inv))
    memset(&inv, 0, sizeof(inv)); // a flat box: no way into its space
  // The inverse starts at float 24, right after the corners.
  memcpy(o.shape + 24, inv.m, sizeof(inv.m));
  bounds(o, corners, 8);
  return o;
}

OcclOccluder occl_quad_occluder(const float c[4][3], float size)
{
  OcclOccluder o;
  o.kind = 1;
  o.size = size;
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++)
      o.shape[i * 3 + k] = c[i][k];
  float a[3], b[3];
  for (int k = 0; k < 3; k++)
  {
    a[k] = c[1][k] - c[0][k];
    b[k] = c[2][k] - c[0][k];
  }
  float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  float len = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
  for (float &v : n)
    v = len > 0 ? v / len : 0;
  o.shape[12] = n[0];
  o.shape[13] = n[1];
  o.shape[14] = n[2];
  // On the plane n . p + d = 0. Corners (0,0,5), (1,0,5) and (0,1,5) give n = (0,0,1) and d = -5.
  o.shape[15] = -(n[0] * c[0][0] + n[1] * c[0][1] + n[2] * c[0][2]);
  bounds(o, c, 4);
  return o;
}

std::vector<uint8_t> write_occl_payload(const std::vector<OcclOccluder> &list)
{
  BinWriter w;
  w.i32(int32_t(list.size()));
  for (const OcclOccluder &o : list)
    w.floats(o.shape, 36);
  for (const OcclOccluder &o : list)
  {
    w.floats(o.bmin, 3);
    w.floats(o.bmax, 3);
    w.f32(o.size);
    w.i32(o.kind);
  }
  return w.buf;
}

std::vector<uint8_t> write_occl_chunk(const std::vector<OcclOccluder> &list)
{
  BinWriter w;
  w.beginBlock("OCCL");
  w.u32(0x20080514);
  std::vector<uint8_t> p = write_occl_payload(list);
  w.bytes(p.data(), p.size());
  w.endBlock();
  return w.buf;
}
