#pragma once
#include <binWriter.h>
#include <matPropsWriter.h>
#include <array>
#include <string>

// Writers of material vertex data and shader mesh resources: texture-name blocks, the material
// vertex-data block with its buffer contents (optionally zlib-packed), shader-mesh dumps and the
// mesh data of the plain, skinned and morph resources. Offsets count from the start of the block
// or mesh data they lie in. Values are written as given, so that bad ones make bad-data fixtures.

// The texture-name block: int32 size, then the offset of the name-offset array, the name count,
// the array and the zero-terminated names.
void write_texture_name_block(BinWriter &w, const std::vector<std::string> &names);

struct VdataSpec
{
  struct Channel
  {
    int32_t t, vbu, vbui; // type code, usage, usage index
  };
  int32_t numVerts = 0, stride = 0;
  int32_t unused = 0;
  std::vector<Channel> channels;
  std::vector<uint8_t> vertices; // written after the block
  std::vector<uint8_t> indices; // 16-bit, or 32-bit past 65536 vertices; the size is the record's
};

struct MatVdataSpec
{
  std::vector<MatPropsSpec> mats;
  std::vector<VdataSpec> vdata;
};

// The block (material and vertex-data records) followed by every record's vertices and indices;
// zlib-packed when packed. Answers the bytes and sets the dataSize to store (negative when packed).
std::vector<uint8_t> write_mat_vdata(const MatVdataSpec &s, bool packed, int32_t &out_data_size);

// zlib data (with header) of the bytes.
std::vector<uint8_t> zlib_pack(const std::vector<uint8_t> &in);

// The whole stored form as the dynamic-scene readers take it: the 16-byte header {texture count,
// material count, vertex-data count, dataSize}, the texture-name block, then write_mat_vdata.
std::vector<uint8_t> write_mat_vdata_stream(const std::vector<std::string> &tex_names, const MatVdataSpec &s,
  bool packed);

// Two materials of the class (diffuse red, then green) and two vertex-data records of float4
// positions (stride 16): a quad over the left half of clip space (4 vertices, 6 indices) and one
// over the right half as a plain triangle list (6 vertices, no indices).
MatVdataSpec make_quads_mat_vdata(const std::string &class_name);

// Vertex bytes of float4 positions: x, y, z, w per vertex (stride 16).
std::vector<uint8_t> float_vertices(const std::vector<std::array<float, 4>> &v);
// Index bytes: 16-bit, or 32-bit when wide.
std::vector<uint8_t> index_bytes(const std::vector<uint32_t> &idx, bool wide);

struct ShaderMeshSpec
{
  struct Elem
  {
    int32_t mat = 0, vdata = 0, mergeId = 0, startV = 0, numV = 0, startI = 0, numFaces = 0;
  };
  std::vector<Elem> elems, transElems;
  int32_t maxMaterialPasses = 1;
};

// The elements of make_quads_mat_vdata: the left quad in red (indexed), the right one in green.
ShaderMeshSpec make_quads_mesh();

// A shader-mesh dump: the 20-byte mesh record at rec_at (already reserved in w), its element
// records appended at the end of w.
void write_shader_mesh(BinWriter &w, int rec_at, const ShaderMeshSpec &m);

struct SkinnedMeshSpec
{
  struct Bone
  {
    std::array<float, 12> orgTm{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::array<float, 12> curTm{};
  };
  struct Group
  {
    std::vector<uint8_t> boneNums;
    int32_t constCount = -1; // floats; -1: 12 per bone number
    int32_t mat = 0;
  };
  std::vector<Bone> bones;
  std::vector<int32_t> nodeIds; // one per bone
  std::vector<Group> groups;
  ShaderMeshSpec mesh;
};

struct MorphMeshSpec
{
  std::array<std::vector<uint8_t>, 2> arr; // count = bytes
  std::array<float, 2> k{1, 1};
  ShaderMeshSpec mesh;
};

// Mesh data of the three resource kinds (without the int32 size).
std::vector<uint8_t> write_shader_mesh_res(const ShaderMeshSpec &m);
std::vector<uint8_t> write_skinned_mesh_res(const SkinnedMeshSpec &s);
std::vector<uint8_t> write_morph_mesh_res(const MorphMeshSpec &s);
// int32 size, then the data (for loads given the size -1).
std::vector<uint8_t> with_size_prefix(const std::vector<uint8_t> &data);
