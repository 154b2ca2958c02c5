// FlowPs parameter records.
#include <fx/ost_flowPs.h>

using namespace fxblob;

static bool read_curve(const char *&p, int &left, CubicCurve &c)
{
  // Reads each coefficient in order and returns false on the first short read.
  for (float &v : c.c)
    if (!read_float(p, left, v))
      return false;
  return true;
}

bool FlowPsColor::load(const char *&p, int &left, EffectLoadCB *)
{
  // Version 2 layout with a single base color.
  return FX_BLOB_VERSION(p, left, 2, "FlowPsColor::load") && read_color(p, left, baseColor) &&
         read_float(p, left, brightness) && read_float(p, left, additiveAlphaScale) && read_curve(p, left, red) &&
         read_curve(p, left, green) && read_curve(p, left, blue) && read_curve(p, left, alpha);
}

bool FlowPsSize::load(const char *&p, int &left, EffectLoadCB *)
{
  return FX_BLOB_VERSION(p, left, 1, "FlowPsSize::load") && read_float(p, left, sizeScale) &&
         read_float(p, left, stretch) && read_curve(p, left, sizeCurve);
}

bool FlowPsParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  // Version 3 record, with the same field order as FlowPsParams2 up to spawnScale but without the
  // noise and wind fields.
  if (!FX_BLOB_VERSION(p, left, 3, "FlowPsParams::load") || !read_int(p, left, frameColumns) ||
      !read_int(p, left, frameRows) || !color.load(p, left, cb) || !size.load(p, left, cb))
    return false;
  for (float *f : {&life, &lifeSpread, &randomSpeed, &normalSpeed})
    if (!read_float(p, left, *f))
      return false;
  if (!read_point3(p, left, startVelocity))
    return false;
  for (float *f : {&gravity, &drag, &rotationRange, &spinSpeed, &spinDamping, &phaseSpread, &frameSpeed})
    if (!read_float(p, left, *f))
      return false;
  // A particleCount above MAX_PARTICLES fails the load before the seed is read.
  if (!read_int(p, left, particleCount) || particleCount > MAX_PARTICLES || !read_int(p, left, seed))
    return false;
  // the texture reference is taken last, so that a failing load holds no reference
  const char *texAt = p;
  int texLeft = left;
  int skip = 0;
  // skip reads past the texture field as an int, and read_texture rereads it from texAt only after
  // all the other fields have succeeded.
  if (!read_int(p, left, skip) || !read_int(p, left, shaderMode) || !read_bool(p, left, sorted) ||
      !read_bool(p, left, useColorMult) || !read_bool(p, left, burstMode) || !read_float(p, left, spawnScale))
    return false;
  return read_texture(texAt, texLeft, cb, texture);
}
