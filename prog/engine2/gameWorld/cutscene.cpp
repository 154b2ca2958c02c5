// Cutscene camera controller and the script class that drives it.
#include <gameWorld/ost_cutscene.h>
#include <gameWorld/ost_cameraFilters.h>
#include <gameWorld/ost_cameraPaths.h>
#include <bindSquirrel/ost_sqClass.h>
#include <bindSquirrel/ost_sqFunc.h>
#include <bindSquirrel/ost_sqFunction.h>
#include <bindSquirrel/ost_squirrelVM.h>
#include <anim/ost_animData.h>
#include <ioSys/ost_fileIo.h>
#include <math/ost_quatEuler.h>
#include <math/ost_tmatrixOps.h>
#include <math.h>
#include <string.h>

using namespace tmops;

static const float CS_DEG_TO_RAD = 0.017453292f;
static const float CS_RAD_TO_DEG = 57.29578f;

// The spline built most recently and its point list. buildSpline sets both, and buildSpline and
// clearSplines null them before the slot they point into is replaced or destroyed. The point
// list's address stays valid as the splines vector grows because each SplineSlot lives behind a
// unique_ptr.
const BezierSpline *lastBuiltSpline = nullptr;
const std::vector<Point3> *lastBuiltSplinePoints = nullptr;

// A zero-length input gives the zero vector instead of a division by zero.
static Point3 cs_normalize(const Point3 &v)
{
  float l = length(v);
  return l > 0.f ? mul(v, 1.f / l) : Point3(0, 0, 0);
}

// CutsceneCamera

CutsceneCamera::CutsceneCamera() : fly(get_fly_mode_controller()) { tm.identity(); }

// Mouse input goes to the fly controller only in fly mode. Otherwise false is returned and the
// event is left to others.
bool CutsceneCamera::onMouseEvent(float x, float y, int buttons, int flags, void *event)
{
  return flyMode ? fly->onMouseEvent(x, y, buttons, flags, event) : false;
}

bool CutsceneCamera::onKeyboardEvent(int key_code, int event_id, void *event)
{
  // Any key counts as activity, in fly mode too, so timeSinceKeyPressed measures idle time across
  // both modes.
  timeSinceKey = 0.f;
  if (flyMode)
    return fly->onKeyboardEvent(key_code, event_id, event);
  // Outside fly mode, releasing Escape (the key-up event, not the press) ends the cutscene through
  // the script hook. In fly mode Escape goes to the fly controller instead.
  if (key_code == KEY_ESCAPE && event_id == keyboard_up_event_id())
  {
    call_script_break_cutscene();
    return true;
  }
  return false;
}

bool CutsceneCamera::onShortcut(int id)
{
  timeSinceKey = 0.f;
  return flyMode ? fly->onShortcut(id) : false;
}

void CutsceneCamera::act(float mouse_dx, float mouse_dy)
{
  // The idle timer runs on the global frame step camera_controller_act_dt, not on the mouse deltas
  // passed in.
  timeSinceKey += camera_controller_act_dt;
  if (flyMode)
    fly->act(mouse_dx, mouse_dy);
}

bool CutsceneCamera::getCameraTm(TMatrix &out)
{
  // Outside fly mode the scripted tm is the result. In fly mode, out is pre-filled with tm before
  // the fly controller's getCameraTm, and its return value is passed on.
  out = tm;
  return flyMode ? fly->getCameraTm(out) : true;
}

// Direction helpers

// v rotated about the unit axis n by a (right-handed).
static Point3 cs_rotate(const Point3 &n, float a, const Point3 &v)
{
  // Rotation about a unit axis: v·cos a + (n×v)·sin a + n(n·v)(1−cos a). For n=(0,1,0), a=π/2 and
  // v=(0,0,1), the result is (1,0,0).
  float c = cosf(a), s = sinf(a);
  return add(add(mul(v, c), mul(cross(n, v), s)), mul(n, dot(n, v) * (1.f - c)));
}

