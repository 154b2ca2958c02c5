/*
 * Records fading debug lines stamped with the current frame number; nothing here draws them.
 */
#include <debugLineStub/ost_debugLines.h>

Tab<FadingDebugLine> fading_debug_lines;
int debug_lines_frame_no = 0;

void add_fading_debug_line(float x0, float y0, float z0, float x1, float y1, float z1, Z3DCOLOR color)
{
  FadingDebugLine l;
  l.from = Point3(x0, y0, z0);
  l.to = Point3(x1, y1, z1);
  l.color = color;
  l.frame = debug_lines_frame_no;
  fading_debug_lines.push_back(l, 8);
}
