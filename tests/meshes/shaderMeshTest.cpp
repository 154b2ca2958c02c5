/*
 * Checks how single shader channel values are packed into vertex bytes, how a channel collector
 * keeps distinct channels, and how build_shader_mesh_vertices turns a Mesh and a list of channel
 * descriptors into an interleaved vertex buffer with 16- or 32-bit indices. The pack helper and
 * the index and float readers below read results back out of ShaderMeshVertices.
 * make_left_half_quad supplies the small two-triangle mesh that most mesh tests start from. Fatal
 * paths run as death tests that expect exit code 1 and a report naming the bad channel.
 */
#include "shaderMeshTestUtil.h"
#include <3d/ost_mesh.h>
#include <shaders/ost_shaderMesh.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string.h>
#include <string>
#include <vector>

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
// Packs one value through a descriptor with texture-coordinate usage, set 0, and the type and
// modifier under test. The buffer is sized by get_vertex_channel_size and prefilled with 0xCD, so
// any byte the packer leaves unwritten shows up as 0xCD in the comparison instead of passing as
// zero.
std::vector<uint8_t> pack(int t, int mod, float x, float y = 0, float z = 0, float w = 0)
{
  ShaderChannelDesc ch{SCUSAGE_TC, 0, t, SCUSAGE_TC, 0, mod};
  float v[4] = {x, y, z, w};
  std::vector<uint8_t> out(size_t(get_vertex_channel_size(t)), 0xCD);
  pack_shader_channel_value(ch, v, out.data());
  return out;
}

// One row of the packing table: the type code, the modifier, the four input components and the
// exact bytes expected.
struct PackCase
{
  int t, mod;
  float v[4];
  std::vector<uint8_t> bytes;
};

TEST(ShaderMeshPacking, CodesAndModifiers)
{
  // Builds the expected bytes of a single float by raw copy, so rows compare byte for byte and not
  // as floats.
  auto f = [](float a) {
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &a, 4);
    return b;
  };
  // Worked rows: in the tie row, 2.5 rounds to 2 and -3.5 to -4, whose low 16 bits 0xFFFC go out
  // low byte first as FC FF; in the packed-field row, 3 + 2 * 1024 = 2051 = 0x803, giving 03 08 00
  // 00.
  const PackCase cases[] = {
    // Colour bytes go out as z, y, x, w, clamped at 0 and 1, rounded.
    {0x40000, 0, {1.5f, -0.2f, 0.5f, 1}, {128, 0, 255, 255}},
    {0x50000, 0, {1.5f, -0.2f, 0.5f, 0.25f}, {255, 0, 128, 64}},
    // Ties go to the even integer; 16-bit values keep their low bits.
    {0x60000, 0, {2.5f, -3.5f, 0, 0}, {2, 0, 0xFC, 0xFF}},
    {0x70000, 0, {65537, 0.5f, 1.5f, -1}, {1, 0, 0, 0, 2, 0, 0xFF, 0xFF}},
    {0x90000, 0, {1, -1, 0, 0}, {0xFF, 0x7F, 0x01, 0x80}},
    {0xB0000, 0, {1, 0.5f, 0, 0}, {0xFF, 0xFF, 0x00, 0x80}},
    // Modifier 1: 0.75 * 2 - 1 = 0.5; modifier 2: (0 + 1) * 0.5; modifier 3: x 1024.
    {0x00000, 1, {0.75f, 0, 0, 0}, f(0.5f)},
    {0x00000, 2, {0, 0, 0, 0}, f(0.5f)},
    {0x00000, 3, {0.25f, 0, 0, 0}, f(256)},
    {0x00000, 7, {1, 0, 0, 0}, f(16384)},
    // x + y * 1024 + z * 2^20, negatives clamped to 0.
    {0xD0000, 0, {3, 2, -5, 0}, {3, 8, 0, 0}},
    // 10-bit two's complement fields of x * 511.
    {0xE0000, 0, {1, -1, 0, 0}, {0xFF, 0x05, 0x08, 0}},
    {0xF0000, 0, {1, -2, 0, 0}, {0x00, 0x3C, 0x00, 0xC0}},
  };
  for (const PackCase &c : cases)
  {
    // Labels a failure with the type in hex and the modifier, since every row shares one
    // assertion.
    SCOPED_TRACE(::testing::Message() << "t=" << std::hex << c.t << " mod=" << c.mod);
    EXPECT_EQ(pack(c.t, c.mod, c.v[0], c.v[1], c.v[2], c.v[3]), c.bytes);
  }
  // Type 0x30000 has no table row: its four floats are read back as floats and must come out
  // unchanged.
  std::vector<uint8_t> f4 = pack(0x30000, 0, 1, 2, 3, 4);
  float back[4];
  memcpy(back, f4.data(), 16);
  EXPECT_THAT(back, ElementsAre(1, 2, 3, 4));
}

