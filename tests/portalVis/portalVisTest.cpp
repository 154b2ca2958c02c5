#include "portalVisTestUtil.h"
#include <occlWriter.h>
#include <scene/ost_occluders.h>
#include <gmock/gmock.h>

using ::testing::UnorderedElementsAre;

namespace
{
const Point3 FULL[4] = {Point3(-1, -1, 0), Point3(-1, 1, 0), Point3(1, 1, 0), Point3(1, -1, 0)};

int inner_portal()
{
  for (int i = 0; i < get_portal_count(); i++)
    if (get_portal(i).sector[1])
      return i;
  return -1;
}
} // namespace

TEST_F(PortalVisFixture, TwoRoomsGiveTwoSectorsAnInnerAndAnOuterPortal)
{
  PortalVisibility *set = load_portal_rooms({});
  ASSERT_EQ(set, get_portal_visibility());
  ASSERT_EQ(set->sectorCount(), 2);
  ASSERT_EQ(get_portal_count(), 2);
  ASSERT_EQ(get_outer_portals().num, 1);
  const Portal &outer = get_portal(get_outer_portals()[0]);
  EXPECT_EQ(outer.sector[0], &set->getSector(0));
  EXPECT_EQ(outer.sector[1], nullptr);
  const Portal &inner = get_portal(inner_portal());
  EXPECT_EQ(inner.points.num, 4);
  EXPECT_FALSE(inner.nonPlanar);
  EXPECT_NEAR(fabsf(inner.normal.x), 1.f, 1e-6f);
  EXPECT_FLOAT_EQ(inner.box.lim[0].x, 4.f);
  EXPECT_FLOAT_EQ(inner.box.lim[1].y, 2.5f);
  EXPECT_THAT((std::vector<PortalSector *>{inner.sector[0], inner.sector[1]}),
    UnorderedElementsAre(&set->getSector(0), &set->getSector(1)));
  EXPECT_EQ(set->getSector(0).portals.num, 2);
  EXPECT_EQ(set->getSector(1).portals.num, 1);
  EXPECT_FLOAT_EQ(set->getSector(1).box.lim[1].x, 8.f);
  EXPECT_EQ(set->getSector(0).numFaces + set->getSector(1).numFaces, set->faceIndex.num / 3);
}

