/*
 * Draws single debug shapes at once. Lines, polylines, spheres, boxes and capsules go through
 * WorldBracket: it copies the device world transform into debug_transform and starts a debug
 * batch, then on scope exit flushes the batch and restores the world transform. Sprites and quads
 * instead set texture stage and blend states themselves and draw a triangle strip directly. Also
 * builds gamma ramps and installs the line and gamma hooks into the driver.
 */
#include "debug3dInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <math/ost_tmatrixOps.h>
#include <workCycle/ost_driverHooks.h>
#include <math.h>

using namespace tmops;

// draw_debug_sprite selects one of these by texture_index, clamped to 0..3.
BaseTexture *debug_sprite_textures[4] = {};
bool debug_swap_rb = false;

namespace
{
// The device's world transform goes into the debug transform for one bracket and is set back after.
struct WorldBracket
{
  // Restored in the destructor, because begin_debug_draw sets the world transform to identity.
  TMatrix saved;
  explicit WorldBracket(const TMatrix *pre = nullptr)
  {
    if (!gettm(TM_WORLD, &saved))
      saved.identity();
    // The box's matrix is combined with the saved world transform, so the corners pass through
    // both.
    if (pre)
      mul_tm(*pre, saved, debug_transform);
    else
      debug_transform = saved;
    begin_debug_draw(true);
  }
  ~WorldBracket()
  {
    // Held lines are flushed before the world transform is put back.
    end_debug_draw();
    settm(TM_WORLD, saved);
  }
};

// A zero-length vector stays zero instead of dividing by zero.
Point3 unit_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

// Draws two end spheres, the axis, and four side lines offset by r along two directions
// perpendicular to d. When d lies nearly on x, crossing it with the x axis gives almost nothing,
// so the y axis is used instead. Each inner call opens its own bracket.
void capsule(const Point3 &a, const Point3 &b, const Point3 &d, float r, Z3DCOLOR color)
{
  draw_debug_sphere(a, r, color);
  draw_debug_sphere(b, r, color);
  draw_debug_line(b, a, color);
  Point3 w = fabsf(d.x) >= 0.999f ? cross(Point3(0, 1, 0), d) : cross(d, Point3(1, 0, 0));
  Point3 sa = mul(unit_or_zero(w), r);
  Point3 sb = mul(unit_or_zero(cross(sa, d)), r);
  draw_debug_line(add(b, sa), add(a, sa), color);
  draw_debug_line(sub(b, sa), sub(a, sa), color);
  draw_debug_line(add(b, sb), add(a, sb), color);
  draw_debug_line(sub(b, sb), sub(a, sb), color);
}

void check_stage(bool ok)
{
  if (!ok)
    set_last_error("stagestate error");
}
} // namespace

uint32_t debug_vertex_color(Z3DCOLOR c)
{
  // Example: 0x11223344 becomes 0x11443322; the other two bytes are kept.
  if (debug_swap_rb)
    return (c.u & 0xFF00FF00u) | ((c.u >> 16) & 0xFF) | ((c.u & 0xFF) << 16);
  return c.u;
}

void draw_debug_line(const Point3 &p0, const Point3 &p1, Z3DCOLOR color)
{
  WorldBracket b;
  add_debug_line(p0, p1, color, color);
}

void draw_debug_polyline(const Point3 *points, int n, Z3DCOLOR color)
{
  if (!points || n <= 1)
    return;
  WorldBracket b;
  add_debug_polyline(n, points, color);
}

void draw_debug_sphere(const Point3 &center, float radius, Z3DCOLOR color)
{
  if (radius < 0.f)
    return;
  WorldBracket b;
  add_debug_sphere(center, radius, color);
}

void draw_debug_bbox(const TMatrix &tm, const BBox3 &box, Z3DCOLOR color)
{
  // A box with min above max on any axis draws nothing.
  if (box.lim[0].x > box.lim[1].x || box.lim[0].y > box.lim[1].y || box.lim[0].z > box.lim[1].z)
    return;
  WorldBracket b(&tm);
  add_debug_box(box, color);
}

void draw_debug_capsule(const DebugCapsule &c, Z3DCOLOR color) { capsule(c.a, c.b, c.dir, c.r, color); }

void draw_debug_capsule_ends(const DebugCapsule &c, Z3DCOLOR color)
{
  capsule(c.ends[0], c.ends[1], unit_or_zero(sub(c.ends[1], c.ends[0])), c.r, color);
}

