// The descriptor trailer of DDS files (read from a temporary file), and the input's first line
// as a texture name whose suffix carries the descriptor.
#include "fuzzCommon.h"
#include <3d/ost_ddsFile.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  std::string path = std::string(fuzz_temp_folder()) + "/fuzz.dds";
  fuzz_guard([&] {
    TextureFileDescriptor d;
    if (fuzz_write_file(path.c_str(), data, size))
      read_texture_descriptor(path.c_str(), d);
    mip_skip_for_quality(d, 0);
    mip_skip_for_quality(d, 2);
    const uint8_t *nl = (const uint8_t *)memchr(data, '\n', size);
    std::string name((const char *)data, nl ? size_t(nl - data) : size);
    TextureFileDescriptor n;
    parse_texture_name_suffix(n, name.c_str());
  });
  return 0;
}
