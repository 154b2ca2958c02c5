/*
 * Checks the colour matrix builders by applying each TMatrix to RGB colours. apply treats the
 * colour as a row vector: rows 0 to 2 weigh r, g and b, and row 3 adds an offset. Hue shifts are
 * expected to rotate colours about the grey axis, and the brightness, contrast, saturation and
 * blend builders are checked with hand-traced values.
 */
#include <math/ost_colorMatrix.h>
#include <gtest/gtest.h>

namespace
{
Point3 apply(const TMatrix &m, const Point3 &c)
{
  Point3 out;
  for (int i = 0; i < 3; i++)
    out[i] = c.x * m.m[0][i] + c.y * m.m[1][i] + c.z * m.m[2][i] + m.m[3][i];
  return out;
}

void expect_color(const Point3 &got, float r, float g, float b)
{
  EXPECT_NEAR(got.x, r, 1e-5f);
  EXPECT_NEAR(got.y, g, 1e-5f);
  EXPECT_NEAR(got.z, b, 1e-5f);
}
} // namespace

TEST(ColorMatrix, HueShiftByZeroIsIdentity)
{
  TMatrix m = make_hue_shift_color_matrix(0.f);
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 3; c++)
      EXPECT_NEAR(m.m[r][c], (r == c) ? 1.f : 0.f, 1e-6f) << r << "," << c;
}

TEST(ColorMatrix, HueShiftRotatesAboutTheGreyAxis)
{
  TMatrix m = make_hue_shift_color_matrix(120.f);
  expect_color(apply(m, Point3(1, 0, 0)), 0, 1, 0);
  expect_color(apply(m, Point3(0, 1, 0)), 0, 0, 1);
  // Grey lies on the rotation axis and must not move.
  expect_color(apply(m, Point3(0.3f, 0.3f, 0.3f)), 0.3f, 0.3f, 0.3f);
  expect_color(apply(make_hue_shift_color_matrix(-120.f), Point3(1, 0, 0)), 0, 0, 1);
}

TEST(ColorMatrix, ChannelMatrices)
{
  expect_color(apply(make_brightness_color_matrix(Point3(2, 0.5f, 1)), Point3(0.25f, 0.5f, 0.75f)), 0.5f, 0.25f, 0.75f);

  TMatrix contrast = make_contrast_color_matrix(Point3(2, 0.5f, 0), Point3(0.5f, 0.5f, 0.2f));
  expect_color(apply(contrast, Point3(0.5f, 0.5f, 0.2f)), 0.5f, 0.5f, 0.2f); // the pivot stays
  // Each channel maps as pivot + (c - pivot) * scale. Red gives 0.5 + 0.25 * 2 = 1, green 0.5 +
  // 0.5 * 0.5 = 0.75, and blue has scale 0, so it lands on its pivot 0.2.
  expect_color(apply(contrast, Point3(0.75f, 1.f, 0.9f)), 1.f, 0.75f, 0.2f);

  // no saturation: the luma tinted; full saturation: the colour itself
  TMatrix grey = make_saturation_color_matrix(Point3(0, 0, 0), Point3(1, 1, 0.5f));
  // Luma of pure red is 0.299. Tinting by (1, 1, 0.5) halves the blue output to 0.1495.
  expect_color(apply(grey, Point3(1, 0, 0)), 0.299f, 0.299f, 0.1495f);
  // Green plus blue luma is 0.587 + 0.114 = 0.701.
  expect_color(apply(grey, Point3(0, 1, 1)), 0.701f, 0.701f, 0.3505f);
  expect_color(apply(make_saturation_color_matrix(Point3(1, 1, 1), Point3(1, 1, 1)), Point3(0.1f, 0.2f, 0.3f)), 0.1f,
    0.2f, 0.3f);

  TMatrix blend = make_blend_to_color_matrix(Point3(1, 0, 0.5f), 0.25f);
  // Blending is c * (1 - t) + target * t: red 0 * 0.75 + 1 * 0.25 = 0.25, green 1 * 0.75 = 0.75,
  // blue 0.75 + 0.5 * 0.25 = 0.875.
  expect_color(apply(blend, Point3(0, 1, 1)), 0.25f, 0.75f, 0.875f);
  expect_color(apply(make_blend_to_color_matrix(Point3(1, 0, 0.5f), 1.f), Point3(0, 1, 1)), 1.f, 0.f, 0.5f);
}
