// Global shader variables: lookups by name and id, and typed setters writing into the dump.
#include "shadersInternal.h"
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <3d/ost_drv3d.h>
#include <string.h>

int find_shader_var_id(const char *name)
{
  // A variable id is an index into the SHD_VAR_NAMES section; the global lookups below take that
  // id.
  return find_shdump_name(SHD_VAR_NAMES, name);
}

int find_global_shader_var(int var_id)
{
  // Negative ids, such as a failed name lookup, return -1 without touching the dump.
  if (var_id < 0)
    return -1;
  ShdSpan<uint32_t> map = shdump_section<uint32_t>(SHD_VAR_MAP);
  // SHD_VAR_MAP is searched as a sorted id map that turns a variable id into an index in
  // SHD_GLOBALS.
  return find_in_sorted_id_map(map.data, map.count, var_id);
}

static ShaderGlobalVar *global_of(int var_id)
{
  int gi = find_global_shader_var(var_id);
  ShdSpan<ShaderGlobalVar> globals = shdump_section<ShaderGlobalVar>(SHD_GLOBALS);
  // The index is checked against the globals section again, so a map entry past its end yields
  // null rather than an out-of-range read.
  return gi >= 0 && uint32_t(gi) < globals.count ? &globals[gi] : nullptr;
}

int get_global_shader_var_type(int var_id)
{
  ShaderGlobalVar *g = global_of(var_id);
  return g ? g->type : -1;
}

// The value block of a global of that type; null for another type or no value block.
template <class T>
static T *value_of(int var_id, int type)
{
  ShaderGlobalVar *g = global_of(var_id);
  // The type check keeps, for example, the int setter from writing into a texture's value block.
  return g && g->type == type ? shdump_ptr<T>(g->valueOfs) : nullptr;
}

// The layout of a texture global's value block. A texId of -1 with a drvTex of 0 is the released
// state.
struct TexValue
{
  int32_t texId;
  uint32_t drvTex;
};

// The values are driver state: a level's loading job sets and reads them while the frame draws
// with them, so each access holds the driver lock (nothing while multithreaded access is off).
namespace
{
struct GlobalsLock
{
  // Copying is deleted so each scope locks and unlocks exactly once.
  GlobalsLock() { driver_lock(); }
  ~GlobalsLock() { driver_unlock(); }
  GlobalsLock(const GlobalsLock &) = delete;
  GlobalsLock &operator=(const GlobalsLock &) = delete;
};
} // namespace

void mark_shader_globals_changed()
{
  GlobalsLock l;
  shader_globals_changed = true;
}

bool set_global_shader_int(int var_id, int value)
{
  GlobalsLock l;
  int *v = value_of<int>(var_id, SHVT_INT);
  if (!v)
    return false;
  *v = value;
  shader_globals_changed = true;
  return true;
}

bool set_global_shader_real(int var_id, float value)
{
  GlobalsLock l;
  float *v = value_of<float>(var_id, SHVT_REAL);
  if (!v)
    return false;
  *v = value;
  shader_globals_changed = true;
  return true;
}

// Callers already hold the lock. The flag is set here so both color setters mark the change.
static void write_color4(float *v, float r, float g, float b, float a)
{
  v[0] = r;
  v[1] = g;
  v[2] = b;
  v[3] = a;
  shader_globals_changed = true;
}

bool set_global_shader_color4(int var_id, float r, float g, float b, float a)
{
  GlobalsLock l;
  float *v = (float *)value_of<float[4]>(var_id, SHVT_COLOR4);
  if (!v)
    return false;
  write_color4(v, r, g, b, a);
  return true;
}

// Skips the id lookup. An out-of-range index, a non-color global or a missing value block is
// ignored silently.
void set_global_shader_color4_by_index(int global_index, float r, float g, float b, float a)
{
  GlobalsLock l;
  ShdSpan<ShaderGlobalVar> globals = shdump_section<ShaderGlobalVar>(SHD_GLOBALS);
  if (global_index < 0 || uint32_t(global_index) >= globals.count || globals[global_index].type != SHVT_COLOR4)
    return;
  if (float *v = (float *)shdump_ptr<float[4]>(globals[global_index].valueOfs))
    write_color4(v, r, g, b, a);
}

bool set_global_shader_texture(int var_id, int tex_id)
{
  GlobalsLock l;
  TexValue *v = value_of<TexValue>(var_id, SHVT_TEXTURE);
  if (!v)
    return false;
  // The old texture's reference is released before the new id's reference is acquired into drvTex.
  shader_links.releaseTexture(v->texId);
  v->texId = tex_id;
  v->drvTex = shader_links.acquireTexture(tex_id);
  return true;
}

void release_global_shader_textures()
{
  GlobalsLock l;
  // Every texture global is released and reset, so a later set releases nothing twice.
  for (ShaderGlobalVar &g : shdump_section<ShaderGlobalVar>(SHD_GLOBALS))
    if (g.type == SHVT_TEXTURE)
      if (TexValue *v = shdump_ptr<TexValue>(g.valueOfs))
      {
        shader_links.releaseTexture(v->texId);
        v->texId = -1;
        v->drvTex = 0;
      }
}

bool get_global_shader_int(int var_id, int &out)
{
  GlobalsLock l;
  const int *v = value_of<int>(var_id, SHVT_INT);
  // out is written only on success and is otherwise left untouched.
  return v ? (out = *v, true) : false;
}

bool get_global_shader_real(int var_id, float &out)
{
  GlobalsLock l;
  const float *v = value_of<float>(var_id, SHVT_REAL);
  return v ? (out = *v, true) : false;
}

bool get_global_shader_color4(int var_id, float out[4])
{
  GlobalsLock l;
  const float *v = (const float *)value_of<float[4]>(var_id, SHVT_COLOR4);
  // 16 bytes is the four floats of a color.
  return v ? (memcpy(out, v, 16), true) : false;
}

bool get_global_shader_texture(int var_id, int &out_tex_id, uint32_t &out_drv_tex)
{
  GlobalsLock l;
  const TexValue *v = value_of<TexValue>(var_id, SHVT_TEXTURE);
  return v ? (out_tex_id = v->texId, out_drv_tex = v->drvTex, true) : false;
}