void tmOfDir(const Point3 &d, TMatrix &tm)
{
  // d holds yaw, pitch and roll in degrees. Only the three rotation axes are written, so the
  // position in axis 3 survives, and nativeSetCameraDir relies on this. With yaw=pitch=0,
  // f=(0,0,1), r=(1,0,0), up=(0,1,0) and axis 0 = up×f = (1,0,0).
  float yaw = d.x * CS_DEG_TO_RAD, pitch = d.y * CS_DEG_TO_RAD, roll = d.z * CS_DEG_TO_RAD;
  Point3 f(sinf(yaw) * cosf(pitch), sinf(pitch), cosf(yaw) * cosf(pitch));
  Point3 r(cosf(yaw), 0.f, -sinf(yaw));
  Point3 y = cs_rotate(f, -roll, cross(f, r));
  set_axis(tm, 2, f);
  set_axis(tm, 1, y);
  set_axis(tm, 0, cross(y, f));
}

Point3 dirOfTm(const TMatrix &tm)
{
  // The rotation goes through a quaternion to Euler angles and is returned in degrees as (h, −b,
  // a). nativeStart and closeAnimCamera use this to turn a matrix back into dir.
  Quat q = quat_from_tm(tm);
  float h, a, b;
  quat_to_euler(q, h, a, b);
  return Point3(h * CS_RAD_TO_DEG, -b * CS_RAD_TO_DEG, a * CS_RAD_TO_DEG);
}

float splineDist(const BezierSpline &spline, float k)
{
  // Maps a fraction k of the spline's length to an arc distance. A zero or non-finite length, or a
  // non-finite product, gives 0.
  float L = spline.len, s = k * L;
  if (!(L > 0.f) || !isfinite(s))
    return 0.f;
  if (spline.closed)
  {
    s = fmodf(s, L); // the same as repeated steps of L, without a long loop
    // Closed splines wrap: with L=10, k=1.25 gives 2.5 and k=−0.25 gives −2.5+10=7.5. Open splines
    // clamp to [0, L−0.0001] instead.
    if (s < 0.f)
      s += L;
  }
  else if (s > L)
    s = L - 0.0001f;
  else if (s < 0.f)
    s = 0.f;
  return s;
}

// NativeCutsceneController

NativeCutsceneController::~NativeCutsceneController()
{
  // Its camera must not stay current once it is gone.
  if (camera && currentCameraController == camera.get())
    switch_camera_controller(savedController);
  // Also drops the lastBuilt pointers when they refer to this controller's splines.
  clearSplines();
}

void NativeCutsceneController::nativeStart()
{
  if (!camera)
    camera = std::make_unique<CutsceneCamera>();
  // Only a controller other than our own camera is saved. A repeated start therefore still returns
  // to the view that was active before the cutscene.
  if (currentCameraController != camera.get())
    savedController = currentCameraController;
  TMatrix m;
  m.identity();
  // The cutscene begins from the previous view's matrix and fov; with no previous controller it
  // begins from identity.
  if (savedController)
    savedController->getCameraTm(m);
  camera->tm = m;
  pos = axis(m, 3);
  dir = dirOfTm(m);
  if (savedController)
    savedController->getFov(fov);
  switch_camera_controller(camera.get());
}

void NativeCutsceneController::nativeStop()
{
  // savedController is cleared, so a second stop does not switch again. The camera object itself
  // is kept for the next start.
  if (savedController)
  {
    switch_camera_controller(savedController);
    savedController = nullptr;
  }
  clearSplines();
}

void NativeCutsceneController::showMouseCursor(bool on)
{
  if (camera)
    camera->showMouse = on;
}

float NativeCutsceneController::timeSinceKeyPressed() { return camera ? camera->timeSinceKey : 0.f; }

