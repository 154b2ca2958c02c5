#include "../drv3d/drawRecorder.h"
#include "portalVisTestUtil.h"
#include <debug/ost_debug3d.h>
#include <algorithm>

namespace
{
class PortalDebugView : public RecordedDriverTest
{
protected:
  void TearDown() override
  {
    portvis_debug_enabled = false;
    release_portal_visibility();
    RecordedDriverTest::TearDown();
    forget_debug_shaders();
  }
  static std::vector<DWORD> values(D3DRENDERSTATETYPE s)
  {
    std::vector<DWORD> v;
    for (auto &e : rec().states)
      if (e.first == s && (v.empty() || v.back() != e.second))
        v.push_back(e.second);
    return v;
  }
  static const DebugLineVertex &vertex(const DrawRecorder::UpDraw &d, int v)
  {
    return ((const DebugLineVertex *)d.bytes.data())[v];
  }
  // Line draws whose first vertex has the colour (red and blue may be exchanged by the driver).
  static int lines_of(uint32_t colour)
  {
    uint32_t swapped = (colour & 0xFF00FF00u) | (colour >> 16 & 0xFF) | (colour & 0xFF) << 16;
    int n = 0;
    for (const DrawRecorder::UpDraw &d : rec().draws)
      if (d.type == D3DPT_LINELIST && (vertex(d, 0).color == colour || vertex(d, 0).color == swapped))
        n++;
    return n;
  }
};
} // namespace

// Camera in the first room looking at the door: room 0 starts, room 1 is reached, the outside
// is not seen. Two passes (behind the scene faint, then in front) of three sector draws each.
TEST_F(PortalDebugView, SectorsPortalsAndCameraMarkerInTwoPasses)
{
  PortalVisibility *set = load_portal_rooms({});
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  ASSERT_EQ(set->getSector(0).mark, 2);
  ASSERT_EQ(set->getSector(1).mark, 1);
  portvis_debug_enabled = true;
  ASSERT_TRUE(beginscene());
  rec().clearLog();
  draw_portals_debug();

  ASSERT_EQ(rec().indexedDraws.size(), 6u);
  EXPECT_EQ(rec().indexedDraws[0].count, unsigned(set->getSector(0).numFaces));
  EXPECT_EQ(rec().indexedDraws[1].count, unsigned(set->getSector(1).numFaces));
  EXPECT_EQ(rec().indexedDraws[2].count, unsigned(set->getSector(0).numFaces)); // the start sector again
  EXPECT_EQ(rec().indexedDraws[0].vertices, 16u); // room 0: its corners and both doors
  std::vector<DWORD> factors = values(D3DRS_TEXTUREFACTOR);
  std::vector<DWORD> expected = {0x1464FF64, 0x140000FF, 0x6464FF64, 0x640000FF};
  EXPECT_TRUE(std::search(factors.begin(), factors.end(), expected.begin(), expected.end()) != factors.end());
  EXPECT_EQ(values(D3DRS_ZFUNC), (std::vector<DWORD>{D3DCMP_GREATER, D3DCMP_LESSEQUAL}));
  std::vector<DWORD> writes = values(D3DRS_ZWRITEENABLE);
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), 0u);
  EXPECT_EQ(writes.back(), 1u);
  EXPECT_EQ(values(D3DRS_FILLMODE).back(), DWORD(D3DFILL_SOLID));

  // per pass and portal: the contour, its closing line and the normal
  EXPECT_EQ(lines_of(0xFFFF6464u), 6);
  EXPECT_EQ(lines_of(0xFF640000u), 6);
  ASSERT_EQ(lines_of(0xFFFFFFFFu), 2);
  for (const DrawRecorder::UpDraw &d : rec().draws)
    if (d.type == D3DPT_LINELIST && vertex(d, 0).color == 0xFFFFFFFFu)
    {
      EXPECT_EQ(vertex(d, 0).z, 12.f);
      EXPECT_EQ(vertex(d, 1).z, 2.f);
      EXPECT_EQ(vertex(d, 1).y, 0.5f);
    }
  ASSERT_TRUE(endscene());
}

TEST_F(PortalDebugView, NonPlanarPortalIsYellowAndNothingDrawsWhenSwitchedOff)
{
  load_portal_rooms({});
  get_portal(0).nonPlanar = true;
  look(Point3(2, 1.5f, 2), Point3(1, 0, 0));
  ASSERT_TRUE(beginscene());
  rec().clearLog();
  draw_portals_debug();
  EXPECT_EQ(rec().draws.size(), 0u);
  EXPECT_EQ(rec().indexedDraws.size(), 0u);
  portvis_debug_enabled = true;
  draw_portals_debug();
  EXPECT_EQ(lines_of(0xFFFFFF00u), 6);
  ASSERT_TRUE(endscene());
}
