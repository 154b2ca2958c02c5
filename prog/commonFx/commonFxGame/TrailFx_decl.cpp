// Trail effect parameter records.
#include <fx/ost_trailFx.h>

using namespace fxblob;

// Fills c.c through take with a count of 16, moving p on and shrinking left like the other
// readers.
static bool read_curve(const char *&p, int &left, CubicCurve &c) { return take(p, left, c.c, 16); }

// Fields are read in blob order after a version-4 check. The && chain stops at the first failed
// read, so later fields are left unread.
bool TrailFxParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  return FX_BLOB_VERSION(p, left, 4, "TrailFxParams::load") && read_int(p, left, maxTrails) &&
         read_int(p, left, segments) && read_float(p, left, trailTime) && read_int(p, left, frames) &&
         read_float(p, left, texRepeat) && read_float(p, left, texScroll) && read_float(p, left, additiveAlpha) &&
         shaderParams.load(p, left, cb);
}

// Version 2 holds the base colour, brightness and additive alpha, then the red, green, blue and
// alpha curves.
bool TrailFlowFxColor::load(const char *&p, int &left, EffectLoadCB *)
{
  return FX_BLOB_VERSION(p, left, 2, "TrailFlowFxColor::load") && read_color(p, left, color) &&
         read_float(p, left, brightness) && read_float(p, left, additiveAlpha) && read_curve(p, left, red) &&
         read_curve(p, left, green) && read_curve(p, left, blue) && read_curve(p, left, alpha);
}

// Version 1 holds the scale, then the size curve.
bool TrailFlowFxSize::load(const char *&p, int &left, EffectLoadCB *)
{
  return FX_BLOB_VERSION(p, left, 1, "TrailFlowFxSize::load") && read_float(p, left, scale) &&
         read_curve(p, left, size);
}

// Version 3. The nested colour and size records check their own versions, so a mismatch in either
// fails the whole load.
bool TrailFlowFxParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  return FX_BLOB_VERSION(p, left, 3, "TrailFlowFxParams::load") && read_int(p, left, count) &&
         read_int(p, left, segments) && read_float(p, left, trailTime) && read_int(p, left, frames) &&
         read_float(p, left, texRepeat) && read_float(p, left, texScroll) && color.load(p, left, cb) &&
         size.load(p, left, cb) && read_float(p, left, life) && read_float(p, left, lifeVar) &&
         read_float(p, left, velocityFactor) && read_float(p, left, directionFactor) &&
         read_float(p, left, wanderRate) && read_float(p, left, normalFactor) && read_point3(p, left, offset) &&
         read_float(p, left, gravity) && read_float(p, left, drag) && read_int(p, left, seed) &&
         shaderParams.load(p, left, cb) && read_bool(p, left, burst) && read_float(p, left, spawnScale);
}
