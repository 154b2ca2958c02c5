/*
 * Tests that build portal visibility straight from hand-made triangle meshes. make_mesh copies
 * points and faces into a Mesh, putting each face's mat value in its reserved field with smoothing
 * group 1, and build hands the result to create_portal_visibility. The death tests expect
 * malformed input to end the process with code 1 and a "PortalVisibility error" message: an open
 * or branching portal contour, a contour joining three rooms, an edge shared by more than two
 * faces (which also writes the sector to a file), and a vertex index out of range. The last test
 * locates points in one closed room with no portals.
 */
#include "portalVisTestUtil.h"
#include <ioSys/ost_files.h>
#include <gmock/gmock.h>
#include <stdlib.h>
#include <unistd.h>
#include <string>
#include <vector>

using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

namespace
{
struct MeshFace
{
  int v[3];
  int mat;
};

void make_mesh(Mesh &m, const std::vector<Point3> &verts, const std::vector<MeshFace> &faces)
{
  m.vert.resize(int(verts.size()));
  for (int i = 0; i < m.vert.num; i++)
    m.vert[i] = verts[i];
  m.face.resize(int(faces.size()));
  for (int i = 0; i < m.face.num; i++)
  {
    for (int j = 0; j < 3; j++)
      m.face[i].v[j] = faces[i].v[j];
    m.face[i].smgr = 1;
    // The mat value goes into reserved; faces with different values end up in different rooms, as
    // the test comments number them.
    m.face[i].reserved = uint32_t(faces[i].mat);
  }
}

void build(const std::vector<Point3> &verts, const std::vector<MeshFace> &faces)
{
  // The Mesh is local and the returned set is not kept; in the death tests the process exits
  // inside create_portal_visibility.
  Mesh m;
  make_mesh(m, verts, faces);
  create_portal_visibility(m);
}

// Points 0 to 3 form one tetrahedron; points 4 and 5 make a second one that shares edge 0-1 or
// edge 0-2, depending on the test.
const std::vector<Point3> TETRA = {{0, 0, 0}, {1, 0, 0}, {0.3f, 1, 0.2f}, {0.5f, 0.2f, 1}, {0.4f, -1, 0.3f},
  {0.6f, -0.3f, -1}};
} // namespace

// A triangle of another room hangs on an edge of a closed room: its two free edges lead nowhere.
TEST(PortalMeshDeathTest, OpenContourIsFatal)
{
  // The first four faces close tetrahedron 0-3 in room 0; face 0-1-4 in room 1 shares edge 0-1,
  // which leaves edges 1-4 and 4-0 with nothing on the other side.
  EXPECT_EXIT(build(TETRA, {{{0, 2, 1}, 0}, {{0, 1, 3}, 0}, {{0, 3, 2}, 0}, {{1, 2, 3}, 0}, {{0, 1, 4}, 1}}),
    ExitedWithCode(1), HasSubstr("PortalVisibility error: invalid portal: can't close contour"));
}

TEST(PortalMeshDeathTest, BranchingContourIsFatal)
{
  // Rooms 0 and 1 touch only at vertex 1, where the boundary edges of both triangles meet.
  EXPECT_EXIT(build(TETRA, {{{0, 1, 2}, 0}, {{1, 3, 4}, 1}}), ExitedWithCode(1),
    HasSubstr("PortalVisibility error: invalid portal edge, connecting <0> & <-1> faces: branching contour"));
}

// Rooms 1 and 2 make a closed tetrahedron; room 0's tetrahedron takes one side of their shared
// edge 0-2, so the contour starts between rooms 0 and 1 and goes on between 2 and 1.
TEST(PortalMeshDeathTest, ContourOfThreeSectorsIsFatal)
{
  EXPECT_EXIT(build(TETRA,
                {{{2, 0, 4}, 0}, {{0, 3, 1}, 2}, {{1, 3, 2}, 2}, {{0, 2, 3}, 2}, {{0, 1, 2}, 1}, {{2, 5, 0}, 0},
                  {{0, 5, 4}, 0}, {{2, 4, 5}, 0}}),
    ExitedWithCode(1),
    HasSubstr("PortalVisibility error: invalid portal: portal joins more than 2 sectors\ncontour: 0 2 1"));
}

