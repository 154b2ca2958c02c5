/*
 * Tests Mesh loading from streams written by the test mesh writer, its fatal reports on malformed
 * streams, and the operations that build or rearrange its per-face channels. Each stream carries
 * vertices, faces, texture sets, colours, normal lists, face flags and extra channels, and the
 * tests check counts and sample values after the load. Normal face lists come from smoothing
 * groups through buildNormalFaceLists, which calcVertNormals then uses. setNumFaces, reorderFaces
 * and buildVertexCorners are each checked on small grids or a hand-built fan of faces.
 */
#include <3d/ost_mesh.h>
#include <ioSys/ost_memIo.h>
#include <meshWriter.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <math.h>
#include <functional>

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;
using Spec = MeshStreamSpec;

namespace
{
void load(Mesh &m, const std::vector<uint8_t> &bytes)
{
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  m.load(cb);
}

std::vector<int> tab(const Tab<int> &t) { return std::vector<int>(t.begin(), t.end()); }
std::vector<int> corners(const Mesh::TFace &f) { return {f.t[0], f.t[1], f.t[2]}; }

// The faces of normal n, from its ntab list.
std::vector<int> normal_faces(const Mesh &m, int n)
{
  // ntab holds at each list start a face count followed by that many face numbers; nlist[n] is
  // normal n's start.
  int start = m.nlist[n];
  return std::vector<int>(m.ntab.data + start + 1, m.ntab.data + start + 1 + m.ntab[start]);
}

// A grid with every channel present: colours, normals, an extra float2 channel.
Spec full_spec()
{
  // A 2 by 1 grid gives 6 vertices and 4 faces, as the first test asserts.
  Spec s = make_grid_mesh(2, 1);
  int faces = (int)s.face.size();
  // Two colours; odd faces use colour 1 at the first corner, so face 3 reads (1, 0, 1).
  s.cvert = {{1, 0, 0, 0.5f}, {0, 1, 0, 1}};
  for (int f = 0; f < faces; f++)
    s.cface.push_back({f & 1, 0, 1});
  // one normal shared by every corner
  s.ntab.push_back(faces);
  for (int f = 0; f < faces; f++)
  {
    s.ntab.push_back(f);
    s.nface.push_back({0, 0, 0});
    s.faceNorm.push_back({0, 1, 0});
  }
  s.nlist = {0};
  s.vertNorm = {{0, 1, 0}};
  // Extra channel found by type 5 and index 1, holding three float2 vertices, which is 24 bytes.
  Spec::Extra e;
  e.u = 5;
  e.ui = 1;
  for (int i = 0; i < 3; i++)
  {
    float v[2] = {(float)i, (float)-i};
    e.data.insert(e.data.end(), (uint8_t *)v, (uint8_t *)(v + 2));
  }
  for (int f = 0; f < faces; f++)
    e.fc.push_back({0, 1, 2});
  s.extra.push_back(e);
  return s;
}

TEST(Mesh, StreamLoadsEveryChannel)
{
  Mesh m;
  load(m, write_mesh_stream(full_spec()));
  ASSERT_EQ(m.vert.num, 6);
  ASSERT_EQ(m.face.num, 4);
  EXPECT_THAT(corners({{m.face[1].v[0], m.face[1].v[1], m.face[1].v[2]}}), ElementsAre(1, 4, 3));
  EXPECT_EQ(m.face[1].smgr, 1u);
  EXPECT_EQ(m.tvert[0].num, 6);
  EXPECT_FLOAT_EQ(m.tvert[0][5].x, 1.f);
  EXPECT_EQ(m.tface[0].num, 4);
  EXPECT_EQ(m.tface[1].num, 0);
  ASSERT_EQ(m.cvert.num, 2);
  EXPECT_FLOAT_EQ(m.cvert[0].a, 0.5f);
  EXPECT_THAT(corners(m.cface[3]), ElementsAre(1, 0, 1));
  EXPECT_THAT(tab(m.ntab), ElementsAre(4, 0, 1, 2, 3));
  EXPECT_EQ(m.vertNorm.num, 1);
  EXPECT_EQ(m.faceFlags.num, 4);
  EXPECT_EQ(m.faceFlags[0], 7);
  ASSERT_EQ(m.extra.num, 1);
  // The lookup needs both type and index to match, and returns -1 when none does.
  EXPECT_EQ(m.findExtraChannel(5, 1), 0);
  EXPECT_EQ(m.findExtraChannel(5, 0), -1);
  EXPECT_EQ(m.extra[0].data.num, 24);
  // a second load replaces everything
  load(m, write_mesh_stream(make_grid_mesh(1, 1)));
  EXPECT_EQ(m.vert.num, 4);
  EXPECT_EQ(m.extra.num, 0);
  EXPECT_EQ(m.cvert.num, 0);
}

TEST(Mesh, VersionOneColoursHaveAlphaZeroAndSetsPastTheTenthAreSkipped)
{
  Spec s = make_grid_mesh(1, 1);
  // Version 1 colours carry no alpha, so the loaded alpha is 0 although the spec gives 1. Twelve
  // sets are written; set 9 (i = 9) is the last kept, and sets 10 and 11 are read and dropped.
  s.version = 1;
  s.cvert = {{0.25f, 0.5f, 0.75f, 1.f}};
  s.cface.assign(2, {0, 0, 0});
  for (int i = 1; i < 12; i++)
  {
    Spec::TexSet t = s.tsets[0];
    t.tvert[0] = {(float)i, 0.f};
    s.tsets.push_back(t);
  }
  s.faceFlags = {3, 4};
  Mesh m;
  load(m, write_mesh_stream(s));
  ASSERT_EQ(m.cvert.num, 1);
  EXPECT_FLOAT_EQ(m.cvert[0].b, 0.75f);
  EXPECT_EQ(m.cvert[0].a, 0.f);
  EXPECT_FLOAT_EQ(m.tvert[9][0].x, 9.f);
  // what follows the skipped sets still reads right
  EXPECT_THAT(std::vector<int>(m.faceFlags.begin(), m.faceFlags.end()), ElementsAre(3, 4));
}

TEST(MeshDeathTest, UnknownVersionIsFatal)
{
  Spec s = make_grid_mesh(1, 1);
  s.version = 3;
  EXPECT_EXIT(
    {
      Mesh m;
      load(m, write_mesh_stream(s));
    },
    ExitedWithCode(1), HasSubstr("exception: IGenLoad::LoadException(\"wrond mesh version\",cb.tell())"));
}

// Every count, index and list read is checked against what it points into.
TEST(MeshDeathTest, BrokenStreamsAreFatalLoadReports)
{
  struct Case
  {
    const char *what;
    std::function<void(Spec &)> breakIt;
    // Most cases expect the generic bad-mesh exception, so it is the default message.
    const char *message = "LoadException(\"bad mesh\"";
  } cases[] = {
    {"face past the vertices", [](Spec &s) { s.face[0].v[2] = 6; }},
    {"negative face index", [](Spec &s) { s.face[3].v[0] = -1; }},
    {"texture faces fewer than faces", [](Spec &s) { s.tsets[0].tface.pop_back(); }},
    {"texture index past its vertices", [](Spec &s) { s.tsets[0].tface[2][1] = 6; }},
    {"colour index past the colours", [](Spec &s) { s.cface[0][0] = 2; }},
    {"normal index past the normals", [](Spec &s) { s.nface[1][2] = 1; }},
    {"normal list past ntab", [](Spec &s) { s.ntab[0] = 5; }},
    {"negative normal list count", [](Spec &s) { s.ntab[0] = -1; }},
    {"normal list start past ntab", [](Spec &s) { s.nlist[0] = 5; }},
    {"face number in a normal list past the faces", [](Spec &s) { s.ntab[2] = 4; }},
    {"vertex normals not one a normal", [](Spec &s) { s.vertNorm.push_back({0, 0, 1}); }},
    {"face normals not one a face", [](Spec &s) { s.faceNorm.pop_back(); }},
    {"face flags not one a face", [](Spec &s) { s.faceFlags.push_back(7); }},
    {"extra channel of unknown type", [](Spec &s) { s.extra[0].type = 6; }},
    {"extra vertex smaller than its type", [](Spec &s) { s.extra[0].type = 3; }},
    {"extra data not whole vertices", [](Spec &s) { s.extra[0].data.pop_back(); }},
    {"extra index past its vertices", [](Spec &s) { s.extra[0].fc[0][2] = 3; }},
  };
  // Each case starts from the full spec so every checked channel is present, breaks one value, and
  // expects the load to exit with code 1.
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.what);
    Spec s = full_spec();
    c.breakIt(s);
    std::vector<uint8_t> bytes = write_mesh_stream(s);
    EXPECT_EXIT(
      {
        Mesh m;
        load(m, bytes);
      },
      ExitedWithCode(1), HasSubstr(c.message));
  }
  // A huge count over a short stream is a read error, not a huge allocation.
  std::vector<uint8_t> bytes = write_mesh_stream(make_grid_mesh(1, 1));
  // The word at offset 4 is overwritten: 0x7FFFFFF0 is positive and fails on the read, while -1
  // below is reported as a bad mesh.
  int32_t huge = 0x7FFFFFF0;
  memcpy(&bytes[4], &huge, 4);
  EXPECT_EXIT(
    {
      Mesh m;
      load(m, bytes);
    },
    ExitedWithCode(1), HasSubstr("read error"));
  bytes = write_mesh_stream(make_grid_mesh(1, 1));
  int32_t negative = -1;
  memcpy(&bytes[4], &negative, 4);
  EXPECT_EXIT(
    {
      Mesh m;
      load(m, bytes);
    },
    ExitedWithCode(1), HasSubstr("LoadException(\"bad mesh\""));
}