void NativeCutsceneController::setFlyMode(bool on)
{
  if (!camera)
    return;
  // Only turning fly mode on from off hands the current scripted matrix to the fly controller, so
  // free flight starts from the cutscene view. Turning it on again does not reset the fly
  // controller.
  if (!camera->flyMode && on)
    camera->fly->setCameraTm(camera->tm);
  camera->flyMode = on;
}

Point3 NativeCutsceneController::nativeGetDirByTarget(const Point3 &from, const Point3 &to)
{
  // yaw = atan2(x, z), so yaw 0 looks along +z and 90° along +x, as tmOfDir's forward vector
  // expects. From (0,0,0) to (1,0,1), d≈(0.707,0,0.707), which gives (45, 0, 0). Equal points give
  // (0, 0, 0).
  Point3 d = cs_normalize(sub(to, from));
  float yaw = atan2f(d.x, d.z);
  while (yaw > 3.1415927f)
    yaw -= 6.2831855f;
  while (yaw < -3.1415927f)
    yaw += 6.2831855f;
  // The clamp keeps rounding from pushing y past ±1 and making asinf return NaN.
  float y = d.y < -1.f ? -1.f : (d.y > 1.f ? 1.f : d.y);
  dirResult = Point3(yaw * CS_RAD_TO_DEG, asinf(y) * CS_RAD_TO_DEG, 0.f);
  return dirResult;
}

void NativeCutsceneController::nativeSetCameraPos(const Point3 &p)
{
  if (!camera)
    return;
  pos = p;
  // Only the translation column changes; the direction is kept.
  set_axis(camera->tm, 3, p);
}

void NativeCutsceneController::nativeSetCameraDir(const Point3 &a)
{
  if (!camera)
    return;
  dir = a;
  tmOfDir(a, camera->tm);
}

void NativeCutsceneController::nativeSetCameraFov(float f)
{
  if (!camera)
    return;
  // The controller's fov and the camera's fov are kept equal.
  camera->fov = fov = f;
}

void NativeCutsceneController::nativeBlendCameraPos(const Point3 &a, const Point3 &b, float t)
{
  // Linear interpolation. t is not clamped, so values outside [0,1] extrapolate: a=(0,0,0),
  // b=(10,0,0), t=0.3 gives (3,0,0).
  nativeSetCameraPos(add(a, mul(sub(b, a), t)));
}

void NativeCutsceneController::nativeBlendCameraFov(float a, float b, float t) { nativeSetCameraFov(a + (b - a) * t); }

static Quat cs_quat_of_dir(const Point3 &a)
{
  // Degrees are converted here; nativeBlendCameraAround passes its angles to quat_from_euler
  // without this conversion.
  return quat_from_euler(a.x * CS_DEG_TO_RAD, a.y * CS_DEG_TO_RAD, a.z * CS_DEG_TO_RAD);
}

void NativeCutsceneController::nativeBlendCameraDir(const Point3 &a, const Point3 &b, float t)
{
  if (!camera)
    return;
  Quat qa = cs_quat_of_dir(a), qb = cs_quat_of_dir(b), q;
  // c is the quaternion dot product, the cosine of the angle between the two rotations.
  float c = qa.x * qb.x + qa.y * qb.y + qa.z * qb.z + qa.w * qb.w;
  float ka, kb;
  // For nearly equal rotations, plain lerp weights avoid dividing by a sine near zero.
  if (c >= 0.9999f)
    ka = 1.f - t, kb = t;
  else if (c <= -0.9999f)
    ka = t - 1.f, kb = t;
  else
  {
    float th = acosf(c);
    // For c<0, th becomes the angle to −qa and ka is negated. The blend then runs from −qa, along
    // the shorter arc.
    if (c < 0.f)
      th = 3.1415927f - th;
    float s = sinf(th);
    ka = sinf((1.f - t) * th) / s;
    kb = sinf(t * th) / s;
    if (c < 0.f)
      ka = -ka;
  }
  q.x = qa.x * ka + qb.x * kb;
  q.y = qa.y * ka + qb.y * kb;
  q.z = qa.z * ka + qb.z * kb;
  q.w = qa.w * ka + qb.w * kb;
  float h, at, bk;
  quat_to_euler(q, h, at, bk);
  nativeSetCameraDir(Point3(h * CS_RAD_TO_DEG, at * CS_RAD_TO_DEG, bk * CS_RAD_TO_DEG));
}

