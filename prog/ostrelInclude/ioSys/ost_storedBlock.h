#pragma once
// Stored blocks read whole into memory: their records are bounds-checked, then copied out.
#include <ioSys/ost_genIo.h>
#include <stdint.h>
#include <string.h>
#include <vector>

// count records of rec_size at ofs lie inside a block of size bytes.
inline bool fits(int64_t ofs, int64_t count, size_t rec_size, size_t size)
{
  return ofs >= 0 && count >= 0 && uint64_t(ofs) <= size && uint64_t(count) <= (size - size_t(ofs)) / rec_size;
}

// A T copied from ofs (checked by the caller); unaligned offsets are fine.
template <class T>
T read_at(const std::vector<uint8_t> &d, size_t ofs)
{
  T v;
  memcpy(&v, d.data() + ofs, sizeof(T));
  return v;
}

// size bytes of cb into out; a size the stream does not hold ends in a short read, not a huge block.
inline void read_block(IGenLoad &cb, int64_t size, std::vector<uint8_t> &out)
{
  read_growing(cb, size, [&](int64_t n) {
    out.resize(size_t(n));
    return out.data();
  });
}
