// Debug view of the occluders: the boxes of the active ones in red, every occluder in white.
#include <3d/ost_drv3d.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <debug/ost_debug3d.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_currentView.h>
#include <scene/ost_occluders.h>
#include <scene/ost_visibility.h>

// Each call opens and closes its own debug batch for a single box.
static void draw_box_lines(const BBox3 &box, Z3DCOLOR color)
{
  begin_debug_draw(true);
  add_debug_box(box, color);
  end_debug_draw();
}

void draw_occluders_debug()
{
  const OccluderSet *set = occluder_set;
  if (!set)
    return;
  // World is identity and view is the current view's matrix, so the red boxes are drawn in world
  // coordinates.
  disable_alpha_blend();
  set_texture_factor(Z3DCOLOR(0));
  TMatrix ident;
  ident.identity();
  settm(TM_WORLD, ident);
  settm(TM_VIEW, current_view.viewTm);

  for (int i = 0; i < set->activeCount; i++)
  {
    const OccluderInfo &info = set->infos[set->active[i].occluder];
    // Boxes whose minimum lies above the maximum on any axis are skipped.
    if (info.bmin.x <= info.bmax.x && info.bmin.y <= info.bmax.y && info.bmin.z <= info.bmax.z)
    {
      BBox3 b;
      b.lim[0] = info.bmin;
      b.lim[1] = info.bmax;
      draw_box_lines(b, Z3DCOLOR(0x00FF0000));
    }
  }

  // Only indices present in both arrays are drawn, the same bound prepareForView uses.
  int n = set->infoCount < set->shapeCount ? set->infoCount : set->shapeCount;
  for (int i = 0; i < n; i++)
  {
    const OccluderShape &s = set->shapes[i];
    if (set->infos[i].kind == 0)
    {
      TMatrix boxToWorld;
      // The inverse of worldToBox maps the ±0.5 cube of box space, the one
      // make_box_occluder_planes works in, back to the world.
      if (!tmops::inverse_tm(s.box.worldToBox, boxToWorld))
        continue; // a flat box has no placement to draw
      settm(TM_WORLD, boxToWorld);
      BBox3 unit;
      unit.lim[0] = Point3(-0.5f, -0.5f, -0.5f);
      unit.lim[1] = Point3(0.5f, 0.5f, 0.5f);
      draw_box_lines(unit, Z3DCOLOR(0x00FFFFFF));
    }
    else
    {
      // World goes back to identity because an earlier box may have changed it, and quad corners
      // are in world coordinates.
      settm(TM_WORLD, ident);
      draw_debug_quad(s.quad.corners, Z3DCOLOR(0x7FFFFFFF));
    }
  }
}