void NativeCutsceneController::nativeBlendCameraAround(const Point3 &p, const Point3 &centre, const Point3 &angles, float t)
{
  if (!camera)
    return;
  // Rotates p about centre by the angles scaled by t: t=0 leaves p where it is and t=1 applies the
  // full rotation. Only the position changes.
  Quat q = quat_from_euler(angles.x * t, angles.y * t, angles.z * t);
  TMatrix r;
  tm_from_quat(q, r);
  nativeSetCameraPos(add(centre, rotate(r, sub(p, centre))));
}

void NativeCutsceneController::filterCameraSmooth(bool bp, bool bd, bool bf, float weight, float duration)
{
  // Each call adds another filter to the scene's list; filters pile up until clearfilterCamera.
  // Without a scene nothing happens.
  if (GameScene *s = get_game_scene())
    s->addCameraFilter(new CameraSmoothFilter(s, bp, bd, bf, weight, duration));
}

void NativeCutsceneController::filterCameraShakePos(const Point3 &d, float amplitude, float damping, float frequency,
  float threshold)
{
  if (GameScene *s = get_game_scene())
    s->addCameraFilter(new CameraShakePosFilter(s, d, amplitude, damping, frequency, threshold));
}

void NativeCutsceneController::filterCameraShakeDir(const Point3 &angles, float damping, float frequency, float threshold)
{
  if (GameScene *s = get_game_scene())
    s->addCameraFilter(new CameraShakeDirFilter(s, angles, damping, frequency, threshold));
}

void NativeCutsceneController::filterCameraShakeFov(float amplitude, float damping, float frequency, float threshold)
{
  if (GameScene *s = get_game_scene())
    s->addCameraFilter(new CameraShakeFovFilter(s, amplitude, damping, frequency, threshold));
}

void NativeCutsceneController::clearfilterCamera()
{
  if (GameScene *s = get_game_scene())
    s->clearCameraFilterList();
}

int NativeCutsceneController::findSpline(const char *name) const
{
  if (!name)
    return -1;
  // A linear search by name. The index is shared by splineNames and splines; a null or unknown
  // name gives −1.
  for (size_t i = 0; i < splineNames.size(); i++)
    if (splineNames[i] == name)
      return int(i);
  return -1;
}

void NativeCutsceneController::addSplinePoint(const char *name, const Point3 &p)
{
  if (!name)
    return;
  int i = findSpline(name);
  if (i < 0)
  {
    i = int(splineNames.size());
    splineNames.push_back(name);
  }
  // Keeps splines at least as long as splineNames, so index i is valid for a newly added name.
  while (int(splines.size()) <= i)
    splines.push_back(std::make_unique<SplineSlot>());
  // Points accumulate in call order, duplicates included. They take effect only at the next
  // buildSpline.
  splines[i]->points.push_back(p);
}

void NativeCutsceneController::buildSpline(const char *name, bool closed)
{
  int i = findSpline(name);
  if (i < 0)
    return;
  SplineSlot &s = *splines[i];
  // The old spline is destroyed by the reset below, so the globals are cleared first if they point
  // at it.
  if (s.spline.get() == lastBuiltSpline)
    lastBuiltSpline = nullptr, lastBuiltSplinePoints = nullptr;
  s.spline.reset(new_bezier_spline());
  build_bezier_spline(s.points.data(), *s.spline, int(s.points.size()), closed);
  lastBuiltSpline = s.spline.get();
  lastBuiltSplinePoints = &s.points;
}