// Four faces around vertex 0: groups 1, 1, 2 and 0.
Spec fan_spec()
{
  Spec s;
  s.vert = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0, 0, -1}};
  s.face = {{{0, 1, 2}, 1}, {{0, 2, 3}, 1}, {{0, 3, 4}, 2}, {{0, 4, 1}, 0}};
  return s;
}

TEST(Mesh, SmoothingGroupsDecideWhichFacesShareANormal)
{
  Mesh m;
  load(m, write_mesh_stream(fan_spec()));
  // Around vertex 0, faces with equal nonzero groups share a normal, different groups do not, and
  // a group-0 face shares with none.
  m.buildNormalFaceLists();
  ASSERT_EQ(m.nface.num, 4);
  // vertex 0: faces 0 and 1 (group 1) share its first normal, face 2 (group 2) has its own, and
  // face 3 (group 0) one of its own at every corner
  int n0 = m.nface[0].t[0];
  EXPECT_EQ(m.nface[1].t[0], n0);
  EXPECT_THAT(normal_faces(m, n0), ElementsAre(0, 1));
  int n2 = m.nface[2].t[0];
  EXPECT_NE(n2, n0);
  EXPECT_THAT(normal_faces(m, n2), ElementsAre(2));
  EXPECT_THAT(normal_faces(m, m.nface[3].t[0]), ElementsAre(3));
  // vertex 1: face 0 (group 1) and face 3 (group 0) never share
  EXPECT_NE(m.nface[0].t[1], m.nface[3].t[2]);
  EXPECT_THAT(normal_faces(m, m.nface[3].t[2]), ElementsAre(3));
  // group-0 corners are all distinct normals
  std::vector<int> own = corners(m.nface[3]);
  EXPECT_NE(own[0], own[1]);
  EXPECT_NE(own[1], own[2]);
  for (int f = 0; f < 4; f++)
    for (int c = 0; c < 3; c++)
      EXPECT_GE(m.nface[f].t[c], 0);

  // Already one entry a face: left alone, stale or not.
  std::vector<int> before = tab(m.ntab);
  // If lists were rebuilt, face 2 would now join faces 0 and 1; ntab staying equal shows the
  // second call rebuilt nothing.
  m.face[2].smgr = 1;
  m.buildNormalFaceLists();
  EXPECT_EQ(tab(m.ntab), before);
}

