#include <gui/ost_cameraController.h>
#include <gtest/gtest.h>
#include <math.h>

namespace
{
float fc_len(const Point3 &p) { return sqrtf(p.x * p.x + p.y * p.y + p.z * p.z); }
Point3 fc_pos(const FlyCamera &c) { return c.tm.getcol(3); }
} // namespace

TEST(FlyCamera, ResetValues)
{
  FlyCamera c;
  EXPECT_EQ(c.yawSpeed, 0.01f);
  EXPECT_EQ(c.rollSpeed, 0.1f);
  EXPECT_EQ(c.speed, 4.f);
  EXPECT_EQ(c.turboSpeed, 50.f);
  EXPECT_EQ(c.movingDamping, 0.95f);
  EXPECT_EQ(c.idleDamping, 0.1f);
  EXPECT_EQ(c.yawSlowDown, 0.15f);
  EXPECT_EQ(c.pitchSpeedUp, 0.5f);
  EXPECT_EQ(c.flags, 0);
  EXPECT_EQ(c.tm.m[0][0], 1.f);
  EXPECT_EQ(c.tm.m[3][2], 0.f);
  EXPECT_FALSE(c.itmValid);
}

// From rest with turbo and forward one act of 0.5 s: velocity (1 - 0.95) x 50 = 2.5 along Z.
TEST(FlyCamera, TurboForwardFromRest)
{
  FlyCamera c;
  c.flags = FlyCamera::TURBO | FlyCamera::MOVE_FORW;
  c.act(0.5f, 0, 0);
  EXPECT_NEAR(c.vel.x, 0.f, 1e-6f);
  EXPECT_NEAR(c.vel.z, 2.5f, 1e-5f);
  EXPECT_NEAR(fc_pos(c).z, 1.25f, 1e-5f);
  EXPECT_FALSE(c.itmValid);
}

// Each flag's direction, one act of 1 s from rest at speed 4: 0.2 along it.
TEST(FlyCamera, FlagDirectionsTable)
{
  struct Case
  {
    int flags;
    Point3 dir;
  } cases[] = {
    {FlyCamera::MOVE_FORW, Point3(0, 0, 1)},
    {FlyCamera::MOVE_REV, Point3(0, 0, -1)},
    {FlyCamera::MOVE_LEFT, Point3(-1, 0, 0)},
    {FlyCamera::MOVE_RIGHT, Point3(1, 0, 0)},
    {FlyCamera::MOVE_W_UP, Point3(0, 1, 0)},
    {FlyCamera::MOVE_W_DOWN, Point3(0, -1, 0)},
    {FlyCamera::MOVE_UP, Point3(0, 1, 0)},
    {FlyCamera::MOVE_DOWN, Point3(0, -1, 0)},
    {FlyCamera::MOVE_FORW | FlyCamera::MOVE_REV, Point3(0, 0, 0)},
    {FlyCamera::MOVE_FORW | FlyCamera::MOVE_RIGHT, Point3(1, 0, 1)},
  };
  for (const Case &k : cases)
  {
    FlyCamera c;
    c.flags = k.flags;
    c.act(1.f, 0, 0);
    Point3 p = fc_pos(c);
    EXPECT_NEAR(p.x, k.dir.x * 0.2f, 1e-5f) << k.flags;
    EXPECT_NEAR(p.y, k.dir.y * 0.2f, 1e-5f) << k.flags;
    EXPECT_NEAR(p.z, k.dir.z * 0.2f, 1e-5f) << k.flags;
  }
}

// Camera-relative and world-relative up differ once the camera is pitched.
TEST(FlyCamera, WorldUpIgnoresThePitchCameraUpFollowsIt)
{
  FlyCamera a, b;
  a.act(0, 0, -100); // pitch up by 0.5
  b.act(0, 0, -100);
  a.flags = FlyCamera::MOVE_W_UP;
  b.flags = FlyCamera::MOVE_UP;
  a.vel = b.vel = Point3(0, 0, 0);
  a.act(1.f, 0, 0);
  b.act(1.f, 0, 0);
  EXPECT_NEAR(fc_pos(a).z, 0.f, 1e-6f);
  EXPECT_GT(fabsf(fc_pos(b).z), 0.05f);
}

TEST(FlyCamera, ForwardAndRightReachRootTwoTimesTheSpeed)
{
  FlyCamera c;
  c.flags = FlyCamera::MOVE_FORW | FlyCamera::MOVE_RIGHT;
  for (int i = 0; i < 1000; i++)
    c.act(0.01f, 0, 0);
  EXPECT_NEAR(fc_len(c.vel), sqrtf(2.f) * 4.f, 1e-3f);
}

