// The standard emitter's record.
#include <fx/ost_effectParams.h>

// Reads six fields in order. geometry is taken as a plain int, so a value that is not SPHERE,
// CYLINDER or BOX reaches getEmitPoint's default case.
bool StdEmitterParams::load(const char *&p, int &left, EffectLoadCB *)
{
  using namespace fxblob;
  return FX_BLOB_VERSION(p, left, 2, "StdEmitterParams::load") && read_float(p, left, radius) &&
         read_float(p, left, height) && read_float(p, left, width) && read_float(p, left, depth) &&
         read_bool(p, left, isVolume) && read_int(p, left, geometry);
}
