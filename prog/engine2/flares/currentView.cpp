// The current view the game sets before drawing the scene.
#include "flaresInternal.h"

// Default view at the origin with x right, y up and z forward, so depth is plain z.
CurrentView current_view = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, 0),
  Point4(0, 0, 1, 0)};

void set_current_view(const Point3 &pos, const Point3 &right, const Point3 &up, const Point3 &forward)
{
  CurrentView &v = current_view;
  v.pos = pos;
  v.right = right;
  v.up = up;
  v.forward = forward;
  v.axisPoint = pos;
  // Plane of the view: depth = forward·p - forward·pos. With pos (0,0,5) and forward (0,0,1),
  // point (0,0,8) has depth 3.
  v.depthRow = Point4(forward.x, forward.y, forward.z, -tmops::dot(forward, pos));
}

float view_depth(const CurrentView &view, const Point3 &p)
{
  const Point4 &r = view.depthRow;
  return r.x * p.x + r.y * p.y + r.z * p.z + r.w;
}
