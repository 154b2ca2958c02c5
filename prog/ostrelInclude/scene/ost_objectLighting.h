#pragma once
#include <math/ost_sh.h>

// Per-object lighting: a record of 27 floats turned into global shader variables before an
// object's meshes draw. Spherical-harmonic form: nine RGB coefficients. Two-light form (last float
// NaN): coefficients 0-3, the directions of two lights (floats 12-14, 15-17) and their colours
// (18-20, 21-23).
using ObjectLighting = SH9;

// Looks the variables up once ("global_transp_r" and "world_view_pos" must exist: fatal
// otherwise); every variable missing from the dump is skipped by the setters.
void init_object_lighting_vars();
// Forgets the lookup (a new dump was loaded).
void reset_object_lighting_vars();

// World-space harmonics, world lights, "light_dir" and "light_specular_color"; nothing at all
// when the dump lacks "light_sphharm_world_00".
void set_world_object_lighting(const ObjectLighting &rec);
// The same, each variable skipped on its own (render instances).
void set_world_object_lighting_each(const ObjectLighting &rec);
// Node-local harmonics, local lights and "light_dir"; nothing when "light_sphharm_00" is missing.
void set_local_object_lighting(const ObjectLighting &rec);

// The object variables (ids of the lookup, -1 when missing).
struct ObjectLightingVars
{
  int worldSh[9], localSh[9];
  int worldLtDir[2], worldLtColor[2], localLtDir[2], localLtColor[2];
  int lightDir, lightSpecularColor;
  int globalTranspR, worldViewPos;
  int localWorld[3]; // x, y, z
};
extern ObjectLightingVars object_lighting_vars;
