// RainPs parameter records.
#include <fx/ost_rainPs.h>

using namespace fxblob;

// Fills the curve's coefficients in array order, one float each. A short blob fails at the first
// float that cannot be read, and the coefficients read before it stay written.
static bool read_rain_curve(const char *&p, int &left, CubicCurve &c)
{
  for (float &v : c.c)
    if (!read_float(p, left, v))
      return false;
  return true;
}

bool RainPsColor::load(const char *&p, int &left, EffectLoadCB *)
{
  if (!FX_BLOB_VERSION(p, left, 1, "RainPsColor::load") || !read_color(p, left, baseColor))
    return false;
  // Each curve is scaled by its own byte of baseColor: red by bits 16-23, green by 8-15, blue by
  // 0-7 and alpha by 24-31.
  CubicCurve *curves[4] = {&red, &green, &blue, &alpha};
  const int shifts[4] = {16, 8, 0, 24};
  for (int i = 0; i < 4; i++)
  {
    if (!read_rain_curve(p, left, *curves[i]))
      return false;
    // The byte is mapped to 0..1. For example, a byte of 128 scales every coefficient of that
    // curve by 128/255 ≈ 0.502, 255 leaves the curve unchanged and 0 flattens it to zero.
    float k = float((baseColor >> shifts[i]) & 255) / 255.f;
    for (float &v : curves[i]->c)
      v *= k;
  }
  return true;
}

bool RainPsSize::load(const char *&p, int &left, EffectLoadCB *)
{
  return FX_BLOB_VERSION(p, left, 1, "RainPsSize::load") && read_float(p, left, sizeScale) &&
         read_rain_curve(p, left, sizeCurve);
}

bool RainPsRain::load(const char *&p, int &left, EffectLoadCB *cb)
{
  return FX_BLOB_VERSION(p, left, 1, "RainPsRain::load") && read_color(p, left, rainColor) &&
         streakLength.load(p, left, cb) && streakWidth.load(p, left, cb) && read_float(p, left, gravity) &&
         read_point3(p, left, dropVelocity) && read_point3(p, left, dropVelocitySpread) &&
         read_float(p, left, fallHeight);
}

bool RainPsSplash::load(const char *&p, int &left, EffectLoadCB *cb)
{
  return FX_BLOB_VERSION(p, left, 1, "RainPsSplash::load") && splashColor.load(p, left, cb) &&
         splashSize.load(p, left, cb) && read_float(p, left, splashOffset) && read_float(p, left, splashLife) &&
         read_float(p, left, splashLifeSpread);
}

bool RainPsParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  return FX_BLOB_VERSION(p, left, 1, "RainPsParams::load") && read_int(p, left, frameColumns) &&
         read_int(p, left, frameRows) && rain.load(p, left, cb) && splash.load(p, left, cb) &&
         read_int(p, left, dropCount) && dropCount <= MAX_COUNT && read_int(p, left, splashCount) &&
         splashCount <= MAX_COUNT && read_int(p, left, seed) && shader.load(p, left, cb);
}
