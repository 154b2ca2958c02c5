// AnimPlanesFx and AnimPlanes2Fx: curve-driven planes, one per description.
#include <fx/ost_animPlanes.h>
#include "fxClassCommon.h"
#include <3d/ost_drv3d.h>
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <math.h>
#include <stdint.h>

using namespace fxvec;

// 2π rounded to float; curve values counted in turns and random angles are multiplied by it to get
// radians.
static constexpr float TWO_PI = 6.2831855f;

EffectFactory *get_anim_planes_fx_factory()
{
  // A function-local static, so the factory is built on the first call and every later call
  // returns the same address.
  static FxClassFactory<AnimPlanesFxEffect> factory("AnimPlanesFx");
  return &factory;
}

EffectFactory *get_anim_planes2_fx_factory()
{
  static FxClassFactory<AnimPlanes2FxEffect> factory("AnimPlanes2Fx");
  return &factory;
}

// Fills a camera frame from the current view's position and basis and the combined transform;
// buildParticles reads it for facing, camera shift and sort keys.
void fx_current_camera_frame(FxCameraFrame &cam)
{
  cam.pos = current_view.pos;
  cam.right = current_view.right;
  cam.up = current_view.up;
  cam.forward = current_view.forward;
  get_combined_tm(cam.combined);
  // If the projection cannot be read, the frame carries the identity rather than whatever was in
  // cam.proj before.
  if (!gettm(TM_PROJ, &cam.proj))
    cam.proj.identity();
}

// Picks which of frame_count frames plays at life fraction t when the sequence repeats cycles
// times over the life. With 16 frames and one cycle, t=0.5 gives rint(7.5)=8, and t=1 gives
// rint(15.5)=16, which wraps to frame 0.
int64_t anim_plane_frame(int64_t frame_count, float cycles, float t)
{
  // One frame or none can only show frame 0; this also keeps the modulo below from dividing by
  // zero.
  if (frame_count <= 1)
    return 0;
  double k = rint(double(float(frame_count) * cycles * t) - 0.5);
  if (!(k > -9e18 && k < 9e18)) // NaN and huge values take frame 0
    return 0;
  // C++ % keeps the sign of the dividend, so a negative k leaves a negative remainder that is
  // moved up by one period: k=-3 with 16 frames gives 13.
  int64_t f = int64_t(k) % frame_count;
  return f < 0 ? f + frame_count : f;
}

AnimPlanesFxEffect::AnimPlanesFxEffect()
{
  // A fresh effect has an identity placement and its own seed from the global random source.
  tm.identity();
  seed = global_rnd();
}

// Copies share the loaded descriptions but not the emitter: a clone is made so each effect owns
// the one it releases. The texture gets an extra reference because each destructor releases one.
AnimPlanesFxEffect::AnimPlanesFxEffect(const AnimPlanesFxEffect &o) :
  EffectObject(o),
  seed(o.seed),
  shader(o.shader),
  planes(o.planes),
  tm(o.tm),
  tmScale(o.tmScale),
  instances(o.instances),
  particles(o.particles),
  sortOrder(o.sortOrder),
  frameGrid(o.frameGrid)
{
  for (int k = 0; k < 3; k++)
    colorMult[k] = o.colorMult[k];
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(shader.texture);
}

AnimPlanesFxEffect::~AnimPlanesFxEffect()
{
  fx_texture_release(shader.texture);
  fx_emitter_assign(emitter, nullptr);
}

EffectObject *AnimPlanesFxEffect::clone() { return fx_clone_reseeded(*this); }

EffectObject *AnimPlanes2FxEffect::clone() { return fx_clone_reseeded(*this); }

