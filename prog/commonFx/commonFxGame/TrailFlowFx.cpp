// TrailFlowFx: wandering invisible particles that drop drifting trail points.
#include <fx/ost_trailFx.h>
#include "fxClassCommon.h"
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <math.h>

using namespace fxvec;

EffectFactory *get_trail_flow_fx_factory()
{
  static FxClassFactory<TrailFlowFxEffect> factory("TrailFlowFx");
  return &factory;
}

TrailFlowFxEffect::TrailFlowFxEffect()
{
  transform.identity();
  par.color.red.c[1] = par.color.green.c[1] = par.color.blue.c[1] = par.color.alpha.c[1] = 1;
  par.size.size.c[1] = 1;
  par.seed = global_rnd();
}

TrailFlowFxEffect::TrailFlowFxEffect(const TrailFlowFxEffect &o) :
  ParticleEffectBase(o),
  par(o.par),
  transform(o.transform),
  transformScale(o.transformScale),
  particles(o.particles),
  colorMult(o.colorMult),
  accumulator(o.accumulator),
  spawnRate(o.spawnRate),
  maxSpawnRate(o.maxSpawnRate),
  burstDone(o.burstDone)
{
  // After the member-wise copy of particles, every trail is re-initialized and refilled from the
  // source trail with copyFrom.
  for (int i = 0; i < particles.size(); i++)
  {
    particles[i].trail.init();
    particles[i].trail.copyFrom(o.particles[i].trail);
  }
  // The source's emitter is cloned rather than shared, and fx_emitter_assign takes the clone's
  // first reference.
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(par.shaderParams.texture);
}

TrailFlowFxEffect::~TrailFlowFxEffect()
{
  freeParticles();
  fx_texture_release(par.shaderParams.texture);
  fx_emitter_assign(emitter, nullptr);
}

void TrailFlowFxEffect::freeParticles()
{
  for (TrailFlowParticle &p : particles)
    p.trail.clear();
  particles.clearAndShrink();
}

EffectObject *TrailFlowFxEffect::clone() { return fx_clone_reseeded(*this); }

bool TrailFlowFxEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  // The old params are kept so that slots are rebuilt only when their sizing fields change.
  TrailFlowFxParams old = par;
  if (!FX_BLOB_VERSION(p, left, 1, "TrailFlowFxEffect::loadParamsData"))
    return false;
  // The texture is released before reading. If par.load fails, the texture stays BAD_TEXTUREID.
  fx_texture_release(par.shaderParams.texture);
  par.shaderParams.texture = BAD_TEXTUREID;
  if (!par.load(p, left, cb))
    return false;
  // spawnAt uses frames as both modulus and divisor, so it must be at least 1.
  if (par.frames < 1)
    par.frames = 1;
  // Each particle can hold segs+1 points, with segments below 2 counted as 2. For example, a count
  // of 100 with 10 segments needs 1100 points, which must not exceed MAX_POINTS.
  int segs = par.segments < 2 ? 2 : par.segments;
  if (par.count > TrailFlowFxParams::MAX_COUNT ||
      int64_t(par.count > 0 ? par.count : 0) * (int64_t(segs) + 1) > TrailFlowFxParams::MAX_POINTS)
  {
    // When the limits are exceeded, the count is zeroed, every particle is freed and the load
    // fails.
    par.count = 0;
    freeParticles();
    return false;
  }
  // Each load replaces the emitter with a fresh StdEmitter that reads the bytes left. If that read
  // fails, the load returns false without rebuilding the slots.
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  if (par.count != old.count || par.segments != old.segments || par.life != old.life ||
      par.trailTime != old.trailTime)
    rebuildSlots();
  // Re-arms the burst, so a burst effect fires again after every load.
  burstDone = false;
  return true;
}

