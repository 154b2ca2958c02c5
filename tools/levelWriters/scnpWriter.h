#pragma once
#include <stdint.h>
#include <vector>

// Writer of the level's "SCNP" chunk: two unused words, then per object of the scene its
// sector count, the sector indices and the outside flag.
struct ScnpObject
{
  std::vector<int32_t> sectors;
  int32_t outside = 0;
};

std::vector<uint8_t> write_scnp_payload(const std::vector<ScnpObject> &objects);
// The whole chunk: int32 length, the tag "SCNP", the contents.
std::vector<uint8_t> write_scnp_chunk(const std::vector<ScnpObject> &objects);
// A chunk around any contents (for broken ones).
std::vector<uint8_t> wrap_scnp_chunk(const std::vector<uint8_t> &payload);
