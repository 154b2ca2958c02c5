// Direct3D 9 shader bytecode through the stand-in's reader (stream size) and translator.
#include "../prog/platform/d3d9/src/d3d9_shader.h"
#include "fuzzCommon.h"
#include <d3d9/ost_d3d9_profile.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  std::vector<DWORD> tokens(size / 4);
  if (!tokens.empty())
    memcpy(tokens.data(), data, tokens.size() * 4);
  UINT n = ost_d3d9_shader_size(tokens.data(), (UINT)tokens.size());
  if (n > tokens.size())
    __builtin_trap(); // a size past the data
  std::string error;
  std::unique_ptr<ShaderProgramText> text = translate_shader(tokens.data(), tokens.size(), &error);
  if (text && text->tokenCount > tokens.size())
    __builtin_trap();
  return 0;
}
