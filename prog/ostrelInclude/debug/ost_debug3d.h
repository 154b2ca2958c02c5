#pragma once
#include <generic/ost_tab.h>
#include <math/ost_bbox.h>
#include <math/ost_color.h>
#include <math/ost_point3.h>
#include <math/ost_tmatrix.h>
#include <stdint.h>

// Debug 3D drawing: coloured lines, boxes, wire spheres and circles, capsules, sprites and
// quads, lines that fade out over ten frames, and the display gamma ramp. Main thread only;
// every call talks to the render driver directly and needs no shader material.

// Buffered primitives: only add to the line buffer, through the debug transform. Bracket them
// with begin_debug_draw / end_debug_draw.
void add_debug_line(const Point3 &p0, const Point3 &p1, Z3DCOLOR color0, Z3DCOLOR color1);
void add_debug_polyline(int n, const Point3 *points, Z3DCOLOR color);
void add_debug_box(const BBox3 &box, Z3DCOLOR color);
void add_debug_sphere(const Point3 &center, float radius, Z3DCOLOR color);
void add_debug_circle(const Point3 &center, const Point3 &axis_u, const Point3 &axis_v, float radius, Z3DCOLOR color);

void begin_debug_draw(bool z_write);
void end_debug_draw();
void flush_debug_lines();
void set_debug_vs_consts();

// Self-contained drawing: each makes its own bracket (z writes on); points are in the space of
// the device's current world transform.
void draw_debug_line(const Point3 &p0, const Point3 &p1, Z3DCOLOR color);
void draw_debug_polyline(const Point3 *points, int n, Z3DCOLOR color);
void draw_debug_sphere(const Point3 &center, float radius, Z3DCOLOR color);
void draw_debug_bbox(const TMatrix &tm, const BBox3 &box, Z3DCOLOR color);

// The caller's capsule: draw_debug_capsule reads a, b, dir and r; draw_debug_capsule_ends
// reads ends[0], ends[1] and r.
struct DebugCapsule
{
  Point3 ends[2];
  Point3 a, b;
  Point3 dir; // unit vector from a towards b
  float r;
};
void draw_debug_capsule(const DebugCapsule &c, Z3DCOLOR color);
void draw_debug_capsule_ends(const DebugCapsule &c, Z3DCOLOR color);

// Fixed-function: no shader bound, world, view and projection set by the caller.
void draw_debug_sprite(const Point3 &pos, float size, int texture_index, Z3DCOLOR color);
void draw_debug_quad(const Point3 corners[4], Z3DCOLOR color);

// Fading lines, in world space; draw_fading_debug_lines once a frame.
void add_fading_debug_line(Point3 p0, Point3 p1, Z3DCOLOR color);
void add_fading_debug_box(BBox3 box, Z3DCOLOR color);
void draw_fading_debug_lines();

// Display gamma ramp: value(i) = round(pow(i / 255, 1 / gamma) * 65535); gamma <= 0 means 1.
void set_gamma(float gamma);
// The ramp set_gamma sends, for one channel.
void make_gamma_ramp(float gamma, uint16_t out_ramp[256]);

// Points the work cycle's debug-line and gamma hooks at this module.
void install_debug3d_driver_hooks();

// State, readable for tests and tools.
struct DebugLineVertex
{
  float x, y, z;
  uint32_t color;
};
static_assert(sizeof(DebugLineVertex) == 16, "debug line vertex is 16 bytes");

struct FadingDebugLine
{
  Point3 p0, p1;
  Z3DCOLOR color;
  int frame;
};
static_assert(sizeof(FadingDebugLine) == 32, "fading line record is 32 bytes");

enum
{
  DEBUG_LINE_BUFFER_LINES = 5000,
  DEBUG_FADING_LIFE = 10,
  DEBUG_LINE_FVF = 0x42,   // XYZ | DIFFUSE
  DEBUG_SPRITE_FVF = 0x142 // XYZ | DIFFUSE | TEX1
};

// Applied to every point added to the line buffer; identity at start.
extern TMatrix debug_transform;
// Lines waiting in the buffer.
int debug_lines_held();
// Oldest first; grows 8 records at a time.
extern Tab<FadingDebugLine> fading_debug_lines;
// Stamped on new fading lines; advanced by draw_fading_debug_lines.
extern int fading_debug_frame;
// The four sprite textures (nothing fills them: sprites draw untextured).
class BaseTexture;
extern BaseTexture *debug_sprite_textures[4];
// Red and blue of sprite and quad colours exchanged (the driver's colour-swap setting).
extern bool debug_swap_rb;
// Forgets the debug shader handles after the driver released its shader tables (device gone).
void forget_debug_shaders();
