// Rotation helpers of the post-blend controllers: matrix to quaternion by sign search, the
// scaled rotation matrix of a quaternion and the weighted blend between two rotations.
#include <anim/ost_animPostBlend.h>
#include <math.h>

namespace AnimV20
{
namespace
{
// Rotation helpers for the post-blend controllers. anim_matrix_to_quat takes the size of each
// quaternion component from the matrix diagonal, tries all 16 sign combinations and keeps the one
// whose off-diagonal terms match best. anim_quat_to_matrix rebuilds a rotation scaled by len, and
// anim_blend_rotation chains the two around quat_slerp_fast. anim_apply_tm composes two
// transforms.
float half_root(float radicand) { return radicand < 0.f ? 0.f : 0.5f * sqrtf(radicand); }

// The six off-diagonal elements m1, m2, m3, m5, m6, m7 of a quaternion's rotation matrix.
void quat_off_diagonal(float x, float y, float z, float w, float out[6])
{
  out[0] = 2.f * x * y + 2.f * z * w;
  out[1] = 2.f * x * z - 2.f * w * y;
  out[2] = 2.f * x * y - 2.f * z * w;
  out[3] = 2.f * y * z + 2.f * w * x;
  out[4] = 2.f * x * z + 2.f * w * y;
  out[5] = 2.f * y * z - 2.f * w * x;
}
} // namespace

Quat anim_matrix_to_quat(const TMatrix &tm)
{
  float m[9];
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      m[r * 3 + c] = tm.m[r][c];
  float det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
              m[2] * (m[3] * m[7] - m[4] * m[6]);
  // A mirrored matrix (negative determinant) has row 2 negated, so a proper rotation is converted
  // and the mirror is left out of the quaternion.
  if (det < 0.f)
    for (int c = 6; c < 9; c++)
      m[c] = -m[c];

  // half_root turns negative radicands, which rounding can produce, into 0.
  float ax = half_root(1.f + m[0] - m[4] - m[8]);
  float ay = half_root(1.f - m[0] + m[4] - m[8]);
  float az = half_root(1.f - m[0] - m[4] + m[8]);
  float aw = half_root(1.f + m[0] + m[4] + m[8]);
  const float want[6] = {m[1], m[2], m[3], m[5], m[6], m[7]};

  Quat best = {ax, ay, az, aw};
  float best_err = 0.f;
  bool have = false;
  // The comparison is strict, so ties keep the earliest candidate. q and -q always tie, so the one
  // with the unnegated x wins; the identity matrix, for example, gives (0,0,0,1).
  for (int i = 0; i < 16; i++)
  {
    // sign of x outermost, w innermost; + before -
    float x = (i & 8) ? -ax : ax, y = (i & 4) ? -ay : ay, z = (i & 2) ? -az : az, w = (i & 1) ? -aw : aw;
    float got[6];
    quat_off_diagonal(x, y, z, w, got);
    float err = 0.f;
    for (int k = 0; k < 6; k++)
      err += (got[k] - want[k]) * (got[k] - want[k]);
    if (!have || err < best_err)
    {
      best = Quat{x, y, z, w};
      best_err = err;
      have = true;
    }
  }
  return best;
}

void anim_quat_to_matrix(const Quat &q, float len, TMatrix &tm)
{
  // For a unit quaternion, k·(x²+w²−0.5) equals len·(1−2y²−2z²), so the identity quaternion puts
  // len on the diagonal.
  float x = q.x, y = q.y, z = q.z, w = q.w, k = 2.f * len;
  tmops::set_axis(tm, 0, Point3(k * (x * x + w * w - 0.5f), k * (x * y + z * w), k * (x * z - y * w)));
  tmops::set_axis(tm, 1, Point3(k * (x * y - z * w), k * (y * y + w * w - 0.5f), k * (y * z + x * w)));
  tmops::set_axis(tm, 2, Point3(k * (x * z + y * w), k * (y * z - x * w), k * (z * z + w * w - 0.5f)));
}

void anim_blend_rotation(const TMatrix &from, const TMatrix &to, float weight, float len, TMatrix &out)
{
  Quat a = anim_matrix_to_quat(from), b = anim_matrix_to_quat(to), r;
  // The scale of both inputs is discarded; the result's scale comes only from len.
  quat_slerp_fast(a, b, r, weight);
  anim_quat_to_matrix(r, len, out);
}

// Applies a to b's axes and position. The result is stored in out only at the end, so out may be
// the same object as a or b.
void anim_apply_tm(const TMatrix &a, const TMatrix &b, TMatrix &out)
{
  TMatrix r;
  for (int k = 0; k < 3; k++)
    tmops::set_axis(r, k, tmops::rotate(a, tmops::axis(b, k)));
  tmops::set_axis(r, 3, tmops::transform(a, tmops::axis(b, 3)));
  out = r;
}
} // namespace AnimV20
