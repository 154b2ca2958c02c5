// FlowPs2 parameter records.
#include <fx/ost_flowPs2.h>

using namespace fxblob;

// Reads each curve coefficient in order and stops at the first failed read.
static bool read_curve2(const char *&p, int &left, CubicCurve &c)
{
  for (float &v : c.c)
    if (!read_float(p, left, v))
      return false;
  return true;
}

bool FlowPsColor2::load(const char *&p, int &left, EffectLoadCB *)
{
  // Version 3 layout: two packed base colors, which initParticle blends per particle, then
  // brightness, additive alpha scale and the four channel curves.
  return FX_BLOB_VERSION(p, left, 3, "FlowPsColor2::load") && read_color(p, left, baseColor) &&
         read_color(p, left, baseColor2) && read_float(p, left, brightness) &&
         read_float(p, left, additiveAlphaScale) && read_curve2(p, left, red) && read_curve2(p, left, green) &&
         read_curve2(p, left, blue) && read_curve2(p, left, alpha);
}

static bool load_size2(const char *&p, int &left, FlowPsSize &s)
{
  return FX_BLOB_VERSION(p, left, 1, "FlowPsSize2::load") && read_float(p, left, s.sizeScale) &&
         read_float(p, left, s.stretch) && read_curve2(p, left, s.sizeCurve);
}

bool FlowPsParams2::load(const char *&p, int &left, EffectLoadCB *cb)
{
  // Version 4 record. A particleCount above MAX_PARTICLES rejects the load, while a negative one
  // passes and is clamped when the pool is sized.
  if (!FX_BLOB_VERSION(p, left, 4, "FlowPsParams2::load") || !read_int(p, left, frameColumns) ||
      !read_int(p, left, frameRows) || !color.load(p, left, cb) || !load_size2(p, left, size))
    return false;
  for (float *f : {&life, &lifeSpread, &randomSpeed, &normalSpeed})
    if (!read_float(p, left, *f))
      return false;
  if (!read_point3(p, left, startVelocity))
    return false;
  for (float *f : {&gravity, &drag, &rotationRange, &spinSpeed, &spinDamping, &phaseSpread, &frameSpeed})
    if (!read_float(p, left, *f))
      return false;
  if (!read_int(p, left, particleCount) || particleCount > MAX_PARTICLES || !read_int(p, left, seed))
    return false;
  // the texture reference is taken last, so that a failing load holds no reference
  const char *texAt = p;
  int texLeft = left;
  int skip = 0;
  // skip reads over the texture field as an int so the later fields can be parsed; read_texture
  // then reads it from the saved cursor copy, leaving p past the noise fields.
  if (!read_int(p, left, skip) || !read_int(p, left, shaderMode) || !read_bool(p, left, sorted) ||
      !read_bool(p, left, useColorMult) || !read_bool(p, left, burstMode) || !read_float(p, left, spawnScale))
    return false;
  // Noise and wind fields follow the spawn scale in this record version.
  for (float *f : {&noiseScale, &noiseSpeed, &turbulence, &windScale})
    if (!read_float(p, left, *f))
      return false;
  return read_texture(texAt, texLeft, cb, texture);
}
