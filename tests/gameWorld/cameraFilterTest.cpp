/*
 * Checks the camera filters, both on their own and through a GameScene's filter list. The filters
 * are smoothing, position shake, fov shake and direction shake, and each test applies them to a
 * matrix and a fov. Through the scene, act updates every filter and nulls out a filter whose time
 * has run out, and the next addCameraFilter fills that empty slot again. applyCameraFilters runs
 * the filters in list order. The helpers build a matrix turned about y and compare two matrices
 * element by element.
 */
#include <gameWorld/ost_cameraFilters.h>
#include <math/ost_tmatrixOps.h>
#include <gtest/gtest.h>
#include <math.h>

using namespace tmops;

namespace
{
class CameraFilterTest : public ::testing::Test
{
protected:
  GameScene *scene = nullptr;
  // The scene is reference counted: the addRef here is balanced by the delRef in TearDown, so each
  // test gets a fresh scene.
  void SetUp() override
  {
    scene = new GameScene;
    scene->addRef();
  }
  void TearDown() override { scene->delRef(); }
};

// The x row is (cos, 0, -sin) and the z row is (sin, 0, cos). For yaw π/2 that gives x = (0, 0,
// -1) and z = (1, 0, 0), with p as the position row.
TMatrix filt_tm(float yaw, const Point3 &p)
{
  TMatrix m;
  m.identity();
  set_axis(m, 0, Point3(cosf(yaw), 0, -sinf(yaw)));
  set_axis(m, 2, Point3(sinf(yaw), 0, cosf(yaw)));
  set_axis(m, 3, p);
  return m;
}

// Compares only the three columns of all four rows. With eps 0 every element must match exactly.
void expect_tm_near(const TMatrix &a, const TMatrix &b, float eps = 1e-5f)
{
  for (int r = 0; r < 4; r++)
    for (int k = 0; k < 3; k++)
      EXPECT_NEAR(a.m[r][k], b.m[r][k], eps) << r << "," << k;
}
} // namespace

TEST_F(CameraFilterTest, SmoothWeightZeroPassesAndWeightOneFreezes)
{
  TMatrix a = filt_tm(0.3f, Point3(1, 2, 3)), b = filt_tm(1.1f, Point3(-4, 5, 6));
  // These are the two ends of the weight range. Weight 0 passes each frame through, and weight 1
  // keeps the first frame forever.
  for (float w : {0.f, 1.f})
  {
    CameraSmoothFilter f(nullptr, true, true, true, w, 0.f);
    TMatrix tm = a;
    float fov = 1.3f;
    f.apply(tm, fov);
    expect_tm_near(tm, a, 0);
    EXPECT_EQ(fov, 1.3f);
    for (int i = 0; i < 3; i++)
    {
      tm = b;
      fov = 0.7f;
      f.apply(tm, fov);
      // The later frames in b check that weight 0 follows them, while weight 1 still shows a after
      // three of them.
      expect_tm_near(tm, w == 0.f ? b : a);
      EXPECT_NEAR(fov, w == 0.f ? 0.7f : 1.3f, 1e-6f);
    }
  }
}

