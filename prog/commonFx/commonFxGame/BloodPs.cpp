// Blood2Ps and BloodPs: traced drop bursts and the splashes they leave.
#include <fx/ost_bloodPs.h>
#include "fxClassCommon.h"
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <math.h>

using namespace fxvec;

namespace
{
// The lowest finite float marks an inactive particle's sort key.
const float HIDDEN_KEY = -3.4028235e38f;
const float TWO_PI = 6.2831855f;
// Traced falls this short keep the thrown velocity.
const float MIN_FIT_TIME = 0.001f;

// The names reported by each version check; the two tables differ only in prefix.
struct BloodNames
{
  const char *effect, *params, *splash, *rain, *color, *size;
};
const BloodNames blood2_names = {"Blood2PsEffect::loadParamsData", "Blood2PsParams::load", "Blood2PsSplash::load",
  "Blood2PsRain::load", "Blood2PsColor::load", "Blood2PsSize::load"};
const BloodNames blood_names = {"BloodPsEffect::loadParamsData", "BloodPsParams::load", "BloodPsSplash::load",
  "BloodPsRain::load", "BloodPsColor::load", "BloodPsSize::load"};

using namespace fxblob;

bool load_size(const char *&p, int &left, BloodPsSize &v, const BloodNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.size) && read_float(p, left, v.scale) && animrec::load_curve(p, left, v.curve);
}

bool load_color(const char *&p, int &left, BloodPsColor &v, const BloodNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.color) && read_color(p, left, v.baseColor) &&
         animrec::load_curve(p, left, v.red) && animrec::load_curve(p, left, v.green) &&
         animrec::load_curve(p, left, v.blue) && animrec::load_curve(p, left, v.alpha);
}

bool load_rain(const char *&p, int &left, BloodPsRain &v, const BloodNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.rain) && read_color(p, left, v.dropColor) && load_size(p, left, v.length, n) &&
         load_size(p, left, v.width, n) && read_float(p, left, v.gravity) && read_float(p, left, v.speed) &&
         read_float(p, left, v.speedVar) && read_float(p, left, v.spread) && read_float(p, left, v.fallHeight);
}

bool load_splash(const char *&p, int &left, BloodPsSplash &v, const BloodNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.splash) && load_color(p, left, v.color, n) && load_size(p, left, v.size, n) &&
         read_float(p, left, v.offset) && read_float(p, left, v.life) && read_float(p, left, v.lifeVar);
}

// The first slot at or after from whose life has run out (the births of one burst or update
// search the pool once between them).
template <class T>
T *first_free(Tab<T> &slots, float T::*life, int &from)
{
  // A slot whose life is not above zero counts as free, and that includes NaN.
  int i = fx_next_free_slot(slots, from, [life](const T &s) { return !(s.*life > 0); });
  return i < 0 ? nullptr : &slots[i];
}
} // namespace

// The two layouts differ. Blood2Ps (version 1) reads floor and wall frame counts and floorAngle
// right after the grid, while BloodPs (version 2) reads floorAngle after dropsPerUnit. The pool
// sizes are capped at MAX_COUNT here; negative sizes are turned into 0 later.
bool BloodPsParams::load(const char *&p, int &left, EffectLoadCB *cb, bool blood2)
{
  const BloodNames &n = blood2 ? blood2_names : blood_names;
  if (!FX_BLOB_VERSION(p, left, blood2 ? 1 : 2, n.params) || !read_int(p, left, framesAcross) ||
      !read_int(p, left, framesDown))
    return false;
  if (blood2 && (!read_int(p, left, floorFrames) || !read_int(p, left, wallFrames) || !read_float(p, left, floorAngle)))
    return false;
  if (!load_rain(p, left, drops, n) || !read_float(p, left, splashLead) || !load_splash(p, left, splash, n) ||
      !read_float(p, left, dropsPerUnit))
    return false;
  if (!blood2 && !read_float(p, left, floorAngle))
    return false;
  return read_int(p, left, maxDrops) && maxDrops <= MAX_COUNT && read_int(p, left, maxSplashes) &&
         maxSplashes <= MAX_COUNT && read_int(p, left, seed) && shader.load(p, left, cb);
}

