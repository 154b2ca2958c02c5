#pragma once
#include "binWriter.h"
#include <array>

// Writer of binary shader material records (as stored in mesh data): the 152-byte record,
// its 16-byte value records and the class name. Offsets count from the start of the writer's
// buffer, the base the loader is given.
struct MatPropsSpec
{
  std::string className;
  float diffuse[4] = {}, ambient[4] = {}, specular[4] = {}, emissive[4] = {};
  float power = 0;
  int32_t textureIndex[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int32_t params[8] = {};
  std::vector<std::array<uint32_t, 4>> values; // one 16-byte record per class variable
  uint8_t lm = 255, lmcu = 3, lmcui = 0, l = 0;
  uint16_t f = 0;
  int16_t passCount = 0;
};

// Value record words of each type.
std::array<uint32_t, 4> mat_value_int(int v);
std::array<uint32_t, 4> mat_value_real(float v);
std::array<uint32_t, 4> mat_value_color4(float r, float g, float b, float a);

constexpr int MAT_PROPS_RECORD_SIZE = 152;

// Appends the record, then the value records and the class name; answers the record's offset.
int write_material_properties(BinWriter &w, const MatPropsSpec &m);
// Appends the records one after the other, then each one's value records and class name;
// answers the offset of the first record.
int write_material_properties_array(BinWriter &w, const std::vector<MatPropsSpec> &mats);
