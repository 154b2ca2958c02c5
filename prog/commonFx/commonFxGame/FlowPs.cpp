// FlowPs: pool, spawning, motion, curves, atlas frames, stretching and sorted drawing.
#include <fx/ost_flowPs.h>
#include "fxClassCommon.h"
#include <3d/ost_drv3d.h>
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <math.h>

using namespace fxvec;

namespace
{
const float PI = 3.1415927f;
const float TWO_PI = 6.2831855f;
// Dead particles get this lowest sort key in their quads.
const float HIDDEN_KEY = -3.4028235e38f;
// Emission owed above this is dropped: the pool can never take it, and a huge rate must not loop.
const float MAX_OWED = float(FlowPsParams::MAX_PARTICLES) * 2;
} // namespace

EffectFactory *get_flow_ps_factory()
{
  static FxClassFactory<FlowPsEffect> factory("FlowPs");
  return &factory;
}

FlowPsEffect::FlowPsEffect()
{
  transform.identity();
  par.seed = global_rnd();
}

// The whole particle pool and quad buffer are copied, the emitter is cloned so the copy moves on
// its own, and one extra texture reference is taken.
FlowPsEffect::FlowPsEffect(const FlowPsEffect &o) :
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
  burstDone(o.burstDone)
{
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(par.texture);
}

FlowPsEffect::~FlowPsEffect()
{
  fx_texture_release(par.texture);
  fx_emitter_assign(emitter, nullptr);
}

EffectObject *FlowPsEffect::clone() { return fx_clone_reseeded(*this); }

bool FlowPsEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  float oldLife = par.life;
  int oldCount = par.particleCount;
  if (!FX_BLOB_VERSION(p, left, 1, "FlowPsEffect::loadParamsData"))
    return false;
  // Resetting the id after release leaves no stale id for the destructor to release again if the
  // load fails.
  fx_texture_release(par.texture);
  par.texture = BAD_TEXTUREID;
  if (!par.load(p, left, cb))
    return false;
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  par.spinSpeed *= TWO_PI;
  // Atlas counts are floored at 1 so frame division and modulo never hit zero.
  if (par.frameColumns < 1)
    par.frameColumns = 1;
  if (par.frameRows < 1)
    par.frameRows = 1;
  if (par.particleCount != oldCount || par.life != oldLife)
    setParticleCount(par.particleCount);
  // Clearing burstDone lets burst mode fire again after every load.
  burstDone = false;
  return true;
}

// A negative count gives an empty pool. Every slot is reset with a hidden quad and the sort order
// is cleared. The rate refills the pool once per life; e.g. 100 particles with life 2 give 50 per
// second.
void FlowPsEffect::setParticleCount(int n)
{
  int m = n > 0 ? n : 0;
  if (m == 0)
  {
    particles.clearAndShrink();
    quads.clearAndShrink();
  }
  else
  {
    particles.resizeExact(m);
    quads.resizeExact(m);
    for (int i = 0; i < m; i++)
    {
      particles[i] = FlowParticle();
      quads[i] = FxParticle{};
      quads[i].sortKey = HIDDEN_KEY;
    }
  }
  sortOrder.clearAndShrink();
  spawnRate = par.life != 0 ? float(m) / par.life : 0.f;
  baseSpawnRate = spawnRate;
  spawnAccumulator = 0;
}

void FlowPsEffect::setParam(uint32_t id, void *value)
{
  if (!value && id != HUID_EMITTER)
    return;
  switch (id)
  {
    case HUID_TM:
    {
      transform = *(const TMatrix *)value;
      Point3 a = transform.getcol(0);
      transformScale = sqrtf(dot(a, a));
      break;
    }
    case HUID_COLOR_MULT:
    {
      const float *c = (const float *)value;
      // Three floats are read and alpha is forced to 1; HUID_COLOR4_MULT sets all four.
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
        for (FlowParticle &p : particles)
          p.life = 0;
      break;
    }
    case HUID_GUI_PARAM:
    {
      // As in the emitter flow, the recomputed rate is capped at baseSpawnRate.
      par.life = *(const float *)value;
      float r = par.life != 0 ? float(particles.size()) / par.life : 0.f;
      spawnRate = par.life != 0 ? fminf(r, baseSpawnRate) : 0.f;
      break;
    }
    case HUID_SPAWN_RATE: spawnRate = baseSpawnRate * *(const float *)value; break;
    default: fx_set_emitter_param(emitter, id, value); break;
  }
}

