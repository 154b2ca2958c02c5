// LeavesPs: zig-zag falling leaves that rock, land and fade.
#include <fx/ost_leavesPs.h>
#include "fxClassCommon.h"
#include <math/ost_mathBase.h>
#include <math.h>

using namespace fxvec;

namespace
{
// Sort key for free slots: the lowest finite float.
const float HIDDEN_KEY = -3.4028235e38f;
const float TWO_PI = 6.2831855f;

FxQuat to_quat(const float q[4]) { return {q[0], q[1], q[2], q[3]}; }
void from_quat(const FxQuat &q, float out[4]) { out[0] = q.x, out[1] = q.y, out[2] = q.z, out[3] = q.w; }
// The plan "up" square to the path of change c: (c × Y) × c.
Point3 path_up(const Point3 &c) { return cross(cross(c, Point3(0, 1, 0)), c); }
// Rotates v by a half turn about Y.
Point3 mirrored(const Point3 &v) { return Point3(-v.x, v.y, -v.z); }
} // namespace

bool LeavesPsParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  using namespace fxblob;
  // Version 2 record; a leafCount above MAX_COUNT fails the load. Here the texture is read in
  // sequence, before the shader and sort fields.
  if (!FX_BLOB_VERSION(p, left, 2, "LeavesPsParams::load") || !read_int(p, left, framesAcross) ||
      !read_int(p, left, framesDown))
    return false;
  for (float *f : {&size, &sizeVar, &restOffset, &life, &fadeIn, &fadeOut, &swingDist, &swingDistVar, &swingDrop,
         &swingDropVar, &swingTime, &swingTimeVar, &swingSpread, &landingFraction})
    if (!read_float(p, left, *f))
      return false;
  return read_int(p, left, leafCount) && leafCount <= MAX_COUNT && read_int(p, left, seed) &&
         animrec::load_curve(p, left, swingCurve) && read_texture(p, left, cb, texture) && read_int(p, left, shader) &&
         read_bool(p, left, sorted);
}

Point3 LeafInstance::at(float e) const
{
  // Horizontal motion is linear in e and height is quadratic. With buildSegment's terms the height
  // is start + c·(2e - e²) for a drop c, reaching start + c at e = 1 with zero vertical slope; c =
  // -0.5 gives -0.375 at e = 0.5.
  return Point3(segStart.x + segChange.x * e, segStart.y + segChange.y * e + segQuad * e * e, segStart.z + segChange.z * e);
}

// A zero or negative duration counts as finished.
float LeafInstance::progress() const { return segDuration > 0 ? segTime / segDuration : 1.f; }

EffectFactory *get_leaves_ps_factory()
{
  static FxClassFactory<LeavesPsEffect> factory("LeavesPs");
  return &factory;
}

LeavesPsEffect::LeavesPsEffect()
{
  tm.identity();
  par.seed = global_rnd();
}

// The ray tracer pointer is copied as is, and the destructor does not release it; the emitter is
// cloned and the texture gains a reference.
LeavesPsEffect::LeavesPsEffect(const LeavesPsEffect &o) :
  EffectObject(o),
  par(o.par),
  rayTracer(o.rayTracer),
  tm(o.tm),
  tmScale(o.tmScale),
  leaves(o.leaves),
  particles(o.particles),
  sortOrder(o.sortOrder),
  spawnAccumulator(o.spawnAccumulator),
  spawnRate(o.spawnRate)
{
  for (int k = 0; k < 3; k++)
    colorMult[k] = o.colorMult[k];
  if (o.emitter)
    fx_emitter_assign(emitter, o.emitter->clone());
  fx_texture_add_ref(par.texture);
}

LeavesPsEffect::~LeavesPsEffect()
{
  fx_texture_release(par.texture);
  fx_emitter_assign(emitter, nullptr);
}

EffectObject *LeavesPsEffect::clone() { return fx_clone_reseeded(*this); }

