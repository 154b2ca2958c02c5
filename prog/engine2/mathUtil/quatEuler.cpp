/*
 * Converts between quaternions and heading, attitude and bank angles in radians; near attitude
 * ±90° quat_to_euler folds all of the turning into heading and sets bank to 0.
 */
#include <math/ost_quatEuler.h>
#include <math.h>

Quat quat_from_euler(float heading, float attitude, float bank)
{
  // Each factor uses half the angle, as quaternion components do.
  float c1 = cosf(heading * 0.5f), s1 = sinf(heading * 0.5f);
  float c2 = cosf(attitude * 0.5f), s2 = sinf(attitude * 0.5f);
  float c3 = cosf(bank * 0.5f), s3 = sinf(bank * 0.5f);
  Quat q;
  q.w = c1 * c2 * c3 - s1 * s2 * s3;
  q.x = s1 * s2 * c3 + c1 * c2 * s3;
  q.y = s1 * c2 * c3 + c1 * s2 * s3;
  q.z = c1 * s2 * c3 - s1 * c2 * s3;
  return q;
}

void quat_to_euler(const Quat &q, float &heading, float &attitude, float &bank)
{
  // test is sin(attitude)/2, so ±0.4999 means attitude within about 1.1° of ±90°.
  float test = q.x * q.y + q.z * q.w;
  if (test >= 0.4999f || test <= -0.4999f)
  {
    float sign = test > 0.f ? 1.f : -1.f;
    heading = sign * 2.f * atan2f(q.x, q.w);
    attitude = sign * float(M_PI / 2);
    bank = 0.f;
    return;
  }
  heading = atan2f(2.f * q.y * q.w - 2.f * q.x * q.z, 1.f - 2.f * q.y * q.y - 2.f * q.z * q.z);
  attitude = asinf(2.f * test);
  bank = atan2f(2.f * q.x * q.w - 2.f * q.y * q.z, 1.f - 2.f * q.x * q.x - 2.f * q.z * q.z);
}
