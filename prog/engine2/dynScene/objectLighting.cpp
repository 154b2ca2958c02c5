// Object lighting variables: the lookup and the world and local setters.
#include <debug/ost_fatal.h>
#include <math.h>
#include <math/ost_tmatrixOps.h>
#include <initializer_list>
#include <stdio.h>
#include <scene/ost_objectLighting.h>
#include <shaders/ost_shaderVars.h>

ObjectLightingVars object_lighting_vars;

using namespace tmops;

namespace
{
// The variable ids are looked up once and cached until reset_object_lighting_vars is called.
bool vars_looked_up = false;

const char *const SH_SUFFIX[9] = {"00", "1m1", "10", "1p1", "2m2", "2m1", "20", "2p1", "2p2"};

// Id of a global variable of the dump, -1 when it has none.
int global_var(const char *name)
{
  // A name that exists but is not a global variable also gives -1.
  int id = find_shader_var_id(name);
  return find_global_shader_var(id) >= 0 ? id : -1;
}

void set4(int id, const Point3 &v, float w)
{
  if (id >= 0 && set_global_shader_color4(id, v.x, v.y, v.z, w))
    mark_shader_globals_changed();
}

// The standard luma weights turn a colour into one brightness value.
float luminance(const Point3 &c) { return 0.299f * c.x + 0.587f * c.y + 0.114f * c.z; }

void set_lighting(const ObjectLighting &rec, const int sh[9], const int lt_dir[2], const int lt_color[2])
{
  const Point3 *c = rec.coef;
  // Reduced lighting has four harmonic coefficients, then two directions in c[4] and c[5] (negated
  // before use) and two colours in c[6] and c[7].
  if (rec.isReduced())
  {
    for (int i = 0; i < 4; i++)
      set4(sh[i], c[i], 1.f);
    set4(lt_dir[0], mul(c[4], -1.f), 1.f);
    set4(lt_dir[1], mul(c[5], -1.f), 1.f);
    set4(lt_color[0], c[6], 1.f);
    set4(lt_color[1], c[7], 1.f);
  }
  else
    for (int i = 0; i < 9; i++)
      set4(sh[i], c[i], 1.f);

  const ObjectLightingVars &v = object_lighting_vars;
  // The light direction is built from the luminance of coefficients 3, 1 and 2, negated and
  // normalised; a zero length gives a zero direction.
  Point3 d(-luminance(c[3]), -luminance(c[1]), -luminance(c[2]));
  float len = sqrtf(d.x * d.x + d.y * d.y + d.z * d.z);
  set4(v.lightDir, len > 0 ? mul(d, 1.f / len) : Point3(0, 0, 0), 0.f);
}
} // namespace

void init_object_lighting_vars()
{
  if (vars_looked_up)
    return;
  ObjectLightingVars &v = object_lighting_vars;
  char name[64];
  for (int i = 0; i < 9; i++)
  {
    snprintf(name, sizeof(name), "light_sphharm_world_%s", SH_SUFFIX[i]);
    v.worldSh[i] = global_var(name);
    snprintf(name, sizeof(name), "light_sphharm_%s", SH_SUFFIX[i]);
    v.localSh[i] = global_var(name);
  }
  for (int i = 0; i < 2; i++)
  {
    snprintf(name, sizeof(name), "world_lt_dir_%d", i);
    v.worldLtDir[i] = global_var(name);
    snprintf(name, sizeof(name), "world_lt_color_%d", i);
    v.worldLtColor[i] = global_var(name);
    snprintf(name, sizeof(name), "local_lt_dir_%d", i);
    v.localLtDir[i] = global_var(name);
    snprintf(name, sizeof(name), "local_lt_color_%d", i);
    v.localLtColor[i] = global_var(name);
  }
  v.lightDir = global_var("light_dir");
  v.lightSpecularColor = global_var("light_specular_color");
  v.localWorld[0] = global_var("local_world_x");
  v.localWorld[1] = global_var("local_world_y");
  v.localWorld[2] = global_var("local_world_z");
  // Only transparency and view position are required; every other variable may be missing and is
  // then skipped by set4.
  for (const char *required : {"global_transp_r", "world_view_pos"})
    if (global_var(required) < 0)
      OST_FATAL("Shader variable '%s' not found.", required);
  v.globalTranspR = global_var("global_transp_r");
  v.worldViewPos = global_var("world_view_pos");
  vars_looked_up = true;
}

void reset_object_lighting_vars() { vars_looked_up = false; }

void set_world_object_lighting_each(const ObjectLighting &rec)
{
  const ObjectLightingVars &v = object_lighting_vars;
  set_lighting(rec, v.worldSh, v.worldLtDir, v.worldLtColor);
  const Point3 *c = rec.coef;
  // Specular colour is, per channel, the sum of the absolute values of coefficients 1 to 3, e.g.
  // red parts 0.2, -0.1 and 0.3 give 0.6.
  Point3 s(fabsf(c[1].x) + fabsf(c[2].x) + fabsf(c[3].x), fabsf(c[1].y) + fabsf(c[2].y) + fabsf(c[3].y),
    fabsf(c[1].z) + fabsf(c[2].z) + fabsf(c[3].z));
  set4(v.lightSpecularColor, s, 0.f);
}

void set_world_object_lighting(const ObjectLighting &rec)
{
  // World lighting is skipped when the first world harmonic variable was not found.
  if (object_lighting_vars.worldSh[0] >= 0)
    set_world_object_lighting_each(rec);
}

void set_local_object_lighting(const ObjectLighting &rec)
{
  const ObjectLightingVars &v = object_lighting_vars;
  // Local lighting is likewise skipped when the first local harmonic variable was not found.
  if (v.localSh[0] >= 0)
    set_lighting(rec, v.localSh, v.localLtDir, v.localLtColor);
}
