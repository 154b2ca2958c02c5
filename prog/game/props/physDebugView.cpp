// The physics debug view.
#include "physDebugView.h"
#include <debug/ost_debug3d.h>
#include <math/ost_tmatrixOps.h>
#include <physics/ost_physShape.h>
#include <physics/ost_physWorld.h>
#include <waterBuoyancy.h>
#include <math.h>
#include <string.h>
#include <strings.h>

using namespace tmops;

// Only phys_debug_console_command in this file changes the flag; draw_physics_debug itself never
// tests it.
bool phys_debug_enabled = false;

namespace
{
// The sink that draw_physics_debug uses when it gets null. Spheres, capsules and boxes go straight
// to the immediate draw_debug calls. Cylinder lines and circles are queued between begin and end.
struct LinesDraw final : PhysDebugDraw
{
  void sphere(const Point3 &c, float r, uint32_t color) override { draw_debug_sphere(c, r, Z3DCOLOR(color)); }
  void capsule(const Point3 &a, const Point3 &b, float r, uint32_t color) override
  {
    draw_debug_sphere(a, r, Z3DCOLOR(color));
    draw_debug_sphere(b, r, Z3DCOLOR(color));
    draw_debug_line(a, b, Z3DCOLOR(color));
    // n is the unit axis, or (0,1,0) when both ends coincide. The helper axis switches to z when n
    // is close to x, so the cross product cannot vanish. u is scaled to length r, and v = n × u
    // also has length r because n is unit and perpendicular to u. Example: a=(0,0,0), b=(0,2,0),
    // r=0.5 gives n=(0,1,0), u=(0,0,-0.5) and v=(-0.5,0,0). The four side lines run at ±u and ±v.
    Point3 d = sub(b, a);
    float l = length(d);
    Point3 n = l > 0.f ? mul(d, 1.f / l) : Point3(0, 1, 0);
    Point3 u = cross(n, fabsf(n.x) > 0.9f ? Point3(0, 0, 1) : Point3(1, 0, 0));
    float ul = length(u);
    u = ul > 0.f ? mul(u, r / ul) : Point3(0, 0, 0);
    Point3 v = cross(n, u);
    for (const Point3 &o : {u, mul(u, -1.f), v, mul(v, -1.f)})
      draw_debug_line(add(a, o), add(b, o), Z3DCOLOR(color));
  }
  void bbox(const TMatrix &tm, const BBox3 &box, uint32_t color) override { draw_debug_bbox(tm, box, Z3DCOLOR(color)); }
  void begin() override
  {
    begin_debug_draw(false);
  }
  void line(const Point3 &a, const Point3 &b, uint32_t color) override { add_debug_line(a, b, Z3DCOLOR(color), Z3DCOLOR(color)); }
  void circle(const Point3 &c, const Point3 &u, const Point3 &v, float r, uint32_t color) override
  {
    add_debug_circle(c, u, v, r, Z3DCOLOR(color));
  }
  void end() override { end_debug_draw(); }
  void waterBox(const WaterBox &box) override { draw_debug_box(box); }
};

// A zero-length input returns zero instead of dividing by zero.
Point3 unit_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

// Copies the three rotation rows and the translation row; column 3 of the 4x4 is not read.
TMatrix to_tm(const TMatrix4 &m)
{
  TMatrix t;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      t.m[r][c] = m.m[r][c];
  return t;
}

void draw_primitive(PhysDebugDraw &out, PhysShape *s, uint32_t color)
{
  const TMatrix4 &m = s->worldTm;
  switch (s->type)
  {
    case PHYS_SHAPE_SPHERE:
    {
      float r = static_cast<PhysSphereShape *>(s)->radius;
      Point3 c(0, 0, 0);
      if (r >= 0.f)
      {
        // The radius is scaled by the longest of the three rotation rows, so a non-uniformly
        // scaled sphere is still enclosed. Example: rows of length 1, 2 and 1 give maxSq 4, so the
        // radius doubles; the centre comes from the translation row.
        float maxSq = 0.f;
        for (int i = 0; i < 3; i++)
          maxSq = fmaxf(maxSq, m.m[i][0] * m.m[i][0] + m.m[i][1] * m.m[i][1] + m.m[i][2] * m.m[i][2]);
        r = sqrtf(r * r * maxSq);
        c = Point3(m.m[3][0], m.m[3][1], m.m[3][2]);
      }
      out.sphere(c, r, color);
      break;
    }
    case PHYS_SHAPE_CAPSULE:
    {
      PhysCapsuleShape *c = static_cast<PhysCapsuleShape *>(s);
      out.capsule(c->endA, c->endB, c->radius, color);
      break;
    }
    case PHYS_SHAPE_CYLINDER:
    {
      PhysCylinderShape *c = static_cast<PhysCylinderShape *>(s);
      Point3 a = c->capCentres[0], b = c->capCentres[1];
      float r = c->radius;
      // d, u and v form a unit frame for the cylinder. When the caps coincide, d is zero, so u and
      // v are zero too.
      Point3 d = unit_or_zero(sub(b, a));
      Point3 u = unit_or_zero(cross(d, fabsf(d.x) > 0.9f ? Point3(0, 0, 1) : Point3(1, 0, 0)));
      Point3 v = unit_or_zero(cross(u, d));
      Point3 ru = mul(u, r), rv = mul(v, r);
      out.begin();
      out.line(add(a, ru), add(b, ru), color);
      out.line(sub(a, ru), sub(b, ru), color);
      out.line(add(a, rv), add(b, rv), color);
      out.line(sub(a, rv), sub(b, rv), color);
      out.circle(a, u, v, r, color);
      out.circle(b, u, v, r, color);
      out.end();
      break;
    }
    case PHYS_SHAPE_BOX:
    {
      // size holds full edge lengths. Halving them gives a box centred on the origin, which the
      // shape's world matrix then places.
      Point3 e = mul(static_cast<PhysBoxShape *>(s)->size, 0.5f);
      BBox3 box;
      box.lim[0] = mul(e, -1.f);
      box.lim[1] = e;
      out.bbox(to_tm(m), box, color);
      break;
    }
    // Compound and any other type draw nothing here, so a compound nested inside a compound is
    // skipped.
    default: break;
  }
}
} // namespace