// Returns the index plus one, so 0 means the name is unknown. getSplineNext is bound to this same
// function.
int NativeCutsceneController::getSplineStart(const char *name) { return findSpline(name) + 1; }

BezierSpline *NativeCutsceneController::builtSpline(const char *name)
{
  int i = findSpline(name);
  if (i < 0 || !splines[i]->spline || splines[i]->spline->segCount <= 0)
    return nullptr; // never built, or too few points: nothing to move along
  return splines[i]->spline.get();
}

void NativeCutsceneController::nativeMovePosBySpline(const char *name, float k)
{
  BezierSpline *sp = builtSpline(name);
  if (!sp || !camera)
    return;
  nativeSetCameraPos(sp->getPoint(splineDist(*sp, k)));
}

void NativeCutsceneController::nativeMoveBySpline(const char *name, const Point3 &offset, float k, float curve_scale,
  float bank_scale)
{
  BezierSpline *sp = builtSpline(name);
  if (!sp || !camera)
    return;
  float s = splineDist(*sp, k);
  Point3 p = sp->getPoint(s);
  nativeSetCameraPos(p);
  Point3 d;
  // The heading aims at the point 0.01 further along. Near the end it comes from the point 0.01
  // behind, since on an open spline a look-ahead would clamp onto p itself and give a zero
  // direction.
  if (k <= 0.99f)
    d = nativeGetDirByTarget(p, sp->getPoint(splineDist(*sp, k + 0.01f)));
  else
    d = nativeGetDirByTarget(sp->getPoint(splineDist(*sp, k - 0.01f)), p);

  float u;
  int seg = sp->getSegmentAtDist(s, u);
  const BezierSplineSegment &g = sp->segs[seg];
  Point3 d1 = g.tangent(u);
  // d2 is the segment cubic's second derivative in u, 2·c2 + 6·c3·u.
  Point3 d2 = add(mul(g.c2, 2.f), mul(g.c3, 6.f * u));
  float h2 = d1.x * d1.x + d1.z * d1.z;
  float roll = 0.f;
  float M = 1.f / curve_scale;
  if (h2 > 0.f && isfinite(M))
  {
    // Curvature of the path projected onto the horizontal xz-plane. A vertical tangent (h2=0) or
    // curve_scale 0 (M infinite) leaves the roll at 0.
    float kappa = fabsf(d1.z * d2.x - d1.x * d2.z) / (h2 * sqrtf(h2));
    if (kappa > fabsf(M))
      kappa = fabsf(M);
    // kappa is capped at |M|, so the roll's size is at most bank_scale degrees. With curve_scale
    // 10 (M=0.1), kappa 0.05 and bank_scale 20, the roll is −10. Its sign follows curve_scale, not
    // the direction of the turn.
    roll = M != 0.f ? -(kappa / M) * bank_scale : 0.f;
    if (!isfinite(roll))
      roll = 0.f;
  }
  // offset is added to yaw, pitch and roll in degrees.
  nativeSetCameraDir(add(offset, Point3(d.x, d.y, roll)));
}

void NativeCutsceneController::clearSplines()
{
  for (auto &s : splines)
    if (s->spline && s->spline.get() == lastBuiltSpline)
      lastBuiltSpline = nullptr, lastBuiltSplinePoints = nullptr;
  splines.clear();
  splineNames.clear();
}

// Animated camera

void AnimCamera::release()
{
  if (anim)
    anim->delRef();
  anim = nullptr;
}

// The track of a group for the node name (the first one when the name is empty), or null.
static const AnimChan *cs_track(const AnimDataChannel &g, const std::string &node)
{
  // Bounded by both nodeNum and the vector's size. An empty name takes the first track, and null
  // names never match.
  for (int i = 0; i < g.nodeNum && i < g.nodeAnim.size(); i++)
    if (node.empty() || (i < g.nodeName.size() && g.nodeName[i] && node == g.nodeName[i]))
      return &g.nodeAnim[i];
  return nullptr;
}

