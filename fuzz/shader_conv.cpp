// Engine shader token streams through the converters (first byte: pixel or vertex), and the
// converted tokens through the stand-in's translator.
#include "../prog/platform/d3d9/src/d3d9_shader.h"
#include "fuzzCommon.h"
#include <3d/ost_shaderConv.h>
#include <string.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size < 1 || size > 1 << 14)
    return 0;
  bool pixel = !(data[0] & 1);
  std::vector<uint32_t> tokens((size - 1) / 4);
  if (!tokens.empty())
    memcpy(tokens.data(), data + 1, tokens.size() * 4);
  fuzz_guard([&] {
    int count = -1;
    const uint32_t *out = pixel ? convert_pixel_shader_tokens(tokens.data(), (int)tokens.size(), count)
                                : convert_vertex_program(tokens.data(), (int)tokens.size(), count);
    if (out && count > 0)
    {
      std::vector<DWORD> copy(out, out + count);
      std::string error;
      translate_shader(copy.data(), copy.size(), &error);
    }
  });
  return 0;
}
