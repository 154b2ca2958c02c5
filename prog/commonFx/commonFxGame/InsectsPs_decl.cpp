// InsectsPs parameter record.
#include <fx/ost_insectsPs.h>

bool InsectsPsParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  using namespace fxblob;
  if (!FX_BLOB_VERSION(p, left, 3, "InsectsPsParams::load"))
    return false;
  for (float *f : {&speed, &speedSpread, &size, &sizeSpread})
    if (!read_float(p, left, *f))
      return false;
  if (!read_int(p, left, insectCount) || insectCount > MAX_INSECTS || !read_int(p, left, seed) ||
      !read_color(p, left, color) || !read_float(p, left, additiveAlphaScale))
    return false;
  // the texture reference is taken last, so that a failing load holds no reference
  const char *texAt = p;
  int texLeft = left;
  int skip = 0;
  if (!read_int(p, left, skip) || !read_int(p, left, shaderMode) || !read_bool(p, left, sorted))
    return false;
  return read_texture(texAt, texLeft, cb, texture);
}
