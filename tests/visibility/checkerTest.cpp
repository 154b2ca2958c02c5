#include "visDriverTest.h"
#include <math/ost_tmatrixOps.h>

using namespace tmops;

namespace
{
class VisibilityCheckerTest : public VisibilityDriverTest
{
};

// A quad occluder across the view at z = 10, 4 units wide.
void load_wall_occluder()
{
  const float c[4][3] = {{-2, -2, 10}, {2, -2, 10}, {-2, 2, 10}, {2, 2, 10}};
  load_occl_chunk(write_occl_chunk({occl_quad_occluder(c, 100)}));
}
} // namespace

TEST_F(VisibilityCheckerTest, SettingsComeFromHardwareOcclusion)
{
  ASSERT_TRUE(bringUp());
  makeChecker("hardwareOcclusion{ enabled:b=yes; delta:r=0.25; scene:b=no; }");
  EXPECT_TRUE(checker.hwOcclusionEnabled);
  EXPECT_FALSE(checker.hwOcclusionScene);
  EXPECT_EQ(checker.delta, 0.25f);
  EXPECT_EQ(checker.occlusionMat, nullptr) << "no dump: no occlusion box";
  OcclusionObject *occ = create_occlusion_object(box_at(Point3(0, 0, 0), 1));
  ASSERT_NE(occ, nullptr);
  EXPECT_EQ(occ->checker, &checker);
  occ->delRef();

  makeChecker("other{}");
  EXPECT_FALSE(checker.hwOcclusionEnabled);
  EXPECT_TRUE(checker.hwOcclusionScene);
  EXPECT_EQ(checker.delta, 0.f);
  EXPECT_EQ(checker.rangeScale, 1.f);
  EXPECT_EQ(create_occlusion_object(box_at(Point3(0, 0, 0), 1)), nullptr);
}

TEST_F(VisibilityCheckerTest, OcclusionBoxIsMadeFromTheMaterial)
{
  bringUpWithDump();
  makeChecker("hardwareOcclusion{ enabled:b=yes; }");
  ASSERT_NE(checker.occlusionMat, nullptr);
  EXPECT_NE(checker.boxElem.elem, nullptr);
  EXPECT_NE(checker.boxElem.vb, nullptr);
  EXPECT_NE(checker.boxElem.ib, nullptr);
  EXPECT_EQ(checker.boxElem.stride, 12);
  EXPECT_EQ(checker.boxElem.numVertices, 8);
  EXPECT_EQ(checker.boxElem.numPrims, 12);
  for (int v : checker.boxMatrixVars)
    EXPECT_GE(v, 0);
}

TEST_F(VisibilityCheckerTest, BrokenOcclusionBoxClassesAreFatal)
{
  struct
  {
    std::string source;
    const char *report;
  } cases[] = {
    {dumpSourceWith("box_matrix_line2", "other_line", true), "Shader variable 'box_matrix_line2' not found."},
    {dumpSourceWith("channel float3 pos 0", "channel float4 pos 0", false), "invalid channels for occlusion_box"},
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(c.report);
    EXPECT_EXIT(
      {
        bringUpWithDump(c.source);
        makeChecker("");
      },
      ::testing::ExitedWithCode(1), ::testing::HasSubstr(c.report));
  }
}

// The view matrix's rotation is orthonormalised and inverted: viewItm is the camera transform.
TEST_F(VisibilityCheckerTest, SetTakesCameraAndPerspective)
{
  ASSERT_TRUE(bringUp());
  makeChecker("");
  checker.minScreenRatio = -1;
  checker.rangeScale = 100;
  placeCamera(Point3(3, 4, 5), Point3(1, 0, 1), 0.5f);
  TMatrix scaled = current_view.viewTm; // a slightly scaled rotation still gives unit axes
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      scaled.m[r][c] *= 1.01f;
  ASSERT_TRUE(settm(TM_VIEW, scaled));
  ASSERT_TRUE(set_perspective(2, 1.5f, 0.5f, 100));
  set_visibility_from_camera();
  EXPECT_TRUE(checker.hasPerspective);
  EXPECT_EQ(checker.zNear, 0.5f);
  EXPECT_FLOAT_EQ(checker.screenSizeK2, (1 / 1.5f / 100) * (1 / 1.5f / 100));
  EXPECT_EQ(checker.viewPos.x, 3);
  for (int i = 0; i < 3; i++)
  {
    EXPECT_NEAR(length(axis(checker.viewItm, i)), 1, 1e-5f);
    EXPECT_NEAR(checker.viewItm.m[3][i], Point3(3, 4, 5)[i], 1e-4f);
  }
  EXPECT_NEAR(checker.viewItm.m[2][0], sqrtf(0.5f), 1e-5f); // forward axis
  EXPECT_FALSE(checker.useOccluders) << "no occluders loaded";
}

