#pragma once
#include "fuzzShaderDump.h"
#include <shaders/ost_shaderDump.h>

// The material dump with the object variables the model readers require and the lightmap
// variables of the binary scene.
inline ShdDesc fuzz_scene_dump_desc()
{
  ShdDesc d = fuzz_material_dump_desc();
  d.globals.push_back({"global_transp_r", 1, {1.f}});
  d.globals.push_back({"world_view_pos", 2, {0, 0, 0, 1}});
  d.globals.push_back({"lightmap_type", 0, {}, 0});
  d.globals.push_back({"lightmap_scale", 1, {1.f}});
  for (const char *t : {"ambient_color_tex", "directional_color_tex", "direction_and_size_tex", "direction_z_tex"})
    d.globals.push_back({t, 3, {}, -1});
  return d;
}

// Loads that dump once, with texture links that make no driver textures; false when it fails.
inline bool fuzz_scene_dump_ready()
{
  static std::vector<uint8_t> dump = write_shader_dump(fuzz_scene_dump_desc());
  static bool ready = false;
  if (!ready && parse_shader_dump(dump.data(), int(dump.size()), false))
  {
    shader_links.acquireTexture = [](int id) { return uint32_t(id + 1); };
    shader_links.releaseTexture = [](int) {};
    ready = true;
  }
  return ready;
}