TEST(ShaderMeshPackingDeathTest, UnsupportedCodeIsFatal)
{
  // The report prints the type in decimal (0x80000 is 524288), followed by the descriptor's usage
  // fields.
  EXPECT_EXIT(pack(0x80000, 0, 1), ExitedWithCode(1), HasSubstr("unknown shader channel type #524288 (u=3 vbu=3 vbui=0)"));
}

TEST(ShaderMesh, CollectorDropsRepeatedChannels)
{
  // Adding an identical channel a second time changes nothing, but the same channel with another
  // modifier counts as new. The four calls therefore leave three channels and three vertex
  // elements, and element 1 holds the second call's type and usage.
  ShaderChannelCollector c;
  c.addChannel(0, 0, 0x20000, 0, 0, 0);
  c.addChannel(3, 0, 0x10000, 3, 0, 0);
  c.addChannel(0, 0, 0x20000, 0, 0, 0);
  c.addChannel(3, 0, 0x10000, 3, 0, 1); // another modifier: another channel
  ASSERT_EQ(c.channels.size(), 3u);
  ASSERT_EQ(c.vertexElements.size(), 3u);
  EXPECT_EQ(c.channels[2].mod, 1);
  EXPECT_EQ(c.vertexElements[1].t, 0x10000);
  EXPECT_EQ(c.vertexElements[1].vbu, 3);
}

// Two triangles over four corners: (0, 1, 2) and (1, 3, 2).
const ShaderChannelDesc POS{SCUSAGE_POS, 0, 0x20000, SCUSAGE_POS, 0, 0};
const ShaderChannelDesc NORM{SCUSAGE_NORM, 0, 0x20000, SCUSAGE_NORM, 0, 0};
const ShaderChannelDesc TC0{SCUSAGE_TC, 0, 0x10000, SCUSAGE_TC, 0, 0};
const ShaderChannelDesc VCOL{SCUSAGE_VCOL, 0, 0x40000, SCUSAGE_VCOL, 0, 0};

// Reads the index buffer back as ints, stepping 4 bytes per index when index32 is set and 2
// otherwise.
std::vector<int> indices(const ShaderMeshVertices &v)
{
  std::vector<int> r;
  for (size_t i = 0; i < v.indices.size(); i += v.index32 ? 4 : 2)
  {
    uint32_t x = 0;
    memcpy(&x, &v.indices[i], v.index32 ? 4 : 2);
    r.push_back(int(x));
  }
  return r;
}

// Reads the float at byte offset ofs inside the given vertex, using the buffer's stride.
float float_at(const ShaderMeshVertices &v, int vertex, int ofs)
{
  float f;
  memcpy(&f, &v.vertices[size_t(vertex) * v.stride + ofs], 4);
  return f;
}