bool LeavesPsEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  int oldCount = par.leafCount;
  float oldLife = par.life;
  if (!FX_BLOB_VERSION(p, left, 1, "LeavesPsEffect::loadParamsData"))
    return false;
  fx_texture_release(par.texture);
  par.texture = BAD_TEXTUREID;
  if (!par.load(p, left, cb))
    return false;
  fx_emitter_assign(emitter, new StdEmitter);
  if (!emitter->loadParamsData(p, left, cb))
    return false;
  if (par.framesAcross < 1)
    par.framesAcross = 1;
  if (par.framesDown < 1)
    par.framesDown = 1;
  // fadeIn is stored as the remaining life at which fade-in ends: life 10 and fadeIn 2 give 8. par
  // is reloaded first, so the conversion runs once per load.
  par.fadeIn = par.life - par.fadeIn;
  // Pool arrays are rebuilt only when count or life changes. The test !(life == oldLife) also
  // rebuilds when either life is NaN.
  if (par.leafCount != oldCount || !(par.life == oldLife))
  {
    int n = par.leafCount > 0 ? par.leafCount : 0;
    leaves.clearAndShrink();
    leaves.resizeExact(n);
    for (LeafInstance &l : leaves)
      l = LeafInstance();
    particles.clearAndShrink();
    particles.resizeExact(n);
    for (FxParticle &q : particles)
    {
      q = FxParticle{};
      q.sortKey = HIDDEN_KEY;
    }
    sortOrder.clearAndShrink();
    spawnAccumulator = 0;
    // The rate keeps the pool full in steady state: 50 leaves living 5 s spawn 10 per second.
    spawnRate = par.life != 0 ? float(n) / par.life : 0.f;
  }
  return true;
}

void LeavesPsEffect::setParam(uint32_t id, void *value)
{
  // Only the ray tracer is handled here; every other id goes to fx_placed_set_param with the
  // transform, scale, color and seed.
  if (id == HUID_RAYTRACER)
    rayTracer = (IEffectRayTracer *)value;
  else
    fx_placed_set_param(id, value, emitter, tm, tmScale, colorMult, par.seed);
}

void *LeavesPsEffect::getParam(uint32_t id, void *value)
{
  if (id == HUID_RAYTRACER)
    return rayTracer;
  return fx_placed_get_param(id, value, emitter, tm, colorMult);
}

bool LeavesPsEffect::buildSegment(LeafInstance &leaf, const Point3 &s, const Point3 &d, float a, float b, float c)
{
  Point3 e = sub(add(s, mul(d, a)), Point3(0, b, 0));
  Point3 change = sub(e, s);
  Point3 worldChange = fx_tm_dir(tm, change);
  bool landed = false;
  float f = 1;
  Point3 n(0, 0, 0);
  // a segment that goes nowhere has no direction to trace along
  if (rayTracer && dot(worldChange, worldChange) > 0 && rayTracer->traceRay(fx_tm_point(tm, s), worldChange, f, &n))
  {
    Point3 ln = fx_tm_inverse_dir(tm, n);
    leaf.q1[0] = ln.x, leaf.q1[1] = ln.y, leaf.q1[2] = ln.z, leaf.q1[3] = 0;
    leaf.landed = landed = true;
    e = add(add(s, mul(change, f)), mul(ln, par.restOffset));
    c *= f > par.landingFraction ? f : par.landingFraction;
    change = sub(e, s);
  }
  leaf.segStart = s;
  // Doubling the y change and setting segQuad to its negative makes the height level out at the
  // segment's end.
  leaf.segChange = Point3(change.x, 2 * change.y, change.z);
  leaf.segQuad = -change.y;
  leaf.segTime = 0;
  leaf.segDuration = c;
  return landed;
}

