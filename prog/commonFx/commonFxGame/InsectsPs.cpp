// InsectsPs: insects flying Hermite segments between random targets.
#include <fx/ost_insectsPs.h>
#include "fxClassCommon.h"
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <math.h>

using namespace fxvec;

namespace
{
// Maps a raw random value onto [0, 1): for r from 0 to 32767, 16384 gives 0.5. s_of maps the same
// range onto [-1, 1), with 16384 giving 0.
inline float u_of(int r) { return float(r) / 32768.f; }
inline float s_of(int r) { return float(2 * r - 32768) / 32768.f; }
} // namespace

EffectFactory *get_insects_ps_factory()
{
  static FxClassFactory<InsectsPsEffect> factory("InsectsPs");
  return &factory;
}

Point3 Insect::position(float t) const
{
  // Cubic in segment time t: start + velocity·t + squareTerm·t² + cubeTerm·t³.
  return add(add(segmentStart, mul(segmentVelocity, t)), add(mul(squareTerm, t * t), mul(cubeTerm, t * t * t)));
}

Point3 Insect::velocity(float t) const
{
  // The derivative of position: velocity + 2·squareTerm·t + 3·cubeTerm·t².
  return add(segmentVelocity, mul(add(mul(squareTerm, 2), mul(cubeTerm, 3 * t)), t));
}

InsectsPsEffect::InsectsPsEffect()
{
  transform.identity();
  par.seed = global_rnd();
}

InsectsPsEffect::InsectsPsEffect(const InsectsPsEffect &o) :
  EffectObject(o),
  par(o.par),
  transform(o.transform),
  transformScale(o.transformScale),
  drawColor(o.drawColor),
  insects(o.insects),
  quads(o.quads),
  sortOrder(o.sortOrder)
{
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(par.texture);
}

InsectsPsEffect::~InsectsPsEffect()
{
  fx_texture_release(par.texture);
  fx_emitter_assign(emitter, nullptr);
}

EffectObject *InsectsPsEffect::clone() { return fx_clone_reseeded(*this); }

bool InsectsPsEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  // The parameter record and then the emitter data are read from one cursor. The swarm is rebuilt
  // only when the count changes, and drawColor is recomputed from the loaded color on every load.
  const char *p = data;
  int left = size;
  int oldCount = par.insectCount;
  if (!FX_BLOB_VERSION(p, left, 1, "InsectsPsEffect::loadParamsData"))
    return false;
  fx_texture_release(par.texture);
  par.texture = BAD_TEXTUREID;
  if (!par.load(p, left, cb))
    return false;
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  if (par.insectCount != oldCount)
    setInsectCount(par.insectCount);
  drawColor = par.color;
  // Additive modes replace the alpha byte with additiveAlphaScale·0.25·256, floored and clamped to
  // 0..255: a scale of 2 gives 128 and a scale of 4 gives 255.
  if (par.shaderMode == 1 || par.shaderMode == 2)
  {
    float a = floorf(par.additiveAlphaScale * 0.25f * 256);
    uint32_t b = a > 0 ? (a < 255 ? uint32_t(a) : 255u) : 0u;
    drawColor = (drawColor & 0x00FFFFFFu) | b << 24;
  }
  return true;
}

void InsectsPsEffect::pickTarget(Point3 &pos, Point3 &vel)
{
  // The target comes from the emitter, or without one from the local cube [-1, 1]³. The direction
  // has z = 1 - 2m and horizontal radius 2√(m(1-m)), whose squares sum to 1, so vel has length w
  // at any angle; m = 0.5 gives a horizontal vector.
  int r1 = fx_rnd(rng()), r2 = fx_rnd(rng()), r3 = fx_rnd(rng());
  if (emitter)
  {
    Point3 n, v;
    emitter->getEmitPoint(pos, n, v, u_of(r3), u_of(r2), u_of(r1));
  }
  else
    pos = Point3(s_of(r3), s_of(r2), s_of(r1));
  float h = float(fx_rnd(rng()));
  float m = fx_urnd(rng());
  float w = par.speed + par.speedSpread * fx_srnd(rng());
  float r = 2 * sqrtf(m * (1 - m));
  float a = h * 0.0001917476f;
  vel = Point3(r * cosf(a) * w, r * sinf(a) * w, (1 - 2 * m) * w);
}

