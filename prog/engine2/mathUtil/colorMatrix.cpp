/*
 * Builds colour transform matrices in which rows 0 to 2 mix the input channels and row 3 holds a
 * constant offset per output channel.
 */
#include <math/ost_colorMatrix.h>
#include <math.h>
#include <string.h>

static TMatrix zero_tm()
{
  TMatrix tm;
  memset(&tm, 0, sizeof(tm));
  return tm;
}

TMatrix make_brightness_color_matrix(const Point3 &scale)
{
  TMatrix tm = zero_tm();
  for (int i = 0; i < 3; i++)
    tm.m[i][i] = scale[i];
  return tm;
}

TMatrix make_contrast_color_matrix(const Point3 &contrast, const Point3 &pivot)
{
  TMatrix tm = zero_tm();
  for (int i = 0; i < 3; i++)
  {
    tm.m[i][i] = contrast[i];
    // The offset keeps the pivot fixed: contrast 2 with pivot 0.5 maps x to 2x - 0.5, so 0.5 stays
    // 0.5.
    tm.m[3][i] = (1.f - contrast[i]) * pivot[i];
  }
  return tm;
}

TMatrix make_saturation_color_matrix(const Point3 &s, const Point3 &k)
{
  static const float luma[3] = {0.299f, 0.587f, 0.114f};
  TMatrix tm = zero_tm();
  for (int out = 0; out < 3; out++)
  {
    // Each output keeps its own input scaled by s and adds a luma-weighted grey of all inputs
    // scaled by (1 - s) * k; s = 0 with k = 1 gives pure luma.
    float grey = (1.f - s[out]) * k[out];
    for (int in = 0; in < 3; in++)
      tm.m[in][out] = grey * luma[in] + (in == out ? s[out] : 0.f);
  }
  return tm;
}

TMatrix make_hue_shift_color_matrix(float degrees)
{
  float a = degrees * 0.017453292f;
  float c = cosf(a), s = sinf(a) / sqrtf(3.f);
  float k = (1.f - c) / 3.f;
  TMatrix tm = zero_tm();
  for (int i = 0; i < 3; i++)
  {
    tm.m[i][i] = k + c;
    tm.m[i][(i + 1) % 3] = k + s;
    tm.m[i][(i + 2) % 3] = k - s;
  }
  return tm;
}

TMatrix make_blend_to_color_matrix(const Point3 &color, float t)
{
  TMatrix tm = zero_tm();
  for (int i = 0; i < 3; i++)
  {
    tm.m[i][i] = 1.f - t;
    tm.m[3][i] = color[i] * t;
  }
  return tm;
}
