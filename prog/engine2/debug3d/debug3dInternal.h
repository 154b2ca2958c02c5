#pragma once
#include <debug/ost_debug3d.h>

// Pure blue, the colour of fading lines behind geometry (alpha added per line).
constexpr uint32_t DEBUG_HIDDEN_BLUE = 0x000000FFu;

// A render state set on the device directly; a failure records "setstate error".
void debug_set_render_state(uint32_t state, uint32_t value);
// The colour with red and blue exchanged when the colour-swap setting is on.
uint32_t debug_vertex_color(Z3DCOLOR c);

// The 12 edges of an axis-aligned box, as 24 end points.
void debug_box_edges(const BBox3 &box, Point3 out[24]);
