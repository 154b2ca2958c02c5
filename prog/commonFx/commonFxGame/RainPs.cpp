// RainPs: closed-form drops traced once at birth, streaks cut at the impact, splashes.
#include <fx/ost_rainPs.h>
#include "fxClassCommon.h"
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <math.h>

using namespace fxvec;

namespace
{
// The lowest float, used as the sort key of unused quads.
const float HIDDEN_KEY = -3.4028235e38f;
const float MIN_STREAK_DIR_Y = 5.421011e-20f; // 2^-64

// v turned by the unit quaternion (q, w)
Point3 rotate(const Point3 &q, float w, const Point3 &v)
{
  // Assumes (q, w) is a unit quaternion.
  Point3 t = mul(cross(q, v), 2);
  return add(add(v, mul(t, w)), cross(q, t));
}
} // namespace

EffectFactory *get_rain_ps_factory()
{
  static FxClassFactory<RainPsEffect> factory("RainPs");
  return &factory;
}

RainPsEffect::RainPsEffect()
{
  transform.identity();
  par.seed = global_rnd();
}

// The ray tracer pointer is shared with the original. The emitter is cloned and the texture
// reference added.
RainPsEffect::RainPsEffect(const RainPsEffect &o) :
  EffectObject(o),
  par(o.par),
  rayTracer(o.rayTracer),
  transform(o.transform),
  transformScale(o.transformScale),
  drops(o.drops),
  splashes(o.splashes),
  quads(o.quads),
  sortOrder(o.sortOrder),
  spawnAccumulator(o.spawnAccumulator),
  spawnRate(o.spawnRate),
  spawnRateScale(o.spawnRateScale)
{
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(par.shader.texture);
}

RainPsEffect::~RainPsEffect()
{
  fx_texture_release(par.shader.texture);
  fx_emitter_assign(emitter, nullptr);
}

EffectObject *RainPsEffect::clone() { return fx_clone_reseeded(*this); }

// Solves a·t²/2 - b·t - x = 0 for the time to fall x, matching a drop whose y follows b·t -
// a·t²/2. For example, a 10, b 0 and x 5 give 1. With no gravity, or no real root, it uses x/|b|;
// it returns 0 when both are zero.
float RainPsEffect::fallTime(float x) const
{
  float a = par.rain.gravity, b = par.rain.dropVelocity.y;
  float c = b * b + 2 * a * x;
  if (a != 0 && c >= 0)
    return (b + sqrtf(c)) / a;
  if (b != 0)
    return x / fabsf(b);
  return 0;
}

bool RainPsEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  // The old counts and fall time are taken before loading, so the pools are rebuilt only when
  // something that sizes them changed.
  int oldDrops = par.dropCount, oldSplashes = par.splashCount;
  float oldFall = fallTime(par.rain.fallHeight);
  if (!FX_BLOB_VERSION(p, left, 1, "RainPsEffect::loadParamsData"))
    return false;
  fx_texture_release(par.shader.texture);
  par.shader.texture = BAD_TEXTUREID;
  if (!par.load(p, left, cb))
    return false;
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  if (par.frameColumns < 1)
    par.frameColumns = 1;
  if (par.frameRows < 1)
    par.frameRows = 1;
  float fall = fallTime(par.rain.fallHeight);
  // A NaN fall time always compares unequal, so it forces a rebuild.
  if (par.dropCount != oldDrops || par.splashCount != oldSplashes || !(fall == oldFall))
  {
    int nd = par.dropCount > 0 ? par.dropCount : 0, ns = par.splashCount > 0 ? par.splashCount : 0;
    drops.clearAndShrink();
    splashes.clearAndShrink();
    quads.clearAndShrink();
    sortOrder.clearAndShrink();
    drops.resizeExact(nd);
    for (RainDrop &d : drops)
      d = RainDrop();
    splashes.resizeExact(ns);
    for (RainSplash &s : splashes)
      s = RainSplash();
    quads.resizeExact(nd + ns);
    for (FxParticle &q : quads)
    {
      q = FxParticle{};
      q.sortKey = HIDDEN_KEY;
    }
    // One pool's worth of drops per fall time; 100 drops with fall 2 s give 50 per second.
    spawnRate = fall != 0 && isfinite(fall) ? float(nd) / fall : 0.f;
    spawnAccumulator = 0;
  }
  return true;
}

