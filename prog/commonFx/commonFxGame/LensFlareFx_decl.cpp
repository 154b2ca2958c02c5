// LensFlareFx parameter records.
#include <fx/ost_lensFlareFx.h>

// Reads in this exact blob order: version 2, color, size, scaleX, scaleY, spin, position, tc,
// startSpin, startSpinVar, randomSpinDir. p and left advance past each field.
bool LensFlareParams::load(const char *&p, int &left)
{
  using namespace fxblob;
  const AnimRecordNames &n = lens_flare_names;
  if (!FX_BLOB_VERSION(p, left, 2, "LensFlareParams::load") || !animrec::load(p, left, color, n, false))
    return false;
  for (AnimScalar *s : {&size, &scaleX, &scaleY, &spin, &position})
    if (!animrec::load(p, left, *s, n))
      return false;
  return animrec::load(p, left, tc, n) && read_float(p, left, startSpin) && read_float(p, left, startSpinVar) &&
         read_bool(p, left, randomSpinDir);
}

bool LensFlareFxParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  using namespace fxblob;
  const AnimRecordNames &n = lens_flare_names;
  int count = 0;
  // the elements are checked against the bytes left before anything is allocated
  if (!FX_BLOB_VERSION(p, left, 2, "LensFlareFxParams::load") || !animrec::load(p, left, life, n) ||
      !read_float(p, left, occlusionSize) || !animrec::load(p, left, size, n) || !animrec::load(p, left, alpha, n) ||
      !animrec::load(p, left, rotation, n) || !read_float(p, left, fadeAngle) ||
      !animrec::load_curve(p, left, fadeCurve) || !read_float(p, left, fadeNear) || !read_float(p, left, fadeFar) ||
      !read_int(p, left, seed) || !shaderParams.load(p, left, cb) ||
      !read_count(p, left, count, LENS_FLARE_ELEMENT_BLOB_SIZE) || count > MAX_ELEMENTS)
    return false;
  // Each element is reset before loading, so nothing stale survives. If loading fails partway, the
  // rest of the elements stay at their defaults.
  elements.clearAndShrink();
  elements.resizeExact(count);
  for (LensFlareParams &e : elements)
  {
    e = LensFlareParams();
    if (!e.load(p, left))
      return false;
  }
  return true;
}
