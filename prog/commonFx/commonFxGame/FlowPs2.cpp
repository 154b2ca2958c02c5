// FlowPs2: the flow particle system with alive flags, bounds, wind, turbulence and cloud frames.
#include <fx/ost_flowPs2.h>
#include "fxClassCommon.h"
#include <3d/ost_drvTextures.h>
#include <math/ost_mathBase.h>
#include <math/ost_noise.h>
#include <scene/ost_currentView.h>
#include <math.h>

using namespace fxvec;

namespace
{
// Largest finite float; quads of dead or unvisited slots get -BIG as their sort key, and update
// starts the bounds inverted at +BIG/-BIG.
const float PI = 3.1415927f;
const float TWO_PI = 6.2831855f;
const float BIG = 3.4028235e38f;
// Cap on the fractional spawn backlog at twice the largest pool, so a long frame or a huge rate
// cannot keep emitParticles looping; owed spawns past the cap are dropped.
const float MAX_OWED = float(FlowPsParams2::MAX_PARTICLES) * 2;
} // namespace

// A function-local static, so the factory is built on the first call and every call returns the
// same pointer.
EffectFactory *get_flow_ps2_factory()
{
  static FxClassFactory<FlowPs2Effect> factory("FlowPs2");
  return &factory;
}

// Builds a 3D force from 4D Perlin noise. Each axis samples the same point at a time shifted by 10
// per axis, so the components differ, and adds a half-weight second octave at doubled x and
// doubled time.
Point3 fx_turbulence_force(const Point3 &p, float T)
{
  Point3 f;
  for (int k = 0; k < 3; k++)
  {
    float t = T + 10.f * float(k);
    f[k] = perlin_noise4(p.x, p.y, p.z, t) + 0.5f * perlin_noise4(2 * p.x, p.y, p.z, 2 * t);
  }
  return f;
}

FlowPs2Effect::FlowPs2Effect()
{
  transform.identity();
  par.seed = global_rnd();
}

// Copies all simulation state. The emitter is cloned rather than shared and the texture gains a
// reference, so each copy's destructor releases only what that copy holds.
FlowPs2Effect::FlowPs2Effect(const FlowPs2Effect &o) :
  ParticleEffectBase(o),
  par(o.par),
  transform(o.transform),
  transformScale(o.transformScale),
  particles(o.particles),
  quads(o.quads),
  sortOrder(o.sortOrder),
  colorMult(o.colorMult),
  spawnAccumulator(o.spawnAccumulator),
  spawnRate(o.spawnRate),
  baseSpawnRate(o.baseSpawnRate),
  startPhase(o.startPhase),
  burstDone(o.burstDone),
  liveCount(o.liveCount),
  boundsMin(o.boundsMin),
  boundsMax(o.boundsMax),
  windLocal(o.windLocal),
  cloudMode(o.cloudMode),
  noiseTime(o.noiseTime),
  noiseSlice(o.noiseSlice)
{
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(par.texture);
}

FlowPs2Effect::~FlowPs2Effect()
{
  fx_texture_release(par.texture);
  fx_emitter_assign(emitter, nullptr);
}

EffectObject *FlowPs2Effect::clone() { return fx_clone_reseeded(*this); }

// Parses a version-1 blob: the parameter record, then the emitter data from the same cursor, so
// the two must stay in this order. The old texture is released and its id reset first, so a failed
// load leaves no stale reference. The pool is rebuilt only when count or life changed, so a reload
// that alters other values keeps the live particles.
bool FlowPs2Effect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  float oldLife = par.life;
  int oldCount = par.particleCount;
  if (!FX_BLOB_VERSION(p, left, 1, "FlowPs2Effect::loadParamsData"))
    return false;
  fx_texture_release(par.texture);
  par.texture = BAD_TEXTUREID;
  if (!par.load(p, left, cb))
    return false;
  if (par.texture != BAD_TEXTUREID)
    if (BaseTexture *tex = acquire_managed_texture(par.texture))
    {
      tex->setFilter(2);
      release_managed_texture(par.texture);
    }
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  // Scales the loaded spin by 2π to match angles in radians, as rotationRange is scaled by π in
  // initParticle; par is reread on each load, so the scaling is not applied twice.
  par.spinSpeed *= TWO_PI;
  // At least one atlas column and row, so buildQuads never divides by zero.
  if (par.frameColumns < 1)
    par.frameColumns = 1;
  if (par.frameRows < 1)
    par.frameRows = 1;
  if (par.particleCount != oldCount || par.life != oldLife)
    setParticleCount(par.particleCount);
  burstDone = false;
  return true;
}

