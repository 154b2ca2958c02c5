/*
 * Tests create_static_phys_box, which makes a static box entity from a matrix. The lengths of the
 * matrix's first three axes become the box's half sizes, and the body gets the normalised axes and
 * the matrix's position. PropsWorldTest supplies the scene, physics world and script binding. The
 * tests check the body count, collision mask, faces, kept shear, refused script arguments, and who
 * owns the box when no scene is current.
 */
#include "propsWorldFixture.h"
#include <math/ost_tmatrixOps.h>
#include <memory/ost_mem.h>
#include <physics/ost_physObject.h>
#include <physics/ost_physShape.h>
#include <math.h>

namespace
{
using namespace tmops;
class StaticBoxTest : public PropsWorldTest
{
protected:
  static int bodyCount() { return int(physModule.bodies.size()); }
  static TMatrix tmOf(const Point3 &x, const Point3 &y, const Point3 &z, const Point3 &p)
  {
    TMatrix m;
    set_axis(m, 0, x), set_axis(m, 1, y), set_axis(m, 2, z), set_axis(m, 3, p);
    return m;
  }
};

// Where a segment along dir from far outside, aimed at target, first meets the body's shape.
Point3 sbx_hit(PhysBody *b, const Point3 &target, const Point3 &dir)
{
  // The segment is 100 long and centred on the target, so it starts 50 outside and the first face
  // met is the near one.
  Point3 from = sub(target, mul(dir, 50.f)), to = add(target, mul(dir, 50.f)), p(0, 0, 0), n(0, 0, 0);
  EXPECT_TRUE(b->shape->intersectSegment(from, to, p, n));
  return p;
}
} // namespace

TEST_F(StaticBoxTest, AxesCarryHalfSizesAndTheBodyMatrixIsOrthonormal)
{
  int before = bodyCount();
  StaticPhysBox *box = create_static_phys_box(tmOf(Point3(2, 0, 0), Point3(0, 3, 0), Point3(0, 0, 0.5f), Point3(10, 1, -4)));
  ASSERT_NE(box, nullptr);
  ASSERT_NE(box->physObject, nullptr);
  EXPECT_EQ(bodyCount(), before + 1);
  PhysBody *b = box->physObject->body;
  EXPECT_EQ(b->collisionMask, 3);
  EXPECT_TRUE(b->isStatic());
  // Every row has unit length, although the axes given were 2, 3 and 0.5 long.
  for (int r = 0; r < 3; r++)
    EXPECT_NEAR(sqrtf(b->tm.m[r][0] * b->tm.m[r][0] + b->tm.m[r][1] * b->tm.m[r][1] + b->tm.m[r][2] * b->tm.m[r][2]), 1.f, 1e-6f);
  EXPECT_FLOAT_EQ(b->tm.m[3][0], 10.f);
  EXPECT_FLOAT_EQ(b->tm.m[3][1], 1.f);
  EXPECT_FLOAT_EQ(b->tm.m[3][2], -4.f);
  // faces at the half sizes either way from the centre
  EXPECT_NEAR(sbx_hit(b, Point3(10, 1, -4), Point3(1, 0, 0)).x, 8.f, 1e-4f);
  EXPECT_NEAR(sbx_hit(b, Point3(10, 1, -4), Point3(0, -1, 0)).y, 4.f, 1e-4f);
  EXPECT_NEAR(sbx_hit(b, Point3(10, 1, -4), Point3(0, 0, 1)).z, -4.5f, 1e-4f);
  scene->clear();
  EXPECT_EQ(bodyCount(), before); // the entity took its body with it
}

TEST_F(StaticBoxTest, ShearIsKeptAxesOnlyNormalised)
{
  StaticPhysBox *box = create_static_phys_box(tmOf(Point3(1, 0, 0), Point3(1, 1, 0), Point3(0, 0, 2), Point3(0, 0, 0)));
  ASSERT_NE(box, nullptr);
  const TMatrix4 &m = box->physObject->body->tm;
  // The y axis (1, 1, 0) is normalised to (s, s, 0) with s = 1/√2 ≈ 0.7071 and is not made
  // orthogonal to x.
  float s = 1.f / sqrtf(2.f);
  EXPECT_NEAR(m.m[1][0], s, 1e-6f);
  EXPECT_NEAR(m.m[1][1], s, 1e-6f);
  EXPECT_NEAR(m.m[0][0] * m.m[1][0] + m.m[0][1] * m.m[1][1], s, 1e-6f); // x and y stay at 45 degrees
}

TEST_F(StaticBoxTest, ScriptMakesAnEntityAndRefusesBadMatrices)
{
  int before = bodyCount();
  run("::t_box <- create_static_phys_box(TMatrix(Point3(1,0,0), Point3(0,2,0), Point3(0,0,1), Point3(0,0,0)))");
  EXPECT_TRUE(b("::t_box instanceof GameEntity"));
  EXPECT_EQ(bodyCount(), before + 1);

  struct Case
  {
    const char *arg;
  } cases[] = {
    {"TMatrix(Point3(0,0,0), Point3(0,1,0), Point3(0,0,1), Point3(0,0,0))"},
    {"TMatrix(Point3(1,0,0), Point3(0,0,0), Point3(0,0,1), Point3(0,0,0))"},
    {"TMatrix(Point3(1,0,0), Point3(0,1,0), Point3(0,0,0), Point3(0,0,0))"},
    {"Point3(1,2,3)"},
    {"1"},
  };
  for (const Case &c : cases)
  {
    SCOPED_TRACE(c.arg);
    // A zero axis, or an argument that is not a TMatrix, fails with the script's argument error.
    EXPECT_THAT(err(std::string("create_static_phys_box(") + c.arg + ")"), ::testing::HasSubstr("Incorrect function argument"));
    EXPECT_EQ(bodyCount(), before + 1); // no body for a refused call
  }
}

TEST_F(StaticBoxTest, WithoutASceneTheScriptValueOwnsTheBox)
{
  int before = bodyCount();
  // With no current scene, the box is not queued on any scene, and the script value is its only
  // holder.
  BaseGameScene::currentScene = nullptr;
  run("::t_free <- create_static_phys_box(TMatrix(Point3(1,0,0), Point3(0,1,0), Point3(0,0,1), Point3(0,0,0)))");
  // The scene is restored before the checks, so the later runs in this test add to it.
  BaseGameScene::currentScene = scene;
  EXPECT_EQ(BaseGameScene::pendingAddCount(), 0);
  EXPECT_EQ(bodyCount(), before + 1);
  EXPECT_TRUE(b("::t_free instanceof GameEntity"));
  run("delete ::t_free");
  EXPECT_EQ(bodyCount(), before) << "dropping the value releases the box and its body";

  // with a scene the scene keeps it: dropping the value leaves the body
  run("::t_kept <- create_static_phys_box(TMatrix(Point3(1,0,0), Point3(0,1,0), Point3(0,0,1), Point3(0,0,0)))");
  run("delete ::t_kept");
  // The scene keeps the second box, so deleting the script value leaves its body registered.
  EXPECT_EQ(bodyCount(), before + 1);
}
