/*
 * Keeps lines for a number of frames and redraws them each frame, with alpha falling with the
 * square of the remaining life. Each draw makes two passes: first where a line is hidden behind
 * geometry, in faint blue, then where it is visible, in its own colour. After both passes it
 * advances the frame counter.
 */
#include "debug3dInternal.h"
#include <3d/ost_drvStates.h>
#include <d3d9/ost_d3d9.h>

Tab<FadingDebugLine> fading_debug_lines;
int fading_debug_frame = 0;

namespace
{
void fading_bracket()
{
  begin_debug_draw(false);
  enable_alpha_blend(D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA);
  enable_separate_alpha_blend(D3DBLEND_ONE, D3DBLEND_INVSRCALPHA);
}

Z3DCOLOR with_alpha(uint32_t rgb, int alpha) { return Z3DCOLOR((rgb & 0xFFFFFFu) | uint32_t(alpha & 0xFF) << 24); }
} // namespace

void add_fading_debug_line(Point3 p0, Point3 p1, Z3DCOLOR color)
{
  fading_debug_lines.push_back(FadingDebugLine{p0, p1, color, fading_debug_frame}, 8);
}

void add_fading_debug_box(BBox3 box, Z3DCOLOR color)
{
  Point3 e[24];
  debug_box_edges(box, e);
  for (int i = 0; i < 24; i += 2)
    add_fading_debug_line(e[i], e[i + 1], color);
}

void draw_fading_debug_lines()
{
  if (fading_debug_lines.num == 0)
    return;
  fading_bracket();
  debug_transform.identity();
  debug_set_render_state(D3DRS_ZFUNC, D3DCMP_GREATER);

  // Behind geometry: faint blue; expired records at the front are dropped after this pass.
  int drop = 0;
  for (int i = 0; i < fading_debug_lines.num; i++)
  {
    const FadingDebugLine &l = fading_debug_lines[i];
    // Records are appended in frame order, so expired ones form a prefix; drop ends just after the
    // last expired one.
    int life = l.frame + DEBUG_FADING_LIFE - fading_debug_frame;
    if (life > 0)
    {
      // Example: life 5 gives 5*5*32/10 = 80, then 8.
      Z3DCOLOR c = with_alpha(DEBUG_HIDDEN_BLUE, (life * life * 32 / 10) / 10);
      add_debug_line(l.p0, l.p1, c, c);
    }
    else
      drop = i + 1;
  }
  end_debug_draw();
  // end_debug_draw turned blending off, so it is set up again for the second pass.
  fading_bracket();
  if (drop > 0)
    fading_debug_lines.erase(0, drop);
  debug_set_render_state(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);

  for (int i = 0; i < fading_debug_lines.num; i++)
  {
    const FadingDebugLine &l = fading_debug_lines[i];
    int life = l.frame + DEBUG_FADING_LIFE - fading_debug_frame;
    // Example: colour alpha 255 and life 5 give 637, then 63.
    Z3DCOLOR c = with_alpha(l.color.u, (l.color.a * life * life / 10) / 10);
    add_debug_line(l.p0, l.p1, c, c);
  }
  end_debug_draw();
  fading_debug_frame++;
}