// Empties all three arrays and refills particles and quads with n fresh records; the sort order
// stays empty for the renderer to refill. Each quad starts with the -BIG key so it sorts as hidden
// until a live particle writes it.
static void resize_pool(Tab<FlowParticle2> &particles, Tab<FxParticle> &quads, Tab<int> &sort_order, int n)
{
  particles.clearAndShrink();
  quads.clearAndShrink();
  sort_order.clearAndShrink();
  if (n <= 0)
    return;
  particles.resizeExact(n);
  quads.resizeExact(n);
  for (int i = 0; i < n; i++)
  {
    particles[i] = FlowParticle2();
    quads[i] = FxParticle{};
    quads[i].sortKey = -BIG;
  }
}

// A negative count gives an empty pool. The rate keeps the pool full in steady state: 100
// particles with a 2 s life spawn 50 per second. baseSpawnRate keeps this value as the base that
// HUID_SPAWN_RATE scales and HUID_GUI_PARAM clamps against.
void FlowPs2Effect::setParticleCount(int n)
{
  int m = n > 0 ? n : 0;
  resize_pool(particles, quads, sortOrder, m);
  spawnRate = par.life != 0 ? float(m) / par.life : 0.f;
  baseSpawnRate = spawnRate;
  spawnAccumulator = 0;
  liveCount = 0;
}

void FlowPs2Effect::setParam(uint32_t id, void *value)
{
  // A null value is ignored for every id except HUID_EMITTER, which falls to the default branch
  // and is passed to fx_set_emitter_param.
  if (!value && id != HUID_EMITTER)
    return;
  switch (id)
  {
    case HUID_TM:
      transform = *(const TMatrix *)value;
      // The scale is the length of the first matrix column; buildQuads uses it to scale local
      // sizes and stretch.
      transformScale = sqrtf(dot(transform.getcol(0), transform.getcol(0)));
      break;
    case HUID_COLOR_MULT:
    {
      // Takes three floats; alpha is set to 1.
      const float *c = (const float *)value;
      colorMult = Color4(c[0], c[1], c[2], 1);
      break;
    }
    case HUID_COLOR4_MULT: colorMult = *(const Color4 *)value; break;
    case HUID_SEED: par.seed = *(const int *)value; break;
    case HUID_STARTPHASE: startPhase = *(const float *)value; break;
    case HUID_RANDOMPHASE: par.phaseSpread = *(const float *)value; break;
    case HUID_BURST:
    {
      bool on = *(const bool *)value;
      burstDone = !on;
      if (on)
        for (FlowParticle2 &p : particles)
        {
          p.alive = false;
          p.life = 0;
        }
      break;
    }
    case HUID_GUI_PARAM:
    {
      // A new life lowers the rate to pool size over life but never raises it above baseSpawnRate.
      // For example, 200 slots with a life of 4 give 50, which is kept only if baseSpawnRate is at
      // least 50; a life of zero stops spawning.
      par.life = *(const float *)value;
      float r = par.life != 0 ? float(particles.size()) / par.life : 0.f;
      spawnRate = par.life != 0 ? fminf(r, baseSpawnRate) : 0.f;
      break;
    }
    // A factor on the base rate, so 0.5 halves spawning and repeated calls do not compound.
    case HUID_SPAWN_RATE: spawnRate = baseSpawnRate * *(const float *)value; break;
    // The wind is turned into the transform's local space, where update moves the particles.
    case HUID_WIND: windLocal = fx_tm_inverse_dir(transform, *(const Point3 *)value); break;
    case HUID_CLOU: cloudMode = *(const bool *)value; break;
    case HUID_POOL_SIZE:
    {
      int n = *(const int *)value;
      // Clamped to 0..MAX_PARTICLES, so -5 gives 0. The spawn rate is not recomputed here.
      n = n < 0 ? 0 : (n > FlowPsParams2::MAX_PARTICLES ? FlowPsParams2::MAX_PARTICLES : n);
      resize_pool(particles, quads, sortOrder, n);
      liveCount = 0;
      spawnAccumulator = 0;
      break;
    }
    default: fx_set_emitter_param(emitter, id, value); break;
  }
}

