#pragma once
#include "../prog/engine2/shaders/shadersInternal.h"
#include <shDumpWrite.h>

// A compiled shader dump with one material class "mat" (texture, real, int, colour variables,
// texture assignments, a static key and two codes), for the targets that make materials.
inline ShdDesc fuzz_material_dump_desc()
{
  ShdDesc d;
  d.code = {{0x18u | 1u << 16}};
  d.regCount = 16;
  d.globals = {{"fog_density", 1, {0.25f}}};
  d.intervals = {{0, "gloss", 1, {1.0f, 2.0f}}, {0, "detail_tex", 1, {0.5f}}, {2, "", 0, {}}};
  ShdDesc::Class c;
  c.name = "mat";
  c.vars = {{"diffuse_tex", 3, {}, -1}, {"gloss", 1, {0.5f}}, {"layers", 0, {}, 2}, {"tint", 2, {1, 1, 1, 1}},
    {"detail_tex", 3, {}, -1}, {"num_material_passes", 0, {}, 1}};
  c.texAssign = {0, 11u | 1u << 8, 4, 11u | 2u << 8};
  c.staticKey = {0 | 1u << 16, 2 | 3u << 16};
  c.staticMapMode = 1;
  c.staticMap = {0, 1, 0xFFFE, 1, 0, 1, 0, 0, 1};
  ShdDesc::DynVariant dv;
  dv.passes = {{-1, -1, 0xFFFF, 0}};
  dv.code = {10u | 16u << 8 | 2u << 20};
  c.pool = {dv};
  ShdDesc::Code code;
  code.dynCount = 1;
  code.dynKey = {1 | 1u << 16};
  code.dynMap = {0, 0};
  code.dynMapMode = 1;
  code.matVars = {1 | 16u << 16, 2 | 20u << 16, 3 | 24u << 16, 4 | 8u << 16};
  code.localInit = {0, 11, 40, 59};
  code.localSize = 64;
  code.lightmapOfs = 60;
  c.codes = {code, code};
  d.classes = {c};
  return d;
}