TEST(PortalMeshDeathTest, EdgeOfMoreThanTwoFacesIsFatalAndSavesTheSector)
{
  // mkdtemp fills in the XXXXXX in place, so dir holds the real folder name afterwards.
  char dir[] = "/tmp/portalMeshXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  // The block runs in the death test's child process, so the chdir and the base path change stay
  // there; only the file it writes remains in dir for the parent.
  EXPECT_EXIT(
    {
      df_base_path[0] = ""; // relative names from the working folder
      if (chdir(dir) == 0)
        build(TETRA, {{{0, 1, 2}, 0}, {{0, 3, 1}, 0}, {{1, 3, 2}, 0}, {{0, 2, 3}, 0}, {{0, 1, 4}, 0}, {{0, 5, 1}, 0},
                       {{1, 5, 4}, 0}, {{0, 4, 5}, 0}});
    },
    ExitedWithCode(1),
    HasSubstr("PortalVisibility error: bug in sector #0: edge between faces 0 and 1 is shared by more than two "
              "faces!\ncapped sector mesh is saved to bug_sector_0.ost"));
  // Back in the parent, the saved mesh is read whole; the file must fit in 4096 bytes, and resize
  // trims the buffer to what fread returned.
  std::string path = std::string(dir) + "/bug_sector_0.ost";
  FILE *f = fopen(path.c_str(), "rb");
  ASSERT_TRUE(f);
  std::vector<uint8_t> bytes(4096);
  bytes.resize(fread(bytes.data(), 1, bytes.size(), f));
  fclose(f);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  Mesh saved;
  saved.load(cb);
  // Both tetrahedra are in room 0, so the capped sector keeps all six points and eight faces.
  EXPECT_EQ(saved.vert.num, 6);
  EXPECT_EQ(saved.face.num, 8);
  remove(path.c_str());
  rmdir(dir);
}

TEST(PortalMeshDeathTest, FaceIndexOutsideTheVerticesIsFatal)
{
  // Index 9 is past the six points; only the message prefix is checked.
  EXPECT_EXIT(build(TETRA, {{{0, 1, 9}, 0}}), ExitedWithCode(1), HasSubstr("PortalVisibility error: "));
}

TEST_F(PortalVisFixture, ClosedRoomWithoutPortalsLocatesPoints)
{
  Mesh m;
  make_mesh(m, TETRA, {{{0, 1, 2}, 0}, {{0, 3, 1}, 0}, {{1, 3, 2}, 0}, {{0, 2, 3}, 0}});
  PortalVisibility *set = create_portal_visibility(m);
  ASSERT_EQ(set->sectorCount(), 1);
  EXPECT_EQ(get_portal_count(), 0);
  // the winding decides the sign: one orientation of the tetrahedron holds its centroid
  Point3 c(0.45f, 0.3f, 0.3f);
  // Which winding counts as inside is not fixed here; the result is recorded and must differ for
  // the flipped mesh.
  bool inside = set->findSector(c.x, c.y, c.z) == 0;
  Mesh flipped;
  make_mesh(flipped, TETRA, {{{0, 2, 1}, 0}, {{0, 1, 3}, 0}, {{1, 2, 3}, 0}, {{0, 3, 2}, 0}});
  PortalVisibility *set2 = create_portal_visibility(flipped);
  EXPECT_NE(inside, set2->findSector(c.x, c.y, c.z) == 0);
  // A point outside both tetrahedra gives -1 whatever the winding.
  EXPECT_EQ(set->findSector(2, 2, 2), -1);
  EXPECT_EQ(set2->findSector(2, 2, 2), -1);
  // Both sets stay alive until the fixture's TearDown releases them.
  EXPECT_EQ(portal_visibility_count(), 2);
}