// Position a seconds after the start: start + v·a + halfAccel·a², with halfAccel = (0, -g/2, 0).
Point3 BloodDrop::at(float a) const { return add(start, add(mul(velocity, a), mul(halfAccel, a * a))); }

// The time to fall h below the start with upward speed vy under gravity g, which is the positive
// root of g·t²/2 − vy·t − h = 0. With g=10, vy=0 and h=5 it gives 1. With no gravity or no real
// root it falls back to h/|vy|, and to 0 when vy is zero too.
float blood_fall_time(float g, float vy, float h)
{
  float f = 2 * g * h + vy * vy;
  if (g != 0 && f >= 0)
    return (sqrtf(f) + vy) / g;
  if (vy != 0)
    return h / fabsf(vy);
  return 0;
}

EffectFactory *get_blood_ps_factory()
{
  static FxClassFactory<BloodPsEffect> factory("BloodPs");
  return &factory;
}

EffectFactory *get_blood2_ps_factory()
{
  static FxClassFactory<Blood2PsEffect> factory("Blood2Ps");
  return &factory;
}

BloodPsEffectBase::BloodPsEffectBase(bool blood2_layout) : blood2(blood2_layout)
{
  par.seed = global_rnd();
}

BloodPsEffectBase::BloodPsEffectBase(const BloodPsEffectBase &o) :
  EffectObject(o),
  par(o.par),
  rayTracer(o.rayTracer),
  drops(o.drops),
  splashes(o.splashes),
  particles(o.particles),
  sortOrder(o.sortOrder),
  spawnPos(o.spawnPos),
  spawnDir(o.spawnDir),
  floorCos(o.floorCos),
  blood2(o.blood2)
{
  for (int k = 0; k < 3; k++)
    colorMult[k] = o.colorMult[k];
  // The copy shares the texture, so it takes its own reference for the destructor to release.
  fx_texture_add_ref(par.shader.texture);
}

BloodPsEffectBase::~BloodPsEffectBase() { fx_texture_release(par.shader.texture); }

EffectObject *Blood2PsEffect::clone() { return fx_clone_reseeded(*this); }

EffectObject *BloodPsEffect::clone() { return fx_clone_reseeded(*this); }

bool BloodPsEffectBase::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  int oldDrops = par.maxDrops, oldSplashes = par.maxSplashes;
  if (!FX_BLOB_VERSION(p, left, 1, (blood2 ? blood2_names : blood_names).effect))
    return false;
  // The old texture is released and the id reset before loading, so a failed load leaves no
  // released id to release again.
  fx_texture_release(par.shader.texture);
  par.shader.texture = BAD_TEXTUREID;
  if (!par.load(p, left, cb, blood2))
    return false;
  // Frame counts are clamped to at least 1 because spawnSplash takes them as modulo divisors and
  // buildParticles divides by them.
  for (int *v : {&par.framesAcross, &par.framesDown, &par.floorFrames, &par.wallFrames})
    if (*v < 1)
      *v = 1;
  // A floor angle of 60° gives 0.5, so any hit normal with |n.y| ≥ 0.5 counts as floor.
  floorCos = cosf(par.floorAngle * float(M_PI) / 180.f);
  // The pools are rebuilt only when a size changes, so a reload with the same sizes keeps the live
  // drops and splashes.
  if (par.maxDrops != oldDrops || par.maxSplashes != oldSplashes)
  {
    int nd = par.maxDrops > 0 ? par.maxDrops : 0, ns = par.maxSplashes > 0 ? par.maxSplashes : 0;
    drops.clearAndShrink();
    drops.resizeExact(nd);
    for (BloodDrop &d : drops)
      d = BloodDrop();
    splashes.clearAndShrink();
    splashes.resizeExact(ns);
    for (BloodSplashInstance &s : splashes)
      s = BloodSplashInstance();
    particles.clearAndShrink();
    // Particles hold the drops first and the splashes after, at index nd + i.
    particles.resizeExact(nd + ns);
    for (FxParticle &q : particles)
    {
      q = FxParticle{};
      q.sortKey = HIDDEN_KEY;
    }
    sortOrder.clearAndShrink();
  }
  return true;
}

