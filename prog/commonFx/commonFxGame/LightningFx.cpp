// LightningFx: camera-facing arc strips.
#include <fx/ost_lightningFx.h>
#include "fxClassCommon.h"
#include <math/ost_mathBase.h>
#include <scene/ost_currentView.h>
#include <shaders/ost_dynShaderBuf.h>
#include <math.h>

using namespace fxvec;

EffectFactory *get_lightning_fx_factory()
{
  static FxClassFactory<LightningFxEffect> factory("LightningFx");
  return &factory;
}

// The fields are read in declaration order after version 1. The chain stops at the first failed
// read.
bool LightningFxParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  using namespace fxblob;
  return FX_BLOB_VERSION(p, left, 1, "LightningFxParams::load") && read_int(p, left, maxArcs) &&
         read_int(p, left, maxSegments) && read_float(p, left, segmentLength) && read_int(p, left, frames) &&
         read_float(p, left, width) && read_float(p, left, widthVar) && read_float(p, left, noise) &&
         read_float(p, left, texLength) && read_float(p, left, texScroll) && read_float(p, left, additiveAlpha) &&
         read_float(p, left, life) && read_float(p, left, lifeVar) && read_int(p, left, seed) &&
         shaderParams.load(p, left, cb);
}

LightningFxEffect::LightningFxEffect() { par.seed = global_rnd(); }

// Slot and point pools are copied, so the copy keeps the live arcs. The added texture reference
// balances the destructor.
LightningFxEffect::LightningFxEffect(const LightningFxEffect &o) :
  ArcLineEffectBase(o), par(o.par), slots(o.slots), points(o.points)
{
  fx_texture_add_ref(par.shaderParams.texture);
}

LightningFxEffect::~LightningFxEffect() { fx_texture_release(par.shaderParams.texture); }

EffectObject *LightningFxEffect::clone() { return fx_clone_reseeded(*this); }

bool LightningFxEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  if (!FX_BLOB_VERSION(p, left, 1, "LightningFxEffect::loadParamsData"))
    return false;
  fx_texture_release(par.shaderParams.texture);
  par = LightningFxParams();
  if (!par.load(p, left, cb))
    return false;
  // Each arc has at least one segment.
  if (par.maxSegments < 1)
    par.maxSegments = 1;
  // A zero or tiny texLength becomes 0.001, because spawnArcLine divides by it. Negative values
  // are kept.
  if (par.texLength >= 0 && par.texLength < 5.4e-20f)
    par.texLength = 0.001f;
  // The check is done in 64 bits so the product cannot overflow; for example, 100 arcs with 9
  // segments need 1000 points.
  if (par.maxArcs < 0 || int64_t(par.maxArcs) * (int64_t(par.maxSegments) + 1) > LightningFxParams::MAX_POINTS)
  {
    par.maxArcs = 0;
    return false;
  }
  // Slot i owns per consecutive points starting at i·per.
  int per = par.maxSegments + 1;
  slots.clearAndShrink();
  points.clearAndShrink();
  slots.resizeExact(par.maxArcs);
  freeFrom = 0;
  points.resizeExact(par.maxArcs * per);
  for (int i = 0; i < par.maxArcs; i++)
  {
    slots[i] = ArcSlot();
    slots[i].first = i * per;
  }
  for (ArcPoint &pt : points)
    pt = ArcPoint{Point3(0, 0, 0), Point3(0, 0, 0), 0};
  return true;
}

void LightningFxEffect::spawnArcLine(const Point3 &from, const Point3 &bend, const Point3 &to, float width_scale,
  const Color4 &color, int frame)
{
  // A spawn is dropped when no slot is free.
  int i = fx_next_free_slot(slots, freeFrom, [](const ArcSlot &s) { return !s.live; });
  if (i < 0)
    return;
  ArcSlot *slot = &slots[i];
  int kind = par.shaderParams.shader;
  // The additive kinds 1 and 2 scale alpha by additiveAlpha/4.
  float g = (kind == 1 || kind == 2) ? par.additiveAlpha * 0.25f : 1.f;
  float halfWidth = (par.width + fx_srnd(rng()) * par.widthVar) * width_scale;
  float L = par.life + fx_srnd(rng()) * par.lifeVar;
  // When the life comes out non-positive, the slot stays free, but the random draws above are
  // already used up.
  if (!(L > 0))
    return;
  slot->remaining = 1;
  slot->fadeRate = 1 / L;
  slot->color[0] = color.r, slot->color[1] = color.g, slot->color[2] = color.b, slot->color[3] = color.a * g;
  // The texture is split into F bands across the strip, and frame picks one; frames 4 with frame 1
  // gives 0.25 to 0.5. frames <= 0 means a single band.
  float F = par.frames <= 0 ? 1.f : float(par.frames);
  slot->across0 = float(frame) / F;
  slot->across1 = (float(frame) + 1.f) / F;
  slot->scroll = fx_urnd(rng());
  slot->halfWidth = halfWidth;

  Point3 span = sub(to, from);
  Point3 quad = sub(span, bend); // p(q) = from + bend·q + (to − from − bend)·q²
  float D = length(span);
  // For example, D 10 with segmentLength 3 gives ceil(3.33) = 4 segments. NaN or values under 1
  // give 1, and anything above maxSegments is clamped to it.
  float fn = ceilf(D / par.segmentLength);
  int n = !(fn >= 1) ? 1 : (fn >= float(par.maxSegments) + 1 ? par.maxSegments : int(fn));
  float s = D / float(n);
  ArcPoint *pts = points.data + slot->first;
  pts[0].pos = from;
  pts[0].along = 0;
  Point3 walk(0, 0, 0);
  for (int i = 1; i <= n; i++)
  {
    float q = float(i) / float(n);
    walk = add(walk, frnd_vector(rng()));
    // A random walk is scaled by 4(q - q²), which is 0 at both ends and peaks at 1 in the middle,
    // times noise and segment length.
    float a = (q - q * q) * par.noise * s * 4;
    pts[i].pos = add(add(from, add(mul(bend, q), mul(quad, q * q))), mul(walk, a));
    pts[i].along = q * D / par.texLength;
  }
  // At q = 1 the curve already equals to. Setting it exactly removes rounding error.
  pts[n].pos = to;
  slot->live = n + 1;
  // Central differences inside the strip and one-sided differences at the two ends.
  for (int i = 0; i <= n; i++)
    pts[i].tangent = sub(pts[i < n ? i + 1 : i].pos, pts[i > 0 ? i - 1 : i].pos);
}