void RainPsEffect::setParam(uint32_t id, void *value)
{
  switch (id)
  {
    // Emitter and ray tracer accept null. Every other id ignores a null value.
    case HUID_EMITTER: fx_emitter_assign(emitter, (EmitterObject *)value); break;
    case HUID_RAYTRACER: rayTracer = (IEffectRayTracer *)value; break;
    default:
      if (!value)
        return;
      if (id == HUID_EMITTER_TM && emitter)
        emitter->setParam(HUID_TM, value);
      else if (id == HUID_SEED)
        par.seed = *(const int *)value;
      else if (id == HUID_SPAWN_RATE)
        spawnRateScale = *(const float *)value;
      else if (id == HUID_TM)
      {
        transform = *(const TMatrix *)value;
        Point3 a = transform.getcol(0);
        // The scale is the length of the first basis column.
        transformScale = sqrtf(dot(a, a));
      }
      break;
  }
}

void *RainPsEffect::getParam(uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_EMITTER: return emitter;
    case HUID_EMITTER_TM: return emitter ? emitter->getParam(HUID_TM, value) : nullptr;
    case HUID_RAYTRACER: return rayTracer;
    // The matrix is copied out through value, and the return value is null.
    case HUID_TM:
      if (value)
        *(TMatrix *)value = transform;
      return nullptr;
    default: return nullptr;
  }
}

void RainPsEffect::birthDrop(const Point3 &pos)
{
  int from = 0;
  birthDrop(pos, from);
}

// A slot is free when its life is not positive, NaN included. With no ray tracer, or a zero
// direction, the drop falls the full fallHeight in local space and lands on an upward normal.
void RainPsEffect::birthDrop(const Point3 &pos, int &search_from)
{
  int i = fx_next_free_slot(drops, search_from, [](const RainDrop &d) { return !(d.life > 0); });
  if (i < 0)
    return;
  RainDrop *d = &drops[i];
  const RainPsRain &r = par.rain;
  d->position = pos;
  // The draw order (z, y, x) fixes the sequence for a given seed.
  float sz = fx_srnd(rng()), sy = fx_srnd(rng()), sx = fx_srnd(rng());
  d->velocity = Point3(r.dropVelocity.x + r.dropVelocitySpread.x * sx, r.dropVelocity.y + r.dropVelocitySpread.y * sy,
    r.dropVelocity.z + r.dropVelocitySpread.z * sz);
  d->halfAcceleration = Point3(0, -r.gravity * 0.5f, 0);
  d->age = 0;
  d->life = fallTime(r.fallHeight);
  d->hitNormal = Point3(0, 1, 0);
  float L = d->life;
  Point3 end(d->velocity.x * L, d->velocity.y * L - r.gravity * L * L * 0.5f, d->velocity.z * L);
  Point3 dir = normalize(fx_tm_dir(transform, end));
  if (!rayTracer || dot(dir, dir) == 0)
    return;
  Point3 from = fx_tm_point(transform, pos);
  // t goes in as the ray limit, twice fallHeight, and after a hit it is read as the hit distance.
  float t = 2 * r.fallHeight;
  Point3 n(0, 1, 0);
  if (!rayTracer->traceRay(from, dir, t, &n))
    return;
  // The life is recomputed from the hit distance along the ray, used as a fall height.
  d->life = fallTime(t);
  d->hitNormal = n;
  if (d->life > MIN_FIT_TIME)
  {
    Point3 hit = fx_tm_inverse_dir(transform, add(sub(from, transform.getcol(3)), mul(dir, t)));
    // Velocity is re-solved so that position + v·life + halfAcceleration·life² lands exactly on
    // the hit. Very short lives keep the original velocity.
    d->velocity = sub(mul(sub(hit, pos), 1 / d->life), mul(d->halfAcceleration, d->life));
  }
}

Point3 RainPsEffect::impactPoint(const RainDrop &d) const
{
  // The same closed-form motion as buildQuads, evaluated at age = life.
  return fx_tm_point(transform, add(d.position, mul(add(d.velocity, mul(d.halfAcceleration, d.life)), d.life)));
}

