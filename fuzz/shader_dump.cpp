// Compiled shader dump from memory, then lookups on what it parsed: variable, class and block
// names, the global map and values, variant maps, vertex declarations of the channels and the
// driver shaders (through a driver table that only hands out handles), the interpreters' register
// files, and a material and element of every class (texture locals at the dump's offsets).
#include "fuzzCommon.h"
#include "../prog/engine2/shaders/shadersInternal.h"
#include "../prog/engine2/shaders/shStcodeInternal.h"
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderChannels.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>
#include <vector>

static volatile unsigned sink; // unsigned: sums wrap
static int next_handle;

static void install_driver()
{
  shader_driver.createVertexShader = [](const uint32_t *t) { return sink = sink + t[0], next_handle++ & 0xFFFFFF; };
  shader_driver.createPixelShader = [](const uint32_t *t) { return sink = sink + t[0], next_handle++ & 0xFFFFFF; };
  shader_driver.deleteVertexShader = [](int) {};
  shader_driver.deletePixelShader = [](int) {};
  shader_driver.deleteVdecl = [](int) {};
  shader_driver.createVdecl = [](const uint32_t *t) {
    while (*t != 0xFFFFFFFFu)
      sink = sink + *t++;
    return next_handle++ & 0xFFFFFF;
  };
  shader_driver.lastError = []() { return "fuzz driver"; };
  shader_links.acquireTexture = [](int id) { return uint32_t(id) * 2 + 1; };
  shader_links.releaseTexture = [](int id) { sink = sink + id; };
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  install_driver();
  return 0;
}

static void walk_names(int sec, int (*find)(const char *))
{
  ShdSpan<uint32_t> names = shdump_section<uint32_t>(sec);
  for (uint32_t i = 0; i < names.count; i++)
    if (const char *n = shdump_str(names[i]))
    {
      sink = sink + (int)strlen(n);
      if (find)
        sink = sink + find(n);
    }
}

static int find_block(const char *name)
{
  return find_shdump_name(SHD_BLOCK_NAMES, name);
}

static int find_class(const char *name)
{
  const ShaderClass *cls = find_shader_class(name);
  if (cls && get_shader_class_name(*cls))
    sink = sink + get_shader_class_name(*cls)[0];
  return cls ? cls->classValue : -1;
}

static void walk_globals(int var_count)
{
  for (int id = -1; id <= var_count; id++)
  {
    int gi = find_global_shader_var(id);
    int type = get_global_shader_var_type(id);
    sink = sink + gi + type;
    int iv;
    float f, c[4];
    int tex;
    uint32_t drv;
    if (get_global_shader_int(id, iv))
      set_global_shader_int(id, iv + 1);
    if (get_global_shader_real(id, f))
      set_global_shader_real(id, f * 2);
    if (get_global_shader_color4(id, c))
      set_global_shader_color4(id, c[3], c[2], c[1], c[0]);
    if (get_global_shader_texture(id, tex, drv))
      sink = sink + tex + (int)drv;
  }
}

static void walk_variants(int mode, const ShdSlice &map, int key_count)
{
  ShdSpan<uint16_t> m = shdump_slice<uint16_t>(map);
  // Range maps are searched linearly: a few hundred keys are enough.
  for (int key = -1; key <= (key_count < 256 ? key_count : 256) + 1; key++)
    sink = sink + map_shader_variant(mode, m.data, m.count, key);
}

static void walk_class(const ShaderClass &cls)
{
  walk_variants(cls.staticMapMode, cls.staticMap, cls.staticMap.count);
  for (const ShaderCode &code : shdump_slice<ShaderCode>(cls.code))
  {
    walk_variants(code.dynMapMode, code.dynMap, code.dynMap.count);
    ShdSpan<ShaderDynVariant> dyns = shdump_slice<ShaderDynVariant>(code.dynVariants);
    for (const ShaderDynVariant &d : dyns)
      for (uint32_t ofs : d.passOfs)
        if (const ShaderPassState *p = shdump_ptr<const ShaderPassState>(ofs))
        {
          if (p->vs >= 0)
            sink = sink + get_vertex_shader_handle(p->vs);
          if (p->ps >= 0)
            sink = sink + get_pixel_shader_handle(p->ps);
        }
    ShdSpan<ShaderChannelDesc> ch = shdump_slice<ShaderChannelDesc>(code.channels);
    if (ch.count && ch.count <= 16)
    {
      std::vector<ShaderChannelTriple> triples;
      for (const ShaderChannelDesc &c : ch)
        triples.push_back({c.t, c.vbu, c.vbui});
      sink = sink + get_vdecl_for_channels(int(triples.size()), triples.data());
    }
  }
}

// A material with the default values and its element: locals initialised, texture locals
// acquired, searched, replaced and released. A fatal report on the way leaves the objects made.
static void make_element(const char *class_name)
{
  fuzz_leak_check(false);
  fuzz_guard([&] {
    ShaderMaterial *m = new_shader_material_by_name(class_name, "");
    if (!m)
      return;
    m->addRef();
    m->setTexture(0, 3);
    if (ShaderElement *e = m->makeElement())
    {
      sink = sink + choose_dynamic_variant(*e) + e->usesTexture(3);
      sink = sink + e->replaceTexture(3, 4) + e->replaceTexture(-1, 5) + e->usesTexture(5);
    }
    m->delRef();
  });
  fuzz_leak_check(true);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  install_driver();
  fuzz_guard([&] {
    if (!parse_shader_dump(data, (int)size, false))
      return;
    walk_names(SHD_VAR_NAMES, find_shader_var_id);
    walk_names(SHD_CLASS_NAMES, find_class);
    walk_names(SHD_BLOCK_NAMES, find_block);
    sink = sink + find_shader_var_id("no_such_var") + (find_shader_class("no_such_class") != nullptr);
    walk_globals(int(shader_dump.dir[SHD_VAR_NAMES].count));
    for (const ShaderClass &cls : shdump_section<ShaderClass>(SHD_CLASSES))
      walk_class(cls);
    // the register files are made from the dump's count (as at the first state setting)
    sink = sink + unsigned(stcode_block_regs()[0] != 0) + unsigned(stcode_element_regs()[0] != 0);
    uint32_t nvs = shader_dump.dir[SHD_VS].count, nps = shader_dump.dir[SHD_PS].count;
    for (int i = -1; i <= int(nvs < 64 ? nvs : 64); i++)
      sink = sink + get_vertex_shader_handle(i);
    for (int i = -1; i <= int(nps < 64 ? nps : 64); i++)
      sink = sink + get_pixel_shader_handle(i);
    ShdSpan<uint32_t> class_names = shdump_section<uint32_t>(SHD_CLASS_NAMES);
    for (uint32_t i = 0; i < class_names.count && i < 16; i++)
      if (const char *n = shdump_str(class_names[i]))
        make_element(n);
    release_dump_shaders();
  });
  release_vdecl_cache();
  release_shader_dump();
  return 0;
}
