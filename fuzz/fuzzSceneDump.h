#pragma once
#include "fuzzShaderDump.h"

// The material dump with the object variables the model readers require.
inline ShdDesc fuzz_scene_dump_desc()
{
  ShdDesc d = fuzz_material_dump_desc();
  d.globals.push_back({"global_transp_r", 1, {1.f}});
  d.globals.push_back({"world_view_pos", 2, {0, 0, 0, 1}});
  return d;
}
