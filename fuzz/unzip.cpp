// ZIP archives: the central directory from memory, then every entry checked and extracted.
#include "fuzzCommon.h"
#include <unzip/ost_unzip.h>
#include <vector>

static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  UnzipArchive zip;
  if (zip.openMemory(data, size) != UNZ_OK)
    return 0;
  std::vector<uint8_t> out;
  for (int i = 0; i < zip.count(); i++)
  {
    const UnzipEntry &e = zip.entry(i);
    sink = sink + unzip_name_is_safe(e.name.c_str()) + e.isSymlink() + e.isFolder();
    // Entries that fail check or are larger than 8 << 20 = 8,388,608 bytes are not extracted.
    if (zip.check(i) != UNZ_OK || e.size > (8u << 20))
      continue;
    // One spare byte means a zero-size entry still has a valid buffer. The first and last bytes
    // are read only when the size is nonzero.
    out.resize(e.size + 1);
    if (zip.extract(i, out.data()) == UNZ_OK && e.size)
      sink = sink + out[0] + out[e.size - 1];
  }
  zip.find("launcher.dat");
  return 0;
}
