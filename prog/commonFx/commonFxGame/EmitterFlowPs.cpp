// EmitterFlowPs: flying emitters, each driving a clone of the sub-effect.
#include <fx/ost_emitterFlowPs.h>
#include "fxClassCommon.h"
#include <fx/ost_flowPs2.h>
#include <math/ost_mathBase.h>
#include <math.h>

using namespace fxvec;

namespace
{
const float PI = 3.1415927f;
const float TWO_PI = 6.2831855f;
// Owed spawns are capped at twice the emitter limit, so a long frame or a huge rate cannot keep
// emitParticles looping.
const float MAX_OWED = float(EmitterFlowPsParams::MAX_EMITTERS) * 2;

inline void set_row(TMatrix &m, int r, const Point3 &v)
{
  m.m[r][0] = v.x;
  m.m[r][1] = v.y;
  m.m[r][2] = v.z;
}

// Only the sub-effect and its emitter are dropped; position, velocity and life stay, so birth()
// can call this before writing new values.
void destroy_element(FlowEmitter &el)
{
  delete el.effect;
  el.effect = nullptr;
  fx_emitter_assign(el.elementEmitter, nullptr);
}
} // namespace

EffectFactory *get_emitter_flow_ps_factory()
{
  static FxClassFactory<EmitterFlowPsEffect> factory("EmitterFlowPs");
  return &factory;
}

// Seeding from global_rnd gives every new instance its own random sequence.
EmitterFlowPsEffect::EmitterFlowPsEffect()
{
  transform.identity();
  par.seed = global_rnd();
}

// subEmitter is only a pointer read from the prototype through getParam, so it is cleared rather
// than released.
EmitterFlowPsEffect::~EmitterFlowPsEffect()
{
  fx_effect_resource_ref(par.subEffect, -1);
  par.subEffect = nullptr;
  resizePool(0);
  delete prototype;
  prototype = nullptr;
  subEmitter = nullptr;
  fx_emitter_assign(emitter, nullptr);
}

// FlowPs2Effect is checked by its liveCount directly. Other effects are asked HUID_IS_EMPTY; a
// null answer counts as dead, and since empty starts true, an answer that writes nothing also
// counts as dead.
bool EmitterFlowPsEffect::effectAlive(EffectObject *fx)
{
  if (!fx)
    return false;
  if (FlowPs2Effect *f = dynamic_cast<FlowPs2Effect *>(fx))
    return f->liveCount > 0;
  bool empty = true;
  return fx->getParam(HUID_IS_EMPTY, &empty) && !empty;
}

// Every element is destroyed and storage freed even when n equals the current size, so all flight
// state is lost; n <= 0 leaves the pool empty.
void EmitterFlowPsEffect::resizePool(int n)
{
  for (FlowEmitter &el : emitters)
    destroy_element(el);
  emitters.clearAndShrink();
  if (n <= 0)
    return;
  emitters.resizeExact(n);
  for (FlowEmitter &el : emitters)
    el = FlowEmitter();
}

// every element gets a fresh prototype clone driven by a fresh clone of the prototype's emitter
void EmitterFlowPsEffect::attachInstances()
{
  // Effects are replaced even on elements still in flight while their motion fields are kept,
  // which is why clone() copies those fields before calling this.
  if (!prototype || !subEmitter)
    return;
  for (FlowEmitter &el : emitters)
  {
    destroy_element(el);
    fx_emitter_assign(el.elementEmitter, subEmitter->clone());
    el.effect = prototype->clone();
    el.effect->setParam(HUID_EMITTER, el.elementEmitter);
  }
}

