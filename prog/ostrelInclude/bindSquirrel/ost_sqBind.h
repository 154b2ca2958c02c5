#pragma once
#include <math/ost_gaussTable.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <generic/ost_tab.h>
#include <stdint.h>

// The engine's script interface: the math classes and the math table, the DataBlock class,
// the engine table "ostrel", array.find, script loading and shutdown.

// Math classes Point3, Color3, Color4, TMatrix, BSphere3 and BezierSpline, then the engine
// functions of the table "math".
void register_sq_math();
// State of the math table's own generator (a draw: seed * 1103515245 + 12345, (seed >> 16) & 0x7FFF).
extern uint32_t math_rnd_seed;
float gauss_rnd_value(int n);
float norm_s_ang(float a);
TMatrix make_rotation_tm(const Point3 &axis, float angle);

// The class "DataBlock".
void register_sq_datablock();
// Instances that refer to blocks (pushed by reference) are invalidated when their block is
// destroyed; the binding learns of it through the block's destruction hook.
void sq_datablock_forget(const DataBlock *blk);
// Releases the references held for such instances; run before the machine is closed.
void sq_datablock_release_refs();

// Scripts already run.
struct IncludedScript
{
  int64_t mtime; // last-write time in seconds, 0 when not a disk file
  char *name;    // string_allocator; null for an empty name
};
extern Tab<IncludedScript> included_scripts;
void add_included_script(Tab<IncludedScript> &list, const char *name);

// The root table's "ostrel", created when missing.
SquirrelRef get_ostrel_table();
// The table "ostrel": screenlog and debug_line (game build only), then register_ostrel_api.
void register_ostrel_table_misc();
// runScript, includeOnce, debug, fatal, getCurTime, getLocText, getLocTextEx.
void register_ostrel_api();
// array.find on every array of the machine.
void register_array_find();

// Runs a script file (name, then name + ".nut"); false when neither opens.
bool run_script_file(const char *name);
// Runs a script file unless a script of that (normalised) name already ran.
void include_script_once(const char *name);
// Compiles and runs a console line under the source name "console_buffer".
void run_console_buffer(const char *text);
// Forgets the scripts run and closes the machine.
void shutdown_script_system();
