/*
 * Batches debug lines into a fixed buffer, transforming each point by debug_transform on the CPU.
 * The batch is drawn as a line list when the buffer fills or when end_debug_draw runs. Callers
 * bracket their adds with begin_debug_draw, which sets states and the lazily created shaders, sets
 * the world transform to identity and uploads the combined matrix. Also builds circle, sphere and
 * box outlines from single lines.
 */
#include "debug3dInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <d3d9/ost_d3d9.h>
#include <math.h>

TMatrix debug_transform = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}};

namespace
{
// Never holds more than DEBUG_LINE_BUFFER_LINES lines, because add_debug_line flushes as soon as
// the buffer fills.
DebugLineVertex line_verts[DEBUG_LINE_BUFFER_LINES * 2];
int lines_held = 0;
// -1 means not yet created. begin_debug_draw creates the shaders on demand, and
// forget_debug_shaders resets the handles.
int debug_vs = -1, debug_ps = -1;

// vs 1.1: dcl_position v0; dcl_color v1; dp4 r0.x..w, v0, c0..c3; mov oPos, r0; mov oD0, v1
const uint32_t DEBUG_VS_TOKENS[] = {
  0xFFFE0101,                                     // vs_1_1
  0x0000001F, 0x80000000, 0x900F0000,             // dcl_position v0
  0x0000001F, 0x8000000A, 0x900F0001,             // dcl_color v1
  0x00000009, 0x80010000, 0x90E40000, 0xA0E40000, // dp4 r0.x, v0, c0
  0x00000009, 0x80020000, 0x90E40000, 0xA0E40001, // dp4 r0.y, v0, c1
  0x00000009, 0x80040000, 0x90E40000, 0xA0E40002, // dp4 r0.z, v0, c2
  0x00000009, 0x80080000, 0x90E40000, 0xA0E40003, // dp4 r0.w, v0, c3
  0x00000001, 0xC00F0000, 0x80E40000,             // mov oPos, r0
  0x00000001, 0xD00F0000, 0x90E40001,             // mov oD0, v1
  0x0000FFFF,
};
// ps 1.1: mov r0, v0
const uint32_t DEBUG_PS_TOKENS[] = {0xFFFF0101, 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF};

// Points are row vectors and row 3 is the translation, applied before buffering.
inline void put(DebugLineVertex &v, const Point3 &p, Z3DCOLOR c)
{
  const TMatrix &t = debug_transform;
  v.x = p.x * t.m[0][0] + p.y * t.m[1][0] + p.z * t.m[2][0] + t.m[3][0];
  v.y = p.x * t.m[0][1] + p.y * t.m[1][1] + p.z * t.m[2][1] + t.m[3][1];
  v.z = p.x * t.m[0][2] + p.y * t.m[1][2] + p.z * t.m[2][2] + t.m[3][2];
  v.color = c.u;
}

// Calls fn(c_j, s_j, c_k, s_k) for the 24 segments of a circle: c and s are radius * cos and
// radius * sin of k * pi / 12, j the point before k.
template <class Fn>
void circle_segments(float r, Fn fn)
{
  float c[24], s[24];
  for (int k = 0; k < 24; k++)
  {
    float a = k * 0.2617994f;
    c[k] = r * cosf(a);
    s[k] = r * sinf(a);
  }
  for (int k = 0; k < 24; k++)
  {
    // Segment 0 joins point 23 back to point 0, closing the circle.
    int j = k ? k - 1 : 23;
    fn(c[j], s[j], c[k], s[k]);
  }
}

// u and v are not normalised, so the circle's size scales with their length.
Point3 along(const Point3 &o, const Point3 &u, float a, const Point3 &v, float b)
{
  return Point3(o.x + u.x * a + v.x * b, o.y + u.y * a + v.y * b, o.z + u.z * a + v.z * b);
}
} // namespace

int debug_lines_held() { return lines_held; }

void forget_debug_shaders() { debug_vs = debug_ps = -1; }

void debug_set_render_state(uint32_t state, uint32_t value)
{
  IDirect3DDevice9 *d = get_d3d_device();
  HRESULT hr = d ? d->SetRenderState((D3DRENDERSTATETYPE)state, value) : D3DERR_INVALIDCALL;
  // A missing device is reported as an invalid call; a lost device is not recorded.
  if (FAILED(hr) && hr != D3DERR_DEVICELOST)
    set_last_error_code(hr, "setstate error");
}

void flush_debug_lines()
{
  if (lines_held > 0)
    draw_up(D3DPT_LINELIST, lines_held, line_verts, sizeof(DebugLineVertex));
  lines_held = 0;
}

