// The render instances' lighter test: a sphere in clip space, then the occluders.
#include <3d/ost_drv3d.h>
#include <scene/ost_occluders.h>
#include <scene/ost_visibility.h>

// View state shared by the two functions below: set_rendinst_visibility_view fills it and
// is_rendinst_sphere_visible only reads it, so the setter must run before any sphere test for that
// view.
RendinstVisibilityView rendinst_visibility_view;

void set_rendinst_visibility_view()
{
  RendinstVisibilityView &v = rendinst_visibility_view;
  TMatrix4 ident;
  ident.identity();
  // The world matrix is reset to identity first, so the combined matrix read next carries no
  // leftover object transform.
  settm(TM_WORLD, ident);
  get_combined_tm(v.viewProj, v.extents);
  float hk, zn, zf;
  // Without perspective data hasWk stays false, and the distance cut in is_rendinst_sphere_visible
  // is then skipped.
  v.hasWk = drv_get_perspective(v.wk, hk, zn, zf);
  if (!v.hasWk)
    set_last_error("No perspective data available");
}

// Maps the centre to clip space with translation in row 3, and widens each clip coordinate by
// radius times that axis's extent. The sphere is rejected if it lies wholly behind z=0, beyond w,
// or outside any side plane. Example: clip x=3, w=1, rx=1, rw=0.5 gives x-rx=2 > w+rw=1.5, so it
// is culled.
bool is_sphere_in_clip_volume(const TMatrix4 &view_proj, const float extents[4], const Point3 &c, float radius)
{
  const float(*m)[4] = view_proj.m;
  float clip[4], ext[4];
  for (int k = 0; k < 4; k++)
  {
    clip[k] = c.x * m[0][k] + c.y * m[1][k] + c.z * m[2][k] + m[3][k];
    ext[k] = radius * extents[k];
  }
  float x = clip[0], y = clip[1], z = clip[2], w = clip[3];
  float rx = ext[0], ry = ext[1], rz = ext[2], rw = ext[3];
  return !(z + rz <= 0 || z - rz > w - rw || x + rx <= -w - rw || x - rx > w + rw || y + ry <= -w - rw ||
           y - ry > w + rw);
}

bool is_rendinst_sphere_visible(const Point3 &c, float distance, float radius, float max_dist_factor)
{
  const RendinstVisibilityView &v = rendinst_visibility_view;
  // The distance cut is wk times the factor, e.g. wk 2 and factor 100 cull beyond 200.
  if (v.hasWk && distance > v.wk * max_dist_factor)
    return false;
  // The occluders are asked only after the clip test passes.
  return is_sphere_in_clip_volume(v.viewProj, v.extents, c, radius) && !is_sphere_occluded(c, radius);
}