void AnimCamera::sample(float k)
{
  if (!anim)
    return;
  const AnimChan *posTrack = nullptr, *rotTrack = nullptr;
  // No break: the last matching channel wins.
  for (int i = 0; i < anim->point3Channels.count; i++)
    if (anim->point3Channels.ch[i].channelType == ANIMCH_POS)
      if (const AnimChan *c = cs_track(anim->point3Channels.ch[i], nodeName))
        posTrack = c;
  for (int i = 0; i < anim->quatChannels.count; i++)
    if (anim->quatChannels.ch[i].channelType == ANIMCH_ROT)
      if (const AnimChan *c = cs_track(anim->quatChannels.ch[i], nodeName))
        rotTrack = c;
  if (posTrack)
  {
    // Key times are in milliseconds and k is a fraction of the last key's time. With a last key of
    // 4000 and k=0.5, time=2.0 and t=2000.
    float last = posTrack->numKeys > 0 ? float(posTrack->keyTimes[posTrack->numKeys - 1]) : 0.f;
    time = last * 0.001f * k;
    float ms = time * 1000.f;
    // Clamping to ±2e9 keeps the int conversion in range.
    int t = isfinite(ms) && fabsf(ms) < 2e9f ? int(ms) : (ms > 0 ? 2000000000 : -2000000000);
    set_axis(tm, 3, posTrack->samplePoint3(t));
    // Rotation is applied only together with a position track. Only axes 0–2 are copied from r, so
    // the sampled position stays.
    if (rotTrack)
    {
      Quat q = rotTrack->sampleQuat(t);
      // A zero quaternion has no rotation, so identity axes are used.
      if (q.x == 0.f && q.y == 0.f && q.z == 0.f && q.w == 0.f)
      {
        set_axis(tm, 0, Point3(1, 0, 0));
        set_axis(tm, 1, Point3(0, 1, 0));
        set_axis(tm, 2, Point3(0, 0, 1));
      }
      else
      {
        TMatrix r;
        tm_from_quat(q, r);
        for (int a = 0; a < 3; a++)
          set_axis(tm, a, axis(r, a));
      }
    }
  }
}

void NativeCutsceneController::loadAnimCamera(const char *file_name, const char *)
{
  // The earlier animation's reference is dropped before a new one is made.
  animCamera.release();
  AnimData *a = new AnimData;
  a->addRef();
  bool ok = false;
  if (file_name && *file_name)
  {
    FileLoadCB cb(file_name);
    // The animation is kept only if the file opens, loads and has at least one point3 channel;
    // otherwise its only reference is dropped.
    ok = cb.fileHandle && a->load(cb) && a->point3Channels.count > 0;
  }
  if (ok)
  {
    animCamera.anim = a;
    animCamera.time = 0.f;
    animCamera.sample(0.f);
  }
  else
    a->delRef();
  // The fov in effect at load is held for the whole animation by updateAnimCamera.
  animCamera.fov = camera ? camera->fov : fov;
}

void NativeCutsceneController::updateAnimCamera(float k)
{
  if (!camera)
    return;
  // With no animation loaded, sample does nothing and the last matrix is copied again.
  animCamera.sample(k);
  camera->tm = animCamera.tm;
  camera->fov = animCamera.fov;
}

void NativeCutsceneController::closeAnimCamera()
{
  if (!camera)
    return;
  // Hands the final animated view back to pos, dir and fov, so later scripted calls continue from
  // it.
  pos = axis(camera->tm, 3);
  dir = dirOfTm(camera->tm);
  fov = camera->fov = animCamera.fov;
  animCamera.release();
}

// Script hooks

