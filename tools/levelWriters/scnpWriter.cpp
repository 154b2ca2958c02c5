/*
 * Lays out the SCNP contents: two zero int32 words, then for each object its sector count, sector
 * indices and outside value. Any contents can also be wrapped in a BinWriter block tagged SCNP.
 */
#include "scnpWriter.h"
#include <binWriter.h>

std::vector<uint8_t> write_scnp_payload(const std::vector<ScnpObject> &objects)
{
  BinWriter w;
  w.i32(0);
  w.i32(0);
  for (const ScnpObject &o : objects)
  {
    w.i32(int32_t(o.sectors.size()));
    for (int32_t s : o.sectors)
      w.i32(s);
    w.i32(o.outside);
  }
  return w.buf;
}

std::vector<uint8_t> wrap_scnp_chunk(const std::vector<uint8_t> &payload)
{
  BinWriter w;
  w.beginBlock("SCNP");
  w.bytes(payload.data(), payload.size());
  w.endBlock();
  return w.buf;
}

std::vector<uint8_t> write_scnp_chunk(const std::vector<ScnpObject> &objects)
{
  return wrap_scnp_chunk(write_scnp_payload(objects));
}