void RainPsEffect::birthSplash(const Point3 &p, const Point3 &n)
{
  int from = 0;
  birthSplash(p, n, from);
}

void RainPsEffect::birthSplash(const Point3 &p, const Point3 &n, int &search_from)
{
  int i = fx_next_free_slot(splashes, search_from, [](const RainSplash &s) { return !(s.life > 0); });
  if (i < 0)
    return;
  RainSplash *s = &splashes[i];
  const RainPsSplash &sp = par.splash;
  // The splash is lifted off the surface along the normal by splashOffset.
  s->position = add(p, mul(n, sp.splashOffset));
  s->age = 0;
  s->life = sp.splashLife + sp.splashLifeSpread * fx_srnd(rng());
  float u = fx_urnd(rng());
  // the shortest turn taking +z to n, after a turn about z by 2·pi·u
  Point3 q = cross(Point3(0, 0, 1), n);
  // This handles a normal that is not unit length. For n = (0,1,0), q = (-1,0,0) and w = 1
  // normalize to a quarter turn about -x, taking +z to +y.
  float w = sqrtf(dot(n, n)) + n.z;
  float ql = sqrtf(dot(q, q) + w * w);
  if (ql > 1e-12f)
    q = mul(q, 1 / ql), w /= ql;
  else // n points straight down (or is zero): half a turn about x
    q = Point3(1, 0, 0), w = 0;
  float a = 6.2831855f * u;
  // Both axes take the effect's scale times the splash size scale.
  float k = transformScale * sp.splashSize.sizeScale;
  s->axisX = mul(rotate(q, w, Point3(cosf(a), sinf(a), 0)), k);
  s->axisY = mul(rotate(q, w, Point3(-sinf(a), cosf(a), 0)), k);
}

void RainPsEffect::update(float dt)
{
  spawnAccumulator += spawnRateScale * spawnRate * dt;
  // what the pool can never take is dropped, so that a huge rate cannot loop for long
  float owed = float(drops.size()) + 1;
  if (!(spawnAccumulator <= owed))
    spawnAccumulator = spawnAccumulator > owed ? owed : 0.f;
  // Slots free up only after the births, so each search resumes where the last one stopped.
  int dropFrom = 0, splashFrom = 0;
  while (spawnAccumulator >= 1)
  {
    spawnAccumulator -= 1;
    // Without an emitter, births still use up the accumulator, but no drops appear.
    if (!emitter)
      continue;
    float r1 = fx_urnd(rng()), r2 = fx_urnd(rng()), r3 = fx_urnd(rng());
    Point3 pos, normal, vel;
    emitter->getEmitPoint(pos, normal, vel, r3, r2, r1);
    birthDrop(pos, dropFrom);
  }
  // Drops born above age by dt in the same update. Drops that expire spawn a splash at the impact
  // and free their slot.
  for (RainDrop &d : drops)
  {
    if (!(d.life > 0))
      continue;
    d.age += dt;
    if (d.age >= d.life)
    {
      birthSplash(impactPoint(d), d.hitNormal, splashFrom);
      d.life = -1;
    }
  }
  // Splashes born during this call age by dt right away.
  for (RainSplash &s : splashes)
  {
    if (!(s.life > 0))
      continue;
    s.age += dt;
    if (s.age >= s.life)
      s.life = -1;
  }
}

