// Squirrel source: compiled, then run with an operation limit.
#include "fuzzCommon.h"
#include "sqVm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 14)
    return 0;
  HSQUIRRELVM v = fuzz_sq_open();
  if (SQ_SUCCEEDED(sq_compilebuffer(v, (const SQChar *)data, (SQInteger)size, "fuzz.nut", SQFalse)))
    fuzz_sq_run_top(v);
  sq_close(v);
  return 0;
}