// The copy keeps the seed its own constructor drew, so source and copy diverge. Element motion is
// copied, but their sub-effects are rebuilt from the copy's prototype, so effects in flight start
// over.
EffectObject *EmitterFlowPsEffect::clone()
{
  EmitterFlowPsEffect *c = new EmitterFlowPsEffect;
  int seed = c->par.seed;
  c->par = par;
  c->par.seed = seed;
  fx_effect_resource_ref(c->par.subEffect, 1); // each instance holds its own reference
  c->transform = transform;
  c->transformScale = transformScale;
  c->burstDone = burstDone;
  c->noiseSlice = noiseSlice;
  if (emitter)
    fx_emitter_assign(c->emitter, emitter->clone());
  c->spawnAccumulator = spawnAccumulator;
  c->spawnRate = spawnRate;
  c->baseSpawnRate = baseSpawnRate;
  c->startPhase = startPhase;
  c->noiseTime = noiseTime;
  c->resizePool(emitters.size());
  for (int i = 0; i < emitters.size(); i++)
  {
    FlowEmitter &d = c->emitters[i];
    const FlowEmitter &s = emitters[i];
    d.position = s.position;
    d.velocity = s.velocity;
    d.orientation = s.orientation;
    d.life = s.life;
    d.totalLife = s.totalLife;
    d.angle = s.angle;
    d.spin = s.spin;
    d.phase = s.phase;
  }
  if (prototype)
  {
    c->prototype = prototype->clone();
    // subEmitter is read from the copy's own prototype so the copy's elements are driven by clones
    // of that emitter, not of the source's.
    c->subEmitter = (EmitterObject *)c->prototype->getParam(HUID_EMITTER, nullptr);
  }
  c->attachInstances();
  return c;
}

bool EmitterFlowPsEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  float oldLife = par.life;
  int oldCount = par.emitterCount;
  if (!FX_BLOB_VERSION(p, left, 1, "EmitterFlowPsEffect::loadParamsData"))
    return false;
  if (!par.load(p, left, cb))
    return false;
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  // Scaled by 2π after every load, so the blob value counts full turns and the result joins angle,
  // which cosf and sinf read in update.
  par.spinSpeed *= TWO_PI;
  // The pool is rebuilt only when count or life changed, so a reload touching other fields keeps
  // elements in flight.
  if (par.emitterCount != oldCount || par.life != oldLife)
  {
    resizePool(par.emitterCount);
    // Rate matches count over life, so elements are replaced about as fast as they expire; e.g. 20
    // emitters with life 4 give 5 per second.
    spawnRate = par.life != 0 ? float(emitters.size()) / par.life : 0.f;
    baseSpawnRate = spawnRate;
    spawnAccumulator = 0;
  }
  delete prototype;
  prototype = nullptr;
  subEmitter = nullptr;
  if (par.subEffect)
  {
    prototype = par.subEffect->clone();
    float rate = 0;
    // The sub-effect pool is sized to what one carried emitter emits over one element life; e.g.
    // rate 30 and life 2 give 60. A product outside (0, MAX_PARTICLES) gives 0, and rate stays 0
    // if the prototype writes nothing.
    prototype->getParam(HUID_SPAWN_RATE, &rate);
    float pool = par.life * rate;
    int n = pool > 0 && pool < float(FlowPsParams2::MAX_PARTICLES) ? int(pool) : 0;
    prototype->setParam(HUID_POOL_SIZE, &n);
    subEmitter = (EmitterObject *)prototype->getParam(HUID_EMITTER, nullptr);
  }
  if (prototype && subEmitter)
  {
    // Attaching fresh instances re-arms burst mode so the next burst update births every element.
    attachInstances();
    burstDone = false;
  }
  return true;
}

void EmitterFlowPsEffect::setParam(uint32_t id, void *value)
{
  // A null value is ignored for every id except HUID_EMITTER, which falls through to
  // fx_set_emitter_param.
  if (!value && id != HUID_EMITTER)
    return;
  switch (id)
  {
    case HUID_TM:
      transform = *(const TMatrix *)value;
      // transformScale is the length of the matrix's first column.
      transformScale = sqrtf(dot(transform.getcol(0), transform.getcol(0)));
      break;
    case HUID_SEED: par.seed = *(const int *)value; break;
    case HUID_STARTPHASE: startPhase = *(const float *)value; break;
    case HUID_RANDOMPHASE: par.phaseSpread = *(const float *)value; break;
    // Turning burst on zeroes every life so update cuts their sub-effects, and clears burstDone so
    // the next burst-mode update rebirths all elements; turning it off marks the burst as done.
    case HUID_BURST:
    {
      bool on = *(const bool *)value;
      burstDone = !on;
      if (on)
        for (FlowEmitter &el : emitters)
          el.life = 0;
      break;
    }
    // The rate follows emitterCount over the new life but never exceeds baseSpawnRate; with base 5
    // (20 over 4), life 8 gives 2.5 while life 2 gives min(10, 5) = 5.
    case HUID_GUI_PARAM:
    {
      par.life = *(const float *)value;
      float r = par.life != 0 ? float(par.emitterCount) / par.life : 0.f;
      spawnRate = par.life != 0 ? fminf(r, baseSpawnRate) : 0.f;
      break;
    }
    // The factor scales the base rate, not the current one, so repeated calls do not compound.
    case HUID_SPAWN_RATE: spawnRate = baseSpawnRate * *(const float *)value; break;
    default: fx_set_emitter_param(emitter, id, value); break;
  }
}