void InsectsPsEffect::retarget(Insect &in, const Point3 &T, const Point3 &W)
{
  // Builds a cubic Hermite segment from the insect's current position and velocity to target T,
  // arriving with velocity W after D seconds. At t = D the terms give exactly position T and
  // velocity W, so consecutive segments join without a jump. D is the distance over the target
  // speed, e.g. 4 units at speed 2 give 2 s, and is never below MIN_SEGMENT.
  float t = in.segmentTime;
  Point3 P = in.position(t), V = in.velocity(t);
  Point3 d = sub(T, P);
  float D = length(d) / fmaxf(length(W), 0.001f);
  if (!(D >= MIN_SEGMENT)) // also a NaN from broken data
    D = MIN_SEGMENT;
  in.segmentStart = P;
  in.segmentVelocity = V;
  in.squareTerm = sub(mul(d, 3 / (D * D)), mul(add(W, mul(V, 2)), 1 / D));
  in.cubeTerm = add(mul(add(V, W), 1 / (D * D)), mul(d, -2 / (D * D * D)));
  in.segmentTime = 0;
  in.segmentDuration = D;
}

void InsectsPsEffect::setInsectCount(int n)
{
  // Each insect starts at one random target with a random velocity and then gets a segment to a
  // second target, so it is already in flight on the first frame.
  int m = n > 0 ? n : 0;
  insects.clearAndShrink();
  quads.clearAndShrink();
  sortOrder.clearAndShrink();
  if (m == 0)
    return;
  insects.resizeExact(m);
  quads.resizeExact(m);
  for (int i = 0; i < m; i++)
  {
    Insect &in = insects[i];
    in = Insect();
    quads[i] = FxParticle{};
    in.size = par.size + par.sizeSpread * fx_srnd(rng());
    Point3 pos, vel;
    pickTarget(pos, vel);
    in.segmentStart = pos;
    in.segmentVelocity = vel;
    pickTarget(pos, vel);
    retarget(in, pos, vel);
  }
}

void InsectsPsEffect::setParam(uint32_t id, void *value)
{
  // Null is accepted only for HUID_EMITTER, where it detaches the emitter; other ids are ignored.
  if (!value && id != HUID_EMITTER)
    return;
  switch (id)
  {
    case HUID_TM:
      transform = *(const TMatrix *)value;
      transformScale = length(transform.getcol(0));
      break;
    case HUID_EMITTER_TM:
      if (emitter)
        emitter->setParam(HUID_TM, value);
      break;
    case HUID_EMITTER: fx_emitter_assign(emitter, (EmitterObject *)value); break;
    default: break;
  }
}

void *InsectsPsEffect::getParam(uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_TM:
      if (value)
        *(TMatrix *)value = transform;
      return nullptr;
    case HUID_EMITTER_TM: return emitter ? emitter->getParam(HUID_TM, value) : nullptr;
    case HUID_EMITTER: return emitter;
    default: return nullptr;
  }
}

void InsectsPsEffect::update(float dt)
{
  for (Insect &in : insects)
  {
    in.segmentTime += dt;
    // When a segment ends, its time is clamped to the end before retargeting, so the new segment
    // starts exactly where the old one finished; the overshoot of dt is dropped.
    if (in.segmentTime >= in.segmentDuration)
    {
      in.segmentTime = in.segmentDuration;
      Point3 pos, vel;
      pickTarget(pos, vel);
      retarget(in, pos, vel);
    }
  }
}

void InsectsPsEffect::buildQuads(const Point3 &right, const Point3 &up, const float m2[4])
{
  for (int i = 0; i < insects.size(); i++)
  {
    const Insect &in = insects[i];
    FxParticle &q = quads[i];
    Point3 p = fx_tm_point(transform, in.position(in.segmentTime));
    q.pos = p;
    q.sortKey = par.sorted ? p.x * m2[0] + p.y * m2[1] + p.z * m2[2] + m2[3] : 1.f;
    q.color = drawColor;
    float c = in.size * transformScale;
    q.right = mul(right, c);
    // Up is negated relative to the view up. Every insect shows the whole texture in one shared
    // color.
    q.up = mul(up, -c);
    q.uvRight = Point2(1, 0);
    q.uvUp = Point2(0, 1);
    q.uv0 = Point2(0, 0);
  }
}

void InsectsPsEffect::render(int pass)
{
  if (pass != 2)
    return;
  float m2[4];
  fx_clip_depth_column(m2);
  buildQuads(current_view.right, current_view.up, m2);
  fx_render_quads(quads.data, insects.size(), sortOrder, par.sorted, par.shaderMode, par.texture);
}