TEST(Mesh, VertexNormalsAverageTheirFacesAndDegenerateFacesGiveZero)
{
  Spec s;
  // two faces folded along the X axis at 90 degrees, same group; a degenerate third face
  s.vert = {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {2, 2, 2}};
  s.face = {{{0, 1, 2}, 1}, {{0, 3, 1}, 1}, {{4, 4, 4}, 2}};
  Mesh m;
  load(m, write_mesh_stream(s));
  m.buildNormalFaceLists();
  m.calcVertNormals();
  ASSERT_EQ(m.faceNorm.num, 3);
  // (v2 - v0) x (v1 - v0)
  EXPECT_FLOAT_EQ(m.faceNorm[0].y, 1.f);
  EXPECT_FLOAT_EQ(m.faceNorm[1].z, 1.f);
  EXPECT_EQ(m.faceNorm[2].x, 0.f);
  EXPECT_EQ(m.faceNorm[2].y, 0.f);
  const Point3 &shared = m.vertNorm[m.nface[0].t[0]];
  EXPECT_EQ(m.nface[1].t[0], m.nface[0].t[0]);
  // Vertex 0's shared normal averages (0, 1, 0) and (0, 0, 1) and normalizes it, giving sqrt(0.5),
  // about 0.7071, in y and z.
  EXPECT_NEAR(shared.y, sqrtf(0.5f), 1e-6f);
  EXPECT_NEAR(shared.z, sqrtf(0.5f), 1e-6f);
  // the face using vertex 4 at every corner: one list entry, every corner the same zero normal
  int n = m.nface[2].t[0];
  EXPECT_EQ(m.nface[2].t[1], n);
  EXPECT_EQ(m.nface[2].t[2], n);
  EXPECT_THAT(normal_faces(m, n), ElementsAre(2));
  EXPECT_EQ(m.vertNorm[n].x, 0.f);
}