void TrailFlowFxEffect::rebuildSlots()
{
  int n = par.count > 0 ? par.count : 0;
  int old = particles.size();
  // Trails of slots being dropped are cleared before the array shrinks.
  for (int i = n; i < old; i++)
    particles[i].trail.clear();
  particles.resizeExact(n);
  for (int i = old; i < n; i++)
  {
    TrailFlowParticle &q = particles[i];
    memset(&q, 0, sizeof(q));
    q.trail.init();
    q.color[0] = q.color[1] = q.color[2] = 1;
    q.across1 = 1;
    q.alpha = 255;
    // With life -1, update neither ages a new slot nor lays points for it.
    q.life = -1;
  }
  // Every trail, old or new, is resized to the current segment count and trail time.
  for (TrailFlowParticle &q : particles)
    q.trail.resize(par.segments, par.trailTime);
  // Gives one birth per slot every trailTime+life seconds. For example, 20 slots with trailTime 1
  // and life 3 give 5 per second. A life of 0 stops emission.
  spawnRate = par.life != 0 ? float(n) / (par.trailTime + par.life) : 0.f;
  maxSpawnRate = spawnRate;
  accumulator = 0;
}

void TrailFlowFxEffect::setParam(uint32_t id, void *value)
{
  // Null is allowed only for HUID_EMITTER, which falls through to the emitter.
  if (!value && id != HUID_EMITTER)
    return;
  switch (id)
  {
    case HUID_BURST:
      par.burst = *(const bool *)value;
      burstDone = false;
      break;
    case HUID_COLOR4_MULT: colorMult = *(const Color4 *)value; break;
    case HUID_COLOR_MULT:
    {
      const float *c = (const float *)value;
      colorMult = Color4(c[0], c[1], c[2], 1);
      break;
    }
    case HUID_GUI_PARAM:
    {
      par.life = *(const float *)value;
      // Recomputes the rate for the new life, capped at the rate set by rebuildSlots. For example,
      // 20 slots with trailTime 1 and life 1 would ask for 10 per second, but the cap holds it at
      // 5.
      float r = float(particles.size()) / (par.trailTime + par.life);
      spawnRate = par.life != 0 ? fminf(r, maxSpawnRate) : 0.f;
      break;
    }
    case HUID_SEED: par.seed = *(const int *)value; break;
    // The value is a factor of the maximum rate, so 0.5 halves emission.
    case HUID_SPAWN_RATE: spawnRate = maxSpawnRate * *(const float *)value; break;
    case HUID_TM:
    {
      transform = *(const TMatrix *)value;
      transformScale = length(transform.getcol(0));
      break;
    }
    // Unknown ids are forwarded to the emitter.
    default: fx_set_emitter_param(emitter, id, value); break;
  }
}

void *TrailFlowFxEffect::getParam(uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_BURST: return &par.burst;
    case HUID_IS_EMPTY:
    {
      if (!value)
        return nullptr;
      // Reports empty only when every trail has no points. With no particles at all, it reports
      // true.
      bool empty = true;
      for (const TrailFlowParticle &q : particles)
        empty = empty && q.trail.count == 0;
      *(bool *)value = empty;
      return value;
    }
    case HUID_EMITTER: return emitter;
    // The emitter writes into value, and its own return value is passed on.
    case HUID_EMITTER_TM: return emitter ? emitter->getParam(HUID_TM, value) : nullptr;
    case HUID_VELOCITY: return emitter ? emitter->getParam(HUID_VELOCITY, value) : nullptr;
    case HUID_COLOR_MULT:
      if (!value)
        return nullptr;
      ((float *)value)[0] = colorMult.r;
      ((float *)value)[1] = colorMult.g;
      ((float *)value)[2] = colorMult.b;
      return value;
    case HUID_TM:
      if (value)
        *(TMatrix *)value = transform;
      return nullptr;
    default: return nullptr;
  }
}

void TrailFlowFxEffect::addTrailPoint(TrailFlowParticle &q, EmitterObject *src)
{
  Point3 pos, n, e;
  src->getEmitPoint(pos, n, e, q.u, q.v, q.w);
  // Smoothstep of the phase, 3p²-2p³. For example, p=0.25 gives 0.15625 and p=0.5 gives 0.5.
  float s = (3 - 2 * q.phase) * q.phase * q.phase;
  Point3 d = normalize(add(q.wanderA, mul(sub(q.wanderB, q.wanderA), s)));
  // The point's velocity adds the offset, the scaled emitter velocity, the scaled wander direction
  // and the scaled surface normal.
  Point3 vel = add(add(par.offset, mul(e, par.velocityFactor)), add(mul(d, par.directionFactor), mul(n, par.normalFactor)));
  q.trail.addPoint(pos, vel, Point3(0, 1, 0));
}

