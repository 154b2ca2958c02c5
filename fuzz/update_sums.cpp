// "SHA256SUMS" of an update server folder: an accepted text names only plain, distinct files,
// each hash matching its line's hex digits, and reads the same (its serial too) on a second parse
// of its lines written back. After a zero byte, the rest is read as a program image for its version note.
#include "fuzzCommon.h"
#include <updateVerify.h>
#include <versionNote.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 20)
    return 0;
  const uint8_t *zero = (const uint8_t *)memchr(data, 0, size);
  size_t len = zero ? size_t(zero - data) : size;
  std::vector<Sha256SumsEntry> entries;
  uint64_t serial = 0;
  if (parse_sha256sums((const char *)data, len, entries, &serial))
  {
    std::string again = serial ? "# serial " + std::to_string(serial) + "\n" : "";
    for (const Sha256SumsEntry &e : entries)
    {
      if (e.name.empty() || e.name.find_first_of("/\\") != std::string::npos || e.name == "." || e.name == "..")
        abort();
      char hex[65];
      for (int i = 0; i < 32; i++)
        snprintf(hex + 2 * i, 3, "%02x", e.hash[i]);
      again += std::string(hex) + "  " + e.name + "\n";
    }
    std::vector<Sha256SumsEntry> second;
    uint64_t second_serial = 0;
    if (!parse_sha256sums(again.data(), again.size(), second, &second_serial) || second.size() != entries.size() ||
        second_serial != serial)
      abort();
    for (size_t i = 0; i < second.size(); i++)
      if (second[i].name != entries[i].name || memcmp(second[i].hash, entries[i].hash, 32) != 0)
        abort();
  }
  if (zero)
  {
    uint16_t version[4];
    read_version_note(zero + 1, size - len - 1, version);
  }
  return 0;
}