// Quads hold drops first, at [0, nd), then splashes, at [nd, nd+ns). With fewer than two atlas
// cells, each quad maps the whole texture.
void RainPsEffect::buildQuads(const Point3 &cam_pos, const float m2[4])
{
  const int cols = par.frameColumns > 0 ? par.frameColumns : 1, rows = par.frameRows > 0 ? par.frameRows : 1;
  const int64_t F = int64_t(cols) * rows;
  const Point2 uvRight = F < 2 ? Point2(1, 0) : Point2(1.f / float(cols), 0);
  const Point2 uvUp = F < 2 ? Point2(0, 1) : Point2(0, 1.f / float(rows));
  const RainPsRain &r = par.rain;
  int nd = drops.size();
  for (int i = 0; i < nd; i++)
  {
    const RainDrop &d = drops[i];
    FxParticle &q = quads[i];
    if (!(d.life > 0))
    {
      q.sortKey = HIDDEN_KEY;
      continue;
    }
    float t = d.age / d.life;
    Point3 p = fx_tm_point(transform, add(d.position, mul(add(d.velocity, mul(d.halfAcceleration, d.age)), d.age)));
    // The derivative of the motion, v + 2·halfAcceleration·age, gives the streak direction.
    Point3 dir = normalize(fx_tm_dir(transform, add(d.velocity, mul(d.halfAcceleration, 2 * d.age))));
    float len = r.streakLength.sizeCurve.value(t) * r.streakLength.sizeScale * 2;
    if (fabsf(dir.y) >= MIN_STREAK_DIR_Y)
    {
      float impactY = impactPoint(d).y;
      float endY = p.y + dir.y * len;
      // Shortens the streak so it stops at the impact height. For example, p.y 5, impact 0, dir.y
      // -1 and len 8 give endY -3, so len becomes 5.
      if (dir.y > 0 ? endY > impactY : endY < impactY)
        len = (impactY - p.y) / dir.y;
    }
    Point3 half = mul(dir, len * 0.5f);
    // The quad is centred half a length along dir, so it starts at the drop and extends along dir.
    Point3 c = add(p, half);
    q.pos = c;
    q.right = half;
    q.up = mul(normalize(cross(sub(p, cam_pos), dir)),
      r.streakWidth.sizeCurve.value(t) * r.streakWidth.sizeScale * transformScale);
    q.color = r.rainColor;
    q.uvRight = uvRight;
    q.uvUp = uvUp;
    q.uv0 = Point2(0, 0);
    // Sorted shaders use m2 as a depth row. Otherwise every visible quad gets key 1.
    q.sortKey = par.shader.sorted ? c.x * m2[0] + c.y * m2[1] + c.z * m2[2] + m2[3] : 1.f;
  }
  const RainPsColor &sc = par.splash.splashColor;
  const CubicCurve *curves[4] = {&sc.red, &sc.green, &sc.blue, &sc.alpha};
  for (int i = 0; i < splashes.size(); i++)
  {
    const RainSplash &s = splashes[i];
    FxParticle &q = quads[nd + i];
    if (!(s.life > 0))
    {
      q.sortKey = HIDDEN_KEY;
      continue;
    }
    float t = s.age / s.life;
    float k = par.splash.splashSize.sizeCurve.value(t);
    q.pos = s.position;
    q.right = mul(s.axisX, k);
    q.up = mul(s.axisY, k);
    uint32_t ch[4];
    for (int c = 0; c < 4; c++)
      ch[c] = to_byte(clamp01(curves[c]->value(t)));
    q.color = ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
    q.uvRight = uvRight;
    q.uvUp = uvUp;
    q.uv0 = Point2(0, 0);
    if (F >= 2)
    {
      // Splashes use atlas cells 1 to F-1; cell 0 is what drops show. For example, F 4 and t 0.5
      // give nearbyint(1.0) = 1, so cell 2, which with cols 2 is uv0 (0, 0.5). t = 0 rounds -0.5
      // to 0, giving cell 1.
      double f = 1 + nearbyint(double(float(F - 1) * t) - 0.5);
      int64_t fi = f >= 1 && f <= double(F - 1) ? int64_t(f) : (f > double(F - 1) ? F - 1 : 1);
      q.uv0 = Point2(float(fi % cols) * uvRight.x, float(fi / cols) * uvUp.y);
    }
    const Point3 &c = s.position;
    q.sortKey = par.shader.sorted ? c.x * m2[0] + c.y * m2[1] + c.z * m2[2] + m2[3] : 1.f;
  }
}

void RainPsEffect::render(int pass)
{
  if (pass != 2)
    return;
  float m2[4];
  // m2 gets the four coefficients that turn a world point into its sort depth.
  fx_clip_depth_column(m2);
  buildQuads(current_view.pos, m2);
  fx_render_quads(quads.data, quads.size(), sortOrder, par.shader.sorted, par.shader.shader, par.shader.texture);
}