void TrailFlowFxEffect::newWanderDirection(TrailFlowParticle &q)
{
  // A particle with an empty trail keeps its wander targets.
  if (q.trail.count == 0)
    return;
  q.wanderA = q.wanderB;
  q.wanderB = normalize(frnd_vector(rng()));
  float k = dot(q.wanderB, q.wanderA);
  // Reflects the new target into the old one's hemisphere. For example, with A=(1,0,0) and
  // B=(-0.6,0.8,0), k=-0.6 and B becomes (0.6,0.8,0).
  if (k < 0)
    q.wanderB = sub(q.wanderB, mul(q.wanderA, 2 * k));
}

void TrailFlowFxEffect::spawnAt(int i, float u, float v, float w, EmitterObject *src)
{
  TrailFlowParticle &q = particles[i];
  // The frame picks a band of the texture's across coordinate. For example, 4 frames and frame 2
  // give the band 0.5..0.75.
  int frame = fx_rnd(rng()) % par.frames;
  q.across0 = float(frame) / float(par.frames);
  q.across1 = float(frame + 1) / float(par.frames);
  // The tint is captured at spawn, so later changes to colorMult affect only new particles.
  q.color[0] = colorMult.r, q.color[1] = colorMult.g, q.color[2] = colorMult.b;
  q.alpha = uint8_t(any_to_byte(colorMult.a));
  q.wanderA = normalize(frnd_vector(rng()));
  q.wanderB = normalize(frnd_vector(rng()));
  q.phase = fx_urnd(rng());
  q.scroll = 0;
  q.u = u, q.v = v, q.w = w;
  q.life = q.initialLife = par.life + fx_srnd(rng()) * par.lifeVar;
  addTrailPoint(q, src);
}

void TrailFlowFxEffect::emitParticles(EmitterObject *e, float amount)
{
  // A NaN amount is rejected as well, because !(amount > 0) holds for it.
  if (!e || !(amount > 0))
    return;
  accumulator += amount;
  // Trails empty only as they age, after the births: each search resumes where the last stopped.
  int from = 0;
  while (accumulator >= 1)
  {
    float w = fx_urnd(rng());
    float v = fx_urnd(rng());
    float u = fx_urnd(rng());
    // A slot counts as free when its trail holds no points.
    int slot = fx_next_free_slot(particles, from, [](const TrailFlowParticle &q) { return q.trail.count == 0; });
    // When no slot is free, emission stops for this update and the fraction already accumulated is
    // kept.
    if (slot < 0)
      break;
    spawnAt(slot, u, v, w, e);
    accumulator -= 1;
  }
  // Capping at 1 stops updates without free slots from storing up a rush of births. For example,
  // 3.4 owed becomes 1.
  if (accumulator > 1)
    accumulator = 1;
}

void TrailFlowFxEffect::update(float dt)
{
  // Continuous mode emits spawnRate·dt per update. Burst mode respawns every slot once, busy or
  // not, until the burst is re-armed.
  if (!par.burst)
    emitParticles(emitter, spawnRate * dt);
  else if (emitter && !burstDone)
  {
    burstDone = true;
    for (int i = 0; i < particles.size(); i++)
    {
      float w = fx_urnd(rng());
      float v = fx_urnd(rng());
      float u = fx_urnd(rng());
      spawnAt(i, u, v, w, emitter);
    }
  }
  // The drag factor is clamped at 0, so a large drag·dt stops points instead of reversing them.
  // For example, drag 2 and dt 0.1 give 0.8.
  float k = 1 - par.drag * dt;
  if (!(k > 0))
    k = 0;
  for (TrailFlowParticle &q : particles)
  {
    RibbonTrail &r = q.trail;
    for (int i = 0; i < r.count; i++)
    {
      TrailPoint &pt = r.at(i);
      // Each point moves with its current velocity first, then drag and gravity change that
      // velocity.
      pt.pos = add(pt.pos, mul(pt.vec1, dt));
      pt.vec1 = mul(pt.vec1, k);
      pt.vec1.y -= par.gravity * dt;
    }
    // Only living particles age, wander and lay new points. Dead ones keep their trails, which
    // still age in update.
    if (q.life > 0)
    {
      q.life -= dt;
      q.phase += par.wanderRate * dt;
      if (q.phase >= 1)
      {
        // The phase wraps into 0..1 and a new target is picked. For example, 1.3 becomes 0.3.
        q.phase -= floorf(q.phase);
        newWanderDirection(q);
      }
      if (emitter)
        addTrailPoint(q, emitter);
    }
    r.update(dt);
    q.scroll += par.texScroll * dt;
  }
}

