// TrailFx: owner-fed trail slots; the strip writer both trail effects draw with.
#include <fx/ost_trailFx.h>
#include "fxClassCommon.h"
#include <shaders/ost_dynShaderBuf.h>
#include <math.h>

using namespace fxvec;

// The factory is a function-local static, so every call returns the same object, built on the
// first call; its create() makes a new TrailFxEffect each time.
EffectFactory *get_trail_fx_factory()
{
  static FxClassFactory<TrailFxEffect> factory("TrailFx");
  return &factory;
}

FxVertex *FxQuadBufferSink::reserve(int quads)
{
  DynShaderQuadBuffer *qb = FxInterface::getQuadBuffer();
  return qb ? (FxVertex *)qb->addQuads(quads) : nullptr;
}

void FxQuadBufferSink::flush()
{
  if (DynShaderQuadBuffer *qb = FxInterface::getQuadBuffer())
    qb->flush();
}

TrailStripWriter::TrailStripWriter(TrailQuadSink &s, int total) : sink(s), left(total > 0 ? total : 0) {}

// Each pair after the first joins the previous pair in one quad: previous minus, previous plus,
// this plus, this minus. Four pairs give three quads. Quads go into runs of at most RUN_QUADS
// reserved from the sink, and left caps the total at the count given to the constructor.
void TrailStripWriter::addPair(const FxVertex &minus, const FxVertex &plus)
{
  if (havePrev && left > 0)
  {
    if (runLeft == 0)
    {
      // The run just used up is flushed before the next one is reserved.
      if (run)
        sink.flush();
      runLeft = left < RUN_QUADS ? left : RUN_QUADS;
      run = sink.reserve(runLeft);
      if (!run)
      {
        // A failed reservation ends all output, and later pairs only update prev.
        left = runLeft = 0;
        return;
      }
    }
    run[0] = prev[0];
    run[1] = prev[1];
    run[2] = plus;
    run[3] = minus;
    run += 4;
    runLeft--;
    left--;
  }
  prev[0] = minus;
  prev[1] = plus;
  havePrev = true;
}

void trail_begin_batch(const StdFxShaderParams &sp)
{
  FxInterface::beginRender();
  // A shader index outside 0..3 leaves the current shader as it is, while the texture always goes
  // to stage 0.
  if (sp.shader >= 0 && sp.shader <= 3)
    FxInterface::setShader(sp.shader);
  FxInterface::setTexture(sp.texture, 0);
}

float trail_tex_span(const RibbonTrail &r, float trail_time)
{
  // L is r.time less the time of point count−1. A span above trail_time, or one that is zero,
  // negative or NaN, gives trail_time. With trail_time 2, a span of 0.5 gives 0.5 and a span of 3
  // gives 2.
  float L = r.time - r.at(r.count - 1).time;
  return L > trail_time || !(L > 0) ? trail_time : L;
}

// The member-wise copies of the trails are replaced by init and copyFrom of the source's trails.
// The texture gains a reference because both objects release it when destroyed.
TrailFxEffect::TrailFxEffect(const TrailFxEffect &o) : TrailEffectBase(o), par(o.par), slots(o.slots)
{
  for (int i = 0; i < slots.size(); i++)
  {
    slots[i].trail.init();
    slots[i].trail.copyFrom(o.slots[i].trail);
  }
  fx_texture_add_ref(par.shaderParams.texture);
}

TrailFxEffect::~TrailFxEffect()
{
  clearSlots();
  fx_texture_release(par.shaderParams.texture);
}

void TrailFxEffect::clearSlots()
{
  for (TrailSlot &s : slots)
    s.trail.clear();
  slots.clearAndShrink();
}

EffectObject *TrailFxEffect::clone() { return new TrailFxEffect(*this); }