// Points against the capped rooms; some lie on the edges of the wall triangulation.
TEST_F(PortalVisFixture, PointLocationFindsTheRoomHoldingThePoint)
{
  PortalVisibility *set = load_portal_rooms({});
  struct Case
  {
    Point3 p;
    int sector;
  } cases[] = {
    {{2, 1.5f, 2}, 0},      // on the diagonal of the z walls' quads
    {{1, 1, 1}, 0},
    {{6, 2, 3}, 1},
    {{7.9f, 0.1f, 3.9f}, 1},
    {{4.5f, 1.5f, 0.5f}, 1},
    {{-1, 1.5f, 2}, -1},    // outside, in front of the door
    {{2, 1.5f, -0.5f}, -1}, // below the first face the ray meets
    {{2, 1.5f, 4.5f}, -1},  // beyond the far wall
    {{2, 4, 2}, -1},
    {{9, 1.5f, 2}, -1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(set->findSector(c.p.x, c.p.y, c.p.z), c.sector) << c.p.x << " " << c.p.y << " " << c.p.z;
  // within the doorway both rooms hold the point (the caps close each room there)
  EXPECT_TRUE(set->sectorContains(0, 3.99f, 1.5f, 2.f));
  EXPECT_TRUE(set->sectorContains(1, 4.01f, 1.5f, 2.f));
  EXPECT_FALSE(set->sectorContains(1, 3.99f, 1.5f, 2.f));
}

TEST_F(PortalVisFixture, SphereTouchingAPortalReportsIt)
{
  PortalVisibility *set = load_portal_rooms({});
  EXPECT_EQ(set->testSphere(0, Point3(2, 1.5f, 2), 0.2f), 2);
  EXPECT_EQ(set->testSphere(0, Point3(3.9f, 1.5f, 2), 0.2f), 3);
  EXPECT_EQ(set->testSphere(1, Point3(3.9f, 1.5f, 2), 0.2f), 3);
  EXPECT_EQ(set->testSphere(1, Point3(2, 1.5f, 2), 0.2f), 0);
  EXPECT_EQ(set->testSphere(0, Point3(-0.1f, 1.5f, 2), 0.2f), 3); // outside, at the front door
}

// From outside every sector only the outer portals lead in; outside-list objects are visible.
TEST_F(PortalVisFixture, FromOutsideOnlyOuterPortalsLeadIn)
{
  PortalVisibility *set = load_portal_rooms({});
  PortalVisObject outsideObj, room1Obj;
  add_portvis_scene_object(&outsideObj);
  set->attachToSector(&room1Obj, 1);
  room1Obj.visCounter = 0;
  EXPECT_EQ(outsideObj.visCounter, 0);

  look(Point3(-5, 1.5f, 2), Point3(1, 0, 0)); // at the front door, both doors in line
  EXPECT_EQ(get_portvis_outside_state(), 2);
  EXPECT_EQ(get_portvis_start_sectors().num, 0);
  EXPECT_TRUE(sector_visible(set, 0));
  EXPECT_TRUE(sector_visible(set, 1));
  EXPECT_EQ(outsideObj.visCounter, 1);
  EXPECT_EQ(room1Obj.visCounter, 1);

  // beside the building, facing the last room with the front door off screen: nothing leads in
  look(Point3(6, 1.5f, 10), Point3(0, 0, -1), 2.f, 2.f);
  EXPECT_EQ(get_portvis_outside_state(), 2);
  EXPECT_EQ(get_portvis_visible_sectors().num, 0);
  EXPECT_EQ(outsideObj.visCounter, 1);
  EXPECT_EQ(room1Obj.visCounter, 0);

  // inside, facing away from the front door: the outside is no longer seen
  look(Point3(6, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_EQ(get_portvis_outside_state(), 0);
  EXPECT_TRUE(sector_visible(set, 1));
  EXPECT_FALSE(sector_visible(set, 0));
  EXPECT_EQ(outsideObj.visCounter, 0);
  EXPECT_EQ(room1Obj.visCounter, 1);

  // in the last room looking back through both doors: the outside shows (state 1)
  look(Point3(6, 1.5f, 2), Point3(-1, 0, 0));
  EXPECT_EQ(get_portvis_outside_state(), 1);
  EXPECT_TRUE(sector_visible(set, 0));
  EXPECT_EQ(outsideObj.visCounter, 1);
  EXPECT_EQ(set->getSector(1).mark, 2);
  EXPECT_EQ(set->getSector(0).mark, 1);
}

TEST_F(PortalVisFixture, CameraInTheDoorwayStartsFromBothSectors)
{
  PortalVisibility *set = load_portal_rooms({});
  struct Case
  {
    Point3 pos;
    bool both;
  } cases[] = {
    {{4, 1.5f, 2}, true},
    {{3.8f, 1.5f, 2}, true},
    {{4.3f, 1.5f, 2}, true},
    {{3.5f, 1.5f, 2}, false},
    {{2, 1.5f, 2}, false},
  };
  for (const Case &c : cases)
  {
    look(c.pos, Point3(0, 0, 1));
    const Tab<PortalSector *> &start = get_portvis_start_sectors();
    EXPECT_EQ(start.num, c.both ? 2 : 1) << c.pos.x;
    EXPECT_EQ(set->getSector(0).mark == 2 && set->getSector(1).mark == 2, c.both) << c.pos.x;
  }
}

// The camera beside the door looks along the wall: the door's near edge is behind the eye.
TEST_F(PortalVisFixture, PortalCrossingTheNearPlaneKeepsTheWindow)
{
  PortalVisibility *set = load_portal_rooms({});
  look(Point3(3, 1.5f, 2), Point3(0.3f, 0, 1), 0.5f, 0.5f);
  const Portal &p = get_portal(inner_portal());
  EXPECT_TRUE(p.crossesNear);
  ASSERT_TRUE(sector_visible(set, 1));
  ASSERT_EQ(p.window.num, 4);
  for (int i = 0; i < 4; i++)
  {
    EXPECT_EQ(p.window[i].x, FULL[i].x);
    EXPECT_EQ(p.window[i].y, FULL[i].y);
  }

  // seen from farther back the same door narrows the window
  look(Point3(1, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_FALSE(p.crossesNear);
  ASSERT_GE(p.window.num, 3);
  for (const Point2 &q : p.window)
    EXPECT_LT(fabsf(q.x), 0.5f);
}

TEST_F(PortalVisFixture, PortalBehindTheCameraIsNotTraversed)
{
  PortalVisibility *set = load_portal_rooms({});
  look(Point3(2, 1.5f, 2), Point3(-1, 0, 0));
  EXPECT_FALSE(sector_visible(set, 1));
  EXPECT_EQ(get_portvis_outside_state(), 1);
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_TRUE(sector_visible(set, 1));
  EXPECT_EQ(get_portvis_outside_state(), 0);
}

// A quad occluder between the camera and the door hides the portal's box.
TEST_F(PortalVisFixture, OccludedPortalIsNotTraversed)
{
  PortalVisibility *set = load_portal_rooms({});
  const float quad[4][3] = {{3, 0, 0}, {3, 3, 0}, {3, 0, 4}, {3, 3, 4}};
  std::vector<uint8_t> chunk = write_occl_chunk({occl_quad_occluder(quad, 100)});
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  cb.beginTaggedBlock();
  ASSERT_EQ(cb.readInt(), 0x20080514);
  load_occluders(cb);
  Point3 cam(1, 1.5f, 2);
  TMatrix v = view_tm(cam, Point3(1, 0, 0));
  const float proj[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.001f, 1}, {0, 0, -0.1f, 0}};
  TMatrix4 vp;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
    {
      float sum = r == 3 ? proj[3][c] : 0.f;
      for (int k = 0; k < 3; k++)
        sum += v.m[r][k] * proj[k][c];
      vp.m[r][c] = sum;
    }
  occluder_set->prepareForView(cam, Frustum(vp), 1);
  ASSERT_EQ(occluder_set->activeCount, 1);
  look(cam, Point3(1, 0, 0));
  EXPECT_FALSE(sector_visible(set, 1));
  EXPECT_EQ(get_portvis_outside_state(), 0);
  destroy_occluder_set();
  look(cam, Point3(1, 0, 0));
  EXPECT_TRUE(sector_visible(set, 1));
}

TEST_F(PortalVisFixture, UpdateSwitchOffKeepsTheLastState)
{
  PortalVisibility *set = load_portal_rooms({});
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  portvis_update_enabled = false;
  look(Point3(2, 1.5f, 2), Point3(-1, 0, 0));
  portvis_update_enabled = true;
  EXPECT_TRUE(sector_visible(set, 1));
}

TEST_F(PortalVisFixture, ObjectWithoutABoxStaysVisible)
{
  load_portal_rooms({});
  TestDynamicObject obj(Point3(6, 1, 2), Point3(6.5f, 2, 2.5f));
  obj.hasBox = false;
  register_portvis_object(&obj);
  look(Point3(2, 1.5f, 2), Point3(-1, 0, 0));
  EXPECT_EQ(obj.visCounter, 1);
  EXPECT_FALSE(obj.attached);
  look(Point3(13, 1.5f, 2), Point3(-1, 0, 0));
  EXPECT_EQ(obj.visCounter, 1);
}

TEST_F(PortalVisFixture, DynamicObjectsFollowTheirRooms)
{
  PortalVisibility *set = load_portal_rooms({});
  TestDynamicObject obj(Point3(6, 1, 2), Point3(6.5f, 2, 2.5f));
  register_portvis_object(&obj);
  look(Point3(2, 1.5f, 2), Point3(-1, 0, 0)); // room 1 hidden
  Tab<int> sectors;
  bool outside = true;
  set->getObjectSectors(&obj, sectors, &outside);
  ASSERT_EQ(sectors.num, 1);
  EXPECT_EQ(sectors[0], 1);
  EXPECT_FALSE(outside);
  EXPECT_EQ(obj.visCounter, 0);
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_EQ(obj.visCounter, 1);

  // a small move stays within the stored box: no re-attachment
  BBox3 stored = obj.box;
  obj.worldBox.lim[0].x += 0.5f, obj.worldBox.lim[1].x += 0.5f;
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_EQ(obj.box.lim[0].x, stored.lim[0].x);
  EXPECT_EQ(obj.visCounter, 1);

  // into the first room, then across the door into both
  obj.worldBox.lim[0] = Point3(1, 1, 1), obj.worldBox.lim[1] = Point3(1.5f, 2, 1.5f);
  look(Point3(6, 1.5f, 2), Point3(1, 0, 0)); // room 0 hidden
  set->getObjectSectors(&obj, sectors, &outside);
  ASSERT_EQ(sectors.num, 1);
  EXPECT_EQ(sectors[0], 0);
  EXPECT_EQ(obj.visCounter, 0);
  obj.worldBox.lim[0] = Point3(3.6f, 1, 1.8f), obj.worldBox.lim[1] = Point3(4.4f, 2, 2.2f);
  look(Point3(6, 1.5f, 2), Point3(1, 0, 0));
  set->getObjectSectors(&obj, sectors, &outside);
  EXPECT_EQ(sectors.num, 2);
  EXPECT_EQ(obj.visCounter, 1);

  // out in the open: the outside list
  obj.worldBox.lim[0] = Point3(-3, 1, 1), obj.worldBox.lim[1] = Point3(-2.5f, 2, 1.5f);
  look(Point3(6, 1.5f, 2), Point3(1, 0, 0));
  set->getObjectSectors(&obj, sectors, &outside);
  EXPECT_EQ(sectors.num, 0);
  EXPECT_TRUE(outside);
  EXPECT_EQ(obj.visCounter, 0);
  look(Point3(6, 1.5f, 2), Point3(-1, 0, 0));
  EXPECT_EQ(obj.visCounter, 1);

  unregister_portvis_object(&obj);
  EXPECT_FALSE(is_portvis_outside_object(&obj));
}

TEST_F(PortalVisFixture, DestroyedHandleLeavesEveryList)
{
  PortalVisibility *set = load_portal_rooms({});
  auto *obj = new TestDynamicObject(Point3(6, 1, 2), Point3(6.5f, 2, 2.5f));
  register_portvis_object(obj);
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_EQ(set->getSector(1).objects.num, 1);
  delete obj;
  EXPECT_EQ(set->getSector(1).objects.num, 0);
  look(Point3(2, 1.5f, 2), Point3(-1, 0, 0));
}

// A portal whose points leave its plane faces the camera each frame.
TEST_F(PortalVisFixture, NonPlanarPortalIsStillTraversed)
{
  PortalRoomsSpec spec;
  spec.frontDoor = false;
  MeshStreamSpec m = make_portal_rooms_mesh(spec);
  // the door's top corner at z1 pushed into the second room
  for (MeshStreamSpec::V3 &v : m.vert)
    if (v[0] == 4.f && v[1] == 2.5f && v[2] == 2.5f)
      v[0] = 4.5f;
  std::vector<uint8_t> bytes = write_mesh_stream(m);
  InPlaceMemLoadCB cb(bytes.data(), int(bytes.size()));
  Mesh mesh;
  mesh.load(cb);
  PortalVisibility *set = create_portal_visibility(mesh);
  ASSERT_EQ(get_portal_count(), 1);
  EXPECT_TRUE(get_portal(0).nonPlanar);
  look(Point3(1, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_TRUE(sector_visible(set, 1));
}

TEST_F(PortalVisFixture, SectorsOfSeveralRoomsAreReachedThroughChains)
{
  PortalRoomsSpec spec;
  spec.rooms = 5;
  spec.backDoor = true;
  PortalVisibility *set = load_portal_rooms(spec);
  ASSERT_EQ(set->sectorCount(), 5);
  EXPECT_EQ(get_outer_portals().num, 2);
  look(Point3(1, 1.5f, 2), Point3(1, 0, 0));
  for (int i = 0; i < 5; i++)
    EXPECT_TRUE(sector_visible(set, i)) << i;
  EXPECT_EQ(get_portvis_outside_state(), 1); // through the back door
  look(Point3(1, 1.5f, 2), Point3(0, 0, 1)); // along the room, the door off screen
  for (int i = 1; i < 5; i++)
    EXPECT_FALSE(sector_visible(set, i)) << i;
}