void add_debug_line(const Point3 &p0, const Point3 &p1, Z3DCOLOR color0, Z3DCOLOR color1)
{
  DebugLineVertex *v = line_verts + lines_held * 2;
  put(v[0], p0, color0);
  put(v[1], p1, color1);
  if (++lines_held >= DEBUG_LINE_BUFFER_LINES)
    flush_debug_lines();
}

void add_debug_polyline(int n, const Point3 *points, Z3DCOLOR color)
{
  if (!points)
    return;
  // An n of 1 or less adds nothing.
  for (int i = 0; i + 1 < n; i++)
    add_debug_line(points[i], points[i + 1], color, color);
}

void debug_box_edges(const BBox3 &box, Point3 out[24])
{
  const Point3 &a = box.lim[0], &b = box.lim[1];
  Point3 p[8];
  for (int i = 0; i < 8; i++)
    p[i] = Point3(i & 1 ? b.x : a.x, i & 2 ? b.y : a.y, i & 4 ? b.z : a.z);
  // Pairs of corner indices: the first four edges run along x, the next four along y and the last
  // four along z.
  static const uint8_t edges[24] = {0, 1, 2, 3, 4, 5, 6, 7, 0, 2, 1, 3, 4, 6, 5, 7, 0, 4, 1, 5, 2, 6, 3, 7};
  for (int i = 0; i < 24; i++)
    out[i] = p[edges[i]];
}

void add_debug_box(const BBox3 &box, Z3DCOLOR color)
{
  Point3 e[24];
  debug_box_edges(box, e);
  for (int i = 0; i < 24; i += 2)
    add_debug_line(e[i], e[i + 1], color, color);
}

void add_debug_sphere(const Point3 &c, float r, Z3DCOLOR color)
{
  if (r < 0.f)
    return;
  // Three circles, in the xy, xz and yz planes, make 72 lines.
  circle_segments(r, [&](float cj, float sj, float ck, float sk) {
    add_debug_line(Point3(c.x + cj, c.y + sj, c.z), Point3(c.x + ck, c.y + sk, c.z), color, color);
    add_debug_line(Point3(c.x + cj, c.y, c.z + sj), Point3(c.x + ck, c.y, c.z + sk), color, color);
    add_debug_line(Point3(c.x, c.y + cj, c.z + sj), Point3(c.x, c.y + ck, c.z + sk), color, color);
  });
  add_debug_line(Point3(c.x - r, c.y, c.z), Point3(c.x + r, c.y, c.z), color, color);
  add_debug_line(Point3(c.x, c.y - r, c.z), Point3(c.x, c.y + r, c.z), color, color);
  add_debug_line(Point3(c.x, c.y, c.z - r), Point3(c.x, c.y, c.z + r), color, color);
}

void add_debug_circle(const Point3 &c, const Point3 &u, const Point3 &v, float r, Z3DCOLOR color)
{
  if (r < 0.f)
    return;
  circle_segments(r, [&](float cj, float sj, float ck, float sk) {
    add_debug_line(along(c, u, cj, v, sj), along(c, u, ck, v, sk), color, color);
  });
  add_debug_line(along(c, u, r, v, 0.f), along(c, u, -r, v, 0.f), color, color);
  add_debug_line(along(c, u, 0.f, v, r), along(c, u, 0.f, v, -r), color, color);
}

void set_debug_vs_consts()
{
  TMatrix4 wvp;
  get_combined_tm(wvp);
  float c[16];
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 4; k++)
      c[r * 4 + k] = wvp.m[k][r];
  set_vs_const(0, c, 4);
}

// Sets opaque replace blending with depth test on; callers that want other blending set it after
// this call. Because the world transform is identity, vertices arrive already placed by
// debug_transform.
void begin_debug_draw(bool z_write)
{
  set_fvf_vdecl(DEBUG_LINE_FVF);
  set_depth_test(true);
  set_depth_write(z_write);
  if (debug_vs == -1)
    debug_vs = create_vertex_shader(DEBUG_VS_TOKENS);
  set_vertex_shader(debug_vs);
  if (debug_ps == -1)
    debug_ps = create_pixel_shader(DEBUG_PS_TOKENS);
  set_pixel_shader(debug_ps);
  enable_alpha_blend(D3DBLEND_ONE, D3DBLEND_ZERO);
  enable_separate_alpha_blend(D3DBLEND_ZERO, D3DBLEND_ZERO);
  disable_alpha_test();
  TMatrix4 ident;
  ident.identity();
  settm(TM_WORLD, ident); // marks the cached combined matrices stale
  set_debug_vs_consts();
}

void end_debug_draw()
{
  // Flushes before the states are reset, so held lines draw with the batch's states.
  flush_debug_lines();
  set_depth_test(true);
  set_depth_write(true);
  disable_alpha_blend();
  disable_separate_alpha_blend();
}
