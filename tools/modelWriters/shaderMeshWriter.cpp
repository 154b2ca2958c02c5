/*
 * Writes the material/vertex-data block and the shader-mesh resource layouts through a BinWriter.
 * Most writers reserve fixed-size headers with zeros, append the variable parts, and patch offsets
 * and counts as the positions become known. write_mat_vdata_stream wraps write_mat_vdata with a
 * count header and a texture-name block. The skinned and morph writers both place their mesh
 * record at offset 24 through write_shader_mesh. make_quads_mat_vdata and make_quads_mesh build a
 * matching sample pair.
 */
#include "shaderMeshWriter.h"
#include <stdio.h>
#include <stdlib.h>
#include <zlib.h>

void write_texture_name_block(BinWriter &w, const std::vector<std::string> &names)
{
  w.beginBlock();
  int base = w.size();
  w.u32(8);
  w.i32(int32_t(names.size()));
  int table = w.size();
  w.zeros(4 * int(names.size()));
  for (size_t i = 0; i < names.size(); i++)
  {
    // Name offsets count from base, the position after beginBlock. With two names the table ends
    // at 16, so the first name's offset is 16.
    w.patch32(table + 4 * int(i), uint32_t(w.size() - base));
    w.bytes(names[i].c_str(), names[i].size() + 1);
  }
  w.align(4);
  w.endBlock();
}

std::vector<uint8_t> write_mat_vdata(const MatVdataSpec &s, bool packed, int32_t &out_data_size)
{
  BinWriter w;
  // The 16 header bytes are the material-array offset and count, then the vertex-data record
  // offset and count, patched as each part is placed.
  w.zeros(16);
  int mats = write_material_properties_array(w, s.mats);
  w.patch32(0, uint32_t(mats));
  w.patch32(4, uint32_t(s.mats.size()));
  w.align(4);
  int recs = w.size();
  w.patch32(8, uint32_t(recs));
  w.patch32(12, uint32_t(s.vdata.size()));
  // Each 24-byte record holds vertex count, stride, index byte size, unused, channel-list offset
  // and channel count. The channel triples are appended after all records are reserved, so every
  // channel offset points past the records.
  w.zeros(24 * int(s.vdata.size()));
  for (size_t i = 0; i < s.vdata.size(); i++)
  {
    const VdataSpec &v = s.vdata[i];
    int at = recs + 24 * int(i);
    w.patch32(at, uint32_t(v.numVerts));
    w.patch32(at + 4, uint32_t(v.stride));
    w.patch32(at + 8, uint32_t(v.indices.size()));
    w.patch32(at + 12, uint32_t(v.unused));
    w.patch32(at + 16, uint32_t(w.size()));
    w.patch32(at + 20, uint32_t(v.channels.size()));
    for (const VdataSpec::Channel &c : v.channels)
    {
      w.i32(c.t);
      w.i32(c.vbu);
      w.i32(c.vbui);
    }
  }
  // The stored size covers header, materials, records and channels, but not the raw vertex and
  // index bytes appended next.
  out_data_size = w.size();
  for (const VdataSpec &v : s.vdata)
  {
    w.bytes(v.vertices.data(), v.vertices.size());
    w.bytes(v.indices.data(), v.indices.size());
  }
  if (!packed)
    return w.buf;
  // A negative size marks packed data, and the whole buffer, vertices included, is compressed.
  out_data_size = -out_data_size;
  return zlib_pack(w.buf);
}

std::vector<uint8_t> zlib_pack(const std::vector<uint8_t> &in)
{
  // compressBound gives a worst-case length, and compress2 at level 6 writes the real length back
  // into len. A failure ends the process.
  uLongf len = compressBound(uLong(in.size()));
  std::vector<uint8_t> z(len);
  if (compress2(z.data(), &len, in.data(), uLong(in.size()), 6) != Z_OK)
  {
    fprintf(stderr, "zlib_pack: compression failed\n");
    abort();
  }
  z.resize(len);
  return z;
}