// Reads, in order: the effect and params version checks, the seed, the shader block, the
// description count, each description, and the emitter block. It then sizes the per-plane state to
// match. A failure part-way returns false with the pieces read so far already in place.
bool AnimPlanesFxEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  using namespace fxblob;
  const char *p = data;
  int left = size;
  // frameGrid selects the AnimPlanes2 layout. It decides the record names given to every version
  // check, the per-description blob size, and whether the frame-grid fields are read.
  const AnimRecordNames &names = frameGrid ? anim_plane2_names : anim_plane_names;
  if (!FX_BLOB_VERSION(p, left, 1, frameGrid ? "AnimPlanes2FxEffect::loadParamsData" : "AnimPlanesFxEffect::loadParamsData"))
    return false;
  if (!FX_BLOB_VERSION(p, left, 1, frameGrid ? "AnimPlanes2FxParams::load" : "AnimPlanesFxParams::load") ||
      !read_int(p, left, seed))
    return false;
  // The old texture reference is dropped before the shader block is reset and reloaded, so a
  // reload does not hold two references.
  fx_texture_release(shader.texture);
  shader = StdFxShaderParams();
  int n = 0;
  // the descriptions are checked against the bytes left before anything is allocated
  if (!shader.load(p, left, cb) || !read_count(p, left, n, frameGrid ? ANIM_PLANE2_BLOB_SIZE : ANIM_PLANE_BLOB_SIZE) ||
      n > MAX_PLANES)
    return false;
  // clearAndShrink then resizeExact gives exactly n entries, and each is assigned a fresh default
  // before loading into it.
  planes.clearAndShrink();
  planes.resizeExact(n);
  for (AnimPlaneParams &pp : planes)
  {
    pp = AnimPlaneParams();
    if (!pp.load(p, left, frameGrid, names, frameGrid ? "AnimPlane2Params::load" : "AnimPlaneParams::load"))
      return false;
  }
  // A new StdEmitter replaces any emitter set earlier through HUID_EMITTER, and its parameters
  // come next in the blob.
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  // update and buildParticles index planes, instances and particles with the same i, so all three
  // tables are kept at length n.
  instances.clearAndShrink();
  instances.resizeExact(n);
  for (AnimPlaneInstance &in : instances)
    in = AnimPlaneInstance();
  particles.clearAndShrink();
  particles.resizeExact(n);
  for (FxParticle &q : particles)
    q = FxParticle{};
  sortOrder.clearAndShrink();
  return true;
}

// Parameter handling shared by the placed effects. A null value is ignored for every id except
// HUID_EMITTER, where null is handed to fx_emitter_assign just as the destructor does to drop the
// emitter.
void fx_placed_set_param(uint32_t id, void *value, EmitterObject *&emitter, TMatrix &tm, float &tm_scale,
  float color_mult[3], int &seed)
{
  if (!value && id != HUID_EMITTER)
    return;
  switch (id)
  {
    case HUID_EMITTER: fx_emitter_assign(emitter, (EmitterObject *)value); break;
    // The emitter's transform is forwarded to it as HUID_TM, and is silently ignored while there
    // is no emitter.
    case HUID_EMITTER_TM:
      if (emitter)
        emitter->setParam(HUID_TM, value);
      break;
    case HUID_COLOR_MULT: memcpy(color_mult, value, 3 * sizeof(float)); break;
    case HUID_SEED: seed = *(const int *)value; break;
    case HUID_TM:
      tm = *(const TMatrix *)value;
      // The scale is taken as the length of the first column. A transform with uniform scale 2
      // gives tmScale 2, which doubles every plane's size in buildParticles.
      tm_scale = length(tm.getcol(0));
      break;
    default: break;
  }
}

// HUID_TM and HUID_COLOR_MULT copy into the caller's buffer. Only the colour request returns that
// buffer; the transform request always returns null.
void *fx_placed_get_param(uint32_t id, void *value, EmitterObject *emitter, const TMatrix &tm, const float color_mult[3])
{
  switch (id)
  {
    case HUID_EMITTER: return emitter;
    case HUID_EMITTER_TM: return emitter ? emitter->getParam(HUID_TM, value) : nullptr;
    case HUID_COLOR_MULT:
      if (!value)
        return nullptr;
      memcpy(value, color_mult, 3 * sizeof(float));
      return value;
    case HUID_TM:
      if (value)
        *(TMatrix *)value = tm;
      return nullptr;
    default: return nullptr;
  }
}