TEST_F(CameraFilterTest, SmoothBlendsOnlyTheChosenParts)
{
  // Frame a has yaw 0 at the origin, and frame b has yaw 90° at x = 4. With weight 0.25 the result
  // is 0.25·a + 0.75·b.
  TMatrix a = filt_tm(0.f, Point3(0, 0, 0)), b = filt_tm(float(M_PI / 2), Point3(4, 0, 0));
  struct
  {
    bool pos, dir, fov;
  } cases[] = {{true, false, false}, {false, true, false}, {false, false, true}};
  for (auto &k : cases)
  {
    CameraSmoothFilter f(nullptr, k.pos, k.dir, k.fov, 0.25f, 0.f);
    TMatrix tm = a;
    float fov = 1.f;
    f.apply(tm, fov);
    tm = b;
    fov = 2.f;
    f.apply(tm, fov);
    // A blended position gives 0.25·0 + 0.75·4 = 3, and an unblended one keeps b's 4.
    EXPECT_NEAR(tm.m[3][0], k.pos ? 3.f : 4.f, 1e-6f);
    // A blended fov gives 0.25·1 + 0.75·2 = 1.75.
    EXPECT_NEAR(fov, k.fov ? 1.75f : 2.f, 1e-6f);
    // x rows (1,0,0) and (0,0,-1): 0.25 a + 0.75 b normalised
    float l = sqrtf(0.25f * 0.25f + 0.75f * 0.75f);
    EXPECT_NEAR(tm.m[0][0], k.dir ? 0.25f / l : 0.f, 1e-6f);
    EXPECT_NEAR(tm.m[0][2], k.dir ? -0.75f / l : -1.f, 1e-6f);
    // The y axis is the same in both frames, so it stays exactly 1 whatever is blended.
    EXPECT_EQ(tm.m[1][1], 1.f);
  }
  // opposite rows cancel: zero
  CameraSmoothFilter f(nullptr, false, true, false, 0.5f, 0.f);
  TMatrix tm = a;
  float fov = 1;
  f.apply(tm, fov);
  // Yaw π gives rows opposite to a's, so the half-and-half sum is exactly zero, and that zero is
  // what comes out.
  tm = filt_tm(float(M_PI), Point3(0, 0, 0));
  f.apply(tm, fov);
  EXPECT_EQ(tm.m[0][0], 0.f);
  EXPECT_EQ(tm.m[2][2], 0.f);
}

TEST_F(CameraFilterTest, SmoothDurationEndsItAndTinyDurationsNever)
{
  // The first filter lasts 2 s and the second only 0.0005 s. Both are stepped by 0.5 s acts.
  scene->addCameraFilter(new CameraSmoothFilter(scene, true, true, true, 0.5f, 2.f));
  scene->addCameraFilter(new CameraSmoothFilter(scene, true, true, true, 0.5f, 0.0005f));
  for (int i = 1; i <= 4; i++)
  {
    scene->act(0.5f, 0);
    // After four 0.5 s acts, 2 s have passed, so slot 0 becomes nullptr only then. The slot itself
    // stays in the list.
    EXPECT_EQ(scene->cameraFilters[0] == nullptr, i == 4) << i;
  }
  for (int i = 0; i < 100; i++)
    scene->act(0.5f, 0);
  // A duration this small never ends the filter, even after 50 s.
  EXPECT_NE(scene->cameraFilters[1], nullptr);
}

TEST_F(CameraFilterTest, ShakeEndsAfterLn2AndItsSlotIsReused)
{
  scene->addCameraFilter(new CameraShakePosFilter(scene, Point3(1, 0, 0), 1.f, 1.f, 10.f, 0.5f));
  auto *f = static_cast<CameraShakePosFilter *>(scene->cameraFilters[0]);
  TMatrix tm;
  tm.identity();
  float fov = 1.f;
  // No update has run yet, so the shake applies its full amplitude of 1 along x.
  scene->applyCameraFilters(tm, fov);
  EXPECT_EQ(tm.m[3][0], 1.f); // full amplitude before the first update
  scene->act(0.1f, 0);
  // The first update starts at time 0, and sin(0) makes the offset zero.
  EXPECT_NEAR(f->shakeOffset.x, 0.f, 1e-7f);
  scene->act(0.1f, 0);
  // The second update starts at 0.1 s, which gives e^-0.1 · sin(1). Each update reads the time as
  // it stood before its own step.
  EXPECT_NEAR(f->shakeOffset.x, expf(-0.1f) * sinf(1.f), 1e-6f);
  int ended = 0;
  for (int i = 3; i <= 10 && !ended; i++)
  {
    scene->act(0.1f, 0);
    if (!scene->cameraFilters[0])
      ended = i;
  }
  EXPECT_EQ(ended, 8); // the update that starts at 0.7 s > ln 2
  // The finished shake leaves an empty slot and the list does not shrink. The next add fills that
  // slot, so the size stays 1.
  EXPECT_EQ(scene->cameraFilters.size(), 1);
  scene->addCameraFilter(new CameraShakeFovFilter(scene, 0.2f, 1.f, 1.f, 0.f));
  EXPECT_EQ(scene->cameraFilters.size(), 1);
  EXPECT_NE(scene->cameraFilters[0], nullptr);
}

