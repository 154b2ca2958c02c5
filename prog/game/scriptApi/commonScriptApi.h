#pragma once
// The script interface every level's script state gets besides the game-wide one: the engine
// table ostrel (resource preloading, background loading of a resource pack, the level warm-up
// step, quitting), the table console, the math additions with the class Point4, the global data
// block shared by all levels and the root value current_level_name.
#include <math/ost_point3.h>

class DataBlock;

// The level registration's part, in its order: the math additions, the common interface, then
// the global data block.
void register_common_script_api();

// ostrel and console, then the post effects' table postfx.
void bind_common_script_api();
// The class Point4 (members x, y, z, w, all 0 in a new instance) and math.turnTo, math.turnY,
// math.length_p3.
void bind_math_extras();
// The root function get_global_data_block: one block for the whole run, created here on first
// use, so what scripts store in it survives level changes.
void bind_global_data_block();
DataBlock &get_global_data_block();
// The root value current_level_name.
void set_current_level_name(const char *name);

// Loads every resource of the packs of that file name (no folders, any letter case) that are not
// loaded yet; nothing for an empty name.
void preload_respack(const char *name);
// The same on the job manager's last worker. The driver's multithreaded access and the texture
// manager's thread-safe mode stay on until the job's release on the main thread; a job the worker
// refuses switches both back at once and is freed without running.
void schedule_async_load_respack(const char *name);

// Rotates p about the vertical axis by degrees.
void turn_y(Point3 &p, int degrees);
