// Hardware occlusion with real queries of the Direct3D 9 stand-in (offscreen GL).
#include "visDriverTest.h"
#include <3d/ost_drvBuffers.h>
#include <math/ost_tmatrixOps.h>
#include <shaders/ost_shaderElement.h>
#include <shaders/ost_shaderMaterial.h>
#include <shaders/ost_shaderVars.h>

using namespace tmops;

namespace
{
BBox3 box_of(const Point3 &a, const Point3 &b)
{
  BBox3 r;
  r.lim[0] = a;
  r.lim[1] = b;
  return r;
}

class OcclusionQueryTest : public VisibilityDriverTest
{
protected:
  void SetUp() override
  {
    VisibilityDriverTest::SetUp();
    bringUpWithDump();
    makeChecker("hardwareOcclusion{ enabled:b=yes; }");
    ASSERT_NE(checker.boxElem.elem, nullptr);
    placeCamera(Point3(0, 0, 0), Point3(0, 0, 1));
    set_visibility_from_camera();
    wallMat = new_shader_material_by_name("wall", nullptr);
    ASSERT_NE(wallMat, nullptr);
    wallMat->addRef();
    wallElem = wallMat->makeElement();
    ASSERT_NE(wallElem, nullptr);
  }
  void TearDown() override
  {
    if (wallMat)
      wallMat->delRef();
    VisibilityDriverTest::TearDown();
  }

  // The unit cube stretched over the box, drawn by the depth-writing class.
  void drawSolidBox(const BBox3 &b)
  {
    TMatrix4 view, proj, vp, boxTm = {}, m;
    gettm(TM_VIEW, &view);
    gettm(TM_PROJ, &proj);
    matrix44_mul(view, proj, vp);
    for (int i = 0; i < 3; i++)
    {
      boxTm.m[i][i] = b.lim[1][i] - b.lim[0][i];
      boxTm.m[3][i] = b.lim[0][i];
    }
    boxTm.m[3][3] = 1;
    matrix44_mul(boxTm, vp, m);
    for (int c = 0; c < 4; c++)
      set_global_shader_color4(checker.boxMatrixVars[c], m.m[0][c], m.m[1][c], m.m[2][c], m.m[3][c]);
    ShaderPreparedElem e = checker.boxElem;
    e.elem = wallElem;
    draw_prepared_elem(e);
  }

  // One frame as the scene draws it: the wall, the object when it answers visible (inside its
  // own query), then the box queries. Answers the object's visibility.
  bool frame(OcclusionObject *o, const BBox3 &box, bool with_wall)
  {
    EXPECT_TRUE(beginscene());
    clearview(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, Z3DCOLOR(0xFF000000), 1.0f);
    set_visibility_from_camera();
    if (with_wall)
      drawSolidBox(box_of(Point3(-50, -50, 5), Point3(50, 50, 5.5f)));
    int hint = -1;
    bool visible = is_scene_object_visible(&hint, sphere_of(box), box, 1000, o);
    if (visible)
    {
      o->beginQuery();
      drawSolidBox(box);
      o->endQuery();
    }
    render_occlusion_boxes();
    EXPECT_TRUE(endscene());
    EXPECT_TRUE(present_frame(true));
    return visible;
  }

  ShaderMaterial *wallMat = nullptr;
  ShaderElement *wallElem = nullptr;
};
} // namespace

// A new object answers visible before any result, and an object in plain view keeps doing so
// with its queries running.
TEST_F(OcclusionQueryTest, NewObjectIsVisibleUntilResultsCome)
{
  BBox3 box = box_of(Point3(-1, -1, 20), Point3(1, 1, 22));
  OcclusionObject *o = create_occlusion_object(box);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->checkVisible(box));
  EXPECT_EQ(checker.pending.size(), 0) << "visible last time: no box query";
  EXPECT_EQ(o->state, 1) << "one query around its drawing";
  EXPECT_EQ(o->queries[0], nullptr);
  for (int i = 0; i < 10; i++)
    EXPECT_TRUE(frame(o, box, false)) << i;
  EXPECT_GT(o->readIndex, 0u) << "results were read";
  EXPECT_NE(o->queries[0], nullptr);
  o->delRef();
}

TEST_F(OcclusionQueryTest, ObjectBehindAWallIsCulledOnceItsBoxReportsNoPixels)
{
  BBox3 box = box_of(Point3(-1, -1, 20), Point3(1, 1, 22));
  OcclusionObject *o = create_occlusion_object(box);
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(frame(o, box, true)) << "no results yet";
  int culled_at = -1;
  for (int i = 1; i < 20 && culled_at < 0; i++)
    if (!frame(o, box, true))
      culled_at = i;
  ASSERT_GT(culled_at, 0);
  EXPECT_LE(culled_at, 4) << "results of the stand-in come within a frame or two";
  EXPECT_FALSE(o->lastVisible);
  EXPECT_FALSE(o->anyVisible);
  EXPECT_EQ(o->kinds[(o->readIndex - 1) % 3], 0) << "the last result came from a box query";
  for (int i = 0; i < 5; i++)
    EXPECT_FALSE(frame(o, box, true)) << i;
  // With the wall gone the box query sees it again.
  bool back = false;
  for (int i = 0; i < 10 && !back; i++)
    back = frame(o, box, false);
  EXPECT_TRUE(back);
  o->delRef();
}

// The camera inside the box inflated by zNear: visible, no query, nothing queued.
TEST_F(OcclusionQueryTest, CameraInsideInflatedBoxIssuesNoQuery)
{
  BBox3 near_box = box_of(Point3(-1, -1, 0.05f), Point3(1, 1, 2)); // zNear 0.1 reaches the camera
  OcclusionObject *o = create_occlusion_object(near_box);
  ASSERT_NE(o, nullptr);
  o->lastVisible = o->anyVisible = false; // even an object found hidden before
  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(frame(o, near_box, true));
  EXPECT_EQ(o->state, 0);
  EXPECT_EQ(o->writeIndex, 0u);
  for (IDirect3DQuery9 *q : o->queries)
    EXPECT_EQ(q, nullptr);

  BBox3 just_out = box_of(Point3(-1, -1, 0.11f), Point3(1, 1, 2));
  EXPECT_FALSE(o->checkVisible(just_out));
  EXPECT_EQ(o->state, 1);
  EXPECT_EQ(checker.pending.size(), 1);
  o->delRef();
  EXPECT_EQ(checker.pending.size(), 0) << "the last reference leaves the pending list";
}

// Out of the frustum the object's occlusion state starts over.
TEST_F(OcclusionQueryTest, CulledObjectForgetsItsQueries)
{
  BBox3 box = box_of(Point3(-1, -1, 20), Point3(1, 1, 22));
  OcclusionObject *o = create_occlusion_object(box);
  ASSERT_NE(o, nullptr);
  for (int i = 0; i < 3; i++)
    frame(o, box, false);
  BBox3 behind = box_of(Point3(-1, -1, -22), Point3(1, 1, -20));
  int hint = -1;
  EXPECT_FALSE(is_scene_object_visible(&hint, sphere_of(behind), behind, 1000, o));
  EXPECT_FALSE(o->lastVisible);
  EXPECT_TRUE(o->anyVisible);
  EXPECT_EQ(o->readIndex, 0u);
  EXPECT_EQ(o->writeIndex, 0u);
  EXPECT_EQ(o->state, 0);
  o->delRef();
}
