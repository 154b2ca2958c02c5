// Level chunk "ShGV" (int32 size, then a compact settings image) copied into the globals of a
// fixed compiled shader dump, then every global read back.
#include "fuzzCommon.h"
#include <ioSys/ost_compactDataBlock.h>
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <shDumpWrite.h>
#include <shaders/ost_shaderDump.h>
#include <shaders/ost_shaderGlobalsBlk.h>
#include <shaders/ost_shaderVars.h>
#include <string.h>
#include <memory>
#include <vector>

static volatile float sink;
static std::vector<uint8_t> dump;
static const char *const NAMES[] = {"gi", "gr", "gc", "gc2"};

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
  ShdDesc d;
  d.regCount = 16;
  d.globals = {{"gc", 2, {1, 2, 3, 4}}, {"gc2", 2, {}}, {"gi", 0, {}, 3}, {"gr", 1, {0.5f}}};
  dump = write_shader_dump(d);
  parse_shader_dump(dump.data(), int(dump.size()), false);
  return 0;
}

static void read_back()
{
  float sum = 0, c[4];
  int i;
  for (const char *n : NAMES)
  {
    int id = find_shader_var_id(n);
    if (get_global_shader_color4(id, c))
      sum += c[0] + c[1] + c[2] + c[3];
    if (get_global_shader_real(id, c[0]))
      sum += c[0];
    if (get_global_shader_int(id, i))
      sum += float(i);
  }
  sink = sum;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 4 || size > 1 << 16)
    return 0;
  // As in blk_compact: the stored size is used only when it matches, so no read runs short.
  FuzzBytes in{data, size};
  if (in.u32() == size - 4)
  {
    InPlaceMemLoadCB cb(data, (int)size);
    if (CompactDataBlock *root = load_block_tree_dump(cb))
    {
      set_shader_globals_from_params(root);
      default_allocator->free(root);
    }
  }
  else
  {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size - 4 + 1]);
    memcpy(copy.get(), data + 4, size - 4);
    set_shader_globals_from_params(relocate_block_tree_dump(copy.get(), int(size - 4)));
  }
  read_back();
  return 0;
}