TEST_F(VisibilityCheckerTest, WithoutPerspectiveDataOccludersAreOff)
{
  ASSERT_TRUE(bringUp());
  makeChecker("");
  load_wall_occluder();
  placeCamera(Point3(0, 0, 0), Point3(0, 0, 1));
  set_visibility_from_camera();
  ASSERT_TRUE(checker.useOccluders);
  checker.screenSizeK2 = 123;

  // A projection set as a matrix: a plain perspective one still gives the parameters.
  TMatrix4 proj = {{{1, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1.002f, 1}, {0, 0, -0.2004f, 0}}};
  ASSERT_TRUE(settm(TM_PROJ, proj));
  set_last_error("none");
  set_visibility_from_camera();
  EXPECT_THAT(get_last_error_text(), ::testing::StartsWith("No perspective data available"));
  EXPECT_TRUE(checker.hasPerspective);
  EXPECT_FLOAT_EQ(checker.zNear, 0.2004f / 1.002f);
  EXPECT_TRUE(checker.useOccluders);

  // Anything else (here orthographic): no parameters, no occluders, no new screen-size factor.
  checker.screenSizeK2 = 123;
  TMatrix4 ortho = {{{0.1f, 0, 0, 0}, {0, 0.1f, 0, 0}, {0, 0, 0.01f, 0}, {0, 0, 0, 1}}};
  ASSERT_TRUE(settm(TM_PROJ, ortho));
  set_last_error("none");
  set_visibility_from_camera();
  EXPECT_THAT(get_last_error_text(), ::testing::StartsWith("No perspective data available"));
  EXPECT_FALSE(checker.hasPerspective);
  EXPECT_FALSE(checker.useOccluders);
  EXPECT_EQ(checker.screenSizeK2, 123);
  int hint = -1;
  BBox3 hidden = box_at(Point3(0, 0, 20), 0.5f);
  EXPECT_NE(checker.isVisible(sphere_of(hidden), hidden, &hint, 1000), 0);
}

// Occluders belong to the camera's view: any other view (a shadow or reflection view) uses none.
TEST_F(VisibilityCheckerTest, ViewOtherThanTheOcclusionViewUsesNoOccluder)
{
  ASSERT_TRUE(bringUp());
  makeChecker("");
  load_wall_occluder();
  placeCamera(Point3(0, 0, 0), Point3(0.1f, 0, 1));
  set_visibility_from_camera();
  ASSERT_TRUE(checker.useOccluders);
  EXPECT_EQ(checker.occlusionViewTm.m[3][3], 1.f);
  EXPECT_EQ(checker.occlusionViewTm.m[0][3], 0.f);
  BBox3 hidden = box_at(Point3(0, 0, 20), 0.5f);
  int hint = -1;
  EXPECT_EQ(checker.isVisible(sphere_of(hidden), hidden, &hint, 1000), 0);
  EXPECT_EQ(hint, 0);

  TMatrix4 view;
  ASSERT_TRUE(gettm(TM_VIEW, &view));
  for (int i = 0; i < 16; i++)
  {
    SCOPED_TRACE(i);
    TMatrix4 other = view;
    other.m[i / 4][i % 4] += 1e-3f;
    ASSERT_TRUE(settm(TM_VIEW, other));
    checker.set();
    EXPECT_FALSE(checker.useOccluders);
    hint = -1;
    EXPECT_NE(checker.isVisible(sphere_of(hidden), hidden, &hint, 1000), 0);
  }
  ASSERT_TRUE(settm(TM_VIEW, view));
  checker.set();
  EXPECT_TRUE(checker.useOccluders);
}

TEST_F(VisibilityCheckerTest, RangeScreenSizeAndFrustum)
{
  ASSERT_TRUE(bringUp());
  makeChecker("");
  checker.minScreenRatio = -1;
  checker.rangeScale = 100;
  placeCamera(Point3(0, 0, 0), Point3(0, 0, 1));
  set_visibility_from_camera();

  // The rejecting plane becomes the hint (planes: right, left, top, bottom, far, near); the
  // hint's plane is tested first.
  struct
  {
    Point3 centre;
    float half, range;
    int hintIn, result, hintOut;
  } cases[] = {
    {{0, 0, 50}, 1, 1, -1, 1, -1},      // within 100 x range + r
    {{0, 0, 150}, 1, 1, 2, 0, 4},       // beyond it
    {{0, 0, 150}, 1, 2, -1, 1, -1},     // a larger range
    {{0, 0, 10}, 20, 1, 3, 2, 3},       // crossing the frustum
    {{0, 0, -30}, 1, 1, -1, 0, 0},      // behind: the first side plane rejects it
    {{0, 0, -30}, 1, 1, 5, 0, 5},       // behind, the near plane tested first
    {{-40, 0, 10}, 1, 1, 3, 0, 1},      // left of the view
    {{12.2f, 0, 10}, 1, 1, 3, 0, 0},    // the sphere crosses the right plane, the box lies beyond it
    {{7.8f, 0, 10}, 1, 1, 3, 1, 3},     // the sphere crosses it, the box is wholly inside
    {{0, 0, 100}, 1, -1, -1, 1, -1},    // no range: the screen-size test passes
    {{0, 0, 500}, 1, -1, -1, 0, 4},     // and fails
  };
  for (const auto &c : cases)
  {
    SCOPED_TRACE(::testing::Message() << c.centre.x << " " << c.centre.z << " hint " << c.hintIn);
    BBox3 b = box_at(c.centre, c.half);
    int hint = c.hintIn;
    EXPECT_EQ(checker.isVisible(sphere_of(b), b, &hint, c.range), c.result);
    EXPECT_EQ(hint, c.hintOut);
  }
}