void BloodPsEffectBase::setParam(uint32_t id, void *value)
{
  if (id == HUID_RAYTRACER)
  {
    // The ray tracer is handled before the null check, so null clears it.
    rayTracer = (IEffectRayTracer *)value;
    return;
  }
  if (!value)
    return;
  switch (id)
  {
    case HUID_SPAWN_POS: spawnPos = *(const Point3 *)value; break;
    case HUID_SPAWN_DIR: spawnDir = *(const Point3 *)value; break;
    // A spawn uses the current spawnPos and spawnDir, so those must be set before it.
    case HUID_SPAWN: spawn(*(const float *)value); break;
    case HUID_COLOR_MULT: memcpy(colorMult, value, sizeof(colorMult)); break;
    case HUID_SEED: par.seed = *(const int *)value; break;
    default: break;
  }
}

void *BloodPsEffectBase::getParam(uint32_t id, void *value)
{
  switch (id)
  {
    case HUID_RAYTRACER: return rayTracer;
    case HUID_COLOR_MULT:
      if (!value)
        return nullptr;
      memcpy(value, colorMult, sizeof(colorMult));
      return value;
    default: return nullptr;
  }
}

void BloodPsEffectBase::spawn(float amount)
{
  // A burst stops at the first spawn that finds no free slot. A drop that ends where it starts
  // (no fall, or a hit at distance 0) leaves its slot free, so the tries are bounded by the pool
  // too: a huge amount costs one pass.
  double n = fmin(floor(double(par.dropsPerUnit) * double(amount)), double(drops.size()));
  int from = 0;
  for (double i = 0; i < n; i++)
    if (!spawnDrop(from))
      break;
}

bool BloodPsEffectBase::spawnDrop()
{
  int from = 0;
  return spawnDrop(from);
}

bool BloodPsEffectBase::spawnDrop(int &search_from)
{
  // first_free is searched from search_from, so one burst does not rescan the slots it has already
  // filled.
  BloodDrop *d = first_free(drops, &BloodDrop::impactTime, search_from);
  if (!d)
    return false;
  const BloodPsRain &r = par.drops;
  float d1 = fx_srnd(rng()), d2 = fx_srnd(rng()), d3 = fx_srnd(rng()), d4 = fx_srnd(rng());
  float speed = r.speed + r.speedVar * d4;
  Point3 v = add(mul(spawnDir, speed), mul(Point3(d3, d2, d1), r.spread));
  const Point3 p0 = spawnPos;
  const float g = r.gravity, H = r.fallHeight;
  d->start = p0;
  d->halfAccel = Point3(0, -g * 0.5f, 0);
  d->age = 0;
  d->hitNormal = Point3(0, 0, 0);
  float t = blood_fall_time(g, v.y, H);
  // The direction from the start to where the untraced flight lands after t.
  Point3 chord = normalize(Point3(t * v.x, t * v.y - t * (t * g) * 0.5f, t * v.z));
  // a zero chord is no direction to trace along
  float s = 2 * H;
  Point3 n(0, 0, 0);
  // When the ray along that direction hits within the trace distance s (2H at most), the hit
  // normal is kept. The fall time is then recomputed for that distance, and the velocity is refit
  // so that at(t) = start + chord·s, putting the drop exactly on the hit point at impact.
  if (rayTracer && dot(chord, chord) > 0 && rayTracer->traceRay(p0, chord, s, &n))
  {
    d->hitNormal = n;
    float root = v.y * v.y + 2 * g * s;
    t = g != 0 && root >= 0 ? (v.y + sqrtf(root)) / g : (v.y != 0 ? s / fabsf(v.y) : 0.f);
    if (t > MIN_FIT_TIME)
      v = sub(mul(chord, s / t), mul(d->halfAccel, t));
  }
  d->velocity = v;
  d->impactTime = t;
  // The splash is due splashLead seconds before impact.
  d->splashTime = t - par.splashLead;
  return true;
}