void *FlowPsEffect::getParam(uint32_t id, void *value)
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
      if (!value)
        return nullptr;
      *(bool *)value = liveCount() == 0;
      return value;
    case HUID_COLOR_MULT:
      if (!value)
        return nullptr;
      ((float *)value)[0] = colorMult.r;
      ((float *)value)[1] = colorMult.g;
      ((float *)value)[2] = colorMult.b;
      return value;
    default: return nullptr;
  }
}

// A particle counts as live while its life is nonzero; update clamps expiry to exactly 0 so this
// test, the free-slot test and buildQuads agree.
int FlowPsEffect::liveCount() const
{
  int n = 0;
  for (const FlowParticle &p : particles)
    n += p.life != 0;
  return n;
}

bool FlowPsEffect::takeEmitPoint(EmitterObject *e, Point3 &pos, Point3 &normal, Point3 &vel)
{
  float w = fx_urnd(rng());
  float v = fx_urnd(rng());
  float u = fx_urnd(rng());
  e->getEmitPoint(pos, normal, vel, u, v, w);
  return true;
}

void FlowPsEffect::initParticle(FlowParticle &p, const Point3 &pos, const Point3 &normal, const Point3 &vel)
{
  p.position = pos;
  Point3 d = frnd_vector(rng());
  // A zero random vector gives no random component instead of a division by zero.
  float len = sqrtf(dot(d, d));
  d = len > 0 ? mul(d, 1 / len) : Point3(0, 0, 0);
  p.velocity = add(add(par.startVelocity, vel), add(mul(d, par.randomSpeed), mul(normal, par.normalSpeed)));
  p.life = p.totalLife = par.life + par.lifeSpread * fx_srnd(rng());
  // Draws run z, y, x; changing the order changes every particle for a given seed.
  float z = fx_srnd(rng());
  float y = fx_urnd(rng());
  float x = fx_urnd(rng());
  p.angle = par.rotationRange * x * PI;
  p.spin = par.spinSpeed * y;
  p.phase = par.phaseSpread * z + startPhase;
}

void FlowPsEffect::emitParticles(EmitterObject *e, float count)
{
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
    takeEmitPoint(e, pos, normal, vel);
    // A slot is free when its life is exactly 0; with none free the owed spawn is dropped, not
    // kept.
    int i = fx_next_free_slot(particles, searchFrom, [](const FlowParticle &p) { return p.life == 0; });
    if (i >= 0)
      initParticle(particles[i], pos, normal, vel);
  }
}

void FlowPsEffect::update(float dt)
{
  if (!par.burstMode)
    emitParticles(emitter, spawnRate * dt);
  else if (emitter && !burstDone)
  {
    burstDone = true;
    // A burst re-initializes every slot at once, live or not.
    for (FlowParticle &p : particles)
    {
      Point3 pos, normal, vel;
      takeEmitPoint(emitter, pos, normal, vel);
      initParticle(p, pos, normal, vel);
    }
  }
  // The same clamped per-frame factors as in the emitter flow; drag*dt of 1 or more stops a
  // particle.
  float k = fmaxf(0.f, 1 - par.drag * dt);
  float m = fmaxf(0.f, 1 - par.spinDamping * dt);
  for (FlowParticle &p : particles)
  {
    if (p.life == 0)
      continue;
    p.position = add(p.position, mul(p.velocity, dt));
    p.angle += p.spin * dt;
    p.velocity.y -= par.gravity * dt;
    // Life is clamped to exactly 0 instead of going negative, because 0 is what marks a slot free.
    p.life = dt < p.life ? p.life - dt : 0.f;
    p.velocity = mul(p.velocity, k);
    p.spin *= m;
  }
}

