/*
 * Tests loading "SCNP" chunks that tie scene objects to sectors. read_chunk gives object i a unit
 * box starting at x = i, opens the tagged block and lets load_portvis_scene_chunk fill the handle
 * array. The checks cover which handles are created, their sectors and outside flag, and how
 * visCounter follows the camera. They also check that no portal set means no handles, and that
 * truncated or oversized payloads attach only whole objects.
 */
#include "portalVisTestUtil.h"
#include <scnpWriter.h>
#include <gmock/gmock.h>

namespace
{
// Reads a whole "SCNP" chunk for n objects as the level reader hands it over.
void read_chunk(const std::vector<uint8_t> &chunk, PortalVisObject **handles, int n)
{
  // Box i spans x from i to i + 1, so h[1]'s box ends at x = 2, as checked later.
  std::vector<BBox3> boxes(n);
  for (int i = 0; i < n; i++)
  {
    boxes[i].lim[0] = Point3(float(i), 0, 0);
    boxes[i].lim[1] = Point3(float(i) + 1, 1, 1);
  }
  InPlaceMemLoadCB cb(chunk.data(), int(chunk.size()));
  // The loader reads from inside the tagged block, so it is opened before the call and closed
  // after.
  cb.beginTaggedBlock();
  load_portvis_scene_chunk(cb, handles, boxes.data(), n);
  cb.endBlock();
}
} // namespace

TEST_F(PortalVisFixture, ScnpAttachesSceneObjects)
{
  PortalVisibility *set = load_portal_rooms({});
  // Each entry lists sector indices and then the outside flag; the entry with flag 1 reports
  // outside as true.
  std::vector<ScnpObject> objects = {
    {{0}, 0},
    {{1, 7, -3, 1}, 0}, // indices outside the set are ignored, a repeat counts once
    {{}, 1},
    {{}, 0},  // no sector, no flag: always drawn
    {{99}, 0} // only an index outside the set: the same
  };
  // h[3] is set in advance, and the loader still leaves it null.
  PortalVisObject *h[5] = {};
  h[3] = new PortalVisObject;
  read_chunk(write_scnp_chunk(objects), h, 5);
  ASSERT_TRUE(h[0] && h[1] && h[2]);
  EXPECT_EQ(h[3], nullptr);
  EXPECT_EQ(h[4], nullptr);
  EXPECT_EQ(h[0]->box.lim[0].x, 0.f);
  EXPECT_EQ(h[1]->box.lim[1].x, 2.f);
  Tab<int> s;
  bool outside = true;
  set->getObjectSectors(h[0], s, &outside);
  ASSERT_EQ(s.num, 1);
  EXPECT_EQ(s[0], 0);
  EXPECT_FALSE(outside);
  set->getObjectSectors(h[1], s, &outside);
  ASSERT_EQ(s.num, 1);
  EXPECT_EQ(s[0], 1);
  set->getObjectSectors(h[2], s, &outside);
  EXPECT_EQ(s.num, 0);
  EXPECT_TRUE(outside);
  // Counters stay 0 until the first update.
  for (int i = 0; i < 3; i++)
    EXPECT_EQ(h[i]->visCounter, 0);

  // Facing the door from room 0, rooms 0 and 1 are seen but the outside is not; facing away hides
  // room 1 and shows the outside.
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  EXPECT_EQ(h[0]->visCounter, 1);
  EXPECT_EQ(h[1]->visCounter, 1);
  EXPECT_EQ(h[2]->visCounter, 0);
  look(Point3(2, 1.5f, 2), Point3(-1, 0, 0));
  EXPECT_EQ(h[0]->visCounter, 1);
  EXPECT_EQ(h[1]->visCounter, 0);
  EXPECT_EQ(h[2]->visCounter, 1);
  // Deleting a handle removes it from its sector's list; the null entries are skipped by delete.
  for (PortalVisObject *o : h)
    delete o;
  EXPECT_EQ(set->getSector(0).objects.num, 0);
}

TEST_F(PortalVisFixture, ScnpWithoutAPortalSetLeavesHandlesAlone)
{
  PortalVisObject *h[1] = {};
  // The fixture has released any earlier set, so even an object with a sector and a flag gets no
  // handle.
  read_chunk(write_scnp_chunk({{{0}, 1}}), h, 1);
  EXPECT_EQ(h[0], nullptr);
}

// Short chunks and counts past the chunk's end stop the reading at the last whole object.
TEST_F(PortalVisFixture, BrokenScnpStopsAtTheChunkEnd)
{
  PortalVisibility *set = load_portal_rooms({});
  // Two objects: one in sector 0, and one in sector 1 with the outside flag; the cases show the
  // first ends at byte 20.
  std::vector<uint8_t> full = write_scnp_payload({{{0}, 0}, {{1}, 1}});
  struct Case
  {
    std::vector<uint8_t> payload;
    // The number of handles expected to be non-null after reading.
    int attached;
  } cases[] = {
    {{}, 0},
    {std::vector<uint8_t>(full.begin(), full.begin() + 4), 0},
    {std::vector<uint8_t>(full.begin(), full.begin() + 12), 0},
    {std::vector<uint8_t>(full.begin(), full.begin() + 19), 0},
    {std::vector<uint8_t>(full.begin(), full.begin() + 20), 1},
    {std::vector<uint8_t>(full.begin(), full.end() - 1), 1},
    {full, 2},
    {write_scnp_payload({{std::vector<int32_t>(3, 0), 0}}), 1},
  };
  // a count far past the chunk
  std::vector<uint8_t> huge = write_scnp_payload({{{0}, 0}});
  // Bytes 8 to 11 are overwritten with a large count; the negative copy differs only in its top
  // byte.
  huge[8] = 0xFF, huge[9] = 0xFF, huge[10] = 0xFF, huge[11] = 0x7F;
  std::vector<uint8_t> negative = huge;
  negative[11] = 0xFF;
  for (const Case &c : cases)
  {
    PortalVisObject *h[3] = {};
    read_chunk(wrap_scnp_chunk(c.payload), h, 3);
    int n = 0;
    for (PortalVisObject *o : h)
      n += o != nullptr;
    // Counts how many handles the loader created.
    EXPECT_EQ(n, c.attached) << c.payload.size();
    for (PortalVisObject *o : h)
      delete o;
  }
  for (const std::vector<uint8_t> &p : {huge, negative})
  {
    PortalVisObject *h[1] = {};
    read_chunk(wrap_scnp_chunk(p), h, 1);
    EXPECT_EQ(h[0], nullptr);
  }
  // After every handle is deleted, sector 0 holds no objects.
  EXPECT_EQ(set->getSector(0).objects.num, 0);
}