void draw_physics_debug(PhysDebugDraw *out)
{
  LinesDraw lines;
  // With a null out, drawing goes to the local LinesDraw, which lives only for this call.
  PhysDebugDraw &o = out ? *out : lines;
  for (int i = 0; i < physModule.bodies.size(); i++)
  {
    PhysBody *b = physModule.bodies[i];
    // Null slots and bodies without a shape are skipped.
    if (!b || !b->shape)
      continue;
    uint32_t color = 0xFF00FF00u;
    // Both tests read the dynamics state. The red bit wins when both bits are set, and a body
    // without dynamics stays green.
    if (b->dynamics && (b->dynamics->state & 0x4000000u))
      color = 0xFFFF0000u;
    else if (b->dynamics && (b->dynamics->state & 0x8000000u))
      color = 0xFF0000FFu;
    // Each non-null child is drawn in the body's colour; only one level of compound is unwrapped.
    if (b->shape->type == PHYS_SHAPE_COMPOUND)
    {
      PhysCompoundShape *c = static_cast<PhysCompoundShape *>(b->shape);
      for (int k = 0; k < c->childCount; k++)
        if (c->children[k].shape)
          draw_primitive(o, c->children[k].shape, color);
    }
    else
      draw_primitive(o, b->shape, color);
  }
  // Water volumes are drawn after all bodies, and only when water_buoyancy exists; null entries
  // are skipped.
  if (water_buoyancy)
    for (const WaterBox *w : water_buoyancy->boxes)
      if (w)
        o.waterBox(*w);
}

bool phys_debug_console_command(const char *const *argv, int argc)
{
  // "ph" matches in any letter case, but "d" only in lower case, and further arguments are
  // ignored. A command that does not match returns false and leaves the flag as it is.
  if (argc < 2 || strcasecmp(argv[0], "ph") != 0 || strcmp(argv[1], "d") != 0)
    return false;
  phys_debug_enabled = !phys_debug_enabled;
  return true;
}
