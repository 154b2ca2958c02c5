// The game cameras.
#include <gameWorld/ost_cameras.h>
#include <gameWorld/ost_gameScene.h>
#include <gameWorld/ost_walker.h>
#include <ioSys/ost_dataBlock.h>
#include <ioSys/ost_files.h>
#include <math/ost_tmatrixOps.h>
#include <scene/ost_staticSceneRayTracer.h>
#include <math.h>
#include <string.h>

using namespace tmops;

float camera_controller_act_dt = 0.f;
float player_input_idle_time = 0.f;
TpsVertSpeedSamples tpsVertSpeedSamples;

static const float DEG_TO_RAD = 0.017453292f;

void TpsVertSpeedSamples::reset()
{
  memset(samples, 0, sizeof(samples));
  index = 0;
  sum = 0.f;
}

void TpsVertSpeedSamples::add(float s)
{
  sum -= samples[index];
  sum += s;
  samples[index] = s;
  if (++index >= COUNT)
    index = 0;
}

static Point3 normalize_or_zero(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

void camera_look_tm(const Point3 &d, const Point3 &p, const Point3 &up, TMatrix &tm)
{
  Point3 right = normalize_or_zero(cross(up, d));
  set_axis(tm, 0, right);
  set_axis(tm, 1, cross(d, right));
  set_axis(tm, 2, d);
  set_axis(tm, 3, p);
}

static float wrap_pi(float a)
{
  if (!isfinite(a))
    return a;
  while (a > 3.1415927f)
    a -= 6.2831855f;
  while (a < -3.1415927f)
    a += 6.2831855f;
  return a;
}

static ICameraTarget *camera_target_of(GameEntity *e)
{
  return e ? static_cast<ICameraTarget *>(e->getCameraTargetFacet()) : nullptr;
}

// TpsCamera

TpsCamera::TpsCamera(GameEntity *t, const DataBlock *blk)
{
  target = t;
  DataBlock empty;
  const DataBlock &b = blk ? *blk : empty;
  hangle = b.getReal("hangle", 0.f) * DEG_TO_RAD;
  vangle = b.getReal("vangle", 0.f) * DEG_TO_RAD;
  max_vangle = b.getReal("max_vangle", 80.f) * DEG_TO_RAD;
  min_vangle = b.getReal("min_vangle", -80.f) * DEG_TO_RAD;
  fov = b.getReal("fov", 1.3f);
  min_dist = b.getReal("min_dist", 0.5f);
  max_dist = b.getReal("max_dist", 2.5f);
  offset = b.getPoint3("offset", Point3(0, 0, 0));
  move_inertia = b.getReal("move_inertia", 0.75f);
  stop_inertia = b.getReal("stop_inertia", 0.2f);
  target_inertia = b.getReal("target_inertia", 5.f);
  sens = b.getReal("sens", 1.f);
  move_back_speed = b.getReal("move_back_speed", 0.3f);
  clip = b.getBool("clip", true);
  clip_iter = b.getInt("clip_iter", 6);
  inverse = b.getBool("inverse", false);
  clip_radius = b.getReal("clip_radius", 0.f);
  clipPitch = b.paramExists("clip_vangle");
  clip_vangle = b.getReal("clip_vangle", 0.f) * DEG_TO_RAD;
  distScale = 1.f;
  dist = max_dist;
  ICameraTarget *ct = camera_target_of(t);
  pos = lookPoint = ct ? ct->getCameraTargetPos() : Point3(0, 0, 0);
  dir = Point3(0, 0, 1);
  fixedTm.identity();
  tpsVertSpeedSamples.reset();
}

bool TpsCamera::getCameraTm(TMatrix &tm)
{
  if (fixed)
    tm = fixedTm;
  else
    camera_look_tm(dir, pos, Point3(0, 1, 0), tm);
  return true;
}

void TpsCamera::setAngles(float h, float v)
{
  h = wrap_pi(h);
  v = wrap_pi(v);
  if (v > max_vangle)
    v = max_vangle;
  else if (v < min_vangle)
    v = min_vangle;
  hangle = h;
  vangle = v;
}

void TpsCamera::setFixedTm(bool f, const TMatrix &tm)
{
  fixed = f;
  if (!f)
    return;
  fixedTm = tm;
  pos = axis(tm, 3);
  dir = normalize_or_zero(axis(tm, 2));
  dist = max_dist;
  hangleVel = vangleVel = 0.f;
}

// Distance from p to the segment a-b.
static float segment_distance(const Point3 &p, const Point3 &a, const Point3 &b)
{
  const Point3 ab = sub(b, a), ap = sub(p, a);
  const float l2 = dot(ab, ab);
  float t = l2 > 0.f ? dot(ap, ab) / l2 : 0.f;
  t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
  return length(sub(ap, mul(ab, t)));
}

// Whether the sphere (c, r) overlaps the clip capsule of a walker of the current scene other than
// the followed entity.
static bool overlaps_other_body(const Point3 &c, float r, GameEntity *followed)
{
  GameScene *s = currentGameScene;
  if (!s)
    return false;
  for (int i = 0; i < s->entities.num; i++)
  {
    Walker *w = walker_or_null(s->entities[i]);
    if (!w || w == followed || !w->nodes || !w->nodes->clipcap0 || !w->nodes->clipcap1)
      continue;
    const WalkerCapsule &cap = w->getClipCapsule();
    if (segment_distance(c, cap.a, cap.b) < cap.radius + r)
      return true;
  }
  return false;
}

bool TpsCamera::isBlocked(const Point3 &s, float r)
{
  float t = 3.4028235e38f;
  Point3 n;
  float half = r * 0.5f;
  Point3 c = sub(s, mul(dir, half));
  if (!(clip_radius > 0.f) || !(half > clip_radius))
  {
    if (sweep_sphere_static_scene(static_ray_tracers, c, half, Point3(0, 0, 0), t, n) && t < 0.f)
      return true;
    // Other characters' bodies block the view as walls do: it never stands inside one.
    return overlaps_other_body(c, half, target.get());
  }
  // With clip_radius, a sphere of that radius swept from the followed point to the spot: a wall
  // beside the way does not pull the camera in as the sphere of half the distance does.
  c = sub(s, mul(dir, clip_radius));
  const Point3 way = mul(dir, -(r - 2.f * clip_radius));
  t = 1.f;
  if (sweep_sphere_static_scene(static_ray_tracers, c, clip_radius, way, t, n) && t < 1.f)
    return true;
  // bodies at points of the way at most clip_radius apart (32 at the most: a tiny radius)
  const float k = ceilf((r - 2.f * clip_radius) / clip_radius);
  const int steps = k < 32.f ? int(k) : 32;
  for (int i = 0; i <= steps; i++)
    if (overlaps_other_body(add(c, mul(way, float(i) / float(steps > 0 ? steps : 1))), clip_radius, target.get()))
      return true;
  return false;
}

Point3 TpsCamera::outOfTargetBody(const Point3 &p)
{
  ICameraTarget *ct = camera_target_of(target.get());
  Point3 a, b;
  float r = 0.f;
  if (!ct || !ct->getCameraTargetBody(a, b, r))
    return p;
  const float need = r + BODY_GAP;
  float hi = fmaxf(a.y, b.y) + need - p.y; // that high over p it is clear of the capsule's top
  if (!(segment_distance(p, a, b) < need) || !(hi > 0.f))
    return p;
  // the lowest clear height: the distance to the segment along a vertical line is convex
  float lo = 0.f;
  for (int i = 0; i < 16; i++)
  {
    const float mid = (lo + hi) * 0.5f;
    if (segment_distance(Point3(p.x, p.y + mid, p.z), a, b) < need)
      lo = mid;
    else
      hi = mid;
  }
  // up along a wall's face, but short of what lies above by the same clearance
  float up = hi + BODY_GAP;
  if (trace_ray_static_scene(p, Point3(0, 1, 0), up))
    hi = fminf(hi, fmaxf(up - BODY_GAP, 0.f));
  return Point3(p.x, p.y + hi, p.z);
}

float TpsCamera::clip_pitch(float p) const
{
  const float D = distScale * max_dist;
  if (!clipPitch || !(clip_vangle < p) || !(D > min_dist))
    return p;
  // how far the last act's clip brought the camera in
  float t = (D - dist) / (D - min_dist);
  t = t < 0.f ? 0.f : (t > 1.f ? 1.f : t);
  return p + (clip_vangle - p) * t;
}

void TpsCamera::act(float dt)
{
  if (fixed || !(fabsf(dt) >= 0x1p-64f))
    return;
  GameEntity *e = target.get();
  ICameraTarget *ct = camera_target_of(e);
  if (!ct)
    return; // nothing to follow
  if (!fixedTarget)
  {
    float tx = 0.f, ty = 0.f;
    if (PlayerController *pc = player_controller_of(e))
      tx = pc->input.turnX, ty = pc->input.turnY;
    float h = sens * tx, v = sens * (inverse ? ty : -ty);
    float k = (h != 0.f || v != 0.f) ? move_inertia : stop_inertia;
    vangleVel = vangleVel * k + v * (1.f - k);
    hangleVel = hangleVel * k + h * (1.f - k);
    setAngles(hangle + dt * hangleVel, vangle + dt * vangleVel);

    float s = 0.f;
    if (ICameraMotion *m = static_cast<ICameraMotion *>(e->getMotionFacet()))
      if (m->getInAirTime() > 0.1f && player_input_idle_time > 0.3f)
        s = m->getVel().y;
    tpsVertSpeedSamples.add(s);
    float a = tpsVertSpeedSamples.average();
    float p = vangle;
    if (a > 0.1f)
      p += (a - 0.1f) * 0.02f;
    else if (a < -0.1f)
      p += (a + 0.1f) * 0.07f;
    if (p > 1.3962634f)
      p = 1.3962634f;
    p = clip_pitch(p);
    if (p < -1.5533430f)
      p = -1.5533430f;
    dir = Point3(-sinf(hangle) * cosf(p), sinf(p), cosf(hangle) * cosf(p));
  }
  else
    hangleVel = vangleVel = 0.f;

  TMatrix T;
  ct->getCameraTargetTm(T, true);
  float kt = target_inertia * dt;
  if (kt > 1.f)
    kt = 1.f;
  float ht = 1.f - kt;
  float D = distScale * max_dist;
  Point3 P = transform(T, offset);
  Point3 S = add(mul(P, kt), mul(lookPoint, ht));
  if (fixedTarget)
    dir = normalize_or_zero(sub(fixedTargetPoint, P));

  float d = D;
  if (clip && isBlocked(S, D))
  {
    // the free distance in [lo, hi]: clip_iter bisection steps, lo when none is free
    auto search = [&](float lo, float hi) {
      for (int i = 0; i < clip_iter; i++)
      {
        float mid = (lo + hi) * 0.5f;
        if (isBlocked(S, mid))
          hi = mid;
        else
          lo = mid;
      }
      return lo;
    };
    d = search(min_dist, D);
    // Where the nearest allowed spot is blocked too, the camera comes in to the obstacle's face by
    // the same search below min_dist rather than stand inside it.
    if (d == min_dist && isBlocked(S, min_dist))
      d = search(0.f, min_dist);
  }
  float L = dist + move_back_speed * dt;
  dist = d <= L ? d : L;

  if (!fixedTarget)
    pos = sub(S, mul(dir, dist));
  else
    pos = add(mul(pos, ht), mul(sub(S, mul(dir, dist)), kt));
  // Come in close (a wall right behind her) the camera rises out of her body along the wall.
  if (clip)
    pos = outOfTargetBody(pos);
  if (fixedTarget)
    dir = normalize_or_zero(sub(S, pos));
  lookPoint = S;
  if (fixedTarget)
  {
    float y = dir.y < -1.f ? -1.f : (dir.y > 1.f ? 1.f : dir.y);
    vangle = asinf(y);
    hangle = wrap_pi(atan2f(dir.x, -dir.z) + 3.1415927f);
  }
}

// LinkCamera

LinkCamera::LinkCamera(GameEntity *t, const DataBlock *blk)
{
  target = t;
  DataBlock empty;
  const DataBlock &b = blk ? *blk : empty;
  ofs = b.getPoint3("ofs", Point3(0, 0, 0));
  axis = b.getPoint3("axis", Point3(1, 0, 0));
  up_axis = b.getPoint3("up_axis", Point3(0, 1, 0));
  move_inertia = b.getReal("move_inertia", 0.75f);
  stop_inertia = b.getReal("stop_inertia", 0.f);
  fov = b.getReal("fov", 1.3f);
  ICameraTarget *ct = camera_target_of(t);
  pos = ct ? ct->getCameraTargetPos() : Point3(0, 0, 0);
  dir = Point3(0, 0, 1);
  up = Point3(0, 1, 0);
  fixedTm.identity();
}

bool LinkCamera::getCameraTm(TMatrix &tm)
{
  if (fixed)
    tm = fixedTm;
  else
    camera_look_tm(dir, pos, up, tm);
  return true;
}

void LinkCamera::getPosDir(Point3 &p, Point3 &d)
{
  p = fixed ? pos : add(pos, dir);
  d = dir;
}

void LinkCamera::act(float)
{
  ICameraTarget *ct = camera_target_of(target.get());
  if (!ct)
    return;
  TMatrix T;
  ct->getCameraTargetTm(T, false);
  pos = transform(T, ofs);
  dir = rotate(T, axis);
  up = rotate(T, up_axis);
}

void LinkCamera::setFixedTm(bool f, const TMatrix &tm)
{
  fixed = f;
  if (!f)
    return;
  fixedTm = tm;
  pos = tmops::axis(tm, 3);
  dir = normalize_or_zero(tmops::axis(tm, 2));
}

void LinkCamera::getViewTm(TMatrix &itm, TMatrix &tm)
{
  getCameraTm(tm);
  if (!inverse_tm(tm, itm))
  {
    // A singular camera (zero axes) has no inverse: zero axes, the position negated.
    memset(&itm, 0, sizeof(itm));
    set_axis(itm, 3, mul(tmops::axis(tm, 3), -1.f));
  }
}

// Settings

CamerasConfig load_cameras_config(const char *fn)
{
  static DataBlock blk;
  blk.reset();
  if (fn && file_exists(fn))
    if (!blk.load(fn))
      blk.reset();
  CamerasConfig c;
  c.useTpsCamera = blk.getBool("use_tps_camera", false);
  c.tps = blk.getBlockByName("TpsCamera");
  c.link = blk.getBlockByName("link_camera");
  return c;
}