bool TrailFxEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  if (!FX_BLOB_VERSION(p, left, 1, "TrailFxEffect::loadParamsData"))
    return false;
  fx_texture_release(par.shaderParams.texture);
  par = TrailFxParams();
  bool ok = par.load(p, left, cb);
  int segs = par.segments < 2 ? 2 : par.segments;
  // The point budget is computed in 64 bits: maxTrails 10 with segments 7 needs 10 × 8 = 80
  // points. A negative or oversize count, or a failed load, leaves no slots.
  if (ok && (par.maxTrails < 0 || int64_t(par.maxTrails) * (int64_t(segs) + 1) > TrailFxParams::MAX_POINTS))
    ok = false;
  if (!ok)
    par.maxTrails = 0;
  int old = slots.size();
  // Slots dropped by a shrink have their trails cleared before the resize. New slots start white,
  // opaque, spanning 0..1 across, and free.
  for (int i = par.maxTrails; i < old; i++)
    slots[i].trail.clear();
  slots.resizeExact(par.maxTrails);
  for (int i = old; i < par.maxTrails; i++)
  {
    TrailSlot &s = slots[i];
    s.trail.init();
    s.color[0] = s.color[1] = s.color[2] = 1;
    s.across0 = 0;
    s.across1 = 1;
    s.scroll = 0;
    s.alpha = 255;
    s.inUse = false;
  }
  for (TrailSlot &s : slots)
    s.trail.resize(segs, par.trailTime);
  freeFrom = 0;
  return ok;
}

int TrailFxEffect::getNewTrailId(const Color4 &color, int frame)
{
  int i = fx_next_free_slot(slots, freeFrom, [](const TrailSlot &s) { return !s.inUse && s.trail.count == 0; });
  if (i < 0)
    return -1;
  TrailSlot &s = slots[i];
  int kind = par.shaderParams.shader;
  // Shader kinds 1 and 2 scale the alpha by additiveAlpha/4: a colour alpha of 1 with
  // additiveAlpha 2 gives 0.5, stored as 128.
  float a = (kind == 1 || kind == 2) ? par.additiveAlpha * 0.25f : 1.f;
  s.color[0] = color.r, s.color[1] = color.g, s.color[2] = color.b;
  s.alpha = uint8_t(any_to_byte(color.a * a));
  // frame picks a band of the texture across. With 4 frames, frame 1 spans 0.25 to 0.5, and a
  // frames value of 0 or less counts as 1.
  float F = par.frames > 0 ? float(par.frames) : 1.f;
  s.across0 = float(frame) / F;
  s.across1 = (float(frame) + 1) / F;
  s.scroll = 0;
  s.inUse = true;
  return i;
}

void TrailFxEffect::addTrailPoint(int id, const Point3 &pos, const Point3 &vel, const Point3 &side)
{
  if (id < 0 || id >= par.maxTrails || id >= slots.size())
    return;
  slots[id].trail.addPoint(pos, vel, side);
}

void TrailFxEffect::update(float dt)
{
  freeFrom = 0; // trails that empty free their slots
  for (TrailSlot &s : slots)
  {
    RibbonTrail &r = s.trail;
    // A slot is freed only when its trail had points at the start of this step and has none after
    // it. A slot that was taken but not yet fed therefore stays in use.
    bool had = r.count > 0;
    for (int i = 0; i < r.count; i++)
    {
      TrailPoint &pt = r.at(i);
      pt.pos = add(pt.pos, mul(pt.vec1, dt));
    }
    r.update(dt);
    s.scroll += par.texScroll * dt;
    if (had && r.count == 0)
      s.inUse = false;
  }
}

int TrailFxEffect::quadCount() const
{
  int n = 0;
  for (const TrailSlot &s : slots)
    n += ribbon_quads(s.trail);
  return n;
}

void TrailFxEffect::renderTo(TrailQuadSink &sink) const
{
  TrailStripWriter out(sink, quadCount());
  for (const TrailSlot &s : slots)
  {
    const RibbonTrail &r = s.trail;
    // A trail of fewer than two points makes no quad.
    if (r.count < 2)
      continue;
    uint32_t color = uint32_t(s.alpha) << 24 | any_to_byte(s.color[0]) << 16 | any_to_byte(s.color[1]) << 8 |
                     any_to_byte(s.color[2]);
    float L = trail_tex_span(r, par.trailTime);
    out.startStrip();
    for (int i = 0; i < r.count; i++)
    {
      const TrailPoint &pt = r.at(i);
      float u = trail_tex_along(L, r.time - pt.time, par.texRepeat, s.scroll);
      // The vertex at pos − vec2 takes v across1, and the one at pos + vec2 takes across0.
      out.addPair(FxVertex{sub(pt.pos, pt.vec2), color, Point2(u, s.across1)},
        FxVertex{add(pt.pos, pt.vec2), color, Point2(u, s.across0)});
    }
  }
}

void TrailFxEffect::render(int pass)
{
  // Only pass 2 draws, and nothing is begun when no trail has a quad.
  if (pass != 2 || quadCount() == 0)
    return;
  trail_begin_batch(par.shaderParams);
  FxQuadBufferSink sink;
  renderTo(sink);
  FxInterface::endRender();
}