void draw_debug_sprite(const Point3 &pos, float size, int texture_index, Z3DCOLOR color)
{
  TMatrix wv, inv;
  get_world_view_tm(wv);
  // The inverted rotation part gives the camera's right and up axes in world space, so the quad
  // faces the viewer. A singular matrix falls back to identity.
  if (!inverse33(wv, inv))
    inv.identity();
  Point3 r = mul(axis(inv, 0), size), u = mul(axis(inv, 1), size);
  struct SpriteVertex
  {
    Point3 p;
    uint32_t color;
    float u, v;
  };
  static_assert(sizeof(SpriteVertex) == 24, "sprite vertex is 24 bytes");
  uint32_t c = debug_vertex_color(color);
  // Strip order is pos - r - u, pos - r + u, pos + r - u, pos + r + u, with UVs to match.
  SpriteVertex v[4] = {{sub(sub(pos, r), u), c, 0, 1}, {add(sub(pos, r), u), c, 0, 0}, {sub(add(pos, r), u), c, 1, 1},
    {add(add(pos, r), u), c, 1, 0}};

  set_fvf_vdecl(DEBUG_SPRITE_FVF);
  if (texture_index < 0 || texture_index > 3)
    texture_index = 0;
  settex(debug_sprite_textures[texture_index], 0);
  enable_alpha_test(D3DCMP_GREATER, 0);
  enable_alpha_blend(D3DBLEND_ONE, D3DBLEND_INVSRCALPHA);
  // The && chain stops at the first failed call and records the error once.
  check_stage(set_stage_color_op(0, D3DTOP_MODULATE) && set_stage_color_arg1(0, D3DTA_TEXTURE) &&
              set_stage_color_arg2(0, D3DTA_DIFFUSE) && set_stage_alpha_op(0, D3DTOP_MODULATE) &&
              set_stage_alpha_arg1(0, D3DTA_TEXTURE) && set_stage_alpha_arg2(0, D3DTA_DIFFUSE) &&
              set_stage_color_op(1, D3DTOP_DISABLE) && set_stage_alpha_op(1, D3DTOP_DISABLE) &&
              reset_texcoord_index() && set_stage_texture_transform(0, false));
  // Source alpha ZERO and destination ONE keep the target's alpha unchanged while colour blends.
  enable_separate_alpha_blend(D3DBLEND_ZERO, D3DBLEND_ONE);
  draw_up(D3DPT_TRIANGLESTRIP, 2, v, sizeof(SpriteVertex));
  disable_separate_alpha_blend();
}

void draw_debug_quad(const Point3 corners[4], Z3DCOLOR color)
{
  uint32_t c = debug_vertex_color(color);
  DebugLineVertex v[4];
  for (int i = 0; i < 4; i++)
    v[i] = {corners[i].x, corners[i].y, corners[i].z, c};
  set_fvf_vdecl(DEBUG_LINE_FVF);
  enable_alpha_test(D3DCMP_GREATER, 0);
  enable_alpha_blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  check_stage(set_stage_color_op(0, D3DTOP_SELECTARG1) && set_stage_color_arg1(0, D3DTA_DIFFUSE) &&
              set_stage_alpha_op(0, D3DTOP_SELECTARG1) && set_stage_alpha_arg1(0, D3DTA_DIFFUSE) &&
              set_stage_color_op(1, D3DTOP_DISABLE) && set_stage_alpha_op(1, D3DTOP_DISABLE));
  enable_separate_alpha_blend(D3DBLEND_ZERO, D3DBLEND_ONE);
  // With culling off, the quad shows whichever way its corners wind.
  set_cull_mode(D3DCULL_NONE);
  draw_up(D3DPT_TRIANGLESTRIP, 2, v, sizeof(DebugLineVertex));
  set_cull_mode(D3DCULL_CCW); // the driver turns it clockwise while mirrored
  disable_separate_alpha_blend();
}

void make_gamma_ramp(float gamma, uint16_t out_ramp[256])
{
  // A gamma of zero or below gives a linear ramp. With gamma 2, entry 128 is sqrt(128/255) *
  // 65535, about 46431.
  double inv = gamma > 0.f ? 1.0 / gamma : 1.0;
  for (int i = 0; i < 256; i++)
    out_ramp[i] = (uint16_t)lround(pow(i / 255.0, inv) * 65535.0);
}

void set_gamma(float gamma)
{
  uint16_t ramp[256];
  make_gamma_ramp(gamma, ramp);
  set_gamma_ramp(ramp, ramp, ramp);
}

void install_debug3d_driver_hooks()
{
  driver_hooks.drawDebugLine = draw_debug_line;
  driver_hooks.setGamma = set_gamma;
}