static void cs_call_root_hook(const char *name, const float *arg)
{
  // No VM or no such root function means the hook is silently skipped.
  HSQUIRRELVM v = SquirrelVM::getVMPtr();
  if (!v)
    return;
  SquirrelRef root = SquirrelVM::getRootTable();
  SquirrelRef fn = root.getValue(name);
  if (fn.isNull())
    return;
  // The stack top is saved so that every path returns the stack to its size before the call.
  SQInteger top = sq_gettop(v);
  fn.push();
  // The root table is pushed as the call's this; the argument count passed to sq_call includes it.
  root.push();
  if (arg)
    sq_pushfloat(v, *arg);
  if (SQ_FAILED(sq_call(v, arg ? 2 : 1, SQFalse, SQTrue)))
  {
    // On failure the stack is restored before the failure is reported.
    sq_settop(v, top);
    sq_function_call_failed(arg ? 1 : 0);
  }
  sq_settop(v, top);
}

void call_script_update_cutscene(float dt) { cs_call_root_hook("script_update_cutscene", &dt); }
void call_script_break_cutscene() { cs_call_root_hook("script_break_cutscene", nullptr); }

// Script class

namespace
{
SQInteger cs_ctor(HSQUIRRELVM v)
{
  // The controller is placement-constructed in object_allocator memory and attached to the script
  // instance.
  return sq_set_instance(v, new (object_allocator->alloc(sizeof(NativeCutsceneController))) NativeCutsceneController());
}
// Thin forwarders from the script class to the controller's methods, with no logic of their own.
void cs_start(NativeCutsceneController *c) { c->nativeStart(); }
void cs_stop(NativeCutsceneController *c) { c->nativeStop(); }
void cs_show_mouse(NativeCutsceneController *c, bool on) { c->showMouseCursor(on); }
float cs_time_since_key(NativeCutsceneController *c) { return c->timeSinceKeyPressed(); }
void cs_set_fly(NativeCutsceneController *c, bool on) { c->setFlyMode(on); }
Point3 cs_get_pos(NativeCutsceneController *c) { return c->nativeGetCurPos(); }
Point3 cs_get_dir(NativeCutsceneController *c) { return c->nativeGetCurDir(); }
float cs_get_fov(NativeCutsceneController *c) { return c->nativeGetCurFov(); }
Point3 cs_dir_by_target(NativeCutsceneController *c, const Point3 &a, const Point3 &b)
{
  return c->nativeGetDirByTarget(a, b);
}
void cs_set_pos(NativeCutsceneController *c, const Point3 &p) { c->nativeSetCameraPos(p); }
void cs_set_dir(NativeCutsceneController *c, const Point3 &p) { c->nativeSetCameraDir(p); }
void cs_set_fov(NativeCutsceneController *c, float f) { c->nativeSetCameraFov(f); }
void cs_blend_pos(NativeCutsceneController *c, const Point3 &a, const Point3 &b, float t)
{
  c->nativeBlendCameraPos(a, b, t);
}
void cs_blend_dir(NativeCutsceneController *c, const Point3 &a, const Point3 &b, float t)
{
  c->nativeBlendCameraDir(a, b, t);
}
void cs_blend_fov(NativeCutsceneController *c, float a, float b, float t) { c->nativeBlendCameraFov(a, b, t); }
void cs_blend_around(NativeCutsceneController *c, const Point3 &p, const Point3 &cn, const Point3 &a, float t)
{
  c->nativeBlendCameraAround(p, cn, a, t);
}
void cs_smooth(NativeCutsceneController *c, bool p, bool d, bool f, float w, float dur)
{
  c->filterCameraSmooth(p, d, f, w, dur);
}
void cs_shake_pos(NativeCutsceneController *c, const Point3 &d, float a, float dm, float fr, float th)
{
  c->filterCameraShakePos(d, a, dm, fr, th);
}
void cs_shake_dir(NativeCutsceneController *c, const Point3 &a, float dm, float fr, float th)
{
  c->filterCameraShakeDir(a, dm, fr, th);
}
void cs_shake_fov(NativeCutsceneController *c, float a, float dm, float fr, float th)
{
  c->filterCameraShakeFov(a, dm, fr, th);
}
void cs_clear_filters(NativeCutsceneController *c) { c->clearfilterCamera(); }
void cs_add_point(NativeCutsceneController *c, const char *n, const Point3 &p) { c->addSplinePoint(n, p); }
void cs_build(NativeCutsceneController *c, const char *n, bool closed) { c->buildSpline(n, closed); }
int cs_spline_start(NativeCutsceneController *c, const char *n) { return c->getSplineStart(n); }
void cs_move_pos(NativeCutsceneController *c, const char *n, float k) { c->nativeMovePosBySpline(n, k); }
void cs_move(NativeCutsceneController *c, const char *n, const Point3 &o, float k, float cs, float bs)
{
  c->nativeMoveBySpline(n, o, k, cs, bs);
}
void cs_load_anim(NativeCutsceneController *c, const char *f, const char *n) { c->loadAnimCamera(f, n); }
void cs_update_anim(NativeCutsceneController *c, float k) { c->updateAnimCamera(k); }
void cs_close_anim(NativeCutsceneController *c) { c->closeAnimCamera(); }
} // namespace

