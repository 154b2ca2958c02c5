/*
 * Checks kernel math helpers against values worked out by hand: 4x4 inversion and copy, fast
 * quaternion slerp and corrected lerp, a sphere test against the clip volume, clamping with bounds
 * in either order, and the empty box and identity matrix. make_tm4 fills a TMatrix4 row by row
 * from 16 numbers, and the near-compare helpers allow 1e-5 per matrix element and 1e-6 per
 * quaternion component.
 */
#include <math/ost_bbox.h>
#include <math/ost_mathBase.h>
#include <math/ost_quat.h>
#include <math/ost_tmatrix.h>
#include <gtest/gtest.h>
#include <float.h>
#include <math.h>

namespace
{
TMatrix4 make_tm4(std::initializer_list<float> v)
{
  TMatrix4 m;
  // Reads 16 values with no check on the list length, so every call passes exactly 16.
  const float *p = v.begin();
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      m.m[r][c] = *p++;
  return m;
}

void expect_tm4_near(const TMatrix4 &a, const TMatrix4 &b)
{
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      EXPECT_NEAR(a.m[r][c], b.m[r][c], 1e-5f) << r << "," << c;
}

TMatrix4 identity4()
{
  TMatrix4 m;
  m.identity();
  return m;
}

void expect_quat_near(const Quat &q, float x, float y, float z, float w)
{
  EXPECT_NEAR(q.x, x, 1e-6f);
  EXPECT_NEAR(q.y, y, 1e-6f);
  EXPECT_NEAR(q.z, z, 1e-6f);
  EXPECT_NEAR(q.w, w, 1e-6f);
}
} // namespace

TEST(Matrix44, InverseFallsBackToIdentityBelowTheDeterminantLimit)
{
  // Every case is expected to invert to identity; the first has determinant -1, so the limit is
  // applied to the signed determinant rather than its magnitude.
  TMatrix4 cases[] = {
    make_tm4({-1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}),    // determinant -1
    make_tm4({1e-7f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1}), // almost singular
    make_tm4({1, 2, 3, 4, 2, 4, 6, 8, 0, 0, 1, 0, 0, 0, 0, 1}),     // singular
    identity4(),
  };
  for (const TMatrix4 &m : cases)
  {
    // Seeding the output with 9s shows the fallback writes every element instead of leaving the
    // output as it was.
    TMatrix4 inv = make_tm4({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9});
    matrix44_inverse(m, inv);
    expect_tm4_near(inv, identity4());
  }
}

TEST(Matrix44, InverseOfTransform)
{
  // Rows hold the axes and the last row the translation: scales 2, 4 and 0.5 invert to 0.5, 0.25
  // and 2, and translation (1, 2, 3) becomes -(1 * 0.5, 2 * 0.25, 3 * 2) = (-0.5, -0.5, -6).
  TMatrix4 m = make_tm4({2, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0.5f, 0, 1, 2, 3, 1});
  TMatrix4 inv;
  matrix44_inverse(m, inv);
  expect_tm4_near(inv, make_tm4({0.5f, 0, 0, 0, 0, 0.25f, 0, 0, 0, 0, 2, 0, -0.5f, -0.5f, -6, 1}));

  TMatrix4 g = make_tm4({0.f, 1, 0, 0, -2, 0, 0, 0, 0, 0, 3, 0.5f, 4, 5, 6, 2});
  TMatrix4 gi, prod;
  matrix44_inverse(g, gi);
  // For a general matrix the product g * gi is compared with identity rather than with a
  // written-out inverse.
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
    {
      prod.m[r][c] = 0;
      for (int k = 0; k < 4; k++)
        prod.m[r][c] += g.m[r][k] * gi.m[k][c];
    }
  expect_tm4_near(prod, identity4());

  TMatrix4 in_place = g;
  // Using one matrix as both input and output must give the same result as a separate output.
  matrix44_inverse(in_place, in_place);
  expect_tm4_near(in_place, gi);

  TMatrix4 copy;
  matrix44_copy(copy, g);
  expect_tm4_near(copy, g);
}

TEST(Quaternion, SlerpEndsAndSignCorrection)
{
  // from has length 2, yet t = 0 gives (0, 0, 0, 1), so the result comes out normalized.
  Quat from = {0, 0, 0, 2}, to = {0, 0.6f, 0, 0.8f}, out;
  quat_slerp_fast(from, to, out, 0.f);
  expect_quat_near(out, 0, 0, 0, 1);
  quat_slerp_fast(from, to, out, 1.f);
  expect_quat_near(out, 0, 0.6f, 0, 0.8f);

  Quat opposite = {0, 0, 0.6f, -0.8f};
  // opposite has negative w, so its dot with (0, 0, 0, 1) is -0.8 and it is taken as (0, 0, -0.6,
  // 0.8) before blending.
  quat_slerp_fast(Quat{0, 0, 0, 1}, opposite, out, 1.f);
  expect_quat_near(out, 0, 0, -0.6f, 0.8f);
  quat_slerp_fast(Quat{0, 0, 0, 1}, opposite, out, 0.5f);
  // Halfway between (0, 0, 0, 1) and (0, 0, -0.6, 0.8) is (0, 0, -0.3, 0.9), which is then
  // normalized.
  float len = sqrtf(0.3f * 0.3f + 0.9f * 0.9f);
  expect_quat_near(out, 0, 0, -0.3f / len, 0.9f / len);

  // Two zero inputs give all zeros.
  quat_slerp_fast(Quat{0, 0, 0, 0}, Quat{0, 0, 0, 0}, out, 0.3f);
  expect_quat_near(out, 0, 0, 0, 0);
}

