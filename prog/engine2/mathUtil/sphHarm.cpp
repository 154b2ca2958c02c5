/*
 * Works on nine RGB spherical-harmonic coefficients: irradiance for a normal, rotation by a 3×3
 * matrix, and adding cone and sphere lights. Coefficients run in band order: one constant, three
 * linear ones in y, z, x order, then five quadratic ones. A NaN in float 26 marks a reduced set,
 * whose floats 12–26 hold another layout. sh_rotate and sh_add_cone_light leave that tail out of
 * their band-2 math. A sphere light becomes a cone light whose width is the angle the sphere
 * subtends.
 */
#include <math/ost_sh.h>
#include "vecOps.h"
#include <math.h>
#include <string.h>

// The flag is a NaN in the last of the 27 floats; NaN never compares equal, so isnan is the only
// test.
bool SH9::isReduced() const { return isnan(data()[26]); }

void sh_eval_irradiance(Point3 &out, const Point3 &n, const SH9 &sh)
{
  const Point3 *L = sh.coef;
  float x = n.x, y = n.y, z = n.z;
  // The linear weights pair L[1], L[2], L[3] with y, z, x, the same order sh_add_cone_light writes
  // them in.
  float w0 = 0.886227f, w1 = 1.023328f * y, w2 = 1.023328f * z, w3 = 1.023328f * x;
  float w4 = 0.858086f * x * y, w5 = 0.858086f * y * z, w6 = 0.743125f * z * z - 0.247708f, w7 = 0.858086f * x * z;
  float w8 = 0.429043f * (x * x - y * y);
  for (int c = 0; c < 3; c++)
    out[c] = w0 * L[0][c] + w1 * L[1][c] + w2 * L[2][c] + w3 * L[3][c] + w4 * L[4][c] + w5 * L[5][c] + w6 * L[6][c] +
             w7 * L[7][c] + w8 * L[8][c];
}

