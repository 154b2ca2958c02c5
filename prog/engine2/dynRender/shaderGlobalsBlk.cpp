// Shader globals copied from settings blocks, in the text-block and the compact form.
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_dataBlock.h>
#include <memory/ost_mem.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderGlobalsBlk.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>
#include <string>

namespace
{
// Parameter names with meaning to the loader: a bool that turns off a block with its sub-blocks,
// and the prefix of a color's real multiplier.
const char ENABLE_GROUP[] = "__enable_group", MUL_PREFIX[] = "__mul_";

// The first parameter of that name, or -1.
template <class Blk>
int find_param(const Blk &blk, const char *name)
{
  for (int i = 0; i < blk.paramCount(); i++)
  {
    const char *n = blk.getParamName(i);
    if (n && strcmp(n, name) == 0)
      return i;
  }
  return -1;
}

// Text blocks read the bool with true as the default when it is missing.
bool group_enabled(const DataBlock &blk) { return blk.getBool(ENABLE_GROUP, true); }
bool group_enabled(const CompactDataBlock &blk)
{
  int i = find_param(blk, ENABLE_GROUP);
  // The compact form is searched by name; a missing parameter or one that isn't a bool leaves the
  // group on.
  return i < 0 || blk.getParamType(i) != DataBlock::TYPE_BOOL || blk.getBool(i);
}

template <class Blk>
float color_multiplier(const Blk &blk, const char *name)
{
  // Example: a color named sky_color looks for __mul_sky_color; a missing or non-real parameter
  // gives 1.
  std::string key = std::string(MUL_PREFIX) + name;
  int i = find_param(blk, key.c_str());
  return i >= 0 && blk.getParamType(i) == DataBlock::TYPE_REAL ? blk.getReal(i) : 1.0f;
}

// The global's type that a parameter type sets, -1 for types that set nothing.
int global_type_for(int param_type)
{
  switch (param_type)
  {
    case DataBlock::TYPE_INT:
    case DataBlock::TYPE_BOOL: return SHVT_INT;
    case DataBlock::TYPE_REAL: return SHVT_REAL;
    case DataBlock::TYPE_POINT3:
    case DataBlock::TYPE_POINT4:
    case DataBlock::TYPE_Z3DCOLOR: return SHVT_COLOR4;
  }
  return -1;
}

template <class Blk>
void set_param(const Blk &blk, int i)
{
  const char *name = blk.getParamName(i);
  if (!name)
    return;
  // Parameters with no matching shader variable are skipped.
  int id = find_shader_var_id(name);
  int type = blk.getParamType(i);
  // a setter of another size would overwrite the neighbouring globals
  if (id < 0 || global_type_for(type) < 0 || get_global_shader_var_type(id) != global_type_for(type))
    return;
  switch (type)
  {
    case DataBlock::TYPE_INT: set_global_shader_int(id, blk.getInt(i)); break;
    // Bools go to integer globals as 1 or 0.
    case DataBlock::TYPE_BOOL: set_global_shader_int(id, blk.getBool(i) ? 1 : 0); break;
    case DataBlock::TYPE_REAL: set_global_shader_real(id, blk.getReal(i)); break;
    case DataBlock::TYPE_POINT3:
    {
      Point3 p = blk.getPoint3(i);
      // A Point3 gets w = 1.
      set_global_shader_color4(id, p.x, p.y, p.z, 1.0f);
      break;
    }
    case DataBlock::TYPE_POINT4:
    {
      Point4 p = blk.getPoint4(i);
      set_global_shader_color4(id, p.x, p.y, p.z, p.w);
      break;
    }
    case DataBlock::TYPE_Z3DCOLOR:
    {
      Z3DCOLOR c = blk.getZ3dcolor(i);
      float m = color_multiplier(blk, name);
      // Example: channel 255 with multiplier 2 gives 2.0; alpha is only scaled to 0..1 and never
      // multiplied.
      set_global_shader_color4(id, c.r / 255.0f * m, c.g / 255.0f * m, c.b / 255.0f * m, c.a / 255.0f);
      break;
    }
  }
}

template <class Blk>
void set_globals(const Blk *blk)
{
  // A disabled block skips its own parameters and all of its sub-blocks.
  if (!blk || !group_enabled(*blk))
    return;
  // Parameters are set in order, so a later one of the same name overrides an earlier one;
  // sub-blocks come after and override both.
  for (int i = 0; i < blk->paramCount(); i++)
    set_param(*blk, i);
  for (int i = 0; i < blk->blockCount(); i++)
    set_globals(blk->getBlock(i));
}
} // namespace

void set_shader_globals_from_blk(const DataBlock *blk) { set_globals(blk); }
void set_shader_globals_from_params(const CompactDataBlock *blk) { set_globals(blk); }

bool load_level_shader_globals(IGenLoad &cb)
{
  DataBlock defaults;
  // Defaults are applied first so the level's values override them; a missing defaults file is not
  // an error.
  if (defaults.load("config/shdef.blk"))
    set_shader_globals_from_blk(&defaults);
  CompactDataBlock *image = load_block_tree_dump(cb);
  // Fails only when the level's block tree can't be read, and by then the defaults are already
  // applied.
  if (!image)
    return false;
  set_shader_globals_from_params(image);
  // The image is freed with the default allocator once its values are set.
  default_allocator->free(image);
  return true;
}
