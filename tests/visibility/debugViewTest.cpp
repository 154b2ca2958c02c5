/*
 * Tests draw_occluders_debug against a recording driver. Each test loads occluders or leaves none,
 * begins a scene, clears the recorded log and then inspects the draws made. The helpers read an
 * up-draw's raw bytes as DebugLineVertex records to get one vertex's colour or position. TearDown
 * destroys the occluder set, runs the driver test teardown and then drops the debug shaders.
 */
#include "../drv3d/drawRecorder.h"
#include "visTestUtil.h"
#include <debug/ost_debug3d.h>
#include <scene/ost_currentView.h>
#include <scene/ost_visibility.h>

namespace
{
class OccluderDebugView : public RecordedDriverTest
{
protected:
  void TearDown() override
  {
    // The occluder set is global; destroying it keeps these occluders out of later tests.
    destroy_occluder_set();
    RecordedDriverTest::TearDown();
    forget_debug_shaders();
  }
  static uint32_t colour(const DrawRecorder::UpDraw &d, int v)
  {
    return ((const DebugLineVertex *)d.bytes.data())[v].color;
  }
  static Point3 point(const DrawRecorder::UpDraw &d, int v)
  {
    const DebugLineVertex &p = ((const DebugLineVertex *)d.bytes.data())[v];
    return Point3(p.x, p.y, p.z);
  }
};
} // namespace

// The active occluder's box in red, then every occluder in file order: the box in its own space
// (white) and the quad as a quad.
TEST_F(OccluderDebugView, ActiveBoxesThenEveryOccluder)
{
  // The axes are scaled by 2 about an origin at z 20, so the world box spans z 19..21.
  const float box_tm[4][3] = {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {0, 0, 20}};
  const float quad[4][3] = {{-1, -1, 10}, {1, -1, 10}, {-1, 1, 10}, {1, 1, 10}};
  // Only one occluder becomes active for this view: the box, not the small quad.
  load_occl_chunk(write_occl_chunk({occl_box_occluder(box_tm, 100), occl_quad_occluder(quad, 0.01f)}));
  set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  ASSERT_TRUE(settm(TM_VIEW, current_view.viewTm));
  ASSERT_TRUE(set_perspective(1, 1, 0.1f, 1000));
  Frustum f;
  // A perspective matrix whose near plane is 0.10001 / 1.0001, about 0.1.
  TMatrix4 vp = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.0001f, 1}, {0, 0, -0.10001f, 0}}};
  f.construct(vp);
  occluder_set->prepareForView(Point3(0, 0, 0), f, 1);
  ASSERT_EQ(occluder_set->activeCount, 1) << "the small quad is not chosen";

  ASSERT_TRUE(beginscene());
  // Cleared after beginscene so only the debug draws are counted.
  rec().clearLog();
  draw_occluders_debug();
  EXPECT_EQ(renderStateValue(D3DRS_TEXTUREFACTOR), 0);
  // Three draws: the active box in red, the box in its own space, then the quad.
  ASSERT_EQ(rec().draws.size(), 3u);
  const DrawRecorder::UpDraw &red = rec().draws[0], &white = rec().draws[1], &q = rec().draws[2];
  ASSERT_EQ(red.type, D3DPT_LINELIST);
  // A line list of 12 lines, one per box edge.
  EXPECT_EQ(red.count, 12u);
  EXPECT_EQ(colour(red, 0) & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(point(red, 0).z == 19 || point(red, 0).z == 21, true) << "the info box in world space";
  ASSERT_EQ(white.type, D3DPT_LINELIST);
  EXPECT_EQ(colour(white, 0), 0x00FFFFFFu);
  // 12 edges give 24 vertices, all at z ±0.5, so the vertices are the unit box itself, not moved
  // into world space.
  for (int v = 0; v < 24; v++)
    EXPECT_EQ(fabsf(point(white, v).z), 0.5f) << "the unit box, placed by the world transform";
  ASSERT_EQ(q.type, D3DPT_TRIANGLESTRIP);
  // White with alpha 0x7F, so the quad draws half transparent.
  EXPECT_EQ(colour(q, 0), 0x7FFFFFFFu);
  EXPECT_EQ(point(q, 3).x, 1);
  EXPECT_EQ(point(q, 3).z, 10);
  ASSERT_TRUE(endscene());
}

TEST_F(OccluderDebugView, NothingWithoutOccluders)
{
  ASSERT_TRUE(beginscene());
  rec().clearLog();
  draw_occluders_debug();
  // With no occluders loaded, nothing is drawn at all.
  EXPECT_EQ(rec().draws.size(), 0u);
  ASSERT_TRUE(endscene());
}
