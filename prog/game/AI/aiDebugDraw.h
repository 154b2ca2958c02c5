#pragma once
// Debug drawing of the AI and the navigation view. The default draws buffered debug lines and
// wire spheres (depth-tested) through the debug drawing module; tests install a recorder.
#include <math/ost_color.h>
#include <math/ost_point3.h>

class AIDebugDraw
{
public:
  virtual ~AIDebugDraw() = default;
  virtual void begin();
  virtual void line(const Point3 &a, const Point3 &b, Z3DCOLOR c);
  virtual void sphere(const Point3 &centre, float r, Z3DCOLOR c);
  virtual void end();
};

AIDebugDraw &ai_debug_draw();
// Installs d (null: the default); answers the previous one.
AIDebugDraw *set_ai_debug_draw(AIDebugDraw *d);

// The navigation view's switch (the console's "debug_nav").
extern bool nav_debug_enabled;
// The areas in the box reaching 50 either way in x and y and 1000 in z around view_pos: each
// area's four edges and two diagonals 0.1 above its surface, in (200, 200, 0).
void nav_debug_draw(AIDebugDraw &dd, const Point3 &view_pos);
