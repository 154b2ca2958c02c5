// Shader blocks: the three layers with their default blocks, the block-state word and block code.
#include "shStcodeInternal.h"
#include "shadersInternal.h"
#include <debug/ost_fatal.h>

namespace
{
// The array index is the layer, 0 to 2.
const char *const LAYER_DEFAULTS[3] = {"!frame", "!scene", "!obj"};
// Index of each layer's default block, or -1 when the dump has no block of that name; set by
// resolve_shader_layers.
int layer_default[3] = {-1, -1, -1};
// The current bits of all three layers; each block replaces the bits under its own layerMask.
uint32_t block_state = 0;

int find_block(const char *name)
{
  return find_shdump_name(SHD_BLOCK_NAMES, name);
}

// A negative or out-of-range index gives null, so the -1 of a missing block needs no separate
// test.
const ShaderBlock *block_at(int index)
{
  ShdSpan<ShaderBlock> blocks = shdump_section<ShaderBlock>(SHD_BLOCKS);
  return index >= 0 && uint32_t(index) < blocks.count ? &blocks[index] : nullptr;
}
} // namespace

void resolve_shader_layers()
{
  // Rebuilt from the OR of the default blocks' bits, so the previous state is discarded; the dump
  // has to be loaded first.
  block_state = 0;
  for (int l = 0; l < 3; l++)
  {
    layer_default[l] = find_block(LAYER_DEFAULTS[l]);
    if (const ShaderBlock *b = block_at(layer_default[l]))
      block_state |= b->bits;
    else
      layer_default[l] = -1;
  }
}

uint32_t get_shader_block_state() { return block_state; }
void set_shader_block_state(uint32_t state) { block_state = state; }

int get_shader_block_id(int layer, const char *name)
{
  int index = find_block(name);
  const ShaderBlock *b = block_at(index);
  if (!b)
    return -1;
  // A layer without a default block has nothing to compare with: the block is taken as it is.
  const ShaderBlock *def = layer >= 0 && layer < 3 ? block_at(layer_default[layer]) : nullptr;
  // An unknown layer or a missing default block skips the mask test.
  if (def && b->layerMask != def->layerMask)
    OST_FATAL("block <%s> doesn't belong to layer #%d, block mask=%04X, required=%04X", name, layer, b->layerMask,
      def->layerMask);
  return index;
}

void set_shader_block(int block, int layer)
{
  if (!shader_dump.data)
    return;
  // The flush hook runs before any change to the block state.
  if (shader_instancing_flush_hook)
    shader_instancing_flush_hook();
  // -1 restores the defaults of the given layer and of every later layer, and of all three when
  // the layer is negative; for example, layer 1 resets layers 1 and 2.
  if (block == -1)
  {
    for (int l = layer < 0 ? 0 : layer; l < 3; l++)
      if (const ShaderBlock *def = block_at(layer_default[l]))
        block_state = (block_state & ~uint32_t(def->layerMask)) | def->bits;
    return;
  }
  const ShaderBlock *b = block_at(block);
  if (!b)
    return;
  // Example: state 0x00F3, layerMask 0x00F0 and bits 0x0020 give 0x0023. The block's code then
  // runs against the updated state.
  block_state = (block_state & ~uint32_t(b->layerMask)) | b->bits;
  if (b->codeIndex >= 0)
  {
    ShdSpan<uint32_t> code = get_stcode_slice(b->codeIndex);
    exec_stcode(code.data, int(code.count));
  }
}
