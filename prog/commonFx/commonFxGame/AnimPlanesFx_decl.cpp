// The curve records shared by the animated planes and lens flares, and the plane description.
#include <fx/ost_animPlanes.h>
#include <math.h>

// Each load passes the matching name to its version check. The three tables differ only in prefix,
// so one loader serves planes, AnimPlanes2 and lens flares.
const AnimRecordNames anim_plane_names = {"AnimPlaneCurveTime::load", "AnimPlaneNormScalar::load",
  "AnimPlaneScalar::load", "AnimPlaneRgb::load", "AnimPlaneColor::load", "AnimPlaneTc::load", "AnimPlaneLife::load"};
const AnimRecordNames anim_plane2_names = {"AnimPlane2CurveTime::load", "AnimPlane2NormScalar::load",
  "AnimPlane2Scalar::load", "AnimPlane2Rgb::load", "AnimPlane2Color::load", "AnimPlane2Tc::load",
  "AnimPlane2Life::load"};
const AnimRecordNames lens_flare_names = {"LensFlareCurveTime::load", "LensFlareNormScalar::load",
  "LensFlareScalar::load", "LensFlareRgb::load", "LensFlareColor::load", "LensFlareTc::load", "LensFlareLife::load"};

namespace animrec
{
using namespace fxblob;

// Reads every float of the curve in order. On a short read it stops with the earlier floats
// already overwritten.
bool load_curve(const char *&p, int &left, AnimCurve &c)
{
  for (float &f : c.c)
    if (!read_float(p, left, f))
      return false;
  return true;
}

bool load(const char *&p, int &left, AnimCurveTime &v, const AnimRecordNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.curveTime) && read_float(p, left, v.timeScale) &&
         read_float(p, left, v.phaseMin) && read_float(p, left, v.phaseMax) && read_int(p, left, v.wrapMode);
}

bool load(const char *&p, int &left, AnimNormScalar &v, const AnimRecordNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.normScalar) && load_curve(p, left, v.curve) && load(p, left, v.time, n);
}

bool load(const char *&p, int &left, AnimScalar &v, const AnimRecordNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.scalar) && read_float(p, left, v.scale) && load_curve(p, left, v.curve) &&
         load(p, left, v.time, n);
}

bool load(const char *&p, int &left, AnimRgb &v, const AnimRecordNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.rgb) && load_curve(p, left, v.r) && load_curve(p, left, v.g) &&
         load_curve(p, left, v.b) && load(p, left, v.time, n);
}

bool load(const char *&p, int &left, AnimColor &v, const AnimRecordNames &n, bool with_additive_alpha)
{
  // The colour record is version 2 when it carries additiveAlpha and version 1 otherwise; that
  // float sits right after the base colour.
  if (!FX_BLOB_VERSION(p, left, with_additive_alpha ? 2 : 1, n.color) || !read_color(p, left, v.baseColor))
    return false;
  if (with_additive_alpha && !read_float(p, left, v.additiveAlpha))
    return false;
  return load(p, left, v.alpha, n) && load(p, left, v.brightness, n) && load(p, left, v.rgb, n);
}

bool load(const char *&p, int &left, AnimTc &v, const AnimRecordNames &n)
{
  return FX_BLOB_VERSION(p, left, 1, n.tc) && read_float(p, left, v.u) && read_float(p, left, v.v) &&
         read_float(p, left, v.uSize) && read_float(p, left, v.vSize);
}

bool load(const char *&p, int &left, AnimLife &v, const AnimRecordNames &n)
{
  // The life record must be version 2, and its field order is fixed by the blob.
  return FX_BLOB_VERSION(p, left, 2, n.life) && read_float(p, left, v.life) && read_float(p, left, v.lifeVar) &&
         read_float(p, left, v.delay) && read_float(p, left, v.delayVar) && read_bool(p, left, v.repeat) &&
         read_float(p, left, v.repeatDelay) && read_float(p, left, v.repeatDelayVar);
}
} // namespace animrec

// Reads one plane description: life, colour, nine scalar curves, texture rectangle, flags and
// offsets, then the frame grid only when with_frames is set.
bool AnimPlaneParams::load(const char *&p, int &left, bool with_frames, const AnimRecordNames &n, const char *name)
{
  using namespace fxblob;
  if (!FX_BLOB_VERSION(p, left, 3, name) || !animrec::load(p, left, life, n) || !animrec::load(p, left, color, n, true))
    return false;
  // This list order is the blob order, so moving an entry would shift every field read after it.
  for (AnimScalar *s : {&size, &scaleX, &scaleY, &rot1, &rot2, &spin, &offsetX, &offsetY, &offsetZ})
    if (!animrec::load(p, left, *s, n))
      return false;
  if (!animrec::load(p, left, tc, n) || !read_bool(p, left, placeAtEmitted) || !read_bool(p, left, orientToNormal) ||
      !read_bool(p, left, attachToEmitter) || !read_float(p, left, startSpin) || !read_float(p, left, startSpinVar) ||
      !read_bool(p, left, randomSpinDir) || !read_point3(p, left, offset) || !read_int(p, left, orientation) ||
      !read_float(p, left, cameraShift))
    return false;
  if (!with_frames)
    return true;
  if (!read_int(p, left, framesAcross) || !read_int(p, left, framesDown) || !read_float(p, left, frameCycles))
    return false;
  // Frame counts are clamped to at least 1, which keeps buildParticles' divisions defined and the
  // frame count it passes positive; for example, 0 across becomes 1.
  if (framesAcross < 1)
    framesAcross = 1;
  if (framesDown < 1)
    framesDown = 1;
  return true;
}