void *EmitterFlowPsEffect::getParam(uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_TM:
      if (value)
        *(TMatrix *)value = transform;
      return nullptr;
    case HUID_EMITTER_TM: return emitter ? emitter->getParam(HUID_TM, value) : nullptr;
    case HUID_VELOCITY: return emitter ? emitter->getParam(HUID_VELOCITY, value) : nullptr;
    case HUID_BURST: return &par.burstMode;
    // The pool is empty only when the burst is done and no element has life left or a live
    // sub-effect; with no elements the answer is burstDone. Returning value (non-null) lets
    // effectAlive read the answer.
    case HUID_IS_EMPTY:
    {
      if (!value)
        return nullptr;
      bool empty = burstDone;
      for (const FlowEmitter &el : emitters)
        if (!empty || el.life > 0 || effectAlive(el.effect))
        {
          empty = false;
          break;
        }
      *(bool *)value = empty;
      return value;
    }
    default: return nullptr;
  }
}

void EmitterFlowPsEffect::takeEmitPoint(EmitterObject *e, Point3 &pos, Point3 &normal, Point3 &vel)
{
  // Draws run in the order w, v, u; reordering them changes every emit point for a given seed.
  float w = fx_urnd(rng());
  float v = fx_urnd(rng());
  float u = fx_urnd(rng());
  e->getEmitPoint(pos, normal, vel, u, v, w);
}

// Callers must have checked prototype and subEmitter for null. Velocity sums start velocity,
// emitter velocity, a random unit direction times randomSpeed and the normal times normalSpeed.
// Life varies by lifeSpread around par.life.
void EmitterFlowPsEffect::birth(FlowEmitter &el, const Point3 &pos, const Point3 &normal, const Point3 &vel)
{
  el.position = pos;
  Point3 d = normalize(frnd_vector(rng()));
  el.velocity = add(add(par.startVelocity, vel), add(mul(d, par.randomSpeed), mul(normal, par.normalSpeed)));
  el.life = el.totalLife = par.life + par.lifeSpread * fx_srnd(rng());
  el.angle = fx_srnd(rng()) * par.rotationRange * PI;
  el.spin = fx_srnd(rng()) * par.spinSpeed;
  el.phase = fx_urnd(rng()) * par.phaseSpread + startPhase;
  destroy_element(el);
  fx_emitter_assign(el.elementEmitter, subEmitter->clone());
  el.effect = prototype->clone();
  el.effect->setParam(HUID_EMITTER, el.elementEmitter);
}

void EmitterFlowPsEffect::emitParticles(EmitterObject *e, float count)
{
  if (!e || !(count > 0))
    return;
  // Fractional spawns carry over between frames; e.g. 5 per second at dt 0.1 owes 0.5 per frame,
  // so one birth every second frame.
  spawnAccumulator += count;
  if (spawnAccumulator > MAX_OWED)
    spawnAccumulator = MAX_OWED;
  int searchFrom = 0;
  while (spawnAccumulator >= 1)
  {
    spawnAccumulator -= 1;
    Point3 pos, normal, vel;
    // An emit point is taken for every owed spawn, even one dropped below for lack of a sub-effect
    // or free slot, so the random sequence advances the same either way.
    takeEmitPoint(e, pos, normal, vel);
    // without a sub-effect (or one without an emitter) there is nothing to carry
    if (!prototype || !subEmitter)
      continue;
    int i = fx_next_free_slot(emitters, searchFrom, [this](const FlowEmitter &e) { return isFree(e); });
    if (i >= 0)
      birth(emitters[i], pos, normal, vel);
  }
}

