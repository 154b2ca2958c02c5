// The free camera of fly mode.
#include <gui/ost_cameraController.h>
#include <math.h>
#include <string.h>

namespace
{
using M3 = float[3][3];

// out must not be a or b, because it is written while the rows of a are still being read.
void mul3(const M3 a, const M3 b, M3 out)
{
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

// The turn rate blended toward the input: the slow-down factor when slowing or reversing.
float blend_rate(float rate, float input, float slow_down, float speed_up)
{
  // Worked example: rate 0 toward input 0.1 with speed_up 0.5 gives 0.05, then 0.075 on the next
  // call. Rate 0.1 reversed to input -0.1 with slow_down 0.15 gives -0.07.
  float f = (fabsf(rate) > fabsf(input) || rate * input < 0.f) ? slow_down : speed_up;
  return (1.f - f) * input + f * rate;
}
} // namespace

FlyCamera::FlyCamera()
{
  resetParams();
  resetState();
}

void FlyCamera::resetParams()
{
  yawSpeed = pitchSpeed = 0.01f;
  rollSpeed = 0.1f;
  speed = 4.f;
  turboSpeed = 50.f;
  movingDamping = 0.95f;
  idleDamping = 0.1f;
  yawSlowDown = pitchSlowDown = 0.15f;
  yawSpeedUp = pitchSpeedUp = 0.5f;
}

void FlyCamera::resetState()
{
  tm.identity();
  itm.identity();
  vel = Point3(0, 0, 0);
  yaw = pitch = roll = 0.f;
  yawRate = pitchRate = rollRate = 0.f;
  flags = 0;
  // itmValid false makes the next getInvTm recompute the inverse.
  itmValid = false;
}

void FlyCamera::act(float dt, float mouse_dx, float mouse_dy)
{
  // Mouse motion sets the target turn rate; a positive dx gives a negative yaw rate.
  yawRate = blend_rate(yawRate, -yawSpeed * mouse_dx, yawSlowDown, yawSpeedUp);
  pitchRate = blend_rate(pitchRate, -pitchSpeed * mouse_dy, pitchSlowDown, pitchSpeedUp);
  rollRate = (flags & ROLL_LEFT) ? -rollSpeed : (flags & ROLL_RIGHT) ? rollSpeed : 0.f;

  // The rotation is rebuilt only while some rate is not near zero; otherwise tm keeps its rows.
  if (fabsf(yawRate) > 1e-6f || fabsf(pitchRate) > 1e-6f || fabsf(rollRate) > 1e-6f)
  {
    yaw += yawRate;
    pitch += pitchRate;
    roll += rollRate;
    // Pitch stops at a quarter turn up or down, so the camera never goes over the top.
    const float limit = 1.5707964f;
    if (pitch > limit)
      pitch = limit;
    else if (pitch < -limit)
      pitch = -limit;
    float cy = cosf(yaw), sy = sinf(yaw), cp = cosf(pitch), sp = sinf(pitch), cr = cosf(roll), sr = sinf(roll);
    const float ry[3][3] = {{cy, 0, sy}, {0, 1, 0}, {-sy, 0, cy}};
    const float rx[3][3] = {{1, 0, 0}, {0, cp, -sp}, {0, sp, cp}};
    const float rz[3][3] = {{cr, -sr, 0}, {sr, cr, 0}, {0, 0, 1}};
    float zx[3][3], r[3][3];
    // The rotation is roll times pitch times yaw. Its row 2 is (-cos p sin y, sin p, cos p cos y),
    // which setTm turns back into yaw and pitch.
    mul3(rz, rx, zx);
    mul3(zx, ry, r);
    // Only the 3x3 rotation is replaced; row 3, the position, is kept.
    for (int i = 0; i < 3; i++)
      for (int c = 0; c < 3; c++)
        tm.m[i][c] = r[i][c];
    itmValid = false;
  }

  Point3 dir(0, 0, 0);
  auto add_axis = [&](int row, float sign) {
    dir.x += tm.m[row][0] * sign;
    dir.y += tm.m[row][1] * sign;
    dir.z += tm.m[row][2] * sign;
  };
  // Row 2 is the forward axis, row 0 sideways and row 1 up, while MOVE_W_UP and MOVE_W_DOWN move
  // along world y whatever the camera's facing. The direction is not normalised, so two moves at
  // once add up.
  if (flags & MOVE_FORW)
    add_axis(2, 1.f);
  if (flags & MOVE_REV)
    add_axis(2, -1.f);
  if (flags & MOVE_LEFT)
    add_axis(0, -1.f);
  if (flags & MOVE_RIGHT)
    add_axis(0, 1.f);
  if (flags & MOVE_W_UP)
    dir.y += 1.f;
  if (flags & MOVE_W_DOWN)
    dir.y -= 1.f;
  if (flags & MOVE_UP)
    add_axis(1, 1.f);
  if (flags & MOVE_DOWN)
    add_axis(1, -1.f);

  float s = (flags & TURBO) ? turboSpeed : speed;
  bool moving = dir.x != 0.f || dir.y != 0.f || dir.z != 0.f;
  float t = moving ? movingDamping : idleDamping;
  // Velocity eases toward speed times direction. Moving forward from rest at speed 4 with damping
  // 0.95 gives 0.2 after one step, nearing 4 over many; idle, damping 0.1 keeps only a tenth each
  // step.
  float k = (1.f - t) * s;
  vel = Point3(vel.x * t + dir.x * k, vel.y * t + dir.y * k, vel.z * t + dir.z * k);
  if (vel.x * vel.x + vel.y * vel.y + vel.z * vel.z > 1e-8f)
  {
    // The position in row 3 advances by velocity times dt, skipped when the speed is nearly zero.
    tm.m[3][0] += vel.x * dt;
    tm.m[3][1] += vel.y * dt;
    tm.m[3][2] += vel.z * dt;
    itmValid = false;
  }
}

// The rotation inverted through its determinant and cofactors (a singular one gives zero
// axes); the translation is -position times that inverse.
static void invert_camera_tm(const TMatrix &m, TMatrix &out)
{
  const float(*a)[3] = m.m;
  float c00 = a[1][1] * a[2][2] - a[1][2] * a[2][1];
  float c01 = a[1][2] * a[2][0] - a[1][0] * a[2][2];
  float c02 = a[1][0] * a[2][1] - a[1][1] * a[2][0];
  float det = a[0][0] * c00 + a[0][1] * c01 + a[0][2] * c02;
  float k = det != 0.f ? 1.f / det : 0.f;
  out.m[0][0] = c00 * k;
  out.m[1][0] = c01 * k;
  out.m[2][0] = c02 * k;
  out.m[0][1] = (a[0][2] * a[2][1] - a[0][1] * a[2][2]) * k;
  out.m[1][1] = (a[0][0] * a[2][2] - a[0][2] * a[2][0]) * k;
  out.m[2][1] = (a[0][1] * a[2][0] - a[0][0] * a[2][1]) * k;
  out.m[0][2] = (a[0][1] * a[1][2] - a[0][2] * a[1][1]) * k;
  out.m[1][2] = (a[0][2] * a[1][0] - a[0][0] * a[1][2]) * k;
  out.m[2][2] = (a[0][0] * a[1][1] - a[0][1] * a[1][0]) * k;
  // Example: a camera with no turn at position (1, 2, 3) gets inverse translation (-1, -2, -3).
  for (int c = 0; c < 3; c++)
    out.m[3][c] = -(a[3][0] * out.m[0][c] + a[3][1] * out.m[1][c] + a[3][2] * out.m[2][c]);
}

void FlyCamera::getInvTm(TMatrix &out)
{
  // The inverse is cached and rebuilt only after tm has changed.
  if (!itmValid)
  {
    invert_camera_tm(tm, itm);
    itmValid = true;
  }
  out = itm;
}

void FlyCamera::setTm(const TMatrix &m)
{
  tm = m;
  invert_camera_tm(tm, itm);
  itmValid = true;
  float zy = tm.m[2][1];
  // Yaw and pitch come from the forward row so later act calls continue from this facing. Roll is
  // dropped, and the clamp keeps asinf's argument within -1..1 against rounding.
  yaw = -atan2f(tm.m[2][0], tm.m[2][2]);
  pitch = asinf(zy < -1.f ? -1.f : zy > 1.f ? 1.f : zy);
  roll = 0.f;
}