void *FlowPs2Effect::getParam(uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_TM:
      if (value)
        *(TMatrix *)value = transform;
      return nullptr;
    case HUID_EMITTER_TM: return emitter ? emitter->getParam(HUID_TM, value) : nullptr;
    case HUID_VELOCITY: return emitter ? emitter->getParam(HUID_VELOCITY, value) : nullptr;
    case HUID_EMITTER: return emitter;
    case HUID_BURST: return &par.burstMode;
    case HUID_IS_EMPTY:
    {
      if (!value)
        return nullptr;
      // Checks the alive flags instead of relying on liveCount.
      bool empty = true;
      for (const FlowParticle2 &p : particles)
        if (p.alive)
        {
          empty = false;
          break;
        }
      *(bool *)value = empty;
      return value;
    }
    case HUID_COLOR_MULT:
      if (!value)
        return nullptr;
      ((float *)value)[0] = colorMult.r;
      ((float *)value)[1] = colorMult.g;
      ((float *)value)[2] = colorMult.b;
      return value;
    case HUID_BBOX:
      if (value)
      {
        // Writes six floats, min xyz then max xyz, in local space as last computed by update. With
        // no live particle the box stays inverted at +BIG/-BIG.
        float *b = (float *)value;
        for (int k = 0; k < 3; k++)
        {
          b[k] = boundsMin[k];
          b[k + 3] = boundsMax[k];
        }
      }
      return nullptr;
    case HUID_SPAWN_RATE:
      if (!value)
        return nullptr;
      *(float *)value = spawnRate;
      return value;
    default: return nullptr;
  }
}

void FlowPs2Effect::takeEmitPoint(EmitterObject *e, Point3 &pos, Point3 &normal, Point3 &vel)
{
  // Draws w, v, u in that order and passes them to the emitter as u, v, w.
  float w = fx_urnd(rng());
  float v = fx_urnd(rng());
  float u = fx_urnd(rng());
  e->getEmitPoint(pos, normal, vel, u, v, w);
}

// Marks a slot live. Its velocity sums the start velocity, the emitter velocity, a random unit
// direction times randomSpeed and the normal times normalSpeed. Life varies by lifeSpread around
// life, the angle spans rotationRange·π, spin goes up to spinSpeed and phase spreads around
// startPhase. It also bumps liveCount, which update and buildQuads use to stop scanning early.
void FlowPs2Effect::initParticle(FlowParticle2 &p, const Point3 &pos, const Point3 &normal, const Point3 &vel)
{
  p.position = pos;
  Point3 d = normalize(frnd_vector(rng()));
  p.velocity = add(add(par.startVelocity, vel), add(mul(d, par.randomSpeed), mul(normal, par.normalSpeed)));
  p.life = p.totalLife = par.life + par.lifeSpread * fx_srnd(rng());
  float z = fx_srnd(rng());
  float y = fx_urnd(rng());
  float x = fx_urnd(rng());
  p.angle = par.rotationRange * x * PI;
  p.spin = par.spinSpeed * y;
  p.phase = par.phaseSpread * z + startPhase;
  p.alive = true;
  float u = fx_urnd(rng());
  p.colorMix = u;
  const uint32_t a = par.color.baseColor, b = par.color.baseColor2;
  // Takes red from bit 16, green from 8, blue from 0 and alpha from 24 of both packed base colors
  // and mixes them by u: u = 0.25 gives 75% baseColor and 25% baseColor2.
  const int shifts[4] = {16, 8, 0, 24};
  float ch[4];
  for (int c = 0; c < 4; c++)
    ch[c] = float((a >> shifts[c]) & 255) / 255.f * (1 - u) + float((b >> shifts[c]) & 255) / 255.f * u;
  p.color = Color4(ch[0], ch[1], ch[2], ch[3]);
  liveCount++;
}

void FlowPs2Effect::emitParticles(EmitterObject *e, float count)
{
  // count is fractional and accumulates: at 0.4 per frame the backlog reaches 1.2 on the third
  // frame, spawns one and keeps 0.2. A NaN count is rejected by the comparison.
  if (!e || !(count > 0))
    return;
  spawnAccumulator += count;
  if (spawnAccumulator > MAX_OWED)
    spawnAccumulator = MAX_OWED;
  int searchFrom = 0;
  while (spawnAccumulator >= 1)
  {
    spawnAccumulator -= 1;
    Point3 pos, normal, vel;
    // An emit point is drawn for each owed spawn even when no slot is free; in that case the spawn
    // is dropped.
    takeEmitPoint(e, pos, normal, vel);
    int i = fx_next_free_slot(particles, searchFrom, [](const FlowParticle2 &p) { return !p.alive; });
    if (i >= 0)
      initParticle(particles[i], pos, normal, vel);
  }
}