void EmitterFlowPsEffect::update(float dt)
{
  if (!par.burstMode)
    emitParticles(emitter, spawnRate * dt);
  else if (emitter && !burstDone)
  {
    burstDone = true;
    if (prototype && subEmitter)
      for (FlowEmitter &el : emitters)
      {
        Point3 pos, normal, vel;
        takeEmitPoint(emitter, pos, normal, vel);
        birth(el, pos, normal, vel);
      }
  }
  // Drag and spin damping are per-frame factors clamped at 0, so drag*dt of 1 or more stops motion
  // rather than reversing it; e.g. drag 2 with dt 0.1 gives 0.8.
  float k = fmaxf(0.f, 1 - par.drag * dt);
  float m = fmaxf(0.f, 1 - par.spinDamping * dt);
  for (FlowEmitter &el : emitters)
  {
    // The test also catches NaN life. An expired element's sub-effect keeps updating until its own
    // particles die.
    if (!(el.life > 0))
    {
      // cut short by HUID_BURST: the sub-effect stops emitting, as when the life runs out
      if (el.elementEmitter)
      {
        if (el.effect)
          el.effect->setParam(HUID_EMITTER, nullptr);
        fx_emitter_assign(el.elementEmitter, nullptr);
      }
      if (el.effect && effectAlive(el.effect))
        el.effect->update(dt);
      continue;
    }
    // Position moves with the old velocity before drag and gravity change it.
    el.position = add(el.position, mul(el.velocity, dt));
    el.velocity = mul(el.velocity, k);
    el.velocity.y -= par.gravity * dt;
    el.angle += el.spin * dt;
    el.spin *= m;
    el.life -= dt;
    if (el.elementEmitter)
    {
      // A stopped element keeps its last orientation. A moving one gets the normalized velocity as
      // its third row and a perpendicular built with the X axis as its second.
      if (dot(el.velocity, el.velocity) != 0)
      {
        Point3 v = normalize(el.velocity);
        Point3 a = normalize(cross(v, Point3(1, 0, 0)));
        set_row(el.orientation, 0, normalize(cross(v, a)));
        set_row(el.orientation, 1, a);
        set_row(el.orientation, 2, v);
      }
      // The emitter matrix spins the first two axes by the element's angle, keeps the travel
      // direction, and places the element's position through the effect transform.
      Point3 f = el.orientation.getcol(0), s = el.orientation.getcol(1);
      float c = cosf(el.angle), sn = sinf(el.angle);
      TMatrix tm;
      set_row(tm, 0, sub(mul(f, c), mul(s, sn)));
      set_row(tm, 1, add(mul(f, sn), mul(s, c)));
      set_row(tm, 2, el.orientation.getcol(2));
      set_row(tm, 3, fx_tm_point(transform, el.position));
      el.elementEmitter->setParam(HUID_TM, &tm);
      if (el.effect)
        el.effect->update(dt);
    }
    // The emitter is detached in the same frame life runs out, so the sub-effect emits nothing
    // more.
    if (el.life <= 0)
    {
      if (el.effect)
        el.effect->setParam(HUID_EMITTER, nullptr);
      fx_emitter_assign(el.elementEmitter, nullptr);
    }
  }
  // Each frame only one of NOISE_SLICES slices gets turbulence, with force multiplied by
  // NOISE_SLICES to make up for it; e.g. 10 elements in 4 slices gives ranges [0,2), [2,5), [5,7),
  // [7,10). n is 64-bit so s*n cannot overflow.
  if (par.turbulence > 0)
  {
    noiseTime += double(par.noiseSpeed) * dt;
    noiseTime = wrap_noise_time(noiseTime);
    int64_t n = emitters.size();
    int s = noiseSlice;
    const Point3 origin = transform.getcol(3);
    const float force = par.turbulence * dt * NOISE_SLICES;
    for (int i = int(s * n / NOISE_SLICES); i < int((s + 1) * n / NOISE_SLICES); i++)
    {
      FlowEmitter &el = emitters[i];
      if (el.life > 0)
        el.velocity =
          add(el.velocity, mul(fx_turbulence_force(mul(add(el.position, origin), par.noiseScale), float(noiseTime)), force));
    }
    noiseSlice = (s + 1) % NOISE_SLICES;
  }
}

void EmitterFlowPsEffect::render(int pass)
{
  // Only sub-effects that still have something alive are drawn.
  for (FlowEmitter &el : emitters)
    if (el.effect && effectAlive(el.effect))
      el.effect->render(pass);
}