TEST_F(CameraFilterTest, FovShake)
{
  // With an offset of 0.2 before any update, apply gives fov 1 + 0.2 = 1.2.
  CameraShakeFovFilter f(nullptr, 0.2f, 2.f, 3.f, 0.01f);
  TMatrix tm = filt_tm(0.5f, Point3(1, 1, 1)), was = tm;
  float fov = 1.f;
  f.apply(tm, fov);
  EXPECT_NEAR(fov, 1.2f, 1e-6f);
  f.update(0.1f);
  f.update(0.1f);
  // After two 0.1 s updates the offset is 0.2 · e^-0.2 · sin(0.3). The fov shake leaves the matrix
  // exactly as it was.
  EXPECT_NEAR(f.shakeOffset, 0.2f * expf(-0.2f) * sinf(0.3f), 1e-6f);
  fov = 1.f;
  f.apply(tm, fov);
  EXPECT_NEAR(fov, 1.f + f.shakeOffset, 1e-6f);
  expect_tm_near(tm, was, 0);
}

TEST_F(CameraFilterTest, DirShakeRotatesTheAxes)
{
  TMatrix m = filt_tm(0.7f, Point3(1, 2, 3));
  // Zero angles must leave the matrix unchanged.
  CameraShakeDirFilter zero(nullptr, Point3(0, 0, 0), 1.f, 1.f, 0.f);
  TMatrix tm = m;
  float fov = 1.f;
  zero.apply(tm, fov);
  expect_tm_near(tm, m, 1e-6f);

  struct
  {
    Point3 angles;
    int row;
    Point3 expect;
  } cases[] = {
    {Point3(90, 0, 0), 2, Point3(1, 0, 0)},  // forward towards +x
    {Point3(0, 90, 0), 2, Point3(0, 1, 0)},  // forward tilts up
    {Point3(0, 0, 90), 1, Point3(1, 0, 0)},  // up towards +x
    {Point3(0, 0, 90), 2, Point3(0, 0, 1)},
  };
  // The angles are in degrees. Each case checks one turned axis starting from identity, and also
  // checks that the axes stay right-handed.
  for (auto &k : cases)
  {
    CameraShakeDirFilter f(nullptr, k.angles, 1.f, 1.f, 0.f);
    tm.identity();
    f.apply(tm, fov);
    Point3 r = axis(tm, k.row);
    EXPECT_NEAR(r.x, k.expect.x, 1e-5f);
    EXPECT_NEAR(r.y, k.expect.y, 1e-5f);
    EXPECT_NEAR(r.z, k.expect.z, 1e-5f);
    // still orthonormal and right-handed
    EXPECT_NEAR(dot(cross(axis(tm, 0), axis(tm, 1)), axis(tm, 2)), 1.f, 1e-5f);
  }
}

TEST_F(CameraFilterTest, FiltersApplyInListOrder)
{
  // A smooth filter with weight 1 on position only freezes the position. The position shake after
  // it adds y = 2 on every frame.
  scene->addCameraFilter(new CameraSmoothFilter(scene, true, false, false, 1.f, 0.f));
  scene->addCameraFilter(new CameraShakePosFilter(scene, Point3(0, 1, 0), 2.f, 1.f, 1.f, 0.f));
  TMatrix tm;
  tm.identity();
  float fov = 1.f;
  scene->applyCameraFilters(tm, fov);
  EXPECT_EQ(tm.m[3][1], 2.f);
  tm.identity();
  set_axis(tm, 3, Point3(5, 0, 0));
  scene->applyCameraFilters(tm, fov);
  // the smooth filter froze the position at the first frame's; the shake after it is not smoothed
  EXPECT_EQ(tm.m[3][0], 0.f);
  EXPECT_EQ(tm.m[3][1], 2.f);
}
