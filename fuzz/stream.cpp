// Stream primitives over a memory stream: blocks, tagged blocks, padded strings, reads and
// seeks, driven by an operation script.
// Input: byte n, n script bytes, then the stream's bytes. Each script byte is an operation
// (low 4 bits); tryRead, read and the seeks take the next script byte as their argument.
#include "fuzzCommon.h"
#include <ioSys/ost_memIo.h>
#include <memory/ost_mem.h>
#include <util/ost_string.h>

static volatile int sink;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  if (size > 1 << 16)
    return 0;
  FuzzBytes in{data, size};
  FuzzBytes ops = in.take(in.u8());
  InPlaceMemLoadCB cb(in.p, (int)in.n);
  char *str = nullptr;
  fuzz_guard([&] {
    String s;
    char buf[256];
    while (!ops.empty())
    {
      switch (ops.u8() & 15)
      {
        case 0: sink = cb.readInt(); break;
        case 1: sink = cb.beginBlock(); break;
        case 2: sink = cb.beginTaggedBlock(); break;
        case 3: cb.endBlock(); break;
        case 4: sink = cb.getBlockLength(); break;
        case 5: sink = cb.getBlockRest(); break;
        case 6: read_stream_string(cb, str); break;
        case 7: read_padded_string(cb, s); break;
        case 8: sink = cb.tryRead(buf, ops.u8()); break;
        case 9: cb.read(buf, ops.u8()); break;
        case 10: cb.seekrel((int8_t)ops.u8()); break;
        case 11: cb.seekto(ops.u8() * 4); break;
        case 12: sink = cb.tell() + cb.getBlockLevel(); break;
        case 13: sink = read_stream_int(cb); break;
        default: break;
      }
    }
  });
  if (str)
    string_allocator->free(str);
  return 0;
}