// The screen-size test: inside the sphere always passes; otherwise by the projected size, and
// small objects by screenCullLimit.
TEST_F(VisibilityCheckerTest, ScreenSizeTest)
{
  ASSERT_TRUE(bringUp());
  makeChecker("");
  placeCamera(Point3(0, 0, 0), Point3(0, 0, 1));
  checker.minScreenRatio = 0.1f;
  set_visibility_from_camera();
  ASSERT_FLOAT_EQ(checker.screenSizeK2, 0.01f);
  EXPECT_TRUE(checker.passesScreenSize(Point3(0, 0, 2), 4.1f));  // camera inside
  EXPECT_TRUE(checker.passesScreenSize(Point3(0, 0, 10), 1.01f)); // r² >= 0.01 d²
  EXPECT_FALSE(checker.passesScreenSize(Point3(0, 0, 10), 0.99f));
  checker.screenCullLimit = 0.9f; // 1 - (2d - 1) / (d² - r²) = 0.81 is not above 0.81
  EXPECT_TRUE(checker.passesScreenSize(Point3(0, 0, 10), 0.99f));
  checker.screenCullLimit = 0.89f;
  EXPECT_FALSE(checker.passesScreenSize(Point3(0, 0, 10), 0.99f));
}

TEST_F(VisibilityCheckerTest, RendinstSphereTest)
{
  ASSERT_TRUE(bringUp());
  makeChecker("");
  load_wall_occluder();
  placeCamera(Point3(0, 0, 0), Point3(0, 0, 1));
  set_visibility_from_camera();
  set_rendinst_visibility_view();
  EXPECT_TRUE(rendinst_visibility_view.hasWk);
  struct
  {
    Point3 c;
    float dist, r;
    bool visible;
  } cases[] = {
    {{0, 0, 5}, 5, 1, true},
    {{0, 0, 5}, 101, 1, false},  // beyond wk x 100
    {{0, 0, -5}, 5, 1, false},   // behind
    {{0, 0, -5}, 5, 6, true},    // behind but reaching into the view
    {{30, 0, 5}, 30, 1, false},  // right of the view
    {{0, -30, 5}, 30, 1, false}, // below
    {{0, 0, 20}, 20, 0.5f, false}, // behind the occluder
    {{0, 0, 20}, 20, 5, true},     // too large for it
  };
  for (const auto &c : cases)
    EXPECT_EQ(is_rendinst_sphere_visible(c.c, c.dist, c.r, 100), c.visible) << c.c.x << " " << c.c.y << " " << c.c.z;

  TMatrix4 proj = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1.002f, 1}, {0, 0, -0.2004f, 0}}};
  ASSERT_TRUE(settm(TM_PROJ, proj));
  set_rendinst_visibility_view();
  EXPECT_FALSE(rendinst_visibility_view.hasWk);
  EXPECT_THAT(get_last_error_text(), ::testing::StartsWith("No perspective data available"));
  EXPECT_TRUE(is_rendinst_sphere_visible(Point3(0, 0, 5), 1e6f, 1, 100)) << "no distance limit without wk";
}

TEST(CurrentView, ViewMatrixAndAxesAgree)
{
  set_current_view(Point3(1, 2, 3), Point3(0, 0, -1), Point3(0, 1, 0), Point3(1, 0, 0));
  TMatrix tm = current_view.viewTm;
  Point3 p = transform(tm, Point3(1, 2, 3));
  EXPECT_NEAR(length(p), 0, 1e-6f);
  Point3 q = transform(tm, Point3(11, 2, 3)); // ten units ahead
  EXPECT_NEAR(q.z, 10, 1e-5f);
  EXPECT_NEAR(view_depth(current_view, Point3(11, 2, 3)), 10, 1e-5f);

  set_current_view(Point3(0, 0, 0), Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1));
  set_current_view_tm(tm);
  EXPECT_NEAR(current_view.pos.x, 1, 1e-6f);
  EXPECT_NEAR(current_view.pos.z, 3, 1e-6f);
  EXPECT_NEAR(current_view.forward.x, 1, 1e-6f);
  EXPECT_NEAR(current_view.right.z, -1, 1e-6f);
  EXPECT_EQ(memcmp(&current_view.viewTm, &tm, sizeof(tm)), 0);
}
