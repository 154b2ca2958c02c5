#pragma once
#include <shaderMeshWriter.h>
#include <array>
#include <functional>

// Writer of binary scene ("scn2") streams: header, texture indices, lightmap offset table, material
// vertex data, the zlib-packed object block with the level mesh dumps and trailing records, then
// the lightmaps in the layout of their kind. Values are written as given, so that bad ones make
// bad-data fixtures.

enum : uint32_t
{
  SCN2_LM_DDS = 0x53444400,
  SCN2_LM_TGA = 0x41475400,
  SCN2_LM_HDR = 0x52444800,
  SCN2_LM_DUAL = 0x4C415544,
  SCN2_LM_SB1 = 0x31425300,
  SCN2_LM_SBMP = 0x504D4253,
  SCN2_LM_SB2 = 0x32425300,
  SCN2_LM_BUMP = 0x504D5542,
};

struct Scn2LodSpec
{
  ShaderMeshSpec mesh;
  float dist2 = 0;
  bool noMesh = false; // stored size 0
};

struct Scn2ObjectSpec
{
  std::vector<Scn2LodSpec> lods;
  std::array<float, 3> center{0, 0, 0};
  float radius = 1;
  float visRange = 0;
  std::array<float, 6> box{-1, -1, -1, 1, 1, 1};
  uint16_t flags = 0;
  uint8_t transOrder = 0, lodFlags = 0;
  float minDist2 = 0, maxDist2 = 0;
  std::vector<uint8_t> extra; // the object's extra data; none when empty (offset -1)
};

struct Scn2Spec
{
  uint32_t label = 0x326E6373; // "scn2"
  int32_t revision = 0x20071906;
  uint32_t kind = SCN2_LM_DDS;
  float scale = 4, factor = 10;
  std::array<float, 3> sunColor{0, 0, 0}, sunDir{0, 1, 0}; // written for the sun kinds
  std::vector<int32_t> texIndices; // into the level's texture table, -1 none
  MatVdataSpec mv;
  bool packedMv = false;
  std::vector<Scn2ObjectSpec> objects;
  std::vector<int32_t> trailingInts;
  std::vector<std::array<uint8_t, 40>> extras;
  // Per lightmap its parts: DDSx files for the block kinds (empty: an empty block), DDS files for
  // the packed kinds (the writer packs them). DUAL takes two parts, one per table entry.
  std::vector<std::vector<std::vector<uint8_t>>> lightmaps;
  // Changes the object block (offset 0: records offset, then the count) before it is packed.
  std::function<void(std::vector<uint8_t> &)> patchObjectBlock;
};

// Positions in the written bytes, for bad-data fixtures.
struct Scn2Layout
{
  int offsetTable = 0; // the lightmap offset table (its first byte is the offsets' base)
  int packed = 0;      // the zlib stream
  std::vector<int> objectRecords; // each record's offset in the object block
};

std::vector<uint8_t> write_scn2(const Scn2Spec &s, Scn2Layout *out_layout = nullptr);
// One object of one level holding the mesh.
Scn2ObjectSpec scn2_single_object(const ShaderMeshSpec &mesh);