void AnimPlanesFxEffect::setParam(uint32_t id, void *value)
{
  fx_placed_set_param(id, value, emitter, tm, tmScale, colorMult, seed);
}

void *AnimPlanesFxEffect::getParam(uint32_t id, void *value)
{
  return fx_placed_get_param(id, value, emitter, tm, colorMult);
}

// The rows of the rotation q as a transform's axes; zero gives the identity.
static void quat_rows(const FxQuat &q, TMatrix &m)
{
  Point3 rows[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  fxvec::quat_rows(q, rows);
  // Only the 3×3 rotation part of m is written, so its translation row keeps whatever it held.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      m.m[r][c] = rows[r][c];
}

// Places instance in at a point from the emitter and draws all its random values; without an
// emitter the instance is left unchanged.
void AnimPlanesFxEffect::spawn(AnimPlaneInstance &in, const AnimPlaneParams &pp, float start_offset)
{
  if (!emitter)
    return;
  // The draws are taken from rng in a fixed order and handed to getEmitPoint in reverse, so
  // reordering them changes every result for a given seed.
  float d1 = fx_urnd(rng()), d2 = fx_urnd(rng()), d3 = fx_urnd(rng());
  Point3 pos, n, vel;
  emitter->getEmitPoint(pos, n, vel, d3, d2, d1);
  in.tm.identity();
  if (pp.orientToNormal)
  {
    int v = fx_rnd(rng());
    // The plane's +Y is turned onto the emit normal, and a random turn of v·2π/65536 radians about
    // axis 1 is combined with that arc.
    FxQuat r = quat_mul(quat_arc(Point3(0, 1, 0), n), quat_about(1, float(v) * TWO_PI / 65536.f));
    quat_rows(r, in.tm);
  }
  // Without placeAtEmitted the plane sits at the local origin; the emit point is then used only
  // for its normal.
  Point3 at = pp.placeAtEmitted ? pos : Point3(0, 0, 0);
  in.tm.m[3][0] = at.x, in.tm.m[3][1] = at.y, in.tm.m[3][2] = at.z;
  // A negative age is the delay before the plane shows: buildParticles skips age < 0, and update
  // counts it up through zero.
  in.age = -start_offset;
  in.life = pp.life.life + pp.life.lifeVar * fx_srnd(rng());
  for (float &r : in.r)
    r = fx_urnd(rng());
  in.startSpin = pp.startSpin + pp.startSpinVar * fx_srnd(rng());
  // Bit 1 of the random value chooses the direction: clear gives 0-1=-1 and set gives 2-1=1.
  in.spinSign = pp.randomSpinDir ? float((fx_rnd(rng()) & 2) - 1) : 1.f;
}

// A life above zero means running, -2 means waiting for the first spawn, and -1 means finished.
// Any other value is idle, including a spawn whose drawn life came out non-positive.
void AnimPlanesFxEffect::update(float dt)
{
  for (int i = 0; i < instances.size(); i++)
  {
    AnimPlaneInstance &in = instances[i];
    const AnimPlaneParams &pp = planes[i];
    if (in.life > 0)
    {
      in.age += dt;
      if (in.age >= in.life)
      {
        if (pp.life.repeat)
        {
          // The overshoot past the end counts toward the repeat delay. With life 2, age 2.1 and
          // delay 0.5, x is 0.4 and the new instance starts at age -0.4.
          float x = pp.life.repeatDelay + pp.life.repeatDelayVar * fx_srnd(rng()) + in.life - in.age;
          spawn(in, pp, x);
        }
        else
          in.life = -1;
      }
    }
    else if (in.life == -2)
      spawn(in, pp, pp.life.delay + pp.life.delayVar * fx_srnd(rng()));
  }
}

// Each colour channel is the base colour byte, scaled by a curve and clamped to 0..1, then
// multiplied by brightness (and colorMult when the shader asks for it). A base red of 255 with a
// curve value of 0.5 and brightness 2 gives r = 1.
uint32_t AnimPlanesFxEffect::planeColor(const AnimPlaneParams &pp, const AnimPlaneInstance &in, float t) const
{
  const AnimColor &c = pp.color;
  uint32_t base = c.baseColor;
  // The per-instance randoms r[1..3] make the curves differ between instances while staying fixed
  // over one instance's life.
  float r = clamp01(evaluate_anim_curve(c.rgb.r, c.rgb.time, t, in.r[3]) * float((base >> 16) & 255) / 255.f);
  float g = clamp01(evaluate_anim_curve(c.rgb.g, c.rgb.time, t, in.r[3]) * float((base >> 8) & 255) / 255.f);
  float b = clamp01(evaluate_anim_curve(c.rgb.b, c.rgb.time, t, in.r[3]) * float(base & 255) / 255.f);
  float a = clamp01(c.alpha.eval(t, in.r[1]) * float(base >> 24) / 255.f);
  float k = c.brightness.eval(t, in.r[2]);
  if (shader.useColorMult)
    r = colorMult[0] * r * k, g = colorMult[1] * g * k, b = colorMult[2] * b * k;
  else
    r *= k, g *= k, b *= k;
  // For shader modes 1 and 2, alpha becomes additiveAlpha·a/4.
  if (shader.shader == 1 || shader.shader == 2)
    a = c.additiveAlpha * a * 0.25f;
  return pack_color(a, r, g, b);
}

// p·A·B as one transform (A applied first).
static TMatrix tm_mul(const TMatrix &a, const TMatrix &b)
{
  TMatrix r;
  // Row 3 holds the translation: a's translation goes through b's 3×3, and b's translation is then
  // added.
  for (int i = 0; i < 4; i++)
    for (int k = 0; k < 3; k++)
      r.m[i][k] = a.m[i][0] * b.m[0][k] + a.m[i][1] * b.m[1][k] + a.m[i][2] * b.m[2][k] + (i == 3 ? b.m[3][k] : 0.f);
  return r;
}

// v·Rz(a2)·Rx(a1); a zero angle turns nothing.
static Point3 rot_zx(const Point3 &v, float a1, float a2)
{
  Point3 r = v;
  if (a2 != 0)
  {
    float c = cosf(a2), s = sinf(a2);
    r = Point3(r.x * c + r.y * s, -r.x * s + r.y * c, r.z);
  }
  if (a1 != 0)
  {
    float c = cosf(a1), s = sinf(a1);
    r = Point3(r.x, r.y * c + r.z * s, -r.y * s + r.z * c);
  }
  return r;
}

void AnimPlanesFxEffect::buildParticles(const FxCameraFrame &cam)
{
  // parent is the effect transform, preceded by the emitter's transform when there is an emitter.
  // It is used only by planes attached to the emitter.
  TMatrix parent = tm;
  if (emitter)
  {
    TMatrix etm;
    // etm starts as the identity, so an emitter that writes nothing for HUID_TM leaves parent
    // equal to tm.
    etm.identity();
    emitter->getParam(HUID_TM, &etm);
    parent = tm_mul(etm, tm);
  }
  const TMatrix4 &M = cam.combined;
  for (int i = 0; i < instances.size(); i++)
  {
    const AnimPlaneInstance &in = instances[i];
    const AnimPlaneParams &pp = planes[i];
    FxParticle &q = particles[i];
    // The key is set before any early continue, so every skipped plane keeps the lowest finite
    // float as its key.
    q.sortKey = -3.4028235e38f;
    if (in.life <= 0 || in.age < 0 || (pp.attachToEmitter && !emitter))
      continue;
    // t runs from 0 at spawn to 1 at the end of life, and every curve below is sampled at it.
    float t = in.age / in.life;
    // The half size is scaled by the effect's transform scale. A non-positive or NaN size hides
    // the plane.
    float s = pp.size.eval(t, in.r[0]) * tmScale * 0.5f;
    if (!(s > 0))
      continue;
    TMatrix W = tm_mul(in.tm, pp.attachToEmitter ? parent : tm);
    Point3 local(pp.offsetX.eval(t, in.r[8]) + pp.offset.x, pp.offsetY.eval(t, in.r[8]) + pp.offset.y,
      pp.offsetZ.eval(t, in.r[8]) + pp.offset.z);
    Point3 pos = fx_tm_point(W, local);
    // cameraShift moves the plane that many units toward the camera: with a shift of 1 and the
    // camera 10 units away, the plane ends 9 units away.
    if (fabsf(pp.cameraShift) >= 5.421011e-20f)
    {
      Point3 d = sub(cam.pos, pos);
      float l = length(d);
      if (l > 0)
        pos = add(pos, mul(d, pp.cameraShift / l));
    }
    q.pos = pos;
    // For sorted shaders the key is the point's third coordinate under the combined transform;
    // unsorted particles all share key 1.
    q.sortKey = shader.sorted ? pos.x * M.m[0][2] + pos.y * M.m[1][2] + pos.z * M.m[2][2] + M.m[3][2] : 1.f;
    q.color = planeColor(pp, in, t);
    float theta = (pp.spin.eval(t, in.r[5]) * in.spinSign + in.startSpin) * TWO_PI;
    // Orientation 0 faces the camera. Orientation 1 keeps the rotated local Y and builds the other
    // axis across the view ray. Any other value uses the rotated local X and Z.
    if (pp.orientation == 0)
      make_rotated_quad_axes(cam.up, cam.right, q, s, theta);
    else
    {
      float a1 = pp.rot1.eval(t, in.r[4]) * TWO_PI, a2 = pp.rot2.eval(t, in.r[4]) * TWO_PI;
      Point3 first, second;
      if (pp.orientation == 1)
      {
        second = mul(rot_zx(W.getcol(1), a1, a2), s);
        first = mul(normalize(cross(sub(pos, cam.pos), second)), s);
      }
      else
      {
        first = mul(rot_zx(W.getcol(0), a1, a2), s);
        second = mul(rot_zx(W.getcol(2), a1, a2), s);
      }
      // Both axes are turned by theta within their own plane, which spins the quad about its
      // normal.
      float c = cosf(theta), sn = sinf(theta);
      q.right = add(mul(first, c), mul(second, sn));
      q.up = sub(mul(second, c), mul(first, sn));
    }
    q.right = mul(q.right, pp.scaleX.eval(t, in.r[6]));
    q.up = mul(q.up, pp.scaleY.eval(t, in.r[7]));
    if (frameGrid)
    {
      // The grid has framesAcross·framesDown frames, and frame f sits at column f % across and row
      // f / across. With 4 across and 2 down, f=5 gives uv0 (0.25, 0.5).
      int64_t f = anim_plane_frame(int64_t(pp.framesAcross) * pp.framesDown, pp.frameCycles, t);
      q.uvRight = Point2(1.f / float(pp.framesAcross), 0);
      q.uvUp = Point2(0, 1.f / float(pp.framesDown));
      q.uv0 = Point2(float(f % pp.framesAcross) / float(pp.framesAcross), float(f / pp.framesAcross) / float(pp.framesDown));
    }
    else
    {
      // Texture coordinates are stored in 1024ths of the texture, so u=512 starts halfway across.
      q.uvRight = Point2(pp.tc.uSize / 1024.f, 0);
      q.uvUp = Point2(0, pp.tc.vSize / 1024.f);
      q.uv0 = Point2(pp.tc.u / 1024.f, pp.tc.v / 1024.f);
    }
  }
}

void AnimPlanesFxEffect::render(int pass)
{
  // Only pass 2 draws. The particles are rebuilt from the current camera on every render, not in
  // update.
  if (pass != 2)
    return;
  FxCameraFrame cam;
  fx_current_camera_frame(cam);
  buildParticles(cam);
  fx_render_quads(particles.data, particles.size(), sortOrder, shader.sorted, shader.shader, shader.texture);
}
