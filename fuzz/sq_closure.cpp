// Compiled closures through sq_readclosure; one that loads is written back out, read again, and run
// (with the operation limit of fuzz_sq_open, so that a loop in the bytecode cannot hang).
#include "fuzzCommon.h"
#include "sqVm.h"
#include <string.h>
#include <vector>

namespace
{
struct Reader
{
  const uint8_t *p;
  size_t n;
};

SQInteger read_mem(SQUserPointer up, SQUserPointer dst, SQInteger size)
{
  Reader &r = *(Reader *)up;
  if (size < 0 || (size_t)size > r.n)
    return -1;
  memcpy(dst, r.p, (size_t)size);
  r.p += size;
  r.n -= (size_t)size;
  return size;
}

SQInteger write_mem(SQUserPointer up, SQUserPointer src, SQInteger size)
{
  std::vector<uint8_t> &out = *(std::vector<uint8_t> *)up;
  out.insert(out.end(), (const uint8_t *)src, (const uint8_t *)src + size);
  return size;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  HSQUIRRELVM v = fuzz_sq_open();
  Reader r{data, size};
  if (SQ_SUCCEEDED(sq_readclosure(v, read_mem, &r)))
  {
    std::vector<uint8_t> again;
    if (SQ_FAILED(sq_writeclosure(v, write_mem, &again)))
      __builtin_trap(); // a closure that was read can be written
    sq_settop(v, 0);
    Reader r2{again.data(), again.size()};
    if (SQ_FAILED(sq_readclosure(v, read_mem, &r2)))
      __builtin_trap(); // and what was written reads back
    fuzz_sq_run_top(v);
  }
  sq_close(v);
  return 0;
}