TEST(ShaderMesh, CornersWithEqualSourcesShareAVertexOnlyOnOnePosition)
{
  Mesh m;
  make_left_half_quad(m);
  // One texture coordinate for all corners, so only the position tells the vertices apart.
  m.tvert[0].resize(1);
  m.tvert[0][0] = Point2(0.25f, 0.75f);
  m.tface[0].resize(2);
  memset(&m.tface[0][0], 0, sizeof(Mesh::TFace) * 2);
  const ShaderChannelDesc ch[] = {POS, TC0};
  ShaderMeshVertices v;
  build_shader_mesh_vertices(m, ch, 2, v);
  // A stride of 20 means position floats at offsets 0, 4 and 8 and the texture pair at 12 and 16,
  // as the reads below use; vertex 3 is the corner at (0, -1).
  EXPECT_EQ(v.stride, 20);
  ASSERT_EQ(v.vertexCount, 4);
  EXPECT_FALSE(v.index32);
  EXPECT_THAT(indices(v), ElementsAre(0, 1, 2, 1, 3, 2));
  EXPECT_EQ(float_at(v, 3, 0), 0.f);
  EXPECT_EQ(float_at(v, 3, 4), -1.f);
  EXPECT_EQ(float_at(v, 2, 12), 0.25f);
  EXPECT_EQ(float_at(v, 2, 16), 0.75f);

  // Vertex 1 with two texture coordinates: two vertices, ordered by first use.
  m.tvert[0].resize(2);
  m.tvert[0][1] = Point2(1, 0);
  // Face 1's first corner is mesh vertex 1, which face 0 uses with coordinate 0, so vertex 1 now
  // needs two outputs.
  m.tface[0][1].t[0] = 1;
  build_shader_mesh_vertices(m, ch, 2, v);
  ASSERT_EQ(v.vertexCount, 5);
  // Outputs stay grouped by position: the two tuples of position 1 take 1 and 2, which moves
  // positions 2 and 3 to 3 and 4, and output 2 carries the new coordinate (1, 0).
  EXPECT_THAT(indices(v), ElementsAre(0, 1, 3, 2, 4, 3));
  EXPECT_EQ(float_at(v, 2, 12), 1.f);
}

TEST(ShaderMesh, MissingSetsGiveDefaultsAndNormalsHaveWZero)
{
  Mesh m;
  make_left_half_quad(m);
  m.vertNorm.resize(1);
  m.vertNorm[0] = Point3(0, 0, 1);
  m.nface.resize(2);
  memset(&m.nface[0], 0, sizeof(Mesh::TFace) * 2);
  // Both channels use type 0x30000, four floats each, so the normal fills bytes 0 to 15, the set-3
  // coordinate fills bytes 16 to 31 and the colour starts at byte 32.
  const ShaderChannelDesc norm4{SCUSAGE_NORM, 0, 0x30000, SCUSAGE_NORM, 0, 0};
  // The mesh has no coordinates in set 3, so these values come from defaults rather than from a
  // fatal report.
  const ShaderChannelDesc tc4{SCUSAGE_TC, 3, 0x30000, SCUSAGE_TC, 1, 0};
  const ShaderChannelDesc ch[] = {norm4, tc4, VCOL};
  ShaderMeshVertices v;
  build_shader_mesh_vertices(m, ch, 3, v);
  ASSERT_EQ(v.vertexCount, 4);
  EXPECT_EQ(float_at(v, 0, 8), 1.f);
  EXPECT_EQ(float_at(v, 0, 12), 0.f) << "normal w";
  EXPECT_EQ(float_at(v, 0, 16 + 12), 1.f) << "absent set: (0, 0, 0, 1)";
  EXPECT_EQ(v.vertices[32 + 3], 255) << "absent colour: alpha 1";
  EXPECT_EQ(v.vertices[32 + 0], 0);
}

TEST(ShaderMesh, ExtraChannelsComeBeforeBuiltInSources)
{
  Mesh m;
  make_left_half_quad(m);
  // push_back answers the index of the new element.
  Mesh::ExtraChannel &e = m.extra[m.extra.push_back(Mesh::ExtraChannel())];
  e.type = Mesh::EXTRA_COLOR, e.vsize = 4, e.u = SCUSAGE_VCOL, e.ui = 0;
  const uint8_t bgra[4] = {10, 20, 30, 40};
  e.data.append(4, bgra);
  e.fc.resize(2);
  memset(&e.fc[0], 0, sizeof(Mesh::TFace) * 2);
  // The mesh's own colours lose against the extra channel of the same usage.
  m.cvert.resize(1);
  m.cvert[0] = Color4(1, 1, 1, 1);
  m.cface.resize(2);
  memset(&m.cface[0], 0, sizeof(Mesh::TFace) * 2);
  const ShaderChannelDesc col{SCUSAGE_VCOL, 0, 0x50000, SCUSAGE_VCOL, 0, 0};
  ShaderMeshVertices v;
  // Type 0x50000 wrote x, y, z, w in order in the packing table, so the expected 30, 20, 10, 40 is
  // the extra channel's bytes with the first and third swapped, and nothing of the white mesh
  // colour.
  build_shader_mesh_vertices(m, &col, 1, v);
  ASSERT_EQ(v.vertexCount, 4) << "tuples are shared within one position vertex only";
  for (int i = 0; i < 4; i++)
    EXPECT_THAT(std::vector<uint8_t>(v.vertices.begin() + i * 4, v.vertices.begin() + i * 4 + 4),
      ElementsAre(30, 20, 10, 40));
}