int TrailFlowFxEffect::quadCount() const
{
  int n = 0;
  for (const TrailFlowParticle &q : particles)
    n += ribbon_quads(q.trail);
  return n;
}

uint32_t TrailFlowFxEffect::sampleColor(const TrailFlowParticle &q, float t) const
{
  const TrailFlowFxColor &c = par.color;
  uint32_t base = c.color;
  // Each channel is its curve at t times the matching base color byte over 255, clamped. For
  // example, a red curve value of 0.5 with a red byte of 255 gives 0.5.
  float ch[4] = {clamp01(c.red.value(t) * float((base >> 16) & 255) / 255.f),
    clamp01(c.green.value(t) * float((base >> 8) & 255) / 255.f), clamp01(c.blue.value(t) * float(base & 255) / 255.f),
    clamp01(c.alpha.value(t) * float(base >> 24) / 255.f)};
  // The per-particle tint captured at spawn applies only when useColorMult is set.
  if (par.shaderParams.useColorMult)
  {
    for (int k = 0; k < 3; k++)
      ch[k] *= q.color[k];
    ch[3] *= float(q.alpha) / 255.f;
  }
  for (int k = 0; k < 3; k++)
    ch[k] *= c.brightness;
  int kind = par.shaderParams.shader;
  // Shader kinds 1 and 2 scale alpha by a quarter of additiveAlpha.
  if (kind == 1 || kind == 2)
    ch[3] *= c.additiveAlpha * 0.25f;
  return pack_color(clamp01(ch[3]), clamp01(ch[0]), clamp01(ch[1]), clamp01(ch[2]));
}

void TrailFlowFxEffect::renderTo(TrailQuadSink &sink, const Point3 &cam_pos) const
{
  // The writer is sized with the total quad count up front.
  TrailStripWriter out(sink, quadCount());
  float sizeK = transformScale * par.size.scale;
  for (const TrailFlowParticle &q : particles)
  {
    const RibbonTrail &r = q.trail;
    // A strip needs at least two points.
    if (r.count < 2)
      continue;
    float L = trail_tex_span(r, par.trailTime);
    Point3 w0 = fx_tm_point(transform, r.at(0).pos), w1 = fx_tm_point(transform, r.at(1).pos);
    // prev is extrapolated behind the first point, so the first tangent equals w1 - w0.
    Point3 prev = sub(mul(w0, 2), w1);
    out.startStrip();
    for (int i = 0; i < r.count; i++)
    {
      const TrailPoint &pt = r.at(i);
      float a = r.time - pt.time;
      // t is the point's age over trailTime, so the point at the trail's current time gets t=0.
      float t = a / par.trailTime;
      Point3 W = i == 0 ? w0 : (i == 1 ? w1 : fx_tm_point(transform, pt.pos));
      Point3 g = sub(W, prev);
      prev = W;
      Point3 c = cross(g, sub(W, cam_pos));
      float cl = length(c);
      // The side vector is perpendicular to both the tangent and the view ray, so the ribbon faces
      // the camera. When the two are nearly parallel (cross product shorter than 0.001), the
      // tangent is used instead.
      Point3 side = cl < 0.001f ? normalize(g) : mul(c, 1 / cl);
      // The half-width is the size curve at t times the transform scale and the size scale.
      Point3 h = mul(side, par.size.size.value(t) * sizeK);
      uint32_t color = sampleColor(q, t);
      float u = trail_tex_along(L, a, par.texRepeat, q.scroll);
      // The minus side of each pair takes across1 and the plus side takes across0.
      out.addPair(FxVertex{sub(W, h), color, Point2(u, q.across1)}, FxVertex{add(W, h), color, Point2(u, q.across0)});
    }
  }
}

void TrailFlowFxEffect::render(int pass)
{
  // Draws only in pass 2, and skips the batch setup when there are no quads.
  if (pass != 2 || quadCount() == 0)
    return;
  trail_begin_batch(par.shaderParams);
  FxQuadBufferSink sink;
  renderTo(sink, current_view.pos);
  FxInterface::endRender();
}
