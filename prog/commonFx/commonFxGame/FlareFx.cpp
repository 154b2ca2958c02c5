// FlareFx: a sprite shining into a cone.
#include <fx/ost_flareFx.h>
#include "fxClassCommon.h"
#include <math.h>
#include <stdint.h>

using namespace fxvec;

EffectFactory *get_flare_fx_factory()
{
  static FxClassFactory<FlareFxEffect> factory("FlareFx");
  return &factory;
}

bool FlareFxParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  using namespace fxblob;
  // && stops at the first short read, leaving the later fields as they were.
  return FX_BLOB_VERSION(p, left, 1, "FlareFxParams::load") && read_float(p, left, size) &&
         read_color(p, left, color) && read_float(p, left, innerAngle) && read_float(p, left, outerAngle) &&
         read_float(p, left, cameraOffset) && shaderParams.load(p, left, cb);
}

// The extra texture reference is matched by the destructor's release, so clone and source each
// hold one.
FlareFxEffect::FlareFxEffect(const FlareFxEffect &o) : EffectObject(o), par(o.par), tm(o.tm)
{
  fx_texture_add_ref(par.shaderParams.texture);
}

FlareFxEffect::~FlareFxEffect() { fx_texture_release(par.shaderParams.texture); }

EffectObject *FlareFxEffect::clone() { return new FlareFxEffect(*this); }

bool FlareFxEffect::loadParamsData(const char *data, int size, EffectLoadCB *cb)
{
  const char *p = data;
  int left = size;
  if (!FX_BLOB_VERSION(p, left, 1, "FlareFxEffect::loadParamsData"))
    return false;
  // The old texture reference is released before par is reset, so even a failed load drops it.
  fx_texture_release(par.shaderParams.texture);
  par = FlareFxParams();
  if (!par.load(p, left, cb))
    return false;
  // Both cone angles are clamped to [0, 360] before scaling; buildQuad compares them with the
  // angle between the flare's reversed third axis and the camera's forward direction.
  for (float *a : {&par.innerAngle, &par.outerAngle})
    *a = fminf(fmaxf(*a, 0.f), 360.f) * 0.008726646f; // NaN too: 0
  return true;
}

void FlareFxEffect::setParam(uint32_t id, void *value)
{
  if (id == HUID_TM && value)
    tm = *(const TMatrix *)value;
}

void *FlareFxEffect::getParam(uint32_t id, void *value)
{
  if (id == HUID_TM)
  {
    if (value)
      *(TMatrix *)value = tm;
    return nullptr;
  }
  if (id == HUID_FLARE_QUERY)
  {
    // The texture id is both written to value as an int and returned as a pointer-sized value.
    if (value)
      *(int *)value = int(par.shaderParams.texture);
    return (void *)(intptr_t)par.shaderParams.texture;
  }
  return nullptr;
}

bool FlareFxEffect::buildQuad(const FxCameraFrame &cam, FxParticle &q) const
{
  Point3 pos = tm.getcol(3);
  const TMatrix4 &M = cam.combined;
  // Depth is the position's third clip coordinate; a flare at or behind zero depth, or NaN, is
  // skipped.
  float depth = pos.x * M.m[0][2] + pos.y * M.m[1][2] + pos.z * M.m[2][2] + M.m[3][2];
  if (!(depth > 0))
    return false;
  Point3 d = normalize(mul(tm.getcol(2), -1));
  float c = dot(d, cam.forward);
  // The cosine is clamped before acosf, since rounding can push a dot of unit vectors just outside
  // [-1, 1] and make acosf return NaN.
  float angle = c >= 1 ? 0.f : (c <= -1 ? 3.1415927f : acosf(c));
  if (!(angle < par.outerAngle))
    return false;
  Point3 toFlare = sub(pos, cam.pos);
  float dist2 = dot(toFlare, toFlare);
  // the camera within cameraOffset of the flare: the sprite would sit at or behind the eye
  if (!(dist2 > par.cameraOffset * par.cameraOffset))
    return false;
  // Sprite size follows the flare's X scale.
  float h = par.size * length(tm.getcol(0));
  q.right = mul(cam.right, h);
  q.up = mul(cam.up, -h);
  q.uv0 = Point2(0, 0);
  q.uvRight = Point2(1, 0);
  q.uvUp = Point2(0, 1);
  // The sprite is pulled cameraOffset units from the flare toward the camera along the line
  // between them.
  q.pos = sub(pos, mul(toFlare, par.cameraOffset / sqrtf(dist2)));
  q.color = par.color;
  // Between the inner and outer angle every byte, alpha included, is faded linearly; e.g. inner
  // 0.2, outer 0.4 and angle 0.3 give k 0.5, so a channel of 200 becomes 100.
  if (angle > par.innerAngle)
  {
    float k = (par.outerAngle - angle) / (par.outerAngle - par.innerAngle);
    uint32_t out = 0;
    for (int sh = 0; sh < 32; sh += 8)
      out |= uint32_t(float((par.color >> sh) & 255) * k) << sh;
    q.color = out;
  }
  q.sortKey = depth;
  return true;
}

void FlareFxEffect::render(int pass)
{
  // Only passes 2 and 3 draw. Pass 3 uses renderParticleArray and pass 2 uses renderParticles.
  if (pass != 2 && pass != 3)
    return;
  FxCameraFrame cam;
  fx_current_camera_frame(cam);
  FxParticle q;
  if (!buildQuad(cam, q))
    return;
  // A shader index outside 0..3 leaves whatever shader is already set.
  if (par.shaderParams.shader >= 0 && par.shaderParams.shader <= 3)
    FxInterface::setShader(par.shaderParams.shader);
  FxInterface::setTexture(par.shaderParams.texture, 0);
  if (pass == 3)
    FxInterface::renderParticleArray(1, &q);
  else
    FxInterface::renderParticles(&q, 1, nullptr);
}
