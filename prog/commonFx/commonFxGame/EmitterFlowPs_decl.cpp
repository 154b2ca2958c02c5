// EmitterFlowPs parameter record.
#include <fx/ost_emitterFlowPs.h>

// Reads version 2, the sub-effect reference, the motion floats, the start velocity, more floats,
// the count (rejected above MAX_EMITTERS), the seed, the noise floats and the burst flag. On
// failure fields read so far keep their new values and subEffect stays as it was. On success the
// old reference is dropped before the new one is taken.
bool EmitterFlowPsParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  using namespace fxblob;
  int ref = -1;
  if (!FX_BLOB_VERSION(p, left, 2, "EmitterFlowPsParams::load") || !read_int(p, left, ref))
    return false;
  for (float *f : {&life, &lifeSpread, &randomSpeed, &normalSpeed})
    if (!read_float(p, left, *f))
      return false;
  if (!read_point3(p, left, startVelocity))
    return false;
  for (float *f : {&gravity, &drag, &rotationRange, &spinSpeed, &spinDamping, &phaseSpread})
    if (!read_float(p, left, *f))
      return false;
  if (!read_int(p, left, emitterCount) || emitterCount > MAX_EMITTERS || !read_int(p, left, seed))
    return false;
  for (float *f : {&spawnScale, &noiseScale, &noiseSpeed, &turbulence, &unused})
    if (!read_float(p, left, *f))
      return false;
  if (!read_bool(p, left, burstMode))
    return false;
  // the reference is taken once the record has been read whole, so a short blob holds none
  fx_effect_resource_ref(subEffect, -1);
  subEffect = cb ? cb->getEffectReference(ref) : nullptr;
  return true;
}
