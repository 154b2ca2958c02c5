/*
 * Tests nine-coefficient RGB spherical harmonics: irradiance evaluation, rotation by a 3x3 matrix,
 * and adding cone and sphere lights. An SH9 is 9 Point3 coefficients read as 27 floats through
 * data(). A NaN in float 26 marks the reduced layout, whose floats 12–14 hold a direction and are
 * handled apart from the full bands. The helpers build a rotation matrix, apply it to a vector and
 * evaluate irradiance, so rotated lighting can be compared with lighting seen from a rotated
 * normal.
 */
#include <math/ost_sh.h>
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

namespace
{
// Fills all 27 floats with varied, non-repeating values so that no coefficient is zero or equal to
// another by chance.
SH9 sample_sh()
{
  SH9 sh;
  for (int i = 0; i < 27; i++)
    sh.data()[i] = sinf(float(i) * 1.7f + 0.3f);
  return sh;
}

// Rotation about the axis (unit) by the angle, column-vector convention.
void rotation(float m[3][3], Point3 axis, float angle)
{
  // The axis-angle rotation formula; the axis must be unit length, as (0.48, 0.6, 0.64) is: 0.2304
  // + 0.36 + 0.4096 = 1.
  float c = cosf(angle), s = sinf(angle), t = 1.f - c;
  float x = axis.x, y = axis.y, z = axis.z;
  float r[3][3] = {{t * x * x + c, t * x * y - s * z, t * x * z + s * y}, {t * x * y + s * z, t * y * y + c, t * y * z - s * x},
    {t * x * z - s * y, t * y * z + s * x, t * z * z + c}};
  memcpy(m, r, sizeof(r));
}

Point3 mul(const float m[3][3], const Point3 &v)
{
  return Point3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
    m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

Point3 eval(const SH9 &sh, Point3 n)
{
  Point3 out;
  sh_eval_irradiance(out, n, sh);
  return out;
}
} // namespace

TEST(SphericalHarmonics, EvaluationWeighsEachBasisFunction)
{
  SH9 sh;
  // Cleared as raw bytes so that only the coefficients set below contribute.
  memset(&sh, 0, sizeof(sh));
  sh.coef[0] = Point3(1, 2, 3);
  Point3 c = eval(sh, Point3(0, 0, 1));
  // With only coef[0] set the result is the same at every normal: each channel is scaled by
  // 0.886227.
  EXPECT_FLOAT_EQ(c.x, 0.886227f);
  EXPECT_FLOAT_EQ(c.z, 3 * 0.886227f);

  memset(&sh, 0, sizeof(sh));
  sh.coef[2] = Point3(1, 1, 1); // z
  sh.coef[6] = Point3(1, 0, 0); // z² term
  sh.coef[8] = Point3(0, 1, 0); // x² - y²
  c = eval(sh, Point3(0, 0, 1));
  // Traced at n = (0, 0, 1): coef[2] gives 1.023328·z, and coef[6] gives 0.743125·z² - 0.247708,
  // which lands only on red; coef[8] is green but x² - y² is 0 here.
  EXPECT_NEAR(c.x, 1.023328f + 0.743125f - 0.247708f, 1e-6f);
  EXPECT_NEAR(c.y, 1.023328f, 1e-6f);
  c = eval(sh, Point3(1, 0, 0));
  // On the x axis z = 0, so only coef[6]'s constant -0.247708 is left for red, and green gets
  // coef[8] at x² - y² = 1, i.e. 0.429043.
  EXPECT_NEAR(c.x, -0.247708f, 1e-6f);
  EXPECT_NEAR(c.y, 0.429043f, 1e-6f);
}

TEST(SphericalHarmonics, RotatedLightingIsTheLightingSeenFromTheRotatedNormal)
{
  SH9 src = sample_sh();
  float m[3][3];
  rotation(m, Point3(0.48f, 0.6f, 0.64f), 1.1f);
  SH9 rot;
  sh_rotate(m, src, rot);
  // Band 0 is the same in every direction, so rotation must leave coef[0] bit for bit unchanged.
  EXPECT_EQ(memcmp(&rot.coef[0], &src.coef[0], sizeof(Point3)), 0);
  const Point3 normals[] = {Point3(0, 0, 1), Point3(1, 0, 0), Point3(0.6f, -0.8f, 0), Point3(0.36f, 0.48f, 0.8f),
    Point3(-0.48f, 0.6f, -0.64f)};
  for (const Point3 &n : normals)
  {
    // Lighting rotated by m and seen from m·n must equal the original lighting at n, within 2e-5
    // for float error.
    Point3 a = eval(src, n), b = eval(rot, mul(m, n));
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(a[c], b[c], 2e-5f) << n.x << "," << n.y << "," << n.z;
  }
}

TEST(SphericalHarmonics, RotationByIdentityKeepsTheSetAndMayWorkInPlace)
{
  SH9 sh = sample_sh(), copy = sh;
  float id[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // Source and destination are the same object, so sh_rotate must read all the inputs it needs
  // before overwriting them.
  sh_rotate(id, sh, sh);
  for (int i = 0; i < 27; i++)
    EXPECT_NEAR(sh.data()[i], copy.data()[i], 1e-6f) << i;
}

TEST(SphericalHarmonics, ReducedFormRotatesItsDirectionsByTheInverse)
{
  SH9 src = sample_sh();
  // The NaN in the last float selects the reduced layout.
  src.data()[26] = NAN;
  float m[3][3];
  rotation(m, Point3(0, 0, 1), float(M_PI / 2)); // x -> y
  // Sets the stored direction to +y; a quarter turn about z sends x to y, so its inverse sends
  // this y back to x.
  src.data()[12] = 0, src.data()[13] = 1, src.data()[14] = 0;
  SH9 out;
  sh_rotate(m, src, out);
  const float *d = out.data(), *s = src.data();
  EXPECT_NEAR(d[12], 1.f, 1e-6f); // y -> x under the inverse
  EXPECT_NEAR(d[13], 0.f, 1e-6f);
  EXPECT_NEAR(d[14], 0.f, 1e-6f);
  for (int i = 18; i < 24; i++)
    EXPECT_EQ(d[i], s[i]) << i;
  // In the reduced layout floats 18–23 pass through unchanged, 24 and 25 come out as zero, and the
  // NaN marker is kept.
  EXPECT_EQ(d[24], 0.f);
  EXPECT_EQ(d[25], 0.f);
  EXPECT_TRUE(isnan(d[26]));
  EXPECT_TRUE(out.isReduced());
  // band 1 as (x, y, z) is rotated by m
  for (int c = 0; c < 3; c++)
  {
    // Band 1 sits as y in coef[1], z in coef[2] and x in coef[3], so a turn taking x to y gives
    // new x = -old y and new y = old x.
    EXPECT_NEAR(d[9 + c], -s[3 + c], 1e-6f); // new x = -old y
    EXPECT_NEAR(d[3 + c], s[9 + c], 1e-6f);  // new y = old x
    EXPECT_NEAR(d[6 + c], s[6 + c], 1e-6f);
  }
}

TEST(SphericalHarmonics, ConeLights)
{
  SH9 sh;
  memset(&sh, 0, sizeof(sh));
  // A cosine of 1 is a cone of zero angle, so nothing is added.
  sh_add_cone_light(Point3(0, 0, 1), sh, Point3(1, 1, 1), 1.f); // zero-size cone
  for (int i = 0; i < 27; i++)
    EXPECT_EQ(sh.data()[i], 0.f) << i;

  sh_add_cone_light(Point3(0.6f, 0, 0.8f), sh, Point3(1, 0.5f, 0), 0.5f);
  // Traced from the expected values for cosine c = 0.5: band 0 scales by 1 - c = 0.5, band 1 by 1
  // - c² = 0.75, and band 2 by c(1 - c²) = 0.375; the colour (1, 0.5, 0) scales each channel.
  EXPECT_FLOAT_EQ(sh.coef[0].x, 1.7724551f * 0.5f);
  EXPECT_FLOAT_EQ(sh.coef[0].y, 1.7724551f * 0.25f);
  EXPECT_FLOAT_EQ(sh.coef[3].x, 1.5349916f * 0.75f * 0.6f);
  EXPECT_FLOAT_EQ(sh.coef[2].x, 1.5349916f * 0.75f * 0.8f);
  EXPECT_EQ(sh.coef[1].x, 0.f);
  // The band-2 terms use the direction (0.6, 0, 0.8): z² = 0.64, x·z = 0.48 and x² - y² = 0.36;
  // blue is zero in the colour, so coef[8].z stays 0.
  float f = 1.9816663f * 0.75f * 0.5f, g = f * 1.7320539f;
  EXPECT_FLOAT_EQ(sh.coef[6].x, f * 0.64f);
  EXPECT_FLOAT_EQ(sh.coef[7].x, g * 0.48f);
  EXPECT_FLOAT_EQ(sh.coef[8].x, g * 0.36f);
  EXPECT_EQ(sh.coef[8].z, 0.f);

  SH9 reduced = sample_sh();
  reduced.data()[26] = NAN;
  SH9 before = reduced;
  // With cosine 0 band 1 scales by 1, so the +y light adds its full weight to coef[1]; the reduced
  // data from float 12 on is left exactly as it was.
  sh_add_cone_light(Point3(0, 1, 0), reduced, Point3(1, 1, 1), 0.f);
  EXPECT_FLOAT_EQ(reduced.coef[1].x, before.coef[1].x + 1.5349916f);
  EXPECT_EQ(memcmp(reduced.data() + 12, before.data() + 12, 14 * sizeof(float)), 0); // the rest untouched
  EXPECT_TRUE(reduced.isReduced());
}

TEST(SphericalHarmonics, SphereLights)
{
  SH9 a, b;
  memset(&a, 0, sizeof(a));
  memset(&b, 0, sizeof(b));
  sh_add_sphere_light(Point3(0, 0, 4), Point3(1, 1, 1), 0.f, a); // no radius: nothing
  for (int i = 0; i < 27; i++)
    EXPECT_EQ(a.data()[i], 0.f);

  sh_add_sphere_light(Point3(0, 0, 4), Point3(1, 1, 1), 4.f, a);
  // The expected cone treats the third argument as the squared radius: 4 over a squared distance
  // of 16 gives cos = sqrt(1 - 4/16).
  sh_add_cone_light(Point3(0, 0, 1), b, Point3(1, 1, 1), sqrtf(1.f - 4.f / 16.f));
  for (int i = 0; i < 27; i++)
    EXPECT_FLOAT_EQ(a.data()[i], b.data()[i]) << i;

  memset(&a, 0, sizeof(a));
  memset(&b, 0, sizeof(b));
  sh_add_sphere_light(Point3(0, 0, 1), Point3(1, 1, 1), 4.f, a); // receiver inside the sphere
  // Inside the sphere the cone opens past a hemisphere: a squared distance of 1 against 4 gives
  // cos = -sqrt(1 - 1/4).
  sh_add_cone_light(Point3(0, 0, 1), b, Point3(1, 1, 1), -sqrtf(1.f - 1.f / 4.f));
  for (int i = 0; i < 27; i++)
    EXPECT_FLOAT_EQ(a.data()[i], b.data()[i]) << i;

  memset(&a, 0, sizeof(a));
  // A centre at the receiver covers the whole sphere, like a cone with cosine -1: band 0 scales by
  // 2, and the bands scaled by 1 - c² vanish.
  sh_add_sphere_light(Point3(0, 0, 0), Point3(1, 2, 3), 1.f, a);
  EXPECT_FLOAT_EQ(a.coef[0].y, 2 * 3.5449102f);
  for (int i = 3; i < 27; i++)
    EXPECT_EQ(a.data()[i], 0.f);
}