std::vector<uint8_t> write_mat_vdata_stream(const std::vector<std::string> &tex_names, const MatVdataSpec &s,
  bool packed)
{
  int32_t dataSize;
  std::vector<uint8_t> block = write_mat_vdata(s, packed, dataSize);
  BinWriter w;
  // The four counts come before the name block. The block after it may be zlib data, which the
  // negative dataSize tells apart.
  w.i32(int32_t(tex_names.size()));
  w.i32(int32_t(s.mats.size()));
  w.i32(int32_t(s.vdata.size()));
  w.i32(dataSize);
  write_texture_name_block(w, tex_names);
  w.bytes(block.data(), block.size());
  return w.buf;
}

std::vector<uint8_t> float_vertices(const std::vector<std::array<float, 4>> &v)
{
  BinWriter w;
  for (const std::array<float, 4> &p : v)
    w.floats(p.data(), 4);
  return w.buf;
}

std::vector<uint8_t> index_bytes(const std::vector<uint32_t> &idx, bool wide)
{
  BinWriter w;
  for (uint32_t i : idx)
    wide ? w.u32(i) : w.u16(uint16_t(i));
  return w.buf;
}

MatVdataSpec make_quads_mat_vdata(const std::string &class_name)
{
  MatVdataSpec s;
  for (int i = 0; i < 2; i++)
  {
    MatPropsSpec m;
    m.className = class_name;
    // Material i sets diffuse component i and alpha to 1: i = 0 gives red, i = 1 gives green.
    m.diffuse[i] = m.diffuse[3] = 1;
    s.mats.push_back(m);
  }
  // The type code sits in the upper 16 bits. This is the same t << 16 encoding the shader-dump
  // channel line uses, where index 3 is float4.
  const int32_t posFloat4 = 0x30000, usagePos = 0;
  VdataSpec left;
  left.numVerts = 4;
  left.stride = 16;
  left.channels = {{posFloat4, usagePos, 0}};
  left.vertices = float_vertices({{-1, 1, 0.5f, 1}, {0, 1, 0.5f, 1}, {-1, -1, 0.5f, 1}, {0, -1, 0.5f, 1}});
  // Two triangles, {0, 1, 2} and {1, 3, 2}, as 16-bit indices: 12 bytes.
  left.indices = index_bytes({0, 1, 2, 1, 3, 2}, false);
  // The right record copies the left one, then replaces the vertices and clears the indices, so
  // its record stores an index size of 0.
  VdataSpec right = left;
  right.numVerts = 6;
  right.vertices =
    float_vertices({{0, 1, 0.5f, 1}, {1, 1, 0.5f, 1}, {0, -1, 0.5f, 1}, {1, 1, 0.5f, 1}, {1, -1, 0.5f, 1}, {0, -1, 0.5f, 1}});
  right.indices.clear();
  s.vdata = {left, right};
  return s;
}

ShaderMeshSpec make_quads_mesh()
{
  ShaderMeshSpec m;
  // The fields are mat, vdata, mergeId, startV, numV, startI and numFaces. The left element starts
  // indices at 0; the right has startI -1 and no indices. Each draws 2 faces.
  m.elems = {{0, 0, 0, 0, 4, 0, 2}, {1, 1, 1, 0, 6, -1, 2}};
  return m;
}

// The record holds the elems offset and count at rec_at, the transElems offset and count at rec_at
// + 8, and maxMaterialPasses at rec_at + 16. An empty list gets offset 0. Each element takes 32
// bytes: a zero word, then seven fields.
void write_shader_mesh(BinWriter &w, int rec_at, const ShaderMeshSpec &m)
{
  auto put = [&](const std::vector<ShaderMeshSpec::Elem> &list, int ofs_field) {
    w.patch32(ofs_field, list.empty() ? 0u : uint32_t(w.size()));
    w.patch32(ofs_field + 4, uint32_t(list.size()));
    for (const ShaderMeshSpec::Elem &e : list)
    {
      w.u32(0);
      w.i32(e.mat);
      w.i32(e.vdata);
      w.i32(e.mergeId);
      w.i32(e.startV);
      w.i32(e.numV);
      w.i32(e.startI);
      w.i32(e.numFaces);
    }
  };
  put(m.elems, rec_at);
  put(m.transElems, rec_at + 8);
  w.patch32(rec_at + 16, uint32_t(m.maxMaterialPasses));
}

