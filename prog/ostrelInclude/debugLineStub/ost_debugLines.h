#pragma once
#include <generic/ost_tab.h>
#include <math/ost_color.h>
#include <math/ost_point3.h>

// Stand-in for the 3D resources' fading debug lines until the debug drawing exists: the
// process-wide list that the debug drawing would show and fade.

struct FadingDebugLine
{
  Point3 from, to;
  Z3DCOLOR color;
  int frame;
};

// Grows in steps of 8 records.
extern Tab<FadingDebugLine> fading_debug_lines;
// The frame number stamped on new lines.
extern int debug_lines_frame_no;

void add_fading_debug_line(float x0, float y0, float z0, float x1, float y1, float z1, Z3DCOLOR color);