// Touches only one slice of the pool per call, cycling through NOISE_SLICES slices, so each
// particle is pushed on every NOISE_SLICES-th call. The force is multiplied by NOISE_SLICES to
// make up for this.
void FlowPs2Effect::applyTurbulence(float dt)
{
  noiseTime += par.noiseSpeed * dt;
  noiseTime = wrap_noise_time(noiseTime);
  int64_t n = particles.size();
  int s = noiseSlice;
  // n is 64-bit so s·n cannot overflow before the division. With n = 10 and 4 slices the ranges
  // are 0..2, 2..5, 5..7 and 7..10.
  int from = int(s * n / NOISE_SLICES), to = int((s + 1) * n / NOISE_SLICES);
  const Point3 origin = transform.getcol(3);
  const float k = par.turbulence * dt * NOISE_SLICES;
  for (int i = from; i < to; i++)
  {
    FlowParticle2 &p = particles[i];
    if (!p.alive)
      continue;
    // Noise is sampled at the local position plus the transform's translation, so moving the
    // effect shifts the field but rotating it does not.
    Point3 f = fx_turbulence_force(mul(add(p.position, origin), par.noiseScale), noiseTime);
    p.velocity = add(p.velocity, mul(f, k));
  }
  noiseSlice = (s + 1) % NOISE_SLICES;
}

void FlowPs2Effect::update(float dt)
{
  // Continuous mode spawns spawnRate·dt per frame. Burst mode fills the whole pool once, until
  // HUID_BURST or a reload clears burstDone.
  if (!par.burstMode)
    emitParticles(emitter, spawnRate * dt);
  else if (emitter && !burstDone)
  {
    burstDone = true;
    for (FlowParticle2 &p : particles)
    {
      Point3 pos, normal, vel;
      takeEmitPoint(emitter, pos, normal, vel);
      initParticle(p, pos, normal, vel);
    }
  }
  // Per-frame damping factors, floored at 0. Drag 0.5 at dt 0.1 keeps 95% of the velocity, and
  // drag·dt of 1 or more stops the particle.
  float k = fmaxf(0.f, 1 - par.drag * dt);
  float m = fmaxf(0.f, 1 - par.spinDamping * dt);
  boundsMin = Point3(BIG, BIG, BIG);
  boundsMax = Point3(-BIG, -BIG, -BIG);
  const Point3 wind = mul(windLocal, par.windScale * dt);
  const int expected = liveCount;
  int seen = 0;
  // Stops after the expected number of live particles has been seen, so trailing dead slots are
  // not walked.
  for (int i = 0; i < particles.size() && seen < expected; i++)
  {
    FlowParticle2 &p = particles[i];
    if (!p.alive)
      continue;
    seen++;
    // Moves with the velocity from before this frame's drag and gravity, plus the wind offset; the
    // bounds use the moved position.
    p.position = add(p.position, add(mul(p.velocity, dt), wind));
    for (int c = 0; c < 3; c++)
    {
      boundsMin[c] = fminf(boundsMin[c], p.position[c]);
      boundsMax[c] = fmaxf(boundsMax[c], p.position[c]);
    }
    p.velocity.x *= k;
    // Gravity acts along local -y after drag.
    p.velocity.y = p.velocity.y * k - par.gravity * dt;
    p.velocity.z *= k;
    p.angle += p.spin * dt;
    p.spin *= m;
    float before = p.life;
    p.life -= dt;
    // A particle dies when dt exceeds the life it had left, and its slot becomes free for
    // emitParticles.
    if (dt > before)
    {
      p.alive = false;
      liveCount--;
    }
  }
  if (par.turbulence > 0)
    applyTurbulence(dt);
}