void BloodPsEffectBase::spawnSplash(const Point3 &p, const Point3 &n)
{
  int from = 0;
  spawnSplash(p, n, from);
}

void BloodPsEffectBase::spawnSplash(const Point3 &p, const Point3 &n, int &search_from)
{
  // A zero normal means the drop hit nothing, so no splash is made.
  if (n.x == 0 && n.y == 0 && n.z == 0)
    return;
  bool floor = fabsf(n.y) >= floorCos;
  if (!blood2 && !floor)
    return;
  BloodSplashInstance *s = first_free(splashes, &BloodSplashInstance::life, search_from);
  if (!s)
    return;
  const BloodPsSplash &sp = par.splash;
  s->pos = add(p, mul(n, sp.offset));
  s->age = 0;
  s->life = sp.life + sp.lifeVar * fx_srnd(rng());
  const float k = sp.size.scale;
  // Floor splashes lie in the surface with a random turn about its normal. Blood2Ps picks frame
  // 1..floorFrames, and BloodPs keeps frame 0 and animates it in buildParticles.
  if (floor)
  {
    int v = fx_rnd(rng());
    FxQuat q = quat_mul(quat_arc(Point3(0, 0, 1), n), quat_about(2, float(v) * TWO_PI / 65536.f));
    Point3 rows[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
    quat_rows(q, rows);
    s->axis1 = mul(rows[0], k);
    s->axis2 = mul(rows[1], k);
    s->frame = blood2 ? 1 + fx_rnd(rng()) % par.floorFrames : 0;
  }
  else
  {
    // (n.z, 0, -n.x) is horizontal and perpendicular to n, so the first axis runs along the wall.
    s->axis1 = mul(normalize(Point3(n.z, 0, -n.x)), k);
    s->axis2 = mul(normalize(cross(s->axis1, n)), k);
    // Wall frames follow the floor frames: with 3 floor and 2 wall frames they are 4 and 5.
    s->frame = 1 + int64_t(par.floorFrames) + fx_rnd(rng()) % par.wallFrames;
  }
}

void BloodPsEffectBase::update(float dt)
{
  int splashFrom = 0; // no splash ends before the drops are done
  for (BloodDrop &d : drops)
  {
    if (!(d.impactTime > 0))
      continue;
    float age = d.age + dt;
    // A splash starts in the step where the age crosses splashTime. A drop whose splashTime is
    // negative, as when splashLead exceeds its flight time, never splashes.
    if (d.age <= d.splashTime && d.splashTime < age)
      spawnSplash(d.at(d.impactTime), d.hitNormal, splashFrom);
    d.age = age;
    // At impact the slot is freed by setting impactTime to -1, which first_free treats as free.
    if (age >= d.impactTime)
      d.impactTime = -1;
  }
  for (BloodSplashInstance &s : splashes)
  {
    if (!(s.life > 0))
      continue;
    s.age += dt;
    if (s.age >= s.life)
      s.life = -1;
  }
}

// Refreshes every particle: drops become quads stretched along their velocity, splashes become
// quads on their stored axes, and inactive slots get the hidden key.
void BloodPsEffectBase::buildParticles(const Point3 &cam_pos, const float m2[4])
{
  const int cols = par.framesAcross, rows = par.framesDown;
  const int64_t F = int64_t(cols) * rows;
  // With fewer than two frames the whole texture is one frame.
  const Point2 uvRight = F < 2 ? Point2(1, 0) : Point2(1.f / float(cols), 0);
  const Point2 uvUp = F < 2 ? Point2(0, 1) : Point2(0, 1.f / float(rows));
  const bool sorted = par.shader.sorted, mult = par.shader.useColorMult;
  auto key = [&](const Point3 &c) { return sorted ? c.x * m2[0] + c.y * m2[1] + c.z * m2[2] + m2[3] : 1.f; };
  const BloodPsRain &r = par.drops;
  const uint32_t dc = r.dropColor;
  float dr = float((dc >> 16) & 255) / 255.f, dg = float((dc >> 8) & 255) / 255.f, db = float(dc & 255) / 255.f;
  if (mult)
    dr *= colorMult[0], dg *= colorMult[1], db *= colorMult[2];
  // The drop colour is the same for every drop, so it is built once; colorMult scales only RGB,
  // never alpha.
  const uint32_t dropColor = pack_color(clamp01(float(dc >> 24) / 255.f), clamp01(dr), clamp01(dg), clamp01(db));
  const int nd = drops.size();
  for (int i = 0; i < nd; i++)
  {
    const BloodDrop &d = drops[i];
    FxParticle &q = particles[i];
    if (!(d.impactTime > 0))
    {
      q.sortKey = HIDDEN_KEY;
      continue;
    }
    float a = d.age, u = a / d.impactTime;
    Point3 x = d.at(a);
    // w is the velocity at age a, the derivative of at().
    Point3 w = add(d.velocity, mul(d.halfAccel, 2 * a));
    q.up = mul(w, r.length.scale * r.length.curve.at(u));
    // The width axis is perpendicular to both the view ray and the motion, so the streak faces the
    // camera while lying along its path.
    q.right = mul(normalize(cross(sub(x, cam_pos), w)), r.width.scale * r.width.curve.at(u));
    q.pos = add(x, q.up);
    q.color = dropColor;
    q.uvRight = uvRight;
    q.uvUp = uvUp;
    q.uv0 = Point2(0, 0);
    q.sortKey = key(q.pos);
  }
  const BloodPsColor &sc = par.splash.color;
  const uint32_t base = sc.baseColor;
  for (int i = 0; i < splashes.size(); i++)
  {
    const BloodSplashInstance &s = splashes[i];
    FxParticle &q = particles[nd + i];
    if (!(s.life > 0))
    {
      q.sortKey = HIDDEN_KEY;
      continue;
    }
    float t = s.age / s.life;
    float cr = clamp01(sc.red.at(t) * float((base >> 16) & 255) / 255.f);
    float cg = clamp01(sc.green.at(t) * float((base >> 8) & 255) / 255.f);
    float cb = clamp01(sc.blue.at(t) * float(base & 255) / 255.f);
    float ca = clamp01(sc.alpha.at(t) * float(base >> 24) / 255.f);
    if (mult)
      cr = clamp01(cr * colorMult[0]), cg = clamp01(cg * colorMult[1]), cb = clamp01(cb * colorMult[2]);
    q.color = pack_color(ca, cr, cg, cb);
    float k = par.splash.size.curve.at(t);
    q.pos = s.pos;
    q.right = mul(s.axis1, k);
    q.up = mul(s.axis2, k);
    q.uvRight = uvRight;
    q.uvUp = uvUp;
    q.uv0 = Point2(0, 0);
    if (F >= 2)
    {
      // Blood2Ps keeps the frame picked at the splash; BloodPs plays frames 1..n-1 over the life
      int64_t f = blood2 ? s.frame : 1 + anim_plane_frame(F - 1, 1, t);
      // For BloodPs with a 2×2 grid, t=0.5 gives anim_plane_frame(3,1,0.5) = 1, so f=2 and uv0 is
      // (0, 0.5).
      q.uv0 = Point2(float(f % cols) / float(cols), float(f / cols) / float(rows));
    }
    q.sortKey = key(q.pos);
  }
}

void BloodPsEffectBase::render(int pass)
{
  if (pass != 2)
    return;
  float m2[4];
  // The sort key is the dot product of a position with this column plus its fourth entry.
  fx_clip_depth_column(m2);
  buildParticles(current_view.pos, m2);
  fx_render_quads(particles.data, particles.size(), sortOrder, par.shader.sorted, par.shader.shader, par.shader.texture);
}
