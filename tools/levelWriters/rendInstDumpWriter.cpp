/*
 * Writes render-instance dumps. The instance data is built first, so its size and offsets are
 * known, and is then prefixed with the tag, name and data size. write_rins_payload writes a dump
 * count and then each dump in a block, and write_rins_chunk wraps that in "RIns".
 */
#include "rendInstDumpWriter.h"
#include <binWriter.h>

std::vector<uint8_t> write_rendinst_dump(const RendInstDumpDesc &d)
{
  BinWriter data;
  const uint32_t instSize = d.posOnly ? 28 : 64;
  // An instance is 12 or 48 bytes of placement plus four more words. Two matrix instances put the
  // lighting at 16 + 2 x 64 = 144. This offset follows the real instance count even when instCount
  // is overridden.
  const uint32_t instOfs = 16, lightOfs = instOfs + uint32_t(d.instances.size()) * instSize;
  data.u32(d.instOfs.value_or(instOfs));
  data.u32(d.instCount.value_or(uint32_t(d.instances.size())));
  data.u32(d.lightOfs.value_or(lightOfs));
  data.u32(d.lightCount.value_or(uint32_t(d.lighting.size())));
  for (const RendInstDumpInstance &in : d.instances)
  {
    if (d.posOnly)
      data.floats(in.tm[3], 3);
    else
      data.floats(&in.tm[0][0], 12);
    data.i32(in.lod);
    data.f32(in.distFactor);
    data.f32(in.radius);
    data.u32(0);
  }
  for (const auto &l : d.lighting)
    data.floats(l.data(), 27);

  BinWriter w;
  if (d.tag)
    w.u32(*d.tag);
  else
    w.tag(d.posOnly ? "v3di" : "\0\0v3");
  w.lenString(d.resName);
  w.i32(d.dataSize.value_or(data.size()));
  w.bytes(data.buf.data(), data.buf.size());
  return w.buf;
}

std::vector<uint8_t> write_rins_payload(const std::vector<RendInstDumpDesc> &dumps)
{
  BinWriter w;
  w.i32(int32_t(dumps.size()));
  for (const RendInstDumpDesc &d : dumps)
  {
    w.beginBlock();
    std::vector<uint8_t> b = write_rendinst_dump(d);
    w.bytes(b.data(), b.size());
    w.endBlock();
  }
  return w.buf;
}

std::vector<uint8_t> write_rins_chunk(const std::vector<RendInstDumpDesc> &dumps)
{
  BinWriter w;
  w.beginBlock("RIns");
  std::vector<uint8_t> p = write_rins_payload(dumps);
  w.bytes(p.data(), p.size());
  w.endBlock();
  return w.buf;
}