void LightningFxEffect::update(float dt)
{
  freeFrom = 0; // arcs that fade out free their slots
  for (ArcSlot &s : slots)
  {
    if (s.live)
    {
      // remaining falls linearly from 1 to 0 over the arc's life. The slot becomes free when it is
      // no longer positive.
      s.remaining -= s.fadeRate * dt;
      if (!(s.remaining > 0))
        s.live = 0;
    }
    // Scroll advances on every slot, live or not.
    s.scroll += par.texScroll * dt;
  }
}

uint32_t LightningFxEffect::slotColor(const ArcSlot &s) const
{
  float r = s.remaining;
  // Smoothstep of remaining: r 0.5 gives 0.5, and r 0.25 gives 0.15625.
  float e = (3 - 2 * r) * r * r;
  bool additive = par.shaderParams.shader == 1 || par.shaderParams.shader == 2;
  float c[4];
  // Additive kinds fade their colour as well. The other kinds fade only alpha.
  for (int k = 0; k < 3; k++)
    c[k] = additive ? s.color[k] * e : s.color[k];
  c[3] = s.color[3] * e;
  return any_to_byte(c[3]) << 24 | any_to_byte(c[0]) << 16 | any_to_byte(c[1]) << 8 | any_to_byte(c[2]);
}

void LightningFxEffect::buildStrip(const ArcSlot &s, int first, int count, const Point3 &cam_pos, FxVertex *out) const
{
  uint32_t color = slotColor(s);
  const ArcPoint *pts = points.data + s.first;
  for (int i = 0; i < count; i++)
  {
    const ArcPoint &pt = pts[first + i];
    // The side vector is perpendicular to both the tangent and the view ray, so the strip faces
    // the camera.
    Point3 side = mul(normalize(cross(pt.tangent, sub(pt.pos, cam_pos))), s.halfWidth);
    float u = pt.along - s.scroll;
    out[2 * i] = FxVertex{sub(pt.pos, side), color, Point2(u, s.across1)};
    out[2 * i + 1] = FxVertex{add(pt.pos, side), color, Point2(u, s.across0)};
  }
}

void LightningFxEffect::render(int pass)
{
  if (pass != 2)
    return;
  FxInterface::beginRender();
  if (par.shaderParams.shader >= 0 && par.shaderParams.shader <= 3)
    FxInterface::setShader(par.shaderParams.shader);
  FxInterface::setTexture(par.shaderParams.texture, 0);
  DynShaderFaceBuffer *fb = FxInterface::getFaceBuffer();
  for (const ArcSlot &s : slots)
  {
    if (!fb || s.live < 2)
      continue;
    // Chunks overlap by one point: each chunk builds segs+1 points, but the start moves on by only
    // segs.
    for (int first = 0; first < s.live - 1; first += SEGMENTS_PER_DRAW)
    {
      int segs = s.live - 1 - first < SEGMENTS_PER_DRAW ? s.live - 1 - first : SEGMENTS_PER_DRAW;
      void *verts = nullptr;
      uint16_t *idx = nullptr;
      int base = 0;
      if (!fb->addFaces(2 * (segs + 1), 2 * segs, verts, idx, base))
        break;
      buildStrip(s, first, segs + 1, current_view.pos, (FxVertex *)verts);
      for (int j = 0; j < segs; j++)
      {
        uint16_t v = uint16_t(base + 2 * j);
        // Two triangles per segment over the vertex pairs (v, v+1) and (v+2, v+3), as 16-bit
        // indices offset by base.
        const uint16_t tri[6] = {v, uint16_t(v + 1), uint16_t(v + 2), uint16_t(v + 1), uint16_t(v + 3), uint16_t(v + 2)};
        memcpy(idx + 6 * j, tri, sizeof(tri));
      }
    }
  }
  FxInterface::endRender();
}
