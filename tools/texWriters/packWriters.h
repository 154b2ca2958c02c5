#pragma once
#include <stdint.h>
#include <string>
#include <vector>

// Writers of DxP2 and QTBP texture packs over DDSx streams (write_ddsx).

struct PackEntry
{
  std::string name;
  std::vector<uint8_t> ddsx; // 32-byte header and data
  uint32_t gap = 0;          // filler bytes before this entry's data
};

// Directory sorted by name; data in the order of the entries, each after its gap.
std::vector<uint8_t> write_dxp2(std::vector<PackEntry> entries);
// Absolute offset of the data of the entry named name in a DxP2 pack (0 when absent).
uint32_t dxp2_data_offset(const std::vector<uint8_t> &pack, const std::string &name);

// Records in entry order; version four characters, "1111" or "1112" for readable packs.
std::vector<uint8_t> write_qtbp(const std::vector<PackEntry> &entries, const char *version = "1112");
