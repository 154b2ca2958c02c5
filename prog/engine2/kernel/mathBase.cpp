/*
 * Scalar math helpers and small geometry routines: float wrappers over the double C library
 * functions, two-way range clamping, an empty box, 4x4 matrix copy, multiply and cofactor inverse,
 * a corrected linear quaternion blend used as a fast slerp, and a sphere test against a
 * transformed clip volume. The only shared state is global_rnd_state, which init_timers seeds. The
 * matrix routines build their results in locals, so an output may alias an input.
 */
#include <math/ost_mathBase.h>
#include <math/ost_bbox.h>
#include <math/ost_quat.h>
#include <math/ost_tmatrix.h>
#include <float.h>
#include <math.h>
#include <string.h>

uint32_t global_rnd_state = 0;

// Each wrapper widens its arguments to double, calls the C library function and rounds the result
// back to float.
float float_cos(float a) { return float(cos(double(a))); }
float float_sin(float a) { return float(sin(double(a))); }
float float_floor(float a) { return float(floor(double(a))); }
float float_ceil(float a) { return float(ceil(double(a))); }
float float_sqrt(float a) { return float(sqrt(double(a))); }
float float_fabs(float a) { return float(fabs(double(a))); }
float float_acos(float a) { return float(acos(double(a))); }
float float_asin(float a) { return float(asin(double(a))); }
float float_atan2(float y, float x) { return float(atan2(double(y), double(x))); }
float float_pow(float base, float exponent) { return float(pow(double(base), double(exponent))); }

template <class T>
static bool clamp_range_t(T &v, T a, T b)
{
  // The bounds may come in either order: v=5 with bounds 3 and 1 gives lo 1 and hi 3, so v becomes
  // 3 and the call returns true.
  T lo = a < b ? a : b, hi = a < b ? b : a;
  if (v < lo)
  {
    v = lo;
    return true;
  }
  if (v > hi)
  {
    v = hi;
    return true;
  }
  return false;
}

bool clamp_range(float &v, float bound0, float bound1) { return clamp_range_t(v, bound0, bound1); }
bool clamp_range(int &v, int bound0, int bound1) { return clamp_range_t(v, bound0, bound1); }

void BBox3::setEmpty()
{
  lim[0] = Point3(FLT_MAX, FLT_MAX, FLT_MAX);
  lim[1] = Point3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
}

void matrix44_copy(TMatrix4 &dst, const TMatrix4 &src) { memmove(&dst, &src, sizeof(dst)); }

void matrix44_mul(const TMatrix4 &a, const TMatrix4 &b, TMatrix4 &out)
{
  TMatrix4 r;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j] + a.m[i][3] * b.m[3][j];
  out = r;
}

// Determinant of the 3x3 minor of a that leaves out row r and column c.
static float minor3(const float a[4][4], int r, int c)
{
  float s[3][3];
  for (int i = 0, si = 0; i < 4; i++)
  {
    if (i == r)
      continue;
    for (int j = 0, sj = 0; j < 4; j++)
      if (j != c)
        s[si][sj++] = a[i][j];
    si++;
  }
  return s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) - s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
         s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
}

void matrix44_inverse(const TMatrix4 &src, TMatrix4 &result)
{
  TMatrix4 a = src; // result may be src itself
  // Result is set to identity first, so an early return leaves it as identity.
  result.identity();

  float cof[4][4];
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      cof[r][c] = ((r + c) & 1 ? -1.f : 1.f) * minor3(a.m, r, c);
  float det = a.m[0][0] * cof[0][0] + a.m[0][1] * cof[0][1] + a.m[0][2] * cof[0][2] + a.m[0][3] * cof[0][3];
  if (det < 1e-6f)
    return;
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      result.m[r][c] = cof[c][r] / det;
}

void quat_lerp_corrected(const Quat &a, const Quat &b, Quat &out, float t, float c)
{
  // tc stays 0, 0.5 and 1 at t=0, 0.5 and 1, because (2t-3)t+1 vanishes at 0.5 and 1. For t below
  // 0.5 a positive k lifts tc above t, and the upper half mirrors this.
  float d = 1.f - 0.8227969f * c;
  float k = 0.5854922f * d * d;
  float tc;
  if (t <= 0.5f)
    tc = t * (1.f + k * ((2.f * t - 3.f) * t + 1.f));
  else
  {
    float u = 1.f - t;
    tc = 1.f - u * (1.f + k * ((2.f * u - 3.f) * u + 1.f));
  }
  // tc weights a, so tc=0 gives b and tc=1 gives a. A zero-length blend yields all zeros.
  Quat q = {b.x + tc * (a.x - b.x), b.y + tc * (a.y - b.y), b.z + tc * (a.z - b.z), b.w + tc * (a.w - b.w)};
  float len = sqrtf(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (len == 0.f)
  {
    out = Quat{0.f, 0.f, 0.f, 0.f};
    return;
  }
  out = Quat{q.x / len, q.y / len, q.z / len, q.w / len};
}

void quat_slerp_fast(const Quat &a, const Quat &b, Quat &out, float t)
{
  Quat to = b;
  float c = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
  // A negative dot product flips b to the opposite sign, which is the same rotation along the
  // shorter arc, and c becomes its magnitude.
  if (c < 0.f)
  {
    to = Quat{-b.x, -b.y, -b.z, -b.w};
    c = -c;
  }
  // The arguments are swapped so that t=0 gives a and t=1 gives the possibly flipped b.
  quat_lerp_corrected(to, a, out, t, c);
}

int test_sphere_vs_frustum_planes(const TMatrix4 &tm, const float extents[4], const float sphere[4])
{
  const float *m = &tm.m[0][0];
  float px = sphere[0], py = sphere[1], pz = sphere[2], pw = sphere[3];
  float X = px * m[0] + py * m[4] + pz * m[8] + m[12];
  float Y = px * m[1] + py * m[5] + pz * m[9] + m[13];
  float Z = px * m[2] + py * m[6] + pz * m[10] + m[14];
  float W = px * m[3] + py * m[7] + pz * m[11] + m[15];
  float rx = extents[0] * pw, ry = extents[1] * pw, rz = extents[2] * pw, rw = extents[3] * pw;

  // The tests run in a fixed order, and the first bound the sphere lies wholly beyond picks the
  // nonzero result code. The result is 0 only when the final test finds the sphere inside every
  // bound; otherwise it is 0xFFF.
  if (Z + rz <= 0.f)
    return 0x20FFF;
  if (Z - rz > W - rw)
    return 0x10FFF;
  if (-W - rw >= X + rx)
    return 0x1FFF;
  if (X - rx > W + rw)
    return 0x2FFF;
  if (-W - rw >= Y + ry)
    return 0x8FFF;
  if (Y - ry > W + rw)
    return 0x4FFF;
  if (Z - rz > 0.f && Z + rz <= W + rw && X - rx > rw - W && W - rw >= X + rx && Y - ry > rw - W && W - rw >= Y + ry)
    return 0;
  return 0xFFF;
}
