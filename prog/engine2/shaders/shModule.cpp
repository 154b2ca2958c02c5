// The start-up module "shaders": shader model choice, dump loading with fall-back, the driver
// call table and the links to the parts of the shader system built elsewhere.
#include "shadersInternal.h"
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderVars.h>
#include <shaders/ost_shaderElement.h>
#include <3d/ost_drv3d.h>
#include <3d/ost_drvShaders.h>
#include <3d/ost_drvTextures.h>
#include <3d/ost_texMgr.h>
#include <debug/ost_fatal.h>
#include <startup/ost_startup.h>
#include <string.h>

// 255 means no model has been picked yet. doInit then picks one from the driver's support mask
// when the module's own modelIndex is also 255.
int shader_model_index = 255;
int shvar_num_material_passes = -1, shvar_material_pass_no = -1, shvar_instancing_const_begin = -1,
    shvar_instancing_const_end = -1;

// Index is the shader model number, and bit is tested against the driver's psModels mask. Entry 0
// reuses the "ps11" suffix with bit 0, so a support test for index 0 never passes.
static const struct
{
  const char *suffix;
  uint32_t bit;
} shader_models[8] = {{"ps11", 0}, {"ps11", 0x01}, {"ps13", 0x02}, {"ps14", 0x04}, {"ps20", 0x08}, {"ps2b", 0x20},
  {"ps2a", 0x10}, {"ps30", 0x40}};

// An index outside 0..7 falls back to the "ps11" suffix and support bit 0.
const char *shader_model_suffix(int i) { return i >= 0 && i < 8 ? shader_models[i].suffix : "ps11"; }
uint32_t shader_model_support_bit(int i) { return i >= 0 && i < 8 ? shader_models[i].bit : 0; }

int choose_shader_model(uint32_t ps_models)
{
  // The best model is tried first, from index 7 down to 1, and index 0 comes back when no bit
  // matches. Example: mask 0x0A (bits 0x08 and 0x02) skips 7, 6 and 5 and returns 4 ("ps20").
  // Index 6 (bit 0x10) is tried before index 5 (bit 0x20).
  static const int order[7] = {7, 6, 5, 4, 3, 2, 1};
  for (int i : order)
    if (ps_models & shader_models[i].bit)
      return i;
  return 0;
}

const ShaderDriverCalls shader_driver_default = {
  [](const uint32_t *t) { return create_vertex_shader(t); },
  [](const uint32_t *t) { return create_pixel_shader(t); },
  [](int vs) { delete_vertex_shader(vs); },
  [](int ps) { delete_pixel_shader(ps); },
  [](const uint32_t *t) { return create_vdecl(t); },
  [](int vd) { delete_vdecl(vd); },
  [](IndexBufferObj *ib) { return setind(ib); },
  [](int vd) { return setvdecl(vd); },
  [](int stream, VertexBufferObj *vb, int stride) { return setvsrc(stream, vb, 0, stride); },
  []() { return get_driver_caps().psModels; },
  []() { return get_last_error_text(); },
};
// Mutable copy of the default table; the shader system calls the driver through it, so its entries
// can be replaced.
ShaderDriverCalls shader_driver = shader_driver_default;

// Instancing comes from the render-element cache when it is linked in.
const ShaderSystemLinks shader_links_default = {
  []() { return get_registered_material_count(); },
  []() { delete_all_material_state_blocks(); },
  [](int reg_count) {
    // Null hooks make instancing init and term no-ops.
    if (shader_instancing_init_hook)
      shader_instancing_init_hook(reg_count);
  },
  []() {
    if (shader_instancing_term_hook)
      shader_instancing_term_hook();
  },
  [](int id) { return get_texture_handle(acquire_managed_texture(id)); },
  [](int id) { release_managed_texture(id); },
  [](ShaderElement *e, int sv, int nv, int si, int np, int prim) { e->render(sv, nv, si, np, prim); },
};
ShaderSystemLinks shader_links = shader_links_default;

static bool use_stateblocks = false;

void set_shader_use_stateblocks(bool use)
{
  // Asking for the current value returns at once, even after materials exist.
  if (use == use_stateblocks)
    return;
  // The setting can only change before any material is registered; after that the change is fatal.
  if (shader_links.registeredMaterialCount() > 0)
    OST_FATAL("It is too late to change stateblock usage - materials are created");
  use_stateblocks = use;
}

bool shader_use_stateblocks() { return use_stateblocks; }

namespace
{
class ShadersModule : public StartupModule
{
public:
  char *dumpName = nullptr;
  int modelIndex = 255;

  ShadersModule() : StartupModule(100, 0x21) {}
  const char *getName() override { return "shaders"; }

  void doInit() override
  {
    // The model comes from the module's own index first, then from the global index, then from the
    // driver's support mask.
    int model = modelIndex;
    if (model == 255)
      model = shader_model_index;
    uint32_t support = shader_driver.psModels();
    if (model == 255)
      model = shader_model_index = choose_shader_model(support);
    if (dumpName && *dumpName)
    {
      // When the dump for a model fails to load, the model steps down to the next lower one the
      // driver supports. Example: model 7 fails with support 0x0A, so 6 and 5 are skipped and 4 is
      // tried. If 4 fails, 3 is skipped and 2 is tried. If 2 fails, 1 is skipped and the loop
      // reaches 0, which is fatal.
      while (!load_shader_dump(model, dumpName))
      {
        do
          model--;
        while (model > 0 && !(support & shader_model_support_bit(model)));
        if (model <= 0 || !(support & shader_model_support_bit(model)))
          OST_FATAL("Cannot find precompiled shaders for this videocard\n(while looking for files "
                    "%s.psXX.shdump.bin)\nThis can imply that videocard doesn't meet game's requirements\n\n",
            dumpName);
      }
      // Records the model whose dump actually loaded; this happens only when a dump name is set.
      shader_model_index = model;
    }
    // The variable ids are looked up after the dump load so that they refer to the loaded dump.
    shvar_num_material_passes = find_shader_var_id("num_material_passes");
    shvar_material_pass_no = find_shader_var_id("material_pass_no");
    shvar_instancing_const_begin = find_shader_var_id("instancing_const_begin");
    shvar_instancing_const_end = find_shader_var_id("instancing_const_end");
    shader_links.initInstancing(shader_dump.dir[SHD_REG_COUNT].count);
  }

  void doTerm() override
  {
    // Teardown runs in reverse of init: instancing first, the dump itself last, after the shaders
    // created from it.
    shader_links.termInstancing();
    release_vdecl_cache();
    shvar_num_material_passes = shvar_material_pass_no = shvar_instancing_const_begin = shvar_instancing_const_end =
      -1;
    // State blocks are deleted only when stateblock usage is on.
    if (use_stateblocks)
      shader_links.deleteMaterialStateBlocks();
    release_dump_shaders();
    release_shader_dump();
  }
};

// One module object, reused by every registration.
ShadersModule *shaders_module = nullptr;
} // namespace

void register_shaders_module()
{
  static const char DEFAULT_NAME[] = "compiledShaders/game";
  if (!shaders_module)
    shaders_module = new ShadersModule;
  // The name buffer is replaced only when it differs from the default, and the model index is
  // reset so that doInit falls back to the global index.
  if (!shaders_module->dumpName || strcmp(shaders_module->dumpName, DEFAULT_NAME) != 0)
  {
    delete[] shaders_module->dumpName;
    shaders_module->dumpName = strcpy(new char[sizeof(DEFAULT_NAME)], DEFAULT_NAME);
  }
  shaders_module->modelIndex = 255;
  register_startup_module(shaders_module);
}
