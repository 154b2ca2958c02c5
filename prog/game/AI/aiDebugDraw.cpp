// AI debug drawing through the debug lines, and the navigation view.
#include "aiDebugDraw.h"
#include "navGraph.h"
#include <debug/ost_debug3d.h>
#include <util/ost_installedService.h>

void AIDebugDraw::begin() { begin_debug_draw(true); }
void AIDebugDraw::line(const Point3 &a, const Point3 &b, Z3DCOLOR c) { add_debug_line(a, b, c, c); }
void AIDebugDraw::sphere(const Point3 &centre, float r, Z3DCOLOR c) { add_debug_sphere(centre, r, c); }
void AIDebugDraw::end() { end_debug_draw(); }

// ai_debug_draw answers the installed drawer, or the default one while none is installed;
// installing null brings the default back.
static InstalledService<AIDebugDraw> debug_draw;
AIDebugDraw &ai_debug_draw() { return debug_draw.get(); }
AIDebugDraw *set_ai_debug_draw(AIDebugDraw *d) { return debug_draw.install(d); }

bool nav_debug_enabled = false;

void nav_debug_draw(AIDebugDraw &dd, const Point3 &v)
{
  // Min x, y, z, then max x, y, z: a view at (10, 0, 5) gives x -40..60, y -50..50, z -995..1005.
  const float box[6] = {v.x - 50, v.y - 50, v.z - 1000, v.x + 50, v.y + 50, v.z + 1000};
  Tab<NavArea *> areas;
  nav_enum_areas(areas, box);
  // With no area in the box, not even an empty begin/end pair is made.
  if (!areas.size())
    return;
  const Z3DCOLOR c(200, 200, 0, 255);
  dd.begin();
  for (NavArea *a : areas)
  {
    // The corners go in turn round the quad, each at its own height plus 0.1: y0 at (x0, z0), y1
    // at (x1, z1), and the other two heights at the remaining corners.
    const Point3 p[4] = {{a->x0, a->y0 + 0.1f, a->z0}, {a->x0, a->hMinXMaxZ + 0.1f, a->z1},
      {a->x1, a->y1 + 0.1f, a->z1}, {a->x1, a->hMaxXMinZ + 0.1f, a->z0}};
    // The & 3 wraps index 3 back to 0, which closes the loop.
    for (int i = 0; i < 4; i++)
      dd.line(p[i], p[(i + 1) & 3], c);
    dd.line(p[0], p[2], c);
    dd.line(p[1], p[3], c);
  }
  dd.end();
}