namespace
{
// Band-2 coefficients (xy, yz, z² term, xz, x² - y²) of the quadratic form n·S·n, its
// constant part dropped. The basis is xy, yz, (3z² - 1)/(2√3), xz, (x² - y²)/2.
void band2_of_form(const float s[3][3], float out[5])
{
  const float sqrt3 = 1.7320508f;
  out[0] = 2.f * s[0][1];
  out[1] = 2.f * s[1][2];
  // This needs n to be unit length, because x² + y² is replaced by 1 − z². Example: the form z²
  // alone (s[2][2] = 1) gives out[2] = 2/√3, and (2/√3)·(3z² − 1)/(2√3) = z² − 1/3, so 1/3 is the
  // constant that is dropped.
  out[2] = sqrt3 * (2.f * s[2][2] - s[0][0] - s[1][1]) / 3.f;
  out[3] = 2.f * s[0][2];
  out[4] = s[0][0] - s[1][1];
}

// Symmetric form (a bᵀ + b aᵀ)/2 scaled by k, added to s.
void add_form(float s[3][3], const float a[3], const float b[3], float k)
{
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      s[i][j] += k * 0.5f * (a[i] * b[j] + b[i] * a[j]);
}

// r[k][j]: how band-2 basis function k, rotated by m, spreads over basis function j.
void band2_rotation(const float m[3][3], float r[5][5])
{
  // g(n) = f(mᵀn): the rotated coordinates are the dot products of n with m's columns
  float cx[3] = {m[0][0], m[1][0], m[2][0]};
  float cy[3] = {m[0][1], m[1][1], m[2][1]};
  float cz[3] = {m[0][2], m[1][2], m[2][2]};
  const float inv_2sqrt3 = 0.28867513f;
  float s[5][3][3];
  memset(s, 0, sizeof(s));
  // Each s[k] is basis function k of the rotated coordinates, as a form in n; for example, s[0] is
  // (cx·n)(cy·n).
  add_form(s[0], cx, cy, 1.f);
  add_form(s[1], cy, cz, 1.f);
  // On the unit sphere, (2z'² − x'² − y'²)/(2√3) equals (3z'² − 1)/(2√3), so no constant term is
  // needed.
  add_form(s[2], cz, cz, 2.f * inv_2sqrt3);
  add_form(s[2], cx, cx, -inv_2sqrt3);
  add_form(s[2], cy, cy, -inv_2sqrt3);
  add_form(s[3], cx, cz, 1.f);
  add_form(s[4], cx, cx, 0.5f);
  add_form(s[4], cy, cy, -0.5f);
  for (int k = 0; k < 5; k++)
    band2_of_form(s[k], r[k]);
}

Point3 mat_mul(const float m[3][3], const Point3 &v)
{
  return Point3(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
    m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

void mat_inverse(const float m[3][3], float inv[3][3])
{
  float c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
  float c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
  float c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
  float det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
  // A singular matrix gives an all-zero inverse instead of a division by zero.
  float k = det != 0.f ? 1.f / det : 0.f;
  inv[0][0] = c00 * k;
  inv[1][0] = c01 * k;
  inv[2][0] = c02 * k;
  // The adjugate's entries are written transposed into inv, so inv is the adjugate divided by det.
  inv[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) * k;
  inv[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) * k;
  inv[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) * k;
  inv[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) * k;
  inv[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) * k;
  inv[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) * k;
}
} // namespace

void sh_rotate(const float m[3][3], const SH9 &src, SH9 &out)
{
  // The result is built in res so that out may be the same object as src, which L still reads.
  SH9 res;
  const Point3 *L = src.coef;
  // Band 0 is the same in every direction, so rotation leaves it as it is.
  res.coef[0] = L[0];
  for (int c = 0; c < 3; c++)
  {
    // The band-1 coefficients are reordered into x, y, z before the product with m, and scattered
    // back afterwards.
    Point3 v = mat_mul(m, Point3(L[3][c], L[1][c], L[2][c]));
    res.coef[3][c] = v.x;
    res.coef[1][c] = v.y;
    res.coef[2][c] = v.z;
  }

  // A reduced set transforms floats 12–17 as two vectors by the inverse of m, copies floats 18–23,
  // zeroes 24–25, and keeps the NaN so the result is still reduced.
  if (src.isReduced())
  {
    float inv[3][3];
    mat_inverse(m, inv);
    float *d = res.data();
    const float *s = src.data();
    Point3 a = mat_mul(inv, Point3(s[12], s[13], s[14]));
    Point3 b = mat_mul(inv, Point3(s[15], s[16], s[17]));
    memcpy(d + 12, &a, sizeof(a));
    memcpy(d + 15, &b, sizeof(b));
    memcpy(d + 18, s + 18, 6 * sizeof(float));
    d[24] = d[25] = 0.f;
    d[26] = s[26];
    out = res;
    return;
  }

  // Each new band-2 coefficient j is the sum over k of old coefficient k times r[k][j].
  float r[5][5];
  band2_rotation(m, r);
  for (int j = 0; j < 5; j++)
    for (int c = 0; c < 3; c++)
    {
      float v = 0.f;
      for (int k = 0; k < 5; k++)
        v += L[4 + k][c] * r[k][j];
      res.coef[4 + j][c] = v;
    }
  out = res;
}

void sh_add_cone_light(const Point3 &d, SH9 &sh, const Point3 &color, float c)
{
  Point3 *L = sh.coef;
  // These weights scale with 1 − c and 1 − c². With c = 1 the cone has no width and adds nothing;
  // with c = 0, a hemisphere, they are about 1.772 and 1.535.
  float k0 = 1.7724551f * (1.f - c);
  float k1 = 1.5349916f * (1.f - c * c);
  bool reduced = sh.isReduced();
  for (int ch = 0; ch < 3; ch++)
  {
    float col = color[ch];
    L[0][ch] += col * k0;
    L[1][ch] += col * k1 * d.y;
    L[2][ch] += col * k1 * d.z;
    L[3][ch] += col * k1 * d.x;
  }
  // A reduced set takes only bands 0 and 1, because its tail floats hold other data.
  if (reduced)
    return;
  // The band-2 weight is proportional to (1 − c²)·c, so it is zero for a hemisphere (c = 0) as
  // well as for c = ±1.
  float f = 1.9816663f * (1.f - c * c) * c;
  float g = f * 1.7320539f;
  for (int ch = 0; ch < 3; ch++)
  {
    float col = color[ch];
    L[4][ch] += col * g * d.x * d.y;
    L[5][ch] += col * g * d.y * d.z;
    L[6][ch] += col * f * d.z * d.z;
    L[7][ch] += col * g * d.x * d.z;
    L[8][ch] += col * g * d.x * d.x;
  }
}

void sh_add_sphere_light(const Point3 &p, const Point3 &color, float r2, SH9 &sh)
{
  // A squared radius of zero or less adds nothing.
  if (r2 <= 0.f)
    return;
  float len2 = vec::dot(p, p);
  if (len2 > 1e-12f)
  {
    // c is the cosine of the cone's half-angle. Outside the sphere, r2 = 1 and len2 = 4 give c =
    // √0.75 ≈ 0.866, which is 30°. Inside the sphere c is negative, a cone wider than a
    // hemisphere; for example, len2 = 0.25 and r2 = 1 give c ≈ −0.866.
    float c = r2 <= len2 ? sqrtf(1.f - r2 / len2) : -sqrtf(1.f - len2 / r2);
    sh_add_cone_light(vec::mul(p, 1.f / sqrtf(len2)), sh, color, c);
    return;
  }
  // At the centre there is no direction, so the whole light goes into the constant term.
  for (int ch = 0; ch < 3; ch++)
    sh.coef[0][ch] += color[ch] * 3.5449102f;
}
