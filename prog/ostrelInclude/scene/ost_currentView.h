#pragma once
#include <math/ost_point3.h>
#include <math/ost_point4.h>

// The current view: what the game sets before it draws the scene and the legacy flares and the
// wind matrices read. The axes are unit vectors; a point's view depth is its distance along the
// forward axis, depthRow · (p, 1).
struct CurrentView
{
  Point3 pos;
  Point3 right, up, forward;
  Point3 axisPoint; // a point on the view axis
  Point4 depthRow;
};
extern CurrentView current_view;

// Camera at pos with the given axes: the axis point is pos, the depth row follows from forward.
void set_current_view(const Point3 &pos, const Point3 &right, const Point3 &up, const Point3 &forward);
float view_depth(const CurrentView &view, const Point3 &p);
