#include <shadows.h>
#include <gtest/gtest.h>
#include <math.h>

namespace
{
TMatrix4 fit_rows(const float (&v)[16])
{
  TMatrix4 m;
  for (int i = 0; i < 16; i++)
    m.m[i / 4][i % 4] = v[i];
  return m;
}

void expect_matrix(const TMatrix4 &got, const TMatrix4 &want, const char *what)
{
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      EXPECT_NEAR(got.m[r][c], want.m[r][c], 1e-5f) << what << " [" << r << "][" << c << "]";
}

BBox3 fit_box(Point3 a, Point3 b)
{
  BBox3 x;
  x.lim[0] = a;
  x.lim[1] = b;
  return x;
}

// A caster of the box [(-1, 0, 4), (1, 2, 6)] in front of a camera at the origin looking along +z
// (90 degrees, planes 1 and 10).
class ShadowFit : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ctx.viewTm.identity();
    const float q = 10.f / 9.f;
    ctx.projTm = fit_rows({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, q, 1, 0, 0, -q, 0});
    caster.box = fit_box(Point3(-1, 0, 4), Point3(1, 2, 6));
    caster.centre = Point3(0, 1, 5);
    caster.radius = 1.5f;
    caster.flags = SHADOW_CASTS | SHADOW_RECEIVES;
    caster.object = nullptr;
  }
  ShadowFitContext ctx;
  ShadowRecord caster{};
  TMatrix4 out;
};

// Vertical light: the light frame maps p to (x, z, -y); the receiver box widens the region to the
// frustum's xy, the fit rectangle is the caster's (x -1..1, y 4..6), depth from -2 (caster top) to
// 1 (receiver top).
TEST_F(ShadowFit, VerticalLightOrthographicFitMatchesTheHandComputedMatrix)
{
  ctx.lightDir = Point3(0, 1, 0);
  ctx.mode = 2;
  shadow_fit_compute(fit_box(Point3(-20, -1, -20), Point3(20, 1, 20)), &caster, 1, ctx, out);
  expect_matrix(out, fit_rows({1, 0, 0, 0, 0, 0, -1.f / 3, 0, 0, 1, 0, 0, 0, -5, 2.f / 3, 1}), "vertical");
  EXPECT_NEAR(ctx.depthBiasScale, 0.01f / 3, 1e-7f);
  ASSERT_EQ(ctx.visibleCasters.size(), 1);
  EXPECT_EQ(ctx.visibleCasters[0], &caster);
}

// Light from above and behind (L = (0, 1, -1) / sqrt 2): the light frame maps p to
// (x, a (y + z), a (z - y)) with a = sqrt 0.5; receivers are the caster alone.
TEST_F(ShadowFit, SlantedLightOrthographicFitMatchesTheHandComputedMatrix)
{
  const float a = sqrtf(0.5f);
  ctx.lightDir = Point3(0, a, -a);
  ctx.mode = 2;
  shadow_fit_compute(caster.box, &caster, 1, ctx, out);
  expect_matrix(out, fit_rows({1, 0, 0, 0, 0, 0.5f, -0.25f, 0, 0, 0.5f, 0.25f, 0, 0, -3, -0.5f, 1}), "slanted");
  EXPECT_NEAR(ctx.depthBiasScale, 0.01f / (4 * a), 1e-7f);
}

// A mirrored view (x negated): the same fit with the x column negated, so the upper 3x3 turns
// negative.
TEST_F(ShadowFit, MirroredViewGivesTheMirroredMatrix)
{
  ctx.viewTm.m[0][0] = -1;
  ctx.lightDir = Point3(0, 1, 0);
  ctx.mode = 2;
  shadow_fit_compute(fit_box(Point3(-20, -1, -20), Point3(20, 1, 20)), &caster, 1, ctx, out);
  expect_matrix(out, fit_rows({-1, 0, 0, 0, 0, 0, -1.f / 3, 0, 0, 1, 0, 0, 0, -5, 2.f / 3, 1}), "mirrored");
  const TMatrix4 &m = out;
  float det = m.m[0][0] * (m.m[1][1] * m.m[2][2] - m.m[1][2] * m.m[2][1]) -
              m.m[0][1] * (m.m[1][0] * m.m[2][2] - m.m[1][2] * m.m[2][0]) +
              m.m[0][2] * (m.m[1][0] * m.m[2][1] - m.m[1][1] * m.m[2][0]);
  EXPECT_LT(det, 0);
}

// Light along the view direction: h = 0 <= 0.22, so the perspective fit takes no warp and equals
// the orthographic one; a light across the view warps (w depends on x and y).
TEST_F(ShadowFit, PerspectiveFitWarpsOnlyAboveTheThreshold)
{
  const BBox3 recv = fit_box(Point3(-3, -1, 2), Point3(3, 3, 8));
  ctx.lightDir = Point3(0, 0, -1);
  ctx.mode = 2;
  TMatrix4 ortho;
  shadow_fit_compute(recv, &caster, 1, ctx, ortho);
  ctx.mode = 1;
  shadow_fit_compute(recv, &caster, 1, ctx, out);
  expect_matrix(out, ortho, "no warp");
  EXPECT_NEAR(out.m[0][3], 0, 1e-6f);
  EXPECT_NEAR(out.m[1][3], 0, 1e-6f);

  // Slightly off the view axis (h about 0.2): still no warp.
  ctx.lightDir = Point3(0.2f, 0, -0.98f);
  shadow_fit_compute(recv, &caster, 1, ctx, out);
  EXPECT_NEAR(out.m[0][3], 0, 1e-6f);
  EXPECT_NEAR(out.m[3][3], 1, 1e-6f);

  ctx.lightDir = Point3(0, 1, 0);
  shadow_fit_compute(recv, &caster, 1, ctx, out);
  float wx = out.m[0][3], wy = out.m[1][3], wz = out.m[2][3];
  EXPECT_GT(fabsf(wx) + fabsf(wy) + fabsf(wz), 1e-4f) << "a warp puts the position into w";
}