TEST(Quaternion, CorrectedLerpBendsTheParameter)
{
  // c = 0: k = 0.5854922; t = 0.25: t' = 0.25 * (1 + k * ((0.5 - 3) * 0.25 + 1)) = 0.25 * (1 + 0.375 k)
  Quat a = {1, 0, 0, 0}, b = {0, 1, 0, 0}, out;
  quat_lerp_corrected(a, b, out, 0.25f, 0.f);
  float t = 0.25f * (1.f + 0.375f * 0.5854922f);
  float len = sqrtf(t * t + (1 - t) * (1 - t));
  // The expected components come from the bent parameter t and are divided by the length of the
  // unnormalized blend.
  expect_quat_near(out, t / len, (1 - t) / len, 0, 0);
  quat_lerp_corrected(a, b, out, 0.75f, 0.f); // mirrored around 0.5
  expect_quat_near(out, (1 - t) / len, t / len, 0, 0);
}

TEST(ClipTest, SphereAgainstTheClipVolume)
{
  // With an identity matrix and extents of 1, each case moves a sphere out across one side of the
  // clip volume; the codes are compared as whole values, and a sphere fully inside gives 0.
  TMatrix4 m = identity4();
  const float ext[4] = {1, 1, 1, 1};
  struct Case
  {
    float sphere[4];
    int expected;
  } cases[] = {
    {{-10, 0, -5, 1}, 0x20FFF}, // behind the near plane, and left of the view: near is tested first
    {{0, 0, 5, 1}, 0x10FFF},
    {{-5, 0, 0.5f, 0.1f}, 0x1FFF},
    {{5, 0, 0.5f, 0.1f}, 0x2FFF},
    {{0, -5, 0.5f, 0.1f}, 0x8FFF},
    {{0, 5, 0.5f, 0.1f}, 0x4FFF},
    {{0, 0, 0.5f, 0.1f}, 0},
    {{0.95f, 0, 0.5f, 0.1f}, 0xFFF},
  };
  for (const Case &c : cases)
    EXPECT_EQ(test_sphere_vs_frustum_planes(m, ext, c.sphere), c.expected)
      << c.sphere[0] << " " << c.sphere[1] << " " << c.sphere[2] << " " << c.sphere[3];
}

TEST(SmallMath, ClampWithBoundsInEitherOrder)
{
  struct Case
  {
    float v, a, b, result;
    bool changed;
  } cases[] = {
    {5, 10, 0, 5, false}, {-1, 10, 0, 0, true}, {11, 0, 10, 10, true}, {10, 0, 10, 10, false}, {3, 3, 3, 3, false},
  };
  for (const Case &c : cases)
  {
    // Bounds may come high first; the result tells whether v changed, so a value equal to a bound
    // counts as unchanged.
    float v = c.v;
    EXPECT_EQ(clamp_range(v, c.a, c.b), c.changed) << c.v;
    EXPECT_EQ(v, c.result) << c.v;
    int iv = int(c.v);
    // The int overload must report the same changed flag.
    EXPECT_EQ(clamp_range(iv, int(c.a), int(c.b)), c.changed) << c.v;
  }
}

TEST(SmallMath, EmptyBoxAndIdentity)
{
  BBox3 box;
  // An empty box has min at FLT_MAX and max at -FLT_MAX, so isempty holds with min above max.
  box.setEmpty();
  EXPECT_EQ(box.lim[0].x, FLT_MAX);
  EXPECT_EQ(box.lim[0].z, FLT_MAX);
  EXPECT_EQ(box.lim[1].y, -FLT_MAX);
  EXPECT_TRUE(box.isempty());

  TMatrix tm;
  // Checks ones on the diagonal and zeros off it, including row 3.
  tm.identity();
  EXPECT_EQ(tm.m[0][0], 1.f);
  EXPECT_EQ(tm.m[1][1], 1.f);
  EXPECT_EQ(tm.m[2][2], 1.f);
  EXPECT_EQ(tm.m[3][0], 0.f);
  EXPECT_EQ(tm.m[0][1], 0.f);
}
