// Debug view of the portal sets: sectors shaded by visibility (faint where scene depth hides
// them), portal contours with their normals, and a marker below the camera.
#include "portalVisInternal.h"
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvStates.h>
#include <3d/ost_drvTextures.h>
#include <d3d9/ost_d3d9.h>
#include <debug/ost_debug3d.h>
#include <vector>

namespace
{
// Sets a render state straight on the device; a missing device or a failed call only records the
// error text, and drawing goes on.
void set_rs(D3DRENDERSTATETYPE state, DWORD value)
{
  IDirect3DDevice9 *d = get_d3d_device();
  if (!d || FAILED(d->SetRenderState(state, value)))
    set_last_error("setstate error");
}

// Packs the channels as ARGB in one 32-bit word, each channel taken as 0..255; for example
// bgra(100, 255, 100, 20) gives 0x1464FF64.
Z3DCOLOR bgra(int b, int g, int r, int a) { return Z3DCOLOR(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b)); }

// The faces as indexed lists of at most 65535 vertices each.
void draw_faces(const PortalVisibility &set, int first_face, int num_faces)
{
  // 21845 triangles per chunk reference at most 65535 distinct vertices, so every local index fits
  // the 16-bit index buffer.
  const int CHUNK = 65535 / 3;
  // Maps a vertex of the set to its slot in the current chunk, -1 meaning not yet copied; the loop
  // after each draw resets only the touched entries, so each chunk starts empty without
  // reallocating.
  std::vector<int> remap(set.vert.num, -1);
  std::vector<Point3> verts;
  std::vector<uint16_t> indices;
  for (int start = 0; start < num_faces; start += CHUNK)
  {
    int n = num_faces - start < CHUNK ? num_faces - start : CHUNK;
    verts.clear();
    indices.clear();
    // The face table holds three vertex indices per face, so a face's indices start at face number
    // times three.
    const int *fi = set.faceIndex.data + (first_face + start) * 3;
    for (int i = 0; i < n * 3; i++)
    {
      int &r = remap[fi[i]];
      if (r < 0)
      {
        r = int(verts.size());
        verts.push_back(set.vert[fi[i]]);
      }
      indices.push_back(uint16_t(r));
    }
    drawind_up(int(verts.size()), n, indices.data(), verts.data(), sizeof(Point3));
    for (int i = 0; i < n * 3; i++)
      remap[fi[i]] = -1;
  }
}

void draw_sectors(int alpha)
{
  set_fvf_vdecl(D3DFVF_XYZ);
  settex(nullptr, 0);
  set_cull_mode(D3DCULL_NONE);
  set_stage_color_op(0, D3DTOP_SELECTARG1);
  set_stage_color_arg1(0, D3DTA_TFACTOR);
  set_stage_alpha_op(0, D3DTOP_SELECTARG1);
  set_stage_alpha_arg1(0, D3DTA_TFACTOR);
  set_stage_color_op(1, D3DTOP_DISABLE);
  set_stage_alpha_op(1, D3DTOP_DISABLE);
  enable_alpha_blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  for (PortalVisibility *set : portvis.sets)
  {
    for (PortalSector *s : set->sectors)
    {
      // Sectors marked by the last traversal are tinted green, the rest grey, both with the pass's
      // alpha.
      set_texture_factor(s->mark ? bgra(100, 255, 100, alpha) : bgra(100, 100, 100, alpha));
      draw_faces(*set, s->firstFace, s->numFaces);
    }
    // Start sectors are drawn again in red over their shading, but only those owned by this set,
    // because face ranges index this set's tables.
    set_texture_factor(bgra(255, 0, 0, alpha));
    for (PortalSector *s : portvis.startSectors)
      for (PortalSector *own : set->sectors)
        if (own == s)
          draw_faces(*set, s->firstFace, s->numFaces);
  }
  set_rs(D3DRS_FILLMODE, D3DFILL_SOLID);
}

// A null side stands for the outside, which counts as visible whenever the outside state is
// non-zero.
bool side_visible(const PortalSector *s) { return s ? s->mark != 0 : portvis.outsideState != 0; }

void draw_portals()
{
  for (Portal *p : portvis.portals)
  {
    // A portal is bright red when both its sides are visible and dark red otherwise; a non-planar
    // one is yellow either way.
    uint32_t colour = side_visible(p->sector[0]) && side_visible(p->sector[1]) ? 0xFFFF6464u : 0xFF640000u;
    if (p->nonPlanar)
      colour = 0xFFFFFF00u;
    if (p->points.num < 2)
      continue;
    begin_debug_draw(true);
    add_debug_polyline(p->points.num, p->points.data, Z3DCOLOR(colour));
    end_debug_draw();
    // The polyline leaves the contour open, so the last-to-first edge is drawn on its own,
    // followed by the normal from the first point at the normal's own length.
    const Point3 &first = p->points[0], &last = p->points.back();
    draw_debug_line(last, first, Z3DCOLOR(colour));
    draw_debug_line(first, Point3(first.x + p->normal.x, first.y + p->normal.y, first.z + p->normal.z),
      Z3DCOLOR(colour));
    draw_debug_sprite(first, 0.1f, int(colour), Z3DCOLOR(0xFFFFFF40u));
  }
}

void draw_pass(DWORD cmp, float alpha_factor)
{
  set_rs(D3DRS_ZFUNC, cmp);
  set_vertex_shader(-1);
  set_pixel_shader(-1);
  disable_alpha_blend();
  disable_alpha_test();
  // The alpha comes out as 20 in the hidden pass and 100 in the normal one.
  draw_sectors(int(100.f * alpha_factor));
  draw_portals();
  const Point3 &c = portvis.cameraPos;
  // Camera marker: a white line one unit below the camera, running 10 units along +z to the
  // camera's own x and z.
  draw_debug_line(Point3(c.x, c.y - 1.f, c.z + 10.f), Point3(c.x, c.y - 1.f, c.z), Z3DCOLOR(0xFFFFFFFFu));
}

void set_depth_state(bool writes)
{
  if (!set_depth_test(true) || !set_depth_write(writes))
    set_last_error("setstate error");
}
} // namespace

void draw_portals_debug()
{
  // Two passes: GREATER draws only what lies behind the scene's depth, faintly; LESSEQUAL then
  // draws the visible parts at full strength. Depth writes stay off so neither pass changes the
  // depth the other tests against, and both are restored afterwards.
  if (!portvis_debug_enabled || !get_d3d_device())
    return;
  set_depth_state(false);
  draw_pass(D3DCMP_GREATER, 0.2f);
  draw_pass(D3DCMP_LESSEQUAL, 1.0f);
  set_depth_state(true);
  set_rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
}
