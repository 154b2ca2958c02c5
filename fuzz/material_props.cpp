// Binary shader material records (as in mesh data) over a fixed compiled shader dump: the
// record is the input's first 152 bytes, its offsets count from the input's start; an accepted
// record makes a material, its element, the info text and the variant choices.
#include "fuzzCommon.h"
#include "../prog/engine2/shaders/shadersInternal.h"
#include <shDumpWrite.h>
#include <shaders/ost_shaderElement.h>
#include <util/ost_string.h>
#include <string.h>
#include <vector>

static volatile unsigned sink;
static std::vector<uint8_t> dump;

static ShdDesc dump_desc()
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

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  dump = write_shader_dump(dump_desc());
  shader_links.acquireTexture = [](int id) { return uint32_t(id + 1); };
  shader_links.releaseTexture = [](int id) { sink = sink + id; };
  fuzz_ignore_leaks();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < sizeof(ShaderMaterialPropertiesRecord))
    return 0;
  if (!shader_dump.data && !parse_shader_dump(dump.data(), int(dump.size()), false))
    return 0;
  std::vector<uint8_t> base(data, data + size);
  ShaderMaterialPropertiesRecord rec;
  memcpy(&rec, data, sizeof(rec));
  static const TextureId table[4] = {5, 6, 7, 8};
  fuzz_guard([&] {
    ShaderMaterialProperties p;
    if (!load_material_properties(p, rec, base.data(), base.size(), table, 4))
      return;
    ShaderMaterial *m = new_shader_material_from_props(p);
    m->addRef();
    String s;
    sink = sink + m->getInfoText(s).length();
    if (ShaderElement *e = m->makeElement())
      sink = sink + choose_dynamic_variant(*e) + e->usesTexture(6);
    m->delRef();
  });
  return 0;
}
