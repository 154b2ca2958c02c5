#pragma once
#include <math/ost_point3.h>
#include <math/ost_point4.h>
#include <math/ost_tmatrix.h>

// The current view: the camera the game sets before it draws the scene, read by the legacy
// flares, the wind matrices and the scene visibility. The axes are unit vectors; a point's view
// depth is its distance along the forward axis, depthRow · (p, 1). viewTm is the camera's view
// matrix (world to view: the axes are its columns, pos maps to the origin) and pos the camera
// position; both setters keep all fields in step.
struct CurrentView
{
  Point3 pos;
  Point3 right, up, forward;
  Point3 axisPoint; // a point on the view axis
  Point4 depthRow;
  TMatrix viewTm;
};
extern CurrentView current_view;

// Camera at pos with the given axes: the axis point is pos, the depth row follows from forward.
void set_current_view(const Point3 &pos, const Point3 &right, const Point3 &up, const Point3 &forward);
// Camera from its view matrix (an orthonormal rotation and a translation).
void set_current_view_tm(const TMatrix &view_tm);
float view_depth(const CurrentView &view, const Point3 &p);
