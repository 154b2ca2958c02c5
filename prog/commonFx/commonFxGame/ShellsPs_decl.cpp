// ShellsPs parameter record.
#include <fx/ost_shellsPs.h>

using namespace fxblob;

// The fields are read in a fixed order and each one must be present. The unused fields are still
// read so that the bytes after them line up, and the texture index is resolved through cb.
bool ShellsPsParams::load(const char *&p, int &left, EffectLoadCB *cb)
{
  return FX_BLOB_VERSION(p, left, 1, "ShellsPsParams::load") && read_int(p, left, seed) &&
         read_float(p, left, spread) && read_float(p, left, speed) && read_float(p, left, gravity) &&
         read_float(p, left, bounce) && read_float(p, left, friction) && read_float(p, left, life) &&
         read_float(p, left, unused0) && read_float(p, left, stepTime) && read_float(p, left, radius) &&
         read_texture(p, left, cb, texture) && read_int(p, left, unused1) && read_bool(p, left, unused2);
}