bool LeavesPsEffect::drawSegment(LeafInstance &leaf, const Point3 &s, const Point3 &d)
{
  // Three signed draws vary the swing time, drop and distance around their bases.
  float d1 = fx_srnd(rng()), d2 = fx_srnd(rng()), d3 = fx_srnd(rng());
  float c = par.swingTime + par.swingTimeVar * d1, b = par.swingDrop + par.swingDropVar * d2,
        a = par.swingDist + par.swingDistVar * d3;
  return buildSegment(leaf, s, d, a, b, c);
}

void LeavesPsEffect::spawnLeaf(const Point3 &p)
{
  int from = 0;
  spawnLeafFrom(p, from);
}

void LeavesPsEffect::spawnLeafFrom(const Point3 &p, int &from)
{
  // A slot is free when lifeLeft is not positive, NaN included.
  int i = fx_next_free_slot(leaves, from, [](const LeafInstance &l) { return !(l.lifeLeft > 0); });
  if (i < 0)
    return;
  from++;
  LeafInstance *leaf = &leaves[i];
  leaf->landed = false;
  leaf->lifeLeft = par.life;
  leaf->size = par.size + par.sizeVar * fx_srnd(rng());
  // A random atlas frame below framesAcross·framesDown.
  leaf->frame = uint16_t(int64_t(fx_rnd(rng())) % (int64_t(par.framesAcross) * par.framesDown));
  float theta = float(fx_rnd(rng())) * TWO_PI / 32768.f;
  bool landed = drawSegment(*leaf, p, Point3(cosf(theta), 0, sinf(theta)));
  Point3 V = path_up(leaf->segChange);
  // The start orientation turns +Z onto the path's up vector, combined with a random quat_about
  // term. The end orientation further turns that up vector onto the landing normal, or onto its
  // half-turned copy when the leaf has not landed.
  FxQuat q0 = quat_mul(quat_arc(Point3(0, 0, 1), V), quat_about(2, float(fx_rnd(rng())) * TWO_PI / 65536.f));
  Point3 to = landed ? Point3(leaf->q1[0], leaf->q1[1], leaf->q1[2]) : mirrored(V);
  from_quat(q0, leaf->q0);
  from_quat(quat_mul(quat_arc(V, to), q0), leaf->q1);
}

