// Binary shader material records (as in mesh data) over a fixed compiled shader dump: the
// record is the input's first 152 bytes, its offsets count from the input's start; an accepted
// record makes a material, its element, the info text and the variant choices.
#include "fuzzCommon.h"
#include "fuzzShaderDump.h"
#include <shaders/ost_shaderElement.h>
#include <util/ost_string.h>
#include <string.h>
#include <vector>

static volatile unsigned sink;
static std::vector<uint8_t> dump;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  dump = write_shader_dump(fuzz_material_dump_desc());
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