void bind_cutscene_controller()
{
  ScriptClassDefBase def("NativeCutsceneController", nullptr, SqClassTag<NativeCutsceneController>::tag(),
    SQ_NATIVE(cs_ctor));
  const SquirrelRef &c = def.cls;
  // If the class could not be created, no methods are bound.
  if (c.isNull())
    return;
  bind_table_method(c, "nativeStart", cs_start);
  bind_table_method(c, "nativeStop", cs_stop);
  bind_table_method(c, "showMouseCursor", cs_show_mouse);
  bind_table_method(c, "timeSinceKeyPressed", cs_time_since_key);
  bind_table_method(c, "setFlyMode", cs_set_fly);
  bind_table_method(c, "nativeGetCurPos", cs_get_pos);
  bind_table_method(c, "nativeGetCurDir", cs_get_dir);
  bind_table_method(c, "nativeGetCurFov", cs_get_fov);
  bind_table_method(c, "nativeGetDirByTarget", cs_dir_by_target);
  bind_table_method(c, "nativeSetCameraPos", cs_set_pos);
  bind_table_method(c, "nativeSetCameraDir", cs_set_dir);
  bind_table_method(c, "nativeSetCameraFov", cs_set_fov);
  bind_table_method(c, "nativeBlendCameraPos", cs_blend_pos);
  bind_table_method(c, "nativeBlendCameraDir", cs_blend_dir);
  bind_table_method(c, "nativeBlendCameraFov", cs_blend_fov);
  bind_table_method(c, "nativeBlendCameraAround", cs_blend_around);
  bind_table_method(c, "filterCameraSmooth", cs_smooth);
  bind_table_method(c, "filterCameraShakePos", cs_shake_pos);
  bind_table_method(c, "filterCameraShakeDir", cs_shake_dir);
  bind_table_method(c, "filterCameraShakeFov", cs_shake_fov);
  bind_table_method(c, "clearfilterCamera", cs_clear_filters);
  bind_table_method(c, "addSplinePoint", cs_add_point);
  bind_table_method(c, "buildSpline", cs_build);
  bind_table_method(c, "getSplineStart", cs_spline_start);
  // Bound to the same function as getSplineStart.
  bind_table_method(c, "getSplineNext", cs_spline_start);
  bind_table_method(c, "nativeMovePosBySpline", cs_move_pos);
  bind_table_method(c, "nativeMoveBySpline", cs_move);
  bind_table_method(c, "loadAnimCamera", cs_load_anim);
  bind_table_method(c, "updateAnimCamera", cs_update_anim);
  bind_table_method(c, "closeAnimCamera", cs_close_anim);
}