TEST(Mesh, SetNumFacesGrowsOnlyPresentChannels)
{
  Mesh m;
  Spec s = make_grid_mesh(1, 1);
  s.cvert = {{1, 1, 1, 1}};
  s.cface = {{0, 0, 0}, {0, 0, 0}};
  load(m, write_mesh_stream(s));
  // Growing to 3 faces extends only channels already present: texture set 0, colours and face
  // flags gain an entry, while normals and texture set 1 stay empty. The new texture face is all
  // zero and the new flags are NEW_FACE_FLAGS.
  m.setNumFaces(3);
  EXPECT_EQ(m.face.num, 3);
  EXPECT_EQ(m.tface[0].num, 3);
  EXPECT_THAT(corners(m.tface[0][2]), ElementsAre(0, 0, 0));
  EXPECT_EQ(m.cface.num, 3);
  EXPECT_EQ(m.faceFlags[2], Mesh::NEW_FACE_FLAGS);
  EXPECT_EQ(m.nface.num, 0);
  EXPECT_EQ(m.tface[1].num, 0);
  // Shrinking trims the same channels back.
  m.setNumFaces(2);
  EXPECT_EQ(m.face.num, 2);
  EXPECT_EQ(m.cface.num, 2);
}

TEST(Mesh, ReorderFacesMovesChannelsAndRenumbersNormalLists)
{
  Mesh m;
  load(m, write_mesh_stream(full_spec()));
  m.ntab[1] = 2, m.ntab[3] = 0; // list order 2, 1, 0, 3
  m.cface[0].t[0] = 1, m.cface[1].t[0] = 0;
  m.faceFlags[3] = 9;
  // order[i] is the old face placed at new position i: old 3 goes to 0, old 0 to 1, old 1 to 2 and
  // old 2 to 3, and the normal lists are renumbered the same way.
  const int order[4] = {3, 0, 1, 2};
  Mesh::Face f3 = m.face[3];
  m.reorderFaces(order);
  EXPECT_EQ(m.face[0].v[0], f3.v[0]);
  EXPECT_EQ(m.faceFlags[0], 9);
  EXPECT_EQ(m.cface[1].t[0], 1);
  EXPECT_EQ(m.cface[2].t[0], 0);
  // old faces 2, 1, 0, 3 now stand at 3, 2, 1, 0
  EXPECT_THAT(tab(m.ntab), ElementsAre(4, 3, 2, 1, 0));
}

TEST(Mesh, VertexCornersAreGroupedByVertexInFaceOrder)
{
  Mesh m;
  load(m, write_mesh_stream(make_grid_mesh(1, 1))); // faces (0, 1, 2) and (1, 3, 2)
  Tab<int> list, start;
  // start[v] is where vertex v's corners begin in list, with a last entry equal to the corner
  // total, 6. list holds corner numbers 3 × face + corner, so vertex 1 has corners 1 and 3.
  m.buildVertexCorners(list, start);
  EXPECT_THAT(tab(start), ElementsAre(0, 1, 3, 5, 6));
  EXPECT_THAT(tab(list), ElementsAre(0, 1, 3, 2, 5, 4));
  Tab<Tab<int>> lists;
  // One face list per vertex: vertex 2 lies on faces 0 and 1, vertex 3 on face 1 only.
  ASSERT_TRUE(m.buildVertFaceLists(lists));
  ASSERT_EQ(lists.num, 4);
  EXPECT_THAT(tab(lists[2]), ElementsAre(0, 1));
  EXPECT_THAT(tab(lists[3]), ElementsAre(1));
  Mesh::freeVertFaceLists(lists);
}
} // namespace
