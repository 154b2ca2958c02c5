#pragma once
#include <stdint.h>

// Global shader variables: the named values of the loaded dump that shaders read scene-wide.
// A variable id is the index of its name in the dump (-1 for an unknown name) and stays the same
// when the same dump is loaded again. Only variables with a global record can be set here.

int find_shader_var_id(const char *name);
// Global index of a variable id; -1 for a negative id or a variable that is not global.
int find_global_shader_var(int var_id);
// The global's type (SHVT_*), -1 when the id is not global.
int get_global_shader_var_type(int var_id);

// Setters answer false and write nothing when the id is not global or the global's type
// differs (an int setter on a color4 global, ...).
bool set_global_shader_int(int var_id, int value);
bool set_global_shader_real(int var_id, float value);
bool set_global_shader_color4(int var_id, float r, float g, float b, float a);
void set_global_shader_color4_by_index(int global_index, float r, float g, float b, float a);
// Releases the texture held so far, stores the new id and acquires it.
bool set_global_shader_texture(int var_id, int tex_id);
void release_global_shader_textures();
// Makes element data fetched so far stale, as a setter does.
void mark_shader_globals_changed();

// Readers for the shader code and the tests; false when not global or of another type.
bool get_global_shader_int(int var_id, int &out);
bool get_global_shader_real(int var_id, float &out);
bool get_global_shader_color4(int var_id, float out[4]);
// {texture id, driver texture id} of a texture global.
bool get_global_shader_texture(int var_id, int &out_tex_id, uint32_t &out_drv_tex);
