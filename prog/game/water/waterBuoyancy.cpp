// Water buoyancy: the level's floating boxes stepped at 0.01 s, and their debug drawing.
#include "waterBuoyancy.h"
#include <debug/ost_debug3d.h>
#include <gameWorld/ost_levelPhysics.h>
#include <math/ost_bbox.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physQuery.h>

WaterBuoyancy *water_buoyancy = nullptr;

static const float BODY_HALF = 0.3f;
static const float LIFT_PER_STRENGTH = 9.81f * 0.00125f;

WaterBuoyancy::~WaterBuoyancy()
{
  for (WaterBox *b : boxes)
    delete b;
  boxes.clearAndShrink();
}

WaterBuoyancy *water_buoyancy_create() { return new WaterBuoyancy; }

void water_buoyancy_destroy(WaterBuoyancy *&wb)
{
  delete wb;
  wb = nullptr;
}

void water_buoyancy_act(WaterBuoyancy &wb)
{
  // Written as !(timeLeft > 0) so that a NaN timeLeft also returns without stepping.
  if (!(wb.timeLeft > 0))
    return;
  // Each pass steps every box by a whole 0.01 and the remainder carries over to the next act:
  // timeLeft 0.025 takes three passes (0.015, 0.005, then -0.005) and starts the next act 0.005
  // behind.
  do
  {
    for (WaterBox *b : wb.boxes)
      water_box_update(*b);
    wb.timeLeft -= WATER_BUOYANCY_STEP;
  } while (wb.timeLeft > 0);
}

void water_box_update(WaterBox &box)
{
  const float dt = WATER_BUOYANCY_STEP;
  BBox3 q;
  q.lim[0] = box.worldMin;
  q.lim[1] = box.worldMax;
  // The query refills box.found, so each step works only on the bodies that are inside the box
  // now.
  queryPhysBodiesInBox(q, box.found);
  const float h = box.worldMax.y;
  for (PhysObject *o : box.found)
  {
    PhysBody *body = o ? o->body : nullptr;
    PhysBodyDynamics *d = body ? body->dynamics : nullptr;
    if (!d || (d->state & PHYS_STATIC) || d->mass == 0)
      continue;
    Point3 p = body->position;
    bool overlaps = true;
    // Each body is treated as a cube of half-size 0.3 around its position, and it counts only when
    // that cube overlaps the box on all three axes.
    for (int a = 0; a < 3; a++)
      if (p[a] + BODY_HALF < box.worldMin[a] || p[a] - BODY_HALF > box.worldMax[a])
        overlaps = false;
    if (!overlaps || p.y - BODY_HALF > h)
      continue;
    // f is the submerged fraction of the cube's height: 1 when its top is below the surface,
    // otherwise (h - bottom) / 0.6. A body centred on the surface has its bottom at h - 0.3, so f
    // = 0.3 / 0.6 = 0.5.
    float f = p.y + BODY_HALF < h ? 1.f : (h - (p.y - BODY_HALF)) / (2 * BODY_HALF);
    if (!(f > 0))
      continue;
    Point3 w = d->angularVelocity;
    // Angular velocity loses 1% on each 0.01-second step.
    o->setAngularVelocity(Point3(w.x * 0.99f, w.y * 0.99f, w.z * 0.99f));
    Point3 v = d->linearVelocity;
    float m = d->mass;
    // The impulse m·dt·(a - v) changes the velocity by dt·(a - v). Horizontally a is 0, so the
    // motion is damped toward rest. Vertically a is the lift f × 9.81 × 0.00125 × strength.
    Point3 j(m * dt * -v.x, m * dt * (f * LIFT_PER_STRENGTH * box.strength - v.y), m * dt * -v.z);
    // The impulse is applied 0.3 above the body's position, at the top face of its cube.
    o->addImpulseAtPoint(Point3(p.x, p.y + BODY_HALF, p.z), j);
  }
}

void draw_debug_box(const WaterBox &box)
{
  Point3 c = box.tm.getcol(3);
  Point3 ax[3];
  for (int r = 0; r < 3; r++)
    ax[r] = Point3(box.tm.m[r][0] * 0.5f, box.tm.m[r][1] * 0.5f, box.tm.m[r][2] * 0.5f);
  // corner i: bit 0 the sign along row 0, bit 1 along row 1, bit 2 along row 2
  Point3 k[8];
  for (int i = 0; i < 8; i++)
  {
    Point3 p = c;
    for (int r = 0; r < 3; r++)
    {
      float s = (i >> r) & 1 ? 1.f : -1.f;
      p = Point3(p.x + s * ax[r].x, p.y + s * ax[r].y, p.z + s * ax[r].z);
    }
    k[i] = p;
  }
  // The first four edges join the corners with bit 2 clear, the next four those with bit 2 set,
  // and the last four join each pair that differs only in bit 2.
  static const int EDGES[12][2] = {{0, 1}, {1, 3}, {3, 2}, {2, 0}, {4, 5}, {5, 7}, {7, 6}, {6, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
  const Z3DCOLOR green(0xFF00FF00);
  // The corners are already in world space, so the debug transform is set to identity while
  // drawing and then put back.
  TMatrix saved = debug_transform;
  debug_transform.identity();
  begin_debug_draw(true);
  for (const auto &e : EDGES)
    add_debug_line(k[e[0]], k[e[1]], green, green);
  end_debug_draw();
  debug_transform = saved;
}