void FlowPsEffect::buildQuads(const Point3 &right, const Point3 &up, const Point3 &cam_pos, const float m2[4])
{
  const TMatrix &T = transform;
  const float inv255 = 0.003921569f;
  // The base color is unpacked as red in bits 16-23, green 8-15, blue 0-7 and alpha 24-31, and
  // packed back the same way below.
  const uint32_t base = par.color.baseColor;
  const float baseCh[4] = {float((base >> 16) & 255) * inv255, float((base >> 8) & 255) * inv255,
    float(base & 255) * inv255, float(base >> 24) * inv255};
  const CubicCurve *curves[4] = {&par.color.red, &par.color.green, &par.color.blue, &par.color.alpha};
  const float mult[4] = {colorMult.r, colorMult.g, colorMult.b, colorMult.a};
  const int64_t cols = par.frameColumns > 0 ? par.frameColumns : 1, rows = par.frameRows > 0 ? par.frameRows : 1;
  const int64_t frameCount = cols * rows;
  const Point2 uvRight(1.f / float(cols), 0), uvUp(0, 1.f / float(rows));
  const bool additive = par.shaderMode == 1 || par.shaderMode == 2;
  for (int i = 0; i < particles.size(); i++)
  {
    const FlowParticle &s = particles[i];
    FxParticle &q = quads[i];
    if (s.life == 0)
    {
      q.sortKey = HIDDEN_KEY;
      continue;
    }
    const Point3 &lp = s.position;
    Point3 p;
    for (int k = 0; k < 3; k++)
      p[k] = lp.x * T.m[0][k] + lp.y * T.m[1][k] + lp.z * T.m[2][k] + T.m[3][k];
    q.pos = p;
    // Unsorted effects give every quad the same key 1.
    q.sortKey = par.sorted ? p.x * m2[0] + p.y * m2[1] + p.z * m2[2] + m2[3] : 1.f;
    // t runs from 0 at birth to 1 at expiry and selects the curve values.
    float t = 1 - s.life / s.totalLife;

    float ch[4];
    for (int c = 0; c < 4; c++)
    {
      // E.g. a base red byte of 255 with the curve at 0.5 gives 0.5; brightness 2 then raises it
      // to 1.0, packed as 255.
      ch[c] = clamp01(curves[c]->value(t) * baseCh[c]);
      if (par.useColorMult)
        ch[c] *= mult[c];
    }
    for (int c = 0; c < 3; c++)
      ch[c] *= par.color.brightness;
    if (additive)
      ch[3] *= par.color.additiveAlphaScale * 0.25f;
    q.color = to_byte(clamp01(ch[3])) << 24 | to_byte(clamp01(ch[0])) << 16 | to_byte(clamp01(ch[1])) << 8 |
              to_byte(clamp01(ch[2]));

    // The transform's scale carries into sprite size.
    float size = par.size.sizeCurve.value(t) * par.size.sizeScale * transformScale;
    make_rotated_quad_axes(up, right, q, size, s.angle);

    if (par.size.stretch != 0 && transformScale != 0)
      fx_stretch_quad(q, mul(fx_tm_dir(T, s.velocity), par.size.stretch / transformScale), cam_pos);

    int64_t fi = fx_atlas_frame(par.frameSpeed * t + s.phase, frameCount);
    q.uvRight = uvRight;
    q.uvUp = uvUp;
    // Frame fi sits in column fi % cols and row fi / cols; e.g. 4 columns, 2 rows and frame 5 give
    // uv0 (0.25, 0.5).
    q.uv0 = Point2(float(fi % cols) * uvRight.x, float(fi / cols) * uvUp.y);
  }
}

void FlowPsEffect::render(int pass)
{
  // Only pass 2 draws, and quads are rebuilt from the current view on every call.
  if (pass != 2)
    return;
  float m2[4];
  fx_clip_depth_column(m2);
  buildQuads(current_view.right, current_view.up, current_view.pos, m2);
  fx_render_quads(quads.data, particles.size(), sortOrder, par.sorted, par.shaderMode, par.texture);
}