TEST_F(ShadowFit, LookAlongMatrixTakesTheZUpVectorForVerticalDirections)
{
  struct Case
  {
    Point3 v;
    bool zUp;
  } cases[] = {{Point3(0, -1, 0), true}, {Point3(0, 1, 0), true}, {Point3(0, -0.995f, 0.0998f), true},
    {Point3(0, -0.98f, 0.199f), false}, {Point3(1, 0, 0), false}};
  for (const Case &c : cases)
  {
    TMatrix4 m;
    make_look_along_matrix(c.v, m);
    float len = sqrtf(c.v.x * c.v.x + c.v.y * c.v.y + c.v.z * c.v.z);
    for (int i = 0; i < 3; i++)
      EXPECT_NEAR(m.m[i][2], c.v[i] / len, 1e-5f) << "z axis is v";
    // The x axis (column 0) is perpendicular to the up vector.
    Point3 x(m.m[0][0], m.m[1][0], m.m[2][0]);
    EXPECT_NEAR(c.zUp ? x.z : x.y, 0, 1e-6f) << c.v.y;
    EXPECT_NEAR(m.m[3][3], 1, 0);
  }
  TMatrix4 m;
  make_look_along_matrix(Point3(0, -1, 0), m);
  expect_matrix(m, fit_rows({1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1}), "straight down");
}

TEST_F(ShadowFit, GatherTakesCastersSeenOrThrowingShadowsIntoView)
{
  ShadowRecord recs[4];
  for (ShadowRecord &r : recs)
    r = caster;
  // Behind the camera: its shadow travels along +z into view with the light behind it.
  recs[1].box = fit_box(Point3(-1, 0, -6), Point3(1, 2, -4));
  recs[1].centre = Point3(0, 1, -5);
  // Behind the camera with the shadow travelling away.
  recs[2] = recs[1];
  recs[2].centre = Point3(0, 1, -5.5f);
  // A receiver only.
  recs[3].flags = SHADOW_RECEIVES;
  ctx.lightDir = Point3(0, 0, -1); // light travels along +z
  ctx.mode = 2;
  shadow_fit_compute(fit_box(Point3(0, 0, 5), Point3(0, 0, 5)), recs, 3, ctx, out);
  ASSERT_EQ(ctx.visibleCasters.size(), 3);
  ctx.lightDir = Point3(0, 0, 1); // travels along -z: the ones behind throw nothing into view
  shadow_fit_compute(fit_box(Point3(0, 0, 5), Point3(0, 0, 5)), recs, 4, ctx, out);
  ASSERT_EQ(ctx.visibleCasters.size(), 1);
  EXPECT_EQ(ctx.visibleCasters[0], &recs[0]);
  EXPECT_EQ(ctx.casterBoxes.size(), 1);
  EXPECT_EQ(ctx.receiverBoxes.size(), 1);
}

TEST(ShadowRecords, SphereShadowRecordTable)
{
  struct Case
  {
    float radius, height;
    bool added;
    float r, s, half;
  } cases[] = {{0.5f, 0, true, 8, 0, 4}, {0.1f, 10, false, 0, 0, 0}, {0, 1, false, 0, 0, 0},
    {-1, 0, false, 0, 0, 0}, {1, 10, true, sqrtf(57), sqrtf(7), sqrtf(57)},
    {1, -10, true, sqrtf(57), sqrtf(7), sqrtf(57)}};
  for (const Case &c : cases)
  {
    ShadowRecord rec;
    ASSERT_EQ(make_sphere_shadow_record(rec, Point3(1, 2, 3), c.radius, c.height, 0.7f), c.added)
      << c.radius << " " << c.height;
    if (!c.added)
      continue;
    EXPECT_NEAR(rec.blobSide, c.r, 1e-5f);
    EXPECT_NEAR(rec.blobHeight, c.s, 1e-5f);
    EXPECT_NEAR(rec.radius, c.half, 1e-5f);
    EXPECT_NEAR(rec.blobSide * rec.blobSide + rec.blobHeight * rec.blobHeight, 64, 1e-3f);
    EXPECT_NEAR(rec.box.lim[0].x, 1 - c.half, 1e-5f);
    EXPECT_NEAR(rec.box.lim[1].z, 3 + c.half, 1e-5f);
    EXPECT_EQ(rec.blobStrength, 0.7f);
    EXPECT_EQ(rec.flags, SHADOW_CASTS);
    EXPECT_EQ(rec.object, nullptr);
  }
}

TEST(ShadowRecords, SplitOneFarEdge)
{
  const Point3 down(0, -1, 0);
  EXPECT_FLOAT_EQ(shadow_split_far(1, 25, down, Point3(0, 0, 1)), 25) << "level camera, vertical light";
  EXPECT_FLOAT_EQ(shadow_split_far(1, 25, down, Point3(0, -1, 0)), 20) << "camera looking straight down";
  EXPECT_FLOAT_EQ(shadow_split_far(0.1f, 15, down, Point3(0, -1, 0)), 1.2f);
}
} // namespace