TEST(FlyCamera, IdleVelocityShrinksTenfoldPerActThenStops)
{
  FlyCamera c;
  c.vel = Point3(0, 0, 1);
  c.act(1.f, 0, 0);
  EXPECT_NEAR(c.vel.z, 0.1f, 1e-7f);
  EXPECT_NEAR(fc_pos(c).z, 0.1f, 1e-6f);
  c.act(1.f, 0, 0);
  EXPECT_NEAR(c.vel.z, 0.01f, 1e-8f);
  for (int i = 0; i < 3; i++) // 1e-3, 1e-4, 1e-5: the last one's square is below 1e-8
    c.act(1.f, 0, 0);
  float z = fc_pos(c).z;
  c.act(1.f, 0, 0);
  EXPECT_EQ(fc_pos(c).z, z);
  c.itmValid = true;
  c.act(1.f, 0, 0);
  EXPECT_TRUE(c.itmValid) << "nothing moved";
}

TEST(FlyCamera, MouseTurnsWithSmoothedRates)
{
  FlyCamera c;
  c.act(0, -100, 0);
  EXPECT_NEAR(c.yawRate, 0.5f, 1e-6f);
  EXPECT_NEAR(c.yaw, 0.5f, 1e-6f);
  // the Z axis turned about world Y: Ry(0.5) row 2 = (-sin, 0, cos)
  EXPECT_NEAR(c.tm.m[2][0], -sinf(0.5f), 1e-5f);
  EXPECT_NEAR(c.tm.m[2][2], cosf(0.5f), 1e-5f);
  // no input: slowing down keeps 0.15 of the rate
  c.act(0, 0, 0);
  EXPECT_NEAR(c.yawRate, 0.075f, 1e-6f);
  // reversing uses the slow-down factor too: 0.85 x (-1) + 0.15 x 0.075
  c.act(0, 100, 0);
  EXPECT_NEAR(c.yawRate, -0.85f + 0.15f * 0.075f, 1e-6f);
  // mouse movement is not scaled by the time step
  FlyCamera d;
  d.act(10.f, -100, 0);
  EXPECT_NEAR(d.yaw, 0.5f, 1e-6f);
}

TEST(FlyCamera, PitchStaysWithinAQuarterTurn)
{
  FlyCamera c;
  for (int i = 0; i < 50; i++)
    c.act(0.01f, 13, -1000);
  EXPECT_EQ(c.pitch, 1.5707964f);
  for (int i = 0; i < 50; i++)
    c.act(0.01f, 0, 1000);
  EXPECT_EQ(c.pitch, -1.5707964f);
}

TEST(FlyCamera, RollFlagsWithLeftWinning)
{
  FlyCamera c;
  c.flags = FlyCamera::ROLL_LEFT | FlyCamera::ROLL_RIGHT;
  c.act(0, 0, 0);
  EXPECT_NEAR(c.roll, -0.1f, 1e-7f);
  c.flags = FlyCamera::ROLL_RIGHT;
  c.act(0, 0, 0);
  c.act(0, 0, 0);
  EXPECT_NEAR(c.roll, 0.1f, 1e-6f);
  c.flags = 0;
  c.act(0, 0, 0);
  EXPECT_EQ(c.rollRate, 0.f);
}

TEST(FlyCamera, SetTransformDerivesYawAndPitchAndDropsRoll)
{
  FlyCamera c;
  c.roll = 0.3f;
  c.yawRate = 0.2f;
  TMatrix m;
  m.identity();
  // looking along +X: X = -Z world, Z = +X world
  m.m[0][0] = 0, m.m[0][2] = -1;
  m.m[2][0] = 1, m.m[2][2] = 0;
  m.m[3][0] = 5, m.m[3][1] = 6, m.m[3][2] = 7;
  c.setTm(m);
  EXPECT_NEAR(c.yaw, -1.5707964f, 1e-6f);
  EXPECT_NEAR(c.pitch, 0.f, 1e-6f);
  EXPECT_EQ(c.roll, 0.f);
  EXPECT_EQ(c.yawRate, 0.2f) << "rates stay";
  EXPECT_TRUE(c.itmValid);
  TMatrix inv;
  c.getInvTm(inv);
  // the inverse takes the camera's position to the origin
  Point3 p(5, 6, 7);
  for (int col = 0; col < 3; col++)
    EXPECT_NEAR(p.x * inv.m[0][col] + p.y * inv.m[1][col] + p.z * inv.m[2][col] + inv.m[3][col], 0.f, 1e-5f);
  // an out-of-range Z leaves no NaN pitch
  m.m[2][1] = 1.0001f;
  c.setTm(m);
  EXPECT_EQ(c.pitch, 1.5707964f);
}

TEST(FlyCamera, InverseIsRecomputedAfterMoving)
{
  FlyCamera c;
  c.flags = FlyCamera::MOVE_RIGHT;
  c.act(1.f, 0, 0);
  TMatrix inv;
  c.getInvTm(inv);
  EXPECT_TRUE(c.itmValid);
  EXPECT_NEAR(inv.m[3][0], -0.2f, 1e-6f);
  c.resetState();
  EXPECT_EQ(c.tm.m[3][0], 0.f);
  EXPECT_EQ(c.vel.x, 0.f);
  EXPECT_FALSE(c.itmValid);
}
