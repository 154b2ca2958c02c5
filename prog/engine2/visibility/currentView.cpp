// The current view the game sets before drawing the scene.
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>

using namespace tmops;

// Starts as an identity view at the origin: the axes are the unit vectors, and depthRow makes
// view_depth return the point's z.
CurrentView current_view = {Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1), Point3(0, 0, 0),
  Point4(0, 0, 1, 0), {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}}};

void set_current_view(const Point3 &pos, const Point3 &right, const Point3 &up, const Point3 &forward)
{
  CurrentView &v = current_view;
  v.pos = pos;
  v.right = right;
  v.up = up;
  v.forward = forward;
  v.axisPoint = pos;
  // depthRow gives the signed distance along forward from the camera, scaled by forward's length:
  // forward (0,0,1) at pos (0,0,5) puts (0,0,8) at depth 3.
  v.depthRow = Point4(forward.x, forward.y, forward.z, -dot(forward, pos));
  const Point3 *ax[3] = {&right, &up, &forward};
  for (int c = 0; c < 3; c++)
  {
    for (int r = 0; r < 3; r++)
      v.viewTm.m[r][c] = (*ax[c])[r];
    v.viewTm.m[3][c] = -dot(pos, *ax[c]);
  }
}

void set_current_view_tm(const TMatrix &tm)
{
  Point3 ax[3];
  for (int c = 0; c < 3; c++)
    ax[c] = Point3(tm.m[0][c], tm.m[1][c], tm.m[2][c]);
  Point3 t = axis(tm, 3);
  // Recovering the position from the translation row assumes the rotation part is orthonormal.
  Point3 pos(-dot(t, axis(tm, 0)), -dot(t, axis(tm, 1)), -dot(t, axis(tm, 2)));
  set_current_view(pos, ax[0], ax[1], ax[2]);
  current_view.viewTm = tm; // exactly as given, for comparisons with occlusionViewTm
}

float view_depth(const CurrentView &view, const Point3 &p)
{
  const Point4 &r = view.depthRow;
  return r.x * p.x + r.y * p.y + r.z * p.z + r.w;
}