TEST(ShaderMesh, MoreThan65536VerticesGet32BitIndices)
{
  Mesh m;
  // Every face gets three vertices of its own, so the highest index is 65537, which no longer fits
  // in 16 bits.
  const int faces = 21846; // 65538 vertices
  m.vert.resize(faces * 3);
  m.face.resize(faces);
  for (int f = 0; f < faces; f++)
  {
    for (int c = 0; c < 3; c++)
    {
      m.vert[f * 3 + c] = Point3(float(f), float(c), 0);
      m.face[f].v[c] = f * 3 + c;
    }
    m.face[f].smgr = 0;
  }
  ShaderMeshVertices v;
  build_shader_mesh_vertices(m, &POS, 1, v);
  ASSERT_EQ(v.vertexCount, faces * 3);
  ASSERT_TRUE(v.index32);
  std::vector<int> ix = indices(v);
  ASSERT_EQ(ix.size(), size_t(faces) * 3);
  // Index 65536, just past the 16-bit range, must come back whole and not wrapped to 0.
  EXPECT_EQ(ix[65536], 65536);
  EXPECT_EQ(ix.back(), faces * 3 - 1);
  // Vertex 65537 is corner 2 of face 65537 / 3 = 21845, and its x was set to the face number.
  EXPECT_EQ(float_at(v, 65537, 0), float(65537 / 3));

  m.face.resize(21845); // 65535 vertices used
  // Dropping the last face leaves 65535 vertices referenced, so 16-bit indices return even though
  // the mesh still holds 65538 positions; the buffer is 21845 * 3 indices * 2 bytes.
  build_shader_mesh_vertices(m, &POS, 1, v);
  EXPECT_FALSE(v.index32);
  EXPECT_EQ(v.indices.size(), size_t(21845) * 6);
}

TEST(ShaderMeshDeathTest, BadChannelsAreFatal)
{
  Mesh m;
  make_left_half_quad(m);
  ShaderMeshVertices v;
  const ShaderChannelDesc tc10{SCUSAGE_TC, 10, 0x10000, SCUSAGE_TC, 0, 0};
  // Each descriptor below is wrong in exactly one way: an unknown texture set, normals the mesh
  // lacks, a second position set, an unknown usage, or an unsupported type code.
  EXPECT_EXIT(build_shader_mesh_vertices(m, &tc10, 1, v), ExitedWithCode(1), HasSubstr("unknown tc channel 10"));
  EXPECT_EXIT(build_shader_mesh_vertices(m, &NORM, 1, v), ExitedWithCode(1), HasSubstr("no normals in mesh"));
  const ShaderChannelDesc pos1{SCUSAGE_POS, 1, 0x20000, SCUSAGE_POS, 0, 0};
  EXPECT_EXIT(build_shader_mesh_vertices(m, &pos1, 1, v), ExitedWithCode(1), HasSubstr("unknown pos channel 1"));
  const ShaderChannelDesc other{9, 0, 0x20000, SCUSAGE_TC, 0, 0};
  EXPECT_EXIT(build_shader_mesh_vertices(m, &other, 1, v), ExitedWithCode(1), HasSubstr("unknown shader channel #9"));
  const ShaderChannelDesc bad{SCUSAGE_POS, 0, 0x80000, SCUSAGE_POS, 0, 0};
  EXPECT_EXIT(build_shader_mesh_vertices(m, &bad, 1, v), ExitedWithCode(1),
    HasSubstr("unknown shader channel type #524288 (u=0 vbu=0 vbui=0)"));
  // A face index past the texture coordinates.
  m.tvert[0].resize(1);
  m.tface[0].resize(2);
  memset(&m.tface[0][0], 0, sizeof(Mesh::TFace) * 2);
  // Corner 2 of face 1 points at coordinate 5 while only one coordinate exists.
  m.tface[0][1].t[2] = 5;
  EXPECT_EXIT(build_shader_mesh_vertices(m, &TC0, 1, v), ExitedWithCode(1), HasSubstr("bad index 5 of shader channel #3:0"));
}
} // namespace
