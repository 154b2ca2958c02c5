/*
 * Adds an on-screen message function and a fading 3D debug line to the "ostrel" table, then
 * registers the shared engine functions of that table as well.
 */
#include <bindSquirrel/ost_sqBind.h>
#include <debug/ost_debug3d.h>
#include <util/ost_screenLog.h>
#include <math.h>

// The game's own functions of the table "ostrel": on-screen messages and debug lines.

static void ostrel_screenlog(const char *text) { screen_log_add(text, Z3DCOLOR(0xFFFFFFFFu)); }

// Draws from the start point along dir, scaled to length len: dir (3, 0, 4) with len 10 has l = 5
// and k = 2, so the end is from + (6, 0, 8). A zero dir gives a line of zero length. Each colour
// value keeps only its low byte.
static void ostrel_debug_line(const Point3 &from, const Point3 &dir, float len, int r, int g, int b)
{
  float l = sqrtf(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  float k = l > 0.f ? len / l : 0.f;
  add_fading_debug_line(from, Point3(from.x + dir.x * k, from.y + dir.y * k, from.z + dir.z * k),
    Z3DCOLOR(r & 0xFF, g & 0xFF, b & 0xFF, 255));
}

void register_ostrel_table_misc()
{
  SquirrelRef t = get_ostrel_table();
  bind_table_native(t, ostrel_screenlog, "screenlog");
  bind_table_native(t, ostrel_debug_line, "debug_line");
  register_ostrel_api();
}