// Fills one quad per pool slot up to the last live particle and returns how many slots it walked;
// render draws that many.
int FlowPs2Effect::buildQuads(const Point3 &right, const Point3 &up, const Point3 &forward, const Point3 &cam_pos,
  const float m2[4])
{
  const TMatrix &T = transform;
  const CubicCurve *curves[4] = {&par.color.red, &par.color.green, &par.color.blue, &par.color.alpha};
  const float mult[4] = {colorMult.r, colorMult.g, colorMult.b, colorMult.a};
  // 64-bit so that cols·rows cannot overflow.
  const int64_t cols = par.frameColumns > 0 ? par.frameColumns : 1, rows = par.frameRows > 0 ? par.frameRows : 1;
  const int64_t frameCount = cols * rows;
  const Point2 uvRight(1.f / float(cols), 0), uvUp(0, 1.f / float(rows));
  // Shader modes 1 and 2 count as additive and get their alpha scaled below.
  const bool additive = par.shaderMode == 1 || par.shaderMode == 2;

  // frame 0 for odd slots, frame 1 for even ones
  Point3 frameRight[2] = {right, right}, frameUp[2] = {up, up};
  float frameWeight[2] = {1, 1};
  // Cloud mode replaces the billboard axes with two frames built around world Y and world X and
  // blends them by view pitch. A level view draws frame 0 fully and frame 1 not at all; looking
  // straight down reverses this. For a unit forward, forward.y = 0.6 gives weights 0.4 and 0.6.
  if (cloudMode)
  {
    Point3 n = normalize(forward);
    frameRight[0] = normalize(cross(n, Point3(0, 1, 0)));
    frameUp[0] = cross(frameRight[0], n);
    frameWeight[0] = 1 - fabsf(forward.y);
    frameRight[1] = normalize(cross(n, Point3(1, 0, 0)));
    frameUp[1] = cross(frameRight[1], n);
    frameWeight[1] = fabsf(forward.y);
  }

  int n = particles.size(), visited = 0, seen = 0;
  for (int i = 0; i < n && seen < liveCount; i++)
  {
    visited = i + 1;
    const FlowParticle2 &s = particles[i];
    FxParticle &q = quads[i];
    if (!s.alive)
    {
      q.sortKey = -BIG;
      continue;
    }
    seen++;
    Point3 p = fx_tm_point(T, s.position);
    q.pos = p;
    // When sorted, the key is the world position dotted with m2 plus its offset; unsorted quads
    // all get 1.
    q.sortKey = par.sorted ? p.x * m2[0] + p.y * m2[1] + p.z * m2[2] + m2[3] : 1.f;
    // Age fraction, 0 at birth and near 1 at death.
    float t = 1 - s.life / s.totalLife;
    const float base[4] = {s.color.r, s.color.g, s.color.b, s.color.a};
    float ch[4];
    for (int c = 0; c < 4; c++)
    {
      // Curves are sampled by age and multiply the particle's own color.
      ch[c] = clamp01(curves[c]->value(t) * base[c]);
      if (par.useColorMult)
        ch[c] *= mult[c];
    }
    for (int c = 0; c < 3; c++)
      ch[c] *= par.color.brightness;
    if (additive)
      ch[3] *= par.color.additiveAlphaScale * 0.25f;
    // Even slots use frame 1 and odd slots frame 0, so in cloud mode half the particles fade out
    // as the other half fade in.
    int f = (i & 1) ? 0 : 1;
    float alpha = clamp01(ch[3]) * frameWeight[f];
    // Packed as ARGB bytes.
    q.color = to_byte(alpha) << 24 | to_byte(clamp01(ch[0])) << 16 | to_byte(clamp01(ch[1])) << 8 |
              to_byte(clamp01(ch[2]));

    float size = par.size.sizeCurve.value(t) * par.size.sizeScale * transformScale;
    make_rotated_quad_axes(frameUp[f], frameRight[f], q, size, s.angle);
    // Skipped when stretch or the transform scale is zero; a zero scale would divide by zero.
    if (par.size.stretch != 0 && transformScale != 0)
      fx_stretch_quad(q, mul(fx_tm_dir(T, s.velocity), par.size.stretch / transformScale), cam_pos);

    // Frame index from age times frameSpeed plus the particle's phase. With 4 columns and 2 rows,
    // index 5 is column 1, row 1, giving uv0 (0.25, 0.5).
    int64_t fi = fx_atlas_frame(par.frameSpeed * t + s.phase, frameCount);
    q.uvRight = uvRight;
    q.uvUp = uvUp;
    q.uv0 = Point2(float(fi % cols) * uvRight.x, float(fi / cols) * uvUp.y);
  }
  // the sort order lists the whole pool: records past the visit were not refreshed and must not draw
  if (par.sorted)
    for (int i = visited; i < n; i++)
      quads[i].sortKey = -BIG;
  return visited;
}

void FlowPs2Effect::render(int pass)
{
  // Draws in pass 2 only, rebuilding the quads from the current view each time.
  if (pass != 2)
    return;
  float m2[4];
  fx_clip_depth_column(m2);
  // the order covers the visited slots only (refilled when their count changes)
  int count = buildQuads(current_view.right, current_view.up, current_view.forward, current_view.pos, m2);
  fx_render_quads(quads.data, count, sortOrder, par.sorted, par.shaderMode, par.texture);
}