std::vector<uint8_t> write_shader_mesh_res(const ShaderMeshSpec &m)
{
  BinWriter w;
  w.zeros(20);
  write_shader_mesh(w, 0, m);
  return w.buf;
}

// A 44-byte header is reserved: bones offset and count at 0, groups offset and count at 8, node-id
// offset at 16, group-material offset at 20, then the 20-byte mesh record at 24. The bone matrices
// start 16-aligned.
std::vector<uint8_t> write_skinned_mesh_res(const SkinnedMeshSpec &s)
{
  BinWriter w;
  w.zeros(44);
  w.align(16);
  w.patch32(0, s.bones.empty() ? 0u : uint32_t(w.size()));
  w.patch32(4, uint32_t(s.bones.size()));
  for (const SkinnedMeshSpec::Bone &b : s.bones)
  {
    w.floats(b.orgTm.data(), 12);
    w.floats(b.curTm.data(), 12);
  }
  w.patch32(16, uint32_t(w.size()));
  for (int32_t id : s.nodeIds)
    w.i32(id);
  w.patch32(20, uint32_t(w.size()));
  for (const SkinnedMeshSpec::Group &g : s.groups)
    w.i32(g.mat);
  int groups = w.size();
  w.patch32(8, s.groups.empty() ? 0u : uint32_t(groups));
  w.patch32(12, uint32_t(s.groups.size()));
  w.zeros(16 * int(s.groups.size()));
  for (size_t i = 0; i < s.groups.size(); i++)
  {
    const SkinnedMeshSpec::Group &g = s.groups[i];
    int at = groups + 16 * int(i);
    // By default a group holds 12 floats per bone number: 3 bone numbers give 36 floats, which is
    // 144 zero bytes.
    int consts = g.constCount < 0 ? 12 * int(g.boneNums.size()) : g.constCount;
    w.patch32(at, uint32_t(w.size()));
    w.patch32(at + 4, uint32_t(g.boneNums.size()));
    w.bytes(g.boneNums.data(), g.boneNums.size());
    // Bone numbers are single bytes, so padding puts the constants on a 4-byte boundary.
    w.align(4);
    w.patch32(at + 8, uint32_t(w.size()));
    w.patch32(at + 12, uint32_t(consts));
    w.zeros(4 * consts);
  }
  write_shader_mesh(w, 24, s.mesh);
  return w.buf;
}

std::vector<uint8_t> write_morph_mesh_res(const MorphMeshSpec &s)
{
  BinWriter w;
  // Two array offset and count pairs at 0 and 8, the two k floats at 16 and 20, then the 20-byte
  // mesh record at 24.
  w.zeros(16);
  w.f32(s.k[0]);
  w.f32(s.k[1]);
  w.zeros(20);
  for (int i = 0; i < 2; i++)
  {
    // An empty array gets offset 0, and each array is padded to 4 bytes.
    w.patch32(8 * i, s.arr[i].empty() ? 0u : uint32_t(w.size()));
    w.patch32(8 * i + 4, uint32_t(s.arr[i].size()));
    w.bytes(s.arr[i].data(), s.arr[i].size());
    w.align(4);
  }
  write_shader_mesh(w, 24, s.mesh);
  return w.buf;
}

std::vector<uint8_t> with_size_prefix(const std::vector<uint8_t> &data)
{
  BinWriter w;
  w.i32(int32_t(data.size()));
  w.bytes(data.data(), data.size());
  return w.buf;
}
