#pragma once
#include <array>
#include <optional>
#include <stdint.h>
#include <string>
#include <vector>

// Writer of render-instance dumps ("\0\0v3" matrix instances, "v3di" position-only ones) and of
// the level's "RIns" chunk around them. The instance data is the 16-byte header, the instances
// from offset 16, then the lighting records; each header field can be overridden for bad-data
// fixtures.
struct RendInstDumpInstance
{
  float tm[4][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}; // "v3di": only the position row
  int32_t lod = -1;
  float distFactor = 1000, radius = 1;
};

struct RendInstDumpDesc
{
  bool posOnly = false;
  std::string resName;
  std::vector<RendInstDumpInstance> instances;
  std::vector<std::array<float, 27>> lighting;
  std::optional<uint32_t> tag; // another tag than the two
  std::optional<uint32_t> instOfs, instCount, lightOfs, lightCount;
  std::optional<int32_t> dataSize;
};

// The dump: tag, name (int32 length and the characters), data size, instance data.
std::vector<uint8_t> write_rendinst_dump(const RendInstDumpDesc &d);
// The chunk's contents: the dump count, then each dump in a block (int32 length first).
std::vector<uint8_t> write_rins_payload(const std::vector<RendInstDumpDesc> &dumps);
// The whole chunk: int32 length, the tag "RIns", the contents.
std::vector<uint8_t> write_rins_chunk(const std::vector<RendInstDumpDesc> &dumps);
