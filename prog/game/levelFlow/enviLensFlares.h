#pragma once
// The environment lens flares of the level flow: lens-flare effect resources kept at a fixed
// offset from the camera (a sun, a moon). Each flare holds a reference of its resource until the
// level unload and draws through a running copy of its own, so two flares of one resource each
// stand where they were put. The world renderer places them (and runs their occlusion test,
// pass 4) before the post-effect chain and draws them (pass 5) on the back buffer. Main thread;
// the script function runs on the level script's machine.
#include <math/ost_point3.h>
#include <squirrel.h>

class EffectObject;

// Adds the named effect resource at angles a (about the vertical axis) and b (above the horizon),
// in degrees, and distance d from the camera; a name that is not an effect resource is ignored.
// The first flare installs the world renderer's hooks.
void add_envi_lens_flare(const char *name, float a, float b, float d);
// Advances every flare by dt seconds.
void act_envi_lens_flares(float dt);
// Each flare at the current camera position plus its offset, then its occlusion pass (4).
void update_envi_lens_flares();
// Each flare's draw pass (5) with the shader state caches reset around it.
void render_envi_lens_flares();
// Gives back every flare's device objects (before a device reset).
void release_envi_lens_flares_device_resources();
// Level unload: destroys every flare, releases each resource by its name, frees the array.
void release_envi_lens_flares();
int envi_lens_flare_count();
EffectObject *envi_lens_flare(int i);
Point3 envi_lens_flare_offset(int i);
// The resource name of a flare ("" outside the list).
const char *envi_lens_flare_name(int i);

// The script function add_envi_lens_flare (name, angle 1, angle 2, distance) in the root table.
void bind_envi_lens_flares_script_api(HSQUIRRELVM vm);