void LeavesPsEffect::update(float dt)
{
  spawnAccumulator += spawnRate * dt;
  // what the pool can never take is dropped, so that a huge rate cannot loop for long
  float owed = float(leaves.size()) + 1;
  // NaN resets the backlog to 0, and larger values are cut to pool size plus one: 500 owed with
  // 100 leaves becomes 101.
  if (!(spawnAccumulator <= owed))
    spawnAccumulator = spawnAccumulator > owed ? owed : 0.f;
  int from = 0;
  while (spawnAccumulator >= 1)
  {
    spawnAccumulator -= 1;
    // Without an emitter, each owed leaf is consumed and dropped.
    if (!emitter)
      continue;
    float d1 = fx_urnd(rng()), d2 = fx_urnd(rng()), d3 = fx_urnd(rng());
    Point3 pos, normal, vel;
    emitter->getEmitPoint(pos, normal, vel, d3, d2, d1);
    spawnLeafFrom(pos, from);
  }
  for (LeafInstance &l : leaves)
  {
    if (!(l.lifeLeft > 0))
      continue;
    l.lifeLeft -= dt;
    // A leaf that runs out this frame is skipped, and buildParticles hides it.
    if (!(l.lifeLeft > 0))
      continue;
    l.segTime += dt;
    if (!(l.segTime >= l.segDuration))
      continue;
    l.segTime = l.segDuration;
    // A landed leaf stays at its segment end until its life runs out.
    if (l.landed)
      continue;
    // The next swing starts where the swing curve ends and heads back opposite the last horizontal
    // direction, turned sideways by swingSpread times a signed random, which produces the zig-zag.
    Point3 s = l.at(par.swingCurve.at(1));
    Point3 d = normalize(Point3(l.segChange.x, 0, l.segChange.z));
    float k = par.swingSpread * fx_srnd(rng());
    Point3 nd = normalize(add(mul(d, -1), mul(Point3(d.z, 0, -d.x), k)));
    // The old end orientation becomes the new start. This must come before drawSegment, which may
    // overwrite q1 with the landing normal.
    memcpy(l.q0, l.q1, sizeof(l.q0));
    bool landed = drawSegment(l, s, nd);
    FxQuat q0 = to_quat(l.q0);
    Point3 rows[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
    quat_rows(q0, rows);
    Point3 to = landed ? Point3(l.q1[0], l.q1[1], l.q1[2]) : mirrored(path_up(l.segChange));
    // The new end turns q0's third row, as given by quat_rows, onto the landing normal or onto the
    // half-turned path up.
    from_quat(quat_mul(quat_arc(rows[2], to), q0), l.q1);
  }
}

void LeavesPsEffect::buildParticles(const float m2[4])
{
  const int cols = par.framesAcross, rows = par.framesDown;
  const uint32_t rgb = any_to_byte(colorMult[0]) << 16 | any_to_byte(colorMult[1]) << 8 | any_to_byte(colorMult[2]);
  // fadeIn already holds the remaining life where fade-in ends, so fadeInTime recovers the loaded
  // fade-in length.
  const float fadeInStart = par.fadeIn, fadeInTime = par.life - par.fadeIn;
  for (int i = 0; i < leaves.size(); i++)
  {
    const LeafInstance &l = leaves[i];
    FxParticle &q = particles[i];
    if (!(l.lifeLeft > 0))
    {
      q.sortKey = HIDDEN_KEY;
      continue;
    }
    float e = par.swingCurve.at(l.progress());
    Point3 pos = fx_tm_point(tm, l.at(e));
    q.pos = pos;
    q.sortKey = par.sorted ? pos.x * m2[0] + pos.y * m2[1] + pos.z * m2[2] + m2[3] : 1.f;
    const float L = l.lifeLeft;
    uint32_t alpha = 255;
    float x = -1;
    // x is the fade fraction, and -1 means full alpha. It is shaped by (3 - 2x)x², so a leaf
    // halfway through fade-in or fade-out gets an alpha factor of 0.5.
    if (L > fadeInStart)
      x = 1 - (L - fadeInStart) / fadeInTime;
    else if (L < par.fadeOut)
      x = L / par.fadeOut;
    if (x != -1)
      alpha = any_to_byte((3 - 2 * x) * x * x);
    q.color = alpha << 24 | rgb;
    FxQuat q0 = to_quat(l.q0), q1 = to_quat(l.q1);
    // Negating q0 when the dot is negative keeps the blend on the shorter arc; the normalized
    // linear blend by e then gives the leaf's orientation.
    if (q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w < 0)
      q0 = {-q0.x, -q0.y, -q0.z, -q0.w};
    FxQuat qb = quat_normalize({q0.x * (1 - e) + q1.x * e, q0.y * (1 - e) + q1.y * e, q0.z * (1 - e) + q1.z * e,
      q0.w * (1 - e) + q1.w * e});
    Point3 axes[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
    quat_rows(qb, axes);
    float k = tmScale * l.size;
    q.right = mul(axes[0], k);
    q.up = mul(axes[1], k);
    q.uvRight = Point2(1.f / float(cols), 0);
    q.uvUp = Point2(0, 1.f / float(rows));
    // Maps the frame index to its atlas cell: with 4 columns and 2 rows, frame 6 is column 2, row
    // 1, with uv0 (0.5, 0.5).
    q.uv0 = Point2(float(l.frame % cols) / float(cols), float(l.frame / cols) / float(rows));
  }
}

void LeavesPsEffect::render(int pass)
{
  // Rebuilt and drawn in pass 2 only.
  if (pass != 2)
    return;
  float m2[4];
  fx_clip_depth_column(m2);
  buildParticles(m2);
  fx_render_quads(particles.data, particles.size(), sortOrder, par.sorted, par.shader, par.texture);
}
