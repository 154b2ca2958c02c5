/*
 * Tests Euler-quaternion conversion and Perlin noise. quat_from_euler takes heading about y,
 * attitude about z and bank about x, and quat_to_euler must invert it. At the ±90° attitude poles
 * bank must come back as zero. The noise tests check reference values, that initialising twice
 * gives the same noise, zeros at integer lattice points, small bounded steps along a line, and
 * finite results far from the origin.
 */
#include <math/ost_noise.h>
#include <math/ost_quatEuler.h>
#include <gtest/gtest.h>
#include <math.h>

TEST(EulerAngles, ZeroAnglesAreTheIdentityQuaternion)
{
  Quat q = quat_from_euler(0, 0, 0);
  EXPECT_EQ(q.x, 0.f);
  EXPECT_EQ(q.y, 0.f);
  EXPECT_EQ(q.z, 0.f);
  EXPECT_EQ(q.w, 1.f);
  // The outputs start nonzero so the checks prove that quat_to_euler writes all three.
  float h = 1, a = 1, b = 1;
  quat_to_euler(q, h, a, b);
  EXPECT_EQ(h, 0.f);
  EXPECT_EQ(a, 0.f);
  EXPECT_EQ(b, 0.f);
}

TEST(EulerAngles, SingleAxisRotations)
{
  float half = 0.5f * 1.2f;
  // A single-axis rotation by θ puts sin(θ/2) on that axis and cos(θ/2) in w; here θ = 1.2, so the
  // expected component is sin(0.6).
  Quat q = quat_from_euler(1.2f, 0, 0); // heading about y
  EXPECT_NEAR(q.y, sinf(half), 1e-6f);
  EXPECT_NEAR(q.w, cosf(half), 1e-6f);
  q = quat_from_euler(0, 1.2f, 0); // attitude about z
  EXPECT_NEAR(q.z, sinf(half), 1e-6f);
  q = quat_from_euler(0, 0, 1.2f); // bank about x
  EXPECT_NEAR(q.x, sinf(half), 1e-6f);
}

TEST(EulerAngles, ConvertBackAndForth)
{
  // Every attitude lies inside (-π/2, π/2) and every heading and bank inside (-π, π], where the
  // angle triple is unique, so the exact inputs must come back.
  const float cases[][3] = {{0.3f, 0.2f, 0.1f}, {-2.5f, 1.1f, 0.7f}, {3.f, -1.4f, -2.9f}, {1.f, 0.f, -1.f}};
  for (const auto &c : cases)
  {
    float h, a, b;
    quat_to_euler(quat_from_euler(c[0], c[1], c[2]), h, a, b);
    EXPECT_NEAR(h, c[0], 1e-5f);
    EXPECT_NEAR(a, c[1], 1e-5f);
    EXPECT_NEAR(b, c[2], 1e-5f);
  }
}

TEST(EulerAngles, PolesGiveQuarterTurnAttitudeAndNoBank)
{
  for (float sign : {1.f, -1.f})
  {
    float h, a, b;
    // At attitude ±π/2, heading and bank turn about the same axis and only their combination is
    // defined; the input bank is 0, and the test expects all of the turn back in heading.
    quat_to_euler(quat_from_euler(0.8f, sign * float(M_PI / 2), 0.f), h, a, b);
    EXPECT_NEAR(a, sign * float(M_PI / 2), 1e-6f);
    EXPECT_EQ(b, 0.f);
    EXPECT_NEAR(h, 0.8f, 1e-5f) << "attitude sign " << sign;
  }
}

TEST(PerlinNoise, ReferenceNoiseValues)
{
  init_perlin_noise();
  // computed with an independent model of the reference code and its tables
  EXPECT_NEAR(perlin_noise3(Point3(0.3f, 0.7f, 1.2f)), 0.14045948f, 2e-6f);
  EXPECT_NEAR(perlin_noise3(Point3(-2.25f, 5.6f, -0.4f)), 0.01668338f, 2e-6f);
  EXPECT_NEAR(perlin_noise3(Point3(10.1f, -3.3f, 7.77f)), 0.18161769f, 2e-6f);
}

TEST(PerlinNoise, InitialisingTwiceGivesTheSameNoise)
{
  init_perlin_noise();
  float first[16];
  for (int i = 0; i < 16; i++)
    first[i] = perlin_noise3(Point3(i * 0.37f, i * -1.21f, i * 0.13f + 0.5f));
  // The second init must rebuild the same tables, so exact equality is expected rather than a
  // tolerance.
  init_perlin_noise();
  for (int i = 0; i < 16; i++)
    EXPECT_EQ(perlin_noise3(Point3(i * 0.37f, i * -1.21f, i * 0.13f + 0.5f)), first[i]);
}

TEST(PerlinNoise, LatticePointsAreZero)
{
  init_perlin_noise();
  for (int x = -3; x <= 3; x++)
    for (int y = -2; y <= 2; y++)
    {
      // Integer coordinates fall on lattice corners, where gradient noise is zero whatever
      // gradient is picked there.
      EXPECT_EQ(perlin_noise3(Point3(float(x), float(y), float(x + y))), 0.f);
      EXPECT_EQ(perlin_noise4(float(x), float(y), float(x - y), float(2 * x)), 0.f);
    }
}

TEST(PerlinNoise, NoiseIsSmoothAndBounded)
{
  init_perlin_noise();
  float prev3 = perlin_noise3(Point3(0.f, 0.5f, 0.25f)), prev4 = perlin_noise4(0.f, 0.5f, 0.25f, 0.75f);
  for (int i = 1; i < 2000; i++)
  {
    // Steps of 0.01 along x over about 20 units; the per-step limits of 0.05 and 0.1 bound the
    // slope at about 5 and 10.
    float t = i * 0.01f;
    float n3 = perlin_noise3(Point3(t, 0.5f, 0.25f)), n4 = perlin_noise4(t, 0.5f, 0.25f, 0.75f);
    ASSERT_LE(fabsf(n3), 1.5f);
    ASSERT_LE(fabsf(n4), 1.5f);
    ASSERT_LT(fabsf(n3 - prev3), 0.05f) << t;
    ASSERT_LT(fabsf(n4 - prev4), 0.1f) << t;
    prev3 = n3, prev4 = n4;
  }
  // far-out and invalid coordinates stay defined
  EXPECT_TRUE(isfinite(perlin_noise3(Point3(1e30f, -1e30f, 3.f))));
  EXPECT_TRUE(isfinite(perlin_noise4(1e30f, -1e30f, 3.f, 0.5f)));
}

TEST(PerlinNoise, ImprovedNoiseInFourDimensions)
{
  EXPECT_NEAR(perlin_noise4(0.3f, 0.7f, 1.2f, 2.5f), -0.07980381f, 2e-6f);
  EXPECT_NEAR(perlin_noise4(-1.75f, 3.2f, 0.1f, -4.6f), 0.48991585f, 2e-6f);
  EXPECT_NEAR(perlin_noise4(100.5f, -20.25f, 3.125f, 0.875f), -0.09283861f, 2e-6f);
}
